#pragma once
// The script built-ins of input and mouse: the key queries by name for the
// running character's player, the switch that makes local input read as
// released, the mouse position and buttons, and the replay cursor's
// visibility. They answer for the KvInput that Create installed them with.

#include "core/KvTypes.h"

struct KvBuiltinCall;
struct KvCharacter;
struct KvInput;

namespace KvInputBuiltins {

// The player slot that owns a character; the characters subsystem installs
// it. Null, or a call without a character, means player 0.
extern i32 (*ownerPlayer)(const KvCharacter* me);

// Serves the input built-ins from input; Uninstall removes them again when
// they are input's.
void Install(KvInput* input);
void Uninstall(KvInput* input);
// The body of built-ins 8, 9, 55 and 143-147.
void Run(KvBuiltinCall* call);

}  // namespace KvInputBuiltins
