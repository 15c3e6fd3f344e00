// Sounds through the packer and back: the packer stores the block the sound
// XML reader builds, and the packed game's block, relocated, plays as the
// XML's does.

#include "audio/KvAudioTestKit.h"
#include "audio/KvSoundInstance.h"
#include "audio/KvSoundManager.h"
#include "audio/KvSoundRecord.h"
#include "core/KvHeap.h"
#include "engine/KvPackedGame.h"
#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"
#include "KvPacker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kvtest::TempGame;
using kvtest::Utf16;

// Packs a game of two sounds and shows that the pack and the XML lead to the same result. Each
// sound's block is first loaded from the pack and compared with the one LoadSoundXml builds. The
// packed copies then go to the host, and a manager plays the song once from XML and once from the
// pack. The bytes the fake device heard in the two passes must be equal.
class PackedSoundTest : public kvaudio::AudioTest {
protected:
    TempGame game;

    void SetUp() override {
        AudioTest::SetUp();
        KvXmlDoc::SetIntermediateFolder(game.fs.baseFolder);
    }
};

TEST_F(PackedSoundTest, ThePackHoldsTheXmlReadersBlockAndItPlaysTheSame) {
    game.WriteBytes("sounds/tone.ogg",
                    kvaudio::EncodeOgg(kvaudio::Tone(30000, 2, 22050, 440.0, 9000.0), 2, 22050));
    // The first loop never runs out, so the one at 25000 is not reached in play; its record must
    // still survive packing.
    game.WriteAnsi("sounds/song.kvsound.xml",
                   "<sound revision=\"1\"><volume_mult>0.5</volume_mult>"
                   "<loops count=\"2\"><l><position>20000</position><count>-1</count><target>100</target></l>"
                   "<l><position>25000</position><count>2</count><target>0</target></l></loops>"
                   "<encoded_file>.\\sounds\\tone.ogg</encoded_file></sound>");
    game.WriteAnsi("sounds/mute.kvsound.xml", "<sound revision=\"1\"><volume_mult>1</volume_mult></sound>");
    game.WriteUtf16("g.kvgame.xml",
                    "<game revision=\"1\"><name>g</name><total_mem_size>4096</total_mem_size>"
                    "<sounds count=\"2\">"
                    "<s><name>song</name><file>.\\sounds\\song.kvsound.xml</file><uid>9</uid></s>"
                    "<s><name>mute</name><file>.\\sounds\\mute.kvsound.xml</file><uid>4</uid></s>"
                    "</sounds></game>");
    const KvPackResult packed = KvPacker::Pack(Utf16(TempGame::Engine(game.Native("g.kvgame.xml"))).c_str(), 0, 0, 0);
    ASSERT_TRUE(packed.ok);
    // A sound without an Ogg file is reported, but the pack still succeeds.
    EXPECT_EQ(packed.messages,
              (std::vector<std::string>{"sounds: .\\sounds\\mute.kvsound.xml names no Ogg file that can be read"}));

    const KvPackedGame pack = {packed.data.data(), static_cast<u32>(packed.data.size())};
    const struct {
        u32 uid;
        const char* xml;
    } sounds[] = {{9, ".\\sounds\\song.kvsound.xml"}, {4, ".\\sounds\\mute.kvsound.xml"}};
    for (const auto& s : sounds) {
        void* block = nullptr;
        const u32 size = KvPackedGame::LoadPackedResourceOfKind(&pack, KvResourceKind::Sounds, s.uid, &block);
        u32 xmlSize = 0;
        KvSoundRecord* xml = LoadSoundXml(Utf16(s.xml).c_str(), &game.fs, &xmlSize);
        // Sizes are asserted first because the comparisons below read both blocks up to the same
        // size.
        ASSERT_EQ(size, xmlSize) << s.xml;
        ASSERT_TRUE(KvSoundRecord::IsValidBlock(block, size)) << s.xml;
        const u8* a = static_cast<const u8*>(block);
        const u8* b = reinterpret_cast<const u8*>(xml);
        // The two pointer fields (12 and 20) are stale in the pack.
        EXPECT_EQ(std::memcmp(a, b, 12), 0) << s.xml;
        EXPECT_EQ(std::memcmp(a + 16, b + 16, 4), 0) << s.xml;
        EXPECT_EQ(std::memcmp(a + 24, b + 24, size - 24), 0) << s.xml;
        // The host keeps its own copy, as the loaded block is freed on the next line.
        kvaudio::Host().packedSounds.push_back({s.uid, std::vector<u8>(a, a + size)});
        KvHeap::FreePtr(GeneralPool(), block);
        KvHeap::FreePtr(GeneralPool(), xml);
    }

    // The same two sounds played from their XML and from the pack.
    std::vector<std::vector<u8>> heard;
    for (bool fromPack : {false, true}) {
        kvaudio::FakeSoundGame description;
        description.AddSound("song", ".\\sounds\\song.kvsound.xml", 9);
        description.AddSound("mute", ".\\sounds\\mute.kvsound.xml", 4);
        kvaudio::Host().packed = fromPack;
        // Without a file system on the host, the second pass has to take its sounds from
        // packedSounds.
        kvaudio::Host().fileSystem = fromPack ? nullptr : &game.fs;
        KvSoundManager manager{};
        KvSoundManager::OpenDevice(&manager, nullptr);
        KvSoundManager::BuildTable(&manager, description.Def());
        KvSoundInstance* song = KvSoundManager::LoadSound(&manager, 0);
        KvSoundInstance* mute = KvSoundManager::LoadSound(&manager, 1);
        ASSERT_NE(song->buffer, nullptr);
        EXPECT_EQ(mute->buffer, nullptr) << "no asset in either";
        // A volume_mult of 0.5 on a scale where 256 is full volume.
        EXPECT_EQ(song->gain, 128);
        ASSERT_EQ(song->record->loopCount, 2);
        KvSoundManager::PlayByName(&manager, u"song");
        // Each step is 368 frames, about a sixtieth of a second at 22050 Hz. 300 steps cover
        // 110400 frames, enough to take the jump from 20000 back to 100 five times.
        kvaudio::RunFrames(song, 300, 368 * 4, 220 * 4);
        // Copied before Shutdown, while the song's buffer still exists.
        heard.push_back(FakeBuffer(song->buffer)->heard);
        KvSoundManager::Shutdown(&manager);
    }
    // Two empty recordings would also compare equal, so a minimum length is required first.
    ASSERT_GT(heard[0].size(), 100000u);
    EXPECT_EQ(heard[0], heard[1]);
    // One warning from each pass: the missing asset is noticed from the pack as well as from the
    // XML.
    EXPECT_EQ(kvaudio::LogLines(), (std::vector<std::string>{"WARN:Sound resource 'mute' has no asset file",
                                                             "WARN:Sound resource 'mute' has no asset file"}));
}

}
