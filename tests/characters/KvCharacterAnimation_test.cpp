// Animation clocks, loop targets, cell script calls, cuts, state changes
// and calls of a character's script functions, through compiled scripts.

#include "characters/KvCharacterFixture.h"

#include "engine/KvApp.h"

namespace kvchar {
namespace {

using Id = KvBuiltinId;
using S = KvCharacterSlot;

// A script whose functions 1..4 print "f1".."f4" and whose states print their events.
const std::string kAnimScript = ScriptXml(
    "anim", {},
    {State(1, "s1", true,
           {Event("EnterState", "PrintInfo(\"enter s1 from \" + prevState);"),
            Event("ExitState", "PrintInfo(\"exit s1 to \" + nextState);"), Event("Think", "PrintInfo(\"think\");")}),
     State(2, "s2", false,
           {Event("EnterState", "PrintInfo(\"enter s2 from \" + prevState);"),
            Event("ExitState", "PrintInfo(\"exit s2 to \" + nextState);")})},
    {},
    {Function(1, "f1", "void", true, {}, {}, "PrintInfo(\"f1\");"),
     Function(2, "f2", "void", true, {}, {}, "PrintInfo(\"f2\");"),
     Function(3, "f3", "void", true, {}, {}, "PrintInfo(\"f3\");"),
     Function(4, "f4", "void", true, {}, {}, "PrintInfo(\"f4\");"),
     Function(5, "restart", "void", true, {}, {}, "PrintInfo(\"restart\");\nPlayAnimation(\"b\", me);"),
     Function(6, "sum", "int", true, {}, {Param("a", "int"), Param("b", "float")}, "return a + int(b);"),
     Function(7, "poke", "void", true, {}, {Param("s", "string")}, "PrintInfo(\"poke \" + s);")});

// Builds one cell for each duration, in 60ths of a second. The loop target is the cell to go on
// with after the last one; -1 holds the last cell and -2 destroys the character. The calls are
// uids of script functions, matched to the cells by index.
AnimationSpec Animation(const std::string& name, i32 loop, std::vector<i32> durations, std::vector<i32> calls = {}) {
    AnimationSpec a;
    a.name = name;
    a.loopTarget = loop;
    // Cells that a new spec may already hold would shift the indices the tests count on.
    a.insts.clear();
    for (size_t i = 0; i < durations.size(); ++i) {
        CellInstSpec inst;
        inst.duration = durations[i];
        // A list of calls shorter than the durations leaves the remaining cells at -1, which calls
        // nothing.
        inst.scriptCallUid = i < calls.size() ? calls[i] : -1;
        a.insts.push_back(inst);
    }
    return a;
}

class CharacterAnimationTest : public CharacterTest {
protected:
    // One scripted type of these animations, uid 11, and one without a script, uid 12.
    void Start(std::vector<AnimationSpec> animations) {
        AddScript(30, kAnimScript);
        CharacterTypeBuilder t;
        t.name = "anim";
        t.scriptUid = 30;
        t.animations = animations;
        AddType(11, t);
        // The plain type keeps the same animations, script call uids included, and loses only the
        // script. Tests of the clock alone use it, so no script output gets in the way.
        CharacterTypeBuilder plain = t;
        plain.name = "plain";
        plain.scriptUid = -1;
        AddType(12, plain);
        StartEmpty({11, 12});
        // Drops whatever loading has logged, so that each test sees only its own lines.
        TakeLog();
    }
};

// Cell ends accumulate 6/60 and 4/60 s, each truncated; dt 1/60 is
// truncated too, so six updates fall one unit short of the end of a
// six-frame cell.
TEST_F(CharacterAnimationTest, CellsLastTheirDurationsOnOneTimeLine) {
    Start({Animation("a", 0, {6, 4})});
    // One update at speed 1 adds 71582788 units, and six make 429496728, one short of the cell's
    // end at 429496729. Speed 2 falls short by the same unit after three updates, and speed 0.5
    // after twelve. The next update in each case moves on to cell 1.
    const struct {
        KvFixed speed;
        i32 lastOnCell0;
    } cases[] = {{Fx(1), 6}, {Fx(2), 3}, {Fx(0, 0x80000000u), 12}};
    for (const auto& c : cases) {
        KvCharacter* ch = Spawn(12, 0, 0);
        KvCharacter::SetFixed(ch, S::kAnimSpeed, c.speed);
        for (i32 update = 1; update <= c.lastOnCell0 + 1; ++update) {
            KvCharacter::AdvanceAnimation(ch, kFrameTime60);
            EXPECT_EQ(ch->cell, update <= c.lastOnCell0 ? 0 : 1) << "update " << update << " at speed " << c.speed.whole;
        }
    }
    KvCharacter* ch = Spawn(12, 0, 0);
    KvCharacter::AdvanceAnimation(ch, kFrameTime60);
    EXPECT_EQ(ch->animClock, Fx(0, 71582788));
    EXPECT_EQ(ch->cellEnd, Fx(0, 429496729)) << "6 / 60 s";
}

TEST_F(CharacterAnimationTest, AStepThatCoversThreeCellsCallsThreeFunctionsInOrder) {
    Start({Animation("a", 0, {1, 1, 1, 1}, {1, 2, 3, 4})});
    // The empty name after "from" is the previous state, as a new character has none.
    KvCharacter* ch = Spawn(11, 0, 0);
    EXPECT_EQ(TakeInfo(), (std::vector<std::string>{"f1", "enter s1 from "})) << "the first cell's call comes first";
    // 3/60 s is 214748364 units, exactly three cell ends of 71582788. Reaching an end counts as
    // passing it, so one step goes through three cells, and the function of each cell entered runs
    // in turn.
    KvCharacter::AdvanceAnimation(ch, FixedDiv(Fx(3), Fx(60)));
    EXPECT_EQ(TakeInfo(), (std::vector<std::string>{"f2", "f3", "f4"}));
    EXPECT_EQ(ch->cell, 3);
    // The clock reaches the end of the fourth cell, and going back to cell 0 calls that cell's
    // function again.
    KvCharacter::AdvanceAnimation(ch, FixedDiv(Fx(1), Fx(60)));
    EXPECT_EQ(TakeInfo(), (std::vector<std::string>{"f1"})) << "loop target 0";
}

TEST_F(CharacterAnimationTest, LoopTargetsHoldOrDestroyOnTheLastCell) {
    Start({Animation("hold", -1, {1, 1}, {-1, 2}), Animation("die", -2, {1, 1}, {-1, 2})});
    KvCharacter* hold = Spawn(11, 0, 0);
    TakeLog();
    // The second cell ends at the second update: the clock restarts, held.
    for (i32 i = 0; i < 2; ++i) KvCharacter::AdvanceAnimation(hold, kFrameTime60);
    EXPECT_EQ(hold->cell, 1);
    EXPECT_EQ(hold->animClock, kFixedZero);
    EXPECT_EQ(hold->cellEnd, Fx(99999));
    for (i32 i = 0; i < 3; ++i) KvCharacter::AdvanceAnimation(hold, kFrameTime60);
    EXPECT_EQ(TakeInfo(), std::vector<std::string>{"f2"}) << "the last cell's call, once";
    EXPECT_EQ(hold->cell, 1);
    EXPECT_EQ(hold->animClock, Fx(0, 3 * 71582788u));
    EXPECT_EQ(hold->destroyed, 0u);

    KvCharacter* dies = Spawn(11, 0, 0);
    // A new character starts on the first animation, here "hold", so "die" has to be played by
    // name. Its spawn output is dropped afterwards.
    BuiltinCall(Id::PlayAnimation, dies).Str("die").Char(dies).Run();
    TakeLog();
    // Keeps the held character silent, so each "think" below comes from the dying one.
    KvCharacter::SetInt(hold, S::kThinking, 0);
    KvCharacter::SetInt(dies, S::kPhysical, 0);
    // The cell's function prints before "think": within a frame the animations advance first and
    // the think pass follows.
    Frame(kFrameTime60);
    EXPECT_EQ(TakeInfo(), (std::vector<std::string>{"f2", "think"}));
    EXPECT_TRUE(KvCharacterManager::Contains(Manager(), dies)) << "the last cell has not ended yet";
    Frame(kFrameTime60);
    EXPECT_EQ(TakeInfo(), (std::vector<std::string>{"think", "exit s1 to "}))
        << "destroyed as its last cell ends; it thinks, then leaves at the think pass's reap";
    EXPECT_FALSE(KvCharacterManager::Contains(Manager(), dies));
}

// Loop targets outside the animation and cycles that add no time end the
// clock loop on the last cell instead of running for ever.
TEST_F(CharacterAnimationTest, LoopsThatCannotCatchUpHoldTheLastCell) {
    // With a step of 1 s, "zero" gains no time in a whole cycle, "past" has a target beyond its
    // two cells, and "tail" uses up 3/60 s and then circles through two cells of no length. None
    // of them could ever catch up with the clock.
    Start({Animation("zero", 0, {0, 0}), Animation("past", 5, {1, 1}), Animation("tail", 1, {3, 0, 0})});
    for (const char* name : {"zero", "past", "tail"}) {
        KvCharacter* ch = Spawn(12, 0, 0);
        // Called directly, not through a script builtin; the name is looked up among the
        // animations of the type, which the plain type has as well.
        KvCharacter::PlayAnimation(ch, Wide(name).c_str());
        KvCharacter::AdvanceAnimation(ch, Fx(1));
        const i32 last = ch->type->def->animations[ch->animation].cellInstCount - 1;
        EXPECT_EQ(ch->cell, last) << name;
        EXPECT_EQ(ch->animClock, kFixedZero) << name;
        EXPECT_EQ(ch->cellEnd, Fx(99999)) << name;
        // Holding here is not the same as loop target -2: the character must live on.
        EXPECT_EQ(ch->destroyed, 0u) << name;
    }
}

TEST_F(CharacterAnimationTest, ACellFunctionThatPlaysAnAnimationContinuesOnItsTimes) {
    Start({Animation("a", 0, {1, 1}, {-1, 5}), Animation("b", 0, {30})});
    KvCharacter* ch = Spawn(11, 0, 0);
    TakeLog();
    // The first cell ends after 1/60 s and the second cell's function starts "b" while the step is
    // still being worked off. The other 9/60 s are dropped: the clock is 0 and not 10/60. Whatever
    // advances the clock must therefore read animation, cell and end again after each script call.
    KvCharacter::AdvanceAnimation(ch, FixedDiv(Fx(10), Fx(60)));
    EXPECT_EQ(TakeInfo(), std::vector<std::string>{"restart"});
    EXPECT_EQ(ch->animation, 1);
    EXPECT_EQ(ch->cell, 0);
    EXPECT_EQ(ch->animClock, kFixedZero);
    EXPECT_EQ(ch->cellEnd, Fx(0, 0x80000000u)) << "30 / 60 s from the restart";
}

TEST_F(CharacterAnimationTest, CutsKeepTheCellAndClockBetweenEqualLengths) {
    Start({Animation("run", 0, {2, 2, 2, 2}), Animation("walk", 0, {5, 5, 5, 5}, {1, 2, 3, 4}),
           Animation("three", 0, {1, 1, 1})});
    KvCharacter* ch = Spawn(11, 0, 0);
    TakeLog();
    // Cells of 2/60 s end at 2, 4 and 6 sixtieths, so 5/60 s lies in cell 2.
    KvCharacter::AdvanceAnimation(ch, FixedDiv(Fx(5), Fx(60)));
    ASSERT_EQ(ch->cell, 2);
    const KvFixed clock = ch->animClock;
    const KvFixed end = ch->cellEnd;
    // A cut changes only the animation. Played from its start, cell 2 of "walk" would end at 15/60
    // s, but the end of 6/60 s from "run" stays in force until that cell is over.
    BuiltinCall(Id::CutToAnimation, ch).Str("walk").Char(ch).Run();
    EXPECT_EQ(ch->animation, 1);
    EXPECT_EQ(ch->cell, 2);
    EXPECT_EQ(ch->animClock, clock);
    EXPECT_EQ(ch->cellEnd, end);
    EXPECT_TRUE(TakeLog().empty()) << "no cell function";
    // "three" has three cells against four, so the current cell might not exist in it. This cut
    // and the two unknown names only warn and leave "walk" running.
    BuiltinCall(Id::CutToAnimation, ch).Str("three").Char(ch).Run();
    BuiltinCall(Id::CutToAnimation, ch).Str("none").Char(ch).Run();
    BuiltinCall(Id::PlayAnimation, ch).Str("none").Char(ch).Run();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"WARN:Attempt to cut between 2 animations of different cell count",
                                                   "WARN:Unknown animation: 'none'", "WARN:Unknown animation: 'none'"}));
    EXPECT_EQ(ch->animation, 1);
    EXPECT_EQ(BuiltinCall(Id::GetCurrentAnimationName, ch).Char(ch).Run().ResultString(), "walk");
    // Unlike a cut, setting the frame enters the cell: its function runs and its time starts
    // afresh.
    BuiltinCall(Id::SetAnimationFrame, ch).Int(3).Char(ch).Run();
    EXPECT_EQ(TakeInfo(), std::vector<std::string>{"f4"});
    EXPECT_EQ(ch->cell, 3);
    EXPECT_EQ(ch->animClock, kFixedZero) << "the clock restarts";
    // Frames count from 0, so 4 is the first index outside an animation of four cells.
    BuiltinCall(Id::SetAnimationFrame, ch).Int(4).Char(ch).Run();
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"WARN:bad frame index: 4"});
}

TEST_F(CharacterAnimationTest, StateChangesRunExitThenEnter) {
    Start({Animation("a", 0, {1})});
    KvCharacter* ch = Spawn(11, 0, 0);
    KvCharacter* plain = Spawn(12, 0, 0);
    EXPECT_EQ(TakeInfo(), std::vector<std::string>{"enter s1 from "});
    // The cases run on the same character, each from the state the one before left. Changing to
    // the current state still runs both its exit and its enter event. State names are
    // case-sensitive, and an unknown one runs neither event.
    const struct {
        const char* to;
        std::vector<std::string> log;
    } cases[] = {
        {"s1", {"INFO:exit s1 to s1", "INFO:enter s1 from s1"}},
        {"s2", {"INFO:exit s1 to s2", "INFO:enter s2 from s1"}},
        {"S2", {"WARN:Unknown state: 'S2'"}},
    };
    for (const auto& c : cases) {
        BuiltinCall(Id::ChangeState, ch).Str(c.to).Char(ch).Run();
        EXPECT_EQ(TakeLog(), c.log) << c.to;
    }
    // The state is kept as an index from 0, not as the uid: s2 has uid 2 and index 1. The failed
    // change to "S2" left it in place.
    EXPECT_EQ(ch->state, 1);
    // The target is the character passed as the argument, not the one whose script makes the call.
    // Having no script, it keeps state -1.
    BuiltinCall(Id::ChangeState, ch).Str("s1").Char(plain).Run();
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"WARN:Tried change to state 's1' on a character with no script"});
    EXPECT_EQ(plain->state, -1);
}

TEST_F(CharacterAnimationTest, ScriptFunctionsAreCalledBySignature) {
    Start({Animation("a", 0, {1})});
    KvCharacter* ch = Spawn(11, 0, 0);
    KvCharacter* plain = Spawn(12, 0, 0);
    TakeLog();
    // The arguments match (int, float) exactly: 40 + int(2.5) = 42.
    EXPECT_EQ(BuiltinCall(Id::CharFunctionCallI, ch).Char(ch).Str("sum").Int(40).Float(Fx(2, 0x80000000u)).Run()
                  .ResultInt(),
              42);
    BuiltinCall(Id::CharFunctionCall, ch).Char(ch).Str("poke").Str("hi").Run();
    EXPECT_EQ(TakeInfo(), std::vector<std::string>{"poke hi"});
    // An int is not converted to the float parameter, so no function matches; the error is logged
    // and the result is 0.
    EXPECT_EQ(BuiltinCall(Id::CharFunctionCallI, ch).Char(ch).Str("sum").Int(40).Int(2).Run().ResultInt(), 0);
    // Here the arguments fit, but this builtin looks for a function that returns nothing and "sum"
    // returns an int. The return type is part of the signature.
    BuiltinCall(Id::CharFunctionCall, ch).Char(ch).Str("sum").Int(40).Float(Fx(2)).Run();
    BuiltinCall(Id::CharFunctionCall, ch).Char(plain).Str("poke").Str("hi").Run();
    EXPECT_EQ(TakeLog(),
              (std::vector<std::string>{"EROR:A function 'sum' was not found that matches the signature provided",
                                        "EROR:A function 'sum' was not found that matches the signature provided",
                                        "EROR:Tried to call function 'poke' on a character with no script"}));
}

// The parameter list is read as lower-case words, each up to the next comma.
TEST_F(CharacterAnimationTest, CharHasFunctionReadsItsParameterList) {
    Start({Animation("a", 0, {1})});
    KvCharacter* ch = Spawn(11, 0, 0);
    KvCharacter* plain = Spawn(12, 0, 0);
    TakeLog();
    // Much longer than any type name, to show that such a word is read and reported whole.
    const std::string longWord(40, 'i');
    // Only a comma separates parameters: "int; float" reads as a single int, finds no such "sum"
    // and logs nothing. An unknown word is logged but does not force a 0, because the words read
    // before it are still looked up: none for "void", which fits "f1", but only int for "int,
    // Float", which does not fit "sum".
    const struct {
        const char* name;
        const char* returnType;
        std::string params;
        i32 result;
        std::string log;        // empty: none
    } cases[] = {
        {"sum", "int", "int,float", 1, ""},
        {"sum", "int", "int, float", 1, ""},
        {"sum", "int", "  int ,  float  ", 1, ""},
        {"sum", "int", "int; float", 0, ""},
        {"sum", "float", "int, float", 0, ""},
        {"sum", "int", "int, Float", 0, "EROR:unknown param type: 'int, Float'"},
        {"poke", "void", "string", 1, ""},
        {"poke", "Void", "string", 0, "EROR:unknown return type: 'Void'"},
        {"f1", "void", "", 1, ""},
        // The parsing ends at an unknown word; the words before it (none) are looked up.
        {"f1", "void", "void", 1, "EROR:unknown param type: 'void'"},
        {"f1", "void", longWord, 1, "EROR:unknown param type: '" + longWord + "'"},
    };
    for (const auto& c : cases) {
        const i32 result =
            BuiltinCall(Id::CharHasFunction, ch).Str(c.name).Str(c.returnType).Str(c.params).Char(ch).Run().ResultInt();
        EXPECT_EQ(result, c.result) << c.name << "(" << c.params << ")";
        EXPECT_EQ(TakeLog(), c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log}) << c.params;
    }
    // A character without a script has no functions, so the answer is 0 even for a name and
    // signature that the other type has.
    EXPECT_EQ(BuiltinCall(Id::CharHasFunction, ch).Str("f1").Str("void").Str("").Char(plain).Run().ResultInt(), 0);
}

TEST_F(CharacterAnimationTest, ACellCallOfAMissingFunctionIsReported) {
    // The script's functions have uids 1 to 7, so 77 finds none.
    Start({Animation("a", 0, {1, 1}, {-1, 77})});
    KvCharacter* ch = Spawn(11, 0, 0);
    TakeLog();
    // One update reaches the end of the first cell exactly, and entering the second makes the
    // failing call.
    KvCharacter::AdvanceAnimation(ch, kFrameTime60);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"EROR:Bad animation function call"});
}

}
}
