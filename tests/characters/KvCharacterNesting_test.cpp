// Runs that nest without end: a script function calling itself, directly or
// through CharFunctionCall, state changes back and forth from EnterState, a
// cell function playing its own animation, an EnterState creating another
// character of its type. Each nested run takes native stack as well as Script Stack;
// whichever the script exhausts, the game ends with the Script Stack's
// fatal message and exit code 1, never with a crash.

#include "characters/KvCharacterFixture.h"

#include "support/KvPoolExhaustedExit.h"

namespace kvchar {
namespace {

struct NestingCase {
    const char* name;
    std::string script;
    std::vector<AnimationSpec> animations;
};

AnimationSpec SelfPlaying() {
    AnimationSpec a;
    a.name = "loop";
    a.insts[0].scriptCallUid = 3;
    return a;
}

const NestingCase kCases[] = {
    {"recursion",
     ScriptXml("deep", {}, {State(1, "idle", true, {Event("EnterState", "deep();")})}, {},
               {Function(1, "deep", "int", true, {}, {}, "return deep() + 1;")}),
     {}},
    {"state ping-pong",
     ScriptXml("pingpong", {},
               {State(1, "ping", true, {Event("EnterState", "ChangeState(\"pong\", me);")}),
                State(2, "pong", false, {Event("EnterState", "ChangeState(\"ping\", me);")})}),
     {}},
    {"cell function",
     ScriptXml("cell", {}, {State(1, "idle", true, {Event("EnterState", "PlayAnimation(\"loop\", me);")})}, {},
               {Function(3, "again", "void", true, {}, {}, "PlayAnimation(\"loop\", me);")}),
     {SelfPlaying()}},
    {"function call built-in",
     ScriptXml("call", {}, {State(1, "idle", true, {Event("EnterState", "again();")})}, {},
               {Function(1, "again", "void", true, {}, {}, "CharFunctionCall(me, \"again\");")}),
     {}},
    {"character creation",
     ScriptXml("spawn", {}, {State(1, "idle", true, {Event("EnterState", "CreateCharacter(\"nest\");")})}), {}},
};

class CharacterNestingTest : public CharacterTest {
protected:
    void Start(const NestingCase& c, u32 stackKiB) {
        this->stackKiB = stackKiB;
        AddScript(30, c.script);
        CharacterTypeBuilder t;
        t.name = "nest";
        t.scriptUid = 30;
        if (!c.animations.empty()) t.animations = c.animations;
        AddType(11, t);
        StartEmpty({11});
    }
};

// Nesting a thousand deep is no runaway: it runs to its end on a Script
// Stack large enough for it.
TEST_F(CharacterNestingTest, DeepButFiniteRecursionReturns) {
    Start({"finite",
           ScriptXml("finite", {Var(1, "got", "int", "", "0")},
                     {State(1, "idle", true, {Event("EnterState", "me.got = depth(1000);")})}, {},
                     {Function(1, "depth", "int", true, {}, {Param("n", "int")},
                               "if (n == 0) {\n return 0;\n}\nreturn depth(n - 1) + 1;")}),
           {}},
          1024);
    KvCharacter* c = Spawn(11, 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(IntProperty(c, u"got"), 1000);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

using CharacterNestingDeathTest = CharacterNestingTest;

// On the demo's Script Stack of 64 KiB the arena runs out first; on one of
// 48 MiB (most of the fixture's General Pool) the native stack would.
TEST_F(CharacterNestingDeathTest, EndlessNestingEndsOnTheScriptStack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const u32 stackKiB : {64u, 48u * 1024}) {
        for (const NestingCase& c : kCases) {
            EXPECT_EXIT(
                {
                    Start(c, stackKiB);
                    SetPoolExhaustedHook(PoolExhaustedExit);
                    Spawn(11, 0, 0);
                },
                ::testing::ExitedWithCode(1), "pool exhausted: arena of " + std::to_string(stackKiB * 1024) + " bytes")
                << c.name << ", Script Stack of " << stackKiB << " KiB";
        }
    }
}

}  // namespace
}  // namespace kvchar
