// Sound instances on the fake device with real Ogg Vorbis files: the static
// or streaming buffer, the whole stream as the device plays it (loop points
// to the sample, the silence after the end), playing again, the retried play
// position, loop records that would never progress, and hostile files.

#include "audio/KvSoundInstance.h"

#include "audio/KvAudioTestKit.h"
#include "audio/KvSoundMath.h"
#include "audio/KvSoundRecord.h"
#include "core/KvHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kvaudio::AudioTest;
using kvaudio::FreeSound;
using kvaudio::LogLines;
using kvaudio::OpenSound;
using kvaudio::Pcm;

// Drives sound instances on the fake device and compares what it played with a reference decode.
// Stereo supplies a file and its samples, MakeRecord adds loops, and OpenSound makes the instance.
// PlayToTheEnd then steps the device, and ExpectStreamThenSilence compares the result with
// reference spans joined by Concat. Loop records give the jump position first, the count twice
// (the second is the remaining count) and the target last. Loop positions count frames, while
// buffer sizes, steps and leads count bytes, four to a stereo frame.
constexpr i32 kRate = 44100;
// One 60 Hz frame of 44.1 kHz stereo, and a write cursor 10 ms ahead.
constexpr u32 kStep = 735 * 4;
constexpr u32 kLead = 441 * 4;
// A quarter of a second, 44100 bytes, the size of the streaming buffer at this format.
constexpr u32 kRing = 11025 * 4;

// Encoded once per run: stereo tones whose channels differ, so that a frame
// off by one or channels swapped show at once.
struct Fixture {
    std::vector<u8> ogg;
    // The decoded file, not the original tone: Vorbis is lossy, so only another decode can match
    // to the sample.
    Pcm reference;
};

// Entries live in a vector that may move them when it grows, so use the returned reference only
// until a call with a new length.
const Fixture& Stereo(i32 frames) {
    static std::vector<std::pair<i32, Fixture>> made;
    for (const auto& entry : made) {
        if (entry.first == frames) return entry.second;
    }
    Fixture f;
    f.ogg = kvaudio::EncodeOgg(kvaudio::Tone(frames, 2, kRate, 3000.0, 12000.0), 2, kRate);
    f.reference = kvaudio::DecodeReference(f.ogg);
    made.push_back({frames, f});
    return made.back().second;
}

Pcm Concat(std::initializer_list<Pcm> parts) {
    Pcm all;
    for (const Pcm& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Needs a sound that has a buffer. The samples go back to the buffer's creation or to the last
// time the test cleared heard.
Pcm Heard(KvSoundInstance* sound) {
    return kvaudio::AsPcm(FakeBuffer(sound->buffer)->heard);
}

// Plays a streaming sound until its buffer stops (or limit frames pass).
i32 PlayToTheEnd(KvSoundInstance* sound, i32 limit) {
    // A result below limit means the buffer stopped by itself; a result equal to limit usually
    // means the sound was still playing.
    i32 frames = 0;
    while (FakeBuffer(sound->buffer)->playing && frames < limit) {
        kvaudio::RunFrames(sound, 1, kStep, kLead);
        ++frames;
    }
    return frames;
}

// What was heard is the expected stream followed only by silence, of at
// most one ring and two frames' worth.
void ExpectStreamThenSilence(KvSoundInstance* sound, const Pcm& expected, const std::string& what) {
    const Pcm heard = Heard(sound);
    ASSERT_GE(heard.size(), expected.size()) << what;
    // The heard samples are cut to the expected length first, since MaxDifference counts unequal
    // lengths as 65536. A difference of one is tolerated.
    EXPECT_LE(kvaudio::MaxDifference(Pcm(heard.begin(), heard.begin() + expected.size()), expected), 1) << what;
    size_t nonZero = 0;
    for (size_t i = expected.size(); i < heard.size(); ++i) nonZero += heard[i] != 0 ? 1 : 0;
    EXPECT_EQ(nonZero, 0u) << what << ": only silence after the sound";
    // Samples are doubled into bytes. The bound is 44100 + 2 x 2940 = 49980 bytes.
    EXPECT_LE((heard.size() - expected.size()) * 2, kRing + 2 * kStep) << what << ": one ring of silence at most";
    EXPECT_FALSE(FakeBuffer(sound->buffer)->playing) << what;
}

using SoundInstanceTest = AudioTest;

// The limit is a quarter second in whole frames: 11025 at 44100 Hz, and 5512 at 22050 Hz, where
// the exact quarter would be 5512.5. A shorter sound gets a buffer of frames x channels x 2 bytes,
// so 11024 stereo frames need 44096.
TEST_F(SoundInstanceTest, ShortSoundsWithoutLoopsGetAStaticBufferOfTheirLength) {
    const struct {
        i32 frames, channels, rate;
        std::vector<KvSoundLoop> loops;
        i32 streaming, bytes;
        const char* what;
    } cases[] = {
        {10000, 2, 44100, {}, 0, 40000, "a short stereo sound"},
        {11024, 2, 44100, {}, 0, 44096, "one frame below a quarter second"},
        {11025, 2, 44100, {}, 1, 44100, "a quarter second streams"},
        {10000, 2, 44100, {{5000, 1, 1, 0}}, 1, 44100, "loop points always stream"},
        {5511, 1, 22050, {}, 0, 11022, "mono, 22.05 kHz, below 5512 frames"},
        {5512, 1, 22050, {}, 1, 11024, "mono, 22.05 kHz, 5512 frames"},
    };
    for (const auto& c : cases) {
        const std::vector<u8> ogg =
            kvaudio::EncodeOgg(kvaudio::Tone(c.frames, c.channels, c.rate, 500.0, 8000.0), c.channels, c.rate);
        KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(ogg, c.loops));
        ASSERT_NE(sound->buffer, nullptr) << c.what;
        EXPECT_EQ(sound->totalFrames, c.frames) << c.what;
        EXPECT_EQ(sound->streaming, c.streaming) << c.what;
        EXPECT_EQ(sound->bufferSize, c.bytes) << c.what;
        const KvFakeSoundBuffer* buffer = FakeBuffer(sound->buffer);
        EXPECT_EQ(buffer->bytes.size(), static_cast<size_t>(c.bytes)) << c.what;
        EXPECT_EQ(buffer->channels, c.channels) << c.what;
        EXPECT_EQ(buffer->rate, c.rate) << c.what;
        FreeSound(sound);
    }
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(SoundInstanceTest, AStaticSoundHoldsItsSamplesAndPlaysOnceAndStops) {
    const Fixture& f = Stereo(10000);
    KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, {}));
    KvFakeSoundBuffer* buffer = FakeBuffer(sound->buffer);
    EXPECT_EQ(kvaudio::MaxDifference(kvaudio::AsPcm(buffer->bytes), f.reference), 0);
    EXPECT_EQ(buffer->volume, 0) << "master volume 1.0";
    KvSoundInstance::Play(sound, 1);
    EXPECT_TRUE(buffer->playing);
    EXPECT_FALSE(buffer->looping);
    // The sound has 40000 bytes. Advancing by 50000 goes past its end, and heard must still hold
    // just the one pass.
    AdvanceFakeBuffer(buffer, 50000, 0);
    EXPECT_FALSE(buffer->playing) << "the device stops a static buffer at its end";
    EXPECT_EQ(kvaudio::MaxDifference(Heard(sound), f.reference), 0);
    FreeSound(sound);
}

TEST_F(SoundInstanceTest, PlayingAStaticSoundAgainRestartsItWithoutDecodingUnlessTheGainChanged) {
    const Fixture& f = Stereo(10000);
    KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, {}));
    KvFakeSoundBuffer* buffer = FakeBuffer(sound->buffer);
    // Filling the buffer needs a lock, so an unchanged count shows that no samples were written
    // again.
    const i32 locks = buffer->locks;
    KvSoundInstance::Play(sound, 1);
    // Moves the play position off zero, so that the check after the second Play proves a rewind.
    AdvanceFakeBuffer(buffer, 4000, 0);
    KvSoundInstance::Play(sound, 1);
    EXPECT_EQ(buffer->locks, locks) << "nothing decoded again";
    EXPECT_EQ(buffer->play, 0u) << "back at the start";
    EXPECT_TRUE(buffer->playing);

    // The second field is the fraction in units of 2^-32, so this is 0.5 and gives gain 128 out of
    // 256.
    KvSoundInstance::SetVolume(sound, KvFixed{0, 0x80000000});
    EXPECT_EQ(sound->gain, 128);
    KvSoundInstance::Play(sound, 1);
    EXPECT_EQ(buffer->locks, locks + 1) << "decoded again at the new gain";
    Pcm halved = f.reference;
    // The shift rounds down, unlike a division by 2: -3 becomes -2, not -1. The comparison allows
    // no difference, so the rounding has to match.
    for (i16& s : halved) s = static_cast<i16>((s * 128) >> 8);
    EXPECT_EQ(kvaudio::MaxDifference(kvaudio::AsPcm(buffer->bytes), halved), 0);
    FreeSound(sound);
}

TEST_F(SoundInstanceTest, ALoopPlaysItsSpanTwiceMoreToTheSampleThenGoesOnToTheEnd) {
    const Fixture& f = Stereo(200000);
    KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, {{88200, 2, 2, 44100}}));
    ASSERT_EQ(sound->streaming, 1);
    KvSoundInstance::Play(sound, 1);
    EXPECT_TRUE(FakeBuffer(sound->buffer)->looping) << "a ring plays looping";
    PlayToTheEnd(sound, 10000);
    // The span is heard three times, once in passing and once after each of two jumps. The third
    // pass runs on into the rest, so the expected length is 88200 + 44100 + 155900 = 288200
    // frames.
    const Pcm expected = Concat({kvaudio::Frames(f.reference, 2, 0, 88200), kvaudio::Frames(f.reference, 2, 44100, 88200),
                                 kvaudio::Frames(f.reference, 2, 44100, 200000)});
    ExpectStreamThenSilence(sound, expected, "loop {88200, 2, 44100}");
    FreeSound(sound);
}

TEST_F(SoundInstanceTest, ALoopForEverNeverEnds) {
    const Fixture& f = Stereo(40000);
    KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, {{30000, -1, -1, 10000}}));
    KvSoundInstance::Play(sound, 1);
    // 20 s of frames: far beyond the sound's length, and many jumps.
    kvaudio::RunFrames(sound, 1200, kStep, kLead);
    EXPECT_TRUE(FakeBuffer(sound->buffer)->playing);
    const Pcm heard = Heard(sound);
    Pcm expected = kvaudio::Frames(f.reference, 2, 0, 30000);
    // Whole spans are added until they cover what was heard and the surplus is cut off, as the run
    // may stop in mid-span. 1200 steps of 735 frames make 882000 frames: the first 30000, then
    // about 42.6 spans of 20000.
    while (expected.size() < heard.size()) {
        const Pcm span = kvaudio::Frames(f.reference, 2, 10000, 30000);
        expected.insert(expected.end(), span.begin(), span.end());
    }
    expected.resize(heard.size());
    EXPECT_LE(kvaudio::MaxDifference(heard, expected), 1);
    FreeSound(sound);
}

TEST_F(SoundInstanceTest, WithoutLoopsTheStreamEndsInOneRingOfSilenceWhereverTheEndFalls) {
    // The end falls at every place of the refills: inside the first locked
    // part, in the part that wraps, on a boundary.
    for (i32 frames = 30000; frames < 30000 + 15 * 97; frames += 97) {
        // The fifteen lengths run from 30000 to 31358 frames. Each is 97 longer than the last, so
        // the end moves through nearly two device steps of 735 frames.
        const std::vector<u8> ogg = kvaudio::EncodeOgg(kvaudio::Tone(frames, 2, kRate, 700.0, 9000.0), 2, kRate);
        const Pcm reference = kvaudio::DecodeReference(ogg);
        KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(ogg, {}));
        KvSoundInstance::Play(sound, 1);
        PlayToTheEnd(sound, 1000);
        ExpectStreamThenSilence(sound, reference, std::to_string(frames) + " frames");
        // The end mark is cleared once the buffer has stopped, so it does not carry over to a
        // later Play.
        EXPECT_EQ(sound->endReached, 0);
        FreeSound(sound);
    }
}

TEST_F(SoundInstanceTest, LoopsThatNeverProgressEndTheSoundInsteadOfHanging) {
    const Fixture& f = Stereo(40000);
    const struct {
        std::vector<KvSoundLoop> loops;
        const char* what;
    } cases[] = {
        {{{5000, -1, -1, 5000}}, "a loop onto itself for ever"},
        {{{5000, -1, -1, 8000}, {8000, -1, -1, 5000}}, "two loops onto each other's positions"},
    };
    for (const auto& c : cases) {
        KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, c.loops));
        KvSoundInstance::Play(sound, 1);
        PlayToTheEnd(sound, 1000);
        // No frame lies between one jump and the next. In the second case 5000 leads to 8000,
        // whose loop leads straight back to 5000. The sound has to end there, with its first 5000
        // frames heard.
        ExpectStreamThenSilence(sound, kvaudio::Frames(f.reference, 2, 0, 5000), c.what);
        FreeSound(sound);
    }
}

TEST_F(SoundInstanceTest, AForwardJumpSkipsTheLoopsItPasses) {
    const Fixture& f = Stereo(40000);
    // Once playback is at 30000, the loop at 20000 lies behind it and must not fire late. Half of
    // the file is heard, 10000 + 10000 frames.
    KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, {{10000, 1, 1, 30000}, {20000, 1, 1, 10000}}));
    KvSoundInstance::Play(sound, 1);
    PlayToTheEnd(sound, 1000);
    // 0..10000 jumps to 30000 (the first loop), 30000..40000 ends: the second loop is never reached.
    ExpectStreamThenSilence(
        sound, Concat({kvaudio::Frames(f.reference, 2, 0, 10000), kvaudio::Frames(f.reference, 2, 30000, 40000)}),
        "forward jump over the second loop");
    FreeSound(sound);
}

TEST_F(SoundInstanceTest, JumpsBackReArmTheLoopsTheyPassAgain) {
    // Loop A at 20000 (once) to 5000 re-arms loop B at 10000 (once, to 0):
    // 0..10000, B: 0..20000 (B used up), A: 5000..10000, B again (re-armed
    // by A's jump): 0..20000 (A used up) .. 40000.
    const Fixture& f = Stereo(40000);
    KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, {{10000, 1, 1, 0}, {20000, 1, 1, 5000}}));
    KvSoundInstance::Play(sound, 1);
    PlayToTheEnd(sound, 2000);
    // The parts add up to 10000 + 20000 + 5000 + 40000 = 75000 frames. B's second jump does not
    // re-arm A, which lies beyond it, and A does not re-arm itself; otherwise the sound would not
    // reach its end.
    ExpectStreamThenSilence(sound,
                            Concat({kvaudio::Frames(f.reference, 2, 0, 10000), kvaudio::Frames(f.reference, 2, 0, 20000),
                                    kvaudio::Frames(f.reference, 2, 5000, 10000),
                                    kvaudio::Frames(f.reference, 2, 0, 40000)}),
                            "re-armed loop");
    FreeSound(sound);
}

TEST_F(SoundInstanceTest, ALoopWithCountZeroIsNeverTaken) {
    const Fixture& f = Stereo(40000);
    // Zero means the jump is not made at all, unlike -1, which repeats it for ever.
    KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, {{5000, 0, 0, 1000}}));
    KvSoundInstance::Play(sound, 1);
    PlayToTheEnd(sound, 1000);
    ExpectStreamThenSilence(sound, f.reference, "count 0");
    FreeSound(sound);
}

TEST_F(SoundInstanceTest, LoopPointsOutsideTheSoundMoveToItsEnds) {
    const Fixture& f = Stereo(40000);
    // The position is moved from 50000 to 40000 and the target from -7 to 0, while the warning
    // quotes the values as given.
    KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, {{50000, 1, 1, -7}}), u"far");
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{"WARN:Sound resource 'far': loop 0 (50000 to -7) lies outside its 40000 frames"}));
    KvSoundInstance::Play(sound, 1);
    PlayToTheEnd(sound, 1000);
    // A loop placed exactly at the end is taken before the sound counts as finished, so the 40000
    // frames are heard twice.
    ExpectStreamThenSilence(sound, Concat({f.reference, f.reference}), "a loop at the end back to the start");
    FreeSound(sound);
}

TEST_F(SoundInstanceTest, StopResetsTheLoopsAndPlayStartsOver) {
    const Fixture& f = Stereo(40000);
    KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, {{12000, 1, 1, 0}}));
    KvSoundInstance::Play(sound, 1);
    // Twenty steps play 14700 frames, beyond the jump at 12000, so the loop's single repeat is
    // used up.
    kvaudio::RunFrames(sound, 20, kStep, kLead);     // past the loop once
    EXPECT_EQ(sound->record->loops[0].remaining, 0);
    KvSoundInstance::Stop(sound);
    KvFakeSoundBuffer* buffer = FakeBuffer(sound->buffer);
    EXPECT_FALSE(buffer->playing);
    // Stop restores the count and makes the first loop active again; otherwise the next Play would
    // run past 12000 without jumping.
    EXPECT_EQ(sound->record->loops[0].remaining, 1);
    EXPECT_EQ(sound->loopPosition, 0);
    EXPECT_EQ(sound->activeLoop, &sound->record->loops[0]);
    // Drops what the first Play produced, so the comparison below covers the second one alone.
    buffer->heard.clear();
    KvSoundInstance::Play(sound, 1);
    PlayToTheEnd(sound, 1000);
    ExpectStreamThenSilence(sound, Concat({kvaudio::Frames(f.reference, 2, 0, 12000), f.reference}), "after Stop");
    FreeSound(sound);
}

TEST_F(SoundInstanceTest, PlayingAgainAfterAPauseInTheFinalSilencePlaysTheWholeSound) {
    const Fixture& f = Stereo(30000);
    KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, {}));
    KvSoundInstance::Play(sound, 1);
    KvFakeSoundBuffer* buffer = FakeBuffer(sound->buffer);
    while (sound->endReached == 0) kvaudio::RunFrames(sound, 1, kStep, kLead);
    // The stream's data is finished by now, but the ring holds 11025 frames and three steps play
    // 2205, which leaves the buffer running when it is stopped below.
    kvaudio::RunFrames(sound, 3, kStep, kLead);
    // Stops the device buffer only. The instance's own Stop is not called, so Play itself has to
    // notice that the stream had ended and start over.
    KvSoundPlatform::Stop(sound->buffer);           // as PauseAll stops it
    buffer->heard.clear();
    KvSoundInstance::Play(sound, 1);
    PlayToTheEnd(sound, 1000);
    ExpectStreamThenSilence(sound, f.reference, "played again");
    FreeSound(sound);
}

TEST_F(SoundInstanceTest, StartingWhileTheDebuggerStepsLeavesTheSoundPaused) {
    const Fixture& f = Stereo(10000);
    KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, {}));
    // The second argument decides whether the sound may start now. With 0 the buffer stays stopped
    // and the instance is marked paused; a later Play with 1 starts it and clears the mark.
    KvSoundInstance::Play(sound, 0);
    EXPECT_FALSE(FakeBuffer(sound->buffer)->playing);
    EXPECT_EQ(sound->paused, 1);
    KvSoundInstance::Play(sound, 1);
    EXPECT_EQ(sound->paused, 0);
    FreeSound(sound);
}

TEST_F(SoundInstanceTest, ThePlayPositionIsRetriedWhileTheDeviceIsBusyUpTo999Calls) {
    const struct {
        i32 busy;
        i32 calls;
        std::vector<std::string> trace;
    } cases[] = {
        {0, 1, {}},
        {1, 2, {}},
        {2, 3, {"Had to try 3 times to set buffer pos\n"}},
        {5000, 999, {"Had to try 999 times to set buffer pos\n"}},
    };
    const Fixture& f = Stereo(10000);
    for (const auto& c : cases) {
        KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(f.ogg, {}));
        KvFakeSoundBuffer* buffer = FakeBuffer(sound->buffer);
        // Sets how many position calls the device refuses before it accepts one. Two refusals mean
        // three calls, and the trace line first appears at that count; with 5000 refusals the
        // attempts stop at 999.
        buffer->busyPositions = c.busy;
        // Output from opening the sound is dropped, so the trace compared below comes from Play
        // alone.
        kvaudio::DebugLines().clear();
        KvSoundInstance::Play(sound, 1);
        EXPECT_EQ(buffer->positionCalls, c.calls) << c.busy;
        EXPECT_EQ(kvaudio::DebugLines(), c.trace) << c.busy;
        FreeSound(sound);
    }
}

TEST_F(SoundInstanceTest, ASoundWithoutAnAssetOrADeviceHasNoBufferAndNeverPlays) {
    KvSoundInstance* none = OpenSound(kvaudio::MakeRecord({}, {}), u"quiet");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"WARN:Sound resource 'quiet' has no asset file"}));
    EXPECT_EQ(none->buffer, nullptr);
    // With no buffer, Play, UpdateStream and Stop have to return without touching the device.
    KvSoundInstance::Play(none, 1);
    KvSoundInstance::UpdateStream(none);
    KvSoundInstance::Stop(none);
    FreeSound(none);

    LogLines().clear();
    // The null device is passed with a good file. No warning is logged, since nothing is wrong
    // with the sound resource.
    KvSoundInstance* silent = OpenSound(kvaudio::MakeRecord(Stereo(10000).ogg, {}), u"s", nullptr);
    EXPECT_EQ(silent->buffer, nullptr) << "no device: the game runs silent";
    EXPECT_EQ(silent->decoderOpen, 0);
    EXPECT_TRUE(LogLines().empty());
    FreeSound(silent);
    EXPECT_TRUE(FakeSound().buffers.empty());
}

TEST_F(SoundInstanceTest, ABufferTheDeviceRefusesLeavesTheSoundWithoutOne) {
    // The file itself is good and asks for 10000 x 4 = 40000 bytes, the size named in the warning.
    // The decoder must be closed again when the buffer cannot be made.
    FakeSound().failCreate = true;
    KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(Stereo(10000).ogg, {}), u"big");
    EXPECT_EQ(sound->buffer, nullptr);
    EXPECT_EQ(sound->decoderOpen, 0);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"WARN:Sound resource 'big': no sound buffer of 40000 bytes"}));
    FreeSound(sound);
}

TEST_F(SoundInstanceTest, TheMasterVolumeIsTheBuffersAttenuation) {
    // The instance is built by hand because masterVolume has to be set before Open for the first
    // check to show that Open applies it.
    KvSoundInstance* sound = static_cast<KvSoundInstance*>(
        KvHeap::Alloc(GeneralPool(), sizeof(KvSoundInstance), 0, KvAllocTag::Sound, 8, 1));
    sound->masterVolume = KvFixed{0, 0x80000000};
    sound->volume = kFixedOne;
    sound->record = kvaudio::MakeRecord(Stereo(10000).ogg, {});
    KvSoundInstance::Open(sound, FakeSoundDeviceHandle(), u"m");
    EXPECT_EQ(FakeBuffer(sound->buffer)->volume, -693) << "applied when the buffer is made";
    // Setting the field does not reach the device; ApplyMasterVolume passes it on. Zero volume
    // gives -10000, while full volume gives 0.
    sound->masterVolume = kFixedZero;
    KvSoundInstance::ApplyMasterVolume(sound);
    EXPECT_EQ(FakeBuffer(sound->buffer)->volume, -10000);
    FreeSound(sound);
}

// ---- Hostile files ----

TEST_F(SoundInstanceTest, DamagedAndUnplayableFilesGiveAWarningAndSilence) {
    const Fixture& f = Stereo(10000);
    std::vector<u8> noise(5000);
    // A fixed formula gives the same bytes in each run, so a failure can be repeated.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<u8>(i * 131 + 17);
    const std::vector<u8> sixChannels =
        kvaudio::EncodeOgg(kvaudio::Tone(3000, 6, 44100, 400.0, 5000.0), 6, 44100);
    // Without this check, an encoder that refused six channels would turn the format case into an
    // empty file.
    ASSERT_FALSE(sixChannels.empty());
    const std::vector<u8> empty = kvaudio::EncodeOgg({}, 1, 22050);
    // The cases fail at successive stages of opening. Noise, 40 bytes of the first page and
    // headers short by one byte cannot be decoded. The next three decode, but their channel count
    // or rate is refused. The last is well formed but has no samples.
    const struct {
        std::vector<u8> ogg;
        const char* warning;
    } cases[] = {
        {noise, "WARN:Sound resource 'h' could not be decoded"},
        {std::vector<u8>(f.ogg.begin(), f.ogg.begin() + 40), "WARN:Sound resource 'h' could not be decoded"},
        {std::vector<u8>(f.ogg.begin(), f.ogg.begin() + kvaudio::AudioPageEnds(f.ogg)[0] - 1),
         "WARN:Sound resource 'h' could not be decoded"},
        {sixChannels, "WARN:Sound resource 'h' has an unsupported format: 6 channels, 44100 Hz"},
        {kvaudio::WithRate(f.ogg, 3), "WARN:Sound resource 'h' has an unsupported format: 2 channels, 3 Hz"},
        {kvaudio::WithRate(f.ogg, 0x7FFFFFFF), "WARN:Sound resource 'h' has an unsupported format: 2 channels, 2147483647 Hz"},
        {empty, "WARN:Sound resource 'h' holds no samples"},
    };
    for (const auto& c : cases) {
        LogLines().clear();
        // The record also carries an endless loop, yet the log may hold just the one warning about
        // the file.
        KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(c.ogg, {{100, -1, -1, 0}}), u"h");
        EXPECT_EQ(sound->buffer, nullptr) << c.warning;
        EXPECT_EQ(sound->decoderOpen, 0) << c.warning;
        EXPECT_EQ(LogLines(), (std::vector<std::string>{c.warning}));
        KvSoundInstance::Play(sound, 1);
        FreeSound(sound);
    }
}

TEST_F(SoundInstanceTest, AFileCutShortPlaysWhatItHoldsThenSilence) {
    const Fixture& f = Stereo(200000);
    // Inside the second and the third audio page, and the last byte missing.
    const std::vector<u32> pages = kvaudio::AudioPageEnds(f.ogg);
    ASSERT_GT(pages.size(), 4u);
    // pages[0] is where the audio starts, so pages[1] to pages[2] spans the second audio page and
    // the first cut falls in its middle.
    for (size_t cut : {pages[1] + (pages[2] - pages[1]) / 2, pages[2] + (pages[3] - pages[2]) / 2, f.ogg.size() - 1}) {
        const std::vector<u8> part(f.ogg.begin(), f.ogg.begin() + cut);
        KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(part, {}));
        ASSERT_NE(sound->buffer, nullptr) << cut << ": " << testing::PrintToString(LogLines());
        EXPECT_LT(sound->totalFrames, 200000) << cut;
        KvSoundInstance::Play(sound, 1);
        // Even the full 200000 frames need only about 273 steps, so reaching 5000 would mean that
        // the sound never stops.
        EXPECT_LT(PlayToTheEnd(sound, 5000), 5000) << cut << " bytes: the sound ends";
        // Whatever came out is the file's start, then silence.
        const Pcm heard = Heard(sound);
        size_t real = 0;
        while (real < heard.size() && real < f.reference.size() && std::abs(heard[real] - f.reference[real]) <= 1) {
            ++real;
        }
        // real counts samples and totalFrames counts stereo frames, hence the factor 2. One frame
        // may be missing at the end.
        EXPECT_GE(real, static_cast<size_t>(sound->totalFrames) * 2 - 2) << cut;
        for (size_t i = real; i < heard.size(); ++i) {
            ASSERT_EQ(heard[i], 0) << cut << " bytes, sample " << i << " of " << heard.size();
        }
        FreeSound(sound);

        // With a loop, too, it plays and ends.
        KvSoundInstance* looped = OpenSound(kvaudio::MakeRecord(part, {{1000, 1, 1, 0}}));
        // The jump at frame 1000 makes the decoder seek back within a file whose last page is
        // incomplete.
        KvSoundInstance::Play(looped, 1);
        EXPECT_LT(PlayToTheEnd(looped, 5000), 5000) << cut << " bytes, looped";
        FreeSound(looped);
    }
}

TEST_F(SoundInstanceTest, ADamagedPageEndsTheDataInSilence) {
    // A changed byte in the second audio page breaks its checksum: the
    // decoder reports a hole there, which ends the data.
    const Fixture& f = Stereo(200000);
    const std::vector<u32> pages = kvaudio::AudioPageEnds(f.ogg);
    ASSERT_GT(pages.size(), 4u);
    std::vector<u8> damaged = f.ogg;
    // XOR with a nonzero value is sure to change the byte. The file keeps its length and its later
    // pages, unlike the cut files above.
    damaged[pages[1] + (pages[2] - pages[1]) / 2] ^= 0x5A;
    for (const std::vector<KvSoundLoop>& loops : {std::vector<KvSoundLoop>{}, std::vector<KvSoundLoop>{{1000, 1, 1, 0}}}) {
        KvSoundInstance* sound = OpenSound(kvaudio::MakeRecord(damaged, loops));
        ASSERT_NE(sound->buffer, nullptr);
        KvSoundInstance::Play(sound, 1);
        EXPECT_LT(PlayToTheEnd(sound, 5000), 5000) << loops.size() << " loops: the sound ends";
        const Pcm heard = Heard(sound);
        // With the loop, its first 1000 frames came before the jump back.
        const size_t skip = loops.empty() ? 0 : 2000;
        ASSERT_GE(heard.size(), skip);
        // 2000 samples are the 1000 stereo frames before the jump. Without a loop both ranges are
        // empty and the difference is 0.
        EXPECT_EQ(kvaudio::MaxDifference(Pcm(heard.begin(), heard.begin() + skip), Pcm(f.reference.begin(), f.reference.begin() + skip)), 0);
        size_t real = 0;
        while (skip + real < heard.size() && real < f.reference.size() && heard[skip + real] == f.reference[real]) ++real;
        // More than 1000 frames must match, and fewer than half of the file, which places the end
        // of the data between the first page and the middle.
        EXPECT_GT(real, 2000u) << "the first page played";
        EXPECT_LT(real, f.reference.size() / 2) << "the data ended at the damage";
        // After the damage each sample must be zero: neither old ring content nor data from the
        // later pages may be heard.
        for (size_t i = skip + real; i < heard.size(); ++i) {
            ASSERT_EQ(heard[i], 0) << loops.size() << " loops, sample " << i << " of " << heard.size();
        }
        FreeSound(sound);
    }
}

// ---- The decoder's reads and seeks ----

TEST(SoundSource, ReadsAndSeeksStayInsideTheFile) {
    u8 data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    KvSoundSource source = {data, 10, 0};
    u8 out[16] = {};
    // Five elements of 4 bytes are asked for and 10 bytes are there, so two elements are read and
    // the position stops at 8. The last two bytes remain for byte-sized reads.
    EXPECT_EQ(KvSoundSource::Read(out, 4, 5, &source), 2u) << "whole elements only";
    EXPECT_EQ(source.position, 8);
    EXPECT_EQ(out[7], 7);
    EXPECT_EQ(KvSoundSource::Read(out, 4, 1, &source), 0u) << "2 bytes left are no element";
    EXPECT_EQ(KvSoundSource::Read(out, 1, 16, &source), 2u);
    EXPECT_EQ(KvSoundSource::Read(out, 1, 16, &source), 0u) << "at the end";
    // The element size is a divisor when whole elements are counted, so zero needs its own answer.
    EXPECT_EQ(KvSoundSource::Read(out, 0, 16, &source), 0u) << "element size 0";
    EXPECT_EQ(KvSoundSource::Tell(&source), 10);

    const struct {
        i32 from;
        i64 offset;
        int whence;
        int result;
        i32 position;
    } seeks[] = {
        {5, 3, 0, 0, 3},   {5, 10, 0, 0, 10},  {5, 11, 0, -1, 5},   {5, -1, 0, -1, 5},
        {5, 2, 1, 0, 7},   {5, -5, 1, 0, 0},   {5, -6, 1, -1, 5},   {5, 6, 1, -1, 5},
        {5, 0, 2, 0, 10},  {5, -10, 2, 0, 0},  {5, 1, 2, -1, 5},    {5, 0x7FFFFFFFFFFFFFFF, 1, -1, 5},
        {5, static_cast<i64>(-0x7FFFFFFFFFFFFFFF) - 1, 2, -1, 5},   {5, 0, 7, -1, 5},
    };
    for (const auto& s : seeks) {
        // whence 0, 1 and 2 count from the start, the position and the end, and 7 is refused.
        // Position 10, just past the last byte, is allowed, but 11 is not. A refused seek leaves
        // the position at 5. The two extreme offsets would overflow if added before being checked.
        source.position = s.from;
        EXPECT_EQ(KvSoundSource::Seek(&source, s.offset, s.whence), s.result) << s.offset << " " << s.whence;
        EXPECT_EQ(source.position, s.position) << s.offset << " " << s.whence;
    }
}

}
