// Script timers in exact fixed point: when they fire, what polling answers,
// owners, freezing, the pool's limits and names, and the three built-ins.

#include "script/host/KvScriptHostTestEnv.h"

#include "core/KvNameHash.h"
#include "core/KvString.h"
#include "script/runtime/KvScriptTimers.h"

#include <map>

namespace {

// Rounded down, so 60 of these frames make 4294967280 units, 16 short of 2^32. That shortfall is
// why a 1.0 s timer fires on frame 61 and not on frame 60.
constexpr KvFixed kSixtieth = {0, 71582788};     // floor(2^32 / 60)
constexpr KvFixed kTwentieth = {0, 214748364};   // floor(2^32 / 20)

// The tests drive the pool directly through KvTimerPool with explicit frame times, so the results
// are exact and depend on no clock. The character is created without a script and serves as a
// timer owner.
class TimerTest : public ScriptHostTest {
protected:
    void SetUp() override {
        ScriptHostTest::SetUp();
        Start({});
        owner = NewCharacter(nullptr);
    }
    // A slot counts as used while either its hash or its first name unit is set. A release that
    // cleared just one of the two would therefore still show up here.
    i32 Used() const {
        i32 n = 0;
        for (u32 i = 0; i < host.timerCount; ++i) n += host.timers[i].nameHash != 0 || host.timers[i].name[0] != 0;
        return n;
    }
    KvFakeScriptCharacter* owner = nullptr;
};

TEST_F(TimerTest, FiresOnTheFramesFixedPointGives) {
    struct Case {
        const char* name;
        KvFixed period;
        bool repeats;
        KvFixed dt;
        u32 frames;
        std::map<u32, i32> polls;       // frame (1-based) -> GetTimer's answer, where not 0
        KvFixed remaining;              // afterwards
    };
    // The 0.25 s case shows that reaching exactly zero is enough to fire: 0.25 - 1.0 = -0.75, and
    // adding the period four times passes through 0 and ends at 0.25, so four firings. A one-shot
    // timer that has fired rests at {-1, 0}; a negative period starts at that value and stays
    // there. Period 0 neither fires nor moves.
    const Case cases[] = {
        // 2^31 - 30 x 71582788 = 8 is still above 0; each later period
        // ends 8 units later, so the next firings come every 30 frames.
        // Afterwards: 4 x 2^31 - 100 x 71582788.
        {"0.5 s repeating at 1/60", {0, 0x80000000}, true, kSixtieth, 100, {{31, 1}, {61, 1}, {91, 1}},
         {0, 1431655792}},
        // 2^32 - 60 x 71582788 = 16.
        {"1.0 s once at 1/60", {1, 0}, false, kSixtieth, 130, {{61, 1}}, {-1, 0}},
        // 85899368 - 214748364 = -128848996: two periods bring it to 42949740.
        {"0.02 s repeating after one frame of 1/20", {0, 85899368}, true, kTwentieth, 1, {{1, 2}}, {0, 42949740}},
        {"0.25 s repeating after one frame of 1.0", {0, 0x40000000}, true, {1, 0}, 1, {{1, 4}}, {0, 0x40000000}},
        {"0.5 s repeating at exactly 0.25", {0, 0x80000000}, true, {0, 0x40000000}, 6, {{2, 1}, {4, 1}, {6, 1}},
         {0, 0x80000000}},
        {"period 0", {0, 0}, true, kSixtieth, 20, {}, {0, 0}},
        {"negative period, once", {-1, 0}, false, kSixtieth, 20, {}, {-1, 0}},
    };
    for (const Case& c : cases) {
        // The cases share one owner and one name, so the pool is emptied to keep a case from
        // inheriting a timer.
        KvTimerPool::Clear(&host);
        KvTimerPool::Set(&host, c.repeats, owner->Ref(), u"t", c.period);
        std::map<u32, i32> polls;
        for (u32 frame = 1; frame <= c.frames; ++frame) {
            // Updating before polling ties an answer to the frame that produced it. The poll also
            // resets the count, so an entry holds the firings of that frame alone.
            KvTimerPool::Update(&host, c.dt);
            const i32 answer = KvTimerPool::Poll(&host, owner->Ref(), u"t");
            // Zero answers are left out, so comparing the maps also catches a firing on a frame
            // that is not listed.
            if (answer != 0) polls[frame] = answer;
        }
        EXPECT_EQ(polls, c.polls) << c.name;
        // A one-shot timer keeps its slot after it has fired. That is why polls after frame 61
        // answer 0 and not the 1 that a missing timer gives.
        const i32 slot = KvTimerPool::Find(&host, owner->Ref(), u"t");
        ASSERT_GE(slot, 0) << c.name;
        EXPECT_EQ(host.timers[slot].remaining, c.remaining) << c.name;
    }
    EXPECT_TRUE(TakeLog().empty());
}

// What is left over at a firing is carried into the next period, not thrown away. Each 30-frame
// stretch falls 8 units short of 2^31, so after the third firing the timer has 2^31 - (71582788 -
// 24) = 2075900884 units left.
TEST_F(TimerTest, ARepeatingTimerAfterThreeFiringsHasDriftedBy24Units) {
    KvTimerPool::Set(&host, true, owner->Ref(), u"t", {0, 0x80000000});
    for (int frame = 1; frame <= 91; ++frame) KvTimerPool::Update(&host, kSixtieth);
    // 91 frames of 71582788 units against 3 periods of 2^31 and the first one:
    // 4 x 2^31 - 91 x 71582788.
    const i64 expected = 4ll * 2147483648ll - 91ll * 71582788ll;
    EXPECT_EQ(FixedToRaw(host.timers[KvTimerPool::Find(&host, owner->Ref(), u"t")].remaining), expected);
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), u"t"), 3) << "firings add up until polled";
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), u"t"), 0);
}

// Set on an existing name and owner overwrites the timer in place: count, remaining time and flags
// start anew.
TEST_F(TimerTest, SettingARunningTimerRestartsIt) {
    KvTimerPool::Set(&host, true, owner->Ref(), u"t", {0, 0x40000000});
    // Forty frames let the 0.25 s timer fire on frames 16 and 31. These two unpolled firings must
    // be gone after the second Set.
    for (int i = 0; i < 40; ++i) KvTimerPool::Update(&host, kSixtieth);
    KvTimerPool::Set(&host, false, owner->Ref(), u"t", {2, 0});
    EXPECT_EQ(Used(), 1);
    const KvTimer& t = host.timers[KvTimerPool::Find(&host, owner->Ref(), u"t")];
    EXPECT_EQ(t.timesFired, 0);
    EXPECT_EQ(t.remaining, (KvFixed{2, 0}));
    // Comparing the whole flags value shows that nothing of the earlier repeating setting is left.
    EXPECT_EQ(t.flags, KvTimerPool::kActive);
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), u"t"), 0);
}

// A timer is identified by name and owner together, so the same name under two owners takes two
// slots.
TEST_F(TimerTest, OwnersKeepTheirOwnTimers) {
    KvFakeScriptCharacter* other = NewCharacter(nullptr);
    KvTimerPool::Set(&host, true, owner->Ref(), u"jump", {1, 0});
    KvTimerPool::Set(&host, true, other->Ref(), u"jump", {0, 0x80000000});
    EXPECT_EQ(Used(), 2);
    const i32 mine = KvTimerPool::Find(&host, owner->Ref(), u"jump");
    const i32 theirs = KvTimerPool::Find(&host, other->Ref(), u"jump");
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(KvTimerPool::Find(&host, nullptr, u"jump"), mine) << "any owner: the first slot";
    // 31 frames are enough for the 0.5 s timer and too few for the 1.0 s one, so the two answers
    // tell the owners apart.
    for (int i = 0; i < 31; ++i) KvTimerPool::Update(&host, kSixtieth);
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), u"jump"), 0);
    EXPECT_EQ(KvTimerPool::Poll(&host, other->Ref(), u"jump"), 1);
    KvTimerPool::Kill(&host, owner->Ref(), u"jump");
    EXPECT_EQ(KvTimerPool::Find(&host, owner->Ref(), u"jump"), -1);
    // The other timer keeps its slot index: a kill frees a slot without moving the rest.
    EXPECT_EQ(KvTimerPool::Find(&host, other->Ref(), u"jump"), theirs);
    EXPECT_TRUE(TakeLog().empty());
}

// Polling a name that has no timer answers 1 and logs nothing, whether the timer was never set,
// killed, released with its owner or cleared. A script that waits for a nonzero answer therefore
// goes on.
TEST_F(TimerTest, ATimerThatIsGoneAnswersOne) {
    KvFakeScriptCharacter* other = NewCharacter(nullptr);
    KvTimerPool::Set(&host, true, owner->Ref(), u"closed", {1, 0});
    KvTimerPool::Set(&host, true, owner->Ref(), u"cleared", {1, 0});
    KvTimerPool::Set(&host, true, other->Ref(), u"reaped", {1, 0});
    KvTimerPool::Kill(&host, owner->Ref(), u"closed");
    KvTimerPool::ReleaseOwner(&host, other->Ref());
    EXPECT_EQ(Used(), 1);
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), u"never"), 1);
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), u"closed"), 1);
    EXPECT_EQ(KvTimerPool::Poll(&host, other->Ref(), u"reaped"), 1);
    // The control case: this timer still exists and has not fired, so it answers 0 until Clear
    // removes it.
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), u"cleared"), 0);
    KvTimerPool::Clear(&host);
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), u"cleared"), 1) << "after a level change";
    EXPECT_EQ(Used(), 0);
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(TimerTest, TimersOfAnOwnerThatDoesNotThinkAreFrozen) {
    KvTimerPool::Set(&host, true, owner->Ref(), u"t", {0, 0x10000000});
    KvTimerPool::Update(&host, kSixtieth);
    // A copy, not a reference, because the slot itself is compared with it after the updates.
    const KvTimer before = host.timers[0];
    owner->SetThinking(false);
    // Without freezing, these 100 frames would bring 26 firings of the 1/16 s period.
    for (int i = 0; i < 100; ++i) KvTimerPool::Update(&host, kSixtieth);
    EXPECT_EQ(host.timers[0].remaining, before.remaining);
    EXPECT_EQ(host.timers[0].timesFired, 0);
    owner->SetThinking(true);
    for (int i = 0; i < 2; ++i) KvTimerPool::Update(&host, kSixtieth);
    // 3 x 71582788 = 214748364 < 2^28 = 268435456 < 4 x 71582788: the
    // fourth thinking frame fires.
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), u"t"), 0);
    KvTimerPool::Update(&host, kSixtieth);
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), u"t"), 1);
}

// The pool holds 256 timers. A new name is then refused with an error, while a name that already
// has a slot can still be set.
TEST_F(TimerTest, FullPoolAndUnknownTimersAreReported) {
    for (int i = 0; i < 256; ++i) {
        // The text is a temporary that ends with the statement, so the pool has to keep its own
        // copy of the name.
        KvTimerPool::Set(&host, true, owner->Ref(), Wide("n" + std::to_string(i)).c_str(), {1, 0});
    }
    EXPECT_EQ(Used(), 256);
    EXPECT_TRUE(TakeLog().empty());
    KvTimerPool::Set(&host, true, owner->Ref(), u"late", {1, 0});
    KvTimerPool::Set(&host, true, owner->Ref(), u"n7", {2, 0});
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), u"late"), 1);
    KvTimerPool::Kill(&host, owner->Ref(), u"nope");
    // Just two lines: neither polling the missing 'late' nor setting 'n7' again writes to the log.
    EXPECT_EQ(TakeLog(), (std::vector<std::u16string>{u"EROR:Timer pool is full while setting 'late'",
                                                      u"WARN:Timer not found 'nope'"}));
    // Slots are handed out in order from 0, so 'n7' sits in slot 7.
    EXPECT_EQ(host.timers[7].remaining, (KvFixed{2, 0})) << "a timer that exists is still set";
}

TEST_F(TimerTest, LongNamesAreCutBeforeTheyAreCompared) {
    const char16_t* name = u"abcdefghijklmnopqrst";   // 20 units
    KvTimerPool::Set(&host, true, owner->Ref(), name, {0, 0x80000000});
    const i32 slot = KvTimerPool::Find(&host, owner->Ref(), name);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(std::u16string(host.timers[slot].name), u"abcdefghijklmno");
    // The hash is taken from the cut name. Hashing the full text would make a later lookup miss
    // the slot.
    EXPECT_EQ(host.timers[slot].nameHash, NameHash(u"abcdefghijklmno"));
    // Setting it again reuses its slot; a name that differs only after 15 units is the same timer.
    KvTimerPool::Set(&host, true, owner->Ref(), name, {0, 0x80000000});
    KvTimerPool::Set(&host, true, owner->Ref(), u"abcdefghijklmnoXYZ", {0, 0x80000000});
    EXPECT_EQ(Used(), 1);
    for (int i = 0; i < 31; ++i) KvTimerPool::Update(&host, kSixtieth);
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), name), 1);
    KvTimerPool::Kill(&host, owner->Ref(), name);
    EXPECT_EQ(Used(), 0);
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(TimerTest, AnEmptyNameIsRefused) {
    KvTimerPool::Set(&host, true, owner->Ref(), u"", {1, 0});
    EXPECT_EQ(Used(), 0);
    EXPECT_EQ(KvTimerPool::Poll(&host, owner->Ref(), u""), 1);
    // A free slot has an empty name as well, so with the owner left open a plain comparison could
    // take it for a match.
    EXPECT_EQ(KvTimerPool::Find(&host, nullptr, u""), -1) << "a free slot is no timer";
    KvTimerPool::Kill(&host, owner->Ref(), u"");
    EXPECT_EQ(TakeLog(), (std::vector<std::u16string>{u"WARN:Timer name is empty", u"WARN:Timer not found ''"}));
}

// The built-ins take no owner argument; the timer goes to the character the handler runs for. Both
// characters share one script, but only a runs EnterState, which sets the timer.
TEST_F(ScriptHostTest, TimerBuiltinsBelongToTheRunningCharacter) {
    KvScript* script = StartWith(ScriptXml(
        "ticker", {Var(1, "fired", "int", "", "0")},
        {State(1, "tick", true,
               {Event("EnterState", "SetTimer(\"tick\", 0.5, 1);"),
                Event("Think", "me.fired = me.fired + GetTimer(\"tick\");"),
                Event("ExitState", "CloseTimer(\"tick\");")})}));
    ASSERT_NE(script, nullptr);
    KvFakeScriptCharacter* a = NewCharacter(script);
    KvFakeScriptCharacter* b = NewCharacter(script);
    KvScriptHost::RunEventHandler(&host, script, 0, u"EnterState", a->Ref(), u"");
    // b never set its timer: GetTimer answers 1 every frame.
    for (int frame = 1; frame <= 61; ++frame) {
        KvTimerPool::Update(&host, kSixtieth);
        KvScriptHost::RunEventHandler(&host, script, 0, u"Think", a->Ref(), nullptr);
        KvScriptHost::RunEventHandler(&host, script, 0, u"Think", b->Ref(), nullptr);
    }
    // The 0.5 s timer fires on frames 31 and 61, which gives 2. b has no timer and gains 1 in each
    // of 61 frames.
    EXPECT_EQ(a->Int(u"fired"), 2);
    EXPECT_EQ(b->Int(u"fired"), 61);
    KvScriptHost::RunEventHandler(&host, script, 0, u"ExitState", a->Ref(), u"");
    EXPECT_EQ(KvTimerPool::Find(&host, a->Ref(), u"tick"), -1);
    KvScriptHost::RunEventHandler(&host, script, 0, u"ExitState", b->Ref(), u"");
    // a closes its own timer silently, so the one warning comes from b.
    EXPECT_EQ(TakeLog(), std::vector<std::u16string>{u"WARN:Timer not found 'tick'"});
    ExpectStackEmpty();
}

}  // namespace
