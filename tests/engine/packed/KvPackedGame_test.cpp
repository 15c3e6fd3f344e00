// The packed game container: lookup by uid, unpacking under each kind's tag,
// the two failures and their exit code, damaged data, and the packer's round
// trip of the game description.

#include "engine/KvPackedGame.h"

#include "KvPacker.h"
#include "core/KvString.h"
#include "engine/packed/KvPackerTestGame.h"
#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kvtest::TempGame;
using kvtest::Utf16;
using kvtest::Utf8;

// Tests the container reader from two sides: against a small pack laid out by hand, whose words
// can be spoilt one at a time, and against the packer's own output, compared with what the XML
// loader builds. A lookup goes from a kind's directory to an entry with the uid, then to its zlib
// stream, which is inflated into the pool. Failures end the process, so those cases run as death
// tests that match the text on stderr.
std::vector<u8> Bytes(const std::string& text) {
    return std::vector<u8>(text.begin(), text.end());
}

// compressBound gives the worst-case size for the buffer; compress then stores the real length,
// and the cut down to it matters because the entries record stream.size() as the compressed size.
std::vector<u8> Deflate(const std::vector<u8>& block) {
    uLongf length = compressBound(static_cast<uLong>(block.size()));
    std::vector<u8> stream(length);
    EXPECT_EQ(compress(stream.data(), &length, block.data(), static_cast<uLong>(block.size())), Z_OK);
    stream.resize(length);
    return stream;
}

// Overwrites words in place, four bytes apart from offset on, so the vector must already reach
// past the last one. memcpy allows an offset of any alignment.
void Put(std::vector<u8>* data, u32 offset, std::initializer_list<u32> words) {
    for (u32 word : words) {
        std::memcpy(data->data() + offset, &word, 4);
        offset += 4;
    }
}

// A pack laid out by hand: the levels directory at 64 (uids 7, 7, 9), the
// textures directory at 112 (uid 3), the other four empty at 128, and the
// streams from 128 on, unaligned on purpose (the reader relies on nothing
// but the offsets).
struct HandPack {
    std::vector<u8> data;
    std::vector<u8> blocks[4];
    u32 streamOffset[4];
    u32 streamSize[4];

    HandPack() {
        blocks[0] = Bytes("first level seven...");
        blocks[1] = Bytes("second level seven, never found");
        blocks[2] = Bytes(std::string(1000, 'n') + "level nine");
        blocks[3] = Bytes("texture three");
        // The header takes 64 bytes and the four entries 16 each, so 64 + 4 * 16 = 128 is where
        // the first stream starts.
        data.assign(128, 0);
        for (int i = 0; i < 4; ++i) {
            const std::vector<u8> stream = Deflate(blocks[i]);
            streamOffset[i] = static_cast<u32>(data.size());
            streamSize[i] = static_cast<u32>(stream.size());
            data.insert(data.end(), stream.begin(), stream.end());
            data.push_back(0xEE);
        }
        // Six pairs of offset and count, one for each kind in the order of KvResourceKind. They
        // fill bytes 0 to 47; the 16 bytes of the description's entry after them stay zero.
        Put(&data, 0, {64, 3, 128, 0, 128, 0, 112, 1, 128, 0, 128, 0});
        const u32 ids[4] = {7, 7, 9, 3};
        const u32 at[4] = {64, 80, 96, 112};
        for (int i = 0; i < 4; ++i) {
            // An entry is uid, stream offset, compressed size and uncompressed size. The damage
            // cases below rely on this order: the entry for uid 9 starts at 96, so its
            // uncompressed size is the word at 108.
            Put(&data, at[i], {ids[i], streamOffset[i], streamSize[i], static_cast<u32>(blocks[i].size())});
        }
    }
    // The pack points into data, so this object must outlive it and data must not grow meanwhile.
    KvPackedGame Pack() const { return {data.data(), static_cast<u32>(data.size())}; }
};

// The failure texts reach the debug output; here they go to stderr, where
// the death tests look for them.
void TraceToStderr(const char16_t* text) {
    std::fputs(Utf8(text).c_str(), stderr);
}

class PackTest : public kvtest::PoolFixture {
protected:
    KvDebugOutputHook previousHook = nullptr;
    void SetUp() override {
        PoolFixture::SetUp();
        previousHook = SetDebugOutputHook(TraceToStderr);
    }
    void TearDown() override {
        SetDebugOutputHook(previousHook);
        PoolFixture::TearDown();
    }
};

TEST_F(PackTest, LookupTakesTheFirstEntryWithTheUidAndTheKindsTag) {
    const HandPack hand;
    const KvPackedGame pack = hand.Pack();
    struct { KvResourceKind kind; u32 uid; int block; KvAllocTag tag; } const kCases[] = {
        {KvResourceKind::Levels, 7, 0, KvAllocTag::Level},          // two entries with uid 7: the first
        {KvResourceKind::Levels, 9, 2, KvAllocTag::Level},
        {KvResourceKind::Textures, 3, 3, KvAllocTag::Graphics},
    };
    for (const auto& c : kCases) {
        const u32 before = pool.tagBytes[static_cast<u32>(c.tag)];
        u8* low = pool.lowCursor;
        void* block = nullptr;
        const u32 size = KvPackedGame::LoadPackedResourceOfKind(&pack, c.kind, c.uid, &block);
        const std::vector<u8>& expected = hand.blocks[c.block];
        ASSERT_EQ(size, expected.size());
        EXPECT_EQ(std::memcmp(block, expected.data(), size), 0);
        // From the low end, aligned, counted under the kind's tag (sizes round up to 4).
        EXPECT_EQ(static_cast<u8*>(block), low + KvHeap::kHeaderSize);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4, 0u);
        // For the block of 1010 bytes, (1010 + 3) & ~3 is 1012, so the tag grows by two bytes more
        // than the size returned.
        EXPECT_EQ(pool.tagBytes[static_cast<u32>(c.tag)], before + ((size + 3) & ~3u));
        KvHeap::FreePtr(&pool, block);
    }
    ExpectPoolEmpty();
}

TEST_F(PackTest, KindsHaveTheirTags) {
    struct { KvResourceKind kind; u32 tag; } const kTags[] = {
        {KvResourceKind::Levels, 3}, {KvResourceKind::Characters, 2}, {KvResourceKind::Scripts, 5},
        {KvResourceKind::Textures, 4}, {KvResourceKind::Sounds, 6}, {KvResourceKind::Tables, 8},
    };
    // The expected tags are plain numbers, so renumbering KvAllocTag fails here too.
    for (const auto& t : kTags) {
        EXPECT_EQ(static_cast<u32>(KvPackedGame::TagOf(t.kind)), t.tag);
    }
}

// The failures end the process with exit code 1 and the engine's text.
TEST_F(PackTest, MissingResourceEndsTheProcess) {
    // In this style the child process starts the test program anew and runs the test up to the
    // death statement, so SetUp installs the stderr hook there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const HandPack hand;
    const KvPackedGame pack = hand.Pack();
    void* block = nullptr;
    struct { KvResourceKind kind; u32 uid; const char* text; } const kCases[] = {
        {KvResourceKind::Levels, 8, "Requested resource \\(8\\) does not exist"},
        {KvResourceKind::Textures, 7, "Requested resource \\(7\\) does not exist"},   // another kind's uid
        {KvResourceKind::Tables, 1, "Requested resource \\(1\\) does not exist"},     // count 0
        {KvResourceKind::Levels, 0xFFFFFFFF, "Requested resource \\(-1\\) does not exist"},
    };
    // The search stays within the directory of the requested kind. The uid is printed as a signed
    // number, which turns 0xFFFFFFFF into -1.
    for (const auto& c : kCases) {
        EXPECT_EXIT(KvPackedGame::LoadPackedResourceOfKind(&pack, c.kind, c.uid, &block),
                    ::testing::ExitedWithCode(1), c.text);
    }
}

TEST_F(PackTest, DamagedEntriesFailToUnpack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const HandPack hand;
    struct Damage {
        const char* what;
        u32 offset;           // a word of the pack to replace
        u32 value;
        u32 uid;              // the level looked up
        const char* text;
    };
    // Damage to an entry or its stream ends in the uncompressing failure, while a directory that
    // does not fit the data ends in the missing resource text. Two cases test sums that wrap in 32
    // bits: a compressed size of 0xFFFFFFF0 added to a stream offset gives that offset minus 16,
    // and a directory at 0xFFFFFFF0 with 3 entries of 16 bytes would end at 32, both seemingly
    // inside the data.
    const Damage kDamage[] = {
        {"stated size too large: the stream ends early", 96 + 12, 1011, 9, "Failure uncompressing resource: 9"},
        {"stated size too small", 96 + 12, 1009, 9, "Failure uncompressing resource: 9"},
        {"stream cut short", 96 + 8, hand.streamSize[2] - 4, 9, "Failure uncompressing resource: 9"},
        {"stream past the end", 96 + 4, static_cast<u32>(hand.data.size()) - 8, 9, "Failure uncompressing resource: 9"},
        {"offset and size wrapping 32 bits", 96 + 8, 0xFFFFFFF0u, 9, "Failure uncompressing resource: 9"},
        {"stream offset far out", 64 + 4, 0x7FFFFFFF, 7, "Failure uncompressing resource: 7"},
        {"corrupt stream bytes", hand.streamOffset[0] + 2, 0xDEADBEEF, 7, "Failure uncompressing resource: 7"},
        {"directory running past the data", 4, 1000, 5, "Requested resource \\(5\\) does not exist"},
        {"directory outside the data", 0, 0xFFFFFFF0u, 7, "Requested resource \\(7\\) does not exist"},
    };
    for (const Damage& d : kDamage) {
        std::vector<u8> data = hand.data;
        Put(&data, d.offset, {d.value});
        const KvPackedGame pack = {data.data(), static_cast<u32>(data.size())};
        void* block = nullptr;
        EXPECT_EXIT(KvPackedGame::LoadPackedResourceOfKind(&pack, KvResourceKind::Levels, d.uid, &block),
                    ::testing::ExitedWithCode(1), d.text)
            << d.what;
    }
}

TEST_F(PackTest, DataShorterThanItsHeader) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<u8> data(40, 0);
    // Both are too short for the 64-byte header. The directory comes back with count 0 instead of
    // ending the process; the exit comes with the lookup, which then finds nothing.
    for (const KvPackedGame& pack : {KvPackedGame{data.data(), 40}, KvPackedGame{nullptr, 0}}) {
        const KvPackDirectory directory = KvPackedGame::Directory(&pack, KvResourceKind::Levels);
        EXPECT_EQ(directory.count, 0u);
        void* block = nullptr;
        EXPECT_EXIT(KvPackedGame::LoadPackedResourceOfKind(&pack, KvResourceKind::Levels, 1, &block),
                    ::testing::ExitedWithCode(1), "Requested resource \\(1\\) does not exist");
        EXPECT_EXIT(KvPackedGame::UnpackGameDescription(&pack), ::testing::ExitedWithCode(1),
                    "Failure uncompressing resource: 0");
    }
}

void PrintingHook(const char16_t* text) {
    std::fprintf(stderr, "hook saw [%s]\n", Utf8(text).c_str());
}

// The hook is set inside the death statement and so takes effect in the child process alone. It
// returns normally, and the exit with code 1 still follows. The directory is passed directly here,
// as 3 entries at offset 64, which are the levels; none has uid 42.
TEST_F(PackTest, FailureHookSeesTheTextAndTheProcessStillEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const HandPack hand;
    const KvPackedGame pack = hand.Pack();
    EXPECT_EXIT(
        {
            SetPackFailureHook(PrintingHook);
            void* block = nullptr;
            KvPackedGame::LoadPackedResource(&pack, 3, 64, 42, KvAllocTag::Level, &block);
        },
        ::testing::ExitedWithCode(1), "hook saw \\[Requested resource \\(42\\) does not exist\\]");
}

// ---- The game description through the packer ----

const char kGame[] = R"(<game revision="3">
  <name>Packed Sample</name>
  <first_level_uid>10</first_level_uid>
  <view_width>320</view_width>
  <view_height>240</view_height>
  <stack_size>64</stack_size>
  <total_mem_size>16384</total_mem_size>
  <global_variables count="1"><v><name>jumpBurst</name><type>float</type><sub_type /><default_value>4.5</default_value></v></global_variables>
  <keys count="2"><k><name>left</name><vkey_code>37</vkey_code></k><k><name>jump</name><vkey_code>90</vkey_code></k></keys>
  <levels count="2">
    <l><name>start</name><file>.\levels\start.kvlevel.xml</file><uid>10</uid></l>
    <l><name>end</name><file>.\levels\end.kvlevel.xml</file><uid>11</uid></l>
  </levels>
  <textures count="1"><t><name>start</name><file>.\t.xml</file><uid>4</uid></t></textures>
</game>
)";

class PackerTest : public PackTest {
protected:
    KvPackerTestGame game;
};

TEST_F(PackerTest, PackedDescriptionIsTheBlockTheXmlLoaderBuilds) {
    game.WriteUtf16("sample.kvgame.xml", kGame);
    // Levels and textures have loaders: their files must be there.
    for (const char* level : {"levels/start.kvlevel.xml", "levels/end.kvlevel.xml"}) {
        game.WriteAnsi(level, "<level revision=\"1\"><tile_size>16</tile_size></level>");
    }
    game.WriteAnsi("t.xml", "<texture revision=\"1\"><use_custom_trans>0</use_custom_trans></texture>");
    const std::u16string path = Utf16(TempGame::Engine(game.Native("sample.kvgame.xml")));
    const KvPackResult result = KvPacker::Pack(path.c_str(), 0, 0x1234, 0);
    ASSERT_TRUE(result.ok);
    // Packing must have given back its pool memory by now: the tag check after unpacking compares
    // the whole General count, not a difference.
    ExpectPoolEmpty();
    EXPECT_EQ(result.messages, std::vector<std::string>{}) << ::testing::PrintToString(result.messages);

    // Resource 300: packed, total_mem_size in bytes, the game id.
    ASSERT_EQ(result.info.size(), 16u);
    u32 info[4];
    std::memcpy(info, result.info.data(), 16);
    EXPECT_EQ(info[0], 1u);
    EXPECT_EQ(info[1], 16384u * 1024);
    EXPECT_EQ(info[2], 0x1234u);
    EXPECT_EQ(info[3], 0u);

    // Resource 301: the directories right after the header (the two levels,
    // the texture), then the description's stream at 112.
    const KvPackedGame pack = {result.data.data(), static_cast<u32>(result.data.size())};
    // Each directory starts where the one before it ends: 64 + 2 * 16 = 96 after the levels, 96 +
    // 16 = 112 after the texture. A kind with count 0 takes no room and repeats the running
    // offset.
    const u32 offsets[KvGameDef::kResourceKindCount] = {64, 96, 96, 96, 112, 112};
    const u32 counts[KvGameDef::kResourceKindCount] = {2, 0, 0, 1, 0, 0};
    for (u32 kind = 0; kind < KvGameDef::kResourceKindCount; ++kind) {
        const KvPackDirectory directory = KvPackedGame::Directory(&pack, static_cast<KvResourceKind>(kind));
        EXPECT_EQ(directory.offset, offsets[kind]);
        EXPECT_EQ(directory.count, counts[kind]);
    }
    const KvPackEntry entry = KvPackedGame::GameDescriptionEntry(&pack);
    EXPECT_EQ(entry.id, 0u);
    EXPECT_EQ(entry.offset, 112u);
    EXPECT_LE(entry.offset + entry.compressedSize, result.data.size());

    // Unpacked, it is byte for byte the block LoadGameDescription builds, pointers aside.
    KvGameDef* packed = KvPackedGame::UnpackGameDescription(&pack);
    EXPECT_EQ(pool.tagBytes[static_cast<u32>(KvAllocTag::General)], (entry.uncompressedSize + 3) & ~3u);
    KvFileSystem fs;
    KvFileSystem::Init(&fs);
    SetWorkingDirectoryFromPath(path.c_str(), &fs);
    KvXmlDoc::SetIntermediateFolder(fs.baseFolder);
    KvGameDef* loaded = nullptr;
    u32 size = 0;
    ASSERT_TRUE(LoadGameDescription(u".\\sample.kvgame.xml", &loaded, &fs, &size));
    // The comparisons below read up to size bytes from both blocks, so unequal sizes must end the
    // test here.
    ASSERT_EQ(size, entry.uncompressedSize);
    const u8* a = reinterpret_cast<const u8*>(packed);
    const u8* b = reinterpret_cast<const u8*>(loaded);
    // The bytes from globalVars up to kHeaderSize are skipped: they hold pointers into each block,
    // which differ because the two blocks lie at different addresses.
    EXPECT_EQ(std::memcmp(a, b, offsetof(KvGameDef, globalVars)), 0);
    EXPECT_EQ(std::memcmp(a + KvGameDef::kHeaderSize, b + KvGameDef::kHeaderSize, size - KvGameDef::kHeaderSize), 0);
    EXPECT_EQ(Utf8(KvGameDef::String(packed, packed->name)), "Packed Sample");
    EXPECT_EQ(packed->totalMemSize, 16384u * 1024);
    // The XML gives sizes in KiB: stack_size 64 becomes 65536, as total_mem_size 16384 becomes
    // 16777216.
    EXPECT_EQ(packed->stackSize, 65536u);
    // Reading through keys, levels and textures checks pointers that the byte comparison left out.
    EXPECT_EQ(Utf8(KvGameDef::String(packed, packed->keys[1].name)), "jump");
    EXPECT_EQ(packed->levels[1].uid, 11u);
    EXPECT_EQ(Utf8(KvGameDef::String(packed, packed->levels[1].file)), ".\\levels\\end.kvlevel.xml");
    EXPECT_EQ(Utf8(KvGameDef::String(packed, packed->textures[0].name)), "start");
    EXPECT_EQ(packed->tableCount, 0u);
    KvHeap::FreePtr(&pool, loaded);
    KvHeap::FreePtr(&pool, packed);
    ExpectPoolEmpty();
}

TEST_F(PackerTest, PoolSizeAndMissingDescription) {
    game.WriteUtf16("g.kvgame.xml", "<game revision=\"1\"><name>x</name></game>");
    const std::u16string path = Utf16(TempGame::Engine(game.Native("g.kvgame.xml")));
    // A pool size given to Pack is in bytes and is stored as it stands; 0 leaves the choice to the
    // description or the default.
    KvPackResult result = KvPacker::Pack(path.c_str(), 3000000, 0, 0);
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.messages.empty());
    u32 info[4];
    std::memcpy(info, result.info.data(), 16);
    EXPECT_EQ(info[1], 3000000u);
    // No total_mem_size and no -pool: the 1 MiB the engine also gives.
    result = KvPacker::Pack(path.c_str(), 0, 0, 0);
    std::memcpy(info, result.info.data(), 16);
    EXPECT_EQ(info[1], 1048576u);

    const std::u16string missing = Utf16(TempGame::Engine(game.Native("none.kvgame.xml")));
    result = KvPacker::Pack(missing.c_str(), 0, 0, 0);
    // A missing description is reported through ok, with the pool left empty, rather than by
    // ending the process.
    EXPECT_FALSE(result.ok);
    ExpectPoolEmpty();

    const std::vector<u8> unpacked = UnpackedInfo();
    EXPECT_EQ(unpacked, std::vector<u8>(16, 0));
}

TEST_F(PackerTest, DescriptionThatIsNotWholeFailsLikeADamagedStream) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A stream that inflates fine to 130 bytes claiming 1000 global variables.
    std::vector<u8> block(130, 0);
    Put(&block, 52, {1000});
    const std::vector<u8> stream = Deflate(block);
    std::vector<u8> data(64, 0);
    // The description's entry sits at 48, after the six directory pairs, and ends at 64 where the
    // stream begins. Its stated size of 130 matches what the stream yields, so inflating succeeds
    // and the refusal has to come from checking the block's contents.
    Put(&data, 48, {0, 64, static_cast<u32>(stream.size()), 130});
    data.insert(data.end(), stream.begin(), stream.end());
    const KvPackedGame pack = {data.data(), static_cast<u32>(data.size())};
    EXPECT_EXIT(KvPackedGame::UnpackGameDescription(&pack), ::testing::ExitedWithCode(1),
                "Failure uncompressing resource: 0");
}

}
