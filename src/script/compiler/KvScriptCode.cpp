// Opcode table and relocation of compiled code units.

#include "script/compiler/KvScriptCode.h"

#include <cstdint>

using F = KvOpForm;

// The row index is the opcode byte, so a new or moved row has to stand at its KvOpcode value. The
// byte counts follow from the form: CompareInt has opcode, length, r, two pairs of 2 bytes and c,
// which makes 8. CallFunction starts with 5 bytes and adds a pair per argument, so three arguments
// give 11.
const KvOpcodeInfo kOpcodeInfo[] = {
    {"CallBuiltin", F::CallBuiltin, 5, 0},
    {"LoadString", F::LoadImmediate, 8, 0},
    {"LoadInt", F::LoadImmediate, 8, 0},
    {"CopyList", F::Copy, 6, 2},
    {"CopyCharacter", F::Copy, 6, 2},
    {"JumpIfFalse", F::JumpIf, 8, 1},
    {"SubVector", F::Binary, 7, 2},
    {"CopyVector", F::Copy, 6, 2},
    {"CompareFloat", F::Compare, 8, 2},
    {"IntToFloat", F::Unary, 5, 1},
    {"LoadFloat", F::LoadImmediate, 12, 0},
    {"CopyFloat", F::Copy, 6, 2},
    {"SubFloat", F::Binary, 7, 2},
    {"NegInt", F::Unary, 5, 1},
    {"FloatToInt", F::Unary, 5, 1},
    {"Jump", F::Jump, 8, 0},
    {"AddFloat", F::Binary, 7, 2},
    {"CopyString", F::Copy, 6, 2},
    {"MulFloat", F::Binary, 7, 2},
    {"CopyInt", F::Copy, 6, 2},
    {"NewValue", F::NewValue, 5, 0},
    {"ReleaseValue", F::ReleaseValue, 4, 0},
    {"LoadVector", F::LoadImmediate, 20, 0},
    {"AddVector", F::Binary, 7, 2},
    {"ScaleVector", F::Binary, 7, 2},
    {"NegFloat", F::Unary, 5, 1},
    {"CompareString", F::Compare, 8, 2},
    {"CompareInt", F::Compare, 8, 2},
    {"LogicalAnd", F::Binary, 7, 2},
    {"LogicalOr", F::Binary, 7, 2},
    {"DivInt", F::Binary, 7, 2},
    {"Cast", F::CallPairs, 5, 0},
    {"MulInt", F::Binary, 7, 2},
    {"SubInt", F::Binary, 7, 2},
    {"LogicalNot", F::Unary, 5, 1},
    {"CallFunction", F::CallPairs, 5, 0},
    {"SetResult", F::Register, 3, 0},
    {"Stop", F::Plain, 2, 0},
    {"AddInt", F::Binary, 7, 2},
    {"Breakpoint", F::Breakpoint, 2, 0},
    {"BitXor", F::Binary, 7, 2},
    {"BitAnd", F::Binary, 7, 2},
    {"DivFloat", F::Binary, 7, 2},
    {"BindParams", F::Plain, 2, 0},
    {"CopyBox", F::Copy, 6, 2},
    {"AddImmediate", F::AddImmediate, 5, 1},
    {"DivVector", F::Binary, 7, 2},
    {"ShiftLeft", F::Binary, 7, 2},
    {"ShiftRight", F::Binary, 7, 2},
    {"ModInt", F::Binary, 7, 2},
    {"StringCharAt", F::Binary, 7, 2},
    {"CompareCharacter", F::Compare, 8, 2},
    {"BitOr", F::Binary, 7, 2},
    {"ConcatString", F::Binary, 7, 2},
    {"LoadNoCharacter", F::Register, 3, 0},
    {"SwitchInt", F::Switch, 8, 1},
    {"SwitchFloat", F::Switch, 8, 1},
    {"SwitchString", F::Switch, 8, 1},
    {"BitNot", F::Unary, 5, 1},
    {"ToBool", F::Unary, 5, 1},
    {"JumpIfTrue", F::JumpIf, 8, 1},
};
// Checks the number of rows, not their order: two swapped rows would still pass and give both
// opcodes the wrong entry.
static_assert(sizeof(kOpcodeInfo) / sizeof(kOpcodeInfo[0]) == KvScriptCode::kOpcodeCount, "one row per opcode");

namespace {

// A null section pointer stays null, so an absent section does not turn into a wild address. The
// sum is formed on unsigned integers, where a negative distance wraps round to the right result:
// moved from 0x1000 to 0x0F00, a field of 0x1060 becomes 0x0F60.
void Shift(u8** field, std::intptr_t delta) {
    if (*field != nullptr) *field = reinterpret_cast<u8*>(reinterpret_cast<std::uintptr_t>(*field) + delta);
}

}  // namespace

// Expects the bytes to be at their new place already, with the pointers still naming the old
// block. Call it once per copy, since a second call would shift the pointers again.
void KvScriptCode::Rebase(KvScriptCode* unit, const void* oldAddress) {
    std::intptr_t delta = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(unit) -
                                                     reinterpret_cast<std::uintptr_t>(oldAddress));
    Shift(&unit->code, delta);
    Shift(&unit->stringConstants, delta);
    Shift(&unit->params, delta);
    Shift(&unit->characterNames, delta);
    Shift(&unit->soundNames, delta);
    Shift(&unit->tableNames, delta);
    Shift(&unit->extraNames, delta);
    Shift(&unit->lineTable, delta);
    Shift(&unit->debugNames, delta);
    Shift(&unit->locals, delta);
}
