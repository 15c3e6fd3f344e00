// The game description block: layout and offsets, the settings, lists and
// their counts, relocation after a copy, and the check of outside blocks.

#include "gamedata/KvGameDef.h"

#include "core/KvString.h"
#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kvtest::TempGame;
using kvtest::Utf16;
using kvtest::Utf8;

// The sample description of a small game (UTF-16 with a byte-order mark).
const char kSample[] = R"(<game revision="1">
  <name>Sample</name>
  <first_level_uid>10</first_level_uid>
  <view_width>320</view_width>
  <view_height>240</view_height>
  <break_on_warning>0</break_on_warning>
  <break_on_error>1</break_on_error>
  <stack_size>32</stack_size>
  <dyn_heap_size>256</dyn_heap_size>
  <glb_heap_size>64</glb_heap_size>
  <max_script_exec_time>100</max_script_exec_time>
  <total_mem_size>8192</total_mem_size>
  <leaderboard_enabled>1</leaderboard_enabled>
  <leaderboard_count>25</leaderboard_count>
  <global_variables count="2">
    <v><name>jumpBurst</name><type>float</type><sub_type></sub_type><default_value>4.5</default_value></v>
    <v><name>lives</name><type>int</type><sub_type /><default_value>3</default_value></v>
  </global_variables>
  <keys count="3">
    <k><name>left</name><vkey_code>37</vkey_code></k>
    <k><name>right</name><vkey_code>39</vkey_code></k>
    <k><name>jump</name><vkey_code>90</vkey_code></k>
  </keys>
  <levels count="2">
    <l><name>start</name><file>.\levels\start.kvlevel.xml</file><uid>10</uid></l>
    <l><name>second</name><file>.\levels\second.kvlevel.xml</file><uid>11</uid></l>
  </levels>
  <characters count="1"><c><name>hero</name><file>.\chars\hero.xml</file><uid>100</uid></c></characters>
  <scripts count="0" />
  <textures count="1"><t><name>start</name><file>.\tex\start.xml</file><uid>200</uid></t></textures>
  <sounds count="0"></sounds>
</game>
)";

// Gives each test a pool, a temporary game folder and a slot for the loaded description. A test
// calls Load, inspects def, then calls Free, which also checks that nothing else was left in the
// pool.
class GameDefTest : public kvtest::PoolFixture {
protected:
    TempGame game;
    KvGameDef* def = nullptr;

    // The intermediate folder is static state of KvXmlDoc, so it is pointed at this test's folder
    // here and cleared in TearDown; otherwise a later test would inherit a path to a deleted
    // folder.
    void SetUp() override {
        PoolFixture::SetUp();
        KvXmlDoc::SetIntermediateFolder(game.fs.baseFolder);
    }
    void TearDown() override {
        KvXmlDoc::SetIntermediateFolder(u"");
        PoolFixture::TearDown();
    }
    // Numbers the files: the first Load writes g0.kvgame.xml, the second g1.kvgame.xml.
    int loads = 0;

    // Each text goes to a file of its own, so no cache of an earlier one is met.
    KvGameDef* Load(const std::string& text) {
        const std::string name = "g" + std::to_string(loads++) + ".kvgame.xml";
        game.WriteUtf16(name, text);
        // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
        // function that returns a pointer.
        EXPECT_TRUE(LoadGameDescription(Utf16(".\\" + name).c_str(), &def, &game.fs));
        // Only the block is left, at the low end.
        ExpectHighEndEmpty();
        // The block must sit directly behind the first heap header. Block relies on this when it
        // reads the header at the pool's base.
        EXPECT_EQ(reinterpret_cast<u8*>(def), pool.base + KvHeap::kHeaderSize);
        return def;
    }
    // Each Load needs a Free before the next one, or the next block would not be the first in the
    // pool and the address check in Load would fail.
    void Free() {
        KvHeap::FreePtr(&pool, def);
        def = nullptr;
        ExpectPoolEmpty();
    }
    // The arena block of the description: the first at the low end.
    const KvHeapBlock* Block() const { return reinterpret_cast<const KvHeapBlock*>(pool.base); }
    // Names, files and types are stored as offsets into the block's string pool, not as pointers;
    // this turns one into UTF-8 for comparison.
    std::string Str(u32 offset) const { return Utf8(KvGameDef::String(def, offset)); }
};

std::string Wrap(const std::string& body) {
    return "<game revision=\"1\">" + body + "</game>";
}

TEST_F(GameDefTest, SampleSettingsAndLists) {
    Load(kSample);
    // Stack, heap and total memory sizes are given in KiB and stored in bytes: 32 becomes 32 *
    // 1024 = 32768, and 8192 becomes 8388608. The other values are stored as written.
    struct { u32 value; u32 expected; const char* field; } const kSettings[] = {
        {def->firstLevelUid, 10, "first_level_uid"},
        {def->viewWidth, 320, "view_width"},
        {def->viewHeight, 240, "view_height"},
        {def->breakOnWarning, 0, "break_on_warning"},
        {def->breakOnError, 1, "break_on_error"},
        {def->stackSize, 32768, "stack_size"},
        {def->dynHeapSize, 262144, "dyn_heap_size"},
        {def->glbHeapSize, 65536, "glb_heap_size"},
        {def->maxScriptExecTime, 100, "max_script_exec_time"},
        {def->totalMemSize, 8388608, "total_mem_size"},
        {def->leaderboardEnabled, 1, "leaderboard_enabled"},
        {def->leaderboardCount, 25, "leaderboard_count"},
    };
    for (const auto& s : kSettings) {
        EXPECT_EQ(s.value, s.expected) << s.field;
    }
    EXPECT_EQ(Str(def->name), "Sample");

    ASSERT_EQ(def->globalVarCount, 2u);
    EXPECT_EQ(Str(def->globalVars[0].name), "jumpBurst");
    EXPECT_EQ(Str(def->globalVars[0].type), "float");
    EXPECT_EQ(Str(def->globalVars[0].subType), "");
    EXPECT_EQ(Str(def->globalVars[0].defaultValue), "4.5");
    EXPECT_EQ(Str(def->globalVars[1].subType), "");
    EXPECT_EQ(Str(def->globalVars[1].defaultValue), "3");
    ASSERT_EQ(def->keyCount, 3u);
    EXPECT_EQ(Str(def->keys[2].name), "jump");
    EXPECT_EQ(def->keys[2].vkeyCode, 90u);

    struct { KvResourceKind kind; u32 count; const char* name; const char* file; u32 uid; } const kLists[] = {
        {KvResourceKind::Levels, 2, "second", ".\\levels\\second.kvlevel.xml", 11},
        {KvResourceKind::Characters, 1, "hero", ".\\chars\\hero.xml", 100},
        {KvResourceKind::Scripts, 0, nullptr, nullptr, 0},
        {KvResourceKind::Textures, 1, "start", ".\\tex\\start.xml", 200},
        {KvResourceKind::Sounds, 0, nullptr, nullptr, 0},
        {KvResourceKind::Tables, 0, nullptr, nullptr, 0},       // no tables element at all
    };
    for (const auto& l : kLists) {
        ASSERT_EQ(KvGameDef::ResourceCount(def, l.kind), l.count);
        if (l.count > 0) {
            // Checking the last entry rather than the first also covers the entry size: a wrong
            // stride would read the second level from the wrong place.
            const KvResourceRef& last = KvGameDef::Resources(def, l.kind)[l.count - 1];
            EXPECT_EQ(Str(last.name), l.name);
            EXPECT_EQ(Str(last.file), l.file);
            EXPECT_EQ(last.uid, l.uid);
        }
    }
    // An empty list's array is empty: the table array is where the pool starts.
    EXPECT_EQ(reinterpret_cast<u8*>(def->tables), reinterpret_cast<u8*>(def->strings));
    // Equal texts share one string.
    EXPECT_EQ(def->levels[0].name, def->textures[0].name);
    // The sample writes the empty sub_type once as an open and close pair and once as a
    // self-closing element; both lead to the same empty string.
    EXPECT_EQ(def->globalVars[0].subType, def->globalVars[1].subType);
    Free();
}

TEST_F(GameDefTest, BlockLayoutByteForByte) {
    Load(Wrap("<name>G</name><view_width>320</view_width><stack_size>2</stack_size>"
              "<total_mem_size>8192</total_mem_size>"
              "<global_variables count=\"1\"><v><name>g</name><type>int</type><sub_type></sub_type>"
              "<default_value>5</default_value></v></global_variables>"
              "<keys count=\"1\"><k><name>left</name><vkey_code>37</vkey_code></k></keys>"
              "<levels count=\"2\"><l><name>start</name><file>.\\levels\\s.xml</file><uid>10</uid></l>"
              "<l><name>G</name><file>.\\levels\\t.xml</file><uid>11</uid></l></levels>"
              "<textures count=\"1\"><t><name>start</name><file>.\\t.xml</file><uid>3</uid></t></textures>"));
    // Pool, in interning order: G 0, g 2, int 4, "" 8, 5 9, left 11, start 16,
    // .\levels\s.xml 22, .\levels\t.xml 37, .\t.xml 52; 60 units.
    // Arrays: globals 120, keys 136, levels 144, textures 168, pool 180; 180 + 120 = 300 bytes.
    const u32 base = static_cast<u32>(reinterpret_cast<uintptr_t>(def));
    // Each list is a count followed by a one-word pointer, so the header is 30 words, 120 bytes.
    // An empty list points to where the next array starts: characters and scripts share 168 with
    // the textures, sounds and tables share 180 with the pool. The second level's name is offset 0
    // because it reuses the game name "G", and the texture's name reuses "start" at 16.
    const std::vector<u32> expected = {
        0, 0, 320, 0, 0, 0, 2048, 0, 0, 0, 8388608, 0, 0,                       // settings
        1, base + 120, 1, base + 136, 2, base + 144, 0, base + 168, 0, base + 168,  // globals .. scripts
        1, base + 168, 0, base + 180, 0, base + 180, base + 180,                 // textures .. pool
        2, 4, 8, 9,                                                              // the global
        11, 37,                                                                  // the key
        16, 22, 10, 0, 37, 11,                                                   // the levels
        16, 52, 3,                                                               // the texture
    };
    ASSERT_EQ(expected.size() * 4, 180u);
    std::vector<u32> words(45);
    std::memcpy(words.data(), def, 180);
    EXPECT_EQ(words, expected);
    // The length is passed because the text contains terminators, and a constructor without it
    // would stop at the first. The literal is split before the 5 so that "\0" and "5" are not read
    // as the single octal escape "\05".
    const std::u16string pool(u"G\0g\0int\0\0" u"5\0left\0start\0.\\levels\\s.xml\0.\\levels\\t.xml\0.\\t.xml\0", 60);
    EXPECT_EQ(std::memcmp(reinterpret_cast<u8*>(def) + 180, pool.data(), 120), 0);
    // The block is exactly that long: the arena block holds 300 bytes.
    EXPECT_EQ(Block()->size, 300u);
    EXPECT_TRUE(KvGameDef::IsValidBlock(def, 300));
    Free();
}

TEST_F(GameDefTest, MissingSettingsAndListsReadEmpty) {
    // Covers three ways to have nothing to read: text that is not a number gives 0, and a list
    // without a count or with an empty count gives no items, even though the levels list does
    // contain one. The single empty string takes 2 bytes, and rounding up to a multiple of 4 makes
    // that 4.
    Load(Wrap("<view_width>x</view_width><levels><l><name>a</name></l></levels><keys count=\"\" />"));
    EXPECT_EQ(Str(def->name), "");
    EXPECT_EQ(def->viewWidth, 0u);
    EXPECT_EQ(def->totalMemSize, 0u);
    EXPECT_EQ(def->levelCount, 0u);      // a list without count is empty
    EXPECT_EQ(def->keyCount, 0u);
    EXPECT_EQ(def->globalVarCount, 0u);
    // Header, no arrays, the one empty string.
    EXPECT_EQ(Block()->size, 120u + 4);
    Free();
}

TEST_F(GameDefTest, CountAttributeDecidesHowManyItemsAreRead) {
    // Items are taken by position, whatever their element is called, so "anything" is a level like
    // "l". The counts are set above the number of levels present and below the number of sounds to
    // show both mismatches.
    Load(Wrap("<levels count=\"3\"><anything><name>a</name><uid>1</uid></anything>"
              "<l><file>.\\b.xml</file><uid>2</uid></l></levels>"
              "<sounds count=\"1\"><s><name>s1</name><uid>5</uid></s><s><name>s2</name><uid>6</uid></s></sounds>"
              "<keys count=\"2\"><k><name>up</name></k><k><vkey_code>-3</vkey_code></k></keys>"));
    ASSERT_EQ(def->levelCount, 3u);
    struct { const char* name; const char* file; u32 uid; } const kLevels[] = {
        {"a", "", 1}, {"", ".\\b.xml", 2}, {"", "", 0},    // the third has no element: empty fields
    };
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(Str(def->levels[i].name), kLevels[i].name) << i;
        EXPECT_EQ(Str(def->levels[i].file), kLevels[i].file) << i;
        EXPECT_EQ(def->levels[i].uid, kLevels[i].uid) << i;
    }
    ASSERT_EQ(def->soundCount, 1u);      // fewer than the items: only the first
    EXPECT_EQ(Str(def->sounds[0].name), "s1");
    ASSERT_EQ(def->keyCount, 2u);
    EXPECT_EQ(def->keys[0].vkeyCode, 0u);
    // The minus sign wraps the value in 32 bits: 4294967296 - 3 = 4294967293, which is 0xFFFFFFFD.
    EXPECT_EQ(def->keys[1].vkeyCode, 0xFFFFFFFDu);    // read like wcstoul
    Free();
}

TEST_F(GameDefTest, HugeCountsAreBounded) {
    // The largest 32-bit value, a negative that wraps to it, a number too big for 32 bits, and the
    // first value above the limit. All four must end at the same bound of 65535 instead of driving
    // a huge allocation.
    for (const char* count : {"4294967295", "-1", "99999999999", "65536"}) {
        Load(Wrap(std::string("<global_variables count=\"") + count + "\" /><tables count=\"" + count + "\" />"));
        EXPECT_EQ(def->globalVarCount, KvGameDef::kMaxListCount) << count;
        EXPECT_EQ(def->tableCount, KvGameDef::kMaxListCount) << count;
        // The arena rounds the block up to a multiple of 4.
        const u64 size = KvGameDef::BlockSize(65535, 0, 65535, 1);
        // That is 120 + 1048560 + 786420 + 2 = 1835102 bytes: 16 per global, 12 per table entry
        // and one empty string. Rounding to a multiple of 4 gives the 1835104 checked next.
        EXPECT_EQ(size, 120u + 65535 * 16 + 65535 * 12 + 2);
        EXPECT_EQ(Block()->size, size + 2);
        // The list element has no items, so even the last of the 65535 entries must be filled in
        // with a valid, empty string offset.
        EXPECT_EQ(Str(def->tables[65534].file), "");
        Free();
    }
}

TEST_F(GameDefTest, KibibyteSettingsDoNotWrap) {
    // 4194303 * 1024 = 4294966272 is the largest product that fits in 32 bits. One more KiB is
    // exactly 4294967296 and would wrap to 0, so the setting stays at the maximum instead.
    struct { const char* kib; u32 bytes; } const kCases[] = {
        {"0", 0}, {"1", 1024}, {"4194303", 4294966272u}, {"4194304", 0xFFFFFFFFu}, {"-1", 0xFFFFFFFFu},
    };
    for (const auto& c : kCases) {
        Load(Wrap(std::string("<stack_size>") + c.kib + "</stack_size><total_mem_size>" + c.kib +
                  "</total_mem_size>"));
        EXPECT_EQ(def->stackSize, c.bytes) << c.kib;
        EXPECT_EQ(def->totalMemSize, c.bytes) << c.kib;
        Free();
    }
}

TEST_F(GameDefTest, CopiedBlockReadsTheSameAfterFixPointers) {
    Load(kSample);
    const u32 size = Block()->size;
    // Storage made of u32 gives the copy the alignment its fields need; the extra element covers a
    // size that is not a multiple of 4.
    std::vector<u32> copyStorage(size / 4 + 1);
    KvGameDef* copy = reinterpret_cast<KvGameDef*>(copyStorage.data());
    std::memcpy(copy, def, size);
    // Stale pointers, as a packed game stores them.
    copy->levels = nullptr;
    copy->strings = nullptr;
    // The check accepts the block while these pointers are still null, so it can run on a copied
    // block before FixPointers makes the arrays usable.
    ASSERT_TRUE(KvGameDef::IsValidBlock(copy, size));
    KvGameDef::FixPointers(copy);
    EXPECT_EQ(reinterpret_cast<u8*>(copy->globalVars), reinterpret_cast<u8*>(copy) + 120);
    // Compared as distances from each block's start, since the two blocks lie at different
    // addresses.
    EXPECT_EQ(reinterpret_cast<u8*>(copy->strings) - reinterpret_cast<u8*>(copy),
              reinterpret_cast<u8*>(def->strings) - reinterpret_cast<u8*>(def));
    EXPECT_EQ(Utf8(KvGameDef::String(copy, copy->name)), "Sample");
    EXPECT_EQ(Utf8(KvGameDef::String(copy, copy->keys[1].name)), "right");
    EXPECT_EQ(Utf8(KvGameDef::String(copy, copy->levels[1].file)), ".\\levels\\second.kvlevel.xml");
    // Reading through a list other than levels shows that FixPointers rebuilds the remaining array
    // pointers for the copy too.
    EXPECT_EQ(copy->characters[0].uid, 100u);
    EXPECT_EQ(Utf8(KvGameDef::String(copy, copy->textures[0].name)), "start");
    Free();
}

TEST_F(GameDefTest, OutsideBlocksAreCheckedBeforeUse) {
    Load(kSample);
    const u32 size = Block()->size;
    const std::vector<u8> good(reinterpret_cast<u8*>(def), reinterpret_cast<u8*>(def) + size);
    // Returns a fresh copy of the good block with one 32-bit word replaced, so every case differs
    // from a valid block in a single place.
    auto with = [&](u32 offset, u32 value) {
        std::vector<u8> bytes = good;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    // Offset 52 is header word 13, the global count, and 108 is word 27, the table count;
    // 0x20000000 entries of 12 bytes need 6442450944 bytes, more than 32 bits hold. Behind the
    // 120-byte header come two globals (32 bytes), three keys (24 bytes) and then the levels. So
    // 120 + 32 + 24 + 4 is the first level's file and 4 bytes further is its uid, where any value
    // is allowed.
    struct { std::vector<u8> block; bool valid; const char* what; } const kCases[] = {
        {good, true, "as loaded"},
        {std::vector<u8>(good.begin(), good.begin() + 119), false, "shorter than the header"},
        {std::vector<u8>(good.begin(), good.end() - 2), false, "pool cut before its last terminator"},
        {std::vector<u8>(good.begin(), good.end() - 1), false, "odd pool"},
        {with(52, 1000), false, "more globals than the block holds"},
        {with(108, 0x20000000), false, "table count that wraps 32 bits"},
        {with(0, 5000), false, "name offset past the pool"},
        {with(120 + 4, 0xFFFFFFFF), false, "global type offset past the pool"},
        {with(120 + 32 + 0, 5000), false, "key name offset past the pool"},
        {with(120 + 32 + 24 + 4, 5000), false, "level file offset past the pool"},
        {with(120 + 32 + 24 + 8, 5000), true, "uids are not offsets"},
        {with(120 + 32 + 4, 5000), true, "virtual-key codes are not offsets"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(KvGameDef::IsValidBlock(c.block.data(), static_cast<u32>(c.block.size())), c.valid) << c.what;
    }
    // A null block is refused even when the stated size would be enough for a header.
    EXPECT_FALSE(KvGameDef::IsValidBlock(nullptr, 200));
    Free();
}

// A failed load returns false but still hands back a complete block with empty values, so callers
// can read it like any other and must free it as well.
TEST_F(GameDefTest, MissingFileGivesEmptyValues) {
    EXPECT_FALSE(LoadGameDescription(u".\\none.kvgame.xml", &def, &game.fs));
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(Str(def->name), "");
    EXPECT_EQ(def->levelCount, 0u);
    EXPECT_EQ(def->totalMemSize, 0u);
    ExpectHighEndEmpty();
    Free();
}

}
