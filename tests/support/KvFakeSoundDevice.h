#pragma once
// A fake of the DirectSound seam (audio/KvSoundPlatform.h): buffers are byte
// arrays with a play cursor and a write cursor the test moves, a play state,
// the last volume and counters of the calls that matter. Advance plays the
// buffer on by some bytes the way the device does (looping or stopping at
// the end) and keeps every byte that went past the play cursor, so a test can
// compare the whole stream that was heard.

#include "audio/KvSoundPlatform.h"
#include "core/KvTypes.h"

#include <memory>
#include <vector>

struct KvFakeSoundBuffer {
    std::vector<u8> bytes;
    i32 channels = 0;
    i32 rate = 0;
    u32 play = 0;                   // play cursor
    u32 write = 0;                  // write cursor
    bool playing = false;
    bool looping = false;
    bool released = false;
    i32 volume = 0;                 // last SetVolume
    i32 volumeCalls = 0;
    i32 locks = 0;
    i32 playCalls = 0;
    i32 stopCalls = 0;
    i32 positionCalls = 0;          // SetPlayPosition calls
    i32 busyPositions = 0;          // SetPlayPosition answers Busy this many more times
    bool failLock = false;
    std::vector<u8> heard;          // every byte the play cursor went past, in order
};

struct KvFakeSoundDevice {
    KvSoundPlatform::DeviceResult openResult = KvSoundPlatform::DeviceResult::Ok;
    void* window = nullptr;         // the window OpenDevice was given
    i32 opens = 0;
    i32 closes = 0;
    bool failCreate = false;        // CreateBuffer answers null
    std::vector<std::unique_ptr<KvFakeSoundBuffer>> buffers;   // every buffer made, released ones too
};

KvFakeSoundDevice& FakeSound();
void ResetFakeSound();
// The device handle OpenDevice hands out.
void* FakeSoundDeviceHandle();
KvFakeSoundBuffer* FakeBuffer(void* handle);
// Plays bytes bytes on (a looping buffer wraps, any other stops at its end)
// and puts the write cursor lead bytes ahead of the play cursor.
void AdvanceFakeBuffer(KvFakeSoundBuffer* buffer, u32 bytes, u32 lead);
