#pragma once
// The decoded form of a code unit, which the run loop takes when no debugger
// is attached: one record per instruction with its registers as byte offsets,
// its jump target as a record and frequent neighbours run as one step, worked
// out once instead of on every visit. Instructions whose operands are not plain
// registers are carried out by their own handlers on the unit's bytes, and
// anything the decoder does not follow (a length that runs past the code, a
// jump into an instruction) hands the run to the byte loop from there.
//
// Decoded forms are kept in a small cache on the C runtime heap, never in an
// arena, and never change a unit. Each keeps a copy of the bytes it was made
// from and is checked against the unit at the first run of the unit in every
// outermost run, and again after a run with the debugger attached (which may
// plant breakpoints); a unit whose bytes differ is decoded afresh.

#include "core/KvTypes.h"
#include "script/compiler/KvScriptCode.h"

// What a record does, in the order of the run loop's label table. Plain forms
// first, then the runs of neighbours (the records after a run's first keep
// their own forms, so a jump may still land on any of them).
#define KV_DECODED_KINDS(X)                                                                 \
    X(Generic)         /* the opcode's handler on the unit's bytes                      */ \
    X(Bytes)           /* the byte loop from this instruction on                        */ \
    X(Nothing)         /* an instruction that changes nothing (a comparison by no code) */ \
    X(LoadInt)         /* a := b                                                        */ \
    X(LoadFloat)       /* a := {b, c}                                                   */ \
    X(LoadVector)      /* a := the 16 bytes of the instruction                          */ \
    X(LoadNoCharacter) /* a := none                                                     */ \
    X(LoadString)      /* the string constant of the instruction into a's string        */ \
    X(Copy4)           /* a := b, 4 bytes (int, character)                              */ \
    X(Copy8)           /* float                                                         */ \
    X(Copy16)          /* vector                                                        */ \
    X(Copy32)          /* box                                                           */ \
    X(CopyString)      /* a's string := b's text                                        */ \
    X(ConcatString)    /* a's string := b's text, then c's                              */ \
    X(AddInt)          /* a := b op c                                                   */ \
    X(SubInt)                                                                              \
    X(MulInt)                                                                              \
    X(DivInt)                                                                              \
    X(ModInt)                                                                              \
    X(BitAnd)                                                                              \
    X(BitOr)                                                                               \
    X(BitXor)                                                                              \
    X(ShiftLeft)                                                                           \
    X(ShiftRight)                                                                          \
    X(LogicalAnd)                                                                          \
    X(LogicalOr)                                                                           \
    X(NegInt)          /* a := op b                                                     */ \
    X(BitNot)                                                                              \
    X(LogicalNot)                                                                          \
    X(ToBool)                                                                              \
    X(AddImmediate)    /* a += c                                                        */ \
    X(CompareInt)      /* a := 1 or 0 by b, c and the mask in code                      */ \
    X(CompareFloat)                                                                        \
    X(AddFloat)        /* a := b op c                                                   */ \
    X(SubFloat)                                                                            \
    X(MulFloat)                                                                            \
    X(DivFloat)                                                                            \
    X(NegFloat)        /* a := op b                                                     */ \
    X(IntToFloat)                                                                          \
    X(FloatToInt)                                                                          \
    X(Jump)            /* to target                                                     */ \
    X(JumpIfFalse)     /* to target when the int a is 0                                 */ \
    X(JumpIfTrue)                                                                          \
    X(Stop)                                                                                \
    X(SetResult)       /* the register a into the frame's result slot                   */ \
    X(BindParams)                                                                          \
    X(BindWords)       /* BindParams, code (1 or 2) one-word parameters into a, b       */ \
    X(NewValue)        /* type code, element type extra, into a                         */ \
    X(ReleaseValue)    /* type code, in a                                               */ \
    X(CallFunction)    /* plain arguments: the first two in a, b, result c, index code  */ \
    X(CallBuiltin)     /* every argument a plain register                               */ \
    /* Runs pass the values they write on to their later members, so that   */ \
    /* nothing is read back from a register just written: a run is only     */ \
    /* formed where its later members read what the earlier ones wrote.     */ \
    X(CompareJump)     /* CompareInt, JumpIfFalse on its result                         */ \
    X(CompareCopyJump) /* CompareInt, Copy4 of its result, JumpIfFalse on either        */ \
    X(LoadCompareJump) /* LoadInt, then the two of CompareJump                          */ \
    X(LoadCompareCopyJump) /* LoadInt, then the three of CompareCopyJump                */ \
    X(LoadAddInt)      /* LoadInt, AddInt                                               */ \
    X(LoadSubInt)      /* LoadInt, SubInt                                               */ \
    X(LoadCompareJumpK) /* the same four where the loaded constant is the right operand */ \
    X(LoadCompareCopyJumpK) /* of the comparison or operation and not its left one      */ \
    X(LoadAddIntK)                                                                         \
    X(LoadSubIntK)                                                                         \
    X(LoadLessJumpK)   /* LoadCompareJumpK of "<"                                       */ \
    X(AddIntCopy)      /* AddInt, Copy4                                                 */ \
    X(SubIntCopy)                                                                          \
    X(MulIntCopy)                                                                          \
    X(BitAndCopy)                                                                          \
    X(BitOrCopy)                                                                           \
    X(BitXorCopy)                                                                          \
    X(AddImmediateJump) /* AddImmediate, Jump                                           */ \
    X(SetResultStop)   /* SetResult, Stop                                               */ \
    X(CopyResultStop)  /* Copy4, SetResult of its target, Stop: a return                */ \
    X(NoCharacterBind) /* NewValue of a character, BindWords: a function's set-up       */ \
    X(ConcatCopy)      /* ConcatString into a temporary, CopyString of it into a        */ \
                       /* variable, then releases up to the temporary's: straight into  */ \
                       /* the variable (s = s + t)                                      */

enum class KvDecodedKind : u8 {
#define KV_DECODED_ENUM(name) name,
    KV_DECODED_KINDS(KV_DECODED_ENUM)
#undef KV_DECODED_ENUM
    Count
};

// Per operator code of the comparisons (14 "<", 15 ">", 20 "<=", 21 ">=",
// 22 "==", 23 "!="): bit 0 is the result when a < b, bit 1 when a == b, bit 2
// when a > b; 0 for a code that is no comparison, which writes nothing.
inline u8 CompareMask(u8 op) {
    constexpr u8 kMasks[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 4, 0, 0, 0, 0, 3, 6, 2, 5};
    return op < sizeof kMasks ? kMasks[op] : 0;
}

struct KvDecodedOp {
    KvDecodedKind kind;
    u8 length;                      // the instruction's length byte
    u8 code;                        // comparison mask, value type, parameter count or function index
    u8 extra;                       // list element type or argument count
    i32 a;                          // register byte offsets from register 0, or immediate words
    i32 b;
    i32 c;
    const KvDecodedOp* target;      // the record a taken jump continues at
    const u8* ip;                   // the instruction in the unit's code
};

// A parameter record as BindParams uses it.
struct KvDecodedParam {
    i32 offset;                     // register byte offset; -1 for a register beyond the frame, which is not bound
    KvScriptType type;
};

struct KvDecodedCode {
    const KvScriptCode* unit;
    // What the decoded form relies on besides the code: the header words and
    // the parameter records as they were (the records are in the copy too).
    const u8* code;
    u32 codeSize;
    u32 registerCount;
    KvScriptType returnType;
    u32 paramCount;                 // records bound, at most KvScriptCode::kMaxParams
    const u8* paramRecords;
    KvDecodedParam params[KvScriptCode::kMaxParams];
    // Per parameter record, the value a call binds to it (KvScriptVm::BindPlan).
    u8 bindFrom[KvScriptCode::kMaxParams];
    // The record after a function's set-up (NewValue of `me`, then BindWords)
    // when nothing but the start of a run reaches the set-up: a call taken in
    // the run loop then binds the arguments straight into the new frame and
    // starts there. 0 when the set-up must run as it stands.
    u32 directEntry;
    // With a direct entry: the registers BindWords binds (one or two), and
    // whether they are `me` and then the first argument, the usual shape.
    u32 directCount;
    i32 directOffsets[2];
    bool directMeThenFirst;
    // With a direct entry: the first register the entry zeroes. No path reads
    // those below it before writing them, so they may keep what the frame's
    // memory held.
    u32 clearFrom;
    const KvDecodedOp* directOp;    // the record at directEntry
    // The bytes of the frame chunk a call taken in the run loop uses: its
    // record, the frame header and the registers; 0 for a unit whose frame
    // is too large to decode, which such calls leave to the host.
    u32 inLoopBytes;
    // Where the calls' record and the frame header are laid out.
    static constexpr u32 kInLoopCallBytes = 3 * sizeof(void*) + 8 + KvScriptCode::kMaxParams * sizeof(void*);
    static constexpr u32 kFrameHeaderBytes = 10 * sizeof(void*);
    u32 checked;                    // epoch in which the copy last matched the unit's bytes
    u32 lastRun;                    // outermost run in which it was last found; not replaced during that run
    u32 lastUse;                    // for the choice of which of a cache set's entries to replace
    u32 opCount;                    // instructions decoded
    KvDecodedOp* ops;               // opCount records, then one that leaves for the byte loop
    u8* copy;                       // the codeSize bytes it was decoded from, then the parameter records

    // Moves on at the start of every outermost run and at the end of every run
    // with the debugger attached: decoded forms checked in an earlier epoch are
    // compared with their units again before use.
    static u32 epoch;
    // Counts outermost runs. A form found during the current one may be running
    // and is neither replaced nor freed until another outermost run begins.
    static u32 outermostRun;

    // The form Find gave last (a unit calling itself asks for it again at once).
    static KvDecodedCode* recent;

    // The decoded form of unit, its bytes checked in this epoch; null when the
    // cache has no room for it (both entries of its set are in use in this
    // outermost run, or the unit changed while its old form may be running).
    static KvDecodedCode* Find(const KvScriptCode* unit) {
        KvDecodedCode* decoded = recent;
        // A form checked in this epoch was found during this outermost run, so it is marked as in use.
        if (decoded != nullptr && decoded->unit == unit && decoded->checked == epoch) return decoded;
        return FindInCache(unit);
    }
    static KvDecodedCode* FindInCache(const KvScriptCode* unit);
    // True when the unit still holds the bytes and header words that were decoded.
    static bool Matches(const KvDecodedCode* decoded);
    // The record of the instruction at this address, or null when none starts there.
    static const KvDecodedOp* OpAt(const KvDecodedCode* decoded, const u8* ip);
};
