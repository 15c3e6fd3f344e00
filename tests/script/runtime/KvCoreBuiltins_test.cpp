// The runtime's own built-ins with their error texts, called the way the
// dispatcher calls them: argument addresses in, result by return type.

#include <climits>

#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvCoreBuiltins.h"
#include "script/runtime/VmTestEnv.h"

namespace {

using T = KvScriptType;
using Id = KvBuiltinId;

// The fraction counts units of 2^-32 and is added to the whole part, also below zero: F(-1,
// 0xC0000000) is -1 + 0.75 = -0.25.
constexpr KvFixed F(i32 whole, u32 fraction = 0) {
    return KvFixed{whole, fraction};
}

// Up to seven argument values of 4 slots each and a 4-slot result.
class CoreBuiltinTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        std::memset(args, 0, sizeof args);
        std::memset(result, 0, sizeof result);
        MakeString(result, &stack, u"");
        resultIsString = true;
    }
    void TearDown() override {
        // Released before the base class tears down, since the strings live on its heaps.
        for (u8* s : strings) KvScriptValue::Release(s, T::String);
        if (resultIsString) KvScriptValue::Release(result, T::String);
        VmTest::TearDown();
    }

    u8* Arg(u32 i) { return args + i * 4 * kScriptSlotBytes; }
    // Use once per argument: the address is remembered and released in TearDown(), so a second
    // call would release it twice. To change the text later, assign to the existing string.
    // Strings made with MakeString() alone are released by the test itself.
    void SetText(u32 i, const std::u16string& text) {
        MakeString(Arg(i), &stack, text);
        strings.push_back(Arg(i));
    }
    // The result slot holds an int, float, vector or box from here on.
    void PlainResult() {
        KvScriptValue::Release(result, T::String);
        resultIsString = false;
        std::memset(result, 0, sizeof result);
    }

    void Call(Id id, u32 argCount, bool withResult = true) {
        KvBuiltinCall call = {};
        call.id = static_cast<u32>(id);
        call.argCount = argCount;
        // Fills in the address of each argument slot, not just the first argCount, so a body that
        // looks further finds zeroed or older values instead of null.
        for (u32 i = 0; i < KvBuiltinCall::kMaxArgs; ++i) call.args[i] = Arg(i);
        call.dest = withResult ? result : nullptr;
        // The same convention as in compiled calls: register 255 and a null address mean no
        // result.
        call.destRegister = withResult ? 0 : 255;
        KvCoreBuiltins::Run(&call);
    }
    i32 Int() const { return KvSlot::Int(result); }
    KvFixed Fixed() const { return KvSlot::Fixed(result); }
    std::string Text() const { return LogText(SlotString(result)); }

    alignas(8) u8 args[7 * 4 * kScriptSlotBytes];
    alignas(8) u8 result[4 * kScriptSlotBytes];
    std::vector<u8*> strings;
    bool resultIsString = true;
};

// The offset must lie inside the text even when the count is 0, so {3, 0} gives an empty string
// while {6, 0} is an error. {1, INT_MAX} has an end that does not fit in an int and must be
// refused, not wrapped round to a small number.
TEST_F(CoreBuiltinTest, SubStringChecksItsRangeStrictly) {
    const struct {
        i32 offset, count;
        const char* result;
        bool error;
    } cases[] = {
        {2, 3, "cde", false}, {0, 6, "abcdef", false}, {5, 1, "f", false}, {3, 0, "", false},
        {6, 0, "", true},     {1, INT_MAX, "", true},  {-1, 1, "", true},  {0, 7, "", true},
        {2, -1, "", true},    {INT_MIN, 2, "", true},
    };
    SetText(0, u"abcdef");
    for (const auto& c : cases) {
        // A refused call has to empty the result as well; without the preset a result left
        // untouched could pass.
        KvScriptString::Assign(result, u"stale");
        KvSlot::SetInt(Arg(1), c.offset);
        KvSlot::SetInt(Arg(2), c.count);
        Call(Id::SubString, 3);
        EXPECT_EQ(Text(), c.result) << c.offset << ", " << c.count;
        if (c.error) {
            std::u16string line = u"EROR:SubString: Invalid parameters ";
            for (char ch : std::to_string(c.offset) + ", " + std::to_string(c.count) + " for string 'abcdef'") {
                line += static_cast<char16_t>(ch);
            }
            ExpectLog({line});
        } else {
            ExpectLog({});
        }
    }
    // The source is only read: after these calls it still holds its full text.
    EXPECT_EQ(LogText(SlotString(Arg(0))), "abcdef");

    // A long text in the message: the line is cut to 255 units.
    KvScriptString::Assign(Arg(0), std::u16string(400, u'z').c_str());
    KvSlot::SetInt(Arg(1), -1);
    KvSlot::SetInt(Arg(2), -1);
    Call(Id::SubString, 3);
    ASSERT_EQ(CapturedLog().size(), 1u);
    const std::u16string line = CapturedLog()[0];
    EXPECT_EQ(line.size(), 255u);
    // The fixed part of the line takes 54 units, so 255 - 54 = 201 of the 400 letters fit and the
    // closing quote is lost.
    EXPECT_EQ(LogText(line.substr(0, 55)), "EROR:SubString: Invalid parameters -1, -1 for string 'z");
    EXPECT_EQ(line.back(), u'z');
    // This line was read directly and not through ExpectLog(), so the log is emptied by hand.
    CapturedLog().clear();
}

// An empty search text is found at 0, one longer than the text is not found, and upper and lower
// case differ.
TEST_F(CoreBuiltinTest, StringSearchAndLength) {
    PlainResult();
    SetText(0, u"abcabc");
    const struct {
        const char16_t* what;
        i32 index;
    } cases[] = {{u"bc", 1}, {u"", 0}, {u"x", -1}, {u"abcabc", 0}, {u"abcabcd", -1}, {u"cab", 2}, {u"BC", -1}};
    for (const auto& c : cases) {
        // On the first pass the slot is still all zero, so Release() has to accept a slot that
        // holds nothing.
        KvScriptValue::Release(Arg(1), T::String);
        MakeString(Arg(1), &stack, c.what);
        Call(Id::FindInString, 2);
        EXPECT_EQ(Int(), c.index) << LogText(c.what);
    }
    KvScriptValue::Release(Arg(1), T::String);
    // The slot still held the address of the released string; zeroing it leaves nothing to be used
    // by accident.
    std::memset(Arg(1), 0, 8);
    Call(Id::GetStringLength, 1);
    EXPECT_EQ(Int(), 6);
}

TEST_F(CoreBuiltinTest, FindInStringAgreesWithAPlainSearch) {
    // Texts that put matches, near-matches and the first unit at every place
    // of the eight-unit steps; std::u16string::find is the reference.
    PlainResult();
    // U+0100 and U+0001 consist of the same two bytes in opposite order. A search has to compare
    // whole units to place U+0001 at 1 and U+FFFF at 2.
    std::vector<std::u16string> texts = {u"", u"a", u"ab", u"\u0100\u0001\uffff"};
    for (int n = 1; n <= 21; ++n) {
        std::u16string t;
        // 7 leaves 1 when divided by 3, so the text runs through a, b, c in turn, starting at a
        // letter that depends on n. For n = 4 it is "bcab", where "cab" starts at 1.
        for (int i = 0; i < n; ++i) t += static_cast<char16_t>(u'a' + (i * 7 + n) % 3);
        texts.push_back(t);
        // "needle" starts at n, so the match moves through 21 neighbouring places and crosses the
        // eight-unit steps at 8 and 16.
        texts.push_back(std::u16string(static_cast<size_t>(n), u'x') + u"needle");
        // Here the first unit matches at each place before the real match at n, so the search has
        // to reject many false starts.
        texts.push_back(std::u16string(static_cast<size_t>(n), u'n') + u"needle" + std::u16string(3, u'x'));
    }
    const std::u16string whats[] = {u"a", u"ab", u"ba", u"cab", u"needle", u"ne", u"\u0001", u"\uffff", u"nn", u"zzz"};
    for (const std::u16string& text : texts) {
        KvScriptValue::Release(Arg(0), T::String);
        MakeString(Arg(0), &stack, text);
        for (const std::u16string& what : whats) {
            KvScriptValue::Release(Arg(1), T::String);
            MakeString(Arg(1), &stack, what);
            Call(Id::FindInString, 2);
            const size_t at = text.find(what);
            EXPECT_EQ(Int(), at == std::u16string::npos ? -1 : static_cast<i32>(at)) << LogText(text) << " / " << LogText(what);
        }
    }
    // These strings came from MakeString(), which TearDown() does not know about.
    KvScriptValue::Release(Arg(0), T::String);
    KvScriptValue::Release(Arg(1), T::String);
}

TEST_F(CoreBuiltinTest, Maths) {
    PlainResult();
    const struct {
        i32 value, abs;
    } ints[] = {{-5, 5}, {5, 5}, {0, 0}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}};
    // INT_MIN stays as it is, because 2147483648 does not fit in a 32-bit int.
    for (const auto& c : ints) {
        KvSlot::SetInt(Arg(0), c.value);
        Call(Id::MathAbsInt, 1);
        EXPECT_EQ(Int(), c.abs);
    }
    const struct {
        Id id;
        KvFixed in, out;
    } fixed[] = {
        {Id::MathAbsFloat, F(-1, 0xC0000000u), F(0, 0x40000000u)},   // |-0.25| = 0.25
        {Id::MathAbsFloat, F(2, 1), F(2, 1)},
        // The trigonometry is the core's table interpolation.
        {Id::MathSin, F(0, 0x80000000u), FixedSin(F(0, 0x80000000u))},
        {Id::MathCos, F(-2), FixedCos(F(-2))},
        {Id::MathTan, F(1), FixedTan(F(1))},
        {Id::MathATan, F(3), FixedATan(F(3))},
        {Id::MathASin, F(1), F(1, 0x921FB544u)},
        {Id::MathASin, F(1, 0x80000000u), F(0)},                      // outside [-1, 1]
        {Id::MathACos, F(-1), F(3, 0x243F6A88u)},
        {Id::MathPi, F(0), F(3, 608135816u)},
    };
    for (const auto& c : fixed) {
        KvSlot::SetFixed(Arg(0), c.in);
        Call(c.id, c.id == Id::MathPi ? 0 : 1);
        EXPECT_EQ(Fixed(), c.out) << static_cast<u32>(c.id);
    }
    KvSlot::SetVector(Arg(0), KvVector{F(3), F(4)});
    Call(Id::GetVectorLength, 1);
    EXPECT_EQ(Fixed(), F(5));
    KvSlot::SetVector(Arg(0), KvVector{F(-3), F(0)});
    Call(Id::GetVectorLength, 1);
    EXPECT_EQ(Fixed(), F(3));
    KvSlot::SetBox(Arg(0), KvBox{F(0), F(0), F(3), F(5)});
    Call(Id::GetBoxCenter, 1);
    EXPECT_EQ(KvSlot::Vector(result), (KvVector{F(1, 0x80000000u), F(2, 0x80000000u)}));
    // The four values are two corners, not a corner and a size: (-4 + 1) / 2 = -1.5 and (1 + 2) /
    // 2 = 1.5. The negative half also shows that halving keeps the fraction.
    KvSlot::SetBox(Arg(0), KvBox{F(-4), F(1), F(1), F(2)});
    Call(Id::GetBoxCenter, 1);
    EXPECT_EQ(KvSlot::Vector(result), (KvVector{F(-2, 0x80000000u), F(1, 0x80000000u)}));   // -1.5, 1.5
}

// Just the low eight bits of a channel count: 256 becomes 0, -1 becomes 0xFF and 0x345 becomes
// 0x45. RGB sets alpha to 0xFF; ARGB takes it from its first argument.
TEST_F(CoreBuiltinTest, Colours) {
    PlainResult();
    const struct {
        Id id;
        std::vector<i32> channels;
        u32 colour;
    } cases[] = {
        {Id::RGB, {255, 0, 0}, 0xFFFF0000u},
        {Id::RGB, {256, 0, 0}, 0xFF000000u},
        {Id::RGB, {-1, 0x12, 0x345}, 0xFFFF1245u},
        {Id::ARGB, {0x180, 1, 2, 3}, 0x80010203u},
        {Id::ARGB, {0, 0, 0, 0}, 0u},
        {Id::ARGB, {255, 255, 255, 255}, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        for (u32 i = 0; i < c.channels.size(); ++i) KvSlot::SetInt(Arg(i), c.channels[i]);
        Call(c.id, static_cast<u32>(c.channels.size()));
        // Compared as unsigned, since a colour with its top alpha bit set is a negative int.
        EXPECT_EQ(static_cast<u32>(Int()), c.colour);
    }
}

TEST_F(CoreBuiltinTest, TimeScaleIsNeverNegative) {
    // The callback is a plain function pointer, so the lambda cannot capture anything. It can
    // reach a static vector, which has to be cleared in case the test is run again in the same
    // process.
    static std::vector<KvFixed> scales;
    scales.clear();
    KvCoreBuiltins::setTimeScale = [](KvFixed s) { scales.push_back(s); };
    // F(-1, 0xFFFFFFFF) is -2^-32, the negative value closest to zero, and even that is raised to
    // 0.
    for (KvFixed in : {F(-1), F(2, 0x80000000u), F(-1, 0xFFFFFFFFu), F(0)}) {
        KvSlot::SetFixed(Arg(0), in);
        Call(Id::SetTimeScale, 1, false);
    }
    EXPECT_EQ(scales, (std::vector<KvFixed>{F(0), F(2, 0x80000000u), F(0), F(0)}));
}

TEST_F(CoreBuiltinTest, PrintedTextIsLoggedVerbatim) {
    // The percent signs would be misread if the text were used as a format string; it has to be
    // passed on as plain data.
    SetText(0, u"%s 100% %d");
    Call(Id::PrintWarning, 1, false);
    Call(Id::PrintInfo, 1, false);
    Call(Id::PrintError, 1, false);
    ExpectLog({u"WARN:%s 100% %d", u"INFO:%s 100% %d", u"EROR:%s 100% %d"});
    // A line is at most 255 units: the message is cut to 250.
    KvScriptString::Assign(Arg(0), std::u16string(300, u'x').c_str());
    Call(Id::PrintInfo, 1, false);
    ExpectLog({u"INFO:" + std::u16string(250, u'x')});
}

TEST_F(CoreBuiltinTest, ListBuiltins) {
    PlainResult();
    u8* list = Arg(0);
    KvScriptValue::InitFromText(T::List, list, T::Int, &stack, u"");
    for (i32 v : {4, 5, 6}) {
        KvSlot::SetInt(Arg(1), v);
        Call(Id::ListAppendInt, 2, false);
    }
    EXPECT_EQ(SlotListCount(list), 3);
    EXPECT_EQ(KvSlot::Ptr<KvScriptList>(list)->capacity, 4);
    Call(Id::GetListSize, 1);
    EXPECT_EQ(Int(), 3);
    // With three items, index 3 is the first one out of range: it is reported and the list stays
    // unchanged.
    KvSlot::SetInt(Arg(1), 3);
    Call(Id::ListRemove, 2, false);
    ExpectLog({u"WARN:List index out of range: 3"});
    KvSlot::SetInt(Arg(1), 0);
    Call(Id::ListRemove, 2, false);
    // The items behind the removed one move up, so the first is now 5.
    EXPECT_EQ(KvSlot::Int(KvScriptList::Items(KvSlot::Ptr<KvScriptList>(list))), 5);
    // A string value never enters an int list, an int never a string list.
    MakeString(Arg(1), &stack, u"s");
    Call(Id::ListAppendString, 2, false);
    EXPECT_EQ(SlotListCount(list), 2);
    Call(Id::FindInList, 2);
    EXPECT_EQ(Int(), -1);
    Call(Id::ListClear, 1, false);
    EXPECT_EQ(SlotListCount(list), 0);
    KvScriptValue::Release(list, T::List);

    // The list is put on a different heap from the argument strings, to show where copies of the
    // items are made.
    KvScriptValue::InitFromText(T::List, list, T::String, &other, u"");
    for (const char16_t* t : {u"red", u"green", u"red"}) {
        // Arg(1) still holds the string made for the int list above, so its text can simply be
        // reassigned.
        KvScriptString::Assign(Arg(1), t);
        Call(Id::ListAppendString, 2, false);
    }
    KvSlot::SetInt(Arg(2), 9);
    Call(Id::ListAppendInt, 3, false);      // wrong item type: skipped
    EXPECT_EQ(SlotListCount(list), 3);
    const KvScriptList* l = KvSlot::Ptr<KvScriptList>(list);
    // The item lives on the list's heap and not on that of the argument, so it does not depend on
    // the caller's string.
    EXPECT_EQ(KvSlot::Ptr<KvScriptString>(KvScriptList::Items(const_cast<KvScriptList*>(l)))->heap, &other);
    // A repeated text gives its first index, upper and lower case differ, and an empty text is
    // found only if the list contains one.
    for (const auto& [what, index] : std::vector<std::pair<const char16_t*, i32>>{
             {u"red", 0}, {u"green", 1}, {u"Red", -1}, {u"", -1}}) {
        KvScriptString::Assign(Arg(1), what);
        Call(Id::FindInList, 2);
        EXPECT_EQ(Int(), index) << LogText(what);
    }
    Call(Id::ListClear, 1, false);
    EXPECT_EQ(SlotListCount(list), 0);
    // Checked before the list itself is released, so it is ListClear that has to free the item
    // strings.
    EXPECT_EQ(other.tagBytes[static_cast<u32>(KvAllocTag::ScriptStrings)], 0u);
    KvScriptValue::Release(list, T::List);
    KvScriptValue::Release(Arg(1), T::String);
}

// A list argument may be the dummy value that is handed out when a path has failed. Changes to it
// are dropped silently, since other failures would otherwise read what was written there.
TEST_F(CoreBuiltinTest, ListChangesSkipStandInsAndMissingLists) {
    u8* dummy = KvScriptVm::DummyFor(T::Int);
    KvBuiltinCall call = {};
    call.argCount = 2;
    for (u32 i = 0; i < KvBuiltinCall::kMaxArgs; ++i) call.args[i] = Arg(i);
    call.args[0] = KvScriptVm::DummyFor(T::Unestablished);
    for (Id id : {Id::ListAppendInt, Id::ListAppendString, Id::ListRemove, Id::ListClear}) {
        call.id = static_cast<u32>(id);
        KvCoreBuiltins::Run(&call);
    }
    EXPECT_EQ(KvSlot::Int(dummy), 0);
    ExpectLog({});
    // A writable slot that holds no list: reported, nothing written.
    call.args[0] = Arg(0);
    call.id = static_cast<u32>(Id::ListAppendInt);
    KvCoreBuiltins::Run(&call);
    ExpectLog({u"EROR:Script Error:\r\nAccess to a list or string that does not exist"});
}

TEST_F(CoreBuiltinTest, RandomNumbers) {
    PlainResult();
    KvRandom::seed = KvRandom::kStartSeed;
    KvSlot::SetInt(Arg(0), 5);
    KvSlot::SetInt(Arg(1), 15);
    Call(Id::GetRandomI, 2);
    // The first answer equals the minimum by chance of the seed, so the value alone cannot prove
    // that a number was drawn. The seed check does. The range is 15 - 5 = 10, so 15 itself cannot
    // come out.
    EXPECT_EQ(Int(), 5);                    // one step gives r = 25230; 5 + 25230 % 10
    EXPECT_EQ(KvRandom::seed, 0xE28EA347u);

    KvSlot::SetInt(Arg(1), 5);              // empty range: the minimum, no step
    Call(Id::GetRandomI, 2);
    EXPECT_EQ(Int(), 5);
    EXPECT_EQ(KvRandom::seed, 0xE28EA347u);
    KvSlot::SetFixed(Arg(0), F(5));
    KvSlot::SetFixed(Arg(1), F(5));
    // The float version advances the seed even for an empty range, and the int version does not.
    // Changing either would shift the numbers that later calls get from the same seed.
    Call(Id::GetRandomF, 2);                // empty range: the minimum, but a step
    EXPECT_EQ(Fixed(), F(5));
    EXPECT_NE(KvRandom::seed, 0xE28EA347u);

    std::vector<i32> first, second;
    // Seeding again with the same value has to bring back the same five numbers; scripts can rely
    // on this to repeat a sequence.
    for (std::vector<i32>* run : {&first, &second}) {
        KvSlot::SetInt(Arg(0), 1234);
        Call(Id::SetRandomSeed, 1, false);
        EXPECT_EQ(KvRandom::seed, 1234u);
        for (int i = 0; i < 5; ++i) {
            // Set again for each draw, because the first argument slot also carried the seed.
            KvSlot::SetInt(Arg(0), -100);
            KvSlot::SetInt(Arg(1), 100);
            Call(Id::GetRandomI, 2);
            run->push_back(Int());
        }
    }
    EXPECT_EQ(first, second);
}

// A global variable store of four variables: "speed" float, "lives" int,
// "scores" list of int, "both" as an int and as a float.
struct FakeGlobals {
    struct Var {
        const char16_t* name;
        T type;
        T elementType;
        u8* storage;
    };
    std::vector<Var> vars;
    static u8* Find(void* context, const char16_t* name, T type, T elementType) {
        for (const Var& v : static_cast<FakeGlobals*>(context)->vars) {
            if (std::u16string(v.name) == name && v.type == type && v.elementType == elementType) return v.storage;
        }
        return nullptr;
    }
};

TEST_F(CoreBuiltinTest, GamePropertiesByNameAndType) {
    PlainResult();
    // One slot per variable, at byte offsets 0, 8, 16, 24 and 32 in the order of the table below.
    alignas(8) u8 storage[5 * kScriptSlotBytes] = {};
    KvSlot::SetFixed(storage, F(0, 0x40000000u));
    KvSlot::SetInt(storage + 8, 3);
    // The list gets its own heap, so that a set which took over the caller's list instead of
    // copying it could be told apart.
    MakeIntList(storage + 16, &other, {7, 8});
    KvSlot::SetInt(storage + 24, 11);
    KvSlot::SetFixed(storage + 32, F(12));
    FakeGlobals globals;
    globals.vars = {{u"speed", T::Float, T::Void, storage},
                    {u"lives", T::Int, T::Void, storage + 8},
                    {u"scores", T::List, T::Int, storage + 16},
                    {u"both", T::Int, T::Void, storage + 24},
                    {u"both", T::Float, T::Void, storage + 32}};
    KvCoreBuiltins::globalStorage = FakeGlobals::Find;
    KvCoreBuiltins::globalContext = &globals;

    const struct {
        Id id;
        const char16_t* name;
        i32 has;
    } has[] = {
        {Id::GameHasPropF, u"speed", 1}, {Id::GameHasPropI, u"speed", 0}, {Id::GameHasPropLI, u"scores", 1},
        {Id::GameHasPropI, u"scores", 0}, {Id::GameHasPropI, u"Lives", 0}, {Id::GameHasPropF, u"both", 1},
        {Id::GameHasPropI, u"both", 1},
    };
    for (const auto& c : has) {
        MakeString(Arg(0), &stack, c.name);
        Call(c.id, 1);
        EXPECT_EQ(Int(), c.has) << LogText(c.name);
        KvScriptValue::Release(Arg(0), T::String);
    }

    MakeString(Arg(0), &stack, u"speed");
    // The failed get below has to overwrite this with 0, besides logging the error.
    KvSlot::SetInt(result, 99);
    Call(Id::GameGetPropI, 1);              // exists only as a float
    EXPECT_EQ(Int(), 0);
    ExpectLog({u"EROR:Script Error:\r\nGlobal property 'speed' not found"});
    Call(Id::GameGetPropF, 1);
    EXPECT_EQ(Fixed(), F(0, 0x40000000u));
    KvSlot::SetFixed(Arg(1), F(-2));
    Call(Id::GameSetPropF, 2, false);
    EXPECT_EQ(KvSlot::Fixed(storage), F(-2));
    KvSlot::SetInt(Arg(1), 5);
    Call(Id::GameSetPropI, 2, false);       // no int of that name: nothing changes
    ExpectLog({u"EROR:Script Error:\r\nGlobal property 'speed' not found"});
    EXPECT_EQ(KvSlot::Fixed(storage), F(-2));
    KvScriptValue::Release(Arg(0), T::String);

    MakeString(Arg(0), &stack, u"both");
    Call(Id::GameGetPropI, 1);
    EXPECT_EQ(Int(), 11);
    // Writes the int variable of this name; the float one must keep its 12.
    KvSlot::SetInt(Arg(1), 21);
    Call(Id::GameSetPropI, 2, false);
    EXPECT_EQ(KvSlot::Int(storage + 24), 21);
    EXPECT_EQ(KvSlot::Fixed(storage + 32), F(12));
    KvScriptValue::Release(Arg(0), T::String);

    // Lists: the result list receives a copy; a set copies into the variable's own list.
    MakeString(Arg(0), &stack, u"scores");
    u8 list[kScriptSlotBytes];
    MakeIntList(list, &stack, {});
    // Built by hand because the result is a list, while the shared result slot holds a plain value
    // by now.
    KvBuiltinCall get = {};
    get.id = static_cast<u32>(Id::GameGetPropLI);
    get.argCount = 1;
    get.args[0] = Arg(0);
    get.dest = list;
    KvCoreBuiltins::Run(&get);
    EXPECT_EQ(SlotListCount(list), 2);
    KvScriptList* own = KvSlot::Ptr<KvScriptList>(storage + 16);
    u8 newScores[kScriptSlotBytes];
    MakeIntList(newScores, &stack, {1, 2, 3, 4});
    // Copies just the pointer: Arg(1) borrows the list, and newScores stays the one to release it.
    // Arg(1) must not be released.
    std::memcpy(Arg(1), newScores, 8);
    Call(Id::GameSetPropLI, 2, false);
    // Released before the variable is checked, so the checks below hold only if the set made its
    // own copy.
    KvScriptValue::Release(newScores, T::List);
    // Read again from the slot, because the set may have changed what it points to.
    own = KvSlot::Ptr<KvScriptList>(storage + 16);
    EXPECT_EQ(own->count, 4);
    EXPECT_EQ(own->heap, &other);
    // Items take 8 bytes each, so offset 24 is the fourth one.
    EXPECT_EQ(KvSlot::Int(KvScriptList::Items(own) + 24), 4);
    KvScriptValue::Release(Arg(0), T::String);
    MakeString(Arg(0), &stack, u"missing");
    KvScriptValue::Release(list, T::List);
    // Filled with one item so that the failed get has something to remove. The call still points
    // at Arg(0), which now holds the missing name.
    MakeIntList(list, &stack, {5});
    KvCoreBuiltins::Run(&get);
    EXPECT_EQ(SlotListCount(list), 0);
    ExpectLog({u"EROR:Script Error:\r\nGlobal property 'missing' not found"});
    KvScriptValue::Release(list, T::List);
    KvScriptValue::Release(Arg(0), T::String);
    // The variable's list belongs to this local storage, so the fixture does not release it.
    KvScriptValue::Release(storage + 16, T::List);
}

}  // namespace
