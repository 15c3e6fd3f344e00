#pragma once
// Working state of the script compiler and the operations of its passes:
// lexer, symbols and registers, emitters, expressions, calls and casts,
// statements. One static instance serves every compilation (main thread only);
// every operation takes it explicitly. The first error sets `error` and every
// later step returns at once.

#include "core/KvFixed.h"
#include "core/KvStringPool.h"
#include "core/KvTypes.h"
#include "script/compiler/KvCompiler.h"

enum class KvTokenKind : u32 {
    None = 0,
    TypeName = 1,
    Keyword = 2,
    Operator = 3,
    Literal = 4,
    Value = 5,          // an identifier, or a reduced value naming a symbol
};

enum class KvKeyword : i32 {
    If = 0,
    Else = 1,
    Return = 2,
    For = 3,
    Break = 4,
    While = 5,
    Switch = 6,
    Case = 7,
    Default = 8,
};

// Operator ids; the comparison ids double as the comparison byte of the
// compare opcodes.
enum class KvOperatorId : i32 {
    Assign = 0,
    OpenParen = 1,
    CloseParen = 2,
    Comma = 3,
    Dot = 4,
    Semicolon = 5,
    OpenBracket = 6,
    CloseBracket = 7,
    Add = 8,
    Subtract = 9,
    Negate = 10,
    Multiply = 11,
    Divide = 12,
    Modulo = 13,
    Less = 14,
    Greater = 15,
    OpenBrace = 16,
    CloseBrace = 17,
    SubtractAssign = 18,
    AddAssign = 19,
    LessEqual = 20,
    GreaterEqual = 21,
    Equal = 22,
    NotEqual = 23,
    LogicalAnd = 24,
    LogicalOr = 25,
    LogicalNot = 26,
    BitXor = 27,
    BitXorAssign = 28,
    BitAnd = 29,
    BitOr = 30,
    BitAndAssign = 31,
    BitOrAssign = 32,
    PreIncrement = 33,
    PostIncrement = 34,
    PreDecrement = 35,
    PostDecrement = 36,
    MultiplyAssign = 37,
    DivideAssign = 38,
    ShiftLeft = 39,
    ShiftRight = 40,
    Colon = 41,
    BitNot = 42,
};

struct KvOperatorRow {
    const char16_t* text;
    KvOperatorId id;
    i32 precedence;     // smaller binds tighter; -1 = never picked
};

struct KvToken {
    char16_t text[64];  // NUL-terminated, at most 63 characters
    u32 line;           // 0-based line on which the token ends
    KvTokenKind kind;
    // Type name: type id; keyword: keyword id; operator: operator id; literal:
    // its type; value: -1 until resolved, then the symbol index.
    i32 id;
    // Operator: its precedence (as i32, -1 = none); value: the value's type.
    u32 info;
};
static_assert(sizeof(KvToken) == 144, "token record");

// A token of the expression compiler's working copy: the fields of a
// KvToken, with its text referenced instead of held, so that reductions move
// little data. The text lives in the body's token array, in the compiler's
// fold texts, or is the empty text of a value.
struct KvWorkToken {
    const char16_t* text;
    u32 line;
    KvTokenKind kind;
    i32 id;
    u32 info;
};
static_assert(sizeof(void*) != 4 || sizeof(KvWorkToken) == 20, "working token");

// Text of a folded literal, at most 63 units and its terminator.
struct KvFoldTexts {
    static constexpr u32 kSlots = 32;
    KvFoldTexts* next;
    u32 used;
    char16_t text[kSlots][64];
};

// Access path of a value: the bytes its operands carry (slot, dereference
// and list-item steps). Bounded by what one instruction can hold.
struct KvPath {
    static constexpr u32 kMaxBytes = 250;
    u32 length;
    u8 bytes[kMaxBytes];
};

struct KvRegisterRun {
    u32 reg;            // first register
    KvScriptType type;
};

struct KvSymbol {
    static constexpr u32 kInlineRuns = 4;

    char16_t name[64];          // empty for temporaries and derived values
    u32 nameHash;
    u32 inUse;
    KvScriptType type;
    KvPath path;
    u32 depth;                  // scope depth at which it was made
    u32 isVariable;             // 1: may be assigned to
    KvScriptType elementType;   // of a list; Unestablished until known
    i32 listCreationOffset;     // code offset of the NewValue creating a declared list; -1 otherwise
    i32 localRecord;            // index of its local-variable record; -1 for unnamed symbols
    // Register runs this symbol keeps alive: the first kInlineRuns inline,
    // the rest in a General Pool block.
    u32 runCount;
    u32 runCapacity;
    KvRegisterRun inlineRuns[kInlineRuns];
    KvRegisterRun* moreRuns;
};

struct KvRegisterSlot {
    u32 inUse;
    u32 refCount;               // held on the first register of a run
};

// Growable byte buffer in the General Pool's high end, tag 5.
struct KvByteBuffer {
    u8* data;
    u32 size;
    u32 capacity;
};

struct KvBreakJump {
    u32 jumpOffset;
    u32 afterJump;
};

struct KvLoopRecord {
    u32 depth;
    KvByteBuffer breaks;        // KvBreakJump records
};

struct KvSwitchRecord {
    KvScriptType valueType;
    KvByteBuffer cases;         // KvSwitchCase records; target holds the label's absolute code offset
    u32 liveSymbols;
    u32 hasDefault;
};

struct KvCompiler {
    static constexpr u32 kTokenCapacity = 1024;
    static constexpr u32 kMaxTokens = 1023;
    static constexpr u32 kMaxTokenChars = 63;
    static constexpr u32 kMessageUnits = 256;
    static constexpr u32 kOperatorCount = 43;

    // Inputs of the current compilation.
    KvCompileResult* result;
    const KvCompileParam* params;
    u32 paramCount;
    const KvScriptVariable* variables;
    u32 variableCount;
    const KvScriptFunction* functions;
    u32 functionCount;
    KvScriptType returnType;

    u32 error;                  // 1 after the first error
    u32 currentLine;            // line feeds of the source + 1, after lexing
    u32 emitLine;               // line charged to encoding-limit errors

    KvToken* tokens;            // the body's tokens (kTokenCapacity records)
    u32 tokenCount;

    KvSymbol* symbols;
    u32 symbolCapacity;
    u32 symbolsUsed;            // records ever taken; those past it are still cleared
    u32 firstFreeSymbol;        // no record below it is free
    KvRegisterSlot registers[KvScriptCode::kRegisterLimit];
    u32 registersInUse;
    u32 firstFreeRegister;      // every register below it is in use
    u32 registerCount;          // highest register index allocated + 1

    KvByteBuffer code;
    KvByteBuffer strings;       // string constant area
    KvByteBuffer unitParams;    // KvScriptParam records
    KvStringPool characterNames;
    KvStringPool soundNames;
    KvStringPool tableNames;
    KvStringPool extraNames;
    KvStringPool debugNames;
    KvByteBuffer lineTable;     // i32 per line
    KvByteBuffer locals;        // KvScriptLocal records
    KvByteBuffer returnJumps;   // u32 code offsets of the jumps of `return`
    KvByteBuffer loops;         // KvLoopRecord
    KvByteBuffer switches;      // KvSwitchRecord
    u32 tablesReady;            // the working tables above exist

    // Token copies of finished expressions kept for the next ones (General
    // Pool blocks, freed with the working tables).
    static constexpr u32 kSpareCopies = 8;
    KvWorkToken* spareCopies[kSpareCopies];
    u32 spareCapacity[kSpareCopies];    // in tokens
    u32 spareCount;
    KvFoldTexts* foldTexts;     // newest block first

    i32 hiddenReturn;           // symbol of the hidden return value; -1 = none
    i32 returnRegister;
    i32 meSymbol;               // symbol of the implicit `me` parameter; -1 = none
    u32 forDeclaring;           // implicit declaration of a `for` initialisation is on
    KvScriptType forType;
    u32 forDepth;

    // ---- Entry and errors (KvCompileEntry.cpp) ----
    static void Error(KvCompiler* c, u32 line, const char16_t* format, ...);
    static void* Alloc(u32 bytes);
    static void Free(void* p);
    static void BufferAppend(KvByteBuffer* buffer, const void* bytes, u32 count);
    static void BufferInsert(KvByteBuffer* buffer, u32 at, const void* bytes, u32 count);
    static void BufferFree(KvByteBuffer* buffer);
    // Interns into one of the unit's pools, which is created on first use.
    static u32 PoolIntern(KvStringPool* pool, const char16_t* text);
    static KvWorkToken* TakeTokenCopy(KvCompiler* c, u32 count, u32* capacity);
    static void ReturnTokenCopy(KvCompiler* c, KvWorkToken* copy, u32 capacity);
    static char16_t* NewFoldText(KvCompiler* c);

    // ---- Lexer (KvLexer.cpp) ----
    static void LexSource(KvCompiler* c, const char16_t* source);
    static void ClassifyTokens(KvCompiler* c);
    static const KvOperatorRow* OperatorTable();
    static const char16_t* OperatorText(KvOperatorId id);
    static i32 AssignPrecedence();
    static KvWorkToken OperatorToken(KvOperatorId id, u32 line);

    // ---- Symbols and registers (KvSymbols.cpp) ----
    static i32 DeclareSymbol(KvCompiler* c, const char16_t* name, KvScriptType type, u32 depth, i32 reg,
                             u32 isVariable, u32 line);
    // A named variable in new registers; a list's element type is not yet
    // established and its creating NewValue is remembered.
    static i32 DeclareVariable(KvCompiler* c, const char16_t* name, KvScriptType type, u32 depth, u32 line);
    static i32 FindSymbol(KvCompiler* c, const char16_t* name);
    static i32 NewDerivedSymbol(KvCompiler* c, i32 parent, KvScriptType type, KvScriptType elementType, u32 depth);
    static void MakeMemberToken(KvCompiler* c, KvWorkToken* out, u32 line, i32 parent, KvScriptType type,
                                KvScriptType elementType, u32 depth);
    static void MakeTempToken(KvCompiler* c, KvWorkToken* out, u32 line, KvScriptType type, KvScriptType elementType,
                              i32 reg, u32 depth);
    static void AppendSlotStep(KvCompiler* c, i32 symbol, u32 n);
    static void AppendDerefStep(KvCompiler* c, i32 symbol);
    static void AppendListIndexStep(KvCompiler* c, i32 listSymbol, i32 indexSymbol);
    static void CloseScope(KvCompiler* c, u32 depth);
    static void ReleaseScopes(KvCompiler* c, u32 depth);
    static i32 AllocRegisters(KvCompiler* c, u32 line, KvScriptType type, KvScriptType elementType);
    static void ReleaseRegisters(KvCompiler* c, KvScriptType type, u32 first);
    static u32 LiveSymbolCount(const KvCompiler* c);
    static void SetListElementType(KvCompiler* c, i32 symbol, KvScriptType elementType);

    // ---- Emitters (KvEmit.cpp) ----
    static void EmitCopy(KvCompiler* c, KvOpcode op, const KvPath* target, const KvPath* source);
    static void EmitBinary(KvCompiler* c, KvOpcode op, u32 reg, const KvPath* a, const KvPath* b);
    static void EmitCompare(KvCompiler* c, KvOpcode op, u32 reg, const KvPath* a, const KvPath* b, u8 comparison);
    static void EmitUnary(KvCompiler* c, KvOpcode op, u32 reg, const KvPath* a);
    static void EmitAddImmediate(KvCompiler* c, const KvPath* a, i32 k);
    static u32 EmitJumpIf(KvCompiler* c, KvOpcode op, const KvPath* a);   // returns the jump's offset
    static u32 EmitJump(KvCompiler* c);                                     // returns the jump's offset
    static void PatchJump(KvCompiler* c, u32 jumpOffset, u32 target);
    static void EmitLoadString(KvCompiler* c, u32 reg, u32 byteOffset);
    static void EmitLoadInt(KvCompiler* c, u32 reg, u32 value);
    static void EmitLoadFloat(KvCompiler* c, u32 reg, KvFixed value);
    static void EmitLoadVector(KvCompiler* c, u32 reg, KvFixed x, KvFixed y);
    static void EmitRegisterOnly(KvCompiler* c, KvOpcode op, u32 reg);
    static void EmitPlain(KvCompiler* c, KvOpcode op);
    static void EmitNewValue(KvCompiler* c, u32 reg, KvScriptType type, KvScriptType elementType);
    static void EmitReleaseValue(KvCompiler* c, u32 reg, KvScriptType type);
    static void EmitCallBuiltin(KvCompiler* c, u32 id, u32 resultReg, u32 argCount, const u8* argTypes,
                                const KvPath* const* args);
    static void EmitCallPairs(KvCompiler* c, KvOpcode op, u32 index, u32 resultReg, u32 argCount,
                              const KvPath* const* args);
    static void EmitReturn(KvCompiler* c);
    static void EmitEnd(KvCompiler* c);
    static u32 AddStringConstant(KvCompiler* c, const char16_t* text, u32 length);

    // ---- Expressions (KvExpressions.cpp) ----
    // A range of the body's tokens (statements) or of a working copy
    // (sub-expressions); the result, when asked for, is a value token.
    static void CompileExpression(KvCompiler* c, const KvToken* tokens, u32 count, KvWorkToken* result, u32 depth,
                                  u32 emptyLine);
    static void CompileExpression(KvCompiler* c, const KvWorkToken* tokens, u32 count, KvWorkToken* result,
                                  u32 depth, u32 emptyLine);
    static i32 FindMatching(KvCompiler* c, const KvToken* tokens, u32 start, u32 end, KvOperatorId closing);
    static i32 FindMatching(KvCompiler* c, const KvWorkToken* tokens, u32 start, u32 end, KvOperatorId closing);
    static i32 FindComma(KvCompiler* c, const KvToken* tokens, u32 start, u32 end);
    static i32 FindComma(KvCompiler* c, const KvWorkToken* tokens, u32 start, u32 end);
    static void ReplaceTokens(KvWorkToken* tokens, u32* count, u32 index, u32 n, const KvWorkToken* replacement);
    static void LoadLiteral(KvCompiler* c, KvWorkToken* token, u32 depth);
    static u32 ReadIntLiteral(const char16_t* text);
    static const KvPath* PathOf(KvCompiler* c, const KvWorkToken* token);

    // ---- Calls, casts and folding (KvCalls.cpp) ----
    static void CompileCall(KvCompiler* c, KvWorkToken* tokens, u32* count, u32 open, u32 depth);
    static void CompileCast(KvCompiler* c, KvWorkToken* tokens, u32* count, u32 open, u32 depth);
    static void CompileBuiltinMember(KvCompiler* c, KvWorkToken* out, u32 line, KvBuiltinId id,
                                     const KvWorkToken* operand, KvScriptType resultType, u32 depth);

    // ---- Statements (KvStatements.cpp) ----
    static u32 CompileStatements(KvCompiler* c, const KvToken* tokens, u32 count, i32 limit, u32 depth);
    static void RecordLine(KvCompiler* c, u32 line);
    static bool AllPathsReturn(KvCompiler* c, u8* visited, u32 start);
};

inline KvWorkToken WorkToken(const KvToken& t) {
    return KvWorkToken{t.text, t.line, t.kind, t.id, t.info};
}
inline KvWorkToken WorkToken(const KvWorkToken& t) {
    return t;
}

// Type of a token's value as a KvScriptType (literal types and value types).
template <typename Token>
KvScriptType TokenType(const Token& t) {
    return t.kind == KvTokenKind::Literal ? static_cast<KvScriptType>(t.id) : static_cast<KvScriptType>(t.info);
}
template <typename Token>
bool IsOperator(const Token& t, KvOperatorId id) {
    return t.kind == KvTokenKind::Operator && t.id == static_cast<i32>(id);
}
template <typename Token>
bool IsKeyword(const Token& t, KvKeyword id) {
    return t.kind == KvTokenKind::Keyword && t.id == static_cast<i32>(id);
}
