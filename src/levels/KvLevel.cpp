// The level object's life: reset, load by name, start, unload, update.
// Loading a level's definition and everything a definition drives (tile
// windows, spawning, drawing, music) come with the level loader; a start
// therefore consists of the IDE handshake that ends every level load.

#include "levels/KvLevel.h"

#include "engine/KvApp.h"
#include "ide/KvIdeLink.h"
#include "levels/KvLevelList.h"

#include <cstring>

void KvLevel::Reset(KvLevel* level) {
    std::memset(level, 0, sizeof(*level));
    level->pendingLevelIndex = -1;
    level->levelMusicUid = -1;
    level->blockAnimationSpeed = kFixedOne;
}

bool KvLevel::IsLoaded(const KvLevel* level) {
    return level->definition != nullptr;
}

void KvLevel::LoadLevelByName(KvLevel* level, const char16_t* name) {
    const i32 index = KvLevelList::Find(name);
    if (index < 0) {
        return;
    }
    const KvLevelListEntry* entry = &kvLevelList.entries[index];
    TheApp()->mouseTag->usesMouse = 0;
    level->currentLevelName = KvLevelList::Name(entry);
    LoadLevelDef(level, entry);
}

void KvLevel::LoadLevelDef(KvLevel* level, const KvLevelListEntry* entry) {
    Start(level);
}

void KvLevel::Start(KvLevel* level) {
    KvIdeLink::SendLevelLoaded(TheApp()->ideLink);
}

void KvLevel::Unload(KvLevel* level) {
    level->definition = nullptr;
}

void KvLevel::Update(KvLevel* level, KvFixed dt) {}

void SetViewportPosition(KvLevel* level, KvVector position, const char16_t* layer, i32 player) {}
