// The level list: built from the game description's levels, searched by
// name and uid, and the level-change request of scripts and movies.

#include "levels/KvLevelList.h"

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "core/KvStringPool.h"
#include "engine/KvApp.h"
#include "gamedata/KvGameDef.h"
#include "ide/KvIdeLink.h"
#include "levels/KvLevel.h"

#include <cstring>

// Keeps one global table of levels whose names and file paths sit in a single shared character
// block, with entries holding offsets into it. BuildLevelList fills the table from the game
// description, and the lookups scan it from the front and yield an index. ChangeToLevel turns a
// name into such an index and leaves it on the level as a pending request. Before a build and
// after FreeLevelList the count is 0, so searches return -1.
KvLevelList kvLevelList = {0, nullptr, nullptr};

// The entry must belong to the current list; the pointer dangles once FreeLevelList has run.
const char16_t* KvLevelList::Name(const KvLevelListEntry* entry) {
    return kvLevelList.strings + entry->nameOffset;
}

const char16_t* KvLevelList::File(const KvLevelListEntry* entry) {
    return kvLevelList.strings + entry->fileOffset;
}

i32 KvLevelList::Find(const char16_t* name) {
    for (i32 i = 0; i < kvLevelList.count; ++i) {
        if (EqualW(Name(&kvLevelList.entries[i]), name)) {
            return i;
        }
    }
    return -1;
}

i32 KvLevelList::FindUid(u32 uid) {
    for (i32 i = 0; i < kvLevelList.count; ++i) {
        if (kvLevelList.entries[i].uid == uid) {
            return i;
        }
    }
    return -1;
}

// Overwrites the globals without releasing them, so an earlier list must go through FreeLevelList
// first.
void BuildLevelList(const KvGameDef* game) {
    KvHeap* pool = GeneralPool();
    const u32 count = game->levelCount;
    kvLevelList.count = 0;
    kvLevelList.entries = nullptr;
    kvLevelList.strings = nullptr;
    if (count == 0) {
        return;
    }
    KvLevelListEntry* entries = static_cast<KvLevelListEntry*>(
        KvHeap::Alloc(pool, count * static_cast<u32>(sizeof(KvLevelListEntry)), 0, KvAllocTag::Level, 4, 0));
    KvStringPool names;
    KvStringPool::Init(&names);
    for (u32 i = 0; i < count; ++i) {
        const KvResourceRef& level = game->levels[i];
        // Offsets, unlike pointers, stay valid when the characters are copied out of the temporary
        // pool below.
        entries[i].nameOffset = KvStringPool::Intern(&names, KvGameDef::String(game, level.name), -1);
        entries[i].fileOffset = KvStringPool::Intern(&names, KvGameDef::String(game, level.file), -1);
        entries[i].uid = level.uid;
    }
    // The length counts UTF-16 units: 10 units take 20 bytes.
    const u32 bytes = static_cast<u32>(names.length) * static_cast<u32>(sizeof(char16_t));
    char16_t* strings = static_cast<char16_t*>(KvHeap::Alloc(pool, bytes, 0, KvAllocTag::Level, 4, 0));
    std::memcpy(strings, names.characters, bytes);
    KvStringPool::Free(&names);
    kvLevelList.count = static_cast<i32>(count);
    kvLevelList.entries = entries;
    kvLevelList.strings = strings;
}

void FreeLevelList() {
    KvHeap* pool = GeneralPool();
    // Without a live heap the frees are skipped, but the fields are still cleared.
    if (pool != nullptr && pool->base != nullptr) {
        KvHeap::FreePtr(pool, kvLevelList.entries);
        KvHeap::FreePtr(pool, kvLevelList.strings);
    }
    kvLevelList.count = 0;
    kvLevelList.entries = nullptr;
    kvLevelList.strings = nullptr;
}

i32 ChangeToLevel(KvLevel* level, const char16_t* name) {
    // Cleared before the search, so an unknown name also cancels an earlier successful request.
    level->pendingLevelIndex = -1;
    const i32 index = KvLevelList::Find(name);
    if (index < 0) {
        KvIdeLink::Log(TheApp()->ideLink, 2, u"Unknown level: '%s'", name);
        return 0;
    }
    level->pendingLevelIndex = index;
    return 1;
}
