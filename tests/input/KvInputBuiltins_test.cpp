// The input built-ins as scripts call them: source compiled by the real
// compiler, run by the virtual machine for a fake character, judged by the
// results, the input's state and the log.

#include <cstdlib>

#include "core/KvHeap.h"
#include "input/KvInputBuiltins.h"
#include "input/KvInputTestEnv.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"

namespace {

using T = KvScriptType;

// Each test sets up the fake key and pointer state, runs Frame so the input polls it, then
// executes a short script through Int and compares the returned number. Polling has to come first
// because the queries answer from what the last poll stored, not from the fake system directly.
// Owner lookup, virtual machine settings and built-in hooks are global, so the fixture installs
// them before each test and takes them down afterwards. Several scripts return one answer times 10
// or 1000 plus another, so a single integer checks both.
constexpr u32 kKeyA = 'A';
constexpr u32 kLeftButton = 1;

// Slots of a character as the machine sees it (its first slot at the start).
struct alignas(8) FakeCharacter {
    // Plain zeroed storage, not a constructed KvCharacter. The tests use its address as the
    // character's identity and never call a member through Ref.
    u8 slots[64 * kScriptSlotBytes] = {};
    KvCharacter* Ref() { return reinterpret_cast<KvCharacter*>(slots); }
};

FakeCharacter* ownedCharacter = nullptr;
i32 ownedCharacterPlayer = 0;

// Matches by address: me yields ownedCharacterPlayer, and any other character yields player 0.
// Changing ownedCharacterPlayer between two runs moves the same character to another player.
i32 OwnerPlayer(const KvCharacter* me) {
    return ownedCharacter != nullptr && me == ownedCharacter->Ref() ? ownedCharacterPlayer : 0;
}

class BuiltinTest : public InputTest {
protected:
    static constexpr u32 kStackBytes = 1u << 20;

    // The base SetUp must come first: it clears the built-in hooks and wires the input that
    // CreateWith then fills. The list order fixes the table indices, so "jump" is key 0 and "fire"
    // is key 1.
    void SetUp() override {
        InputTest::SetUp();
        KvHeap::Init(&stack, std::malloc(kStackBytes), kStackBytes, nullptr);
        KvScriptVm::Init();
        KvScriptVm::debug = {};
        KvScriptVm::characterSlotOffset = 0;
        KvScriptVm::runFunction = nullptr;
        ownedCharacter = &me;
        ownedCharacterPlayer = 0;
        KvInputBuiltins::ownerPlayer = OwnerPlayer;
        CreateWith({{u"jump", kKeyA}, {u"fire", 'X'}});
    }

    // The hook and ownedCharacter go first because me dies with the fixture while both globals
    // outlive it. The stack's memory is freed last, after its byte count has been read, and
    // stack.base must still be the pointer malloc returned.
    void TearDown() override {
        KvInputBuiltins::ownerPlayer = nullptr;
        ownedCharacter = nullptr;
        InputTest::TearDown();
        EXPECT_EQ(KvHeap::BytesInUse(&stack, KvAllocTag::All), 0u) << "the Script Stack is back to empty";
        std::free(stack.base);
    }

    // Compiles a script function returning type and runs it for me; the
    // result is left in result.
    void RunFunction(T type, const std::u16string& source, u8* result) {
        // The ASSERT lines leave only this function. After a failed compile Int still returns,
        // with whatever result held before the call.
        std::unique_ptr<KvTestCompiled> c = CompileForTest(KvTestBody::Function(type), source);
        ASSERT_TRUE(c->ok()) << LogText(source) << "\n" << c->message;
        ASSERT_EQ(c->verify, "") << LogText(source);
        u8 meSlot[kScriptSlotBytes] = {};
        KvSlot::SetPtr(meSlot, me.Ref());
        // Only parameters marked Me get a slot; the others stay null, so a script that needs
        // another parameter cannot be run through this helper.
        u8* bound[KvScriptCode::kMaxParams] = {};
        for (u32 i = 0; i < c->unit->paramCount; ++i) {
            if (KvScriptCode::Param(c->unit, i).fieldCode == KvParamField::Me) bound[i] = meSlot;
        }
        KvScriptVm::Run(c->unit, bound, &stack, me.Ref(), nullptr, result);
        EXPECT_EQ(KvScriptVm::currentFrame, nullptr);
    }

    i32 Int(const std::u16string& source) {
        u8 result[kScriptSlotBytes] = {};
        // A recognisable start value: a script that never writes its result shows up as 0x5A5A5A5A
        // instead of passing for an expected 0.
        KvSlot::SetInt(result, 0x5A5A5A5A);
        RunFunction(T::Int, source, result);
        return KvSlot::Int(result);
    }

    KvHeap stack = {};
    FakeCharacter me;
};

TEST_F(BuiltinTest, KeyQueriesAnswerForTheRunningCharactersPlayer) {
    Hold(kKeyA);
    Frame();
    EXPECT_EQ(Int(u"int r = IsKeyDown(\"jump\"); return r;"), 1);
    EXPECT_EQ(Int(u"int r = IsKeyPressed(\"jump\"); return r;"), 1);
    // The name is joined at run time, so the lookup has to work by text and not only for literals.
    // 'X' is not held, hence 0.
    EXPECT_EQ(Int(u"string n = \"fi\"; n = n + \"re\"; int r = IsKeyDown(n); return r;"), 0);
    EXPECT_EQ(Int(u"int r = IsKeyDown(\"nothing\") + IsKeyPressed(\"nothing\"); return r;"), 0);
    Frame();
    // Second frame of the same hold: down gives 1 * 10 and pressed gives 0, so 10.
    EXPECT_EQ(Int(u"int r = IsKeyDown(\"jump\") * 10 + IsKeyPressed(\"jump\"); return r;"), 10);

    // A character of player 2 reads player 2's table, not the local keys.
    ownedCharacterPlayer = 2;
    EXPECT_EQ(Int(u"int r = IsKeyDown(\"jump\"); return r;"), 0);
    // Another player's keys are answered straight from that player's table, so no Frame is needed.
    // With state 1 and the previous state still 0, "fire" is both down and newly pressed: 11.
    input->tables[2].keys[1].state = 1;
    EXPECT_EQ(Int(u"int r = IsKeyDown(\"fire\") * 10 + IsKeyPressed(\"fire\"); return r;"), 11);
    // Player 9 lies beyond the four player slots, so both names answer 0.
    ownedCharacterPlayer = 9;
    EXPECT_EQ(Int(u"int r = IsKeyDown(\"fire\") + IsKeyDown(\"jump\"); return r;"), 0);
    // Without an owner hook every character is player 0's.
    KvInputBuiltins::ownerPlayer = nullptr;
    EXPECT_EQ(Int(u"int r = IsKeyDown(\"jump\"); return r;"), 1);
}

TEST_F(BuiltinTest, SetInputEnabledSwitchesTheIgnoreFlag) {
    Hold(kKeyA);
    Hold(kLeftButton);
    Frame();
    const struct {
        const char16_t* source;
        i32 ignore;
    } kCases[] = {
        {u"SetInputEnabled(0); return 0;", 1},
        {u"SetInputEnabled(1); return 0;", 0},
        {u"SetInputEnabled(0 - 3); return 0;", 0},
        {u"int off = 0; SetInputEnabled(off); return 0;", 1},
    };
    // The flag is the argument's logical opposite: only 0 sets it, and -3 counts as enabled. The
    // last case leaves the flag at 1, which the checks after the loop depend on.
    for (const auto& c : kCases) {
        Int(c.source);
        EXPECT_EQ(input->ignoreKeyboard, c.ignore) << LogText(c.source);
    }
    EXPECT_EQ(Int(u"int r = IsKeyDown(\"jump\"); return r;"), 0);
    // Key queries obey the flag at once, but mouse buttons keep their polled state, so the button
    // reads as up only after this frame.
    Frame();
    EXPECT_EQ(Int(u"int r = IsMouseButtonDown(0); return r;"), 0);
    EXPECT_EQ(Int(u"SetInputEnabled(1); int r = IsKeyDown(\"jump\"); return r;"), 0) << "until the next poll";
    Frame();
    EXPECT_EQ(Int(u"int r = IsKeyDown(\"jump\") * 10 + IsMouseButtonDown(0); return r;"), 11);
}

TEST_F(BuiltinTest, GetMousePositionGivesWholeGamePixelsAndMarksTheMouseUsed) {
    FakeInput().cursorX = 41;
    FakeInput().cursorY = 40;
    Frame();
    ASSERT_EQ(input->movie.mouseUsed, 0);
    // At scale 2 client pixel (41, 40) becomes (20, 20), and 20 * 1000 + 20 = 20020.
    EXPECT_EQ(Int(u"vector v = GetMousePosition(); int r = int(v.x) * 1000 + int(v.y); return r;"), 20020);
    EXPECT_EQ(input->movie.mouseUsed, 1);
    // An undivided remainder would show here: 41 / 2 = 20.5 would give 500 instead of 0.
    EXPECT_EQ(Int(u"vector v = GetMousePosition(); float f = v.x - 20.0; int r = int(f * 1000.0); return r;"), 0)
        << "no fraction";
    FakeInput().cursorY = -4;
    Frame();
    // A pointer above the client area reads as (-1, -1), and -1 * 1000 - 1 = -1001.
    EXPECT_EQ(Int(u"vector v = GetMousePosition(); int r = int(v.x) * 1000 + int(v.y); return r;"), -1001);
}

TEST_F(BuiltinTest, MouseButtonsAndTheirErrors) {
    Hold(kLeftButton);
    Frame();
    EXPECT_EQ(Int(u"int r = IsMouseButtonDown(0) * 10 + IsMouseButtonPressed(0); return r;"), 11);
    EXPECT_EQ(Int(u"int r = IsMouseButtonDown(1) + IsMouseButtonDown(2); return r;"), 0);
    Frame();
    EXPECT_EQ(Int(u"int r = IsMouseButtonDown(0) * 10 + IsMouseButtonPressed(0); return r;"), 10);
    EXPECT_EQ(Int(u"int r = IsMouseButtonDown(3); return r;"), 0);
    // ExpectLog also empties the log. Without it the line would be counted again by the next
    // check, or fail the test in TearDown.
    ExpectLog({u"EROR:invalid mouse button index: 3"});
    EXPECT_EQ(Int(u"int b = 0 - 1; int r = IsMouseButtonPressed(b); return r;"), 0);
    ExpectLog({u"EROR:invalid mouse button index: -1"});
}

TEST_F(BuiltinTest, TheReplayCursorFlag) {
    const struct {
        const char16_t* source;
        i32 flag;
        i32 visible;
    } kCases[] = {
        {u"SetMouseVisible(0); int r = GetMouseVisible(); return r;", 0, 0},
        {u"SetMouseVisible(1); int r = GetMouseVisible(); return r;", 1, 1},
        {u"SetMouseVisible(7); int r = GetMouseVisible(); return r;", 7, 1},
        {u"int r = GetMouseVisible(); return r;", 7, 1},
    };
    // The cases share one flag and depend on their order: the last script sets nothing and reads
    // the 7 left by the one before. The flag keeps the raw number, while the script gets 1 for any
    // of the nonzero values here.
    for (const auto& c : kCases) {
        EXPECT_EQ(Int(c.source), c.visible) << LogText(c.source);
        EXPECT_EQ(graphics.replayCursorVisible, c.flag) << LogText(c.source);
    }
}

TEST_F(BuiltinTest, WithoutTheInputTheBuiltInsGiveNeutralValues) {
    Hold(kKeyA);
    Frame();
    // Destroy removes the hooks, but the object itself stays in inputStorage, so its fields can
    // still be read below.
    KvInput::Destroy(input);
    EXPECT_EQ(KvBuiltinHooks::Get(KvBuiltinOwner::Input), nullptr);
    EXPECT_EQ(Int(u"int r = IsKeyDown(\"jump\") + GetMouseVisible(); return r;"), 0);
    // Without the input the position is (0, 0), not the (-1, -1) of a pointer outside the window.
    EXPECT_EQ(Int(u"vector v = GetMousePosition(); int r = int(v.x) * 1000 + int(v.y); return r;"), 0);
    Int(u"SetInputEnabled(0); SetMouseVisible(0); return 0;");
    EXPECT_EQ(input->ignoreKeyboard, 0);
    // Still the 1 from SetUp, although GetMouseVisible answered 0 above: neither the getter nor
    // the setter reached the flag.
    EXPECT_EQ(graphics.replayCursorVisible, 1);
    // Another input's Destroy leaves the installed one alone.
    CreateWith({{u"jump", kKeyA}});
    // This zeroed input was never created, so the installed hooks are not its own and must survive
    // its Destroy.
    KvInput other = {};
    KvInput::Destroy(&other);
    EXPECT_NE(KvBuiltinHooks::Get(KvBuiltinOwner::Input), nullptr);
}

}  // namespace
