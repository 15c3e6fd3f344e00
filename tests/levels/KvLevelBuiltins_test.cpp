// The level and layer built-ins as the dispatcher calls them: argument
// addresses in, result by return type, on a started level of the builder,
// judged by the level's state, the results and the IDE log.

#include "levels/KvLevelBuiltins.h"

#include "audio/KvSoundManager.h"
#include "characters/KvCharacter.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvTextureData.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelFixture.h"
#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"
#include "support/KvFakeIdePipe.h"
#include "support/KvBuiltinTestCall.h"
#include "support/KvSwapTextureData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Id = KvBuiltinId;
using T = KvScriptType;
using kvlevel::BuilderPlacement;
using kvlevel::LevelBuilder;
using Lines = std::vector<std::string>;

// Calls the level built-ins through the hook dispatcher and judges them by the level's state, the
// value left in the destination slot and the log. Text, Int, Box and their like make argument
// slots that live as long as the fixture; Call hands them over with a script frame on the test's
// own heap; the Result helpers prefill a destination, call and read it back. TearDown releases the
// argument strings and then expects that heap to be empty, so a leaked list or string fails the
// test. LevelSwapTest adds fake textures with colour sets to the same fixture.
constexpr KvFixed F(i32 whole, u32 fraction = 0) {
    return KvFixed{whole, fraction};
}

// A character as the level built-ins read it: only its record's fields.
struct FakeCharacter {
    // Zeroed storage for the record with room for 32 script slots behind it. No constructor runs,
    // so a fresh one has layer 0, owner player 0 and is not destroyed; the alignment makes the
    // cast in Ref usable.
    alignas(8) u8 bytes[sizeof(KvCharacter) + 32 * kScriptSlotBytes] = {};
    KvCharacter* Ref() { return reinterpret_cast<KvCharacter*>(bytes); }
};

class LevelBuiltinsTest : public kvlevel::LevelFixture {
protected:
    static constexpr u32 kStackBytes = 1u << 20;
    KvHeap stack = {};
    KvBuiltinHook previousHook = nullptr;
    KvSoundManager sound = {};
    // Slots made by Text. Each holds a script string that must be released before the slot itself
    // is deleted.
    std::vector<u8*> owned;
    FakeCharacter meRecord;
    KvCharacter* me = nullptr;          // the running character of the calls; none when null

    void SetUp() override {
        LevelFixture::SetUp();
        // Script values get a heap of their own, so its count of bytes in use at the end concerns
        // this test alone.
        KvHeap::Init(&stack, std::malloc(kStackBytes), kStackBytes, nullptr);
        KvScriptVm::Init();
        // Must be read before Install puts the levels' hook in its place, or TearDown could not
        // restore it.
        previousHook = KvBuiltinHooks::Get(KvBuiltinOwner::Levels);
        KvLevelBuiltins::Install();
        TheApp()->sound = &sound;
        // The window clamps and viewport boxes expected below are computed from this 320 by 240
        // view.
        KvView::width = 320;
        KvView::height = 240;
    }
    void TearDown() override {
        // Two passes in this order: the release reads the slot, so the slot's memory has to
        // outlive it. Both come before the heap is checked for leftovers.
        for (u8* s : owned) KvScriptValue::Release(s, T::String);
        for (u8* s : owned) delete[] s;
        KvBuiltinHooks::Set(KvBuiltinOwner::Levels, previousHook);
        // The sound manager is a member of this fixture, so the app must not keep its address.
        TheApp()->sound = nullptr;
        EXPECT_EQ(KvHeap::BytesInUse(&stack, KvAllocTag::All), 0u) << "every script list and string freed";
        // Comes after the count above, since the heap being counted lies in this block.
        std::free(stack.base);
        LevelFixture::TearDown();
    }

    // A level with the layers base, mid and front and the log on the fake IDE pipe.
    void StartLevel(LevelBuilder b = LevelBuilder()) {
        // Replaces whatever layers the caller's builder had, so that \"base\", \"mid\" and
        // \"front\" are indexes 0, 1 and 2 in each test.
        b.layers = {"base", "mid", "front"};
        Start(b);
        KvLevelTestApp::OpenIdeLink();
    }

    // The slot comes from new and the string from the script heap, so the two need separate
    // clean-up; recording the slot in owned arranges both.
    u8* Text(const std::u16string& text) {
        u8* slot = new u8[kScriptSlotBytes];
        KvSlot::SetPtr(slot, KvScriptString::Create(&stack, text.c_str(), static_cast<i32>(text.size()),
                                                    static_cast<i32>(text.size()) + 1));
        owned.push_back(slot);
        return slot;
    }
    // Fills both halves of the 8-byte slot, so the half beside the integer is zero and not left
    // undefined.
    u8* Int(i32 v) {
        const i32 slot[2] = {v, 0};
        return Value(slot, sizeof slot);
    }
    // The returned address stays good when later arguments are added: growing the outer vector
    // moves the inner vectors, and a moved vector keeps its buffer.
    u8* Value(const void* bytes, u32 size) {
        plainValues.emplace_back(size);
        std::memcpy(plainValues.back().data(), bytes, size);
        return plainValues.back().data();
    }
    u8* Fixed(KvFixed v) { return Value(&v, sizeof v); }
    u8* Vector(i32 x, i32 y) {
        const KvVector v = {F(x), F(y)};
        return Value(&v, sizeof v);
    }
    u8* Box(i32 l, i32 t, i32 r, i32 b) {
        const KvBox v = {F(l), F(t), F(r), F(b)};
        return Value(&v, sizeof v);
    }
    // Copies the pointer, not the record, so a null character can be passed as an argument too.
    u8* Character(KvCharacter* c) { return Value(&c, sizeof c); }

    // The running character is taken from the fixture at the time of the call, so a test switches
    // it by assigning me. A call without a destination passes 255 in place of destination 0.
    void Call(Id id, std::vector<u8*> args, u8* dest = nullptr) {
        KvScriptFrame frame = {};
        frame.heap = &stack;
        frame.me = me;
        KvBuiltinCall call = MakeBuiltinCall(static_cast<u32>(id), args.data(), static_cast<u32>(args.size()), dest,
                                             dest != nullptr ? 0 : 255, &frame);
        KvBuiltinHooks::Dispatch(&call);
    }
    i32 IntResult(Id id, std::vector<u8*> args) {
        alignas(8) u8 result[kScriptSlotBytes];
        // A filler no test expects, so a built-in that leaves its destination unwritten is
        // noticed. The other Result helpers prefill for the same reason.
        KvSlot::SetInt(result, 0x5A5A5A5A);
        Call(id, args, result);
        return KvSlot::Int(result);
    }
    KvFixed FixedResult(Id id, std::vector<u8*> args) {
        alignas(8) u8 result[kScriptSlotBytes];
        KvSlot::SetFixed(result, F(99, 99));
        Call(id, args, result);
        return KvSlot::Fixed(result);
    }
    KvVector VectorResult(Id id, std::vector<u8*> args) {
        alignas(8) u8 result[2 * kScriptSlotBytes];
        // A vector takes two slots and a box four; the fill covers them all, so a half-written
        // result shows.
        std::memset(result, 0x77, sizeof result);
        Call(id, args, result);
        return KvSlot::Vector(result);
    }
    std::vector<i32> BoxResult(Id id, std::vector<u8*> args) {
        alignas(8) u8 result[4 * kScriptSlotBytes];
        std::memset(result, 0x77, sizeof result);
        Call(id, args, result);
        const KvBox b = KvSlot::Box(result);
        // The OR is 0 only if all four fractions are 0, so returning just the whole parts loses
        // nothing.
        EXPECT_EQ(b.left.fraction | b.top.fraction | b.right.fraction | b.bottom.fraction, 0u) << "whole pixels";
        return {b.left.whole, b.top.whole, b.right.whole, b.bottom.whole};
    }
    std::u16string StringResult(Id id, std::vector<u8*> args) {
        alignas(8) u8 result[kScriptSlotBytes];
        // The destination already owns a string, as a script variable may. The built-in has to
        // release it when it stores the new one, or the heap check in TearDown finds it.
        KvSlot::SetPtr(result, KvScriptString::Create(&stack, u"stale", 5, 6));
        Call(id, args, result);
        // The text is copied out before the release, which may free the string.
        std::u16string text = SlotText(result);
        KvScriptValue::Release(result, T::String);
        return text;
    }
    std::vector<std::u16string> StringListResult(Id id, std::vector<u8*> args) {
        alignas(8) u8 result[kScriptSlotBytes];
        // List results start from an existing empty list of the right element type, which is
        // released after its items are copied out.
        KvSlot::SetPtr(result, KvScriptList::Create(&stack, T::String, 1));
        Call(id, args, result);
        std::vector<std::u16string> out;
        KvScriptList* l = KvSlot::Ptr<KvScriptList>(result);
        for (i32 i = 0; i < l->count; ++i) out.push_back(SlotText(KvScriptList::Items(l) + i * kScriptSlotBytes));
        KvScriptValue::Release(result, T::List);
        return out;
    }
    // Returns the bare pointers, so tests compare which records were found and not what they
    // contain.
    std::vector<KvCharacter*> CharacterListResult(Id id, std::vector<u8*> args) {
        alignas(8) u8 result[kScriptSlotBytes];
        KvSlot::SetPtr(result, KvScriptList::Create(&stack, T::Character, 1));
        Call(id, args, result);
        std::vector<KvCharacter*> out;
        KvScriptList* l = KvSlot::Ptr<KvScriptList>(result);
        for (i32 i = 0; i < l->count; ++i) out.push_back(KvSlot::Ptr<KvCharacter>(KvScriptList::Items(l) + i * kScriptSlotBytes));
        KvScriptValue::Release(result, T::List);
        return out;
    }

    KvLayer& Layer(i32 i) { return level->definition->layers[i]; }
    // Clears the pipe after reading, so each check sees just the lines logged since the one
    // before.
    Lines TakeLog() {
        Lines lines = KvLevelTestApp::LogLines();
        FakeIdePipe().fromEngine.clear();
        return lines;
    }

    std::vector<std::vector<u8>> plainValues;     // argument values other than strings
};

// ---- Layers ----

TEST_F(LevelBuiltinsTest, TintAmountsRoundHalvesUpAndClampTheShare) {
    StartLevel();
    // The stored amount is the share times 255, rounded to nearest with halves up and clamped to
    // 0..255. Near one half: 0x00808081 * 255 = 2147483775, just over 2^31 (half a unit), which
    // gives 1; 0x00808080 * 255 = 2147483520 is just under it and gives 0.
    const struct {
        KvFixed share;
        i32 stored;
    } cases[] = {
        {F(0, 0x80000000), 128},    // 127.5 rounds up
        {F(-3), 0},
        {F(7), 255},
        {F(1), 255},
        {F(0), 0},
        {F(0, 858993459), 51},      // 0.2: 50.99999...
        {F(0, 0x00808081), 1},      // just above 1/510, whose tint is exactly one half
        {F(0, 0x00808080), 0},      // just below it
        {F(-1, 0xFFFFFFFF), 0},
    };
    for (const auto& c : cases) {
        Call(Id::SetLayerTint, {Fixed(c.share), Int(static_cast<i32>(0xFF102030)), Int(6), Text(u"mid")});
        EXPECT_EQ(Layer(1).tintAmount, c.stored) << c.share.whole << "." << c.share.fraction;
    }
    Call(Id::SetLayerTint, {Fixed(F(0, 0x80000000)), Int(static_cast<i32>(0xFF102030)), Int(6), Text(u"mid")});
    // The getter returns the stored byte over 255, not the 0.5 that was set. 128 * 2^32 / 255 is
    // 2155905152.50..., and the part after the point is dropped; rounding to nearest would end in
    // 81.
    EXPECT_EQ(FixedResult(Id::GetLayerTintAmount, {Text(u"mid")}), F(0, 0x80808080)) << "128 / 255";
    EXPECT_EQ(IntResult(Id::GetLayerTintColor, {Text(u"mid")}), static_cast<i32>(0xFF102030));
    EXPECT_EQ(IntResult(Id::GetLayerTintMask, {Text(u"mid")}), 6);
    EXPECT_EQ(Layer(0).tintAmount, 0) << "only the named layer";
    EXPECT_EQ(TakeLog(), Lines{});

    // Layer names are case-sensitive, so \"Mid\" is unknown. The setter then changes nothing and
    // the getters return 0, with one warning for each call.
    Call(Id::SetLayerTint, {Fixed(F(1)), Int(1), Int(1), Text(u"Mid")});
    EXPECT_EQ(FixedResult(Id::GetLayerTintAmount, {Text(u"nope")}), F(0));
    EXPECT_EQ(IntResult(Id::GetLayerTintColor, {Text(u"nope")}), 0);
    EXPECT_EQ(IntResult(Id::GetLayerTintMask, {Text(u"nope")}), 0);
    EXPECT_EQ(TakeLog(), (Lines{"WARN:unknown layer: 'Mid'", "WARN:unknown layer: 'nope'", "WARN:unknown layer: 'nope'",
                                "WARN:unknown layer: 'nope'"}));
    EXPECT_EQ(Layer(1).tintAmount, 128);
}

TEST_F(LevelBuiltinsTest, LayerWindowsClampToTheViewAndKeepTheMasksAsGiven) {
    StartLevel();
    // Each edge is clamped by itself, to 0..320 across and 0..240 down, and the size is taken
    // afterwards. -10..5000 becomes 0..320, width 320; 400..500 becomes 320..320, width 0; 100..50
    // is within range and stays at width -50.
    const struct {
        std::vector<i32> box;
        i32 x, y, w, h;
    } cases[] = {
        {{-10, 20, 5000, 30}, 0, 20, 320, 10},
        {{100, 0, 50, 10}, 100, 0, -50, 10},        // right left of left: a negative width
        {{400, 300, 500, 600}, 320, 240, 0, 0},
        {{0, 0, 320, 240}, 0, 0, 320, 240},
    };
    for (const auto& c : cases) {
        Call(Id::SetLayerWindow, {Box(c.box[0], c.box[1], c.box[2], c.box[3]), Int(5), Text(u"front"), Int(7), Int(-2)});
        const KvLayer& l = Layer(2);
        EXPECT_EQ((std::vector<i32>{l.windowX, l.windowY, l.windowW, l.windowH}), (std::vector<i32>{c.x, c.y, c.w, c.h}))
            << c.box[0] << " " << c.box[1] << " " << c.box[2] << " " << c.box[3];
    }
    Call(Id::SetLayerWindow, {Box(-10, 20, 5000, 30), Int(5), Text(u"front"), Int(7), Int(-2)});
    // The window is stored as position and size but returned as edges, so the bottom is 20 + 10 =
    // 30.
    EXPECT_EQ(BoxResult(Id::GetLayerWindowBox, {Text(u"front")}), (std::vector<i32>{0, 20, 320, 30}));
    // The invert argument 5 is reduced to 1, while the block and character values 7 and -2 come
    // back unchanged.
    EXPECT_EQ(IntResult(Id::GetLayerWindowInvert, {Text(u"front")}), 1);
    EXPECT_EQ(IntResult(Id::GetLayerWindowBlocks, {Text(u"front")}), 7);
    EXPECT_EQ(IntResult(Id::GetLayerWindowChars, {Text(u"front")}), -2);
    Call(Id::SetLayerWindow, {Box(1, 1, 2, 2), Int(0), Text(u"front"), Int(0), Int(0)});
    EXPECT_EQ(IntResult(Id::GetLayerWindowInvert, {Text(u"front")}), 0);
    EXPECT_EQ(TakeLog(), Lines{});

    Call(Id::SetLayerWindow, {Box(1, 1, 2, 2), Int(1), Text(u"gone"), Int(1), Int(1)});
    EXPECT_EQ(BoxResult(Id::GetLayerWindowBox, {Text(u"gone")}), (std::vector<i32>{0, 0, 0, 0}));
    EXPECT_EQ(IntResult(Id::GetLayerWindowInvert, {Text(u"gone")}), 0);
    EXPECT_EQ(IntResult(Id::GetLayerWindowBlocks, {Text(u"gone")}), 0);
    EXPECT_EQ(IntResult(Id::GetLayerWindowChars, {Text(u"gone")}), 0);
    // Five calls with the unknown layer, the setter and four getters, leave five lines.
    EXPECT_EQ(TakeLog().size(), 5u);
}

TEST_F(LevelBuiltinsTest, VisibilityAndMovingCharactersBetweenLayers) {
    StartLevel();
    Call(Id::SetLayerVisible, {Text(u"front"), Int(0)});
    EXPECT_EQ(Layer(2).visible, 0);
    Call(Id::SetLayerVisible, {Text(u"front"), Int(-9)});
    EXPECT_EQ(Layer(2).visible, 1) << "any non-zero value shows the layer";
    // A fresh record is on layer 0, so the 2 read below can only come from the call.
    FakeCharacter other;
    Call(Id::MoveToLayer, {Text(u"front"), Character(other.Ref())});
    EXPECT_EQ(other.Ref()->layer, 2);
    EXPECT_EQ(TakeLog(), Lines{});
    // Either failure leaves the character where it was: an unknown layer logs a warning, a null
    // character an error.
    Call(Id::MoveToLayer, {Text(u"nope"), Character(other.Ref())});
    Call(Id::MoveToLayer, {Text(u"base"), Character(nullptr)});
    Call(Id::SetLayerVisible, {Text(u"nope"), Int(0)});
    EXPECT_EQ(other.Ref()->layer, 2);
    EXPECT_EQ(TakeLog(), (Lines{"WARN:No such layer: 'nope'", "EROR:unassigned character reference",
                                "WARN:No such layer: 'nope'"}));
}

// ---- Viewports ----

TEST_F(LevelBuiltinsTest, ViewportsFollowTheRunningCharactersPlayer) {
    StartLevel();
    // Asked about an unknown layer, the getters warn and answer with the view at the origin, or
    // with position 0, 0.
    EXPECT_EQ(BoxResult(Id::GetViewport, {Text(u"nope")}), (std::vector<i32>{0, 0, 320, 240}));
    const KvVector none = VectorResult(Id::GetViewportPosition, {Text(u"nope")});
    EXPECT_EQ(none.x, F(0));
    EXPECT_EQ(none.y, F(0));
    EXPECT_EQ(TakeLog(), (Lines{"WARN:No such layer: 'nope'", "WARN:No such layer: 'nope'"}));
    const KvVector size = VectorResult(Id::GetViewportSize, {});
    EXPECT_EQ(size.x, F(320));
    EXPECT_EQ(size.y, F(240));

    Call(Id::SetViewportPosition, {Vector(40, 8), Text(u"mid")});
    // The box is the layer's position plus the view size: 40 + 320 = 360 and 8 + 240 = 248. The
    // base layer has its own position and stays at 0, 0.
    EXPECT_EQ(BoxResult(Id::GetViewport, {Text(u"mid")}), (std::vector<i32>{40, 8, 360, 248}));
    EXPECT_EQ(BoxResult(Id::GetViewport, {Text(u"base")}), (std::vector<i32>{0, 0, 320, 240}));
    const KvVector stored = VectorResult(Id::GetViewportPosition, {Text(u"mid")});
    EXPECT_EQ(stored.x, F(40));
    EXPECT_EQ(stored.y, F(8));
    Call(Id::SetViewportPosition, {Vector(16, 24), Text(u"")});
    for (const char16_t* name : {u"base", u"mid", u"front"}) {
        EXPECT_EQ(BoxResult(Id::GetViewport, {Text(name)}), (std::vector<i32>{16, 24, 336, 264})) << "every layer";
    }
    // Unlike the getters, the setter logs nothing for an unknown layer.
    Call(Id::SetViewportPosition, {Vector(99, 99), Text(u"nope")});
    EXPECT_EQ(BoxResult(Id::GetViewport, {Text(u"base")}), (std::vector<i32>{16, 24, 336, 264}));
    EXPECT_EQ(TakeLog(), Lines{}) << "an unknown layer changes nothing, quietly";

    // Player 1's character moves player 1's viewport; the local player's stays.
    me = meRecord.Ref();
    // From here the calls run as player 1. The new position goes to targetViewports[1][0], player
    // first and layer second, and GetViewport still gives the 16, 24 set earlier.
    me->ownerPlayer = 1;
    Call(Id::SetViewportPosition, {Vector(64, 32), Text(u"base")});
    EXPECT_EQ(level->targetViewports[1][0].x, 64);
    EXPECT_EQ(level->targetViewports[1][0].y, 32);
    EXPECT_EQ(BoxResult(Id::GetViewport, {Text(u"base")}), (std::vector<i32>{16, 24, 336, 264}));
}

// ---- Level, music, spawning ----

TEST_F(LevelBuiltinsTest, LevelPropertiesAndRequests) {
    StartLevel();
    // The top byte 0x80 is not kept: the first stored byte is 255, followed by FF, 80 and 40 as
    // 255, 128 and 64.
    Call(Id::SetBGColor, {Int(static_cast<i32>(0x80FF8040))});
    const u8* bg = level->definition->bgColor;
    EXPECT_EQ((std::vector<u8>{bg[0], bg[1], bg[2], bg[3]}), (std::vector<u8>{255, 255, 128, 64}));
    Call(Id::SetLevelAnimSpeed, {Fixed(F(-2, 0x40000000))});
    EXPECT_EQ(level->blockAnimationSpeed, F(-2, 0x40000000)) << "taken unchecked";
    // The level keeps the opposite flag, so 0 stores 1, and a non-zero value such as 3 stores 0.
    Call(Id::SetSpawningEnabled, {Int(0)});
    EXPECT_EQ(level->spawningDisabled, 1);
    Call(Id::SetSpawningEnabled, {Int(3)});
    EXPECT_EQ(level->spawningDisabled, 0);
    level->currentLevelName = u"lv1-2";
    EXPECT_EQ(StringResult(Id::GetLevelName, {}), u"lv1-2");
    level->currentLevelName = nullptr;
    EXPECT_EQ(StringResult(Id::GetLevelName, {}), u"");
    // An unknown name logs an error and leaves the pending index at -1, so no level change is
    // queued.
    Call(Id::ChangeToLevel, {Text(u"nowhere")});
    EXPECT_EQ(level->pendingLevelIndex, -1);
    EXPECT_EQ(TakeLog(), Lines{"EROR:Unknown level: 'nowhere'"});
}

TEST_F(LevelBuiltinsTest, LevelMusicStopsOnlyWhatIsSet) {
    StartLevel();
    EXPECT_EQ(StringResult(Id::GetDefaultLevelMusic, {}), u"") << "a level without a song";
    // Sets an id by hand without starting a sound; stopping resets it to -1. The second stop finds
    // -1 and does nothing, and neither call logs, as the check at the end shows.
    level->levelMusicUid = 9;
    Call(Id::StopLevelMusic, {});
    EXPECT_EQ(level->levelMusicUid, -1);
    Call(Id::StopLevelMusic, {});
    EXPECT_EQ(level->levelMusicUid, -1);
    // A song that cannot be found leaves the id at -1, so there is nothing to stop later.
    Call(Id::PlayLevelMusic, {Text(u"anthem")});
    EXPECT_EQ(level->levelMusicUid, -1);
    EXPECT_EQ(TakeLog(), Lines{"WARN:Unknown sound: 'anthem'"});
}

// ---- Collision tags ----

TEST_F(LevelBuiltinsTest, CollisionTagsComeFromTheRunningCharactersLayer) {
    LevelBuilder b;
    // The first block fills two columns of the base layer; the second fills one cell and is placed
    // in column 1 of the mid layer, x from 16 to 32.
    b.AddFilledBlock(2, 1, 0, 0, {"solid", "water"});
    b.AddFilledBlock(1, 1, 0, 0, {"lava"});
    b.AddInst(0, 0, 0, 0, 0);
    b.AddInst(1, 1, 0, 0, 1);
    StartLevel(b);
    me = meRecord.Ref();
    me->layer = 0;
    EXPECT_EQ(StringListResult(Id::GetLevelCollisionTags, {Box(0, 0, 32, 16)}),
              (std::vector<std::u16string>{u"solid", u"water"}));
    me->layer = 1;
    EXPECT_EQ(StringListResult(Id::GetLevelCollisionTags, {Box(0, 0, 32, 16)}), (std::vector<std::u16string>{u"lava"}));
    // This area ends at x = 16, exactly where the lava begins. Sharing an edge does not count as
    // overlap.
    EXPECT_EQ(StringListResult(Id::GetLevelCollisionTags, {Box(0, 0, 16, 16)}), std::vector<std::u16string>{})
        << "the lava block lies in the second column";
    EXPECT_EQ(StringListResult(Id::GetCollisionTags, {Box(0, 0, 32, 16)}), (std::vector<std::u16string>{u"lava"}))
        << "no characters, so only the tiles' tags";
    me->layer = 7;
    EXPECT_EQ(StringListResult(Id::GetLevelCollisionTags, {Box(0, 0, 32, 16)}), std::vector<std::u16string>{})
        << "a layer the level does not have holds no tiles";
    // The layer is taken from the running character, so without one there is no layer to search
    // and the list is empty.
    me = nullptr;
    EXPECT_EQ(StringListResult(Id::GetLevelCollisionTags, {Box(0, 0, 32, 16)}), std::vector<std::u16string>{});
}

// ---- Tagged placements ----

TEST_F(LevelBuiltinsTest, FindInstancesTakesTheLiveSpawnedCharactersInPlacementOrder) {
    // Placements 0, 2, 3 and 4 share the tag \"guard\". Two of them are ruled out below, which
    // leaves 3 and 4 as the expected answers.
    LevelBuilder b;
    // Types the game does not have: nothing spawns by itself.
    for (const char* tag : {"guard", "boss", "guard", "guard", "guard", "Guard"}) {
        BuilderPlacement p;
        p.typeUid = 77;
        p.tag = tag;
        b.placements.push_back(p);
    }
    StartLevel(b);
    // Drops the lines logged by the start, so the closing check covers the searches alone.
    TakeLog();
    FakeCharacter c[6];
    // Links the fake records by hand, standing in for characters the level would have spawned.
    for (i32 i = 0; i < 6; ++i) level->definition->placements[i].spawned = c[i].Ref();
    c[2].Ref()->destroyed = 1;
    level->definition->placements[0].spawned = nullptr;

    alignas(8) u8 one[kScriptSlotBytes];
    // Starts with a real pointer, so a null found later must have been written by the built-in.
    KvSlot::SetPtr(one, meRecord.Ref());
    Call(Id::FindInstance, {Text(u"guard")}, one);
    EXPECT_EQ(KvSlot::Ptr<KvCharacter>(one), c[3].Ref()) << "placement 0 has none, placement 2's is destroyed";
    Call(Id::FindInstance, {Text(u"dragon")}, one);
    EXPECT_EQ(KvSlot::Ptr<KvCharacter>(one), nullptr);
    // The count is an upper limit: 1 stops at the first match, 5 returns the two there are, 0
    // returns none, and -1 sets no limit.
    const struct {
        i32 count;
        std::vector<KvCharacter*> found;
    } cases[] = {
        {2, {c[3].Ref(), c[4].Ref()}},
        {1, {c[3].Ref()}},
        {5, {c[3].Ref(), c[4].Ref()}},
        {0, {}},
        {-1, {c[3].Ref(), c[4].Ref()}},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(CharacterListResult(Id::FindInstances, {Text(u"guard"), Int(k.count)}), k.found) << k.count;
    }
    EXPECT_EQ(CharacterListResult(Id::FindInstances, {Text(u"Guard"), Int(-1)}),
              (std::vector<KvCharacter*>{c[5].Ref()})) << "tags are case-sensitive";
    // The records are locals of this test, so the level must let go of them before the fixture
    // tears it down.
    for (i32 i = 0; i < 6; ++i) level->definition->placements[i].spawned = nullptr;
    EXPECT_EQ(TakeLog(), Lines{});
}

// ---- Colour swaps of the level's textures ----

class LevelSwapTest : public LevelBuiltinsTest {
protected:
    KvFakeGraphicsResource* swaps[2] = {};
    // The level's own texture records, put back before the base fixture takes the level down.
    KvLevelTexture saved[2] = {};

    // Texture 0 recolours "skin" at entry 3; texture 1 "skin" at entry 5 and "hair" at entry 9.
    void SetUp() override {
        LevelBuiltinsTest::SetUp();
        LevelBuilder b;
        b.textures = {1, 2};
        StartLevel(b);
        // The two textures keep \"skin\" at different palette entries and, in texture 1, behind
        // \"hair\". A swap therefore has to find the set by name in each texture and cannot reuse
        // an entry number.
        const std::vector<KvSwapSetSpec> sets[2] = {
            {{0, u"skin", 3, 0xFF111111, {{u"red", 0xFFFF0000}, {u"green", 0xFF00FF00}}}},
            {{0, u"hair", 9, 0xFF999999, {{u"grey", 0xFF808080}}},
             {0, u"skin", 5, 0xFF222222, {{u"blue", 0xFF0000FF}, {u"red", 0xFFEE0000}}}},
        };
        for (i32 i = 0; i < 2; ++i) {
            KvLevelTexture& t = level->definition->textures[i];
            saved[i] = t;
            swaps[i] = KvFakeGraphicsResource::Create(i == 0 ? "swapA" : "swapB");
            swaps[i]->data = MakeSwapTextureData(sets[i]);
            t.resource = swaps[i];
            t.palette = swaps[i]->CreatePalette();
            ASSERT_TRUE(IsPalette(t.palette));
        }
    }
    // The palette is destroyed through its resource, so the resource is freed last. Restoring the
    // saved record then leaves the level with what it had before SetUp, ready for the base
    // TearDown.
    void TearDown() override {
        for (i32 i = 0; i < 2; ++i) {
            KvLevelTexture& t = level->definition->textures[i];
            KvGraphicsResource::DestroyPalette(swaps[i], t.palette);
            KvGraphicsResource::ReleaseData(swaps[i]);
            KvHeap::FreePtr(GeneralPool(), swaps[i]);
            t = saved[i];
        }
        LevelBuiltinsTest::TearDown();
    }
    KvPalette* Palette(i32 i) { return level->definition->textures[i].palette; }
    u32 Swapped(const char16_t* set) { return static_cast<u32>(IntResult(Id::GetLevelSwappedColor, {Text(set)})); }
};

TEST_F(LevelSwapTest, DirectSwapsWriteEveryPaletteWithTheSet) {
    // Both textures have the set, with 0xFF111111 and 0xFF222222 as the colours at the start; the
    // answer is texture 1's.
    EXPECT_EQ(Swapped(u"skin"), 0xFF222222u) << "the last texture that has the set";
    // Cleared by hand so that a 1 found afterwards must come from the swap.
    Palette(0)->dirty = 0;
    Palette(1)->dirty = 0;
    Call(Id::SwapLevelColorDirect, {Text(u"skin"), Int(0x12345678)});
    // One call writes the same colour at entry 3 of the first palette and entry 5 of the second.
    EXPECT_EQ(Palette(0)->colours[3], 0x12345678u);
    EXPECT_EQ(Palette(1)->colours[5], 0x12345678u);
    EXPECT_EQ(Palette(0)->dirty, 1);
    EXPECT_EQ(Palette(1)->dirty, 1);
    Palette(0)->dirty = 0;
    Palette(1)->dirty = 0;
    Call(Id::SwapLevelColorDirect, {Text(u"hair"), Int(0x0BADBEEF)});
    EXPECT_EQ(Palette(0)->dirty, 0) << "a texture without the set is untouched";
    EXPECT_EQ(Palette(1)->colours[9], 0x0BADBEEFu);
    EXPECT_EQ(Swapped(u"hair"), 0x0BADBEEFu);
    EXPECT_EQ(Swapped(u"eyes"), 0u) << "no texture has the set";
}

TEST_F(LevelSwapTest, OptionSwapsAndTheirTargets) {
    // Both sets have a \"red\" but with different colours, so the two palettes end up with
    // different values.
    Call(Id::SwapLevelColor, {Text(u"skin"), Text(u"red")});
    EXPECT_EQ(Palette(0)->colours[3], 0xFFFF0000u);
    EXPECT_EQ(Palette(1)->colours[5], 0xFFEE0000u) << "each texture's own option of that name";
    Call(Id::SwapLevelColor, {Text(u"skin"), Text(u"green")});
    EXPECT_EQ(Palette(0)->colours[3], 0xFF00FF00u);
    EXPECT_EQ(Palette(1)->colours[5], 0xFFEE0000u) << "an option a texture lacks changes nothing there";
    Call(Id::SwapLevelColor, {Text(u"skin"), Text(u"")});
    EXPECT_EQ(Palette(0)->colours[3], 0xFF111111u) << "an empty option restores the default";
    EXPECT_EQ(Palette(1)->colours[5], 0xFF222222u);
    // The target is looked up in the first texture that has the set, whereas GetLevelSwappedColor
    // answers from the last. \"blue\" exists only in texture 1's \"skin\", so the search ends at
    // texture 0 and gives 0. \"hair\" is found in texture 1 because texture 0 lacks it. The name
    // \"<default>\" gives the set's own colour, 0xFF111111.
    const struct {
        const char16_t* set;
        const char16_t* option;
        u32 colour;
    } cases[] = {
        {u"skin", u"red", 0xFFFF0000},      // the first texture with the set
        {u"skin", u"blue", 0},              // ... even when only a later one has the option
        {u"skin", u"<default>", 0xFF111111},
        {u"hair", u"grey", 0xFF808080},
        {u"eyes", u"red", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<u32>(IntResult(Id::GetLevelSwapColorTarget, {Text(c.set), Text(c.option)})), c.colour);
    }
}

}  // namespace
