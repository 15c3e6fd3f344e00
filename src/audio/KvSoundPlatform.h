#pragma once
// The few DirectSound services the audio code needs. win32/ implements them
// over "dsound.dll", loaded at run time; posix/ stands in for the native
// build with no device at all; tests/support fakes them with byte arrays and
// scripted cursors. Devices and buffers are opaque handles (IDirectSound* and
// IDirectSoundBuffer* on Windows); null means none.

#include "core/KvTypes.h"

namespace KvSoundPlatform {

enum class DeviceResult : i32 {
    Ok = 0,
    NoLibrary = 1,          // "dsound.dll" could not be loaded
    NoEntryPoint = 2,       // the library has no "DirectSoundCreate"
    CreateFailed = 3,       // DirectSoundCreate failed (no sound device): no device
    LevelFailed = 4,        // the device exists, but the priority level was refused
};

enum class PositionResult : i32 {
    Ok = 0,
    Busy = 1,               // E_FAIL: worth another try
    Failed = 2,
};

// The span Lock hands out: one part, or two when it wraps past the end.
struct KvSoundLock {
    u8* part1;
    u32 bytes1;
    u8* part2;              // null when the span does not wrap
    u32 bytes2;
};

// Loads the library, creates the default device and asks for the priority
// cooperative level on window (an HWND). *device is set for Ok and LevelFailed.
DeviceResult OpenDevice(void* window, void** device);
void CloseDevice(void* device);

// A secondary buffer of bytes bytes of 16-bit PCM (channels, rate) with
// volume control, global focus and precise play-cursor reporting; null when
// it cannot be created.
void* CreateBuffer(void* device, i32 channels, i32 rate, u32 bytes);
void ReleaseBuffer(void* buffer);

// Locks bytes bytes from offset on, wrapping at the buffer's end; false on failure.
bool Lock(void* buffer, u32 offset, u32 bytes, KvSoundLock* lock);
void Unlock(void* buffer, const KvSoundLock* lock);
// Play and write cursors, byte offsets into the buffer; false on failure.
bool GetCursors(void* buffer, u32* play, u32* write);
PositionResult SetPlayPosition(void* buffer, u32 position);
// Plays from the current position, looping at the end or stopping there.
void Play(void* buffer, bool looping);
// Stops where the buffer is; Play goes on from there.
void Stop(void* buffer);
bool IsPlaying(void* buffer);
// Attenuation in hundredths of a decibel, -10000 (silence) to 0.
void SetVolume(void* buffer, i32 attenuation);

}
