// The sound table, loading, playing and stopping by name or uid, volumes,
// unloading and the device.

#include "audio/KvSoundManager.h"

#include "audio/KvAudioHost.h"
#include "audio/KvSoundInstance.h"
#include "audio/KvSoundMath.h"
#include "audio/KvSoundPlatform.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "core/KvStringPool.h"
#include "gamedata/KvGameDef.h"

#include <cstring>

namespace {

// Keeps one table entry for each sound of the game description and sends requests through it: a
// name or uid is searched for from the front, the index leads to the entry, and the entry's
// instance does the playing. BuildTable has to run before anything is looked up, and OpenDevice
// before LoadSound, which hands the device and the master volume to each new instance. Playing
// does not load: until LoadSound has filled the entry, a request to play starts nothing. UnloadAll
// empties the entries but keeps the table for the next loads; Shutdown gives up the table and the
// device as well.
constexpr char16_t kNoLibraryText[] = u"Failed to load dsound.dll.  Do you have DirectX installed?";
constexpr char16_t kNoEntryPointText[] =
    u"Failed to locate 'DirectSoundCreate' in dsound.dll.  Do you have DirectX installed?";

// The loaded instance of the named sound for the script-facing operations,
// or null after the warning that says why there is none.
KvSoundInstance* LoadedByName(KvSoundManager* manager, const char16_t* name) {
    const i32 index = KvSoundManager::FindSound(manager, name);
    if (index < 0) {
        KvAudioServices::Log(KvAudioServices::kWarning, u"Unknown sound: '%s'", name);
        return nullptr;
    }
    KvSoundInstance* sound = manager->sounds[index].instance;
    if (sound == nullptr) {
        KvAudioServices::Log(KvAudioServices::kWarning, u"Sound not loaded: '%s'", name);
    }
    return sound;
}

// An unknown uid and a sound that is not loaded both give null without a warning, so callers
// cannot tell the two apart.
KvSoundInstance* LoadedByUid(KvSoundManager* manager, u32 uid) {
    const i32 index = KvSoundManager::FindSoundByUid(manager, uid);
    return index >= 0 ? manager->sounds[index].instance : nullptr;
}

// Sounds start only on the host player, and paused while the debugger steps.
void Start(KvSoundInstance* sound) {
    if (KvAudioServices::IsHostPlayer()) {
        KvSoundInstance::Play(sound, KvAudioServices::DebuggerStepping() ? 0 : 1);
    }
}

}

// ---- The device ----

void KvSoundManager::OpenDevice(KvSoundManager* manager, void* window) {
    void* device = nullptr;
    switch (KvSoundPlatform::OpenDevice(window, &device)) {
    case KvSoundPlatform::DeviceResult::Ok:
        break;
    case KvSoundPlatform::DeviceResult::NoLibrary:
        KvAudioServices::Fatal(kNoLibraryText);
        break;
    case KvSoundPlatform::DeviceResult::NoEntryPoint:
        KvAudioServices::Fatal(kNoEntryPointText);
        break;
    case KvSoundPlatform::DeviceResult::CreateFailed:
        KvAudioServices::Log(KvAudioServices::kWarning, u"No DirectSound device; the game runs without sound");
        break;
    case KvSoundPlatform::DeviceResult::LevelFailed:
        KvAudioServices::Log(KvAudioServices::kWarning, u"DirectSound refused the priority cooperative level");
        break;
    }
    // Also reached after CreateFailed, with device still null, and after LevelFailed, where the
    // device exists and is kept although the level was refused.
    manager->directSound = device;
    manager->masterVolume = kFixedOne;
}

// ---- The table ----

void KvSoundManager::BuildTable(KvSoundManager* manager, const KvGameDef* game) {
    const u32 count = KvGameDef::ResourceCount(game, KvResourceKind::Sounds);
    const KvResourceRef* list = KvGameDef::Resources(game, KvResourceKind::Sounds);
    manager->soundCount = static_cast<i32>(count);
    manager->sounds = static_cast<KvSoundEntry*>(
        KvHeap::Alloc(GeneralPool(), count * static_cast<u32>(sizeof(KvSoundEntry)), 0, KvAllocTag::Sound, 4, 1));
    // The strings are gathered in a temporary pool because their total length is known only after
    // the last one. Entries hold offsets, not pointers, so they stay right when the characters
    // move to their final block.
    KvStringPool names;
    KvStringPool::Init(&names);
    for (u32 i = 0; i < count; ++i) {
        KvSoundEntry* entry = &manager->sounds[i];
        entry->uid = list[i].uid;
        entry->nameOffset = KvStringPool::Intern(&names, KvGameDef::String(game, list[i].name), -1);
        entry->assetPathOffset = KvStringPool::Intern(&names, KvGameDef::String(game, list[i].file), -1);
        entry->instance = nullptr;
    }
    const u32 units = static_cast<u32>(names.length);
    manager->namePool = static_cast<char16_t*>(KvHeap::Alloc(GeneralPool(), units * 2, 0, KvAllocTag::Sound, 4, 0));
    // With no characters the copy is skipped, because memcpy wants valid pointers even for zero
    // bytes.
    if (units != 0) {
        std::memcpy(manager->namePool, names.characters, units * 2);
    }
    KvStringPool::Free(&names);
}

// The null test is part of the loop condition, so a null name gives -1 without a single
// comparison.
i32 KvSoundManager::FindSound(const KvSoundManager* manager, const char16_t* name) {
    for (i32 i = 0; name != nullptr && i < manager->soundCount; ++i) {
        if (EqualW(Name(manager, i), name)) {
            return i;
        }
    }
    return -1;
}

i32 KvSoundManager::FindSoundByUid(const KvSoundManager* manager, u32 uid) {
    for (i32 i = 0; i < manager->soundCount; ++i) {
        if (manager->sounds[i].uid == uid) {
            return i;
        }
    }
    return -1;
}

// The offset counts char16_t units, not bytes. The index is not checked here, so it must come from
// a successful search or a loop up to soundCount. The result points into namePool and is good only
// until Shutdown frees that.
const char16_t* KvSoundManager::Name(const KvSoundManager* manager, i32 index) {
    return manager->namePool + manager->sounds[index].nameOffset;
}

const char16_t* KvSoundManager::AssetPath(const KvSoundManager* manager, i32 index) {
    return manager->namePool + manager->sounds[index].assetPathOffset;
}

const char16_t* KvSoundManager::GetNameByUid(const KvSoundManager* manager, u32 uid) {
    const i32 index = FindSoundByUid(manager, uid);
    return index >= 0 ? Name(manager, index) : nullptr;
}

KvSoundInstance* KvSoundManager::LoadSound(KvSoundManager* manager, i32 index) {
    // The -1 of a failed search ends here too, so a search result can be passed in unchecked.
    if (index < 0 || index >= manager->soundCount) {
        return nullptr;
    }
    KvSoundEntry* entry = &manager->sounds[index];
    // A loaded sound comes back as it stands, with its own volume untouched.
    if (entry->instance != nullptr) {
        return entry->instance;
    }
    KvSoundInstance* sound = static_cast<KvSoundInstance*>(
        KvHeap::Alloc(GeneralPool(), sizeof(KvSoundInstance), 0, KvAllocTag::Sound, 8, 1));
    // The instance gets its own copy of the master volume, since SetMasterVolume reaches only the
    // instances that are loaded when it runs.
    sound->masterVolume = manager->masterVolume;
    sound->volume = kFixedOne;
    // From here on the entry owns the instance; UnloadAll closes and frees it.
    entry->instance = sound;
    KvSoundInstance::LoadRecord(sound, entry->uid, AssetPath(manager, index));
    KvSoundInstance::Open(sound, manager->directSound, Name(manager, index));
    return sound;
}

// ---- Playing ----

void KvSoundManager::PlayByName(KvSoundManager* manager, const char16_t* name) {
    if (KvSoundInstance* sound = LoadedByName(manager, name); sound != nullptr) {
        Start(sound);
    }
}

void KvSoundManager::PlayByUid(KvSoundManager* manager, u32 uid) {
    if (KvSoundInstance* sound = LoadedByUid(manager, uid); sound != nullptr) {
        Start(sound);
    }
}

void KvSoundManager::StopByName(KvSoundManager* manager, const char16_t* name) {
    // LoadedByName is not used here because it would also warn about a sound that is not loaded,
    // and stopping such a sound is no error.
    const i32 index = FindSound(manager, name);
    if (index < 0) {
        KvAudioServices::Log(KvAudioServices::kWarning, u"Unknown sound: '%s'", name);
        return;
    }
    if (KvSoundInstance* sound = manager->sounds[index].instance; sound != nullptr) {
        KvSoundInstance::Stop(sound);
    }
}

void KvSoundManager::StopByUid(KvSoundManager* manager, u32 uid) {
    if (KvSoundInstance* sound = LoadedByUid(manager, uid); sound != nullptr) {
        KvSoundInstance::Stop(sound);
    }
}

void KvSoundManager::SetVolumeByName(KvSoundManager* manager, const char16_t* name, KvFixed volume) {
    if (KvSoundInstance* sound = LoadedByName(manager, name); sound != nullptr) {
        // Clamped before the instance sees it: 1.5 arrives as 1.0 and -0.5 as 0.0.
        KvSoundInstance::SetVolume(sound, KvSoundMath::ClampVolume(volume));
    }
}

KvFixed KvSoundManager::GetVolumeByName(KvSoundManager* manager, const char16_t* name) {
    const KvSoundInstance* sound = LoadedByName(manager, name);
    // A loaded sound turned down to nothing gives 0.0 as well; only the logged warning marks the
    // other case.
    return sound != nullptr ? sound->volume : kFixedZero;
}

void KvSoundManager::SetMasterVolume(KvSoundManager* manager, KvFixed volume) {
    // Stored even when nothing is loaded, because LoadSound copies it into later instances.
    manager->masterVolume = KvSoundMath::ClampVolume(volume);
    for (i32 i = 0; i < manager->soundCount; ++i) {
        if (KvSoundInstance* sound = manager->sounds[i].instance; sound != nullptr) {
            // ApplyMasterVolume is given nothing but the instance, so the new value has to be in
            // there first.
            sound->masterVolume = manager->masterVolume;
            KvSoundInstance::ApplyMasterVolume(sound);
        }
    }
}

// ---- Unloading ----

void KvSoundManager::UnloadAll(KvSoundManager* manager) {
    for (i32 i = 0; i < manager->soundCount; ++i) {
        KvSoundEntry* entry = &manager->sounds[i];
        if (entry->instance != nullptr) {
            // Also without a buffer: the record of a sound without an asset goes too.
            KvSoundInstance::Close(entry->instance);
            KvHeap::FreePtr(GeneralPool(), entry->instance);
            // Null marks the entry as not loaded: the next LoadSound builds a new instance, and a
            // repeated UnloadAll passes over it.
            entry->instance = nullptr;
        }
    }
}

void KvSoundManager::Shutdown(KvSoundManager* manager) {
    // Instances go first, because finding them takes the table and they were opened on the device
    // released below.
    UnloadAll(manager);
    KvHeap::FreePtr(GeneralPool(), manager->namePool);
    KvHeap::FreePtr(GeneralPool(), manager->sounds);
    manager->namePool = nullptr;
    manager->sounds = nullptr;
    // With a count of zero the searches and loops end at once and never touch the freed table.
    manager->soundCount = 0;
    KvSoundPlatform::CloseDevice(manager->directSound);
    manager->directSound = nullptr;
}
