// Level music by uid on the root object's sound manager.

#include "audio/KvLevelMusic.h"

#include "audio/KvSoundManager.h"
#include "engine/KvApp.h"

namespace {

// Resolves level music by uid against the root object's sound manager. The manager is fetched anew
// on each call, so a call made before it exists does nothing and a later one works. Uids are
// signed here and unsigned in the manager, with -1 standing for no music.
KvSoundManager* Manager() {
    return TheApp()->sound;
}

}

i32 KvLevelMusic::FindUid(const char16_t* name) {
    const KvSoundManager* manager = Manager();
    if (manager == nullptr || name == nullptr) {
        return -1;
    }
    const i32 index = KvSoundManager::FindSound(manager, name);
    // Uids above i32's range cannot be told from "none".
    if (index < 0 || manager->sounds[index].uid > 0x7FFFFFFFu) {
        return -1;
    }
    return static_cast<i32>(manager->sounds[index].uid);
}

const char16_t* KvLevelMusic::Name(i32 uid) {
    const KvSoundManager* manager = Manager();
    // The sign is tested before the cast: -1 would otherwise be looked up as uid 4294967295.
    if (manager == nullptr || uid < 0) {
        return nullptr;
    }
    return KvSoundManager::GetNameByUid(manager, static_cast<u32>(uid));
}

void KvLevelMusic::Load(i32 uid) {
    KvSoundManager* manager = Manager();
    // A negative uid ends here, so callers can pass on FindUid's -1 unchecked.
    if (manager != nullptr && uid >= 0) {
        KvSoundManager::LoadSound(manager, KvSoundManager::FindSoundByUid(manager, static_cast<u32>(uid)));
    }
}

void KvLevelMusic::Play(i32 uid) {
    KvSoundManager* manager = Manager();
    if (manager != nullptr && uid >= 0) {
        KvSoundManager::PlayByUid(manager, static_cast<u32>(uid));
    }
}

void KvLevelMusic::Stop(i32 uid) {
    KvSoundManager* manager = Manager();
    if (manager != nullptr && uid >= 0) {
        KvSoundManager::StopByUid(manager, static_cast<u32>(uid));
    }
}
