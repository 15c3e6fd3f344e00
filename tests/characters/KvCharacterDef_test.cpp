// The character XML loader, the block's layout, its check and its relocation.

#include "characters/KvCharacterDef.h"
#include "characters/KvCharacterFixture.h"

#include "core/KvString.h"

#include <cstring>
#include <string>
#include <vector>

namespace kvchar {
namespace {

// Shared by the tests at file scope because the loader reports through a plain function pointer,
// which cannot capture the fixture. It must be cleared before each load, or messages of an earlier
// load would be counted again.
std::vector<std::string> warnings;

void CollectWarning(void* context, const char16_t* text) {
    warnings.push_back(Narrow(text));
}

// Keeps every block it loads in a list, so a test can hold several types at once and compare
// pointers and offsets between them without freeing any itself.
class CharacterDefTest : public CharacterTest {
protected:
    // Loads XML text written to "t.xml"; the block stays until the test ends.
    KvCharacterDef* Load(const std::string& xml, u32* size = nullptr, bool* ok = nullptr) {
        game->WriteUtf16("t.xml", xml);
        warnings.clear();
        const KvCharacterLoadReport report = {CollectWarning, nullptr};
        KvCharacterDef* def = nullptr;
        const bool read = LoadCharacterTypeXml(u".\\t.xml", &def, &game->fs, &report, size);
        if (ok != nullptr) *ok = read;
        // Recorded whatever the result of the read was, because the loader hands out an empty type
        // when the read fails and that block has to be freed too.
        blocks.push_back(def);
        return def;
    }
    void TearDown() override {
        // The blocks come from the general pool and go back to it before the base fixture is taken
        // down.
        for (KvCharacterDef* def : blocks) KvHeap::FreePtr(GeneralPool(), def);
        blocks.clear();
        CharacterTest::TearDown();
    }
    std::string Text(const KvCharacterDef* def, u32 offset) { return Narrow(KvCharacterDef::String(def, offset)); }
    // Byte distance from the start of the block. Unlike a raw pointer it can be compared between
    // two copies of a block that lie at different addresses.
    static size_t At(const KvCharacterDef* def, const void* p) {
        return static_cast<const u8*>(p) - reinterpret_cast<const u8*>(def);
    }
    bool AnyWarningContains(const std::string& part) {
        for (const std::string& w : warnings) {
            if (w.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<KvCharacterDef*> blocks;
};

TEST_F(CharacterDefTest, PolicyTextsAreExactAndEverythingElseIsNever) {
    // The upper rows are the accepted spellings. The others differ in case, in a trailing space or
    // in the word itself, and fall back to Never without stopping the load. The spawn and
    // destruction columns are independent, as in "Level Loads" with "never".
    const struct {
        const char* spawn;
        const char* destruction;
        KvSpawnPolicy spawnPolicy;
        KvDestructionPolicy destructionPolicy;
    } cases[] = {
        {"Never", "Never", KvSpawnPolicy::Never, KvDestructionPolicy::Never},
        {"Enter Player View", "Leave Player View", KvSpawnPolicy::EnterPlayerView, KvDestructionPolicy::LeavePlayerView},
        {"Enter Player Area", "Leave Player Area", KvSpawnPolicy::EnterPlayerArea, KvDestructionPolicy::LeavePlayerArea},
        {"Level Loads", "never", KvSpawnPolicy::LevelLoads, KvDestructionPolicy::Never},
        {"Sometimes", "leave player view", KvSpawnPolicy::Never, KvDestructionPolicy::Never},
        {"Level Loads ", "", KvSpawnPolicy::Never, KvDestructionPolicy::Never},
    };
    for (const auto& c : cases) {
        CharacterTypeBuilder b;
        b.spawnPolicy = c.spawn;
        b.destructionPolicy = c.destruction;
        const KvCharacterDef* def = Load(b.Xml());
        EXPECT_EQ(def->spawnPolicy, c.spawnPolicy) << c.spawn;
        EXPECT_EQ(def->destructionPolicy, c.destructionPolicy) << c.destruction;
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(CharacterDefTest, RuntimeValueNamesMapToTheirKinds) {
    // Matching is by the exact text, including case and the inner space: "Max Speed" is known,
    // "MaxSpeed" and "visible" are not and give None.
    const struct {
        const char16_t* name;
        KvRuntimeValueKind kind;
    } cases[] = {
        {u"Visible", KvRuntimeValueKind::Visible},    {u"Max Speed", KvRuntimeValueKind::MaxSpeed},
        {u"Anim Speed", KvRuntimeValueKind::AnimSpeed}, {u"Thinking", KvRuntimeValueKind::Thinking},
        {u"visible", KvRuntimeValueKind::None},       {u"MaxSpeed", KvRuntimeValueKind::None},
        {u"", KvRuntimeValueKind::None},
    };
    for (const auto& c : cases) EXPECT_EQ(FindRuntimeValueKind(c.name), c.kind) << Narrow(c.name);
    // Pins the number behind the name, so inserting or reordering kinds ahead of this one makes
    // the test fail.
    EXPECT_EQ(static_cast<u32>(KvRuntimeValueKind::Thinking), 13u);
}

// Two cells (one and two chunks), two animations (two and one cell
// instances), bounds with tags: every array in the block's order, at the
// offsets the record sizes give, and the pool last.
TEST_F(CharacterDefTest, TheBlockHoldsEveryArrayInOrderWithoutGaps) {
    CharacterTypeBuilder b;
    b.name = "walker";
    b.textures = {7, 9};
    b.scriptUid = 21;
    b.initialStateUid = 3;
    b.values = {{"Velocity", "-30.0, 0.0"}, {"Physical", "false"}};
    b.properties = {{4, "12"}};
    b.swaps = {{5, "<default>"}};
    ChunkSpec first;
    first.texture = 7;
    ChunkSpec second;
    second.x = 16;
    second.texture = 9;
    b.cells = {CellSpec{"one", {first}}, CellSpec{"two", {first, second}}};
    BoundSpec body;
    body.tags = {"enemy", "solid"};
    // Body and feet have two tags and one tag. The second cell instance carries both, which makes
    // the bounds and tags of different owners follow each other and lets the offsets below show
    // where each run starts.
    BoundSpec feet{-4, -2, 8, 2, {"feet"}};
    b.animations = {AnimationSpec{"walk", 0, {CellInstSpec{"one", 6, -1, {body}}, CellInstSpec{"two", 4, 2, {body, feet}}}},
                    AnimationSpec{"die", -2, {CellInstSpec{"two", 8, -1, {}}}}};
    u32 size = 0;
    const KvCharacterDef* def = Load(b.Xml(), &size);
    // An assertion's message is evaluated only when the assertion fails, so front() is called only
    // when the list holds a warning.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(Text(def, def->name), "walker");
    EXPECT_EQ(+def->scriptUid, 21);
    EXPECT_EQ(+def->initialStateUid, 3);
    ASSERT_EQ(+def->textureCount, 2);
    ASSERT_EQ(+def->runtimeValueCount, 2);
    ASSERT_EQ(+def->scriptPropertyCount, 1);
    ASSERT_EQ(+def->colorSwapCount, 1);
    ASSERT_EQ(+def->cellCount, 2);
    ASSERT_EQ(+def->animationCount, 2);
    // 72 header, 2 x 8 textures, 2 x 12 values, 8, 20, 2 x 12 cells, 3 x 20
    // chunks, 2 x 16 animations, 3 x 20 cell instances, 3 x 16 bounds, 5 x 4 tags.
    EXPECT_EQ(At(def, def->textures), 72u);
    // Arrays of one kind lie together, owner after owner. The chunks start at 164, the first
    // cell's one chunk takes 20 bytes, so the second cell's begin at 184 and its two end at 224,
    // where the animations start. Bounds run the same way: 316, then 332 after one of 16 bytes.
    // Four tags of 4 bytes separate 364 from 380.
    EXPECT_EQ(At(def, def->runtimeValues), 88u);
    EXPECT_EQ(At(def, def->scriptProperties), 112u);
    EXPECT_EQ(At(def, def->colorSwaps), 120u);
    EXPECT_EQ(At(def, def->cells), 140u);
    EXPECT_EQ(At(def, def->cells[0].chunks), 164u);
    EXPECT_EQ(At(def, def->cells[1].chunks), 184u);
    EXPECT_EQ(At(def, def->animations), 224u);
    EXPECT_EQ(At(def, def->animations[0].cellInsts), 256u);
    EXPECT_EQ(At(def, def->animations[1].cellInsts), 296u);
    EXPECT_EQ(At(def, def->animations[0].cellInsts[0].bounds), 316u);
    EXPECT_EQ(At(def, def->animations[0].cellInsts[1].bounds), 332u);
    EXPECT_EQ(+def->animations[1].cellInsts[0].boundCount, 0);
    EXPECT_EQ(At(def, def->animations[0].cellInsts[0].bounds[0].tags), 364u);
    EXPECT_EQ(At(def, def->animations[0].cellInsts[1].bounds[1].tags), 380u);
    EXPECT_EQ(At(def, def->pool), 384u);
    // The pool holds 16-bit characters, so the whole block has an even size. The next check shows
    // that the pool after offset 384 is not empty.
    EXPECT_EQ(size % 2, 0u);
    EXPECT_GT(size, 384u);

    EXPECT_EQ(def->textures[1].uid, 9u);
    // The loader stores only the uid; the resource pointer stays null until something else fills
    // it in.
    EXPECT_EQ(def->textures[1].resource, nullptr);
    EXPECT_EQ(Text(def, def->runtimeValues[1].name), "Physical");
    EXPECT_EQ(Text(def, def->runtimeValues[1].value), "false");
    EXPECT_EQ(def->runtimeValues[1].kind, 0u) << "kinds come with resolving";
    EXPECT_EQ(+def->scriptProperties[0].variableUid, 4);
    EXPECT_EQ(Text(def, def->colorSwaps[0].target), "<default>");
    EXPECT_EQ(+def->colorSwaps[0].textureIndex, -1);
    const KvChunk chunk = def->cells[1].chunks[1];
    EXPECT_EQ(+chunk.x, 16);
    EXPECT_EQ(+chunk.destX, -8);
    EXPECT_EQ(+chunk.destY, -16);
    EXPECT_EQ(+chunk.texture, 1) << "the index of uid 9 in the type's textures";
    const KvCellInst& inst = def->animations[0].cellInsts[1];
    EXPECT_EQ(inst.cell, 1u) << "the index of cell \"two\"";
    EXPECT_EQ(+inst.duration, 4);
    EXPECT_EQ(+inst.scriptCallUid, 2);
    // Negative loop targets are stored unchanged: they are not treated as cell instance indices
    // and not cut to the animation's length.
    EXPECT_EQ(+def->animations[1].loopTarget, -2);
    const KvBound& bound = inst.bounds[1];
    EXPECT_EQ(+bound.x, -4);
    EXPECT_EQ(+bound.h, 2);
    ASSERT_EQ(+bound.tagCount, 1);
    EXPECT_EQ(Text(def, bound.tags[0]), "feet");
    // Equal texts share one pool offset.
    EXPECT_EQ(def->animations[0].cellInsts[0].bounds[0].tags[1], inst.bounds[0].tags[1]);
    EXPECT_TRUE(KvCharacterDef::IsValidBlock(def, size));
}

TEST_F(CharacterDefTest, AnAnimationWithoutCellsShowsCellZeroForAQuarterSecond) {
    CharacterTypeBuilder b;
    b.cells = {CellSpec{"first"}, CellSpec{"second"}};
    b.animations = {AnimationSpec{"idle", 0, {}}};
    const KvCharacterDef* def = Load(b.Xml());
    // An empty cell list still yields one cell instance, so code that plays this animation has an
    // entry to show. Its cell is 0, the first of the two, and it carries a bound of 1 x 1 at the
    // origin without tags.
    ASSERT_EQ(+def->animations[0].cellInstCount, 1);
    const KvCellInst& inst = def->animations[0].cellInsts[0];
    EXPECT_EQ(inst.cell, 0u);
    // 15 ticks make the quarter second of the test's name at 60 ticks per second.
    EXPECT_EQ(+inst.duration, 15);
    EXPECT_EQ(+inst.scriptCallUid, -1);
    ASSERT_EQ(+inst.boundCount, 1);
    EXPECT_EQ(+inst.bounds[0].x, 0);
    EXPECT_EQ(+inst.bounds[0].y, 0);
    EXPECT_EQ(+inst.bounds[0].w, 1);
    EXPECT_EQ(+inst.bounds[0].h, 1);
    EXPECT_EQ(+inst.bounds[0].tagCount, 0);
}

TEST_F(CharacterDefTest, NamesAndUidsThatMatchNothingAreKeptAsNoneWithAWarning) {
    CharacterTypeBuilder b;
    b.textures = {3};
    ChunkSpec stray;
    stray.texture = 4;
    b.cells = {CellSpec{"c", {ChunkSpec{}, stray}}};
    // The first chunk gets the one texture that the type has, so that only the second chunk, with
    // texture 4, can cause a warning.
    b.cells[0].chunks[0].texture = 3;
    b.animations[0].insts = {CellInstSpec{"c"}, CellInstSpec{"missing"}};
    const KvCharacterDef* def = Load(b.Xml());
    EXPECT_EQ(+def->cells[0].chunks[0].texture, 0);
    // A texture that is not found becomes -1 and a cell that is not found becomes kNoCell. Index 0
    // would not do for either, since it is a valid entry and would draw the wrong thing.
    EXPECT_EQ(+def->cells[0].chunks[1].texture, -1);
    EXPECT_EQ(def->animations[0].cellInsts[1].cell, KvCellInst::kNoCell);
    // Exactly two warnings, the cell's before the animation's. Chunks are numbered from 0, so the
    // second chunk is called chunk 1.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Character file '.\\t.xml': chunk 1 of cell 'c' names texture 4, which is not among the "
                           "type's textures; it draws nothing");
    EXPECT_EQ(warnings[1], "Character file '.\\t.xml': animation 'a' names the cell 'missing', which the type does "
                           "not have; it shows nothing");
}

TEST_F(CharacterDefTest, CountsAreCutToTheItemsPresent) {
    // The count attribute sets the upper limit and the items present set the other. Count 3 with
    // one item gives 1 and a warning; count 1 with two items gives 1 silently. A negative count
    // gives 0 with a warning, a missing one gives 0 without. A null warning here means that no
    // text is looked for.
    const struct {
        std::string xml;
        const char* warning;
        i32 textures;
        i32 animations;
    } cases[] = {
        {"<c><textures count=\"3\"><t>1</t></textures><cells count=\"0\" /></c>", "has count 3 but 1 items", 1, 0},
        {"<c><textures count=\"-2\"><t>1</t></textures></c>", "has a negative count (-2)", 0, 0},
        {"<c><textures><t>1</t></textures></c>", nullptr, 0, 0},
        {"<c><textures count=\"1\"><t>1</t><t>2</t></textures><animations count=\"0\"><a /></animations></c>",
         nullptr, 1, 0},
    };
    for (const auto& c : cases) {
        const KvCharacterDef* def = Load(c.xml);
        EXPECT_EQ(+def->textureCount, c.textures) << c.xml;
        EXPECT_EQ(+def->animationCount, c.animations) << c.xml;
        if (c.warning != nullptr) {
            EXPECT_TRUE(AnyWarningContains(c.warning)) << c.xml;
        }
        EXPECT_TRUE(AnyWarningContains("the type has no animations")) << c.xml;
    }
}

// Values too large for 16 bits wrap and are not clamped: 65537 is 0x10001 and leaves 1, and 70000
// leaves 4464. A width of 65535 keeps all its bits and is read back here as unsigned.
TEST_F(CharacterDefTest, SixteenBitFieldsKeepTheirLowBits) {
    CharacterTypeBuilder b;
    b.cells[0].chunks[0].x = 65537;
    b.cells[0].chunks[0].width = 65535;
    b.cells[0].chunks[0].destX = -3;
    b.animations[0].insts[0].bounds[0].w = 70000;
    const KvCharacterDef* def = Load(b.Xml());
    EXPECT_EQ(+def->cells[0].chunks[0].x, 1);
    EXPECT_EQ(static_cast<u16>(def->cells[0].chunks[0].width), 65535u);
    EXPECT_EQ(+def->cells[0].chunks[0].destX, -3);
    EXPECT_EQ(+def->animations[0].cellInsts[0].bounds[0].w, 70000 - 65536);
}

TEST_F(CharacterDefTest, AFileThatCannotBeReadGivesAnEmptyType) {
    warnings.clear();
    const KvCharacterLoadReport report = {CollectWarning, nullptr};
    KvCharacterDef* def = nullptr;
    u32 size = 0;
    // Calls the loader directly because the fixture's Load would first write a file. The return
    // value says that the read failed, but the output pointer is still set to a block that passes
    // the check and must be freed.
    EXPECT_FALSE(LoadCharacterTypeXml(u".\\nowhere.xml", &def, &game->fs, &report, &size));
    ASSERT_NE(def, nullptr);
    blocks.push_back(def);
    EXPECT_EQ(+def->animationCount, 0);
    EXPECT_EQ(+def->cellCount, 0);
    EXPECT_EQ(+def->scriptUid, 0);
    EXPECT_TRUE(KvCharacterDef::IsValidBlock(def, size));
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0], "Character file '.\\nowhere.xml': the file cannot be read; the type is empty");
}

// A copy at another address, relocated: every pointer lies at the same
// offset from its block as in the original.
TEST_F(CharacterDefTest, ARelocatedCopyPointsIntoItself) {
    CharacterTypeBuilder b;
    b.cells.push_back(CellSpec{"d", {ChunkSpec{}, ChunkSpec{}}});
    b.animations.push_back(AnimationSpec{"b", -1, {CellInstSpec{"d"}, CellInstSpec{"c"}}});
    b.TagAllBounds({"x", "y"});
    u32 size = 0;
    const KvCharacterDef* def = Load(b.Xml(), &size);
    // Words and not bytes, so the copy starts on a 4-byte boundary. The extra word covers a size
    // that is not a multiple of 4: 390 bytes give 97 + 1 words, which is 392 bytes.
    std::vector<u32> copyWords(size / 4 + 1, 0xDEADBEEF);
    KvCharacterDef* copy = reinterpret_cast<KvCharacterDef*>(copyWords.data());
    std::memcpy(copy, def, size);
    // Until this call the copied pointers still hold addresses inside the original block.
    // Everything read through the copy's arrays has to come after it.
    RelocateCharacterDef(copy);
    ASSERT_TRUE(KvCharacterDef::IsValidBlock(copy, size));
    EXPECT_EQ(At(copy, copy->pool), At(def, def->pool));
    EXPECT_EQ(At(copy, copy->cells[1].chunks), At(def, def->cells[1].chunks));
    EXPECT_EQ(At(copy, copy->animations[1].cellInsts), At(def, def->animations[1].cellInsts));
    EXPECT_EQ(At(copy, copy->animations[1].cellInsts[1].bounds[0].tags), At(def, def->animations[1].cellInsts[1].bounds[0].tags));
    // Texts are referred to by offset into the pool, so relocation has nothing to change there and
    // the pool bytes must stay identical.
    EXPECT_EQ(std::memcmp(copy->pool, def->pool, size - At(def, def->pool)), 0);
}

TEST_F(CharacterDefTest, TheCheckRefusesBlocksThatAreNotWholeTypes) {
    CharacterTypeBuilder b;
    b.TagAllBounds({"solid"});
    u32 size = 0;
    const KvCharacterDef* def = Load(b.Xml(), &size);
    std::vector<u32> words(size / 4 + 1);
    // Restores the shared buffer to the intact bytes, so each case starts with one defect only.
    // The pointer from an earlier call refers to the same buffer and sees the new contents.
    auto fresh = [&]() {
        std::memcpy(words.data(), def, size);
        return reinterpret_cast<KvCharacterDef*>(words.data());
    };
    // The copy is not relocated and its pointers still refer to the original, yet it passes. The
    // check can therefore run on a block before relocation and does not need the pointers to lie
    // inside it.
    ASSERT_TRUE(KvCharacterDef::IsValidBlock(fresh(), size));
    // Steps of 2 because the block ends in 16-bit characters. Even a block that lacks only its
    // last character is refused, and so is a size of 0.
    for (u32 cut = 0; cut < size; cut += 2) {
        EXPECT_FALSE(KvCharacterDef::IsValidBlock(fresh(), cut)) << "cut to " << cut << " bytes";
    }
    EXPECT_FALSE(KvCharacterDef::IsValidBlock(nullptr, size));
    // Offsets are taken from the intact original, since the copies are about to be damaged and
    // their pointers do not refer to themselves.
    const size_t inst = At(def, def->animations[0].cellInsts);
    const size_t chunk = At(def, def->cells[0].chunks);
    const size_t tag = At(def, def->animations[0].cellInsts[0].bounds[0].tags);
    // Each row overwrites 4 bytes at a byte offset. Offsets such as 20, 52 and 60 are fixed places
    // in the header, so they must be changed along with its layout. The values lie just past what
    // is allowed where possible: the type has one cell, so 1 is the first bad cell index, and -2
    // is the first bad texture below the permitted -1.
    const struct {
        const char* what;
        size_t offset;
        u32 value;
    } cases[] = {
        {"a cell index past the cells", inst, 1},
        {"a chunk texture past the textures", chunk + 16, 1},
        {"a chunk texture below -1", chunk + 16, 0xFFFFFFFE},
        {"a negative cell count", 52, 0xFFFFFFFF},
        {"an animation count past the block", 60, 1000},
        {"a spawn policy of 4", 20, 4},
        {"a destruction policy of 3", 24, 3},
        {"a tag outside the pool", tag, 0x10000},
        {"a name outside the pool", 0, 0x10000},
    };
    for (const auto& c : cases) {
        KvCharacterDef* bad = fresh();
        std::memcpy(reinterpret_cast<u8*>(bad) + c.offset, &c.value, 4);
        EXPECT_FALSE(KvCharacterDef::IsValidBlock(bad, size)) << c.what;
    }
    // Overwrites the last 16-bit character, the terminator of the last text. Without it a reader
    // of that text would run past the end of the block.
    KvCharacterDef* unterminated = fresh();
    reinterpret_cast<u8*>(unterminated)[size - 2] = 'x';
    EXPECT_FALSE(KvCharacterDef::IsValidBlock(unterminated, size)) << "a pool without its last terminator";
    // The loader itself stores kNoCell for a cell name that it cannot find, so the check must let
    // this value through although it is larger than any cell index.
    KvCharacterDef* unknown = fresh();
    const u32 none = KvCellInst::kNoCell;
    std::memcpy(reinterpret_cast<u8*>(unknown) + inst, &none, 4);
    EXPECT_TRUE(KvCharacterDef::IsValidBlock(unknown, size)) << "an unknown cell stays allowed";
}

}
}
