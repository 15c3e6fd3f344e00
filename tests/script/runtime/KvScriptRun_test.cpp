// Source to result through the real compiler: bodies compiled by
// CompileScript, run by the machine on a fake character, judged by what they
// return, write or log.

#include <climits>

#include "script/runtime/KvCoreBuiltins.h"
#include "script/runtime/VmTestEnv.h"
#include "support/script/KvScriptTestCompile.h"

namespace {

using T = KvScriptType;

// Takes script text through three steps: Compile turns it into a unit and reports compile or
// verifier failures, RunBody binds the parameters and runs the unit, and IntFunction and
// StringFunction wrap both for bodies that return one value. The table tests go through these
// wrappers, while later tests describe a body with its own variables, parameters or script
// functions and use Compile and RunBody directly. The character's slots outlive a run, so tests
// preset them before it and read them after it. The fixture owns the compiled units, since
// functions.units holds plain pointers to them.
class SourceTest : public VmTest {
protected:
    // Compiles a body; the unit stays alive until the test ends.
    const KvScriptCode* Compile(const KvTestBody& body, const std::u16string& source) {
        // The pointer returned below stays good when this vector grows: growing moves the
        // unique_ptr, not the compiled unit it owns.
        compiled.push_back(CompileForTest(body, source));
        const KvTestCompiled& c = *compiled.back();
        EXPECT_TRUE(c.ok()) << LogText(source) << "\n" << c.message;
        EXPECT_EQ(c.verify, "") << LogText(source);
        return c.unit;
    }

    // Runs a unit with its parameters bound by field code: me, then the given arguments.
    void RunBody(const KvScriptCode* unit, std::vector<u8*> arguments, u8* result) {
        // The checks in Compile do not stop the test, so a null unit can arrive here. The result
        // slot then keeps what the caller put into it.
        if (unit == nullptr) return;
        // A parameter is bound by the address of a slot, so the reference to me needs a slot of
        // its own that lives until the run is over.
        u8 meSlot[kScriptSlotBytes] = {};
        KvSlot::SetPtr(meSlot, me.Ref());
        u8* bound[KvScriptCode::kMaxParams] = {};
        u32 next = 0;
        for (u32 i = 0; i < unit->paramCount; ++i) {
            const KvScriptParam p = KvScriptCode::Param(unit, i);
            // Only parameters other than Me use up an argument, so next runs apart from i: for
            // (me, n) and one argument, bound[1] is arguments[0]. Info and time step records take
            // the next argument too, unlike in KvScriptVm::BindArguments, which leaves them null.
            // A parameter without an argument gets null.
            bound[i] = p.fieldCode == KvParamField::Me ? meSlot : (next < arguments.size() ? arguments[next++] : nullptr);
        }
        Run(unit, bound, me.Ref(), result);
    }

    // The result slot starts zeroed, so a body that did not run reads back as 0.
    i32 IntFunction(const std::u16string& source) {
        u8 result[kScriptSlotBytes] = {};
        RunBody(Compile(KvTestBody::Function(T::Int), source), {}, result);
        return KvSlot::Int(result);
    }

    // A string result is written into a slot that already holds a string, so an empty one is made
    // on the heap other first. The caller gets a plain copy of the text and has nothing to
    // release.
    std::u16string StringFunction(const std::u16string& source) {
        u8 result[kScriptSlotBytes];
        MakeString(result, &other, u"");
        RunBody(Compile(KvTestBody::Function(T::String), source), {}, result);
        // The text has to be copied out before Release, which frees the string object the slot
        // points to.
        std::u16string text = SlotString(result);
        KvScriptValue::Release(result, T::String);
        return text;
    }

    KvTestGeneralPool pool;
    std::vector<std::unique_ptr<KvTestCompiled>> compiled;
    FakeCharacter me;
};

// The results fix the script language's own grouping, which is not that of C++ everywhere: x = 1
// && 0 leaves 1 in x because the assignment binds first, and 0 && 1 || 1 is 0 because it groups as
// 0 && (1 || 1).
TEST_F(SourceTest, IntExpressions) {
    // Integer division cuts toward zero (7 / -2 is -3), while float to int rounds down (-2.5
    // becomes -3). Division by zero gives 0, INT_MIN / -1 wraps to INT_MIN, and 1 << 33 acts like
    // a shift by 1. In a switch, a matching case wins even when default stands before it.
    const struct {
        const char* source;
        i32 result;
    } cases[] = {
        {"int r; r = (8 - 2 - 1); return r;", 5},
        {"int r; r = (2 + 3 * 4); return r;", 14},
        {"int r; r = (1 << 2 + 1); return r;", 8},
        {"int a = 4; int r; r = (- - a); return r;", 4},
        {"int x = 0; x = 1 && 0; return x;", 1},
        {"int r; r = (0 && 1 || 1); return r;", 0},
        {"int r; r = (7 / -2); return r;", -3},
        {"int r; r = (7 % -2); return r;", 1},
        {"int r; r = ((-7) % 2); return r;", -1},
        {"int r; r = (1 << 33); return r;", 2},
        {"int r; r = ((-8) >> 1); return r;", -4},
        {"int a = 0; int r; r = (5 / a); return r;", 0},
        {"int a = 2147483647; int r; r = (a + 1); return r;", INT_MIN},
        {"int a = 0 - 2147483647 - 1; int b = 0 - 1; int r; r = (a / b); return r;", INT_MIN},
        {"int a = 0 - 2147483647 - 1; int b = 0 - 1; int r; r = (a % b); return r;", 0},
        {"int r; r = (\"B\" < \"a\"); return r;", 1},
        {"int r; r = (\"ab\" < \"abc\"); return r;", 1},
        {"int r; r = (\"abc\" >= \"abc\"); return r;", 1},
        {"int n = 2.75; return n;", 2},
        {"int n = -2.5; return n;", -3},
        {"float f = -2.5; int r = int(f); return r;", -3},
        {"int r = int(\" 42\"); return r;", 42},
        {"string s = \"-5\"; int r = int(s); return r;", -5},
        {"int r = RGB(255, 0, 0); return r;", static_cast<i32>(0xFFFF0000u)},
        {"int r = MathAbs(0 - 5); return r;", 5},
        {"int s = 0; int i = 0; while (i < 10) { ++i; s = s + i; } return s;", 55},
        {"int s = 0; for (int i = 0; i < 100; i = i + 1) { if (i == 7) break; s += i; } return s;", 21},
        {"int r = 0; switch (1) { case 1: r = r + 1; default: r = r + 10; } return r;", 11},
        {"int r = 0; switch (3) { case 1: r = 1; break; case 2: r = 2; break; } return r;", 0},
        {"int r = 0; switch (2) { case 1: r = 1; break; default: r = 9; break; case 2: r = 2; break; } return r;", 2},
        {"float f = 1.25; int r = 0; switch (f) { case 1.5: r = 1; break; case 1.25: r = 2; break; } return r;", 2},
        {"string s = \"Abc\"; int r = 0; switch (s) { case \"abc\": r = 1; break; case \"Abc\": r = 2; break; } return r;", 2},
        {"list l; ListAppend(l, 5); ListAppend(l, 7); return l[0] + l[1] + l.size;", 14},
        {"list l; ListAppend(l, 5); int r = l[3]; return r;", 0},
        {"string s = \"hello\"; return s.length;", 5},
        {"int r = FindInString(\"abcabc\", \"ca\"); return r;", 2},
        {"vector v = vector(3.0, 4.0); float f = v.length; int r = int(f); return r;", 5},
        {"box b = box(vector(1.0, 2.0)); vector c = b.center; int r = int(c.x * 10.0 + c.y); return r;", 17},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntFunction(U16(c.source)), c.result) << c.source;
        // Some cases log an error on purpose, such as 5 / a with a = 0. Their lines are dropped so
        // that they do not pile up; Messages checks such texts.
        CapturedLog().clear();
    }
}

// Each failing operation gives a neutral value and one log line. ExpectLog has to follow its run
// directly, because it compares just the lines logged since the last check.
TEST_F(SourceTest, Messages) {
    EXPECT_EQ(IntFunction(u"int a = 0; int r; r = (5 % a); return r;"), 0);
    ExpectLog({u"EROR:division by zero"});
    EXPECT_EQ(IntFunction(u"list l; ListAppend(l, 5); int r = l[3]; return r;"), 0);
    ExpectLog({u"EROR:Script Error:\r\nList index out of bounds: 3"});
    EXPECT_EQ(StringFunction(u"string s = \"abc\"; string t = s[4]; return t;"), u"");
    ExpectLog({u"WARN:OOB String access: str='abc', idx='4'"});
    // Index 3 is the place right behind the last character of "abc" and gives the empty string in
    // silence; only index 4 warns.
    EXPECT_EQ(StringFunction(u"string s = \"abc\"; string t = s[3]; return t;"), u"");
    ExpectLog({});
    // The text carries a percent sign and %s, so it would come out changed if the logger used it
    // as a format.
    IntFunction(u"PrintWarning(\"100% %s\"); return 0;");
    ExpectLog({u"WARN:100% %s"});
    // Start 6 equals the length of "abcdef" and is refused even with a count of 0.
    EXPECT_EQ(StringFunction(u"string s = SubString(\"abcdef\", 6, 0); return s;"), u"");
    ExpectLog({u"EROR:SubString: Invalid parameters 6, 0 for string 'abcdef'"});
}

TEST_F(SourceTest, StringExpressions) {
    // A float turned into text at run time has nine decimals, but a constant folded by the
    // compiler has six, so both forms of 1.5 need their own expectation.
    const struct {
        const char* source;
        const char* result;
    } cases[] = {
        {"string s = \"ab\"; s = s + s; return s;", "abab"},
        {"string s = \"b\"; s = \"a\" + s + \"c\"; return s;", "abc"},
        {"float f = 1.5; string s = string(f); return s;", "1.500000000"},
        {"string s = string(1.5); return s;", "1.500000"},     // folded by the compiler
        {"int i = 0 - 7; string s = string(i); return s;", "-7"},
        {"string s = \"abc\"; string t = s[1]; return t;", "b"},
        {"string s = SubString(\"abcdef\", 2, 3); return s;", "cde"},
        {"string s = \"\"; int i = 0; while (i < 20) { s = s + \"x\"; ++i; } return s;", "xxxxxxxxxxxxxxxxxxxx"},
        {"list l; ListAppend(l, \"a\"); ListAppend(l, \"b\"); string s = l[1] + l[0]; return s;", "ba"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogText(StringFunction(U16(c.source))), c.result) << c.source;
}

TEST_F(SourceTest, ThinkWritesTheCharactersProperties) {
    // Think (me, timeStep), with script variables hits (slot 18) and score (slot 19).
    KvTestBody think = KvTestBody::Think();
    // The order of these calls fixes the slots: declaring score first would move it to slot 18,
    // and the checks on slot 19 would look at hits.
    think.Variable(u"hits", T::Int).Variable(u"score", T::Int);
    const KvScriptCode* unit = Compile(think, u"me.velocity.x = me.velocity.x - 2.0 * timeStep;\n"
                                              u"me.mirror = me.velocity.x < 0.0;\n"
                                              u"me.score = me.score + 1;");
    // A KvFixed is a whole part plus a fraction counted in 1/2^32, so 0x80000000 is 0.5. Slot 2
    // holds velocity.x.
    KvSlot::SetFixed(me.Slot(2), KvFixed{0, 0x80000000u});
    KvSlot::SetInt(me.Slot(19), 41);
    u8 timeStep[kScriptSlotBytes];
    KvSlot::SetFixed(timeStep, KvFixed{0, 0x80000000u});
    RunBody(unit, {timeStep}, nullptr);
    // The result -0.5 is stored as -1 + 0.5, as the fraction counts upward from the whole part.
    EXPECT_EQ(KvSlot::Fixed(me.Slot(2)), (KvFixed{-1, 0x80000000u}));    // 0.5 - 2.0 * 0.5
    // The second statement sees the velocity already lowered by the first, so the comparison with
    // 0.0 is true.
    EXPECT_EQ(KvSlot::Int(me.Slot(8)), 1);
    EXPECT_EQ(KvSlot::Int(me.Slot(19)), 42);
}

TEST_F(SourceTest, CollisionHandlerReadsItsInfo) {
    const KvScriptCode* unit = Compile(KvTestBody::Collision(),
                                       u"if (info.direction == \"down\")\n"
                                       u"{\n"
                                       u"    me.position.y = info.safePosition.y;\n"
                                       u"    if (FindInList(info.yourTags, \"spikes\") >= 0)\n"
                                       u"        me.visible = 0;\n"
                                       u"}");
    u8 info[KvCollisionSlots::kCount * kScriptSlotBytes];
    // This creates the string and list objects that the Assign and AppendNewString calls below
    // write into, so it has to come first.
    KvScriptValue::InitFromText(T::Collision, info, T::Void, &stack, u"");
    KvScriptString::Assign(info + KvCollisionSlots::kDirection * 8, u"down");
    // safePosition is a vector of two slots, so + 1 reaches its y, and 8 is the slot size in
    // bytes.
    KvSlot::SetFixed(info + (KvCollisionSlots::kSafePosition + 1) * 8, KvFixed{32, 0});
    KvScriptList::AppendNewString(info + KvCollisionSlots::kYourTags * 8, u"solid", 5);
    KvScriptList::AppendNewString(info + KvCollisionSlots::kYourTags * 8, u"spikes", 6);
    // Slot 10 starts at 1, so the 0 found after the run must come from the script's write to
    // me.visible.
    KvSlot::SetInt(me.Slot(10), 1);
    RunBody(unit, {info}, nullptr);
    EXPECT_EQ(KvSlot::Fixed(me.Slot(1)), (KvFixed{32, 0}));
    EXPECT_EQ(KvSlot::Int(me.Slot(10)), 0);
    KvScriptValue::Release(info, T::Collision);
}

TEST_F(SourceTest, ScriptFunctionsCallEachOther) {
    // int Fib(int n), script function 0.
    KvTestBody fibBody = KvTestBody::Function(T::Int, {{u"n", T::Int}});
    fibBody.ScriptFunction(u"Fib", T::Int, {T::Int});
    const KvScriptCode* fib =
        Compile(fibBody, u"if (n < 2) return n;\nreturn Fib(n - 1) + Fib(n - 2);");
    // A call names its function by its place in this list, so the recursive calls for function 0
    // find fib again.
    functions.units = {fib};
    u8 n[kScriptSlotBytes] = {};
    KvSlot::SetInt(n, 20);
    u8 result[kScriptSlotBytes] = {};
    RunBody(fib, {n}, result);
    EXPECT_EQ(KvSlot::Int(result), 6765);

    // Short cut: F counts its calls in me.calls and is not called behind a decided && or ||.
    KvTestBody fBody = KvTestBody::Function(T::Int);
    fBody.Variable(u"calls", T::Int);
    const KvScriptCode* f = Compile(fBody, u"me.calls = me.calls + 1; return 1;");
    functions.units = {f};
    KvTestBody caller = KvTestBody::Function(T::Int);
    caller.Variable(u"calls", T::Int).ScriptFunction(u"F", T::Int);
    const KvScriptCode* body = Compile(caller, u"int r; r = (0 && F()); int s; s = (1 || F()); int t; t = (1 && F()); return r + s * 10 + t * 100;");
    functions.calls = 0;
    RunBody(body, {}, result);
    // r is 0 and s is 1 without a call, and t is 1 after the single call of F: 0 + 1 * 10 + 1 *
    // 100 = 110.
    EXPECT_EQ(KvSlot::Int(result), 110);
    EXPECT_EQ(KvSlot::Int(me.Slot(18)), 1);
}

// A store of one float global "walkAcc" and one int "lives".
u8* Globals(void* context, const char16_t* name, T type, T elementType) {
    u8* storage = static_cast<u8*>(context);
    // Name and type must both match. Asking for walkAcc as an int falls through to null, which
    // GlobalsByName uses to get its "not found" message.
    if (std::u16string(name) == u"walkAcc" && type == T::Float && elementType == T::Void) return storage;
    if (std::u16string(name) == u"lives" && type == T::Int && elementType == T::Void) return storage + 8;
    return nullptr;
}

TEST_F(SourceTest, GlobalsByName) {
    alignas(8) u8 storage[2 * kScriptSlotBytes] = {};
    // 0x40000000 is a quarter of 2^32, so walkAcc is 0.25 and the script's a * 100.0 gives 25.
    KvSlot::SetFixed(storage, KvFixed{0, 0x40000000u});
    KvSlot::SetInt(storage + 8, 3);
    KvCoreBuiltins::globalStorage = Globals;
    KvCoreBuiltins::globalContext = storage;
    EXPECT_EQ(IntFunction(u"float a = GameGetPropF(\"walkAcc\"); GameSetPropI(\"lives\", GameGetPropI(\"lives\") - 1);"
                          u" int r = int(a * 100.0); return r;"),
              25);
    EXPECT_EQ(KvSlot::Int(storage + 8), 2);
    // The int getter finds no int of that name, logs and gives 0, while the float query finds it
    // and gives 1: 0 + 1 * 10 = 10.
    EXPECT_EQ(IntFunction(u"int r = GameGetPropI(\"walkAcc\") + GameHasPropF(\"walkAcc\") * 10; return r;"), 10);
    ExpectLog({u"EROR:Script Error:\r\nGlobal property 'walkAcc' not found"});
}

}  // namespace
