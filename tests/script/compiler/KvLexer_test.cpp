// Lexer and classifier: token boundaries, longest-match operators, literal
// forms, unary versus binary minus, limits and their messages.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/KvHeap.h"
#include "script/compiler/KvCompilerState.h"
#include "support/script/KvCodeDecoder.h"
#include "support/script/KvScriptTestCompile.h"

namespace {

// Runs the compiler's lexer, and unless told otherwise its classifier, over short sources and
// checks tokens, line numbers and error messages. Lex does one run on a cleared KvCompiler and
// copies the outcome into a Lexed, which stays valid after the compiler's own token array is
// freed. Texts joins the token texts for comparison, and the fixture checks after each test that
// its pool has no bytes in use.
struct Lexed {
    std::vector<KvToken> tokens;
    std::string message;
    u32 errorLine = 0;
    u32 currentLine = 0;
};

Lexed Lex(const std::u16string& source, bool classify = true) {
    static KvCompiler c;
    KvCompileResult result = {};
    // One compiler object serves every call, so it is cleared first; an error flag or token count
    // from the previous source would otherwise show up in this run.
    std::memset(&c, 0, sizeof c);
    c.result = &result;
    KvCompiler::LexSource(&c, source.c_str());
    // The classifier works on the lexer's tokens, so it runs only if lexing succeeded. The error
    // check below then serves both steps.
    if (!c.error && classify) KvCompiler::ClassifyTokens(&c);
    Lexed out;
    if (c.error) {
        out.message = Utf8(result.message);
        out.errorLine = result.errorLine;
    }
    // Tokens may exist after an error as well, so they are copied and freed either way; a block
    // kept here would fail the check in TearDown.
    if (c.tokens != nullptr) {
        out.tokens.assign(c.tokens, c.tokens + c.tokenCount);
        KvCompiler::Free(c.tokens);
    }
    out.currentLine = c.currentLine;
    return out;
}

std::string Texts(const Lexed& l) {
    std::string out;
    for (const KvToken& t : l.tokens) out += (out.empty() ? "" : " ") + Utf8(t.text);
    return out;
}

class KvLexerTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the pool is still there to be asked.
    void TearDown() override {
        EXPECT_EQ(KvHeap::BytesInUse(&pool.heap, KvAllocTag::All), 0u) << "lexer left blocks behind";
    }
    KvTestGeneralPool pool;
};

TEST_F(KvLexerTest, CutsTokensAtTheirBoundaries) {
    struct Case {
        const char* source;
        const char* tokens;  // texts joined by one blank
    };
    // Operators take the longest match: "a+=b" holds one +=, while the blank in "a+ =b" keeps +
    // and = apart, and "a<<=b" becomes << and =. An underscore is a token of its own, so "x_1"
    // falls into three, but "3.14.15" and "12abc" stay whole.
    const Case kCases[] = {
        {"a+=b", "a += b"},
        {"a+ =b", "a + = b"},
        {"x_1", "x _ 1"},
        {"3.14.15", "3.14.15"},
        {"0x10 0X10 12abc", "0x10 0X10 12abc"},
        {"a<<=b", "a << = b"},
        {"a&&b||!c", "a && b || ! c"},
        {"i++ --j", "i ++ -- j"},
        {"\"say \"name", "\"say \" name"},
        {"f(a,b)[2].x;", "f ( a , b ) [ 2 ] . x ;"},
        {"x // comment\ny", "x y"},
        {"x // comment without line feed", "x"},
        {"  \t\r\n// only a comment\n  ", ""},
        {"a/b", "a / b"},
        {"#$", "# $"},
        {"x = \"open", "x ="},   // a string still open at the end is dropped
    };
    for (const Case& c : kCases) {
        // The classifier stays off because it refuses tokens such as "$" and "_", which the lexer
        // cuts without complaint.
        Lexed l = Lex(U16(c.source), false);
        EXPECT_EQ(l.message, "") << c.source;
        EXPECT_EQ(Texts(l), c.tokens) << c.source;
    }
}

TEST_F(KvLexerTest, ClassifiesEveryKind) {
    Lexed l = Lex(u"int if x 5 2.5 \"s\" unassigned + collision default void");
    ASSERT_EQ(l.tokens.size(), 11u);
    struct Expect {
        KvTokenKind kind;
        i32 id;
    };
    // A literal's id is the number of its script type (1 for the int 5, 2 for the float 2.5), and
    // a plain identifier has id -1.
    const Expect kExpect[] = {
        {KvTokenKind::TypeName, 1},      {KvTokenKind::Keyword, 0},  {KvTokenKind::Value, -1},
        {KvTokenKind::Literal, 1},       {KvTokenKind::Literal, 2},  {KvTokenKind::Literal, 7},
        {KvTokenKind::Literal, 6},       {KvTokenKind::Operator, 8}, {KvTokenKind::TypeName, 10},
        {KvTokenKind::Keyword, 8},       {KvTokenKind::Value, -1},   // "void" is no type name token
    };
    for (u32 i = 0; i < 11; ++i) {
        EXPECT_EQ(l.tokens[i].kind, kExpect[i].kind) << i;
        EXPECT_EQ(l.tokens[i].id, kExpect[i].id) << i;
    }
    EXPECT_EQ(l.tokens[7].info, 5u);    // "+" has precedence 5
}

TEST_F(KvLexerTest, MinusAfterAValueSubtractsElseNegates) {
    struct Case {
        const char* source;
        u32 index;      // of the "-"
        i32 id;         // 9 subtraction, 10 negation
        u32 precedence;
    };
    // The token before the minus decides. After a word, a literal or a closing bracket it
    // subtracts, and that includes the words "return" and "int", so "return -1" carries the
    // subtraction id at this stage. At the start, or after "(", "=", ",", "*" or another minus, it
    // negates. Brackets count as tokens: in "f(x)-1" the minus has index 4.
    const Case kCases[] = {
        {"a-b", 1, 9, 5},       {"a - b", 1, 9, 5},     {"f(x)-1", 4, 9, 5},   {"l[0]-1", 4, 9, 5},
        {"5-1", 1, 9, 5},       {"return -1", 1, 9, 5}, {"int -1", 1, 9, 5},   {"-a", 0, 10, 2},
        {"(-a)", 1, 10, 2},     {"x=-1", 2, 10, 2},     {"f(a,-1)", 4, 10, 2}, {"a*-b", 2, 10, 2},
        {"- - a", 1, 10, 2},
    };
    for (const Case& c : kCases) {
        Lexed l = Lex(U16(c.source));
        // Stops before the index below could reach past the end of the tokens.
        ASSERT_GT(l.tokens.size(), c.index) << c.source;
        EXPECT_EQ(l.tokens[c.index].id, c.id) << c.source;
        EXPECT_EQ(l.tokens[c.index].info, c.precedence) << c.source;
    }
}

TEST_F(KvLexerTest, IncrementAfterAnIdentifierIsPostfix) {
    // The ten tokens are i, ++, ++, i, (, j, ), ++, 5 and --, so the operators sit at 1, 2, 7 and
    // 9.
    Lexed l = Lex(u"i++ ++i (j)++ 5--");
    ASSERT_EQ(l.tokens.size(), 10u);
    EXPECT_EQ(l.tokens[1].id, 34);      // after an identifier
    EXPECT_EQ(l.tokens[1].info, 2u);    // keeps the prefix precedence
    EXPECT_EQ(l.tokens[2].id, 33);      // after an operator
    EXPECT_EQ(l.tokens[7].id, 33);      // after ")": still prefix
    EXPECT_EQ(l.tokens[9].id, 35);      // after a literal: prefix
}

TEST_F(KvLexerTest, LiteralForms) {
    Lexed l = Lex(u"3.14.15 0x10 12abc 7. \"a b\"");
    ASSERT_EQ(l.tokens.size(), 5u);
    // A point anywhere makes a number a float, so both "3.14.15" and "7." are floats.
    EXPECT_EQ(l.tokens[0].id, static_cast<i32>(KvScriptType::Float));
    EXPECT_EQ(l.tokens[1].id, static_cast<i32>(KvScriptType::Int));
    EXPECT_EQ(l.tokens[2].id, static_cast<i32>(KvScriptType::Int));
    EXPECT_EQ(l.tokens[3].id, static_cast<i32>(KvScriptType::Float));
    EXPECT_EQ(Utf8(l.tokens[4].text), "\"a b\"");   // both quotes kept
    struct IntCase {
        const char16_t* text;
        u32 value;
    };
    // Only a lower-case "0x" starts a hex number: "0X10" is read as decimal and ends at the X with
    // 0, just as "12abc" ends at the a with 12. 4294967296 is one more than a u32 holds and is
    // held at the largest value.
    const IntCase kInts[] = {
        {u"0x10", 16}, {u"0X10", 0}, {u"12abc", 12}, {u"0x1F", 31}, {u"4294967295", 0xFFFFFFFFu},
        {u"4294967296", 0xFFFFFFFFu}, {u"007", 7},
    };
    for (const IntCase& c : kInts) EXPECT_EQ(KvCompiler::ReadIntLiteral(c.text), c.value) << Utf8(c.text);
}

TEST_F(KvLexerTest, LinesAreCountedByLineFeeds) {
    Lexed l = Lex(u"a\r\nb\n\n\"c\"\nd");
    ASSERT_EQ(l.tokens.size(), 4u);
    EXPECT_EQ(l.tokens[0].line, 0u);
    EXPECT_EQ(l.tokens[1].line, 1u);
    EXPECT_EQ(l.tokens[2].line, 3u);
    EXPECT_EQ(l.tokens[3].line, 4u);
    EXPECT_EQ(l.currentLine, 5u);
}

TEST_F(KvLexerTest, Limits) {
    std::string name63(63, 'a');
    std::string name64(64, 'b');
    // The limit is 63 characters with the quotes counted: 61 + 2 = 63 still fits, 62 + 2 = 64 does
    // not.
    std::string string61 = "\"" + std::string(61, 's') + "\"";
    std::string string62 = "\"" + std::string(62, 't') + "\"";
    struct Case {
        std::string source;
        std::string message;
        u32 line;
    };
    // The message counts lines from one and errorLine from zero, hence "Ln 2" beside 1. An
    // overlong symbol is quoted by its first 32 characters, which for a string means the opening
    // quote and 31 of its letters.
    const Case kCases[] = {
        {name63, "", 0},
        {"x\n" + name64, "(Ln 2) Error: Symbol length limit exceeded: '" + std::string(32, 'b') + "...'", 1},
        {string61, "", 0},
        {string62, "(Ln 1) Error: Symbol length limit exceeded: '\"" + std::string(31, 't') + "...'", 0},
        {"x = \"a\nb\"", "(Ln 1) Error: Newline encountered in string literal", 0},
        {"a\n$", "(Ln 2) Error: Invalid token: '$'", 1},
        {"x_1 = 0;", "(Ln 1) Error: Invalid token: '_'", 0},
    };
    for (const Case& c : kCases) {
        Lexed l = Lex(U16(c.source));
        EXPECT_EQ(l.message, c.message) << c.source;
        if (!c.message.empty()) {
            EXPECT_EQ(l.errorLine, c.line) << c.source;
        }
    }
}

TEST_F(KvLexerTest, TokenLimit) {
    auto tokens = [](u32 n) {
        std::string s;
        for (u32 i = 0; i < n; ++i) s += "a ";
        return s;
    };
    EXPECT_EQ(Lex(U16(tokens(1023))).message, "");
    EXPECT_EQ(Lex(U16(tokens(1023))).tokens.size(), 1023u);
    EXPECT_EQ(Lex(U16(tokens(1024))).message, "(Ln 1) Error: Token limit exceeded");   // after the walk
    EXPECT_EQ(Lex(U16(tokens(1025))).message, "(Ln 1) Error: Token limit exceeded");   // during the walk
    EXPECT_EQ(Lex(U16(tokens(1024) + "\n\n// a comment")).message, "(Ln 3) Error: Token limit exceeded");
}

}  // namespace
