// Character drawing through the recording renderer: chunks as sprites with
// mirror and flip, the two passes around a layer's tiles, the clip window,
// tints, the stable draw-order sort and the colour swaps of a character's
// own palettes.

#include "characters/KvCharacterFixture.h"

namespace kvchar {
namespace {

using Id = KvBuiltinId;
using S = KvCharacterSlot;

class CharacterDrawTest : public CharacterTest {
protected:
    // The trace of one pass of a layer.
    std::vector<std::string> DrawPass(i32 layer, i32 pass) {
        ClearDrawTrace();
        KvCharacterManager::DrawLayer(Manager(), layer, pass);
        return DrawTrace();
    }
    std::vector<std::string> Sprites(i32 layer, i32 pass) {
        DrawPass(layer, pass);
        return DrawTraceWithPrefix("DrawSprite");
    }
};

// A chunk at dest (3, 2), 10 x 6, from (20, 30) of the texture, at (100, 50):
// mirrored it runs from 13 pixels left of the position to 3 pixels left.
TEST_F(CharacterDrawTest, ChunksMirrorAndFlipWithTheCharacter) {
    CharacterTypeBuilder t;
    t.cells[0].chunks = {ChunkSpec{20, 30, 10, 6, 3, 2, 0, 1}, ChunkSpec{20, 30, 10, 6, 3, 2, 1, 1}};
    AddType(11, t);
    StartEmpty({11});
    KvCharacter* c = Spawn(11, 100, 50);
    c->layer = 1;
    const struct {
        i32 mirror, flip;
        std::vector<std::string> sprites;
    } cases[] = {
        {0, 0, {"DrawSprite 103 52 10 6 20 30 0 0 tex1 -1", "DrawSprite 103 52 10 6 20 30 1 0 tex1 -1"}},
        {1, 0, {"DrawSprite 87 52 10 6 20 30 1 0 tex1 -1", "DrawSprite 87 52 10 6 20 30 0 0 tex1 -1"}},
        {0, 1, {"DrawSprite 103 42 10 6 20 30 0 1 tex1 -1", "DrawSprite 103 42 10 6 20 30 1 1 tex1 -1"}},
    };
    for (const auto& k : cases) {
        KvCharacter::SetInt(c, S::kMirror, k.mirror);
        KvCharacter::SetInt(c, S::kFlip, k.flip);
        EXPECT_EQ(Sprites(1, 1), k.sprites) << k.mirror << k.flip;
    }
}

// Without priority a character is drawn before the layer's tiles (pass 0),
// with it after them (pass 1); invisible characters, characters of other
// layers and characters without an id are not drawn; the full view is set
// again after every pass.
TEST_F(CharacterDrawTest, PassesLayersAndVisibility) {
    CharacterTypeBuilder t;
    t.cells[0].chunks = {ChunkSpec{0, 0, 16, 16, 0, 0, 0, 1}};
    AddType(11, t);
    StartEmpty({11});
    KvCharacter* behind = Spawn(11, 1, 0);
    KvCharacter::SetInt(behind, S::kPriority, 0);
    KvCharacter* front = Spawn(11, 2, 0);
    KvCharacter* hidden = Spawn(11, 3, 0);
    KvCharacter::SetInt(hidden, S::kVisible, 0);
    KvCharacter* other = Spawn(11, 4, 0);
    other->layer = 1;
    KvCharacter* unnamed = Spawn(11, 5, 0);
    unnamed->id = 0;
    EXPECT_EQ(DrawPass(0, 0), (std::vector<std::string>{"SetTint 0 00000000 00000000",
                                                        "DrawSprite 1 0 16 16 0 0 0 0 tex1 -1",
                                                        "SetClipWindow 0 0 320 240 0"}));
    EXPECT_EQ(Sprites(0, 1), std::vector<std::string>{"DrawSprite 2 0 16 16 0 0 0 0 tex1 -1"});
    EXPECT_EQ(Sprites(1, 1), std::vector<std::string>{"DrawSprite 4 0 16 16 0 0 0 0 tex1 -1"});
    EXPECT_EQ(front->id != 0 && hidden->id != 0, true);
}

// A layer that masks characters clips them to its window for the pass.
TEST_F(CharacterDrawTest, ALayerThatMasksCharactersClipsThem) {
    AddType(11, CharacterTypeBuilder{});
    StartEmpty({11});
    Spawn(11, 50, 50);
    KvLayer& layer = Level()->definition->layers[0];
    layer.windowX = 10;
    layer.windowY = 20;
    layer.windowW = 30;
    layer.windowH = 40;
    layer.windowInverted = 1;
    layer.windowMasksCharacters = 1;
    const std::vector<std::string> trace = DrawPass(0, 1);
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace.front(), "SetClipWindow 10 20 30 40 1");
    EXPECT_EQ(trace.back(), "SetClipWindow 0 0 320 240 0");
}

// amount x 255 rounded half up and clamped (0x00808081 / 2^32 x 255 is just
// above one half, 0x00808080 just below it); the amount reads back / 255.
TEST_F(CharacterDrawTest, TintsAreStoredInSteps0To255) {
    AddType(11, CharacterTypeBuilder{});
    StartEmpty({11});
    KvCharacter* c = Spawn(11, 0, 0);
    const struct {
        KvFixed amount;
        i32 stored;
    } cases[] = {{Fx(0, 0x80000000u), 128}, {Fx(2), 255}, {Fx(-1), 0}, {Fx(0, 0x00808081u), 1}, {Fx(0, 0x00808080u), 0}};
    for (const auto& k : cases) {
        BuiltinCall(Id::SetTint, c).Float(k.amount).Int(0x00FF0000).Int(0x00FFFFFF).Char(c).Run();
        EXPECT_EQ(c->tintAmount, k.stored) << k.amount.fraction;
    }
    BuiltinCall(Id::SetTint, c).Float(Fx(0, 0x80000000u)).Int(0x00FF0000).Int(0x00FFFFFF).Char(c).Run();
    BuiltinCall amount(Id::GetTintAmount, c);
    EXPECT_EQ(amount.Char(c).Run().ResultFloat(), Fx(0, 0x80808080u)) << "128/255";
    BuiltinCall colour(Id::GetTintColor, c);
    EXPECT_EQ(colour.Char(c).Run().ResultInt(), 0x00FF0000);
    BuiltinCall mask(Id::GetTintMask, c);
    EXPECT_EQ(mask.Char(c).Run().ResultInt(), 0x00FFFFFF);
    c->layer = 0;
    DrawPass(0, 1);
    EXPECT_EQ(DrawTraceWithPrefix("SetTint"), std::vector<std::string>{"SetTint 128 00FF0000 00FFFFFF"});
}

TEST_F(CharacterDrawTest, TheSortKeepsEqualOrdersInListOrder) {
    AddType(11, CharacterTypeBuilder{});
    StartEmpty({11});
    KvCharacter* a = Spawn(11, 0, 0);
    KvCharacter* b = Spawn(11, 0, 0);
    KvCharacter* c = Spawn(11, 0, 0);
    // List c, b, a; orders 5, 5, 1.
    c->drawOrder = 5;
    b->drawOrder = 5;
    a->drawOrder = 1;
    KvCharacterManager::PrepareDraw(Manager());
    EXPECT_EQ(Characters(), (std::vector<KvCharacter*>{a, c, b}));
    EXPECT_EQ(a->drawOrder, 0);
    EXPECT_EQ(c->drawOrder, 1);
    EXPECT_EQ(b->drawOrder, 2);
}

// A chunk whose texture uid is not in the type's list is kept with texture
// index -1 and draws nothing.
TEST_F(CharacterDrawTest, AChunkOfAnUnlistedTextureDrawsNothing) {
    CharacterTypeBuilder t;
    t.cells[0].chunks = {ChunkSpec{0, 0, 8, 8, 0, 0, 0, 9}, ChunkSpec{0, 0, 8, 8, 0, 0, 0, 1}};
    AddType(11, t);
    StartEmpty({11});
    Spawn(11, 0, 0);
    TakeLog();
    EXPECT_EQ(Sprites(0, 1), std::vector<std::string>{"DrawSprite 0 0 8 8 0 0 0 0 tex1 -1"});
}

// Texture 2 has the set "shirt" (entry 3, green; option red), texture 3
// the set "shirt" too (entry 4, blue; option red is dark red) and texture
// 1 none: every texture with the set is written, the last one is read.
TEST_F(CharacterDrawTest, ColourSwapsWriteEveryPaletteWithTheSet) {
    swapTextures = {{2, {SwapSetSpec{5, u"shirt", 3, 0xFF00FF00u, {{u"red", 0xFFFF0000u}}}}},
                    {3, {SwapSetSpec{6, u"shirt", 4, 0xFF0000FFu, {{u"red", 0xFF800000u}}}}}};
    CharacterTypeBuilder t;
    t.textures = {1, 2, 3};
    AddType(11, t);
    StartEmpty({11});
    KvCharacter* c = Spawn(11, 0, 0);
    ASSERT_EQ(c->swapStates[0], kNoPalette);
    ASSERT_TRUE(IsPalette(c->swapStates[1]) && IsPalette(c->swapStates[2]));
    auto swapped = [&](const std::string& set) {
        BuiltinCall call(Id::GetSwappedColor, c);
        return static_cast<u32>(call.Str(set).Char(c).Run().ResultInt());
    };
    EXPECT_EQ(swapped("shirt"), 0xFF0000FFu) << "the default colour of the last texture's set";
    EXPECT_EQ(swapped("hat"), 0u) << "no texture has the set";
    BuiltinCall target(Id::GetSwapColorTarget, c);
    EXPECT_EQ(static_cast<u32>(target.Str("shirt").Str("red").Char(c).Run().ResultInt()), 0xFFFF0000u)
        << "the first texture with the set";

    BuiltinCall(Id::SwapColor, c).Str("shirt").Str("red").Char(c).Run();
    EXPECT_EQ(c->swapStates[1]->colours[3], 0xFFFF0000u);
    EXPECT_EQ(c->swapStates[2]->colours[4], 0xFF800000u);
    EXPECT_EQ(swapped("shirt"), 0xFF800000u);
    BuiltinCall(Id::SwapColorDirect, c).Str("shirt").Int(0x12345678).Char(c).Run();
    EXPECT_EQ(c->swapStates[1]->colours[3], 0x12345678u);
    EXPECT_EQ(swapped("shirt"), 0x12345678u);
    BuiltinCall(Id::SwapColor, c).Str("shirt").Str("<default>").Char(c).Run();
    EXPECT_EQ(c->swapStates[1]->colours[3], 0xFF00FF00u);

    // Dirty palettes are uploaded once, at the next preparation.
    ClearDrawTrace();
    KvCharacterManager::PrepareDraw(Manager());
    EXPECT_EQ(c->swapStates[1]->dirty, 0u);
    EXPECT_EQ(c->swapStates[2]->dirty, 0u);
    const auto* texture2 = static_cast<const KvFakeGraphicsResource*>(c->type->def->textures[1].resource);
    const i32 uploads = texture2->paletteUploads;
    KvCharacterManager::PrepareDraw(Manager());
    EXPECT_EQ(texture2->paletteUploads, uploads);
}

}
}
