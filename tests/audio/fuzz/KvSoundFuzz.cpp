// libFuzzer target for sound instances: any bytes as the Ogg Vorbis file,
// with up to three loop records from the input, are opened, played, paused
// and refilled on the fake device for a while. Nothing may read or write
// outside the file, the records or the buffer (ASan, UBSan), no refill may
// hang, and the General Pool must be empty afterwards.
//
// Input: one byte (bits 0-1 loop count, bits 3-7 cursor step), 12 bytes per
// loop (position, count, target, little-endian i32), then the file.

#include "audio/KvSoundInstance.h"
#include "audio/KvSoundRecord.h"
#include "core/KvHeap.h"
#include "support/KvFakeSoundDevice.h"
#include "support/KvTestGeneralPool.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr u32 kPoolBytes = 8u << 20;

// Installed on the first input and kept for the whole run.
KvHeap* Pool() {
    static KvTestGeneralPool* pool = new KvTestGeneralPool(kPoolBytes);
    return &pool->heap;
}

}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    KvHeap* pool = Pool();
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    const u32 loopCount = data[0] & 3u;
    const u32 step = (1u + (data[0] >> 3)) * 256u;
    const u32 head = 1 + 12 * loopCount;
    if (size < head) {
        return 0;
    }
    const u32 oggBytes = static_cast<u32>(size) - head;
    KvSoundRecord* record = static_cast<KvSoundRecord*>(
        KvHeap::Alloc(pool, KvSoundRecord::kHeaderSize + KvSoundRecord::kLoopSize * loopCount + oggBytes, 0,
                      KvAllocTag::Sound, 4, 1));
    record->volumeMult = kFixedOne;
    record->loopCount = static_cast<i32>(loopCount);
    record->oggBytes = static_cast<i32>(oggBytes);
    u8* block = reinterpret_cast<u8*>(record);
    record->loops = reinterpret_cast<KvSoundLoop*>(block + KvSoundRecord::kHeaderSize);
    for (u32 i = 0; i < loopCount; ++i) {
        KvSoundLoop loop;
        std::memcpy(&loop.position, data + 1 + 12 * i, 4);
        std::memcpy(&loop.count, data + 5 + 12 * i, 4);
        std::memcpy(&loop.target, data + 9 + 12 * i, 4);
        loop.remaining = loop.count;
        std::memcpy(&record->loops[i], &loop, sizeof(loop));
    }
    record->oggData = oggBytes != 0 ? block + KvSoundRecord::kHeaderSize + 16 * loopCount : nullptr;
    if (oggBytes != 0) {
        std::memcpy(record->oggData, data + head, oggBytes);
    }

    ResetFakeSound();
    KvSoundInstance* sound =
        static_cast<KvSoundInstance*>(KvHeap::Alloc(pool, sizeof(KvSoundInstance), 0, KvAllocTag::Sound, 8, 1));
    sound->masterVolume = kFixedOne;
    sound->volume = kFixedOne;
    sound->record = record;
    KvSoundInstance::Open(sound, FakeSoundDeviceHandle(), u"fuzz");
    if (sound->buffer != nullptr) {
        KvFakeSoundBuffer* buffer = FakeBuffer(sound->buffer);
        KvSoundInstance::Play(sound, 1);
        for (int frame = 0; frame < 48; ++frame) {
            AdvanceFakeBuffer(buffer, step, step / 2);
            KvSoundInstance::UpdateStream(sound);
            if (frame == 20) {
                KvSoundInstance::SetVolume(sound, KvFixed{0, 0x55555555});
                KvSoundInstance::Play(sound, 1);
            }
            if (frame == 30) {
                KvSoundInstance::Stop(sound);
                KvSoundInstance::Play(sound, 1);
            }
        }
    }
    KvSoundInstance::Close(sound);
    KvHeap::FreePtr(pool, sound);
    if (KvHeap::BytesInUse(pool, KvAllocTag::All) != 0) {
        std::abort();
    }
    return 0;
}
