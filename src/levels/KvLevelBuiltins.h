#pragma once
// The script built-ins that work on the running level: viewports, collision
// tags, layers (visibility, tint, window), level change and name, level
// music, spawning, block animation speed, background colour, the colour
// swaps of the level's textures, and the characters of tagged placements.
// They act on the root object's level; the running character is the one the
// calling script runs for.

struct KvBuiltinCall;

namespace KvLevelBuiltins {
// Installs Run as the built-in hook of the ids the levels own.
void Install();
// The body of a built-in id owned by the levels.
void Run(KvBuiltinCall* call);
}
