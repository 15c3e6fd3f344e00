#pragma once
// The sound manager: the DirectSound device and the game's sound table. The
// device and the sounds come with the audio subsystem; until then the game
// is silent and the table is empty.

#include "core/KvFixed.h"
#include "core/KvTypes.h"

struct KvGameDef;
struct KvSoundInstance;

struct KvSoundEntry {
    u32 uid;
    u32 nameOffset;             // UTF-16 units into the name pool
    u32 assetPathOffset;
    KvSoundInstance* instance;  // null while not loaded
};

struct KvSoundManager {
    char16_t* namePool;
    i32 soundCount;
    KvSoundEntry* sounds;
    KvFixed masterVolume;       // 1.0 after start-up
    void* directSound;

    static void InitDirectSound(KvSoundManager* manager);
    static void SetMasterVolume(KvSoundManager* manager, KvFixed volume);
    // Pauses every playing sound except the one named (null: none excepted).
    static void PauseAll(KvSoundManager* manager, const char16_t* except);
    // Resumes every paused sound (null), or only the one named.
    static void ResumeAll(KvSoundManager* manager, const char16_t* name);
    static void BuildTable(KvSoundManager* manager, const KvGameDef* game);
    static void UnloadAll(KvSoundManager* manager);
    static void Shutdown(KvSoundManager* manager);
};
