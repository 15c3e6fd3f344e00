#pragma once
// Structural verifier of compiled code units: everything the virtual machine,
// the loader and the debugger rely on without checking it themselves.
//
//   - the header's sections lie back to back in block order, the block size
//     matches them, the extra pool is empty, the breakpoint list is null;
//   - instructions tile the code exactly, with legal opcodes and lengths equal
//     to fixed part + paths (+ case records); pairs tile the register area in
//     operand order; every path parses and starts at a register in range;
//   - result registers are below the register count (255 only for calls);
//   - every jump and case target is an instruction start; the code ends in Stop;
//   - the set-up before the body start is NewValue only, then BindParams
//     exactly when there are parameters;
//   - string offsets name entries of the string constant area; the pools are
//     NUL-terminated; line table entries are -1 or instruction starts and the
//     last one is set; parameter and local records are consistent.

#include <string>

#include "core/KvTypes.h"
#include "script/compiler/KvScriptCode.h"

// "" when the unit is sound, else one line per problem. blockSize is the
// size the compiler reported for the unit's block.
std::string VerifyCodeUnit(const KvScriptCode* unit, u32 blockSize);
