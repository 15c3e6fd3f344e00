// The native build has no sound device: the game runs silent, as it does
// on a machine where DirectSoundCreate fails.

#include "audio/KvSoundPlatform.h"

namespace KvSoundPlatform {

DeviceResult OpenDevice(void* window, void** device) {
    *device = nullptr;
    return DeviceResult::CreateFailed;
}

void CloseDevice(void* device) {}

void* CreateBuffer(void* device, i32 channels, i32 rate, u32 bytes) {
    return nullptr;
}

void ReleaseBuffer(void* buffer) {}

bool Lock(void* buffer, u32 offset, u32 bytes, KvSoundLock* lock) {
    return false;
}

void Unlock(void* buffer, const KvSoundLock* lock) {}

bool GetCursors(void* buffer, u32* play, u32* write) {
    return false;
}

PositionResult SetPlayPosition(void* buffer, u32 position) {
    return PositionResult::Failed;
}

void Play(void* buffer, bool looping) {}

void Stop(void* buffer) {}

bool IsPlaying(void* buffer) {
    return false;
}

void SetVolume(void* buffer, i32 attenuation) {}

}
