#pragma once
// The script built-ins that work on characters: creating, finding,
// destroying and attaching them, animations and states, draw order, colour
// swaps and tints, other characters' script properties and functions, and
// the collision tags of the characters in an area.

struct KvBuiltinCall;

namespace KvCharacterBuiltins {
// The body of a built-in id owned by the characters (the built-in hook).
void Run(KvBuiltinCall* call);
}
