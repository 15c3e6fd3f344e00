#pragma once
// Key tables, polling, the input ring and the mouse. The game's keys come
// with the input subsystem itself; until then no key is polled.

#include "core/KvTypes.h"

struct KvGameDef;
struct KvKeyTable;

struct KvInput {
    i32 ignoreKeyboard;   // non-zero: the game's keyboard input is suspended (IDE message 14, text boxes)
    i32 mouseX;           // game pixels; -1 before the first poll after a reset
    i32 mouseY;

    // At construction and at every level change.
    static void Reset(KvInput* input);
    static void Create(KvInput* input, const KvGameDef* game);
    static void PollKeys(KvInput* input);
    static void ApplyRemoteKeys(KvInput* input);
    static void PollMouse(KvInput* input);
    // The key table of a player slot (0-3); null while there are no keys.
    static KvKeyTable* KeyTable(KvInput* input, i32 player);
    static void Destroy(KvInput* input);
};
