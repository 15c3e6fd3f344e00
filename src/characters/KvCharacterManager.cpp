// Character entry points. With no character type table there is nothing to
// update, unload or free.

#include "characters/KvCharacterManager.h"

void KvCharacterManager::Update(KvCharacterManager* manager, KvFixed dt, const char16_t* typeFilter) {}

void UnloadAllCharacters() {}

void BuildCharacterTypeTable(const KvGameDef* game) {}

void FreeCharacterTypeTable() {}
