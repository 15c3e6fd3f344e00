#pragma once
// The sound manager, the sound sub-object of the root object: the DirectSound
// device and the table of the game's named sounds from the game description.
// A sound is loaded on first use into a KvSoundInstance; every instance goes
// at each level change. Sounds are played, stopped, paused, resumed and given
// volumes by name or uid; the master volume of the Volume menu is every
// buffer's attenuation. Main thread only.

#include "core/KvFixed.h"
#include "core/KvTypes.h"

struct KvGameDef;
struct KvSoundInstance;

struct KvSoundEntry {
    u32 uid;
    u32 nameOffset;             // UTF-16 units into the name pool
    u32 assetPathOffset;        // the sound XML's path
    KvSoundInstance* instance;  // null while not loaded
};
static_assert(sizeof(void*) != 4 || sizeof(KvSoundEntry) == 16, "sound table entry");

struct KvSoundManager {
    char16_t* namePool;         // names and asset paths; General Pool, low end, tag 6
    i32 soundCount;
    KvSoundEntry* sounds;       // in the game description's order; General Pool, low end, tag 6
    KvFixed masterVolume;       // 1.0 after start-up
    void* directSound;          // the device; null without one (the game is silent)

    // ---- Start-up and the table ----
    // Start-up, once the main window exists: the engine's audio host, the
    // sound built-ins and the device on the main window (OpenDevice).
    static void InitDirectSound(KvSoundManager* manager);
    // The device with the priority level on window. Without "dsound.dll" or
    // its "DirectSoundCreate" the run ends with the fatal message; when the
    // device cannot be created the game runs silent after a warning. Master
    // volume 1.0.
    static void OpenDevice(KvSoundManager* manager, void* window);
    // One entry per sound of the game description, in its order; nothing is loaded.
    static void BuildTable(KvSoundManager* manager, const KvGameDef* game);
    // Index of the first entry with the name (or uid); -1 when none.
    static i32 FindSound(const KvSoundManager* manager, const char16_t* name);
    static i32 FindSoundByUid(const KvSoundManager* manager, u32 uid);
    static const char16_t* Name(const KvSoundManager* manager, i32 index);
    static const char16_t* AssetPath(const KvSoundManager* manager, i32 index);
    // The name of the first entry with the uid; null when no entry has it.
    static const char16_t* GetNameByUid(const KvSoundManager* manager, u32 uid);
    // The entry's instance, created, loaded and opened on first use; null
    // for an index outside the table.
    static KvSoundInstance* LoadSound(KvSoundManager* manager, i32 index);

    // ---- Playing ----
    // "Unknown sound: '%s'" or "Sound not loaded: '%s'" (warnings), else the
    // sound starts from its beginning (on the host player only; paused while
    // the debugger steps).
    static void PlayByName(KvSoundManager* manager, const char16_t* name);
    // The same by uid, without warnings (level music).
    static void PlayByUid(KvSoundManager* manager, u32 uid);
    // "Unknown sound: '%s'" (warning); a sound not loaded is left alone.
    static void StopByName(KvSoundManager* manager, const char16_t* name);
    static void StopByUid(KvSoundManager* manager, u32 uid);
    // Warnings as PlayByName; the volume is clamped to [0, 1].
    static void SetVolumeByName(KvSoundManager* manager, const char16_t* name, KvFixed volume);
    // 0.0 with the warnings of PlayByName.
    static KvFixed GetVolumeByName(KvSoundManager* manager, const char16_t* name);
    // Clamped to [0, 1]; stored here and in every loaded instance, whose buffer applies it.
    static void SetMasterVolume(KvSoundManager* manager, KvFixed volume);

    // ---- Pausing and ducking ----
    // Every loaded sound: the one named (null: none) is turned down to a
    // third of its volume and keeps playing; every other playing sound stops
    // where it is and is marked paused.
    static void PauseAll(KvSoundManager* manager, const char16_t* except);
    // Every loaded sound: the one named (null: none) gets volume 1.0 back;
    // every other paused sound plays on from where it stopped.
    static void ResumeAll(KvSoundManager* manager, const char16_t* name);

    // ---- Unloading ----
    // Every loaded sound closed and freed, its entry emptied (each level change).
    static void UnloadAll(KvSoundManager* manager);
    // UnloadAll, the table freed and the device released.
    static void Shutdown(KvSoundManager* manager);
};
