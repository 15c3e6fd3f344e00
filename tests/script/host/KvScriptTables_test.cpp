// The script table and the global variables: rows from the game
// description, slots and values from default texts, lookups by name, type
// and element type, the game-property built-ins, and values kept across a
// level change.

#include "script/host/KvScriptHostTestEnv.h"

#include "core/KvString.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptTables.h"
#include "script/runtime/KvScriptValue.h"

namespace {

using T = KvScriptType;

// Globals use the same XML item as script variables. They all get uid 0 here, because the lookups
// in these tests go by name, type and element type.
std::string Global(const std::string& name, const std::string& type, const std::string& subType,
                   const std::string& value) {
    return Var(0, name, type, subType, value);
}

// The order is part of the tests: the expected slot numbers follow from it, and so does which "a"
// counts as the first. "banana" stands for a type the host does not know. A new entry belongs at
// the end, with the row count and the expected rows changed to match.
const std::vector<std::string> kGlobals = {
    Global("i", "int", "", "-1"),          Global("f", "float", "", "-2.5"),
    Global("v", "vector", "", "1, 0.5"),   Global("b", "box", "", "1,2,3,-4"),
    Global("l", "list", "int", ""),        Global("c", "character", "", ""),
    Global("s", "string", "", "hello"),    Global("co", "collision", "", ""),
    Global("u", "banana", "", "x"),        Global("a", "int", "", "7"),
    Global("a", "float", "", "0.25"),      Global("e", "string", "", ""),
};

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += item;
    return out;
}

class GlobalsTest : public ScriptHostTest {
protected:
    // The count is given separately from the XML text, so it is taken from the same vector to keep
    // the two in step.
    void StartGlobals(const std::vector<ScriptFile>& scripts = {}) {
        Start(scripts, Joined(kGlobals), static_cast<u32>(kGlobals.size()));
    }
};

TEST_F(GlobalsTest, RowsSlotsAndDefaultValues) {
    StartGlobals();
    ASSERT_EQ(host.globalCount, 12u);
    struct Row {
        const char16_t* name;
        T type;
        T elementType;
        u32 firstSlot;
    };
    // Slot runs in table order: vector 2, box 4, collision 15, an unknown type none.
    const Row rows[] = {
        {u"i", T::Int, T::Void, 0},     {u"f", T::Float, T::Void, 1},        {u"v", T::Vector, T::Void, 2},
        {u"b", T::Box, T::Void, 4},     {u"l", T::List, T::Int, 8},          {u"c", T::Character, T::Void, 9},
        {u"s", T::String, T::Void, 10}, {u"co", T::Collision, T::Void, 11},  {u"u", T::Void, T::Void, 26},
        {u"a", T::Int, T::Void, 26},    {u"a", T::Float, T::Void, 27},       {u"e", T::String, T::Void, 28},
    };
    // The first slots are a running sum of the sizes before them. The collision starts at 11 and
    // takes 15 slots, so the next free one is 26. The unknown type gets 26 but takes nothing, and
    // therefore the first "a" has 26 as well.
    for (u32 i = 0; i < 12; ++i) {
        const KvGlobalVar& g = host.globals[i];
        EXPECT_EQ(KvGlobals::Name(&host, &g), std::u16string(rows[i].name)) << i;
        EXPECT_EQ(g.type, rows[i].type) << i;
        EXPECT_EQ(g.elementType, rows[i].elementType) << i;
        EXPECT_EQ(g.firstSlot, rows[i].firstSlot) << i;
    }

    auto at = [&](const char16_t* name, T type, T element = T::Void) {
        return KvGlobals::StorageOf(&host, name, type, element);
    };
    EXPECT_EQ(at(u"i", T::Int), host.globalStorage);
    EXPECT_EQ(KvSlot::Int(at(u"i", T::Int)), -1);
    // The whole part is rounded down and the fraction is added to it, so -2.5 is stored as -3 plus
    // one half.
    EXPECT_EQ(KvSlot::Fixed(at(u"f", T::Float)), (KvFixed{-3, 0x80000000}));
    EXPECT_EQ(KvSlot::Vector(at(u"v", T::Vector)), (KvVector{{1, 0}, {0, 0x80000000}}));
    EXPECT_EQ(KvSlot::Box(at(u"b", T::Box)), (KvBox{{1, 0}, {2, 0}, {3, 0}, {-4, 0}}));
    const KvScriptList* list = KvSlot::Ptr<KvScriptList>(at(u"l", T::List, T::Int));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->elementType, T::Int);
    EXPECT_EQ(list->heap, host.globalHeap);
    EXPECT_EQ(KvSlot::Ptr<KvCharacter>(at(u"c", T::Character)), nullptr);
    const KvScriptString* s = KvSlot::Ptr<KvScriptString>(at(u"s", T::String));
    EXPECT_EQ(SlotString16(at(u"s", T::String)), u"hello");
    EXPECT_EQ(s->heap, host.globalHeap);
    const KvScriptString* e = KvSlot::Ptr<KvScriptString>(at(u"e", T::String));
    // The stored length counts the terminator, so an empty text has length 1. The script-side
    // length of an empty string is 0.
    EXPECT_EQ(e->length, 1);
    EXPECT_EQ(e->capacity, 4);
    // A collision global lies in its 15 slots directly, without a pointer to a separate object.
    // Its fields are found by slot index times 8 bytes, and by default its strings and lists are
    // present but empty.
    u8* co = at(u"co", T::Collision);
    EXPECT_EQ(SlotString16(co + KvCollisionSlots::kDirection * 8), u"");
    EXPECT_EQ(SlotListCount(co + KvCollisionSlots::kMyTags * 8), 0);
    EXPECT_EQ(KvSlot::Int(co + KvCollisionSlots::kInitialCollision * 8), 0);

    // Same name, other types: each found by its own.
    EXPECT_EQ(KvSlot::Int(at(u"a", T::Int)), 7);
    EXPECT_EQ(KvSlot::Fixed(at(u"a", T::Float)), (KvFixed{0, 0x40000000}));
    EXPECT_NE(at(u"a", T::Int), at(u"a", T::Float));

    struct HasCase {
        const char16_t* name;
        T type;
        T element;
        bool found;
    };
    const HasCase has[] = {
        {u"l", T::List, T::Int, true},   // GameHasPropLI
        {u"l", T::Int, T::Void, false},  // GameHasPropI
        {u"l", T::List, T::Void, false},
        {u"u", T::Void, T::Void, true},  // an unknown type is found only as none
        {u"u", T::Int, T::Void, false},
        {u"I", T::Int, T::Void, false},  // names are exact
        {u"nope", T::Int, T::Void, false},
    };
    // Has compares name, type and element type together, so the int list "l" is found neither as
    // an int nor as a list without an element type.
    for (const HasCase& c : has) EXPECT_EQ(KvGlobals::Has(&host, c.name, c.type, c.element), c.found) << Narrow(c.name);
    // Has finds this row, but it has no storage. A positive answer from Has is thus no promise
    // that StorageOf gives a usable pointer.
    EXPECT_EQ(at(u"u", T::Void), nullptr) << "no slots";
    EXPECT_EQ(at(u"nope", T::Int), nullptr);

    EXPECT_EQ(std::u16string(KvGlobals::DefaultText(&host, u"f")), u"-2.5");
    EXPECT_EQ(std::u16string(KvGlobals::DefaultText(&host, u"a")), u"7") << "the first row of the name";
    EXPECT_EQ(std::u16string(KvGlobals::DefaultText(&host, u"u")), u"x");
    EXPECT_EQ(KvGlobals::DefaultText(&host, u"nope"), nullptr);

    // Freeing releases every value the defaults made.
    EXPECT_GT(KvHeap::BytesInUse(host.globalHeap, KvAllocTag::All), 0u);
    // The strings and lists read above live on the global heap, so s, e and list are invalid from
    // here on.
    KvGlobals::Free(&host);
    EXPECT_EQ(KvHeap::BytesInUse(host.globalHeap, KvAllocTag::All), 0u);
    EXPECT_EQ(host.globalStorage, nullptr);
}

TEST_F(GlobalsTest, NoGlobalsNoStorage) {
    WriteScript("scripts\\x.xml", ScriptXml("x", {}, {}));
    // Two uids may share one file and still get a row each. Names and files are offsets into the
    // common text block host.strings, and nothing is compiled until a script is acquired.
    Start({{3, "scripts\\x.xml"}, {5, "scripts\\x.xml"}});
    EXPECT_EQ(host.globalCount, 0u);
    EXPECT_EQ(host.globalStorage, nullptr);
    EXPECT_FALSE(KvGlobals::Has(&host, u"", T::Void, T::Void));
    ASSERT_EQ(host.scriptCount, 2u);
    EXPECT_EQ(host.scripts[1].uid, 5u);
    EXPECT_EQ(std::u16string(host.strings + host.scripts[1].name), u"s5");
    EXPECT_EQ(std::u16string(host.strings + host.scripts[1].file), u".\\scripts\\x.xml");
    EXPECT_EQ(FindCompiledScript(&host, 5), nullptr);
}

TEST_F(GlobalsTest, GamePropertyBuiltinsReadAndWriteTheGlobals) {
    WriteScript("scripts\\g.xml",
                ScriptXml("g", {}, {State(1, "idle", true, {})}, {},
                          {Function(1, "read", "int", true, {}, {},
                                    "return GameGetPropI(\"i\") * 100 + GameHasPropLI(\"l\") * 10 + GameHasPropI(\"l\");"),
                           Function(2, "missing", "int", true, {}, {},
                                    "GameSetPropI(\"f\", 3);\nreturn GameGetPropI(\"nope\");"),
                           Function(3, "write", "void", true, {}, {},
                                    "GameSetPropF(\"a\", GameGetPropF(\"a\") + 1.0);\nlist l;\nListAppend(l, 4);\n"
                                    "GameSetPropLI(\"l\", l);")}));
    StartGlobals({{10, "scripts\\g.xml"}});
    KvScript* script = KvScriptHost::AcquireScript(&host, 10);
    KvFakeScriptCharacter* me = NewCharacter(script);
    auto call = [&](u32 k) {
        u8 result[8] = {};
        // 55 is a value none of the functions returns, so the 0 expected from "missing" has to
        // come from GameGetPropI itself, which logs an error and gives 0 for an unknown name.
        KvSlot::SetInt(result, 55);
        KvScriptHost::RunFunction(&host, me->Ref(), k, nullptr, 0, result);
        ExpectStackEmpty();
        return KvSlot::Int(result);
    };
    // i is -1 and gives -100, the int list "l" exists and adds 10, and asking for "l" as an int
    // adds 0.
    EXPECT_EQ(call(0), -100 + 10 + 0);
    EXPECT_EQ(call(1), 0);
    EXPECT_EQ(TakeLog(), (std::vector<std::u16string>{u"EROR:Script Error:\r\nGlobal property 'f' not found",
                                                      u"EROR:Script Error:\r\nGlobal property 'nope' not found"}));
    EXPECT_EQ(KvSlot::Fixed(KvGlobals::StorageOf(&host, u"f", T::Float, T::Void)), (KvFixed{-3, 0x80000000}))
        << "a set of the wrong type changes nothing";

    call(2);
    // A level change: the script is released and compiled again; the values stay.
    KvScriptHost::ReleaseScript(&host, script);
    script = KvScriptHost::AcquireScript(&host, 10);
    // The release freed the old compiled script, so the character must be pointed to the new one
    // before it runs again. Its properties can stay, since this script declares no variables.
    me->script = script;
    call(2);
    // The two writes each add 1.0 to 0.25, one before and one after the recompile, which gives
    // 2.25. A reset to the default in between would give 1.25.
    EXPECT_EQ(KvSlot::Fixed(KvGlobals::StorageOf(&host, u"a", T::Float, T::Void)), (KvFixed{2, 0x40000000}));
    const KvScriptList* list = KvSlot::Ptr<KvScriptList>(KvGlobals::StorageOf(&host, u"l", T::List, T::Int));
    // Both writes stored a list holding one 4. The count is still 1, so a set replaces the old
    // items and does not append. The list lies on the global heap and so survives the run whose
    // local list it was set from.
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(KvSlot::Int(KvScriptList::Items(const_cast<KvScriptList*>(list))), 4);
    EXPECT_EQ(list->heap, host.globalHeap);
    EXPECT_TRUE(TakeLog().empty());
}

}  // namespace
