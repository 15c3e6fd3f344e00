#pragma once
// The one level object, reused for every level. The level loader, tile
// windows, viewports, spawning and drawing come with the levels subsystem;
// until then no level definition is ever loaded, and a level start consists
// of the IDE handshake alone.

#include "core/KvFixed.h"
#include "core/KvTypes.h"

struct KvLevelDef;
struct KvLevelListEntry;

// The mouse's collision-tag record, owned by the root object.
struct KvMouseTag {
    u32 usesMouse;      // 1 when a loaded script handles the tag "mouse"
    u32 tagId;          // id of "mouse" in the running level's collision-tag table
};
static_assert(sizeof(KvMouseTag) == 8, "mouse tag");

struct KvLevel {
    KvFixed blockAnimationSpeed;        // 1.0 after reset
    i32 pendingLevelIndex;              // level list index to change to; -1 none
    i32 levelMusicUid;                  // -1 none
    const char16_t* currentLevelName;   // into the level list's strings
    i32 requestedStartUid;              // the -level uid of the command line
    i32 firstLevelUid;                  // the game description's first_level_uid
    KvLevelDef* definition;             // null while no level is loaded

    // Zeroes the object; pending index and music uid -1, animation speed 1.0.
    static void Reset(KvLevel* level);
    static bool IsLoaded(const KvLevel* level);
    // Loads the level of that name from the level list and starts it; an
    // unknown name does nothing.
    static void LoadLevelByName(KvLevel* level, const char16_t* name);
    // Reads the level's XML (or packed block) and ends in Start.
    static void LoadLevelDef(KvLevel* level, const KvLevelListEntry* entry);
    // Turns the loaded definition into a running level; blocks on the IDE
    // (message 2, then its message 8) while the IDE link is enabled.
    static void Start(KvLevel* level);
    static void Unload(KvLevel* level);
    static void Update(KvLevel* level, KvFixed dt);
};

// Sets the target viewport of one layer (null or empty name: every layer) for a player.
void SetViewportPosition(KvLevel* level, KvVector position, const char16_t* layer, i32 player);
