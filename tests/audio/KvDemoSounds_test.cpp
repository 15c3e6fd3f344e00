// The demo game's sounds, as committed in PelboClone/sounds, read through the
// engine's sound XML reader and played on the fake device: the two songs
// stream and loop for ever from their last frame back to the end of their
// intro, the jump is short enough for a static buffer.

#include "audio/KvAudioTestKit.h"
#include "audio/KvSoundInstance.h"
#include "audio/KvSoundRecord.h"
#include "core/KvHeap.h"
#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using kvaudio::Pcm;

std::vector<u8> ReadDemoFile(const std::string& name) {
    std::ifstream in(std::string(KV_SOURCE_DIR "/PelboClone/sounds/") + name, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// (s x gain) >> 8, as the decoder's gain does, worked out here on the reference.
Pcm Scaled(const Pcm& pcm, i32 gain) {
    Pcm out;
    for (i16 s : pcm) out.push_back(static_cast<i16>((static_cast<i32>(s) * gain) >> 8));
    return out;
}

class DemoSoundsTest : public kvaudio::AudioTest {
protected:
    kvtest::TempGame game;

    void SetUp() override {
        AudioTest::SetUp();
        KvXmlDoc::SetIntermediateFolder(game.fs.baseFolder);
    }
    KvSoundInstance* Open(const std::string& name) {
        game.WriteBytes("sounds/" + name + ".kvsound.xml", ReadDemoFile(name + ".kvsound.xml"));
        game.WriteBytes("sounds/" + name + ".ogg", ReadDemoFile(name + ".ogg"));
        KvSoundRecord* record = LoadSoundXml(kvtest::Utf16(".\\sounds\\" + name + ".kvsound.xml").c_str(), &game.fs);
        return kvaudio::OpenSound(record, kvtest::Utf16(name).c_str());
    }
};

TEST_F(DemoSoundsTest, TheSongsLoopForEverBackToTheEndOfTheirIntro) {
    // 150 beats a minute at 22,050 Hz: one bar of intro (35,280 frames), then
    // four bars, 176,400 frames in all.
    for (const char* name : {"lv1-1", "lv1-2"}) {
        KvSoundInstance* song = Open(name);
        ASSERT_NE(song->buffer, nullptr) << name;
        EXPECT_EQ(song->streaming, 1) << name;
        EXPECT_EQ(song->channels, 1) << name;
        EXPECT_EQ(song->rate, 22050) << name;
        EXPECT_EQ(song->totalFrames, 176400) << name;
        ASSERT_EQ(song->record->loopCount, 1) << name;
        EXPECT_EQ(song->record->loops[0].position, 176400) << name;
        EXPECT_EQ(song->record->loops[0].count, -1) << name;
        EXPECT_EQ(song->record->loops[0].target, 35280) << name;
        EXPECT_EQ(song->gain, 205) << name << ": volume_mult 0.8 x 256 = 204.8, rounded";

        KvSoundInstance::Play(song, 1);
        // 60 frames a second for 10 s: past the end and 2 s into the loop.
        kvaudio::RunFrames(song, 600, 368 * 2, 220 * 2);
        EXPECT_TRUE(FakeBuffer(song->buffer)->playing) << name << ": a song never stops by itself";
        const Pcm reference = kvaudio::DecodeReference(ReadDemoFile(std::string(name) + ".ogg"));
        ASSERT_EQ(reference.size(), 176400u) << name;
        Pcm expected = kvaudio::Frames(reference, 1, 0, 176400);
        const Pcm loop = kvaudio::Frames(reference, 1, 35280, 176400);
        expected.insert(expected.end(), loop.begin(), loop.end());
        const Pcm heard = kvaudio::AsPcm(FakeBuffer(song->buffer)->heard);
        ASSERT_GE(heard.size(), 176400u + 22050u) << name;
        expected.resize(heard.size());
        EXPECT_LE(kvaudio::MaxDifference(heard, Scaled(expected, 205)), 1) << name;
        kvaudio::FreeSound(song);
    }
}

TEST_F(DemoSoundsTest, TheJumpPlaysFromAStaticBuffer) {
    KvSoundInstance* jump = Open("jump");
    ASSERT_NE(jump->buffer, nullptr);
    EXPECT_EQ(jump->streaming, 0);
    EXPECT_EQ(jump->totalFrames, 3307) << "0.15 s at 22,050 Hz";
    EXPECT_EQ(FakeBuffer(jump->buffer)->bytes.size(), 3307u * 2);
    EXPECT_EQ(jump->gain, 256);
    const Pcm reference = kvaudio::DecodeReference(ReadDemoFile("jump.ogg"));
    EXPECT_LE(kvaudio::MaxDifference(kvaudio::AsPcm(FakeBuffer(jump->buffer)->bytes), reference), 1);
    kvaudio::FreeSound(jump);
}

}
