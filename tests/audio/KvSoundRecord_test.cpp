// The sound record: the sound XML reader (every element and what a missing
// one gives), the block's layout, and the check of packed blocks.

#include "audio/KvSoundRecord.h"

#include "audio/KvAudioTestKit.h"
#include "core/KvHeap.h"
#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kvaudio::LogLines;

class SoundRecordTest : public kvaudio::AudioTest {
protected:
    kvtest::TempGame game;

    // The intermediate folder is set through a static call, while the temporary game is new for
    // each test, so every test must point the reader at its own folder.
    void SetUp() override {
        AudioTest::SetUp();
        KvXmlDoc::SetIntermediateFolder(game.fs.baseFolder);
    }
    // Starts at 0 in each test, because the fixture is built anew. The expected warning about a
    // huge loop count relies on this when it names s0.
    i32 files = 0;

    // Writes the sound XML and reads it back through the engine's reader. Each
    // text gets a file of its own, as the XML cache goes by file and revision.
    KvSoundRecord* Load(const std::string& xml, u32* size = nullptr) {
        const std::string name = "s" + std::to_string(files++) + ".kvsound.xml";
        game.WriteAnsi("sounds/" + name, xml);
        // The caller owns the record and must free it to the General Pool.
        return LoadSoundXml(kvtest::Utf16(".\\sounds\\" + name).c_str(), &game.fs, size);
    }
    // Temporary memory comes from the high end of the pool, whose cursor moves down from base +
    // size. The result is 0 once all of it has been given back.
    u32 HighEndInUse() const { return static_cast<u32>(pool.base + pool.size - pool.highCursor); }
};

// A pattern of i * 7 + 3 in 8 bits. As 7 is odd, it repeats only after 256 bytes, so data copied
// from a shifted offset does not compare equal. Byte 1 is 10, which the pointer test relies on.
std::vector<u8> SomeBytes(u32 n) {
    std::vector<u8> bytes(n);
    for (u32 i = 0; i < n; ++i) bytes[i] = static_cast<u8>(i * 7 + 3);
    return bytes;
}

TEST_F(SoundRecordTest, EveryElementLandsInTheBlock) {
    // An odd length shows that the block ends with the last Ogg byte, without padding.
    const std::vector<u8> ogg = SomeBytes(1001);
    game.WriteBytes("sounds/music.ogg", ogg);
    u32 size = 0;
    // The second loop has another element name and its fields in another order, to separate what
    // is found by position from what is found by name.
    KvSoundRecord* record = Load(
        "<sound revision=\"1\"><volume_mult>0.75</volume_mult>"
        "<loops count=\"2\"><loop><position>88200</position><count>-1</count><target>44100</target></loop>"
        "<x><target>7</target><count>3</count><position>100</position></x></loops>"
        "<encoded_file>.\\sounds\\music.ogg</encoded_file></sound>",
        &size);
    u8* block = reinterpret_cast<u8*>(record);
    EXPECT_EQ(record->volumeMult, (KvFixed{0, 0xC0000000}));
    ASSERT_EQ(record->loopCount, 2);
    EXPECT_EQ(reinterpret_cast<u8*>(record->loops), block + 24);
    const KvSoundLoop first = record->loops[0];
    const KvSoundLoop second = record->loops[1];
    EXPECT_EQ(first.position, 88200);
    EXPECT_EQ(first.count, -1);
    // The remaining count has no element of its own; it starts as a copy of count.
    EXPECT_EQ(first.remaining, -1);
    EXPECT_EQ(first.target, 44100);
    EXPECT_EQ(second.position, 100) << "children by position, fields by name";
    EXPECT_EQ(second.count, 3);
    EXPECT_EQ(second.remaining, 3);
    EXPECT_EQ(second.target, 7);
    ASSERT_EQ(record->oggBytes, 1001);
    // The Ogg bytes follow the loops directly: a 24-byte header and two loops of 16 bytes put them
    // at offset 56.
    EXPECT_EQ(record->oggData, block + 24 + 32);
    EXPECT_EQ(std::memcmp(record->oggData, ogg.data(), ogg.size()), 0);
    EXPECT_EQ(size, 24u + 32u + 1001u);
    EXPECT_TRUE(KvSoundRecord::IsValidBlock(record, size));
    EXPECT_EQ(HighEndInUse(), 0u) << "the loop buffer and the document are gone";
    // Only a lower bound is checked, so the test does not depend on how the pool rounds or counts
    // its blocks.
    EXPECT_GE(KvHeap::BytesInUse(&pool, KvAllocTag::Sound), size);
    KvHeap::FreePtr(GeneralPool(), record);
}

// The expected loops are written in memory order: position, count, remaining, target. The asset
// flag tells whether Ogg bytes end up in the block.
struct MissingCase {
    const char* xml;
    KvFixed multiplier;
    std::vector<KvSoundLoop> loops;
    bool asset;
    const char* what;
};

TEST_F(SoundRecordTest, MissingPartsReadAsZero) {
    game.WriteBytes("sounds/a.ogg", SomeBytes(10));
    // The count attribute alone sets the number of loops. Without it a given loop is ignored, and
    // a count of 3 with two loops adds a third record of zeros. A missing multiplier gives 0, not
    // 1.
    const MissingCase cases[] = {
        {"<sound revision=\"1\"><encoded_file>.\\sounds\\a.ogg</encoded_file></sound>", {0, 0}, {}, true,
         "no volume_mult: the multiplier is 0"},
        {"<sound revision=\"1\"><volume_mult>2</volume_mult></sound>", {2, 0}, {}, false, "no encoded_file"},
        {"<sound revision=\"1\"><encoded_file></encoded_file></sound>", {0, 0}, {}, false, "an empty encoded_file"},
        {"<sound revision=\"1\"><encoded_file>.\\sounds\\none.ogg</encoded_file></sound>", {0, 0}, {}, false,
         "a file that cannot be opened"},
        {"<sound revision=\"1\"><loops><l><position>5</position></l></loops></sound>", {0, 0}, {}, false,
         "loops without a count"},
        {"<sound revision=\"1\"><loops count=\"-1\"><l><position>5</position></l></loops></sound>", {0, 0}, {},
         false, "a negative count"},
        {"<sound revision=\"1\"><loops count=\"3\"><l><position>5</position><target>2</target></l>"
         "<l><count>4</count></l></loops></sound>",
         {0, 0},
         {{5, 0, 0, 2}, {0, 4, 4, 0}, {0, 0, 0, 0}},
         false,
         "more loops counted than given, and loops missing fields"},
    };
    for (const MissingCase& c : cases) {
        u32 size = 0;
        KvSoundRecord* record = Load(c.xml, &size);
        EXPECT_EQ(record->volumeMult, c.multiplier) << c.what;
        // This must stop the test on a mismatch, since the comparison below indexes the record's
        // loops by the expected number.
        ASSERT_EQ(record->loopCount, static_cast<i32>(c.loops.size())) << c.what;
        for (size_t i = 0; i < c.loops.size(); ++i) {
            // Comparing the raw 16 bytes checks the order of the fields as well as their values.
            EXPECT_EQ(std::memcmp(&record->loops[i], &c.loops[i], 16), 0) << c.what << ", loop " << i;
        }
        EXPECT_EQ(record->oggBytes, c.asset ? 10 : 0) << c.what;
        EXPECT_EQ(record->oggData == nullptr, !c.asset) << c.what;
        // With three loops and no asset this is 24 + 48 = 72 bytes; with the ten-byte file and no
        // loops it is 34.
        EXPECT_EQ(size, 24u + 16u * c.loops.size() + (c.asset ? 10u : 0u)) << c.what;
        KvHeap::FreePtr(GeneralPool(), record);
    }
    // No missing part is worth a message, not even an Ogg file that cannot be opened.
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(HighEndInUse(), 0u);
}

TEST_F(SoundRecordTest, AHugeLoopCountIsCutWithAWarning) {
    KvSoundRecord* record = Load("<sound revision=\"1\"><loops count=\"100000\"></loops></sound>");
    EXPECT_EQ(record->loopCount, 256);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "WARN:Sound '.\\sounds\\s0.kvsound.xml': 100000 loop records; the first 256 are read"}));
    KvHeap::FreePtr(GeneralPool(), record);
}

TEST_F(SoundRecordTest, WithoutAFileSystemTheRecordIsEmpty) {
    // Even without a file system a real block comes back, not null, so it has to be freed like any
    // other.
    KvSoundRecord* record = LoadSoundXml(u".\\sounds\\s.kvsound.xml", nullptr);
    EXPECT_EQ(record->volumeMult, kFixedZero);
    EXPECT_EQ(record->loopCount, 0);
    EXPECT_EQ(record->oggBytes, 0);
    KvHeap::FreePtr(GeneralPool(), record);
}

TEST_F(SoundRecordTest, APackedBlockMustBeExactlyAsLongAsItsCounts) {
    KvSoundRecord* record = kvaudio::MakeRecord(SomeBytes(40), {{10, 1, 1, 0}, {20, -1, -1, 5}});
    // The bytes are taken out before the record is freed, so the checks below work on plain memory
    // and can change its length and counts freely.
    std::vector<u8> bytes = kvaudio::RecordBytes(record);
    KvHeap::FreePtr(GeneralPool(), record);
    ASSERT_EQ(bytes.size(), 24u + 32u + 40u);
    const u32 size = static_cast<u32>(bytes.size());
    EXPECT_TRUE(KvSoundRecord::IsValidBlock(bytes.data(), size));
    EXPECT_FALSE(KvSoundRecord::IsValidBlock(bytes.data(), size - 1)) << "a short block";
    // The counts lie inside the 24-byte header, so a shorter block must be refused before they are
    // read.
    EXPECT_FALSE(KvSoundRecord::IsValidBlock(bytes.data(), 23)) << "no whole header";
    EXPECT_FALSE(KvSoundRecord::IsValidBlock(nullptr, 0));
    std::vector<u8> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(KvSoundRecord::IsValidBlock(longer.data(), size + 1)) << "a block longer than its counts";
    // Offset 8 holds the loop count and offset 16 the Ogg byte count. The length stays at 96 bytes
    // while one count changes. 0x10000000 loops of 16 bytes are 2^32 bytes, which is 0 in 32-bit
    // arithmetic.
    const struct {
        u32 offset;
        i32 value;
        const char* what;
    } lies[] = {
        {8, 3, "one loop more than stored"},
        {8, -1, "a negative loop count"},
        {8, 0x10000000, "a loop count whose bytes wrap 32 bits"},
        {16, 41, "one Ogg byte more than stored"},
        {16, -40, "a negative Ogg byte count"},
    };
    for (const auto& lie : lies) {
        // A fresh copy for each case keeps one false count from hiding the next.
        std::vector<u8> bad = bytes;
        std::memcpy(bad.data() + lie.offset, &lie.value, 4);
        EXPECT_FALSE(KvSoundRecord::IsValidBlock(bad.data(), size)) << lie.what;
    }
}

TEST_F(SoundRecordTest, FixPointersRebuildsThePointersOfACopy) {
    KvSoundRecord* record = kvaudio::MakeRecord(SomeBytes(8), {{10, 1, 1, 0}});
    const std::vector<u8> bytes = kvaudio::RecordBytes(record);
    KvHeap::FreePtr(GeneralPool(), record);
    // 48 bytes are the 24-byte header, one loop of 16 and 8 Ogg bytes.
    KvSoundRecord* copy = static_cast<KvSoundRecord*>(KvHeap::Alloc(GeneralPool(), 48, 0, KvAllocTag::Sound, 4, 0));
    std::memcpy(copy, bytes.data(), bytes.size());
    // Pointers carried in copied bytes say nothing about where the copy lies, so they are rebuilt
    // from the block's own address and counts before anything uses them.
    KvSoundRecord::FixPointers(copy);
    EXPECT_EQ(reinterpret_cast<u8*>(copy->loops), reinterpret_cast<u8*>(copy) + 24);
    EXPECT_EQ(copy->oggData, reinterpret_cast<u8*>(copy) + 40);
    EXPECT_EQ(copy->oggData[1], 10);
    // Without Ogg bytes the computed address would be just past the loops; null is what tells a
    // reader that there is no asset.
    copy->oggBytes = 0;
    KvSoundRecord::FixPointers(copy);
    EXPECT_EQ(copy->oggData, nullptr) << "no asset, no data pointer";
    KvHeap::FreePtr(GeneralPool(), copy);
}

}
