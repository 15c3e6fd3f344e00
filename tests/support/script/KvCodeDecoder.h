#pragma once
// Decoder and disassembler of compiled code units, for tests and tools. The
// decoder checks every length it relies on, so it can read damaged code.

#include <string>
#include <vector>

#include "core/KvTypes.h"
#include "script/compiler/KvScriptCode.h"

// One value operand: its pair and the path bytes it names.
struct KvDecodedOperand {
    u32 offset;                 // from the start of the register area
    u32 count;                  // path bytes
    const u8* path;             // inside the instruction
};

struct KvDecodedInstr {
    u32 offset;                 // code offset of the instruction
    KvOpcode op;
    u32 length;                 // the length byte
    u32 fixedLength;            // bytes before the register area
    u32 reg;                    // result register byte (forms that have one), else 0
    u32 argCount;               // calls and casts
    u32 index;                  // built-in id, cast rule or function index
    u8 argTypes[KvScriptCode::kMaxCallArgs];
    u32 operandCount;
    KvDecodedOperand operands[KvScriptCode::kMaxCallArgs];
    u8 comparison;              // compare forms
    i32 immediate;              // rel32 of jumps, k of AddImmediate
    u32 words[4];               // immediate words of the load forms
    u8 type;                    // NewValue, ReleaseValue
    u8 elementType;             // NewValue
    u32 caseCount;              // switches
    const u8* cases;            // first case record (unaligned)
    bool hasTarget;             // jumps
    i64 target;                 // absolute code offset of a jump's target
};

// Decodes the instruction at offset. On failure returns false and says why.
bool DecodeInstruction(const u8* code, u32 codeSize, u32 offset, KvDecodedInstr* out, std::string* why);

// A case record of a decoded switch.
KvSwitchCase DecodedCase(const KvDecodedInstr& instr, u32 index);

// Steps of a path, parsed; false when the bytes are not a well-formed path.
// firstRegister gets the slot reached by the leading slot steps.
bool ParsePath(const u8* path, u32 count, u32* firstRegister, std::string* why);

// Symbolic form of a path: "r5", "r2->+2" (dereference, then a slot step),
// "r3[r4]" (list item by the index path), "r0->+0+0".
std::string PathText(const u8* path, u32 count);

// One line per instruction: offset, opcode name and fields, e.g.
// "0012 CopyInt r5 <- r3" or "0020 JumpIfFalse r4 -> 0034".
std::string DisassembleInstruction(const KvScriptCode* unit, const KvDecodedInstr& instr);

// Whole unit: header, code, string constants, parameters, line table,
// locals and name pools. Stops the code listing at the first undecodable byte.
std::string DisassembleUnit(const KvScriptCode* unit);

// Only the instructions from the body start on (no header or tables).
std::string DisassembleBody(const KvScriptCode* unit);

// UTF-16 to UTF-8 for messages and listings.
std::string Utf8(const char16_t* text);
std::string Utf8(const char16_t* text, u32 units);
