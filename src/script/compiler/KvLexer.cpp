// Lexer and token classification: cuts one body's UTF-16 text into tokens with
// their lines, then gives every token its kind, id and precedence.

#include "script/compiler/KvCompilerState.h"

#include <cstring>

#include "core/KvHeap.h"
#include "core/KvString.h"

namespace {

using Op = KvOperatorId;

// Several texts have two rows; lookups take the first row whose text matches.
constexpr KvOperatorRow kOperators[] = {
    {u"=", Op::Assign, 15},
    {u"(", Op::OpenParen, 1},
    {u")", Op::CloseParen, -1},
    {u",", Op::Comma, -1},
    {u".", Op::Dot, 1},
    {u";", Op::Semicolon, -1},
    {u"[", Op::OpenBracket, 1},
    {u"]", Op::CloseBracket, -1},
    {u"+", Op::Add, 5},
    {u"-", Op::Negate, 2},
    {u"-", Op::Subtract, 5},
    {u"*", Op::Multiply, 4},
    {u"/", Op::Divide, 4},
    {u"%", Op::Modulo, 4},
    {u"<", Op::Less, 7},
    {u">", Op::Greater, 7},
    {u"{", Op::OpenBrace, -1},
    {u"}", Op::CloseBrace, -1},
    {u"!", Op::LogicalNot, 2},
    {u"-=", Op::SubtractAssign, 15},
    {u"+=", Op::AddAssign, 15},
    {u"*=", Op::MultiplyAssign, 15},
    {u"/=", Op::DivideAssign, 15},
    {u"<=", Op::LessEqual, 7},
    {u">=", Op::GreaterEqual, 7},
    {u"==", Op::Equal, 8},
    {u"!=", Op::NotEqual, 8},
    {u"&&", Op::LogicalAnd, 1},
    {u"||", Op::LogicalOr, 1},
    {u"^", Op::BitXor, 10},
    {u"^=", Op::BitXorAssign, 15},
    {u"&", Op::BitAnd, 9},
    {u"|", Op::BitOr, 11},
    {u"&=", Op::BitAndAssign, 15},
    {u"|=", Op::BitOrAssign, 15},
    {u"++", Op::PreIncrement, 2},
    {u"++", Op::PostIncrement, 1},
    {u"--", Op::PreDecrement, 2},
    {u"--", Op::PostDecrement, 1},
    {u"<<", Op::ShiftLeft, 6},
    {u">>", Op::ShiftRight, 6},
    {u":", Op::Colon, -1},
    {u"~", Op::BitNot, 2},
};
static_assert(sizeof(kOperators) / sizeof(kOperators[0]) == KvCompiler::kOperatorCount, "operator table");

constexpr bool OperatorsAreShort() {
    for (const KvOperatorRow& row : kOperators) {
        if (row.text[0] == 0 || (row.text[1] != 0 && row.text[2] != 0)) return false;
    }
    return true;
}
static_assert(OperatorsAreShort(), "the lexer's longest match assumes operators of one or two units");
static_assert(KvCompiler::kOperatorCount < 128, "operator rows fit their index");

struct KeywordRow {
    const char16_t* text;
    KvKeyword id;
};

const KeywordRow kKeywords[] = {
    {u"if", KvKeyword::If},         {u"else", KvKeyword::Else},   {u"return", KvKeyword::Return},
    {u"for", KvKeyword::For},       {u"break", KvKeyword::Break}, {u"while", KvKeyword::While},
    {u"switch", KvKeyword::Switch}, {u"case", KvKeyword::Case},   {u"default", KvKeyword::Default},
};
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 9, "keyword table");

// The words the classifier looks for, in the order it decides: the type
// names, the keywords, then the character literal; built once from their
// tables.
struct WordRow {
    const char16_t* text;
    u32 length;
    KvTokenKind kind;
    i32 id;
};

struct WordTable {
    static constexpr u32 kCount = KvScriptTypes::kNamedTypeCount + 9 + 1;
    WordRow rows[kCount];
    u32 startingWith[128];      // bit k set: rows[k] starts with that unit

    WordTable() {
        u32 n = 0;
        for (u32 id = 1; id <= static_cast<u32>(KvScriptType::Collision); ++id) {
            const char16_t* name = ScriptTypeName(static_cast<KvScriptType>(id));
            if (name[0] != 0) rows[n++] = {name, static_cast<u32>(LengthW(name)), KvTokenKind::TypeName, static_cast<i32>(id)};
        }
        for (const KeywordRow& k : kKeywords) {
            rows[n++] = {k.text, static_cast<u32>(LengthW(k.text)), KvTokenKind::Keyword, static_cast<i32>(k.id)};
        }
        rows[n++] = {u"unassigned", 10, KvTokenKind::Literal, static_cast<i32>(KvScriptType::Character)};
        for (u32 ch = 0; ch < 128; ++ch) startingWith[ch] = 0;
        for (u32 k = 0; k < n; ++k) startingWith[rows[k].text[0]] |= 1u << k;
    }
};

const WordTable& Words() {
    static const WordTable table;
    return table;
}

bool IsDigitW(char16_t ch) {
    return ch >= u'0' && ch <= u'9';
}

bool IsLetterW(char16_t ch) {
    return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z');
}

bool IsAlnumW(char16_t ch) {
    return IsLetterW(ch) || IsDigitW(ch);
}

// Rows of the operator table by text: the first row of each one-unit text,
// and of each two-unit text by its first and second units; -1 for none.
struct OperatorIndex {
    i8 single[128];
    i8 pair[128][128];
};

constexpr OperatorIndex MakeOperatorIndex() {
    OperatorIndex x = {};
    for (u32 a = 0; a < 128; ++a) {
        x.single[a] = -1;
        for (u32 b = 0; b < 128; ++b) x.pair[a][b] = -1;
    }
    for (u32 r = KvCompiler::kOperatorCount; r-- > 0;) {
        const KvOperatorRow& row = kOperators[r];
        if (row.text[1] == 0) {
            x.single[row.text[0]] = static_cast<i8>(r);
        } else {
            x.pair[row.text[0]][row.text[1]] = static_cast<i8>(r);
        }
    }
    return x;
}

constexpr OperatorIndex kOperatorIndex = MakeOperatorIndex();

// True when some operator is longer than the text so far, begins with it and
// continues with next. Operators are one or two units long, so only a
// one-unit text can continue.
bool OperatorContinues(const char16_t* text, u32 length, char16_t next) {
    return length == 1 && text[0] < 128 && next < 128 && kOperatorIndex.pair[text[0]][next] >= 0;
}

const KvOperatorRow* FindOperator(const char16_t* text) {
    if (text[0] == 0 || text[0] >= 128) return nullptr;
    i8 row = -1;
    if (text[1] == 0) {
        row = kOperatorIndex.single[text[0]];
    } else if (text[1] < 128 && text[2] == 0) {
        row = kOperatorIndex.pair[text[0]][text[1]];
    }
    return row < 0 ? nullptr : &kOperators[row];
}

void SetOperator(KvToken* t, KvOperatorId id, i32 precedence) {
    t->id = static_cast<i32>(id);
    t->info = static_cast<u32>(precedence);
}

}  // namespace

const KvOperatorRow* KvCompiler::OperatorTable() {
    return kOperators;
}

const char16_t* KvCompiler::OperatorText(KvOperatorId id) {
    for (const KvOperatorRow& row : kOperators) {
        if (row.id == id) return row.text;
    }
    return u"";
}

i32 KvCompiler::AssignPrecedence() {
    return kOperators[0].precedence;
}

KvWorkToken KvCompiler::OperatorToken(KvOperatorId id, u32 line) {
    KvWorkToken t = {OperatorText(id), line, KvTokenKind::Operator, static_cast<i32>(id), 0};
    for (const KvOperatorRow& row : kOperators) {
        if (row.id == id) {
            t.info = static_cast<u32>(row.precedence);
            break;
        }
    }
    return t;
}

// Walks the text one unit at a time, terminator included, with a line
// counter; a token ends by storing its line, and the unit that ended it (if
// not consumed) is looked at again between tokens.
void KvCompiler::LexSource(KvCompiler* c, const char16_t* source) {
    c->tokens = static_cast<KvToken*>(
        KvHeap::Alloc(GeneralPool(), kTokenCapacity * sizeof(KvToken), 1, KvAllocTag::Scripts, 4, 0));
    u32 count = 0;
    u32 line = 0;
    const char16_t* p = source;
    for (;;) {
        char16_t ch = *p;
        if (ch == 10) {
            ++line;
            ++p;
            continue;
        }
        if (ch == 9 || ch == 13 || ch == 32) {
            ++p;
            continue;
        }
        if (ch == 0) break;
        if (count == kTokenCapacity) {
            Error(c, line, u"Token limit exceeded");
            break;
        }
        if (ch == u'/' && p[1] == u'/') {
            while (*p != 0 && *p != 10) ++p;
            continue;
        }

        // Each record's fields are set as it is taken. A token runs as far as
        // its class allows; one that would reach 64 characters is refused
        // with its first 32.
        KvToken* t = &c->tokens[count];
        t->kind = KvTokenKind::None;
        t->id = 0;
        t->info = 0;
        const char16_t* start = p;
        bool dropped = false;
        bool copied = false;
        if (IsDigitW(ch) || IsLetterW(ch)) {
            // Names and numbers are copied while they are scanned; a number
            // also takes '.'.
            bool number = IsDigitW(ch);
            u32 n = 0;
            while (IsAlnumW(*p) || (number && *p == u'.')) {
                if (n <= kMaxTokenChars) t->text[n] = *p;
                ++n;
                ++p;
            }
            copied = true;
        } else if (ch == u'"') {
            // Up to and including the closing quote; no escapes.
            ++p;
            while (*p != 0 && *p != 10 && *p != u'"' && p - start < 64) ++p;
            if (p - start < 64) {
                if (*p == 0) {
                    dropped = true;
                } else if (*p == 10) {
                    Error(c, line, u"Newline encountered in string literal");
                    break;
                } else {
                    ++p;
                }
            }
        } else {
            ++p;
            if (OperatorContinues(start, 1, *p)) ++p;
        }
        u32 length = static_cast<u32>(p - start);
        if (length > kMaxTokenChars) {
            char16_t head[33];
            std::memcpy(head, start, 32 * sizeof(char16_t));
            head[32] = 0;
            Error(c, line, u"Symbol length limit exceeded: '%s...'", head);
            break;
        }
        // A string still open at the end of the text is not a token.
        if (dropped) break;
        if (!copied) {
            for (u32 k = 0; k < length; ++k) t->text[k] = start[k];
        }
        t->text[length] = 0;
        t->line = line;
        ++count;
    }
    if (!c->error && count > kMaxTokens) Error(c, line, u"Token limit exceeded");
    if (c->error) {
        Free(c->tokens);
        c->tokens = nullptr;
        return;
    }
    c->tokenCount = count;
    c->currentLine = line + 1;
}

// Type names and keywords start with a letter and operators with neither a
// letter, a digit nor a quote, so the first unit picks the tables to search;
// within them the first decision that matches wins.
void KvCompiler::ClassifyTokens(KvCompiler* c) {
    for (u32 i = 0; i < c->tokenCount; ++i) {
        KvToken* t = &c->tokens[i];
        char16_t first = t->text[0];
        if (IsLetterW(first)) {
            // Type names, keywords and `unassigned`, matched on their length
            // and first letter before the whole text is compared.
            u32 length = 1;
            while (t->text[length] != 0) ++length;
            t->kind = KvTokenKind::Value;
            t->id = -1;
            const WordTable& words = Words();
            for (u32 bits = words.startingWith[first]; bits != 0; bits &= bits - 1) {
                const WordRow& row = words.rows[__builtin_ctz(bits)];
                if (row.length == length && std::memcmp(row.text, t->text, length * sizeof(char16_t)) == 0) {
                    t->kind = row.kind;
                    t->id = row.id;
                    break;
                }
            }
            continue;
        }
        if (IsDigitW(first)) {
            bool hasPoint = false;
            for (const char16_t* q = t->text; *q != 0; ++q) hasPoint = hasPoint || *q == u'.';
            t->kind = KvTokenKind::Literal;
            t->id = static_cast<i32>(hasPoint ? KvScriptType::Float : KvScriptType::Int);
            continue;
        }
        if (first == u'"') {
            t->kind = KvTokenKind::Literal;
            t->id = static_cast<i32>(KvScriptType::String);
            continue;
        }
        if (const KvOperatorRow* row = FindOperator(t->text)) {
            t->kind = KvTokenKind::Operator;
            SetOperator(t, row->id, row->precedence);
            if (i > 0) {
                const KvToken& prev = c->tokens[i - 1];
                if (row->id == Op::Negate &&
                    (prev.kind != KvTokenKind::Operator || IsOperator(prev, Op::CloseParen) ||
                     IsOperator(prev, Op::CloseBracket))) {
                    SetOperator(t, Op::Subtract, 5);
                } else if (prev.kind == KvTokenKind::Value && row->id == Op::PreIncrement) {
                    SetOperator(t, Op::PostIncrement, row->precedence);
                } else if (prev.kind == KvTokenKind::Value && row->id == Op::PreDecrement) {
                    SetOperator(t, Op::PostDecrement, row->precedence);
                }
            }
            continue;
        }
        t->kind = KvTokenKind::Value;
        t->id = -1;
        Error(c, t->line, u"Invalid token: '%s'", t->text);
        return;
    }
}
