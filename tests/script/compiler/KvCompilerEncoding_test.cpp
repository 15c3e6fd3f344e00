// Byte-exact encodings of the worked examples, the unit's layout and tables,
// access paths, the encoding-limit guards and compile-time folding.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/KvFixed.h"
#include "core/KvHeap.h"
#include "script/compiler/KvBuiltins.h"
#include "support/script/KvCodeDecoder.h"
#include "support/script/KvCodeVerifier.h"
#include "support/script/KvScriptTestCompile.h"

namespace {

using T = KvScriptType;
using Bytes = std::vector<u8>;

// Pins down what the compiler emits: small scripts are compiled, and their code bytes, tables and
// listings are compared with expected values. Free helpers turn a unit's raw sections into vectors
// that can be compared, and a fixture compiles the scripts, demanding that the verifier finds
// nothing. After each test the fixture checks that the heap is empty again, so compiled results
// must be gone by then. The expected numbers depend on opcode values, on the order in which
// registers are handed out and on the 96-byte header, and change with them.
Bytes CodeOf(const KvScriptCode* unit) {
    return Bytes(unit->code, unit->code + unit->codeSize);
}

// Tries every position without regard for instruction borders, so a match may begin inside an
// instruction. An empty part is found in any code.
bool Contains(const Bytes& code, const Bytes& part) {
    if (part.size() > code.size()) return false;
    for (size_t i = 0; i + part.size() <= code.size(); ++i) {
        if (std::memcmp(code.data() + i, part.data(), part.size()) == 0) return true;
    }
    return false;
}

// Entries count source lines from 0, with one more at the end for the offset of Stop, so a
// one-line body gives two. -1 marks a line that has no offset of its own.
std::vector<i32> LinesOf(const KvScriptCode* unit) {
    std::vector<i32> lines;
    for (u32 k = 0; k < unit->lineCount; ++k) lines.push_back(KvScriptCode::LineEntry(unit, k));
    return lines;
}

// units counts char16_t, not bytes, so unit k starts at byte 2 * k. Each zero ends a name: the
// four units x, 0, z, 0 give "x" and "z". Units after the last zero are dropped, so a name without
// its terminator does not show up in the result.
std::vector<std::string> PoolNames(const u8* pool, u32 units) {
    std::vector<std::string> names;
    std::u16string current;
    for (u32 k = 0; k < units; ++k) {
        char16_t c;
        // memcpy rather than a cast, since a byte pointer need not be aligned for char16_t.
        std::memcpy(&c, pool + 2 * k, 2);
        if (c == 0) {
            names.push_back(Utf8(current.c_str()));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return names;
}

// Walks the code from one instruction to the next by each one's length. When decoding fails it
// records a test failure and returns what was read up to there, so callers that index from the end
// rely on sound code.
std::vector<KvDecodedInstr> Decode(const KvScriptCode* unit) {
    std::vector<KvDecodedInstr> out;
    for (u32 at = 0; at < unit->codeSize;) {
        KvDecodedInstr d;
        std::string why;
        if (!DecodeInstruction(unit->code, unit->codeSize, at, &d, &why)) {
            ADD_FAILURE() << why;
            break;
        }
        out.push_back(d);
        at += d.length;
    }
    return out;
}

// TearDown runs after the test body, when the body's local results are destroyed and their blocks
// should be back in the pool. A result stored in a member would still count as in use there.
class KvCompilerEncodingTest : public ::testing::Test {
protected:
    // Compiles and insists on a sound unit.
    std::unique_ptr<KvTestCompiled> Compile(const KvTestBody& body, const std::string& source) {
        auto r = CompileForTest(body, U16(source));
        // EXPECT and not ASSERT: the result comes back even when compiling failed, so the loops
        // over cases ask ok() before they touch the unit.
        EXPECT_TRUE(r->ok()) << source << "\n" << r->message;
        EXPECT_EQ(r->verify, "") << source;
        return r;
    }
    void TearDown() override {
        EXPECT_EQ(KvHeap::BytesInUse(&pool.heap, KvAllocTag::All), 0u) << "compiler left blocks behind";
    }
    KvTestGeneralPool pool;
};

// Even an empty body ends in Stop, {37, 2}. The size is made up of the 96-byte header, 2 bytes of
// code and two line entries of 4 bytes each.
TEST_F(KvCompilerEncodingTest, EmptyBody) {
    auto r = Compile(KvTestBody::Event(), "");
    const KvScriptCode* u = r->unit;
    EXPECT_EQ(CodeOf(u), (Bytes{37, 2}));
    EXPECT_EQ(u->registerCount, 0u);
    EXPECT_EQ(u->returnRegister, -1);
    EXPECT_EQ(u->returnType, T::Void);
    EXPECT_EQ(u->stringConstantSize, 0u);
    EXPECT_EQ(u->paramCount, 0u);
    EXPECT_EQ(u->localCount, 0u);
    EXPECT_EQ(u->characterNameLength + u->soundNameLength + u->tableNameLength + u->extraNameLength, 0u);
    EXPECT_EQ(u->bodyStart, 0u);
    EXPECT_EQ(u->breakpoints, nullptr);
    EXPECT_EQ(LinesOf(u), (std::vector<i32>{-1, 0}));
    EXPECT_EQ(r->result.codeSize, 96u + 2 + 8);
    EXPECT_EQ(u->code, reinterpret_cast<const u8*>(u) + 96);
    // An empty pool takes no room, so the section after it begins at the same address.
    EXPECT_EQ(u->extraNames, u->tableNames);
}

// Two source lines without code give two entries of -1, followed by the one for Stop at offset 0.
TEST_F(KvCompilerEncodingTest, OnlyBlanksAndCommentsIsAnEmptyBody) {
    auto r = Compile(KvTestBody::Event(), "  // nothing\n\t// here");
    EXPECT_EQ(CodeOf(r->unit), (Bytes{37, 2}));
    EXPECT_EQ(LinesOf(r->unit), (std::vector<i32>{-1, -1, 0}));
}

TEST_F(KvCompilerEncodingTest, WorkedInstructionEncodings) {
    struct Case {
        const char* source;
        Bytes bytes;
    };
    // An instruction is an opcode, its length, a fixed part and then the operand paths. A pair in
    // the fixed part gives a path's start, counted from the first path byte, and its size. In the
    // int copy, {0, 2} selects {0, 5}, the target r5, and {2, 2} selects {0, 3}, the source r3.
    // The increments end their fixed part with the step, 1 or 255 for -1. The jump made by return
    // counts from its own end, so a distance of 0 lands on Stop.
    const Case kCases[] = {
        // A copy of an int in r3 into one in r5: pairs {0,2} {2,2}, then the paths.
        {"int a, b, c, d, e, f; f = d;", {19, 10, 0, 2, 2, 2, 0, 5, 0, 3}},
        // r1 < r2 into r4.
        {"int a, b, c, d; d = b < c;", {27, 12, 4, 0, 2, 2, 2, 14, 0, 1, 0, 2}},
        // PlaySound of the string in r0, no result.
        {"string s; PlaySound(s);", {0, 10, 1, 255, 22, 7, 0, 2, 0, 0}},
        // A vector in r4-r5: its member y.
        {"int a, b, c, d; vector v; float f = v.y;", {11, 12, 0, 2, 2, 4, 0, 6, 0, 4, 0, 1}},
        // The member velocity of a character in r2.
        {"int a, b; character c; vector v = c.velocity;", {7, 13, 0, 2, 2, 5, 0, 3, 0, 2, 1, 0, 2}},
        // Prefix increment in place.
        {"int a, n; ++n; --a;", {45, 7, 0, 2, 1, 0, 1, 45, 7, 0, 2, 255, 0, 0}},
        {"return;", {15, 8, 0, 0, 0, 0, 0, 0, 37, 2}},
    };
    for (const Case& c : kCases) {
        auto r = Compile(KvTestBody::Event(), c.source);
        if (r->ok()) {
            EXPECT_TRUE(Contains(CodeOf(r->unit), c.bytes)) << c.source << "\n" << DisassembleUnit(r->unit);
        }
    }
}

// NewValue is {20, 5, register, type, element type}, with type 6 for a character and 7 for a
// string. me takes r0 and the previous state r1, 5 bytes each, and BindParams takes 2, so the body
// begins at 5 + 5 + 2 = 12. After it, {21, 4, 1, 7} names the string in r1 once more; the
// character in r0 gets no such instruction.
TEST_F(KvCompilerEncodingTest, SetUpOfParametersAndReturnValue) {
    auto r = Compile(KvTestBody::EnterState(), "");
    EXPECT_EQ(CodeOf(r->unit), (Bytes{20, 5, 0, 6, 0, 20, 5, 1, 7, 0, 43, 2, 21, 4, 1, 7, 37, 2}));
    EXPECT_EQ(r->unit->bodyStart, 12u);
    ASSERT_EQ(r->unit->paramCount, 2u);
    KvScriptParam me = KvScriptCode::Param(r->unit, 0);
    KvScriptParam prev = KvScriptCode::Param(r->unit, 1);
    EXPECT_EQ(me.fieldCode, KvParamField::Me);
    EXPECT_EQ(me.type, T::Character);
    EXPECT_EQ(me.reg, 0u);
    EXPECT_EQ(prev.fieldCode, KvParamField::PrevState);
    EXPECT_EQ(prev.type, T::String);
    EXPECT_EQ(prev.reg, 1u);

    // A string result: its NewValue follows the parameters', before BindParams.
    KvTestBody f = KvTestBody::Function(T::String, {{u"n", T::Int}});
    // n is an int and gets no NewValue, so the set-up goes from r0 straight to r2, the string
    // result.
    auto s = Compile(f, "return \"x\";");
    Bytes code = CodeOf(s->unit);
    EXPECT_EQ(Bytes(code.begin(), code.begin() + 12), (Bytes{20, 5, 0, 6, 0, 20, 5, 2, 7, 0, 43, 2}));
    EXPECT_EQ(s->unit->returnRegister, 2);
    EXPECT_EQ(s->unit->returnType, T::String);
}

// Of the 16 registers just the five that hold a character, a string or a list get a NewValue. For
// the two lists its last byte is the element type, 7 for string.
TEST_F(KvCompilerEncodingTest, CollisionAllocationCreatesItsObjectSlots) {
    auto r = Compile(KvTestBody::Collision(), "");
    Bytes code = CodeOf(r->unit);
    Bytes expected = {20, 5, 0, 6, 0,       // me
                      20, 5, 1, 7, 0,       // info.direction
                      20, 5, 4, 6, 0,       // info.you
                      20, 5, 13, 5, 7,      // info.myTags, list of string
                      20, 5, 14, 5, 7,      // info.yourTags
                      43, 2};
    // Only the front of the code is compared, so whatever follows the set-up may change without
    // breaking this test.
    EXPECT_EQ(Bytes(code.begin(), code.begin() + expected.size()), expected);
    EXPECT_EQ(r->unit->registerCount, 16u);
}

// The slots of me put thinking at 17 and the body's variables from 18 on, in the order of
// declaration. The vector a takes 18 and 19, so b is 20 and c is 21, and a.y is 18 plus 1. In the
// bytes, {0, 0} is r0, 1 follows the reference and each {0, n} after it adds n slots.
TEST_F(KvCompilerEncodingTest, AccessPathsOfMembers) {
    KvTestBody body = KvTestBody::Think();
    body.Variable(u"a", T::Vector).Variable(u"b", T::Int).Variable(u"c", T::Float);
    struct Case {
        const char* source;
        const char* path;
        Bytes bytes;
    };
    const Case kCases[] = {
        {"float f = me.position.x;", "r0->+0+0", {0, 0, 1, 0, 0, 0, 0}},
        {"float f = me.c;", "r0->+21", {0, 0, 1, 0, 21}},
        {"int n = me.b;", "r0->+20", {0, 0, 1, 0, 20}},
        {"float f = me.a.y;", "r0->+18+1", {0, 0, 1, 0, 18, 0, 1}},
        {"int n = me.thinking;", "r0->+17", {0, 0, 1, 0, 17}},
    };
    for (const Case& c : kCases) {
        auto r = Compile(body, c.source);
        if (!r->ok()) continue;
        std::vector<KvDecodedInstr> code = Decode(r->unit);
        const KvDecodedInstr& copy = code[code.size() - 2];   // the copy before Stop
        ASSERT_EQ(copy.operandCount, 2u) << c.source;
        // Operand 0 is the copy's target and operand 1 its source, the path under test.
        EXPECT_EQ(PathText(copy.operands[1].path, copy.operands[1].count), c.path) << c.source;
        EXPECT_EQ(Bytes(copy.operands[1].path, copy.operands[1].path + copy.operands[1].count), c.bytes) << c.source;
    }
    // The append establishes int as the element type of l, in line with the CopyInt that reads the
    // element. The source path is {0, 0} for r0, then 2 for an index, the nested length {0, 2} and
    // the nested path {0, 1} for r1.
    auto item = Compile(KvTestBody::Event(), "list l; int i; ListAppend(l, 1); int n = l[i];");
    EXPECT_NE(DisassembleBody(item->unit).find("CopyInt r2 <- r0[r1]"), std::string::npos)
        << DisassembleBody(item->unit);
    EXPECT_TRUE(Contains(CodeOf(item->unit), {19, 15, 0, 2, 2, 7, 0, 2, 0, 0, 2, 0, 2, 0, 1}));
}

// A step's distance is a signed byte, so one step adds at most 127 and larger distances take
// several. A box has 4 registers: b31 starts at 31 * 4 = 124 and needs one step, b32 at 128 = 127
// + 1 needs two. The count of 132 is 33 * 4, so the copy between boxes takes no temporary.
TEST_F(KvCompilerEncodingTest, SlotStepsBeyond127AreChained) {
    // 33 boxes: the last one starts at register 128.
    std::string boxes = "box b0";
    for (int i = 1; i < 33; ++i) boxes += ", b" + std::to_string(i);
    auto r = Compile(KvTestBody::Event(), boxes + "; b32 = b31;");
    EXPECT_TRUE(Contains(CodeOf(r->unit), {44, 12, 0, 4, 4, 2, 0, 127, 0, 1, 0, 124}));
    EXPECT_EQ(r->unit->registerCount, 132u);

    // A script variable of `me` past slot 127 of the character.
    KvTestBody body = KvTestBody::Think();
    for (int i = 0; i < 28; ++i) body.Variable(U16("v" + std::to_string(i)).c_str(), T::Box);
    body.Variable(u"far", T::Float);
    auto far = Compile(body, "float f = me.far;");
    // 18 + 28 * 4 = 130 slots in: 127 and 3.
    EXPECT_TRUE(Contains(CodeOf(far->unit), {0, 0, 1, 0, 127, 0, 3}));

    // Temporaries at 128 and above are named by chained steps too.
    std::string ints = "int a0";
    for (int i = 1; i < 200; ++i) ints += ", a" + std::to_string(i);
    auto high = Compile(KvTestBody::Event(), ints + "; a199 = a198 + 1;");
    // The ints fill r0 to r199, the literal 1 goes to r200 and the sum to r201. r198 is 127 + 71.
    EXPECT_NE(DisassembleBody(high->unit).find("AddInt r201 = r198, r200"), std::string::npos);
    EXPECT_TRUE(Contains(CodeOf(high->unit), {0, 127, 0, 71}));    // r198
}

// LoadString carries a byte offset. "a" with its terminator takes 4 bytes at 0 and serves both
// loads, "abc" takes 8 from 4 and "bc" takes 6 from 12, which makes 18 bytes or 9 units. "bc" is
// stored on its own although it is the tail of "abc"; only whole strings are shared.
TEST_F(KvCompilerEncodingTest, StringConstantsAreShared) {
    auto r = Compile(KvTestBody::Event(), "string a = \"a\"; string b = \"a\"; string c = \"abc\"; string d = \"bc\";");
    std::vector<KvDecodedInstr> code = Decode(r->unit);
    std::vector<u32> offsets;
    for (const KvDecodedInstr& d : code) {
        if (d.op == KvOpcode::LoadString) offsets.push_back(d.words[0]);
    }
    EXPECT_EQ(offsets, (std::vector<u32>{0, 0, 4, 12}));
    EXPECT_EQ(r->unit->stringConstantSize, 18u);   // "a", "abc", "bc" with terminators
    EXPECT_EQ(PoolNames(r->unit->stringConstants, 9), (std::vector<std::string>{"a", "abc", "bc"}));
}

// A name is pooled when the literal itself is the argument. The name held in s and the sum "p" +
// "q" are known only when the script runs, so they do not appear in the character pool. Repeats
// are entered once: "x" and "z" with their terminators make 4 units. Sounds and music share one
// pool.
TEST_F(KvCompilerEncodingTest, LiteralNamesGoToTheirPools) {
    auto r = Compile(KvTestBody::Think(),
                     "character a = CreateCharacter(\"x\");\n"
                     "character b = CreateCharacter(\"x\");\n"
                     "string s = \"y\";\n"
                     "character c = CreateCharacter(s);\n"
                     "character d = CreateCharacter(\"p\" + \"q\");\n"
                     "PlaySound(\"jump\"); PlayLevelMusic(\"theme\"); PlaySound(\"jump\");\n"
                     "TableQueryBegin(\"enemies\");\n"
                     "character e = CreateCharacter(\"z\");");
    EXPECT_EQ(PoolNames(r->unit->characterNames, r->unit->characterNameLength),
              (std::vector<std::string>{"x", "z"}));
    EXPECT_EQ(r->unit->characterNameLength, 4u);
    EXPECT_EQ(PoolNames(r->unit->soundNames, r->unit->soundNameLength), (std::vector<std::string>{"jump", "theme"}));
    EXPECT_EQ(PoolNames(r->unit->tableNames, r->unit->tableNameLength), (std::vector<std::string>{"enemies"}));
    EXPECT_EQ(r->unit->extraNameLength, 0u);
}

// The element type is settled by a later statement, yet it stands in the NewValue at the start of
// the code. Its last byte is 1 for int, 2 for float, 6 for character, and 9 while nothing has
// settled it.
TEST_F(KvCompilerEncodingTest, ListElementTypeIsEstablishedInItsNewValue) {
    auto r = Compile(KvTestBody::Event(), "list l; ListAppend(l, 5);");
    Bytes code = CodeOf(r->unit);
    EXPECT_EQ(Bytes(code.begin(), code.begin() + 5), (Bytes{20, 5, 0, 5, 1}));
    auto unset = Compile(KvTestBody::Event(), "list l;");
    EXPECT_EQ(Bytes(unset->unit->code, unset->unit->code + 5), (Bytes{20, 5, 0, 5, 9}));
    // Assignment establishes it too, and a copy from an unestablished list changes nothing.
    auto assigned = Compile(KvTestBody::Event(), "list a; list b = FindCharacters(\"x\", 1); a = b;");
    // Both lists end up with 6: b from the result of FindCharacters, a from the assignment.
    EXPECT_EQ(Bytes(assigned->unit->code, assigned->unit->code + 10), (Bytes{20, 5, 0, 5, 6, 20, 5, 1, 5, 6}));
    auto copied = Compile(KvTestBody::Event(), "list a; list b; ListAppend(a, 1.5); a = b; ListAppend(a, 2.5);");
    EXPECT_EQ(Bytes(copied->unit->code, copied->unit->code + 10), (Bytes{20, 5, 0, 5, 2, 20, 5, 1, 5, 9}));
    // A list declared in a for initialisation can be established too.
    auto loop = Compile(KvTestBody::Event(), "int i; for (list l = l; i < 1; ++i) ListAppend(l, \"s\");");
    EXPECT_NE(DisassembleBody(loop->unit).find("NewValue r1 list of string"), std::string::npos)
        << DisassembleBody(loop->unit);
}

// The number after # tells overloads apart: the four ListAppend lines differ by the type of the
// appended value, and unassigned counts as a character. Members such as length, size, center and
// name turn into builtin calls. Registers are handed out in order: in "int x = 1 < 2.5" x is r0,
// the literals are r1 and r2, the 1 converted to float is r3 and the result is r4.
TEST_F(KvCompilerEncodingTest, BuiltinOverloadsAndMembers) {
    struct Case {
        const char* source;
        const char* listing;   // a line of the body's disassembly, without its offset
    };
    const Case kCases[] = {
        {"list l; ListAppend(l, 1.5);", "CallBuiltin -- = ListAppend#76(list r0, float r1)"},
        {"list l; ListAppend(l, 1);", "CallBuiltin -- = ListAppend#54(list r0, int r1)"},
        {"list l; ListAppend(l, unassigned);", "CallBuiltin -- = ListAppend#41(list r0, character r1)"},
        {"list l; ListAppend(l, \"s\");", "CallBuiltin -- = ListAppend#114(list r0, string r1)"},
        {"int n = MathAbs(1);", "CallBuiltin r2 = MathAbs#58(int r1)"},
        {"float f = MathAbs(1.0);", "CallBuiltin r2 = MathAbs#57(float r1)"},
        {"vector v; float f = v.length;", "CallBuiltin r3 = GetVectorLength#29(vector r0)"},
        {"box b; vector v = b.center;", "CallBuiltin r6 = GetBoxCenter#33(box r0)"},
        {"list l; int n = l.size;", "CallBuiltin r2 = GetListSize#30(list r0)"},
        {"string s; int n = s.length;", "CallBuiltin r2 = GetStringLength#40(string r0)"},
        {"character c; string s = c.name;", "CallBuiltin r2 = CharacterName#102(character r0)"},
        {"character c; CharFunctionCall(c, \"f\", 1, 2.0, \"s\", c.position, c);",
         "CallBuiltin -- = CharFunctionCall#100(character r0, string r1, int r2, float r3, string r4, vector r0->+0, "
         "character r0)"},
        {"character c; CharFunctionCall(c, \"f\");", "CallBuiltin -- = CharFunctionCall#100(character r0, string r1)"},
        {"string s = \"abc\"; string t = s[1];", "StringCharAt r3 = r0, r2"},
        {"int n; float f; f = 3;", "IntToFloat r3 = r2"},
        {"int n; n = 2.75;", "FloatToInt r2 = r1"},
        {"vector v; v = v * 2;", "ScaleVector r4 = r0, r3"},
        {"vector v; v = 2.0 * v;", "ScaleVector r3 = r0, r2"},
        {"vector v; v = v / 2.0;", "DivVector r3 = r0, r2"},
        {"string s = \"a\" + \"b\";", "ConcatString r3 = r1, r2"},
        {"int x = unassigned == unassigned;", "CompareCharacter r3 = r1 == r2"},
        {"int x = \"B\" < \"a\";", "CompareString r3 = r1 < r2"},
        {"int x = 1 < 2.5;", "CompareFloat r4 = r3 < r2"},
    };
    for (const Case& c : kCases) {
        auto r = Compile(KvTestBody::Event(), c.source);
        if (!r->ok()) continue;
        std::string body = DisassembleBody(r->unit);
        std::string lines;
        // Cuts the offset column, 5 characters wide, off each line. The loop relies on a newline
        // at the end of every line, the last one included.
        for (size_t at = 0; at < body.size();) {
            size_t end = body.find('\n', at);
            lines += body.substr(at + 5, end - at - 5) + "\n";
            at = end + 1;
        }
        // The newline added to the expected text makes the match run to the end of the line;
        // otherwise an expected "r0, r2" would also be found in "r0, r20".
        EXPECT_NE(lines.find(std::string(c.listing) + "\n"), std::string::npos) << c.source << "\n" << lines;
    }
}

// Functions are numbered in the order of declaration, Other 0 and PlaySound 1. me and timeStep
// hold r0 and r1, so the literal goes to r2. The empty sound pool is the second proof: a literal
// passed to the builtin PlaySound would have been entered there.
TEST_F(KvCompilerEncodingTest, ScriptFunctionWinsOverBuiltinOfTheSameSignature) {
    KvTestBody body = KvTestBody::Think();
    body.ScriptFunction(u"Other", T::Int).ScriptFunction(u"PlaySound", T::Void, {T::String});
    auto ok = Compile(body, "PlaySound(\"a\"); int n = Other();");
    std::string listing = DisassembleBody(ok->unit);
    EXPECT_NE(listing.find("CallFunction -- = fn 1(r2)"), std::string::npos) << listing;
    EXPECT_NE(listing.find("CallFunction r3 = fn 0()"), std::string::npos) << listing;
    EXPECT_EQ(PoolNames(ok->unit->soundNames, ok->unit->soundNameLength).size(), 0u);
}

// me, the name and five ints make seven arguments. The length is 5 fixed bytes, 3 per argument for
// its type and its path's pair, and 2 per path, since each argument is a plain register below 128:
// 5 + 21 + 14 = 40.
TEST_F(KvCompilerEncodingTest, SevenCallArgumentsCompile) {
    auto r = Compile(KvTestBody::Think(), "CharFunctionCall(me, \"f\", 1, 2, 3, 4, 5);");
    std::vector<KvDecodedInstr> code = Decode(r->unit);
    // Counted from the end, because one instruction lies between the call and Stop.
    const KvDecodedInstr& call = code[code.size() - 3];
    EXPECT_EQ(call.op, KvOpcode::CallBuiltin);
    EXPECT_EQ(call.argCount, 7u);
    EXPECT_EQ(call.length, 5u + 3 * 7 + 7 * 2);
}

TEST_F(KvCompilerEncodingTest, CompileTimeFolds) {
    // Keeps only the loads and casts of a script, so a conversion done by the compiler shows as
    // one load with no cast beside it. A script that does not compile gives an empty list, which
    // then fails the size check in single as well.
    auto loads = [&](const std::string& source) {
        auto r = Compile(KvTestBody::Event(), source);
        std::vector<KvDecodedInstr> out;
        if (!r->ok()) return out;
        for (const KvDecodedInstr& d : Decode(r->unit)) {
            if (d.op == KvOpcode::LoadInt || d.op == KvOpcode::LoadFloat || d.op == KvOpcode::LoadVector ||
                d.op == KvOpcode::LoadString || d.op == KvOpcode::Cast) {
                out.push_back(d);
            }
        }
        return out;
    };
    auto single = [&](const std::string& source, KvOpcode op) {
        std::vector<KvDecodedInstr> l = loads(source);
        EXPECT_EQ(l.size(), 1u) << source;
        // Guards the index below: an empty instruction is returned in place of reading past the
        // end of an empty list.
        if (l.size() != 1) return KvDecodedInstr{};
        EXPECT_EQ(l[0].op, op) << source;
        return l[0];
    };
    EXPECT_EQ(single("int n = int(2.9);", KvOpcode::LoadInt).words[0], 2u);
    EXPECT_EQ(single("int n = int(\"42\");", KvOpcode::LoadInt).words[0], 42u);
    // Text converts by its leading number: the blank is skipped and reading stops at the x. Text
    // that does not start with a number gives 0.
    EXPECT_EQ(single("int n = int(\" -5x\");", KvOpcode::LoadInt).words[0], static_cast<u32>(-5));
    EXPECT_EQ(single("int n = int(\"abc\");", KvOpcode::LoadInt).words[0], 0u);
    // Beyond the int range the conversion gives the processor's answer, not undefined behaviour.
    EXPECT_EQ(single("int n = int(3000000000.5);", KvOpcode::LoadInt).words[0], 0x80000000u);
    // A float takes two words, the whole part and a fraction in units of 1 / 2^32, so 2.5 is {2,
    // 0x80000000}. A vector takes four words, x before y.
    KvDecodedInstr f = single("float f = float(0x10);", KvOpcode::LoadFloat);
    EXPECT_EQ(f.words[0], 16u);
    EXPECT_EQ(f.words[1], 0u);
    KvDecodedInstr v = single("vector v = vector(1, 2.5);", KvOpcode::LoadVector);
    EXPECT_EQ((std::vector<u32>{v.words[0], v.words[1], v.words[2], v.words[3]}),
              (std::vector<u32>{1, 0, 2, 0x80000000u}));
    KvDecodedInstr hex = single("vector v = vector(0x10, 0);", KvOpcode::LoadVector);
    EXPECT_EQ(hex.words[0], 16u);
    // Components round to single precision and six decimals: 0.1 reads back as 0.100000.
    KvDecodedInstr tenth = single("vector v = vector(0.1, 0);", KvOpcode::LoadVector);
    KvFixed expected = FixedParse(u"0.100000");
    EXPECT_EQ(tenth.words[0], static_cast<u32>(expected.whole));
    EXPECT_EQ(tenth.words[1], expected.fraction);
    // A component far beyond the 32-bit range still makes a text that fits,
    // and reads back as FixedParse reads the same literal.
    KvDecodedInstr huge = single("vector v = vector(99999999999999999999999999999999999999.0, 1.5);",
                                 KvOpcode::LoadVector);
    KvFixed direct = FixedParse(u"99999999999999999999999999999999999999.0");
    EXPECT_EQ(huge.words[0], static_cast<u32>(direct.whole));
    EXPECT_EQ(huge.words[1], direct.fraction);
    EXPECT_EQ(huge.words[2], 1u);

    // A float turns into text with six decimals, and a hex int into decimal: 0x1F is 31.
    auto r = Compile(KvTestBody::Event(), "string s = string(1.5); string t = string(0x1F); float g = float(3);");
    std::string listing = DisassembleBody(r->unit);
    EXPECT_NE(listing.find("LoadString r1 = @0 \"1.500000\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("\"31\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("LoadFloat r3 = 3.000000000"), std::string::npos) << listing;

    // Not every argument a literal: a cast instruction.
    auto rule1 = Compile(KvTestBody::Event(), "float x; vector v = vector(x, 2);");
    // x is r0 and v takes r1 and r2, so the literal 2 lands in r3 and the cast's result starts at
    // r4.
    EXPECT_NE(DisassembleBody(rule1->unit).find("Cast r4 = rule 1(r0, r3)"), std::string::npos)
        << DisassembleBody(rule1->unit);
    auto rule5 = Compile(KvTestBody::Event(), "vector v; box b = box(v);");
    EXPECT_NE(DisassembleBody(rule5->unit).find("Cast r6 = rule 5(r0)"), std::string::npos)
        << DisassembleBody(rule5->unit);
    // Folding does not nest: a vector built from literals is itself no literal to the box
    // conversion, so the cast by rule 5 is still emitted.
    auto nested = Compile(KvTestBody::Event(), "box b = box(vector(1, 2));");
    EXPECT_NE(DisassembleBody(nested->unit).find("rule 5"), std::string::npos);
    auto negative = Compile(KvTestBody::Event(), "vector v = vector(0, -16);");
    EXPECT_NE(DisassembleBody(negative->unit).find("Cast"), std::string::npos) << "a negation is no literal";
}

TEST_F(KvCompilerEncodingTest, CaseLabelValues) {
    // A minus before an int label negates it; hex labels read as int literals do.
    auto r = Compile(KvTestBody::Event(), "int n; switch (n) { case -1: break; case 0x10: break; case 7: break; }");
    const KvDecodedInstr* sw = nullptr;
    std::vector<KvDecodedInstr> code = Decode(r->unit);
    for (const KvDecodedInstr& d : code) {
        // sw points into code, so the vector has to stay alive and unchanged for as long as sw is
        // used.
        if (d.op == KvOpcode::SwitchInt) sw = &d;
    }
    ASSERT_NE(sw, nullptr);
    ASSERT_EQ(sw->caseCount, 3u);
    EXPECT_EQ(DecodedCase(*sw, 0).value[0], 0xFFFFFFFFu);
    EXPECT_EQ(DecodedCase(*sw, 1).value[0], 16u);
    EXPECT_EQ(DecodedCase(*sw, 2).value[0], 7u);
    // 4294967295 and -1 have the same 32 bits, 0xFFFFFFFF, so they count as one label.
    // CompileForTest is called directly because the fixture's Compile insists on success.
    auto same = CompileForTest(KvTestBody::Event(), u"int n; switch (n) { case -1: break; case 4294967295: break; }");
    EXPECT_EQ(same->message, "(Ln 1) Error: Duplicate case label");
    // A 63-character literal after the minus is read in place, never rewritten.
    std::string digits(62, '0');
    auto longest = Compile(KvTestBody::Event(), "int n; switch (n) { case -" + digits + "5: break; }");
    if (longest->ok()) {
        for (const KvDecodedInstr& d : Decode(longest->unit)) {
            if (d.op == KvOpcode::SwitchInt) {
                EXPECT_EQ(DecodedCase(d, 0).value[0], static_cast<u32>(-5));
            }
        }
    }
}

// A float label is a whole part rounded down plus a fraction: -1.5 is -2 + 0.5, stored as {-2,
// 0x80000000}, while 1.25 has the fraction 0x40000000. A string label holds a byte offset into the
// string constants, which are entered in source order, so "b" is at 0 and "a" follows at 4. The
// default keeps its third place among the records.
TEST_F(KvCompilerEncodingTest, FloatAndStringCaseLabels) {
    auto r = Compile(KvTestBody::Event(),
                     "float f; switch (f) { case -1.5: break; case 1.25: break; case 1.5: break; }\n"
                     "string s; switch (s) { case \"b\": break; case \"a\": break; default: break; case \"\": break; }");
    std::vector<KvDecodedInstr> code = Decode(r->unit);
    std::vector<const KvDecodedInstr*> switches;
    for (const KvDecodedInstr& d : code) {
        // The pointers refer to elements of code, which is complete by now and must not grow while
        // they are in use.
        if (d.op == KvOpcode::SwitchFloat || d.op == KvOpcode::SwitchString) switches.push_back(&d);
    }
    ASSERT_EQ(switches.size(), 2u);
    KvSwitchCase neg = DecodedCase(*switches[0], 0);
    EXPECT_EQ(static_cast<i32>(neg.value[0]), -2);
    EXPECT_EQ(neg.value[1], 0x80000000u);
    EXPECT_EQ(DecodedCase(*switches[0], 1).value[1], 0x40000000u);
    ASSERT_EQ(switches[1]->caseCount, 4u);
    EXPECT_EQ(DecodedCase(*switches[1], 0).value[0], 0u);     // "b" entered first
    EXPECT_EQ(DecodedCase(*switches[1], 1).value[0], 4u);
    EXPECT_EQ(DecodedCase(*switches[1], 2).isDefault, 1u);    // labels keep their order
    EXPECT_EQ(DecodedCase(*switches[1], 3).value[0], 8u);
}

// One switch instruction holds up to 15 records, and a longer switch becomes a chain. The default
// counts as a record: 15 labels alone fit one instruction, 15 with a default make 16 and need two,
// and 31 with a default make 32 and need (32 + 14) / 15 = 3.
TEST_F(KvCompilerEncodingTest, LongSwitchIsAChainOfSwitches) {
    // Gives each label a body that can be told apart: case k loads 100 + k and the default loads
    // 99, so a record that leads to the wrong place shows in the loaded value.
    auto build = [](int labels, bool withDefault) {
        std::string s = "int x; int n; switch (n) {\n";
        for (int k = 0; k < labels; ++k) s += "case " + std::to_string(k) + ": x = " + std::to_string(100 + k) + "; break;\n";
        if (withDefault) s += "default: x = 99;\n";
        return s + "}";
    };
    for (int labels : {14, 15, 16, 31, 40}) {
        for (bool withDefault : {false, true}) {
            auto r = Compile(KvTestBody::Event(), build(labels, withDefault));
            if (!r->ok()) continue;
            std::vector<KvDecodedInstr> code = Decode(r->unit);
            u32 records = 0;
            u32 switches = 0;
            u32 defaults = 0;
            for (size_t i = 0; i < code.size(); ++i) {
                const KvDecodedInstr& d = code[i];
                if (d.op != KvOpcode::SwitchInt) continue;
                ++switches;
                // The length is stored in a single byte of the instruction, which limits how many
                // records one switch can hold.
                EXPECT_LE(d.length, 255u);
                for (u32 k = 0; k < d.caseCount; ++k) {
                    KvSwitchCase rec = DecodedCase(d, k);
                    // Every label leads to the LoadInt of its own value.
                    i64 target = static_cast<i64>(d.offset) + d.length + rec.target;
                    // A record's distance counts from the end of its switch instruction. The
                    // target must be the offset of a decoded instruction; a distance into the
                    // middle of one matches nothing and leaves the pointer null.
                    const KvDecodedInstr* at = nullptr;
                    for (const KvDecodedInstr& t : code) {
                        if (t.offset == target) at = &t;
                    }
                    ASSERT_NE(at, nullptr);
                    EXPECT_EQ(at->op, KvOpcode::LoadInt);
                    EXPECT_EQ(at->words[0], rec.isDefault ? 99u : 100u + rec.value[0]);
                    if (rec.isDefault) {
                        ++defaults;
                        EXPECT_EQ(k + 1, d.caseCount) << "the default label sits last";
                    }
                    ++records;
                }
                // A value no record matches falls through to the next switch,
                // then to the exit jump.
                if (switches == 1 && records == d.caseCount && i + 1 < code.size()) {
                    // Looked at once, behind the first switch: the follower is the next link of
                    // the chain or, when one instruction holds all records, the exit jump.
                    KvOpcode next = code[i + 1].op;
                    EXPECT_TRUE(next == KvOpcode::SwitchInt || next == KvOpcode::Jump);
                }
            }
            // Summed over the whole chain, so a label lost or doubled where two links meet changes
            // the count.
            EXPECT_EQ(records, static_cast<u32>(labels + (withDefault ? 1 : 0)));
            EXPECT_EQ(defaults, withDefault ? 1u : 0u);
            EXPECT_EQ(switches, labels + (withDefault ? 1 : 0) <= 15 ? 1u : (records + 14) / 15);
        }
    }
}

// {0, -1, -1, 0, 18} stands for four source lines and then Stop. The assignment's code starts at 0
// and is an 8-byte load and a 10-byte copy, which puts Stop at 18. A plain int declaration emits
// no code, so in the second case Stop itself is at 0.
TEST_F(KvCompilerEncodingTest, LineTable) {
    struct Case {
        const char* source;
        std::vector<i32> lines;
    };
    const Case kCases[] = {
        // An expression statement records the line of its ";".
        {"int x;\nx =\n1\n;", {0, -1, -1, 0, 18}},
        // Several lines at one offset: only the last keeps it.
        {"int a;\nint b;\n", {-1, 0, -1, 0}},
        // Blank lines have no code.
        {"int a;\n\n\na = 1;", {0, -1, -1, 0, 18}},
    };
    for (const Case& c : kCases) {
        auto r = Compile(KvTestBody::Event(), c.source);
        if (r->ok()) {
            EXPECT_EQ(LinesOf(r->unit), c.lines) << c.source << "\n" << DisassembleUnit(r->unit);
        }
    }
}

// The switch instruction stands in front of a body that has to move to make room for it. Line
// entries, ranges of locals and return jumps recorded in that body must move by the same distance,
// and each of them is checked here against the end of the switch.
TEST_F(KvCompilerEncodingTest, SwitchMovesRecordedOffsets) {
    auto r = Compile(KvTestBody::Function(T::Int),
                     "int n = 1;\n"
                     "switch (n)\n"
                     "{\n"
                     "case 1:\n"
                     "    { string s = \"a\"; return 2; }\n"
                     "default:\n"
                     "    n = 3;\n"
                     "}\n"
                     "return n;");
    std::vector<KvDecodedInstr> code = Decode(r->unit);
    u32 switchAt = 0;
    u32 switchLength = 0;
    for (const KvDecodedInstr& d : code) {
        if (d.op == KvOpcode::SwitchInt) {
            switchAt = d.offset;
            switchLength = d.length;
        }
    }
    // A length of 0 means the loop met no switch, and the sums below would then prove nothing.
    ASSERT_NE(switchLength, 0u);
    std::vector<i32> lines = LinesOf(r->unit);
    // The switch line points at the switch itself (nothing to compute for `n`);
    // the labelled statements lie after it.
    EXPECT_EQ(lines[1], static_cast<i32>(switchAt));
    // Entries count from 0, so entry 4 is the fifth source line. The 8 bytes between the switch
    // and that line's code are the exit jump.
    EXPECT_EQ(lines[4], static_cast<i32>(switchAt + switchLength + 8));
    // The local declared inside the switch body begins after the switch instruction.
    KvScriptLocal s = KvScriptCode::Local(r->unit, 2);
    EXPECT_GT(s.begin, switchAt + switchLength);
    // Both returns, one of them moved with the body, land on Stop.
    u32 returns = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i].op != KvOpcode::SetResult) continue;
        // The jump need not come right after SetResult, since leaving a block that holds a string
        // can take further instructions, so the search runs on to the next Jump.
        size_t j = i + 1;
        while (j < code.size() && code[j].op != KvOpcode::Jump) ++j;
        ASSERT_LT(j, code.size());
        // back() is the Stop that ends the unit. A return inside the switch whose jump had not
        // been adjusted after the move would miss it.
        EXPECT_EQ(code[j].target, code.back().offset);
        ++returns;
    }
    EXPECT_EQ(returns, 2u);
}

// Parameters are recorded as locals ahead of the declared ones, so a, b and c are entries 2 to 4.
TEST_F(KvCompilerEncodingTest, LocalRecordsAndDebugNames) {
    auto r = Compile(KvTestBody::Think(), "int a;\n{ string b; }\nfloat c;");
    ASSERT_EQ(r->unit->localCount, 5u);
    const char* kNames[] = {"me", "timeStep", "a", "b", "c"};
    for (u32 k = 0; k < 5; ++k) {
        KvScriptLocal l = KvScriptCode::Local(r->unit, k);
        std::u16string name;
        // l.name counts char16_t units from the start of the debug names, hence 2 * at bytes, and
        // a name runs up to its zero.
        for (u32 at = l.name;; ++at) {
            char16_t ch;
            std::memcpy(&ch, r->unit->debugNames + 2 * at, 2);
            if (ch == 0) break;
            name.push_back(ch);
        }
        EXPECT_EQ(Utf8(name.c_str()), kNames[k]);
        // An end of -1 would be a local whose scope was still open. Those of the outermost scope
        // must have been closed by the end of the body too.
        EXPECT_NE(l.end, -1);
    }
    KvScriptLocal b = KvScriptCode::Local(r->unit, 3);
    EXPECT_EQ(b.type, T::String);
    EXPECT_LE(b.begin, static_cast<u32>(b.end));
    KvScriptLocal c = KvScriptCode::Local(r->unit, 4);
    // b and c share a register, so their ranges must not overlap; otherwise one register would
    // stand for two variables at the same offset.
    EXPECT_GE(c.begin, static_cast<u32>(b.end));
    EXPECT_EQ(c.reg, b.reg);    // the next declaration reuses the freed register
}

// The checks are the ones inside Compile, so most results are dropped at once.
TEST_F(KvCompilerEncodingTest, DeepestNestingsCompile) {
    auto repeat = [](const std::string& part, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += part;
        return s;
    };
    // As deep as 1023 tokens allow.
    Compile(KvTestBody::Event(), "int x = " + repeat("(", 505) + "1" + repeat(")", 505) + ";");
    // This one reaches the limit exactly: 3 tokens for the declaration, 2 * 508 braces and 4
    // tokens for the assignment make 1023.
    Compile(KvTestBody::Event(), "int x; " + repeat("{", 508) + "x = 1;" + repeat("}", 508));
    Compile(KvTestBody::Event(), "int x; " + repeat("if (1) ", 200) + "x = 1;");
    Compile(KvTestBody::Event(), "int x = 1" + repeat(" && 1", 60) + ";");
    // Long and flat instead of deep: 3 + 254 * 4 + 2 = 1021 tokens on a single source line, hence
    // two line entries.
    auto body = Compile(KvTestBody::Event(), "int x; " + repeat("x = 1; ", 254) + "x;");
    EXPECT_EQ(body->unit->lineCount, 2u);
}

// A unit holds pointers to its own sections, so a byte copy still refers to the old block. Rebase
// is given the old address to work out how far to move them. The script puts something into the
// string constants and into the sound, character and table names, so that a pointer left behind
// cannot hide in an empty section.
TEST_F(KvCompilerEncodingTest, RebaseMovesEverySection) {
    auto r = Compile(KvTestBody::EnterState(),
                     "string s = \"x\";\nPlaySound(\"jump\");\nCreateCharacter(\"c\");\nTableQueryBegin(\"t\");");
    std::string before = DisassembleUnit(r->unit);
    std::vector<u8> copy(r->result.codeSize + 8);
    // The 8 spare bytes leave room for the unit to start 4 bytes into the buffer.
    u8* moved = copy.data() + 4;
    std::memcpy(moved, r->unit, r->result.codeSize);
    KvScriptCode* unit = reinterpret_cast<KvScriptCode*>(moved);
    KvScriptCode::Rebase(unit, r->unit);
    // The code begins right behind the 96-byte header of the moved unit.
    EXPECT_EQ(unit->code, moved + 96);
    // An equal listing alone could also come from pointers that still lead to the old block, which
    // is alive here; the address check above and the verifier below cover that.
    EXPECT_EQ(DisassembleUnit(unit), before);
    EXPECT_EQ(VerifyCodeUnit(unit, r->result.codeSize), "");
}

}  // namespace
