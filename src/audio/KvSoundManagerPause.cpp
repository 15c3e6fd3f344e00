// Pausing every sound around menus, moves, device loss, debugger breaks and
// fatal errors, and ducking: the named sound goes on at a third of its volume.

#include "audio/KvSoundManager.h"

#include "audio/KvSoundInstance.h"
#include "audio/KvSoundPlatform.h"
#include "core/KvString.h"

namespace {

// 1/3 in 32.32: floor(2^32 / 3).
constexpr KvFixed kDuckedVolume = {0, 0x55555555};

// The null test comes first, so EqualW is never given a null name.
bool Named(const KvSoundManager* manager, i32 index, const char16_t* name) {
    return name != nullptr && EqualW(KvSoundManager::Name(manager, index), name);
}

}

void KvSoundManager::PauseAll(KvSoundManager* manager, const char16_t* except) {
    for (i32 i = 0; i < manager->soundCount; ++i) {
        KvSoundInstance* sound = manager->sounds[i].instance;
        if (sound == nullptr) {
            continue;
        }
        if (Named(manager, i, except)) {
            // Set to one third outright, whether or not the sound is playing; no earlier volume is
            // stored here.
            KvSoundInstance::SetVolume(sound, kDuckedVolume);
        } else if (KvSoundInstance::IsPlaying(sound)) {
            // The buffer is stopped directly, which keeps its position for ResumeAll. Only sounds
            // that were playing get the mark, so ResumeAll does not start one that was already
            // silent.
            KvSoundPlatform::Stop(sound->buffer);
            sound->paused = 1;
        }
    }
}

void KvSoundManager::ResumeAll(KvSoundManager* manager, const char16_t* name) {
    for (i32 i = 0; i < manager->soundCount; ++i) {
        KvSoundInstance* sound = manager->sounds[i].instance;
        if (sound == nullptr) {
            continue;
        }
        if (Named(manager, i, name)) {
            KvSoundInstance::SetVolume(sound, kFixedOne);
        } else if (sound->paused != 0) {
            if (sound->buffer != nullptr) {
                // A streaming sound plays from a ring that is refilled, so its buffer has to loop;
                // the others stop at their end.
                KvSoundPlatform::Play(sound->buffer, sound->streaming != 0);
            }
            sound->paused = 0;
        }
    }
}
