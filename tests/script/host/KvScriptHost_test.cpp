// The script host: acquiring and releasing scripts, the three runners with
// their implicit parameters, handler and variant choice, the position of
// every run as the IDE sees it at a break, and the arenas' exhaustion.

#include "script/host/KvScriptHostTestEnv.h"

#include "core/KvString.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptTables.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"
#include "support/KvFakeIdePipe.h"
#include "support/KvPoolExhaustedExit.h"

#include <cstring>

namespace {

using T = KvScriptType;

// ---- Handler choice ----

const std::string kHandlers = ScriptXml(
    "handlers",
    {Var(1, "ran", "int", "", "0")},
    {State(1, "walk", true, {}), State(2, "jump", false, {}), State(3, "run", false, {})},
    {Handler("solidAnywhere", true, {}, {"solid"}, "me.ran = 1;"),
     Handler("solidInJump", false, {"jump"}, {"solid"}, "me.ran = 2;"),
     Handler("wallFirst", true, {}, {"wall", "x"}, "me.ran = 3;"),
     Handler("wallLater", true, {}, {"y", "wall"}, "me.ran = 4;"),
     Handler("spikeFirst", false, {"walk", "run"}, {"spike"}, "me.ran = 5;"),
     Handler("spikeLater", false, {"run"}, {"spike"}, "me.ran = 6;"),
     Handler("spikeGlobal", true, {}, {"spike"}, "me.ran = 7;")});

// Each case names a state and a tag, and the handler that runs leaves its number in me.ran. The
// pairs cover the choice order: for jump and solid both solidAnywhere (1) and solidInJump (2) fit,
// and 2 is expected although it is declared second. With no specific handler for walk and wall,
// the two global ones compete and the later, 4, wins.
TEST_F(ScriptHostTest, HandlerChoice) {
    KvScript* script = StartWith(kHandlers);
    ASSERT_NE(script, nullptr);
    struct Case {
        const char16_t* state;
        const char16_t* tag;
        i32 ran;        // the handler's mark; 0 when none runs
    };
    const Case cases[] = {
        {u"jump", u"solid", 2},   // the state's own handler wins over a global one
        {u"walk", u"solid", 1},   // the global one otherwise
        {u"walk", u"wall", 4},    // of two global handlers the later one
        {u"run", u"spike", 5},    // of two state-specific handlers the earlier one
        {u"jump", u"spike", 7},
        {u"walk", u"x", 3},
        {u"run", u"lava", 0},    // no handler for the tag
    };
    KvFakeScriptCharacter* me = NewCharacter(script);
    for (const Case& c : cases) {
        // The mark is cleared before each run because a case without a handler leaves it
        // untouched. Otherwise the lava case would still show the 3 of the x case before it.
        KvSlot::SetInt(me->Property(u"ran"), 0);
        // The state reaches the host as an argument, looked up by name. The character's own state
        // field is not changed in this loop, so the choice has to follow the argument.
        const i32 state = KvScriptDef::FindState(script->definition, c.state);
        KvCollisionRecord record = {};
        record.me = me->Ref();
        record.direction = u"left";
        KvScriptHost::RunCollisionHandler(&host, script, FakeTagId(c.tag), state, &record);
        EXPECT_EQ(me->Int(u"ran"), c.ran) << Narrow(c.state) << " " << Narrow(c.tag);
        ExpectStackEmpty();
    }
    EXPECT_TRUE(TakeLog().empty());
}

// The handler copies the fields of its info value into properties, since info itself is gone after
// the run. The tags are indexed only when me.n is above 1, which lets the same script serve the
// second record with empty tag lists.
TEST_F(ScriptHostTest, CollisionValueComesFromTheRecord) {
    KvScript* script = StartWith(ScriptXml(
        "info",
        {Var(1, "dir", "string"), Var(2, "n", "int"), Var(3, "first", "string"), Var(4, "second", "string"),
         Var(5, "yn", "int"), Var(6, "x", "float"), Var(7, "init", "int"), Var(8, "left", "float"),
         Var(9, "who", "character"), Var(10, "yourBottom", "float")},
        {State(1, "idle", true, {})},
        {Handler("all", true, {}, {"solid"},
                 "me.dir = info.direction;\nme.n = info.myTags.size;\nme.yn = info.yourTags.size;\n"
                 "if (me.n > 1) {\n me.first = info.myTags[0];\n me.second = info.myTags[1];\n}\n"
                 "me.x = info.safePosition.x;\nme.init = info.initialCollision;\nme.left = info.myBox.left;\n"
                 "me.who = info.you;\nme.yourBottom = info.yourBox.bottom;")}));
    ASSERT_NE(script, nullptr);
    KvFakeScriptCharacter* me = NewCharacter(script);
    KvFakeScriptCharacter* other = NewCharacter(script);
    // The record carries tags as table ids, while the script reads them back as text. The id of
    // "a" is asked for before that of "b", yet the record lists b first, so a list ordered by id
    // instead of by the record would be noticed.
    const u32 solid = FakeTagId(u"solid");
    const u32 a = FakeTagId(u"a");
    const u32 b = FakeTagId(u"b");

    KvCollisionRecord record = {};
    record.direction = u"down";
    // Fixed values are a whole part and a fraction in 1/2^32 units: {12, 0x80000000} is 12.5, and
    // the {8, 0x40000000} used as the bottom of yourBox is 8.25. The fractions show that no
    // conversion to whole numbers happens on the way into the script.
    record.safePosition = {{12, 0x80000000}, {3, 0}};
    record.me = me->Ref();
    record.you = other->Ref();
    record.myBox = {{-1, 0}, {2, 0}, {3, 0}, {4, 0}};
    record.yourBox = {{5, 0}, {6, 0}, {7, 0}, {8, 0x40000000}};
    record.myTags[0] = b;
    record.myTags[1] = a;
    record.myTags[2] = solid;
    record.myTagCount = 3;
    record.yourTags[0] = solid;
    record.yourTagCount = 1;
    // Any nonzero value will do here: the script sees 1 for the 5, so the host reduces the field
    // to 0 or 1 when it builds info.
    record.initialCollision = 5;
    KvScriptHost::RunCollisionHandler(&host, script, solid, 0, &record);
    EXPECT_EQ(SlotString16(me->Property(u"dir")), u"down");
    EXPECT_EQ(me->Int(u"n"), 3);
    EXPECT_EQ(SlotString16(me->Property(u"first")), u"b") << "the record's order";
    EXPECT_EQ(SlotString16(me->Property(u"second")), u"a");
    EXPECT_EQ(me->Int(u"yn"), 1);
    EXPECT_EQ(KvSlot::Fixed(me->Property(u"x")), (KvFixed{12, 0x80000000}));
    EXPECT_EQ(me->Int(u"init"), 1);
    EXPECT_EQ(KvSlot::Fixed(me->Property(u"left")), FixedFromInt(-1));
    EXPECT_EQ(KvSlot::Ptr<KvCharacter>(me->Property(u"who")), other->Ref());
    EXPECT_EQ(KvSlot::Fixed(me->Property(u"yourBottom")), (KvFixed{8, 0x40000000}));
    ExpectStackEmpty();

    // No tags on either side, a tile (no other character), no initial contact.
    KvCollisionRecord tile = {};
    // This record has no tags at all, yet the handler still runs, because it is chosen by the tag
    // id passed to the call and not by the record's lists. The properties still hold the first
    // run's values, so the zeros and the null below must come from this run.
    tile.direction = u"up";
    tile.me = me->Ref();
    KvScriptHost::RunCollisionHandler(&host, script, solid, 0, &tile);
    EXPECT_EQ(SlotString16(me->Property(u"dir")), u"up");
    EXPECT_EQ(me->Int(u"n"), 0);
    EXPECT_EQ(me->Int(u"yn"), 0);
    EXPECT_EQ(me->Int(u"init"), 0);
    EXPECT_EQ(KvSlot::Ptr<KvCharacter>(me->Property(u"who")), nullptr);
    ExpectStackEmpty();
    EXPECT_TRUE(TakeLog().empty());
}

// ---- Functions ----

const std::string kVariants = ScriptXml(
    "variants", {},
    {State(1, "idle", true, {}), State(2, "jump", false, {}), State(3, "walk", false, {}), State(4, "run", false, {})},
    {},
    {Function(1, "f", "int", true, {}, {}, "return 1;"),
     Function(2, "f", "int", false, {"jump"}, {}, "return 2;"),
     Function(3, "f", "int", false, {"walk"}, {Param("n", "int")}, "return 5;"),
     Function(4, "g", "int", true, {}, {}, "return 3;"),
     Function(5, "f", "int", false, {"run"}, {}, "return 4;"),
     Function(6, "h", "int", true, {}, {Param("a", "int"), Param("b", "int")}, "return a * 10 + b;"),
     Function(7, "len", "int", true, {}, {Param("s", "string"), Param("v", "vector")},
              "return s.length + int(v.y);"),
     Function(8, "callsF", "int", true, {}, {}, "return f();")});

// The index passed to RunFunction is the position in the list, not the uid: f is 0, its jump and
// walk variants 1 and 2, g 3, the run variant 4, h 5, len 6 and callsF 7. The variants of a global
// function are the state-specific ones that follow it up to the next global function, provided
// their signature matches.
TEST_F(ScriptHostTest, VariantChoice) {
    KvScript* script = StartWith(kVariants);
    ASSERT_NE(script, nullptr);
    // The walk variant takes another argument: never run in place of f.
    EXPECT_EQ(TakeLog(), std::vector<std::u16string>{
                             u"WARN:Script 'variants': function 'f' does not match the signature of 'f' and is never "
                             u"run in its states"});
    struct Case {
        u32 k;
        i32 state;
        i32 result;
    };
    // Two rows show that position matters and not the name. In state 3 (run), f at index 0 gives
    // 1, because its variants end at g. In the same state g at index 3 gives 4, because the run
    // variant stands right behind it, even though that variant is called f.
    const Case cases[] = {
        {0, 1, 2},      // the jump variant
        {0, 2, 1},      // the walk one differs in its signature
        {0, 3, 1},      // the run variant lies after the next global function
        {0, 0, 1},
        {0, -1, 1},     // no state: the global function
        {3, 3, 4},      // variants follow the function before them, whatever their names
        {3, 1, 3},
        {1, 0, 2},      // a variant called directly runs whatever the state
    };
    KvFakeScriptCharacter* me = NewCharacter(script);
    for (const Case& c : cases) {
        // RunFunction takes no state argument, unlike the event and collision runners. It reads
        // the state from the character, so the test sets it there before each call.
        me->state = c.state;
        u8 result[8] = {};
        // No function in this script returns -99, so a run that wrote no result would be told
        // apart from a wrong variant.
        KvSlot::SetInt(result, -99);
        KvScriptHost::RunFunction(&host, me->Ref(), c.k, nullptr, 0, result);
        EXPECT_EQ(KvSlot::Int(result), c.result) << c.k << " in state " << c.state;
        ExpectStackEmpty();
    }
    // The same choice for a call the run loop takes itself: callsF returns f().
    for (const Case& c : cases) {
        // Only the rows for index 0 apply, since callsF calls f and nothing else. In state 1
        // callsF itself runs unchanged, and the f() inside it picks the jump variant and gives 2.
        if (c.k != 0) continue;
        me->state = c.state;
        u8 result[8] = {};
        KvScriptHost::RunFunction(&host, me->Ref(), 7, nullptr, 0, result);
        EXPECT_EQ(KvSlot::Int(result), c.result) << "f() in state " << c.state;
        ExpectStackEmpty();
    }
    EXPECT_TRUE(TakeLog().empty());
}

// h returns a * 10 + b, so its result shows which argument was missing: 3 and 4 give 34, 3 alone
// gives 30 and none gives 0. The count decides how many entries are read, and with a count of 0
// the array pointer may be null.
TEST_F(ScriptHostTest, MissingArgumentsAreNeutral) {
    KvScript* script = StartWith(kVariants);
    // Compiling this script logs the signature warning about the walk variant. It is taken here so
    // that the last check sees only the error for the bad index.
    TakeLog();
    KvFakeScriptCharacter* me = NewCharacter(script);
    u8 three[8] = {};
    KvSlot::SetInt(three, 3);
    u8 four[8] = {};
    KvSlot::SetInt(four, 4);
    u8* both[2] = {three, four};
    const std::pair<u32, i32> cases[] = {{2, 34}, {1, 30}, {0, 0}};
    for (const auto& c : cases) {
        u8 result[8] = {};
        KvScriptHost::RunFunction(&host, me->Ref(), 5, c.first != 0 ? both : nullptr, c.first, result);
        EXPECT_EQ(KvSlot::Int(result), c.second) << c.first << " arguments";
        ExpectStackEmpty();
    }
    // A string and a vector parameter without an argument: "" and (0, 0).
    u8 result[8] = {};
    // The result starts at -1 so that the expected 0 must have been written by len: the length of
    // an empty string plus the y of a zero vector.
    KvSlot::SetInt(result, -1);
    KvScriptHost::RunFunction(&host, me->Ref(), 6, nullptr, 0, result);
    EXPECT_EQ(KvSlot::Int(result), 0);
    ExpectStackEmpty();
    // An index past the functions runs nothing.
    KvScriptHost::RunFunction(&host, me->Ref(), 8, nullptr, 0, result);
    EXPECT_EQ(KvSlot::Int(result), 0);
    EXPECT_EQ(TakeLog(), std::vector<std::u16string>{u"EROR:Script Error:\r\nFunction 8 is not a function of script 10"});
}

// Function a calls b twice and keeps the first result in a local in between. b(40) gives 41, which
// is stored in x, and b(41) gives 42. If the first return did not bring back a's frame, x would be
// lost or the second call would read the wrong slot.
TEST_F(ScriptHostTest, NestedCallsRestoreTheCallersFrame) {
    KvScript* script = StartWith(ScriptXml(
        "nested", {}, {State(1, "idle", true, {})}, {},
        {Function(1, "b", "int", true, {}, {Param("n", "int")}, "PrintWarning(\"deep\");\nreturn n + 1;"),
         Function(2, "a", "int", true, {}, {}, "int x = b(40);\nreturn b(x);")}));
    KvFakeScriptCharacter* me = NewCharacter(script);
    u8 result[8] = {};
    // Index 1 is a, because b is declared first. The two "deep" lines expected below prove that b
    // really ran twice.
    KvScriptHost::RunFunction(&host, me->Ref(), 1, nullptr, 0, result);
    EXPECT_EQ(KvSlot::Int(result), 42);
    // With the outermost run finished no frame may stay current. A leftover pointer would refer to
    // stack memory that has already been given back.
    EXPECT_EQ(KvScriptVm::currentFrame, nullptr);
    ExpectStackEmpty();
    EXPECT_EQ(TakeLog(), (std::vector<std::u16string>{u"WARN:deep", u"WARN:deep"}));
}

// ---- Events ----

const std::string kEvents = ScriptXml(
    "events",
    {Var(1, "prev", "string", "", "unset"), Var(2, "next", "string", "", "unset"), Var(3, "step", "float", "", "9"),
     Var(4, "thinks", "int", "", "0")},
    {State(1, "A", true,
           {Event("EnterState", "me.prev = prevState;"), Event("Think", "me.step = timeStep;\nme.thinks = me.thinks + 1;"),
            Event("ExitState", "me.next = nextState;")}),
     State(2, "B", false, {Event("EnterState", "me.prev = prevState;"), Event("Custom", "PrintInfo(\"custom\");")})});

// The last argument of RunEventHandler becomes prevState for EnterState and nextState for
// ExitState, while Think gets timeStep and is called with a null name. The properties start as
// "unset", so the empty prevState of a new character can be told from a handler that did not run.
TEST_F(ScriptHostTest, EventsBindTheirImplicitParameters) {
    KvScript* script = StartWith(kEvents);
    ASSERT_NE(script, nullptr);
    KvFakeScriptCharacter* me = NewCharacter(script);
    EXPECT_EQ(me->state, 0);

    // A new character's first EnterState.
    KvScriptHost::RunEventHandler(&host, script, 0, u"EnterState", me->Ref(), u"");
    EXPECT_EQ(SlotString16(me->Property(u"prev")), u"");
    ExpectStackEmpty();

    // The step is changed after the host was started, and Think must see the new value, so the
    // host has to read dt at the time of the run. The number differs from the fixture's 1/60 s on
    // purpose, or a step stored at Init would pass.
    dt = {0, 0x12345678};
    KvScriptHost::RunEventHandler(&host, script, 0, u"Think", me->Ref(), nullptr);
    EXPECT_EQ(KvSlot::Fixed(me->Property(u"step")), (KvFixed{0, 0x12345678}));
    EXPECT_EQ(me->Int(u"thinks"), 1);

    // A change from A to B: ExitState with the new state's name, then
    // EnterState with the old one's.
    KvScriptHost::RunEventHandler(&host, script, 0, u"ExitState", me->Ref(), u"B");
    // The state index selects whose handler runs: ExitState above is looked up in A (0),
    // EnterState here in B (1). The character's own state stays 0 throughout, so changing it is
    // left to the caller of these runners.
    KvScriptHost::RunEventHandler(&host, script, 1, u"EnterState", me->Ref(), u"A");
    EXPECT_EQ(SlotString16(me->Property(u"next")), u"B");
    EXPECT_EQ(SlotString16(me->Property(u"prev")), u"A");
    ExpectStackEmpty();

    // An event of another name has no parameters; names are exact.
    KvScriptHost::RunEventHandler(&host, script, 1, u"Custom", me->Ref(), nullptr);
    // State B has only "Custom", so the lower-case name finds nothing. A missing event is normal
    // and leaves no log line, unlike an invalid state index.
    KvScriptHost::RunEventHandler(&host, script, 1, u"custom", me->Ref(), nullptr);
    EXPECT_EQ(TakeLog(), std::vector<std::u16string>{u"INFO:custom"});
}

TEST_F(ScriptHostTest, ThinkOnAStateWithoutThinkAllocatesNothing) {
    KvScript* script = StartWith(kEvents);
    KvFakeScriptCharacter* me = NewCharacter(script);
    KvScriptHost::RunEventHandler(&host, script, 0, u"Think", me->Ref(), nullptr);
    // The first Think, on state A, has a body and sets the marks to compare with. Checking that
    // the stack is empty shows only what is left over. The peak also keeps memory that was taken
    // and given back, as soon as it goes above this run's use.
    const i32 peak = host.stack->peak;
    const u32 general = pool.tagBytes[static_cast<u32>(KvAllocTag::Scripts)];
    // State B has neither Think nor ExitState, so both calls must return before a frame is made.
    // Think is requested for many characters that may not define it, which is why the early return
    // matters. The count of thinks stays at 1.
    KvScriptHost::RunEventHandler(&host, script, 1, u"Think", me->Ref(), nullptr);
    KvScriptHost::RunEventHandler(&host, script, 1, u"ExitState", me->Ref(), u"A");
    ExpectStackEmpty();
    EXPECT_EQ(host.stack->peak, peak);
    EXPECT_EQ(pool.tagBytes[static_cast<u32>(KvAllocTag::Scripts)], general);
    EXPECT_EQ(me->Int(u"thinks"), 1);
}

// The first script has no states, so not even index 0 is valid, and its global handler for "solid"
// does not run either: the collision runner checks the state before it looks for a handler. The
// second script has states 0 and 1 and is tried with the indexes just outside them, -1 and 2.
TEST_F(ScriptHostTest, InvalidStatesAndUnknownScriptsRunNothing) {
    WriteScript("scripts\\none.xml",
                ScriptXml("none", {Var(1, "ran", "int", "", "0")}, {},
                          {Handler("h", true, {}, {"solid"}, "me.ran = 1;")},
                          {Function(1, "f", "int", true, {}, {}, "me.ran = 2;\nreturn 2;")}));
    WriteScript("scripts\\one.xml", kEvents);
    Start({{10, "scripts\\none.xml"}, {11, "scripts\\one.xml"}});
    KvScript* none = KvScriptHost::AcquireScript(&host, 10);
    KvScript* one = KvScriptHost::AcquireScript(&host, 11);
    KvFakeScriptCharacter* stateless = NewCharacter(none);
    KvFakeScriptCharacter* lost = NewCharacter(one);
    EXPECT_EQ(stateless->state, -1);
    lost->state = -1;

    KvCollisionRecord record = {};
    record.me = stateless->Ref();
    KvScriptHost::RunEventHandler(&host, none, 0, u"Think", stateless->Ref(), nullptr);
    KvScriptHost::RunCollisionHandler(&host, none, FakeTagId(u"solid"), 0, &record);
    KvScriptHost::RunEventHandler(&host, one, -1, u"EnterState", lost->Ref(), u"");
    KvScriptHost::RunEventHandler(&host, one, 2, u"EnterState", lost->Ref(), u"");
    // This has to be checked before the function call further down, because f sets the same
    // property to 2.
    EXPECT_EQ(stateless->Int(u"ran"), 0);
    EXPECT_EQ(SlotString16(lost->Property(u"prev")), u"unset");
    EXPECT_EQ(TakeLog(), (std::vector<std::u16string>{u"EROR:Script Error:\r\nState index 0 is not a state of script 10",
                                                      u"EROR:Script Error:\r\nState index 0 is not a state of script 10",
                                                      u"EROR:Script Error:\r\nState index -1 is not a state of script 11",
                                                      u"EROR:Script Error:\r\nState index 2 is not a state of script 11"}));
    // A function needs no state: the global one runs.
    u8 result[8] = {};
    KvScriptHost::RunFunction(&host, stateless->Ref(), 0, nullptr, 0, result);
    EXPECT_EQ(KvSlot::Int(result), 2);

    // A uid that is not in the game's script list gives null and one log line, not a fatal error.
    EXPECT_EQ(KvScriptHost::AcquireScript(&host, 99), nullptr);
    EXPECT_EQ(TakeLog(), std::vector<std::u16string>{u"EROR:Script Error:\r\nScript 99 is not in the game's script list"});
    ExpectStackEmpty();
}

// ---- Acquire and release ----

std::string Returning(i32 value) {
    // The number is put into the source text itself, so the result of f tells which version of the
    // file was compiled.
    return ScriptXml("counted", {}, {State(1, "idle", true, {})}, {},
                     {Function(1, "f", "int", true, {}, {}, "return " + std::to_string(value) + ";")});
}

// Three acquires share one compiled script and raise its count to 3. Two releases leave it
// findable, and the third frees it. From then on first, second and third point to freed memory and
// must not be used.
TEST_F(ScriptHostTest, AcquireCompilesOnceAndReleaseFreesForTheNextLevel) {
    WriteScript("scripts\\c.xml", Returning(1));
    Start({{10, "scripts\\c.xml"}});
    // Taken after Start, so the arenas carved by Init are already included. Whatever comes on top
    // belongs to the compiled script, and the last release must bring the figure back to exactly
    // this value.
    const u32 baseline = pool.tagBytes[static_cast<u32>(KvAllocTag::Scripts)];

    KvScript* first = KvScriptHost::AcquireScript(&host, 10);
    KvScript* second = KvScriptHost::AcquireScript(&host, 10);
    ASSERT_EQ(first, second);
    EXPECT_EQ(first->refCount, 2);
    EXPECT_EQ(first->uid, 10u);
    EXPECT_EQ(first->reserved, 0u);
    EXPECT_EQ(FindCompiledScript(&host, 10), first);

    // Changing the file while it is held changes nothing: it is not compiled again.
    WriteScript("scripts\\c.xml", Returning(2));
    KvScript* third = KvScriptHost::AcquireScript(&host, 10);
    EXPECT_EQ(third, first);
    // The character is created and released inside the call. One from NewCharacter would stay in
    // the fixture's list and outlive the script that this test releases.
    auto run = [&](KvScript* script) {
        KvFakeScriptCharacter me;
        me.Create(script, host.objectHeap);
        u8 result[8] = {};
        KvScriptHost::RunFunction(&host, me.Ref(), 0, nullptr, 0, result);
        me.Release();
        return KvSlot::Int(result);
    };
    EXPECT_EQ(run(third), 1);

    for (int i = 0; i < 2; ++i) KvScriptHost::ReleaseScript(&host, first);
    EXPECT_EQ(FindCompiledScript(&host, 10), first) << "one holder left";
    KvScriptHost::ReleaseScript(&host, first);
    EXPECT_EQ(FindCompiledScript(&host, 10), nullptr);
    EXPECT_EQ(pool.tagBytes[static_cast<u32>(KvAllocTag::Scripts)], baseline);

    // The next level's acquire compiles the file as it is now.
    KvScript* again = KvScriptHost::AcquireScript(&host, 10);
    EXPECT_EQ(again->refCount, 1);
    EXPECT_EQ(run(again), 2);
    EXPECT_TRUE(TakeFatal().empty());
}

// The first script brings solid and ice, the second mouse and solid, which gives three table
// entries in the order of first use. Tags enter the table when a script is acquired and not at
// Start: mouseUsed stays 0 until the script with the "mouse" tag is acquired.
TEST_F(ScriptHostTest, TagsAreRegisteredWithTheLevelOnce) {
    WriteScript("scripts\\a.xml", ScriptXml("a", {}, {}, {Handler("h", true, {}, {"solid", "ice"}, "")}));
    WriteScript("scripts\\b.xml",
                ScriptXml("b", {}, {}, {Handler("h", true, {}, {"mouse"}, ""), Handler("i", true, {}, {"solid"}, "")}));
    Start({{10, "scripts\\a.xml"}, {11, "scripts\\b.xml"}});
    KvScript* a = KvScriptHost::AcquireScript(&host, 10);
    EXPECT_EQ(mouseUsed, 0u);
    KvScript* b = KvScriptHost::AcquireScript(&host, 11);
    EXPECT_EQ(mouseUsed, 1u);
    EXPECT_EQ(a->definition->handlers[0].tags[0], b->definition->handlers[1].tags[0]) << "one id per tag text";
    EXPECT_EQ(FakeLevelTags(), (std::vector<std::u16string>{u"solid", u"ice", u"mouse"}));
    // Acquiring again interns nothing more.
    KvScriptHost::AcquireScript(&host, 11);
    EXPECT_EQ(FakeLevelTags().size(), 3u);
}

// ---- Positions ----

KvIdeLink* breakLink = nullptr;

// The VM's break callback is a plain function without a context argument, so the link comes from
// breakLink, which must be set before a script can break. The frame's position is handed over as a
// row of i32 words, and those are the words the test later reads from the message.
i32 BreakThroughTheLink(KvScriptFrame* frame, i32 line, u32 flags) {
    return KvIdeLink::RequestBreak(breakLink, reinterpret_cast<const i32*>(frame->position), line, flags, nullptr);
}

// One PrintError in each of an event, a handler and a function causes one break each. A position
// fills only the words that apply and leaves the others at -1: for the handler run even the state
// word is -1, although a state was passed.
TEST_F(ScriptHostTest, EveryRunNamesItsPositionAtABreak) {
    KvScript* script = StartWith(ScriptXml(
        "positions", {}, {State(1, "idle", false, {}), State(2, "hurt", true, {Event("EnterState", ""),
                                                                               Event("Think", "\nPrintError(\"e\");")})},
        {Handler("a", true, {}, {"x"}, ""), Handler("b", false, {"hurt"}, {"solid"}, "PrintError(\"h\");")},
        {Function(1, "f", "int", true, {}, {}, "return 1;"),
         Function(2, "f", "int", false, {"hurt"}, {}, "\n\nPrintError(\"v\");\nreturn 2;")}));
    ASSERT_NE(script, nullptr);
    breakLink = &link;
    link.breakMask = KvIdeLink::kErrorBit;
    KvScriptVm::debug = {&link.warningBits, &link.breakMask, BreakThroughTheLink, nullptr};
    // The fake pipe answers a Break message as soon as it arrives, so the script goes on after its
    // error. That is why the function still reaches its return and gives 2.
    FakeIdePipe().onMessage = [](const KvFakeIdeMessage& m) {
        if (m.type == static_cast<u32>(KvIdeMessage::Break)) FakeIdePipe().SendWord(10, 1);
    };
    KvFakeScriptCharacter* me = NewCharacter(script);
    ASSERT_EQ(me->state, 1);
    KvScriptHost::RunEventHandler(&host, script, 1, u"Think", me->Ref(), nullptr);
    KvCollisionRecord record = {};
    record.me = me->Ref();
    KvScriptHost::RunCollisionHandler(&host, script, FakeTagId(u"solid"), 1, &record);
    u8 result[8] = {};
    KvScriptHost::RunFunction(&host, me->Ref(), 0, nullptr, 0, result);
    EXPECT_EQ(KvSlot::Int(result), 2);

    // Words 1 to 6 of each break: uid, state, event, handler, function, line.
    std::vector<std::vector<i32>> breaks;
    for (const KvFakeIdeMessage& m : FakeIdePipe().Messages()) {
        if (m.type != static_cast<u32>(KvIdeMessage::Break)) continue;
        std::vector<i32> words(6);
        // Six words of four bytes are copied starting at byte 8, which is where word 1 lies.
        // Copying avoids reading i32 values through a byte pointer that may not be aligned for
        // them.
        std::memcpy(words.data(), m.bytes.data() + 8, 24);
        breaks.push_back(words);
    }
    EXPECT_EQ(breaks, (std::vector<std::vector<i32>>{
                          {10, 1, 1, -1, -1, 1}, {10, -1, -1, 1, -1, 0}, {10, -1, -1, -1, 1, 2}}));
    ExpectStackEmpty();
}

// ---- Arenas ----

TEST_F(ScriptHostTest, InitCarvesTheArenasInOrder) {
    // The sizes in the game description are in units of 1024 bytes, so a stack_size of 3 gives
    // 3072. They are listed here in a different order from the one in which the arenas are carved,
    // so the address checks test the host's order and not that of the text.
    Start({}, "", 0, "<stack_size>3</stack_size><dyn_heap_size>2</dyn_heap_size><glb_heap_size>1</glb_heap_size>");
    EXPECT_EQ(host.globalHeap->size, 1024u);
    EXPECT_EQ(host.objectHeap->size, 2048u);
    EXPECT_EQ(host.stack->size, 3072u);
    EXPECT_EQ(host.globalHeap->owner, &pool);
    // Global heap, object heap, stack and the timers, one after another at the low end.
    EXPECT_LT(host.globalHeap->base, host.objectHeap->base);
    EXPECT_LT(host.objectHeap->base, host.stack->base);
    EXPECT_LT(host.stack->base, reinterpret_cast<u8*>(host.timers));
    EXPECT_EQ(host.timerCount, 256u);
    EXPECT_EQ(KvHeap::BytesInUse(host.stack, KvAllocTag::All), 0u);
    // The sum is exact: three arenas plus 16384 bytes for 256 timers, 64 bytes each. Another
    // allocation under the Scripts tag during Init would break this check.
    EXPECT_EQ(pool.tagBytes[static_cast<u32>(KvAllocTag::Scripts)], 1024u + 2048u + 3072u + 16384u);
}

using ScriptHostDeathTest = ScriptHostTest;

// Function 0 recurses without end and fills the stack, function 1 grows a string property until
// the object heap is full, and function 2 stores a long list in a global. The sizes are tuned to
// this: the 2000 items must fit where the run builds its local list, and only the copy for "big"
// may exceed the 8 KiB global heap.
TEST_F(ScriptHostDeathTest, EachExhaustedArenaIsNamed) {
    // In this style the child process starts the test program again and repeats the test up to the
    // statement, instead of only forking. The setup below therefore runs in each child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WriteScript("scripts\\e.xml",
                ScriptXml("exhaust", {Var(1, "s", "string", "", "")}, {State(1, "idle", true, {})}, {},
                          {Function(1, "deep", "int", true, {}, {}, "return deep() + 1;"),
                           Function(2, "grow", "void", true, {}, {}, "while (1 == 1) {\n me.s = me.s + \"0123456789\";\n}"),
                           Function(3, "globals", "void", true, {}, {},
                                    "list l;\nint i = 0;\nwhile (i < 2000) {\n ListAppend(l, i);\n ++i;\n}\n"
                                    "GameSetPropLI(\"big\", l);")}));
    Start({{10, "scripts\\e.xml"}}, Var(0, "big", "list", "int", ""), 1,
          "<stack_size>96</stack_size><dyn_heap_size>4</dyn_heap_size><glb_heap_size>8</glb_heap_size>");
    KvScript* script = KvScriptHost::AcquireScript(&host, 10);
    KvFakeScriptCharacter* me = NewCharacter(script);
    SetPoolExhaustedHook(PoolExhaustedExit);
    const std::pair<u32, const KvHeap*> cases[] = {{0, host.stack}, {1, host.objectHeap}, {2, host.globalHeap}};
    for (const auto& c : cases) {
        // The run happens in a child process, so the arena it fills is still unused in the parent
        // and each case starts from the same state. No result buffer is needed, since none of
        // these runs gets as far as being checked for a value.
        EXPECT_EXIT(KvScriptHost::RunFunction(&host, me->Ref(), c.first, nullptr, 0, nullptr),
                    ::testing::ExitedWithCode(1), PoolExhaustedMessage(c.second))
            << "function " << c.first;
    }
    SetPoolExhaustedHook(nullptr);
}

TEST_F(ScriptHostDeathTest, ArenasTooLargeForTheGeneralPoolEndIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SetPoolExhaustedHook(PoolExhaustedExit);
    // 40000 KiB are 40,960,000 bytes, more than the 33,554,432 of the fixture's pool. The message
    // must name the General Pool, because it is the one that runs out while the global heap is
    // being carved. Start is called only inside the child, so the parent's host stays
    // uninitialised.
    EXPECT_EXIT(Start({}, "", 0, "<glb_heap_size>40000</glb_heap_size>"), ::testing::ExitedWithCode(1),
                PoolExhaustedMessage(&pool));
    SetPoolExhaustedHook(nullptr);
}

}  // namespace
