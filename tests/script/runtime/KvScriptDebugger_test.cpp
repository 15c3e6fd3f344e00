// Breakpoints planted in code units, and the watch records of a break: their
// texts, tree order, ids, the depth limit and values that cannot be read.

#include "script/runtime/KvScriptDebugger.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "VmTestEnv.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "script/compiler/KvCompiler.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptHost.h"
#include "support/KvTestGeneralPool.h"

namespace {

using T = KvScriptType;
using Op = KvOpcode;

// One record as "depth name=value type #id", the id counted from base.
std::vector<std::string> Records(const KvWatchSet& set, u32 base) {
    // Each record keeps its name, value and type as offsets into the set's one shared text buffer,
    // each text ending with a zero. The strings built here are copies, so the result stays usable
    // after the set is freed.
    std::vector<std::string> out;
    const KvWatch* records = static_cast<const KvWatch*>(set.records.data);
    for (i32 i = 0; i < set.records.count; ++i) {
        const KvWatch& w = records[i];
        auto text = [&](u32 offset) { return LogText(std::u16string(set.text.characters + offset)); };
        out.push_back(std::to_string(w.depth) + " " + text(w.name) + "=" + text(w.value) + " " + text(w.typeName) +
                      " #" + std::to_string(w.id - base));
    }
    return out;
}

// Watches read a heap only if it is listed in the services, and these tests list just the heap
// called other. Values that should be readable therefore have to be made on it.
class DebuggerTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        // The services are static and shared by all tests, so they are emptied before the one heap
        // is entered. Hooks such as scriptOf stay unset unless a test sets them.
        KvScriptDebugger::services = {};
        KvScriptDebugger::services.heaps[0] = &other;
    }
    void TearDown() override {
        // Clears the pointer to the heap and any hooks a test installed before the base class
        // tears down its part.
        KvScriptDebugger::services = {};
        VmTest::TearDown();
    }
    // The records of one value watched on its own, ids from 1000.
    std::vector<std::string> Watch(T type, const u8* value, u32* counterAfter = nullptr) {
        KvWatchSet set;
        KvScriptDebugger::InitWatches(&set);
        // Starting at 1000 rather than 0 shows that ids continue from the caller's counter.
        // Records subtracts the same base, so the root is expected as #0.
        u32 counter = 1000;
        KvScriptVm::AddWatch(&set, u"v", type, 0, value, &counter);
        std::vector<std::string> out = Records(set, 1000);
        // The counter is left on the last id given, not on the next free one: a tree with ids #0
        // to #11 yields 11 here, although twelve ids were used.
        if (counterAfter != nullptr) *counterAfter = counter - 1000;
        KvScriptDebugger::FreeWatches(&set);
        return out;
    }
    KvTestGeneralPool pool;
};

// ---- Breakpoints ----

// Lines: 0 code, 1 no code (a comment), 2 code, 3 no code, 4 at the end of
// the code (the line after the last instruction has none).
struct LineUnit {
    KvTestAssembler a;
    KvScriptCode* unit;
    u32 line0, line2;
    LineUnit() {
        a.MarkLine(0);
        line0 = a.Offset();
        a.LoadInt(0, 1);
        a.MarkLine(2);
        line2 = a.Offset();
        a.LoadInt(0, 2);
        a.Stop();
        a.MarkLine(4);
        unit = a.Finish();
    }
    // The tests may end with breakpoints still planted. This body runs before the assembler member
    // is destroyed, so the records are freed first.
    ~LineUnit() { KvScriptDef::FreeBreakpoints(unit); }
};

TEST_F(DebuggerTest, ToggleFindsTheNextLineWithCode) {
    LineUnit u;
    // These three checks pin down the layout that the cases below depend on: an unmarked line has
    // a negative entry, and a line marked at the end points just past the last instruction.
    ASSERT_EQ(u.unit->lineCount, 5u);
    ASSERT_LT(KvScriptCode::LineEntry(u.unit, 1), 0);
    ASSERT_EQ(KvScriptCode::LineEntry(u.unit, 4), static_cast<i32>(u.unit->codeSize));
    const struct {
        i32 line, used;
    } cases[] = {{-1, -1}, {3, -1}, {4, -1}, {5, -1}, {1000, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(KvScriptCode::ToggleBreakpoint(u.unit, c.line), c.used) << "line " << c.line;
    }
    EXPECT_EQ(u.unit->breakpoints, nullptr) << "nothing planted by a line without code";

    // A comment line moves to the next line with code.
    EXPECT_EQ(KvScriptCode::ToggleBreakpoint(u.unit, 1), 2);
    EXPECT_EQ(u.unit->code[u.line2], static_cast<u8>(Op::Breakpoint));
    EXPECT_EQ(KvScriptDebugger::SavedOpcode(u.unit, u.line2), static_cast<i32>(Op::LoadInt));
    EXPECT_EQ(KvScriptDebugger::SavedOpcode(u.unit, u.line0), -1);
    // The same line again takes it away.
    EXPECT_EQ(KvScriptCode::ToggleBreakpoint(u.unit, 2), 2);
    // Removal has to put the original opcode back into the code. Once the last breakpoint is gone,
    // the unit's list is null again.
    EXPECT_EQ(u.unit->code[u.line2], static_cast<u8>(Op::LoadInt));
    EXPECT_EQ(u.unit->breakpoints, nullptr);
    EXPECT_EQ(KvScriptCode::ToggleBreakpoint(nullptr, 0), -1);
}

TEST_F(DebuggerTest, ListsBreakpointLinesNewestFirst) {
    LineUnit u;
    KvArray lines;
    KvArray::Init(&lines, 0, sizeof(i32));
    // A null unit is accepted and adds nothing, so the same array can be used for the real listing
    // below.
    KvScriptDebugger::ListBreakpointLines(nullptr, &lines);
    EXPECT_EQ(lines.count, 0);
    KvScriptCode::ToggleBreakpoint(u.unit, 2);
    KvScriptCode::ToggleBreakpoint(u.unit, 0);
    KvScriptDebugger::ListBreakpointLines(u.unit, &lines);
    ASSERT_EQ(lines.count, 2);
    EXPECT_EQ(static_cast<i32*>(lines.data)[0], 0);
    EXPECT_EQ(static_cast<i32*>(lines.data)[1], 2);
    KvArray::Free(&lines);
}

// A loop of three rounds with a breakpoint planted on its body.
struct LoopUnit {
    KvTestAssembler a;
    KvScriptCode* unit;
    LoopUnit() {
        u32 body;
        unit = AssembleCountingLoop(a, 3, &body);
    }
    ~LoopUnit() { KvScriptDef::FreeBreakpoints(unit); }
};

// Stands in for the debugger's side of a break. The callback is a plain function pointer without a
// context argument, so the log and the unit to toggle have to be static.
struct BreakLog {
    static inline std::vector<i32> lines;
    static inline KvScriptCode* toggleOffDuring = nullptr;
    static i32 Request(KvScriptFrame* frame, i32 line, u32 flags) {
        lines.push_back(line);
        // Toggling inside the callback removes the breakpoint while the machine is still stopped
        // on it. It works as a removal because the line is planted at that moment; a further call
        // would plant it again.
        if (toggleOffDuring != nullptr) KvScriptCode::ToggleBreakpoint(toggleOffDuring, line);
        return 1;
    }
    static void Attach(KvScriptCode* toggleOff = nullptr) {
        // The machine keeps the addresses of these two words after Attach returns, so they must be
        // static. The log and the toggle unit are also reset here, because they would otherwise
        // carry over from an earlier test.
        static u32 bits = 0, mask = 0;
        lines.clear();
        toggleOffDuring = toggleOff;
        KvScriptVm::debug = {&bits, &mask, Request, KvScriptDebugger::SavedOpcode};
    }
};

TEST_F(DebuggerTest, PlantedBreakpointStopsEveryRoundAndItsInstructionRunsOnce) {
    LoopUnit u;
    ASSERT_EQ(KvScriptCode::ToggleBreakpoint(u.unit, 2), 2);
    BreakLog::Attach();
    u8 result[kScriptSlotBytes] = {};
    Run(u.unit, nullptr, nullptr, result);
    // The result must equal the number of stops. A break that skipped the instruction under the
    // breakpoint, or ran it twice, would upset this count.
    EXPECT_EQ(KvSlot::Int(result), 3);
    EXPECT_EQ(BreakLog::lines, (std::vector<i32>{2, 2, 2}));
    EXPECT_EQ(KvScriptDebugger::SavedOpcode(u.unit, KvScriptCode::LineEntry(u.unit, 2)),
              static_cast<i32>(Op::AddImmediate)) << "still planted";
}

// The callback takes the breakpoint away during the first stop, so the record holding the saved
// opcode is gone when the machine resumes. The instruction must still run in that round, and the
// two later rounds pass without a stop.
TEST_F(DebuggerTest, BreakpointRemovedByTheIdeDuringItsOwnBreak) {
    LoopUnit u;
    ASSERT_EQ(KvScriptCode::ToggleBreakpoint(u.unit, 2), 2);
    BreakLog::Attach(u.unit);
    u8 result[kScriptSlotBytes] = {};
    Run(u.unit, nullptr, nullptr, result);
    EXPECT_EQ(KvSlot::Int(result), 3) << "the instruction ran on every round";
    EXPECT_EQ(BreakLog::lines, (std::vector<i32>{2}));
    EXPECT_EQ(u.unit->code[KvScriptCode::LineEntry(u.unit, 2)], static_cast<u8>(Op::AddImmediate));
    EXPECT_EQ(u.unit->breakpoints, nullptr);
}

// ---- Watch texts ----

struct WatchCase {
    const char* name;
    T type;
    // Two words make one slot. For a float the first word is the signed whole part and the second
    // the fraction in units of 1/2^32, so {1, 0x80000000} is 1.5 and {-2, 0x80000000} is -2 + 0.5
    // = -1.5.
    std::vector<u32> words;     // the value's slots as 32-bit words
    std::vector<std::string> records;
};

TEST_F(DebuggerTest, PlainValuesAndTheirMembers) {
    // The upper word of the int case is filled with junk to show that only the lower one is read.
    // The box's bottom is 4 + 0x40000000/2^32 = 4.25. A type without a value prints ~ and an empty
    // type name, hence the two spaces before its id.
    const WatchCase cases[] = {
        {"int", T::Int, {static_cast<u32>(-42), 0xDEADBEEF}, {"0 v=-42 int #0"}},
        {"float", T::Float, {1, 0x80000000u}, {"0 v=1.500000000 float #0"}},
        {"negative float", T::Float, {static_cast<u32>(-2), 0x80000000u}, {"0 v=-1.500000000 float #0"}},
        {"vector",
         T::Vector,
         {3, 0, 4, 0},
         {"0 v=3.000000000, 4.000000000 vector #0", "1 x=3.000000000 float #1", "1 y=4.000000000 float #2",
          "1 length=5.000000000 float #3"}},
        {"box",
         T::Box,
         {1, 0x80000000u, 2, 0, 3, 0, 4, 0x40000000u},
         {"0 v={ left=1.5, top=2.0... } box #0", "1 left=1.500000000 float #1", "1 top=2.000000000 float #2",
          "1 right=3.000000000 float #3", "1 bottom=4.250000000 float #4"}},
        {"unassigned character", T::Character, {0, 0}, {"0 v={ unassigned character } character #0"}},
        {"string without an object", T::String, {0, 0}, {"0 v=\"\" string #0"}},
        {"type without a value", T::Unestablished, {1, 2}, {"0 v=~  #0"}},
    };
    for (const WatchCase& c : cases) {
        // Eight zeroed slots hold the largest case, the box with eight words in four slots. The
        // watch code reads slots in place, hence the alignment.
        alignas(8) u8 value[8 * kScriptSlotBytes] = {};
        std::memcpy(value, c.words.data(), 4 * c.words.size());
        EXPECT_EQ(Watch(c.type, value), c.records) << c.name;
    }
}

TEST_F(DebuggerTest, StringsAndListsOnTheirHeaps) {
    alignas(8) u8 empty[kScriptSlotBytes], text[kScriptSlotBytes], list[kScriptSlotBytes];
    // This is a real string object of length zero, unlike the null pointer in the plain cases.
    // Both must print as a pair of quotes.
    MakeString(empty, &other, u"");
    MakeString(text, &other, u"hi there");
    MakeIntList(list, &other, {10, -1, 7});
    EXPECT_EQ(Watch(T::String, empty), std::vector<std::string>{"0 v=\"\" string #0"});
    EXPECT_EQ(Watch(T::String, text), std::vector<std::string>{"0 v=\"hi there\" string #0"});
    EXPECT_EQ(Watch(T::List, list), (std::vector<std::string>{"0 v={ 3 item(s) } list #0", "1 [0]=10 int #1",
                                                              "1 [1]=-1 int #2", "1 [2]=7 int #3"}));
    // A string of 300 units shows its first 253 between the quotes.
    alignas(8) u8 longText[kScriptSlotBytes];
    MakeString(longText, &other, std::u16string(300, u'a'));
    EXPECT_EQ(Watch(T::String, longText), std::vector<std::string>{"0 v=\"" + std::string(253, 'a') + "\" string #0"});
    // The slots are released only after the watches were compared, since the texts and items are
    // read from the live heap objects. Each slot is released under its own type.
    for (u8* slot : {empty, text, longText}) KvScriptValue::Release(slot, T::String);
    KvScriptValue::Release(list, T::List);
}

TEST_F(DebuggerTest, CollisionShowsItsDirectionAndMembers) {
    // The machine's neutral collision, then one whose direction is "left".
    const std::vector<std::string> neutral = Watch(T::Collision, KvScriptVm::DummyFor(T::Collision));
    // Ids follow the tree depth first: safePosition is #2, its three members take #3 to #5, and
    // the next member at depth 1 is therefore #6.
    EXPECT_EQ(neutral, (std::vector<std::string>{
                           "0 v={ direction=\"\"... } collision #0", "1 direction=\"\" string #1",
                           "1 safePosition=0.000000000, 0.000000000 vector #2", "2 x=0.000000000 float #3",
                           "2 y=0.000000000 float #4", "2 length=0.000000000 float #5",
                           "1 you={ unassigned character } character #6", "1 myBox={ left=0.0, top=0.0... } box #7",
                           "2 left=0.000000000 float #8", "2 top=0.000000000 float #9", "2 right=0.000000000 float #10",
                           "2 bottom=0.000000000 float #11", "1 yourBox={ left=0.0, top=0.0... } box #12",
                           "2 left=0.000000000 float #13", "2 top=0.000000000 float #14",
                           "2 right=0.000000000 float #15", "2 bottom=0.000000000 float #16",
                           "1 myTags={ 0 item(s) } list #17", "1 yourTags={ 0 item(s) } list #18",
                           "1 initialCollision=0 int #19"}));
    // The direction string is in slot 0. The members not set below stay zero, which stands for no
    // object, so yourTags has a null list pointer here.
    alignas(8) u8 hit[KvCollisionSlots::kCount * kScriptSlotBytes] = {};
    MakeString(hit, &other, u"left");
    MakeStringList(hit + KvCollisionSlots::kMyTags * kScriptSlotBytes, &other, {u"solid"});
    KvSlot::SetInt(hit + KvCollisionSlots::kInitialCollision * kScriptSlotBytes, 1);
    const std::vector<std::string> records = Watch(T::Collision, hit);
    // The neutral collision gives 20 records, #0 to #19. The single tag adds one, so everything
    // after it moves up by one id: yourTags from #18 to #19 and initialCollision from #19 to #20.
    ASSERT_EQ(records.size(), 21u);
    EXPECT_EQ(records[0], "0 v={ direction=\"left\"... } collision #0");
    EXPECT_EQ(records[17], "1 myTags={ 1 item(s) } list #17");
    EXPECT_EQ(records[18], "2 [0]=\"solid\" string #18");
    EXPECT_EQ(records[19], "1 yourTags={ 0 item(s) } list #19") << "a list without an object is empty";
    EXPECT_EQ(records[20], "1 initialCollision=1 int #20");
    // Only the two members that were given heap objects are released.
    KvScriptValue::Release(hit, T::String);
    KvScriptValue::Release(hit + KvCollisionSlots::kMyTags * kScriptSlotBytes, T::List);
}

TEST_F(DebuggerTest, ReleasedValuesAreNotRead) {
    // A local's slot keeps its pointer after the release instruction ran.
    alignas(8) u8 text[kScriptSlotBytes], list[kScriptSlotBytes];
    MakeString(text, &other, u"gone");
    MakeIntList(list, &other, {1, 2});
    KvScriptValue::Release(text, T::String);
    KvScriptValue::Release(list, T::List);
    // The slot still holds the old address, so a check for null would not catch this. The value
    // must show as ~ with its type name kept, and a list must not list any items.
    EXPECT_EQ(Watch(T::String, text), std::vector<std::string>{"0 v=~ string #0"});
    EXPECT_EQ(Watch(T::List, list), std::vector<std::string>{"0 v=~ list #0"});
    // A heap the debugger was not told about is not read either.
    alignas(8) u8 elsewhere[kScriptSlotBytes];
    // This string is alive, but its heap is not in the services. The ~ therefore comes from the
    // heap being unknown, not from the object being gone, and the string still has to be released
    // afterwards.
    MakeString(elsewhere, &stack, u"x");
    EXPECT_EQ(Watch(T::String, elsewhere), std::vector<std::string>{"0 v=~ string #0"});
    KvScriptValue::Release(elsewhere, T::String);
}

// Lists of lists: item i of each level holds the next level.
struct NestedLists {
    std::vector<KvScriptList*> made;
    KvHeap* heap;
    explicit NestedLists(KvHeap* h) : heap(h) {}
    KvScriptList* Make(T elementType, const std::vector<KvScriptList*>& items) {
        // Asks for room for one item more than needed, so that an empty list is created with 1 and
        // not 0.
        KvScriptList* list = KvScriptList::Create(heap, elementType, static_cast<i32>(items.size()) + 1);
        for (size_t i = 0; i < items.size(); ++i) KvSlot::SetPtr(KvScriptList::Items(list) + 8 * i, items[i]);
        // The item pointers are written straight into the storage, so the count has to be set by
        // hand.
        list->count = static_cast<i32>(items.size());
        made.push_back(list);
        return list;
    }
    ~NestedLists() {
        // Every list made is recorded once and freed once, however the lists are nested. The heap
        // must outlive this object.
        for (KvScriptList* list : made) KvHeap::FreePtr(heap, list);
    }
};

TEST_F(DebuggerTest, DepthStopsAtNineAndOmittedRecordsUseTheirIds) {
    // top = [chain, empty]; chain nests ten more lists (depths 1 to 11).
    NestedLists lists(&other);
    KvScriptList* chain = lists.Make(T::List, {});
    // The innermost list is empty and each round wraps the previous one, giving eleven lists.
    // Under top they sit at depths 1 to 11, two levels deeper than the records go.
    for (int i = 0; i < 10; ++i) chain = lists.Make(T::List, {chain});
    KvScriptList* empty = lists.Make(T::Int, {});
    KvScriptList* top = lists.Make(T::List, {chain, empty});
    alignas(8) u8 slot[kScriptSlotBytes] = {};
    KvSlot::SetPtr(slot, top);
    u32 used = 0;
    const std::vector<std::string> records = Watch(T::List, slot, &used);
    std::vector<std::string> expected = {"0 v={ 2 item(s) } list #0"};
    for (u32 d = 1; d <= 9; ++d) {
        expected.push_back(std::to_string(d) + " [0]={ 1 item(s) } list #" + std::to_string(d));
    }
    // The depth-10 item below the last record took id 10.
    expected.push_back("1 [1]={ 0 item(s) } list #11");
    EXPECT_EQ(records, expected);
    // Eleven records use twelve ids, #0 to #11, because the omitted list at depth 10 takes one.
    // The list at depth 11 below it takes none; otherwise the second item of top would be #12.
    EXPECT_EQ(used, 11u);
}

// ---- Characters ----

struct FakeScript {
    // Room for three variables, which is the most a test may pass to the constructor.
    KvScriptVariable vars[3] = {};
    KvScriptDef def = {};
    KvScript script = {};
    FakeScript(std::initializer_list<std::pair<const char16_t*, T>> variables) {
        u32 n = 0;
        for (const auto& v : variables) {
            CopyW(vars[n].name, v.first, 64);
            vars[n].type = v.second;
            ++n;
        }
        def.variableCount = n;
        // The definition points at this object's own array, and the script at its own definition.
        // A copied or moved FakeScript would still point into the old one, so it must stay in
        // place while in use.
        def.variables = vars;
        script.definition = &def;
    }
};

// The service hooks receive only the character, so the script they answer with is kept in this
// global. It points at a local of the running test, which sets it back to null before leaving.
FakeScript* fakeScript = nullptr;
KvScript* ScriptOfFake(const KvCharacter*) {
    return fakeScript != nullptr ? &fakeScript->script : nullptr;
}
const char16_t* NameOfFake(const KvCharacter*) {
    return u"pelbo";
}

TEST_F(DebuggerTest, CharacterShowsItsTypeBuiltinsAndScriptProperties) {
    FakeScript script({{u"hp", T::Int}, {u"target", T::Character}});
    fakeScript = &script;
    KvScriptDebugger::services.scriptOf = ScriptOfFake;
    KvScriptDebugger::services.typeNameOf = NameOfFake;
    FakeCharacter c;
    // A vector takes two slots and the other built-ins one each. Five vectors and eight others
    // fill 5 x 2 + 8 = 18 slots, 0 to 17, so the script's own variables begin at slot 18.
    KvSlot::SetVector(c.Slot(0), KvVector{{6, 0}, {-8, 0}});    // position
    KvSlot::SetInt(c.Slot(17), 1);                              // thinking
    KvSlot::SetInt(c.Slot(18), 12);                             // hp
    alignas(8) u8 slot[kScriptSlotBytes] = {};
    KvSlot::SetPtr(slot, c.Ref());
    const std::vector<std::string> records = Watch(T::Character, slot);
    // name, 13 built-ins (five vectors with three members each), hp, target.
    ASSERT_EQ(records.size(), 1u + 1u + 13u + 15u + 2u);
    EXPECT_EQ(records[0], "0 v={ 'pelbo' instance } character #0");
    EXPECT_EQ(records[1], "1 name=\"pelbo\" string #1");
    EXPECT_EQ(records[2], "1 position=6.000000000, -8.000000000 vector #2");
    EXPECT_EQ(records[5], "2 length=10.000000000 float #5");
    EXPECT_EQ(records[6], "1 velocity=0.000000000, 0.000000000 vector #6");
    // The name is #1, and the 13 built-ins with their 15 vector members take #2 to #29. As the
    // last built-in, thinking is #29, and the script variables follow from #30.
    EXPECT_EQ(records[29], "1 thinking=1 int #29");
    EXPECT_EQ(records[30], "1 hp=12 int #30");
    EXPECT_EQ(records[31], "1 target={ unassigned character } character #31");
    fakeScript = nullptr;
}

TEST_F(DebuggerTest, CharactersThatReferToThemselvesStayWithinTheLimits) {
    // One self reference: the chain goes down to depth 9.
    FakeScript one({{u"self", T::Character}});
    fakeScript = &one;
    KvScriptDebugger::services.scriptOf = ScriptOfFake;
    FakeCharacter c;
    KvSlot::SetPtr(c.Slot(18), c.Ref());
    // Slot 19 matters only for the second script below. The first one declares a single variable,
    // so this reference is not shown for it.
    KvSlot::SetPtr(c.Slot(19), c.Ref());
    alignas(8) u8 slot[kScriptSlotBytes] = {};
    KvSlot::SetPtr(slot, c.Ref());
    const std::vector<std::string> chain = Watch(T::Character, slot);
    // A character at depth d < 8 has 1 + 1 + 13 + 15 records of its own; the
    // one at depth 8 loses the vector members (depth 10); the one at depth 9
    // has no members at all.
    EXPECT_EQ(chain.size(), 8u * 30u + (1u + 1u + 13u) + 1u);
    // Each level takes 30 ids before its self reference (name, 13 members,
    // 15 vector members, the reference), also where the members are omitted.
    EXPECT_EQ(chain.back(), "9 self={ '' instance } character #" + std::to_string(9 * 30));

    // Two: the tree would double at every level; the records stop at the cap.
    FakeScript two({{u"self", T::Character}, {u"again", T::Character}});
    fakeScript = &two;
    // With two references per character there would be 2^9 = 512 characters at depth 9 alone, so
    // the depth limit does not keep the tree small and the cap on records has to end it.
    EXPECT_EQ(Watch(T::Character, slot).size(), KvScriptDebugger::kMaxWatches);
    fakeScript = nullptr;
}

// ---- Collection from a break ----

TEST_F(DebuggerTest, CollectsTheLocalsLiveAtTheBreakingInstruction) {
    // a: r0 from 0 to the offset of line 1 (included); b: r1 from line 1 on,
    // never closed; far: a register past the frame; c: begins after line 1.
    KvTestAssembler a;
    a.MarkLine(0);
    a.LoadInt(0, 7);
    a.MarkLine(1);
    const u32 line1 = a.Offset();
    a.LoadInt(1, 8);
    const u32 after = a.Offset();
    a.LoadInt(2, 9);
    a.Stop();
    // The end offset is inclusive, so a is still live when the break comes at line1. The -1 leaves
    // a range open to the end. Register 40 lies outside the three registers set below, so far must
    // be left out.
    a.AddLocal(u"a", 0, static_cast<i32>(line1), 0, T::Int);
    a.AddLocal(u"b", line1, -1, 1, T::Int);
    a.AddLocal(u"far", 0, -1, 40, T::Int);
    a.AddLocal(u"c", after, -1, 2, T::Int);
    a.SetRegisterCount(3);
    KvScriptCode* unit = a.Finish();
    ASSERT_EQ(KvScriptCode::ToggleBreakpoint(unit, 1), 1);

    // The callback is a lambda without captures, as it must convert to a plain function pointer.
    // What it stores for the test therefore goes into statics.
    static std::vector<std::string> seen;
    static u32 firstRegister = 0;
    seen.clear();
    static u32 bits = 0, mask = 0;
    KvScriptVm::debug = {&bits, &mask,
                         [](KvScriptFrame* frame, i32, u32) -> i32 {
                             // Collected, copied and freed inside the callback, because the
                             // frame's registers can be inspected only while the machine is
                             // stopped in it.
                             KvWatchSet set;
                             KvScriptVm::CollectWatches(&set);
                             // Only the low 32 bits of the address are kept. The ids are 32-bit
                             // too and the arithmetic wraps, so subtracting the base still gives
                             // exact differences.
                             firstRegister = static_cast<u32>(
                                 reinterpret_cast<std::uintptr_t>(KvScriptFrame::Registers(frame)));
                             seen = Records(set, firstRegister * 256u);
                             KvScriptDebugger::FreeWatches(&set);
                             return 1;
                         },
                         KvScriptDebugger::SavedOpcode};
    Run(unit);
    // b's value is not loaded yet; ids count from each local's register address x 256.
    EXPECT_EQ(seen, (std::vector<std::string>{"0 a=7 int #0", "0 b=0 int #" + std::to_string(8 * 256)}));
    KvScriptDef::FreeBreakpoints(unit);
}

}  // namespace
