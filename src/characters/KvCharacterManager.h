#pragma once
// All character instances. Character types, instances and their update come
// with the characters subsystem; until then there is no character.

#include "core/KvFixed.h"
#include "core/KvTypes.h"

struct KvGameDef;

struct KvCharacterManager {
    i32 count;      // live instances
    u32 nextId;     // ids restart at 1 after a level change

    // The per-frame character step; typeFilter non-null selects the edit-mode
    // step (only "Think" of the first thinking character of that type).
    static void Update(KvCharacterManager* manager, KvFixed dt, const char16_t* typeFilter);
};

// Frees every instance and unloads every loaded character type.
void UnloadAllCharacters();
// The character type table, built at start-up and freed at shutdown.
void BuildCharacterTypeTable(const KvGameDef* game);
void FreeCharacterTypeTable();
