#pragma once
// The engine's name hash, shared by every hashed name table (arena marks,
// string pools, profile timers, key names, script timers, data tables, the
// character type table). Tables compare the full text on a hash match where
// they keep the text.

#include "core/KvTypes.h"

// h = 0; per UTF-16 unit c: h = rotate-right(h, 6) ^ (u16)(c - 'A').
// n limits the text to its first n units (stopping early at a terminator);
// a negative n hashes the whole text. A null text hashes to 0.
u32 NameHash(const char16_t* text, i32 n = -1);
