#pragma once
// The game's levels by name, file and uid, in the order of the game
// description; built once at start-up, freed at shutdown. Level names are
// compared exactly; the first entry of a name wins.

#include "core/KvTypes.h"

struct KvGameDef;
struct KvLevel;

struct KvLevelListEntry {
    u32 nameOffset;     // UTF-16 units into the list's strings
    u32 fileOffset;
    u32 uid;
};
static_assert(sizeof(KvLevelListEntry) == 12, "level list entry");

struct KvLevelList {
    i32 count;
    KvLevelListEntry* entries;      // General Pool, low end, tag 3
    char16_t* strings;              // General Pool, low end, tag 3

    static const char16_t* Name(const KvLevelListEntry* entry);
    static const char16_t* File(const KvLevelListEntry* entry);
    // Index of the first entry with that name, or -1.
    static i32 Find(const char16_t* name);
    // Index of the first entry with that uid, or -1.
    static i32 FindUid(u32 uid);
};

extern KvLevelList kvLevelList;

void BuildLevelList(const KvGameDef* game);
void FreeLevelList();
// Sets the pending level index to the named level and returns 1; an unknown
// name logs "Unknown level: '%s'", leaves no change pending and returns 0.
i32 ChangeToLevel(KvLevel* level, const char16_t* name);
