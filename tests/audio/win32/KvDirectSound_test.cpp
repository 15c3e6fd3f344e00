// DirectSound itself, under Wine on the null ALSA device: the device with the
// priority level, static and streaming buffers, locks that wrap, a play
// cursor that advances in real time, volume, and sounds from real Ogg Vorbis
// files that play to their end and stop by themselves.

#include "audio/KvAudioHost.h"
#include "audio/KvOggFixtures.h"
#include "audio/KvSoundInstance.h"
#include "audio/KvSoundManager.h"
#include "audio/KvSoundPlatform.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "support/KvTestGeneralPool.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> logLines;

void CatchLog(i32 level, const char16_t* text) {
    std::string line(level == 1 ? "WARN:" : "EROR:");
    for (; *text != 0; ++text) line.push_back(static_cast<char>(*text));
    logLines.push_back(line);
}

const KvAudioHost kHost = {CatchLog, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

class DirectSoundTest : public ::testing::Test {
protected:
    KvTestGeneralPool pool;
    void* device = nullptr;

    void SetUp() override {
        logLines.clear();
        SetAudioHost(&kHost);
        ASSERT_EQ(KvSoundPlatform::OpenDevice(GetDesktopWindow(), &device), KvSoundPlatform::DeviceResult::Ok)
            << "DirectSound on the null ALSA device (tools/wine-run)";
    }
    void TearDown() override {
        KvSoundPlatform::CloseDevice(device);
        SetAudioHost(nullptr);
    }
};

TEST_F(DirectSoundTest, BuffersLockWrapPlayAndTakeTheirVolume) {
    void* ring = KvSoundPlatform::CreateBuffer(device, 2, 44100, 44100);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(KvSoundPlatform::CreateBuffer(device, 2, 44100, 0), nullptr) << "no buffer of 0 bytes";

    KvSoundPlatform::KvSoundLock lock = {};
    ASSERT_TRUE(KvSoundPlatform::Lock(ring, 40000, 8000, &lock));
    EXPECT_EQ(lock.bytes1, 4100u);
    ASSERT_NE(lock.part2, nullptr) << "the span wraps";
    EXPECT_EQ(lock.bytes2, 3900u);
    std::memset(lock.part1, 0, lock.bytes1);
    std::memset(lock.part2, 0, lock.bytes2);
    KvSoundPlatform::Unlock(ring, &lock);

    KvSoundPlatform::SetVolume(ring, -693);
    LONG volume = 0;
    ASSERT_EQ(static_cast<IDirectSoundBuffer*>(ring)->GetVolume(&volume), DS_OK);
    EXPECT_EQ(volume, -693);
    DWORD status = 0;
    DSBCAPS caps = {};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(static_cast<IDirectSoundBuffer*>(ring)->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwBufferBytes, 44100u);
    EXPECT_NE(caps.dwFlags & DSBCAPS_CTRLVOLUME, 0u);
    EXPECT_NE(caps.dwFlags & DSBCAPS_GLOBALFOCUS, 0u);
    EXPECT_NE(caps.dwFlags & DSBCAPS_GETCURRENTPOSITION2, 0u);

    EXPECT_EQ(KvSoundPlatform::SetPlayPosition(ring, 0), KvSoundPlatform::PositionResult::Ok);
    KvSoundPlatform::Play(ring, true);
    EXPECT_TRUE(KvSoundPlatform::IsPlaying(ring));
    ASSERT_EQ(static_cast<IDirectSoundBuffer*>(ring)->GetStatus(&status), DS_OK);
    EXPECT_NE(status & DSBSTATUS_LOOPING, 0u);
    // The play cursor moves on (about 35,000 bytes in 200 ms) and wraps at
    // the end of the ring (after 250 ms): its advance is summed over samples
    // taken every 10 ms, so that a busy machine's late wake-up cannot hide it.
    u32 play = 0;
    u32 write = 0;
    u32 advance = 0;
    u32 previous = 0;
    for (u32 waited = 0; waited < 2000 && advance <= 4000; waited += 10) {
        Sleep(10);
        ASSERT_TRUE(KvSoundPlatform::GetCursors(ring, &play, &write));
        EXPECT_LT(play, 44100u);
        EXPECT_LT(write, 44100u);
        advance += (play + 44100 - previous) % 44100;
        previous = play;
    }
    EXPECT_GT(advance, 4000u) << "the play cursor moves on";
    KvSoundPlatform::Stop(ring);
    EXPECT_FALSE(KvSoundPlatform::IsPlaying(ring));
    u32 stopped = 0;
    ASSERT_TRUE(KvSoundPlatform::GetCursors(ring, &stopped, &write));
    Sleep(50);
    u32 later = 0;
    ASSERT_TRUE(KvSoundPlatform::GetCursors(ring, &later, &write));
    EXPECT_EQ(later, stopped) << "a stopped buffer keeps its place";
    KvSoundPlatform::ReleaseBuffer(ring);
}

// A sound on the real device, refilled every 16 ms until it stops by itself.
struct Played {
    bool stopped;
    u32 milliseconds;       // until it stopped
};

Played PlayUntilItStops(KvSoundInstance* sound, u32 limitMs) {
    KvSoundInstance::Play(sound, 1);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < limitMs) {
        if (!KvSoundInstance::IsPlaying(sound)) {
            return {true, GetTickCount() - start};
        }
        KvSoundInstance::UpdateStream(sound);
        Sleep(16);
    }
    return {false, limitMs};
}

KvSoundInstance* Open(void* device, const std::vector<u8>& ogg, const std::vector<KvSoundLoop>& loops) {
    KvSoundInstance* sound = static_cast<KvSoundInstance*>(
        KvHeap::Alloc(GeneralPool(), sizeof(KvSoundInstance), 0, KvAllocTag::Sound, 8, 1));
    sound->masterVolume = kFixedOne;
    sound->volume = kFixedOne;
    sound->record = kvaudio::MakeRecord(ogg, loops);
    KvSoundInstance::Open(sound, device, u"test");
    return sound;
}

void Free(KvSoundInstance* sound) {
    KvSoundInstance::Close(sound);
    KvHeap::FreePtr(GeneralPool(), sound);
}

TEST_F(DirectSoundTest, OggSoundsPlayToTheirEndAndStop) {
    // A 0.1 s effect (static) and a 0.6 s sound (a ring, one more ring of silence).
    KvSoundInstance* effect = Open(device, kvaudio::EncodeOgg(kvaudio::Tone(2205, 1, 22050, 440.0, 6000.0), 1, 22050), {});
    KvSoundInstance* tune = Open(device, kvaudio::EncodeOgg(kvaudio::Tone(26460, 2, 44100, 330.0, 6000.0), 2, 44100), {});
    ASSERT_NE(effect->buffer, nullptr);
    ASSERT_NE(tune->buffer, nullptr);
    EXPECT_EQ(effect->streaming, 0);
    EXPECT_EQ(tune->streaming, 1);
    const Played once = PlayUntilItStops(effect, 3000);
    EXPECT_TRUE(once.stopped) << "a static buffer stops at its end";
    // The null device's clock need not be the wall clock's, so the end is
    // judged by the data: every frame was decoded before the ring stopped.
    const Played streamed = PlayUntilItStops(tune, 5000);
    EXPECT_TRUE(streamed.stopped) << "the ring stops after its silence";
    EXPECT_EQ(tune->decoderPosition, 26460);
    EXPECT_EQ(tune->endReached, 0);
    EXPECT_TRUE(logLines.empty());
    Free(effect);
    Free(tune);
}

TEST_F(DirectSoundTest, ALoopForEverKeepsTheRingPlaying) {
    KvSoundInstance* tune =
        Open(device, kvaudio::EncodeOgg(kvaudio::Tone(8820, 2, 44100, 330.0, 6000.0), 2, 44100), {{8000, -1, -1, 1000}});
    const Played looped = PlayUntilItStops(tune, 1500);
    EXPECT_FALSE(looped.stopped);
    u32 play = 0;
    u32 write = 0;
    ASSERT_TRUE(KvSoundPlatform::GetCursors(tune->buffer, &play, &write));
    KvSoundInstance::Stop(tune);
    EXPECT_FALSE(KvSoundInstance::IsPlaying(tune));
    Free(tune);
}

TEST_F(DirectSoundTest, TheManagerOpensTheDeviceAndAppliesTheMasterVolume) {
    KvSoundManager manager{};
    KvSoundManager::OpenDevice(&manager, GetDesktopWindow());
    ASSERT_NE(manager.directSound, nullptr);
    EXPECT_TRUE(logLines.empty());
    KvSoundInstance* sound = Open(manager.directSound, kvaudio::EncodeOgg(kvaudio::Tone(2205, 1, 22050, 440.0, 6000.0), 1, 22050), {});
    sound->masterVolume = KvFixed{0, 0x40000000};
    KvSoundInstance::ApplyMasterVolume(sound);
    LONG volume = 0;
    ASSERT_EQ(static_cast<IDirectSoundBuffer*>(sound->buffer)->GetVolume(&volume), DS_OK);
    EXPECT_EQ(volume, -1386);
    Free(sound);
    KvSoundManager::Shutdown(&manager);
}

}
