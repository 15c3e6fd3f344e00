// Faulty bodies and the exact first error each one reports, with its line.

#include <gtest/gtest.h>

#include <string>

#include "core/KvHeap.h"
#include "support/script/KvScriptTestCompile.h"

namespace {

using T = KvScriptType;

// Selects the kind of body a table row is compiled in, so that the row stays plain data and BodyOf
// builds the real body when the row runs. The choice changes the expected error: "return 1;" in a
// Think body gives "Not expecting a return value", while "return;" in an IntFunction body gives
// "Missing return value".
enum class Kind { Event, Think, EnterState, Collision, IntFunction, FloatFunction, ListFunction };

// Builds the body anew on each call and returns it by value, so a row cannot be affected by names
// or parameters that another row's body holds.
KvTestBody BodyOf(Kind kind) {
    switch (kind) {
    // Rows of this kind use `me` and `timeStep` without declaring them, and "int me;" is expected
    // to clash, so the body has to bring those names with it.
    case Kind::Event: return KvTestBody::Event();
    case Kind::Think: return KvTestBody::Think();
    case Kind::EnterState: return KvTestBody::EnterState();
    // Rows that need a value of type 'collision' use this kind, because they read `info` and its
    // `myTags` and `yourTags` without a declaration.
    case Kind::Collision: return KvTestBody::Collision();
    // The list parameter `p` serves the row that calls ListAppend(p, 1): a parameter list, unlike
    // a local one declared in the source, does not take its item type from the first append, and
    // the call is expected to fail.
    case Kind::IntFunction: return KvTestBody::Function(T::Int, {{u"p", T::List}});
    // Has no parameters; its rows check the return type. The int in "return 1;" is not widened to
    // float but reported as a type error.
    case Kind::FloatFunction: return KvTestBody::Function(T::Float);
    case Kind::ListFunction: return KvTestBody::Function(T::List);
    }
    // Reached only when the value matches none of the enumerators. The switch has no default
    // label, so a compiler can still warn about an enumerator without a case, while this line
    // keeps a return value on that path.
    return KvTestBody::Event();
}

// A row is brace-initialised by position, so the order of these fields is part of the table's
// format: reordering them means rewriting the rows.
struct ErrorCase {
    Kind kind;
    // Narrow text that the test widens with U16 before compiling. The newlines inside it are
    // significant, since they alone decide which line an error falls on.
    const char* source;
    // Compared in full, including quotes and the final type names, so a change to the compiler's
    // wording must be repeated here.
    const char* message;    // after "(Ln n) Error: "
    // Compared unchanged with errorLine, and raised by one for the message text. It is where the
    // compiler stood when it gave up, which can lie past the faulty statement: the body ending in
    // "return x;" on its third line expects 2, and the same body with one more newline expects 3.
    u32 line;               // 0-based
};

// Every body here fails; the message and the line are the first error's.
const ErrorCase kErrors[] = {
    // The worked examples.
    {Kind::Think, "int n = 0;\nn++;", "Operator not implemented", 1},
    {Kind::IntFunction, "return -1;", "No identifier to operate on for subtraction", 0},
    {Kind::Think, "float s = MathSin(1);", "'MathSin' does not take 1 argument(s) of type(s) 'int'", 0},
    {Kind::IntFunction, "int x = 5;\nif (x > 3)\n    return x;", "Not all control paths return a value", 2},
    {Kind::IntFunction, "int x = 5;\nif (x > 3)\n    return x;\n", "Not all control paths return a value", 3},
    {Kind::EnterState, "switch (GetRandomI(0, 3))\n{\n    int y;\n    case 1:\n        break;\n}",
     "Resource allocation is skipped by 'case' label", 3},
    {Kind::Think, "string s = \"score \" + 5;", "Can not add 'int' to 'string'", 0},
    {Kind::Think, "int n = 0; n += 1.5;", "Left operand for assignment must be l-value", 0},
    {Kind::Think, "int x = 1;\n{\nint x = 2;\n}", "Symbol 'x' already exists", 2},
    {Kind::Think, "int RGB = 0;", "Symbol 'RGB' already exists", 0},
    {Kind::Think, "x_1 = 0;", "Invalid token: '_'", 0},
    {Kind::Think, "return 1;", "Not expecting a return value", 0},
    {Kind::Think, "int i;\nfor (; i < 3; i = i + 1) {}", "Encountered empty expression", 1},
    {Kind::Think, "vector v; v = v / 2;", "Can not divide 'vector' by 'int'", 0},
    {Kind::Think, "list l; ListAppend(l, 5); ListAppend(l, \"a\");", "Expecting list of type 'string'", 0},
    {Kind::Think, "y = 1;\nz = 2;", "Undeclared identifier: 'y'", 0},    // only the first error
    {Kind::FloatFunction, "float f = 1.0;\n\nf = f + 1.0;", "Not all control paths return a value", 2},

    // Statements.
    {Kind::Think, "x = 1", "Missing ';' before end of stream", 0},
    {Kind::Think, "int 5;", "Expected identifier after type spec", 0},
    {Kind::Think, "int;", "Expected identifier after type spec", 0},
    {Kind::Think, "int a = 1,\n;", "Expected identifier after type spec", 0},
    {Kind::Think, "int a = (1, b = 2;", "Mismatched parenthesis while looking for ','", 0},
    {Kind::Think, "if 1;", "Expected '(' after 'if'", 0},
    {Kind::Think, "if () x;", "Empty 'if' statement", 0},
    {Kind::Think, "if (1.5) timeStep = 1.0;", "If clause evaluates to a 'float' type", 0},
    {Kind::Think, "if (1)", "Expected 'if' statement body", 0},
    {Kind::Think, "int x;\nif (1) x = 1; else", "Expected 'else' statement body", 1},
    {Kind::Think, "if (1) else x;", "'else' unexpected", 0},
    {Kind::Think, "for i;", "Expected '(' after 'for'", 0},
    {Kind::Think, "for (;;) {}", "Empty 'for' statement", 0},
    {Kind::Think, "int i;\nfor (i = 0; i < 3; ) {}", "Encountered empty expression", 1},
    {Kind::Think, "int i;\nfor (i = 0; ; i = i + 1) {}", "Encountered empty expression", 1},
    {Kind::Think, "int i; for (i = 0; i < 3) {}", "Missing ';' before end of stream", 0},
    {Kind::Think, "int i; for (i = 0; \"a\"; i = i + 1) {}", "'for' conditional clause evaluates to a 'string' type", 0},
    {Kind::Think, "int i; for (i = 0; i < 3; i = i + 1)", "Expected 'for' statement body", 0},
    {Kind::Think, "for (int i; i < 3; i = i + 1) {}", "Undeclared identifier: 'i'", 0},
    {Kind::Think, "while 1;", "Expected '(' after 'while'", 0},
    {Kind::Think, "while () {}", "Empty 'while' statement", 0},
    {Kind::Think, "while (me.position) {}", "'while' condition evaluates to a 'vector' type", 0},
    {Kind::Think, "while (1)", "Expected 'while' statement body", 0},
    {Kind::Think, "while (1) else;", "'else' unexpected", 0},
    {Kind::Think, "switch 1 {}", "Expected '(' after 'switch'", 0},
    {Kind::Think, "switch (1) case 1: ;", "Expected '{' after 'switch' statement", 0},
    {Kind::Think, "switch () {}", "Empty 'switch' statement", 0},
    {Kind::Think, "switch (me) {}", "Invalid type for 'switch': 'character'", 0},
    {Kind::Think, "switch (1) {", "Expected 'switch' statement body", 0},
    {Kind::Think, "switch (1) { case 1: break;", "Couldn't find matching '}'", 0},
    {Kind::Think, "case 1: ;", "'case' unexpected", 0},
    {Kind::Think, "default: ;", "'default' unexpected", 0},
    {Kind::Think, "switch (1) {\ncase 1 break;\n}", "Invalid 'case' syntax", 1},
    {Kind::Think, "switch (\"a\") {\ncase -1: break;\n}", "Invalid 'case' syntax", 1},
    {Kind::Think, "switch (\"a\") {\ncase 1: break;\n}", "Expecting 'string' literal for case", 1},
    {Kind::Think, "switch (1.5) { case 1: break; }", "Expecting 'float' literal for case", 0},
    {Kind::Think, "int x; switch (1) { case x: break; }", "Expecting 'int' literal for case", 0},
    {Kind::Think, "switch (1) { case 1: case 2: case 1: break; }", "Duplicate case label", 0},
    {Kind::Think, "switch (1) { case 0x10: case 16: break; }", "Duplicate case label", 0},
    {Kind::Think, "switch (1.5) { case 1.5: case 1.50: break; }", "Duplicate case label", 0},
    {Kind::Think, "switch (\"a\") { case \"a\": case \"b\": case \"a\": break; }", "Duplicate case label", 0},
    {Kind::Think, "switch (1) { default: break; default: break; }", "Duplicate default label", 0},
    {Kind::Think, "switch (1) { default break; }", "Invalid 'default' syntax", 0},
    {Kind::Think, "switch (1) {\nstring s;\ndefault: break;\n}", "Resource allocation is skipped by 'default' label", 2},
    {Kind::Think, "break;", "'break' unexpected", 0},
    {Kind::Think, "while (1) { break 1; }", "Invalid 'break' syntax", 0},
    {Kind::Think, "return", "Unexpected 'return' at end of stream", 0},
    {Kind::IntFunction, "return;", "Missing return value", 0},
    {Kind::FloatFunction, "return 1;", "Return value is a 'int' type, expected a 'float' type", 0},
    {Kind::IntFunction, "if (1) return 1;", "Not all control paths return a value", 0},
    {Kind::IntFunction, "while (1) { return 1; }", "Not all control paths return a value", 0},
    {Kind::IntFunction, "switch (1) { case 1: return 1; }", "Not all control paths return a value", 0},
    {Kind::Think, "{ x = 1;", "Couldn't find matching '}'", 0},

    // Expressions.
    {Kind::Think, ";", "Encountered empty expression", 0},
    {Kind::Think, "int x; if (PlaySound(\"a\")) x = 1;", "Unexpected empty expression", 0},
    {Kind::Think, ")", "Missing ';' before end of stream", 0},
    {Kind::Think, ");", "Nothing to do", 0},
    {Kind::Think, "if (return) timeStep = 1.0;", "Expected identifier", 0},
    {Kind::Think, "int a; int b; a b;", "Missing ';' before identifier 'b'", 0},
    {Kind::Think, "int a; a 1 + 2;", "Missing ';' before identifier", 0},
    {Kind::Think, "int a;\na\n--;", "Operator not implemented", 2},
    {Kind::Think, "int x = + 1;", "No identifier to operate on for addition", 0},
    {Kind::Think, "int x = 1 -;", "No identifier to operate on for subtraction", 0},
    {Kind::Think, "int x = * 1;", "No identifier to operate on for multiplication", 0},
    {Kind::Think, "int x = / 1;", "No identifier to operate on for division", 0},
    {Kind::Think, "int x = % 1;", "No identifier to operate on for modulus", 0},
    {Kind::Think, "int x = << 1;", "No identifier to operate on for left shift", 0},
    {Kind::Think, "int x = >> 1;", "No identifier to operate on for right shift", 0},
    {Kind::Think, "int x = & 1;", "No identifier to operate on for AND", 0},
    {Kind::Think, "int x = | 1;", "No identifier to operate on for OR", 0},
    {Kind::Think, "int x = ^ 1;", "No identifier to operate on for XOR", 0},
    {Kind::Think, "int x = int + 1;", "No identifier to operate on for addition", 0},
    {Kind::Think, "box b; b = b + b;", "Can not add 'box' types", 0},
    {Kind::Think, "string s = \"a\" - \"b\";", "Can not subtract 'string' types", 0},
    {Kind::Think, "string s = \"a\" - 1;", "Can not subtract 'int' from 'string'", 0},
    {Kind::Think, "vector v = me.position * me.position;", "Can not multiply 'vector' types", 0},
    {Kind::Think, "string s = \"a\" * 2;", "Can not multiply 'string' with 'int'", 0},
    {Kind::Think, "string s = \"a\" / \"b\";", "Can not divide 'string' types", 0},
    {Kind::Think, "vector v = 2.0 / me.position;", "Can not divide 'float' by 'vector'", 0},
    {Kind::Think, "vector v = 2 / me.position;", "Can not divide 'int' by 'vector'", 0},
    {Kind::Think, "int x = 1.5 % 2;", "Can not mod 'float' by 'int'", 0},
    {Kind::Think, "int x = 1 << 2.0;", "Can not shift 'int' by 'float'", 0},
    {Kind::Think, "int x = 1.5 & 2;", "Can not AND type 'float'", 0},
    {Kind::Think, "int x = 1 | \"a\";", "Can not OR type 'string'", 0},
    {Kind::Think, "int x = me.position ^ 1;", "Can not XOR type 'vector'", 0},
    {Kind::Think, "int x = 1 ^ 1.5;", "Can not XOR type 'float'", 0},
    {Kind::Think, "= 5;", "Expected identifier before '=' assignment operator", 0},
    {Kind::Think, "int x; x =;", "Expected identifier after '=' assignment operator", 0},
    {Kind::Think, "int x; 5 = x;", "Expected identifiers before and after '=' assignment operator", 0},
    {Kind::Think, "list l; int n = l[0];", "Can not assign from an uninitialized list", 0},
    {Kind::Think, "list l; l[0] = 5;", "Can not assign to an uninitialized list", 0},
    {Kind::Think, "int n = \"a\";", "Can not assign 'string' to 'int'", 0},
    {Kind::Think, "list a = FindCharacters(\"x\", 1);\nlist b = GetLevelCollisionTags(box(me.position));\na = b;",
     "'a' has already been established as a list of 'character'. Can not reassign to list of 'string'", 2},
    {Kind::Think, "me = unassigned;", "Left operand for assignment must be l-value", 0},
    {Kind::Think, "int x; x + 1 = 2;", "Left operand for assignment must be l-value", 0},
    {Kind::Collision, "info = info;", "Can not assign between type 'collision'", 0},
    {Kind::Think, "< 1;", "Expected identifier before comparison operator", 0},
    {Kind::Think, "1 <;", "Expected identifier after comparison operator", 0},
    {Kind::Think, "int x = int < 1;", "Expected identifiers around comparison operator", 0},
    {Kind::Think, "int x = 1 < \"a\";", "Can not compare 'int' to 'string'", 0},
    {Kind::Think, "int x = me < me;", "Comparison not allowed between 'character' types", 0},
    {Kind::Think, "int x = me.position == me.velocity;", "Can not compare between 'vector' types", 0},
    {Kind::Collision, "int x = info.myTags == info.yourTags;", "Can not compare between 'list' types", 0},
    {Kind::Collision, "int x = info == info;", "Can not compare between 'collision' types", 0},
    {Kind::Think, "int x = -;", "Expected identifier after '-' negation operator", 0},
    {Kind::Think, "string s = -\"a\";", "Can not negate 'string' type", 0},
    {Kind::Think, "int x = !;", "Expected identifier after '!' operator", 0},
    {Kind::Think, "int x = !1.5;", "Can not logical NOT 'float' type", 0},
    {Kind::Think, "int x = ~;", "Expected identifier after '~' operator", 0},
    {Kind::Think, "int x = ~1.5;", "Expected integer after '~' operator", 0},
    {Kind::Think, "++;", "Nothing to do", 0},
    {Kind::Think, "int x = ++;", "Expected token after Increment/Decrement", 0},
    {Kind::Think, "++5;", "Expected identifier after Increment/Decrement", 0},
    {Kind::Think, "float f; ++f;", "Expected 'integer' identifier for Increment/Decrement", 0},
    {Kind::Think, "--q;", "Undeclared identifier: 'q'", 0},
    {Kind::Think, "++(1 + 2);", "Increment/Decrement expects an l-value", 0},
    {Kind::Think, "&& 1;", "Expected identifier before '&&' operator", 0},
    {Kind::Think, "1 &&;", "Expected identifier after '&&' operator", 0},
    {Kind::Think, "|| 1;", "Expected identifier before '||' operator", 0},
    {Kind::Think, "1 ||;", "Expected identifier after '||' operator", 0},
    {Kind::Think, "int x = (1.5 && 1);", "Can not convert type 'float' to a logical value", 0},
    {Kind::Think, "int x = (1 || \"a\");", "Can not convert type 'string' to a logical value", 0},
    {Kind::Think, ".x;", "Expected identifier before '.' dot operator", 0},
    {Kind::Think, "me.;", "Expected identifier after '.' dot operator", 0},
    {Kind::Think, "\"a\".length;", "Expected identifiers before and after '.' dot operator", 0},
    {Kind::Think, "float f = me.position.z;", "Unknown 'vector' member: 'z'", 0},
    {Kind::Think, "box b; float f = b.width;", "Unknown 'box' member: 'width'", 0},
    {Kind::Collision, "int x = info.other;", "Unknown 'collision' member: 'other'", 0},
    {Kind::Think, "list l; int n = l.count;", "Unknown 'list' member: 'count'", 0},
    {Kind::Think, "string s; int n = s.size;", "Unknown 'string' member: 'size'", 0},
    {Kind::Think, "float f = me.speed;",
     "Unknown 'character' member: 'speed'. Use the Load* functions to access script variables of characters other "
     "than 'me'", 0},
    {Kind::Think, "int n; n.x = 1;", "No members of type 'int' to access", 0},
    {Kind::Think, "[0];", "Expected identifier before '[' list access operator", 0},
    {Kind::Think, "int n; n[0];", "Expected 'list' or 'string' identifier before '['", 0},
    {Kind::Think, "string s; s[1.5];", "Subscript does not evaluate to 'int' type", 0},
    {Kind::Think, "string s; s[];", "Encountered empty expression", 0},
    {Kind::Think, "string s; s[1;", "Couldn't find matching ']'", 0},
    {Kind::Think, "int x; x = (1 + 2;", "Couldn't find matching ')'", 0},
    {Kind::Think, "int x = (1 + 2;", "Mismatched parenthesis while looking for ','", 0},

    // Calls and casts.
    {Kind::Think, "int n; n(1);", "Statement does not evaluate to a function call", 0},
    {Kind::Think, "Foo(1);", "Undeclared identifier: 'Foo'", 0},
    {Kind::Think, "PlaySound();", "'PlaySound' does not take 0 argument(s)", 0},
    {Kind::Think, "PlaySound(3);", "'PlaySound' does not take 1 argument(s) of type(s) 'int'", 0},
    {Kind::Think, "PlaySound(3, me.position, \"a\");",
     "'PlaySound' does not take 3 argument(s) of type(s) 'int', 'vector', 'string'", 0},
    {Kind::Think, "PlaySound(,);", "Encountered empty expression", 0},
    {Kind::Think, "PlaySound(\"a\",);", "Encountered empty expression", 0},
    {Kind::Think, "CharFunctionCall(me, \"f\", 1, 2, 3, 4, 5, 6);", "Too many parameters in call to 'CharFunctionCall'", 0},
    {Kind::IntFunction, "ListAppend(p, 1);\nreturn 0;", "Expecting list of type 'int'", 0},
    {Kind::Think, "int x = int();", "Encountered empty cast", 0},
    {Kind::Think, "string s; float f = float(s);", "Can not cast 'string' to 'float'", 0},
    {Kind::Think, "box b = box(1);", "Can not cast 'int' to 'box'", 0},
    {Kind::Think, "box b = box(1, 2);", "Can not cast 'int,int' to 'box'", 0},
    {Kind::Think, "vector v = vector(1, 2, 3);", "Can not cast 3 arguments to 'vector'", 0},
    {Kind::Think, "vector v = vector(1, 2, 3, 4, 5, 6, 7, 8, 9);", "Can not cast 9 arguments to 'vector'", 0},
    {Kind::Think, "int a; vector v = vector(a, a, a, a, a, a, a, a);", "Can not cast 8 arguments to 'vector'", 0},
    {Kind::Think, "int n = int(unassigned);", "Can not cast 'character' to 'int'", 0},
    {Kind::Think, "int n = int(1);", "Can not cast 'int' to 'int'", 0},
    {Kind::Think, "int x; int x;", "Symbol 'x' already exists", 0},
    {Kind::Think, "int me;", "Symbol 'me' already exists", 0},
    {Kind::Think, "string PlaySound;", "Symbol 'PlaySound' already exists", 0},
};

// Google Test creates a new fixture object for each test, so the tests do not share a pool and a
// block left behind by one cannot show up in the count of another.
class KvCompilerErrorsTest : public ::testing::Test {
protected:
    // Runs after the test body has returned, when its local results are already destroyed, but
    // before the fixture's members are, so the pool can still be queried here.
    void TearDown() override {
        // Applies to failed compiles as much as to good ones: an error exit has to release what it
        // had allocated so far. For the table test the count is taken once after the last row, so
        // a failure here does not tell which row caused it.
        EXPECT_EQ(KvHeap::BytesInUse(&pool.heap, KvAllocTag::All), 0u) << "compiler left blocks behind";
    }
    // Constructed before the test body starts and destroyed after TearDown. The tests do not pass
    // it to CompileForTest; they touch it only for the final count.
    KvTestGeneralPool pool;
};

// Runs the whole table in one test. The checks are EXPECTs, so a failing row does not stop the
// later ones, and each check prints the row's source to identify it.
TEST_F(KvCompilerErrorsTest, ReportsTheFirstErrorWithItsLine) {
    for (const ErrorCase& c : kErrors) {
        // Each row gets its own body and its own compile, so an `x` declared in one row is unknown
        // in the next and cannot cause a clash there.
        auto r = CompileForTest(BodyOf(c.kind), U16(c.source));
        // The text counts lines from 1 and the table from 0. For "int n = 0;\nn++;" the row holds
        // 1, which gives "(Ln 2) Error: Operator not implemented".
        std::string expected = "(Ln " + std::to_string(c.line + 1) + ") Error: " + c.message;
        // Equality rather than a search, so any extra text fails too. With "y = 1;\nz = 2;" both
        // names are undeclared, but the message may mention only `y`.
        EXPECT_EQ(r->message, expected) << c.source;
        // The number is checked apart from the text because it is reported from 0: the row that
        // prints "(Ln 2)" must give 1 here.
        EXPECT_EQ(r->result.errorLine, c.line) << c.source;
        EXPECT_EQ(r->result.errorFlag, 1u) << c.source;
        // A failed compile hands out no partial code, even when statements before the error were
        // valid. The pointer and the size below must agree on that.
        EXPECT_EQ(r->result.code, nullptr) << c.source;
        EXPECT_EQ(r->result.codeSize, 0u) << c.source;
    }
}

// Functions supplied by the body occupy the same set of names as variables, just as the built-in
// functions do in the table's "string PlaySound;" row.
TEST_F(KvCompilerErrorsTest, NameClashesWithScriptFunctions) {
    KvTestBody body = KvTestBody::Think();
    // Has to be added before the compile, since the body is what tells the compiler that the name
    // is taken.
    body.ScriptFunction(u"Jump", T::Void);
    // The leading newline puts the declaration on the second line, so a line number that was
    // merely left at its starting value would not pass: the text must say 2 and errorLine must be
    // 1.
    auto r = CompileForTest(body, u"\nint Jump = 1;");
    EXPECT_EQ(r->message, "(Ln 2) Error: Symbol 'Jump' already exists");
    EXPECT_EQ(r->result.errorLine, 1u);
}

// Access to script variables depends on which `me` is meant, not on its spelling. Both bodies get
// the same float variable `speed`, so the only difference between the first two compiles is
// whether `me` is declared by the source or supplied by the body.
TEST_F(KvCompilerErrorsTest, ScriptVariablesOnlyThroughTheImplicitMe) {
    // A character that merely carries the name `me` is another character.
    KvTestBody event = KvTestBody::Event();
    event.Variable(u"speed", T::Float);
    // An Event body has no `me` of its own, so this declaration is accepted; in a Think body it
    // would be a clash. The error therefore comes from the member access on the second line.
    auto declared = CompileForTest(event, u"character me;\nfloat f = me.speed;");
    EXPECT_EQ(declared->message,
              "(Ln 2) Error: Unknown 'character' member: 'speed'. Use the Load* functions to access script variables of "
              "characters other than 'me'");
    KvTestBody think = KvTestBody::Think();
    think.Variable(u"speed", T::Float);
    // Covers both directions: the first statement reads the script variable and the second writes
    // it.
    auto implicit = CompileForTest(think, u"float f = me.speed;\nme.speed = f;");
    EXPECT_TRUE(implicit->ok()) << implicit->message;
    EXPECT_EQ(implicit->verify, "");
    // The implicit `me` stays bound: it cannot be reassigned, its members can.
    auto reassign = CompileForTest(think, u"character other;\nme = other;");
    // `other` has the same type as `me`, so a type mismatch cannot be the cause; the assignment
    // fails because the implicit `me` is not an l-value.
    EXPECT_EQ(reassign->message, "(Ln 2) Error: Left operand for assignment must be l-value");
}

// A parameter with no usable type still gets a parameter record, but registers are handed out as
// if it were not there. Record index and register number can thus differ, and neither may be
// computed from the other.
TEST_F(KvCompilerErrorsTest, ParameterOfUnknownTypeTakesNoRegister) {
    KvTestBody body = KvTestBody::Function(T::Int, {{u"odd", T::Void}, {u"n", T::Int}});
    auto r = CompileForTest(body, u"return n;");
    // Stops the test on failure, because the lines below read the compiled unit.
    ASSERT_TRUE(r->ok()) << r->message;
    EXPECT_EQ(r->verify, "");
    // `me` comes first, then `odd` and `n`, which makes three records. This is also an ASSERT,
    // since the next line reads the record at index 2.
    ASSERT_EQ(r->unit->paramCount, 3u);
    // `me` holds register 0 and `odd` takes none, so `n` has record 2 but register 1.
    EXPECT_EQ(KvScriptCode::Param(r->unit, 2).reg, 1u);     // n right after me
    // The return value gets the next register after the parameters: `n` is in 1, so this is 2. Had
    // `odd` taken a register, both numbers would be one higher.
    EXPECT_EQ(r->unit->returnRegister, 2);
}

// The limit is eight records and `me` counts as one, so seven declared parameters fit and an
// eighth does not. The names `eight` and `nine` count records, not declared parameters.
TEST_F(KvCompilerErrorsTest, ParameterRecordLimit) {
    KvTestBody eight = KvTestBody::Function(T::Void, {{u"a", T::Int}, {u"b", T::Int}, {u"c", T::Int}, {u"d", T::Int},
                                                      {u"e", T::Int}, {u"f", T::Int}, {u"g", T::Int}});
    // Uses the first and the last declared parameter, so both ends of the full list have to
    // resolve.
    auto ok = CompileForTest(eight, u"a = g;");
    EXPECT_TRUE(ok->ok()) << ok->message;
    EXPECT_EQ(ok->verify, "");
    // A copy with one parameter more, compiled with the same source as before, so the added
    // parameter is the only possible reason for the failure.
    KvTestBody nine = eight;
    nine.Param(u"h", T::Int);
    auto bad = CompileForTest(nine, u"a = g;");
    EXPECT_EQ(bad->message, "(Ln 1) Error: Too many params to function");
    // The source itself is valid and the fault lies in the parameter list, which has no line in
    // it; such an error is reported on the first line.
    EXPECT_EQ(bad->result.errorLine, 0u);
}

// Parameter names pass the same clash check as local variables: the table's "int RGB = 0;" gives
// the same message.
TEST_F(KvCompilerErrorsTest, ParameterNamedLikeABuiltin) {
    KvTestBody body = KvTestBody::Function(T::Void, {{u"RGB", T::Int}});
    // With an empty source there is no statement that could fail, so the error has to come from
    // setting up the parameters.
    auto r = CompileForTest(body, u"");
    EXPECT_EQ(r->message, "(Ln 1) Error: Symbol 'RGB' already exists");
}

// Tests the limit from both sides: 256 registers may be used up completely, and one more is
// refused. An Event body is used because it takes no register for itself, which leaves all of them
// to the declared variables.
TEST_F(KvCompilerErrorsTest, RegisterSpaceExhausted) {
    std::string ints = "int a0";
    // Starts at 1 because `a0` is already in the string. The last name is `a255`, which makes 256
    // ints with one register each.
    for (int i = 1; i < 256; ++i) ints += ", a" + std::to_string(i);
    auto full = CompileForTest(KvTestBody::Event(), U16(ints + ";"));
    EXPECT_TRUE(full->ok()) << full->message;
    EXPECT_EQ(full->verify, "");
    EXPECT_EQ(full->unit->registerCount, 256u);
    // The extra variable stands on a line of its own, which shows that the error is placed at the
    // declarator that did not fit and not at the start of the declaration.
    auto over = CompileForTest(KvTestBody::Event(), U16(ints + ",\na256;"));
    EXPECT_EQ(over->message, "(Ln 2) Error: Register space exhausted");
    // A box needs four free registers in a row.
    std::string boxes = "int a0";
    // Declares `a0` to `a252`, 253 registers in all. Registers 253, 254 and 255 remain, one fewer
    // than a box needs, so the space counts as exhausted although it is not full.
    for (int i = 1; i < 253; ++i) boxes += ", a" + std::to_string(i);
    auto box = CompileForTest(KvTestBody::Event(), U16(boxes + "; box b;"));
    EXPECT_EQ(box->message, "(Ln 1) Error: Register space exhausted");
}

// The limit concerns the index of the function that is called, not how many functions the body
// has.
TEST_F(KvCompilerErrorsTest, FunctionIndexMustFitItsByte) {
    KvTestBody body = KvTestBody::Think();
    // Counting from 0, "Other" takes indexes 0 to 255 and "Last" gets 256, the first value that
    // does not fit in a byte. The repeated name is accepted here and does not count as a clash.
    for (int i = 0; i < 257; ++i) body.ScriptFunction(i < 256 ? u"Other" : u"Last", T::Void, {T::Int});
    auto last = CompileForTest(body, u"Last(1);");
    EXPECT_EQ(last->message, "(Ln 1) Error: Function index limit exceeded: 'Last'");
    // The same body with its 257 functions compiles when the called function has an index that
    // fits, so the check belongs to the call and not to the registration.
    auto first = CompileForTest(body, u"Other(1);");
    EXPECT_TRUE(first->ok()) << first->message;
    EXPECT_EQ(first->verify, "");
}

// An instruction can become too long through its operands alone, even though the number of
// arguments is allowed and each of them is a valid int expression.
TEST_F(KvCompilerErrorsTest, OverlongInstructionIsRefused) {
    // Each argument is an item of an item of ... of a list: 5 more path bytes per level.
    std::string deep = "l[0]";
    // One pass turns "l[0]" into "l[l[0]]". Eight passes add 40 path bytes to an argument, so the
    // five arguments below carry 200 bytes more than five plain "l[0]" would.
    for (int i = 0; i < 8; ++i) deep = "l[" + deep + "]";
    // The ListAppend must come first: it makes `l` a list of int. Without it, reading an item
    // would fail as use of an uninitialized list, and with another item type the items could not
    // serve as subscripts. Five arguments after the function name stay below the six that the
    // table expects to be refused as too many.
    std::string source = "list l; ListAppend(l, 1);\nCharFunctionCall(me, \"f\", " + deep + ", " + deep + ", " + deep +
                         ", " + deep + ", " + deep + ");";
    auto r = CompileForTest(KvTestBody::Think(), U16(source));
    EXPECT_EQ(r->message, "(Ln 2) Error: Instruction length limit exceeded");
}

// An `else` without an `if` must end the compile with an error wherever a statement can start, and
// must not leave the parser waiting for more input.
TEST_F(KvCompilerErrorsTest, ElseAtAStatementStartEnds) {
    // The positions differ: alone at the end of the stream, before a statement, after a complete
    // statement, in place of a loop body, and inside a block.
    const char* kSources[] = {"else", "else x = 1;", "int x;\nx = 1;\nelse {}", "while (1) else x;",
                              "{ else }"};
    for (const char* s : kSources) {
        auto r = CompileForTest(KvTestBody::Think(), U16(s));
        // Searches for the text instead of comparing it, so the line prefix is left open; the
        // third source has its `else` on a later line than the others.
        EXPECT_NE(r->message.find("'else' unexpected"), std::string::npos) << s << " -> " << r->message;
    }
}

// Guards against the message being cut short while it is put together from the name and the type
// list.
TEST_F(KvCompilerErrorsTest, LongestCallMessageIsWhole) {
    // The longest text a call can produce: a 63-character name and seven
    // arguments of the longest type name.
    std::string name(63, 'N');
    // This body supplies `info`, whose type name 'collision' fills six of the seven places, as
    // well as `me` for the first argument.
    KvTestBody collision = KvTestBody::Collision();
    // Declared with a single int, so the call below cannot match and has to list all the argument
    // types it was given.
    collision.ScriptFunction(U16(name).c_str(), T::Void, {T::Int});
    std::string args = "me.position";
    std::string types = "'vector'";
    // Extends both strings in step, so the expected type list follows the order of the arguments:
    // one vector, then six collisions.
    for (int i = 0; i < 6; ++i) {
        args += ", info";
        types += ", 'collision'";
    }
    auto r = CompileForTest(collision, U16(name + "(" + args + ");"));
    // The whole text is 205 characters: 15 up to the opening quote, 63 for the name, 41 for the
    // fixed middle part and 86 for the types. Comparing all of it means that a lost last character
    // would also fail.
    EXPECT_EQ(r->message, "(Ln 1) Error: '" + name + "' does not take 7 argument(s) of type(s) " + types);
}

}  // namespace
