// The fake DirectSound seam.

#include "support/KvFakeSoundDevice.h"

#include <algorithm>

namespace {

// Stands in for the sound hardware with one file-wide device object that the KvSoundPlatform calls
// read and change. A buffer handle is simply the address of a KvFakeSoundBuffer owned by the
// device, so FakeBuffer only casts it back. No time passes by itself: the play cursor moves
// through AdvanceFakeBuffer or SetPlayPosition. ResetFakeSound replaces the device and destroys
// its buffers, so handles from before a reset must not be used afterwards.
KvFakeSoundDevice device;
// Any address will do as the device handle; only its identity counts.
u8 deviceToken;

}

KvFakeSoundDevice& FakeSound() {
    return device;
}

void ResetFakeSound() {
    device = KvFakeSoundDevice();
}

void* FakeSoundDeviceHandle() {
    return &deviceToken;
}

KvFakeSoundBuffer* FakeBuffer(void* handle) {
    return static_cast<KvFakeSoundBuffer*>(handle);
}

void AdvanceFakeBuffer(KvFakeSoundBuffer* buffer, u32 bytes, u32 lead) {
    const u32 size = static_cast<u32>(buffer->bytes.size());
    for (u32 i = 0; i < bytes && buffer->playing; ++i) {
        buffer->heard.push_back(buffer->bytes[buffer->play]);
        buffer->play += 1;
        if (buffer->play == size) {
            buffer->play = 0;
            if (!buffer->looping) {
                buffer->playing = false;
            }
        }
    }
    // The lead is capped at size - 1 so the write cursor stays less than one lap ahead. With size
    // 8, play 6 and lead 3 it lands on 1.
    buffer->write = (buffer->play + std::min(lead, size - 1)) % size;
}

namespace KvSoundPlatform {

DeviceResult OpenDevice(void* window, void** handle) {
    device.opens += 1;
    device.window = window;
    // LevelFailed still hands out a handle, so a caller can get a usable device along with a
    // result other than Ok.
    const bool made = device.openResult == DeviceResult::Ok || device.openResult == DeviceResult::LevelFailed;
    *handle = made ? FakeSoundDeviceHandle() : nullptr;
    return device.openResult;
}

void CloseDevice(void* handle) {
    if (handle != nullptr) {
        device.closes += 1;
    }
}

void* CreateBuffer(void* handle, i32 channels, i32 rate, u32 bytes) {
    if (handle != FakeSoundDeviceHandle() || device.failCreate || bytes == 0) {
        return nullptr;
    }
    auto buffer = std::make_unique<KvFakeSoundBuffer>();
    buffer->bytes.assign(bytes, 0xCD);
    buffer->channels = channels;
    buffer->rate = rate;
    device.buffers.push_back(std::move(buffer));
    return device.buffers.back().get();
}

void ReleaseBuffer(void* handle) {
    // The buffer is only marked; it stays in the device's list so a test can inspect it after
    // release.
    FakeBuffer(handle)->released = true;
}

bool Lock(void* handle, u32 offset, u32 bytes, KvSoundLock* lock) {
    KvFakeSoundBuffer* buffer = FakeBuffer(handle);
    const u32 size = static_cast<u32>(buffer->bytes.size());
    buffer->locks += 1;
    if (buffer->failLock || offset >= size || bytes > size) {
        return false;
    }
    // A range that passes the end is split in two: with size 100, offset 80 and bytes 50, part1 is
    // 20 bytes at 80 and part2 is 30 bytes at the start.
    lock->part1 = buffer->bytes.data() + offset;
    lock->bytes1 = std::min(bytes, size - offset);
    lock->part2 = bytes > size - offset ? buffer->bytes.data() : nullptr;
    lock->bytes2 = lock->part2 != nullptr ? bytes - (size - offset) : 0;
    return true;
}

void Unlock(void* handle, const KvSoundLock* lock) {}

bool GetCursors(void* handle, u32* play, u32* write) {
    *play = FakeBuffer(handle)->play;
    *write = FakeBuffer(handle)->write;
    return true;
}

PositionResult SetPlayPosition(void* handle, u32 position) {
    KvFakeSoundBuffer* buffer = FakeBuffer(handle);
    buffer->positionCalls += 1;
    if (buffer->busyPositions > 0) {
        buffer->busyPositions -= 1;
        return PositionResult::Busy;
    }
    buffer->play = position;
    return PositionResult::Ok;
}

void Play(void* handle, bool looping) {
    KvFakeSoundBuffer* buffer = FakeBuffer(handle);
    buffer->playCalls += 1;
    buffer->playing = true;
    buffer->looping = looping;
}

void Stop(void* handle) {
    KvFakeSoundBuffer* buffer = FakeBuffer(handle);
    buffer->stopCalls += 1;
    buffer->playing = false;
}

bool IsPlaying(void* handle) {
    return FakeBuffer(handle)->playing;
}

void SetVolume(void* handle, i32 attenuation) {
    FakeBuffer(handle)->volume = attenuation;
    FakeBuffer(handle)->volumeCalls += 1;
}

}
