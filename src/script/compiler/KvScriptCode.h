#pragma once
// The compiled code unit of one script body: a 96-byte header followed by its
// sections back to back, and the instruction encoding the virtual machine runs.
//
// Sections, in block order and without padding: code, string constants,
// parameter records, character-name pool, sound-name pool, line table, debug
// name pool, local-variable records, table-name pool, extra name pool. Only
// the header and the code are 4-byte aligned; every other section may start
// at any address, so its words are read with memcpy (the readers below).

#include <cstring>

#include "core/KvTypes.h"
#include "script/compiler/KvScriptTypes.h"

// Opcodes, in encoding order. Each instruction is {opcode, total length 2..255,
// fixed fields, register area}: the register area holds the access paths of the
// value operands, which the pairs {offset, count} of the fixed part name, with
// offsets counted from the first byte after the fixed part.
enum class KvOpcode : u8 {
    CallBuiltin = 0,        // n, r, id, n type bytes, n pairs
    LoadString = 1,         // r, x, imm32 byte offset into the string constants
    LoadInt = 2,            // r, x, imm32
    CopyList = 3,           // A target, B source
    CopyCharacter = 4,      // A, B
    JumpIfFalse = 5,        // A, rel32
    SubVector = 6,          // r, A, B
    CopyVector = 7,         // A, B
    CompareFloat = 8,       // r, A, B, c
    IntToFloat = 9,         // r, A
    LoadFloat = 10,         // r, x, imm32 whole, imm32 fraction
    CopyFloat = 11,         // A, B
    SubFloat = 12,          // r, A, B
    NegInt = 13,            // r, A
    FloatToInt = 14,        // r, A
    Jump = 15,              // x, x, rel32
    AddFloat = 16,          // r, A, B
    CopyString = 17,        // A, B
    MulFloat = 18,          // r, A, B
    CopyInt = 19,           // A, B
    NewValue = 20,          // r, t, e
    ReleaseValue = 21,      // r, t
    LoadVector = 22,        // r, x, imm32 x 4 (x whole, x fraction, y whole, y fraction)
    AddVector = 23,         // r, A, B
    ScaleVector = 24,       // r, A vector, B float
    NegFloat = 25,          // r, A
    CompareString = 26,     // r, A, B, c
    CompareInt = 27,        // r, A, B, c
    LogicalAnd = 28,        // r, A, B
    LogicalOr = 29,         // r, A, B
    DivInt = 30,            // r, A, B
    Cast = 31,              // n, r, rule, n pairs
    MulInt = 32,            // r, A, B
    SubInt = 33,            // r, A, B
    LogicalNot = 34,        // r, A
    CallFunction = 35,      // n, r, function index, n pairs
    SetResult = 36,         // r
    Stop = 37,              // none
    AddInt = 38,            // r, A, B
    Breakpoint = 39,        // planted by the debugger over another instruction's opcode byte
    BitXor = 40,            // r, A, B
    BitAnd = 41,            // r, A, B
    DivFloat = 42,          // r, A, B
    BindParams = 43,        // none
    CopyBox = 44,           // A, B
    AddImmediate = 45,      // A, k (signed byte)
    DivVector = 46,         // r, A vector, B float
    ShiftLeft = 47,         // r, A, B
    ShiftRight = 48,        // r, A, B
    ModInt = 49,            // r, A, B
    StringCharAt = 50,      // r, A string, B int
    CompareCharacter = 51,  // r, A, B, c
    BitOr = 52,             // r, A, B
    ConcatString = 53,      // r, A, B
    LoadNoCharacter = 54,   // r
    SwitchInt = 55,         // A, u32 n, path, n case records
    SwitchFloat = 56,       // A, u32 n, path, n case records
    SwitchString = 57,      // A, u32 n, path, n case records
    BitNot = 58,            // r, A
    ToBool = 59,            // r, A
    JumpIfTrue = 60,        // A, rel32
};

// How an opcode's fixed part is laid out after {opcode, length}.
enum class KvOpForm : u8 {
    CallBuiltin = 0,    // n, r, id, n type bytes, n pairs                 (0)
    CallPairs = 1,      // n, r, rule or function index, n pairs           (31, 35)
    LoadImmediate = 2,  // r, x, 1, 2 or 4 immediate words                 (1, 2, 10, 22)
    Copy = 3,           // A target, B source                              (3, 4, 7, 11, 17, 19, 44)
    JumpIf = 4,         // A, rel32                                        (5, 60)
    Binary = 5,         // r, A, B
    Compare = 6,        // r, A, B, c
    Unary = 7,          // r, A
    Jump = 8,           // x, x, rel32                                     (15)
    NewValue = 9,       // r, t, e                                         (20)
    ReleaseValue = 10,  // r, t                                            (21)
    Register = 11,      // r                                               (36, 54)
    Plain = 12,         // nothing                                         (37, 43)
    AddImmediate = 13,  // A, k                                            (45)
    Switch = 14,        // A, u32 n, then the path, then n case records    (55, 56, 57)
    Breakpoint = 15,    // keeps the layout of the instruction it replaced (39)
};

struct KvOpcodeInfo {
    const char* name;   // the opcode's name, for listings and messages
    KvOpForm form;
    // Bytes of the fixed part including opcode and length; for CallBuiltin and
    // CallPairs the part before the per-argument bytes (3 or 2 per argument).
    u8 fixedBytes;
    // Value operands named by pairs in the fixed part (calls: per argument).
    u8 operandCount;
};

// Indexed by opcode; 61 rows.
extern const KvOpcodeInfo kOpcodeInfo[];

// Steps of an access path, walked from register 0 of the current frame.
enum class KvPathStep : u8 {
    Slot = 0,       // then a signed byte n: move n slots of 8 bytes
    Deref = 1,      // the slot holds a character: continue at its first member slot
    ListItem = 2,   // then {0, m} and m bytes of a nested path to an int index
};

// Comparison operator bytes of opcodes 8, 26, 27 and 51.
enum class KvCompareOp : u8 {
    Less = 14,
    Greater = 15,
    LessEqual = 20,
    GreaterEqual = 21,
    Equal = 22,
    NotEqual = 23,
};

// How the host binds a parameter (the field code of a parameter record).
enum class KvParamField : u32 {
    Argument = 0,
    Me = 1,
    TimeStep = 2,
    Info = 3,
    PrevState = 4,
    NextState = 5,
};

// Parameter record of a unit, in parameter order.
struct KvScriptParam {
    KvParamField fieldCode;
    KvScriptType type;
    u32 reg;                // first register of the parameter's value
};
static_assert(sizeof(KvScriptParam) == 12, "unit parameter record");

// Local-variable record, one per named variable in order of declaration.
struct KvScriptLocal {
    u32 name;               // offset into the debug name pool, in UTF-16 units
    u32 begin;              // code offset at which the variable was declared
    i32 end;                // code offset at which its scope closed; -1 while open
    u32 reg;                // first register of its value
    KvScriptType type;
};
static_assert(sizeof(KvScriptLocal) == 20, "local-variable record");

// Case record of a switch instruction, after its register area.
struct KvSwitchCase {
    u32 value[2];           // int: word 0; float: whole, fraction; string: byte offset in word 0
    u32 isDefault;          // 1 for the default label
    i32 target;             // counted from the end of the switch instruction
};
static_assert(sizeof(KvSwitchCase) == 16, "switch case record");

struct KvBreakpoint;        // debugger's list node, owned by the runtime

struct KvScriptCode {
    u32 registerCount;          // 8-byte registers a frame of this unit needs
    i32 returnRegister;         // register of the returned value; -1 when there is none
    KvScriptType returnType;
    u32 codeSize;               // bytes of instructions
    u8* code;                   // first instruction, right after the header
    u32 stringConstantSize;     // bytes
    u8* stringConstants;        // NUL-terminated UTF-16 texts, each named by its byte offset
    u32 paramCount;             // at most 8
    u8* params;                 // KvScriptParam records
    u32 characterNameLength;    // UTF-16 units, terminators included
    u8* characterNames;
    u32 soundNameLength;        // UTF-16 units
    u8* soundNames;
    u32 tableNameLength;        // UTF-16 units
    u8* tableNames;
    u32 extraNameLength;        // always 0 from this compiler
    u8* extraNames;             // just past the table-name pool
    u8* lineTable;              // one i32 code offset per source line, -1 = no code
    u32 lineCount;
    KvBreakpoint* breakpoints;  // debugger's list; null when compiled, never relocated
    u8* debugNames;             // NUL-terminated UTF-16 names of the locals; length not stored
    u32 localCount;
    u8* locals;                 // KvScriptLocal records
    u32 bodyStart;              // code offset just past the set-up instructions

    static constexpr u32 kHeaderBytes = 96;
    static constexpr u32 kMinInstructionLength = 2;
    static constexpr u32 kMaxInstructionLength = 255;
    static constexpr u32 kOpcodeCount = 61;
    static constexpr u32 kRegisterLimit = 256;
    static constexpr u8 kNoResult = 255;            // result register byte of a call without result
    static constexpr i32 kMaxSlotStep = 127;        // a slot step is a signed byte
    static constexpr u32 kMaxParams = 8;
    static constexpr u32 kMaxCallArgs = 7;
    static constexpr u32 kCaseRecordBytes = 16;

    // Moves a unit that was copied from oldAddress: shifts each of the ten
    // section pointers that is not null by the distance moved. The breakpoint
    // list is left alone.
    static void Rebase(KvScriptCode* unit, const void* oldAddress);

    // Plants or removes a breakpoint at the first instruction of the line, or of
    // the next line with code; returns the line used, or -1. Defined by the
    // debugger in the runtime.
    static i32 ToggleBreakpoint(KvScriptCode* unit, i32 line);

    // Unaligned readers of the sections.
    static KvScriptParam Param(const KvScriptCode* unit, u32 index) {
        KvScriptParam p;
        std::memcpy(&p, unit->params + index * sizeof(KvScriptParam), sizeof p);
        return p;
    }
    static KvScriptLocal Local(const KvScriptCode* unit, u32 index) {
        KvScriptLocal l;
        std::memcpy(&l, unit->locals + index * sizeof(KvScriptLocal), sizeof l);
        return l;
    }
    static i32 LineEntry(const KvScriptCode* unit, u32 line) {
        i32 v;
        std::memcpy(&v, unit->lineTable + line * 4, 4);
        return v;
    }
    // One UTF-16 unit of a string constant, at a byte offset.
    static char16_t StringUnit(const KvScriptCode* unit, u32 byteOffset) {
        char16_t c;
        std::memcpy(&c, unit->stringConstants + byteOffset, 2);
        return c;
    }
};
static_assert(sizeof(void*) != 4 || sizeof(KvScriptCode) == 96, "code unit header");
static_assert(sizeof(void*) != 4 || offsetof(KvScriptCode, code) == 16, "code pointer");
static_assert(sizeof(void*) != 4 || offsetof(KvScriptCode, extraNames) == 64, "extra pool pointer");
static_assert(sizeof(void*) != 4 || offsetof(KvScriptCode, lineTable) == 68, "line table pointer");
static_assert(sizeof(void*) != 4 || offsetof(KvScriptCode, breakpoints) == 76, "breakpoint list");
static_assert(sizeof(void*) != 4 || offsetof(KvScriptCode, bodyStart) == 92, "body start");

// Little-endian word readers and writers for instruction bytes.
inline u32 ReadCodeU32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline i32 ReadCodeI32(const u8* p) {
    i32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void WriteCodeU32(u8* p, u32 v) {
    std::memcpy(p, &v, 4);
}
