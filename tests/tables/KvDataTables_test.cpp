// The data tables: the list from the game description, tables read from XML
// and from a packed game, the filters and their combinations, the return
// built-ins with their range check, and the error texts, all through the
// built-in dispatcher as a script's calls reach them.

#include "tables/KvDataTables.h"

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "KvPacker.h"
#include "engine/KvPackedGame.h"
#include "engine/packed/KvPackerTestGame.h"
#include "gamedata/KvGameDef.h"
#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"
#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"
#include "support/script/KvScriptTestCompile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kvtest::Utf16;
using Id = KvBuiltinId;
using T = KvScriptType;

// Five monsters. speed: whole parts 2, 2, 2, 3, 1; note is a vector field,
// which carries no values.
const char kMonsters[] = R"(<table revision="1">
  <fields count="4">
    <f><name>name</name><type>string</type></f>
    <f><name>level</name><type>int</type></f>
    <f><name>speed</name><type>float</type></f>
    <f><name>note</name><type>vector</type></f>
  </fields>
  <records count="5">
    <r><field_values count="4"><v>boss</v><v>1</v><v>2.0</v><v>7</v></field_values></r>
    <r><field_values count="4"><v>imp</v><v>2</v><v>2.5</v><v>7</v></field_values></r>
    <r><field_values count="4"><v>orc</v><v>3</v><v>2.99</v><v>7</v></field_values></r>
    <r><field_values count="4"><v>bat</v><v>5</v><v>3.0</v><v>7</v></field_values></r>
    <r><field_values count="4"><v>rat</v><v>-4</v><v>1.99</v><v>7</v></field_values></r>
  </records>
</table>
)";

// The uids 7, 8 and 9 sit at list indexes 0, 1 and 2, which the tests use directly. SetUp writes
// the file for monsters alone; odd.xml is written by the tests that need it, and items.xml stays
// absent so that its load meets a missing file.
const char kGame[] = R"(<game revision="1">
  <name>Tables</name>
  <tables count="3">
    <t><name>monsters</name><file>.\tables\monsters.xml</file><uid>7</uid></t>
    <t><name>items</name><file>.\tables\items.xml</file><uid>8</uid></t>
    <t><name>odd</name><file>.\tables\odd.xml</file><uid>9</uid></t>
  </tables>
</game>
)";

// The lines live in a function-local static because CaptureLog is a free function and can't reach
// the fixture. They outlast a single test, so SetUp clears them.
std::vector<std::string>& Log() {
    static std::vector<std::string> lines;
    return lines;
}

// Formats the line before storing it, so expected texts carry the level prefix, as in
// "WARN:Unknown field: 'Level'" or "EROR:Unknown field: 'nope'".
void CaptureLog(u32 level, const char16_t* text) {
    char16_t line[KvScriptLog::kLineUnits];
    KvScriptLog::FormatLine(level, text, line, KvScriptLog::kLineUnits);
    Log().push_back(Utf8(line));
}

// The filter and return helpers wrap their arguments in script slots and go through Call to the
// dispatcher, so a test exercises the same route as a script. Three kinds of memory are tracked:
// the general pool for the description and tables, the stack heap for script strings and lists,
// and plain new[] for the argument slots. TearDown checks the first two for leaks.
class DataTablesTest : public kvtest::PoolFixture {
protected:
    static constexpr u32 kStackBytes = 4u << 20;

    kvtest::TempGame game{false};
    KvGameDef* def = nullptr;
    KvDataTables tables = {};
    KvHeap stack = {};
    // Each entry owns two things: the slot array itself, from new[], and a reference to a string
    // in the stack heap. Both have to be given back, the string first.
    std::vector<u8*> ownedStrings;

    void SetUp() override {
        PoolFixture::SetUp();
        // The heap runs on one malloc block of 4,194,304 bytes, which TearDown frees through
        // stack.base.
        KvHeap::Init(&stack, std::malloc(kStackBytes), kStackBytes, nullptr);
        KvScriptVm::Init();
        Log().clear();
        KvScriptLog::sink = CaptureLog;
        game.WriteUtf16("game.kvgame.xml", kGame);
        game.WriteUtf16("tables/monsters.xml", kMonsters);
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown.
        ASSERT_TRUE(LoadGameDescription(u".\\game.kvgame.xml", &def, &game.fs));
        tables.fileSystem = &game.fs;
        // This builds the list and registers the table built-ins; no table is loaded yet. A test
        // that needs records calls Loaded or one of the load functions first.
        KvDataTables::BuildTable(&tables, def);
    }
    // The order matters: strings go back while the stack heap still exists, the tables go before
    // the description they were built from, and both leak checks run after the last release and
    // before the heap's memory is freed.
    void TearDown() override {
        // Release reads the string pointer out of the slot, so it has to come before the slot
        // array is deleted.
        for (u8* s : ownedStrings) KvScriptValue::Release(s, T::String);
        for (u8* s : ownedStrings) delete[] s;
        KvDataTables::Shutdown(&tables);
        // A handler left registered would still be reachable by calls made after this fixture's
        // tables are gone.
        EXPECT_EQ(KvBuiltinHooks::Get(KvBuiltinOwner::Tables), nullptr);
        KvHeap::FreePtr(GeneralPool(), def);
        KvScriptLog::sink = nullptr;
        ExpectPoolEmpty();
        EXPECT_EQ(KvHeap::BytesInUse(&stack, KvAllocTag::All), 0u) << "every script list and string freed";
        std::free(stack.base);
        PoolFixture::TearDown();
    }

    // The name must be one of kGame's, since the index from FindTable is used directly. A true
    // result from LoadByName doesn't mean the file was readable: a missing file also loads, as an
    // empty table with an error in the log.
    KvDataTable* Loaded(const char16_t* name) {
        EXPECT_TRUE(KvDataTables::LoadByName(&tables, name));
        return tables.entries[KvDataTables::FindTable(&tables, name)].table;
    }

    // A string argument slot, freed at the end of the test.
    u8* Text(const std::string& text) {
        // The slot is allocated rather than local because its address is handed to Call after this
        // function returns.
        u8* slot = new u8[kScriptSlotBytes];
        const std::u16string u = Utf16(text);
        KvSlot::SetPtr(slot, KvScriptString::Create(&stack, u.c_str(), static_cast<i32>(u.size()),
                                                    static_cast<i32>(u.size()) + 1));
        ownedStrings.push_back(slot);
        return slot;
    }

    // One built-in call through the dispatcher: arguments as slot addresses.
    void Call(Id id, std::vector<u8*> args, u8* dest = nullptr) {
        // Takes at most kMaxArgs arguments. A null dest stands for a call whose result is dropped,
        // and goes with destination register 255.
        KvBuiltinCall call = {};
        call.id = static_cast<u32>(id);
        call.argCount = static_cast<u32>(args.size());
        // Every argument position gets a valid address: those past the given ones point at the
        // shared missing-argument slot, so a built-in that looks at an optional argument doesn't
        // read a null pointer.
        for (u32 i = 0; i < KvBuiltinCall::kMaxArgs; ++i) {
            call.args[i] = i < args.size() ? args[i] : KvBuiltinHooks::MissingArgument();
        }
        call.dest = dest;
        call.destRegister = dest != nullptr ? 0 : 255;
        KvBuiltinHooks::Dispatch(&call);
    }

    void Begin(const std::string& table = "monsters") { Call(Id::TableQueryBegin, {Text(table)}); }
    // The id decides between intersection and union; the argument order is table, field, operator,
    // value. The value slot can be a local because the dispatcher has finished with the call when
    // Call returns.
    void FilterInt(Id id, const std::string& field, const std::string& op, i32 value,
                   const std::string& table = "monsters") {
        alignas(8) u8 v[kScriptSlotBytes] = {};
        KvSlot::SetInt(v, value);
        Call(id, {Text(table), Text(field), Text(op), v});
    }
    void FilterFloat(Id id, const std::string& field, const std::string& op, KvFixed value) {
        alignas(8) u8 v[kScriptSlotBytes] = {};
        KvSlot::SetFixed(v, value);
        Call(id, {Text("monsters"), Text(field), Text(op), v});
    }
    void FilterText(Id id, const std::string& field, const std::string& op, const std::string& value,
                    const std::string& table = "monsters") {
        Call(id, {Text(table), Text(field), Text(op), Text(value)});
    }
    // Returns what the built-in wrote, which is 0 both for an empty selection and for a table that
    // isn't loaded. Tests tell the two apart by the log.
    i32 Size(const std::string& table = "monsters") {
        alignas(8) u8 result[kScriptSlotBytes];
        // The slot starts with a value no test expects, so a built-in that returned without
        // writing its result would show up as 23130 instead of passing for 0.
        KvSlot::SetInt(result, 0x5A5A);
        Call(Id::TableQueryGetSize, {Text(table)}, result);
        return KvSlot::Int(result);
    }

    // The names of the selected records, in record order, read with TableQueryReturnS.
    std::string Selected(const std::string& table = "monsters") {
        // Start and count are both 0 here, yet the whole selection is expected back:
        // TableQueryReturnS pays no heed to the range, while the Ex form with the same 0, 0
        // returns nothing.
        std::vector<std::string> names = ReturnS(Id::TableQueryReturnS, "name", 0, 0, table);
        std::string joined;
        for (const std::string& n : names) joined += (joined.empty() ? "" : " ") + n;
        return joined;
    }

    // The built-in fills a list the caller has made, so an empty result means nothing was
    // appended. The texts are copied into std::string before Release, as the list's strings go
    // with it.
    std::vector<std::string> ReturnS(Id id, const std::string& field, i32 start = 0, i32 count = -1,
                                     const std::string& table = "monsters") {
        alignas(8) u8 list[kScriptSlotBytes];
        KvSlot::SetPtr(list, KvScriptList::Create(&stack, T::String, 1));
        CallReturn(id, field, start, count, table, list);
        std::vector<std::string> out;
        // The pointer is taken from the slot after the call rather than kept from Create, so this
        // reads whichever list the slot holds by then.
        KvScriptList* l = KvSlot::Ptr<KvScriptList>(list);
        for (i32 i = 0; i < l->count; ++i) out.push_back(Utf8(SlotText(KvScriptList::Items(l) + i * kScriptSlotBytes)));
        KvScriptValue::Release(list, T::List);
        return out;
    }
    // The integer form of ReturnS. The element type given to Create has to match the built-in's
    // id, here T::Int for the forms ending in I.
    std::vector<i32> ReturnI(Id id, const std::string& field, i32 start = 0, i32 count = -1) {
        alignas(8) u8 list[kScriptSlotBytes];
        KvSlot::SetPtr(list, KvScriptList::Create(&stack, T::Int, 1));
        CallReturn(id, field, start, count, "monsters", list);
        std::vector<i32> out;
        KvScriptList* l = KvSlot::Ptr<KvScriptList>(list);
        for (i32 i = 0; i < l->count; ++i) out.push_back(KvSlot::Int(KvScriptList::Items(l) + i * kScriptSlotBytes));
        KvScriptValue::Release(list, T::List);
        return out;
    }
    // Passes 0 and -1, the whole selection, and reads each item as a fixed-point pair, so tests
    // can compare the fraction bits exactly.
    std::vector<KvFixed> ReturnF(Id id, const std::string& field) {
        alignas(8) u8 list[kScriptSlotBytes];
        KvSlot::SetPtr(list, KvScriptList::Create(&stack, T::Float, 1));
        CallReturn(id, field, 0, -1, "monsters", list);
        std::vector<KvFixed> out;
        KvScriptList* l = KvSlot::Ptr<KvScriptList>(list);
        for (i32 i = 0; i < l->count; ++i) out.push_back(KvSlot::Fixed(KvScriptList::Items(l) + i * kScriptSlotBytes));
        KvScriptValue::Release(list, T::List);
        return out;
    }
    // Start and count are passed for the plain Return ids as well as the Ex ones, so one helper
    // serves both.
    void CallReturn(Id id, const std::string& field, i32 start, i32 count, const std::string& table, u8* list) {
        alignas(8) u8 s[kScriptSlotBytes] = {};
        alignas(8) u8 c[kScriptSlotBytes] = {};
        KvSlot::SetInt(s, start);
        KvSlot::SetInt(c, count);
        Call(id, {Text(table), Text(field), s, c}, list);
    }

    // Empties the log as it reads it, so each check sees the lines since the previous check and
    // expecting Lines{} means nothing was logged in between.
    std::vector<std::string> TakeLog() {
        std::vector<std::string> lines = Log();
        Log().clear();
        return lines;
    }
};

using Lines = std::vector<std::string>;

// ---- The list ----

TEST_F(DataTablesTest, TheListHoldsEveryTableOfTheDescriptionUnloaded) {
    // Indexes follow the order of the description, and both lookups, by name and by uid, give an
    // index into entries rather than the uid itself.
    ASSERT_EQ(tables.count, 3u);
    EXPECT_EQ(KvDataTables::FindTable(&tables, u"monsters"), 0);
    EXPECT_EQ(KvDataTables::FindTable(&tables, u"odd"), 2);
    EXPECT_EQ(KvDataTables::FindTable(&tables, u"Monsters"), -1) << "names are exact";
    EXPECT_EQ(Utf8(KvDataTables::File(&tables, &tables.entries[1])), ".\\tables\\items.xml");
    EXPECT_EQ(KvDataTables::FindUid(&tables, 9), 2);
    for (u32 i = 0; i < tables.count; ++i) EXPECT_EQ(tables.entries[i].table, nullptr);
    EXPECT_FALSE(KvDataTables::LoadByUid(&tables, 100)) << "not a table uid";
    // BuildTable has registered the handler, which is what lets Call reach these tables; TearDown
    // checks the opposite after Shutdown.
    EXPECT_EQ(KvBuiltinHooks::Get(KvBuiltinOwner::Tables), &KvDataTables::RunBuiltin);
}

// The names arrive as one run of terminated UTF-16 texts. A name the description lacks is passed
// over silently here, whereas a query naming it logs an error.
TEST_F(DataTablesTest, ACodeUnitsTableNamesLoadTheirTables) {
    // odd must have a file, or its load would add a "cannot be read" line and break the empty-log
    // check at the end.
    game.WriteUtf16("tables/odd.xml", kMonsters);
    // "ghosts", "odd" and "monsters", terminated, starting at an odd address.
    const std::u16string names = std::u16string(u"ghosts") + u'\0' + u"odd" + u'\0' + u"monsters" + u'\0';
    // 7 + 4 + 9 = 20 units with the terminators, so 41 bytes including the one that pushes the
    // text to an odd address. The length passed on is in units, 20, not bytes.
    std::vector<u8> bytes(1 + 2 * names.size());
    std::memcpy(bytes.data() + 1, names.data(), 2 * names.size());
    KvDataTables::LoadNamedTables(&tables, bytes.data() + 1, static_cast<u32>(names.size()));
    EXPECT_NE(tables.entries[0].table, nullptr);
    EXPECT_EQ(tables.entries[1].table, nullptr);
    EXPECT_NE(tables.entries[2].table, nullptr);
    const KvDataTable* loaded = tables.entries[0].table;
    KvDataTables::LoadNamedTables(&tables, bytes.data() + 1, static_cast<u32>(names.size()));
    EXPECT_EQ(tables.entries[0].table, loaded) << "a loaded table stays as it is";
    EXPECT_EQ(TakeLog(), Lines{});
}

// The block is one allocation: a 28-byte header, 4 fields of 8 bytes up to 60, 20 cells of 8 bytes
// up to 220, 9 string index entries up to 292, then 43 UTF-16 units ending at 378. The packed form
// relies on the same offsets, so a layout change affects both.
TEST_F(DataTablesTest, TheXmlBuildsTheBlockLayout) {
    const KvDataTable* table = Loaded(u"monsters");
    const KvTableBlock* b = table->block;
    ASSERT_EQ(b->fieldCount, 4u);
    ASSERT_EQ(b->recordCount, 5u);
    const u8* base = reinterpret_cast<const u8*>(b);
    EXPECT_EQ(reinterpret_cast<const u8*>(b->fields), base + 28);
    EXPECT_EQ(reinterpret_cast<const u8*>(b->cells), base + 28 + 8 * 4);
    EXPECT_EQ(reinterpret_cast<const u8*>(b->strings), base + 28 + 8 * 4 + 8 * 20);
    EXPECT_EQ(reinterpret_cast<const u8*>(b->characters), base + 28 + 8 * 4 + 8 * 20 + 8 * b->stringCount);
    // Distinct texts: name level speed note boss imp orc bat rat = 9 strings,
    // 4+5+5+4+4+3+3+3+3 = 34 characters plus 9 terminators.
    EXPECT_EQ(b->stringCount, 9u);
    // Fields count as one more row of cells: 28 + 8 * (24 + 9) + 86 = 378 bytes. The vector text
    // "7" and the numbers take no room in the string pool.
    EXPECT_EQ(table->blockBytes, 28u + 8u * ((5 + 1) * 4 + 9) + 2u * 43);
    // The type codes in kMonsters' field order: string, int, float, vector.
    const u32 expectedTypes[] = {7, 1, 2, 3};
    for (u32 f = 0; f < 4; ++f) EXPECT_EQ(b->fields[f].type, expectedTypes[f]);
    // Cell takes the record first and the field second, so this is the level of rat. The word is
    // stored unsigned and has to be cast back to read a negative value.
    EXPECT_EQ(static_cast<i32>(KvTableBlock::Cell(b, 4, 1)->first), -4) << "a leading minus gives the negative value";
    // A float cell keeps its whole part in the first word: 2.99 gives 2, without rounding.
    EXPECT_EQ(KvTableBlock::Cell(b, 2, 2)->first, 2u);
    EXPECT_EQ(KvTableBlock::Cell(b, 0, 3)->first, 0u) << "vector cells carry no value";
    EXPECT_EQ(KvTableBlock::Cell(b, 0, 3)->second, 0u);
    // The first word of a string cell is an offset into the character pool, the same number
    // FindString returns for that text. That is what lets equality compare offsets instead of
    // characters.
    EXPECT_EQ(Utf8(KvTableBlock::String(b, KvTableBlock::Cell(b, 3, 0)->first)), "bat");
    EXPECT_EQ(KvDataTable::FindString(table, u"orc"), static_cast<i32>(KvTableBlock::Cell(b, 2, 0)->first));
    EXPECT_EQ(KvDataTable::FindString(table, u"level"), static_cast<i32>(b->fields[1].name))
        << "field names and values share one pool";
    EXPECT_EQ(KvDataTable::FindString(table, u"dragon"), -1);
    for (u32 r = 0; r < 5; ++r) EXPECT_EQ(table->selection[r], 0) << "a fresh table has nothing selected";
}

// ---- Selections ----

TEST_F(DataTablesTest, ATableNeverBegunHasNothingSelected) {
    // Loading gives a table with an empty selection, and there is deliberately no Begin here. An
    // intersection can then add nothing, while a union can still select records.
    Loaded(u"monsters");
    EXPECT_EQ(Size(), 0);
    FilterInt(Id::TableQueryIntersectInt, "level", ">=", 0);
    EXPECT_EQ(Size(), 0) << "an intersection keeps nothing of nothing";
    FilterText(Id::TableQueryUnionString, "name", "==", "orc");
    EXPECT_EQ(Selected(), "orc") << "a union alone selects exactly the matches";
    EXPECT_EQ(TakeLog(), Lines{});
}

// Each filter works on the selection the one before it left. Results come back in record order,
// not in the order they were added: boss joins last but is listed first.
TEST_F(DataTablesTest, IntersectionsAndUnionsCombine) {
    Loaded(u"monsters");
    Begin();
    EXPECT_EQ(Size(), 5);
    FilterInt(Id::TableQueryIntersectInt, "level", ">=", 3);
    EXPECT_EQ(Selected(), "orc bat");
    FilterText(Id::TableQueryUnionString, "name", "==", "boss");
    EXPECT_EQ(Selected(), "boss orc bat");
    FilterInt(Id::TableQueryUnionInt, "level", "<", 0);
    EXPECT_EQ(Selected(), "boss orc bat rat");
    Begin();
    EXPECT_EQ(Size(), 5) << "begin selects every record again";
}

TEST_F(DataTablesTest, EveryOperatorOnIntegers) {
    Loaded(u"monsters");
    // Each case begins anew with all five records, so the intersection shows exactly which levels
    // satisfy the operator against 2.
    const struct {
        const char* op;
        const char* selected;   // levels 1 2 3 5 -4 compared with 2
    } cases[] = {
        {"==", "imp"}, {"!=", "boss orc bat rat"}, {">", "orc bat"},
        {">=", "imp orc bat"}, {"<", "boss rat"}, {"<=", "boss imp rat"},
    };
    for (const auto& c : cases) {
        Begin();
        FilterInt(Id::TableQueryIntersectInt, "level", c.op, 2);
        EXPECT_EQ(Selected(), c.selected) << c.op;
    }
    EXPECT_EQ(TakeLog(), Lines{});
    Begin();
    // Narrowing to orc and bat first makes the next check meaningful: a bad operator that selected
    // everything, or nothing, would change this result.
    FilterInt(Id::TableQueryIntersectInt, "level", ">", 2);
    FilterInt(Id::TableQueryIntersectInt, "level", "=<", 3);
    EXPECT_EQ(TakeLog(), Lines{"WARN:Unknown operator: '=<'"});
    EXPECT_EQ(Selected(), "orc bat") << "a filter with an unknown operator changes nothing";
}

TEST_F(DataTablesTest, StringsCompareByInternedOffsetAndByCodeUnit) {
    Loaded(u"monsters");
    Begin();
    // dragon has no offset in the pool, so == can match no cell and != matches each of them.
    // Neither case is a mistake, and neither logs a line.
    FilterText(Id::TableQueryIntersectString, "name", "==", "dragon");
    EXPECT_EQ(Size(), 0) << "a text the table lacks equals nothing";
    Begin();
    FilterText(Id::TableQueryIntersectString, "name", "!=", "dragon");
    EXPECT_EQ(Size(), 5) << "... and differs from everything";
    // Orderings compare the characters, not the pool offsets, which follow no alphabetical order.
    // With "bo", bat falls below because a < o, and boss lies above because it continues the
    // prefix.
    const struct {
        const char* op;
        const char* value;
        const char* selected;
    } cases[] = {
        {"<", "c", "boss bat"},
        {"<=", "boss", "boss bat"},
        {">", "bo", "boss imp orc rat"},    // a shorter prefix sorts first
        {">=", "rat", "rat"},
        {"<", "\xC3\xA9", "boss imp orc bat rat"},  // U+00E9 lies above every ASCII unit
        {"==", "", ""},
    };
    for (const auto& c : cases) {
        Begin();
        FilterText(Id::TableQueryIntersectString, "name", c.op, c.value);
        EXPECT_EQ(Selected(), c.selected) << c.op << " " << c.value;
    }
    EXPECT_EQ(TakeLog(), Lines{});
}

TEST_F(DataTablesTest, FloatEqualityTakesWholePartsAndOrderingsTheWholeValue) {
    Loaded(u"monsters");
    // A fraction counts in units of 1/2^32, so {2, 0x80000000} is 2.5. Equality looks at the whole
    // part alone and takes 2.0, 2.5 and 2.99, while > uses the fraction too and leaves out 2.0 and
    // 2.5. The case with -1 needs a signed comparison: read as unsigned, -1 would lie above every
    // speed and select all five.
    const struct {
        const char* op;
        KvFixed value;
        const char* selected;   // speeds 2.0 2.5 2.99 3.0 1.99
    } cases[] = {
        {"==", {2, 0x80000000}, "boss imp orc"},
        {"!=", {2, 0x80000000}, "bat rat"},
        {">", {2, 0x80000000}, "orc bat"},
        {">=", {2, 0x80000000}, "imp orc bat"},
        {"<", {2, 0x80000000}, "boss rat"},
        {"<=", {3, 0}, "boss imp orc bat rat"},
        {"<", {-1, 0}, ""},
    };
    for (const auto& c : cases) {
        Begin();
        FilterFloat(Id::TableQueryIntersectFloat, "speed", c.op, c.value);
        EXPECT_EQ(Selected(), c.selected) << c.op << " " << c.value.whole << "." << c.value.fraction;
    }
    Begin();
    const std::vector<KvFixed> speeds = ReturnF(Id::TableQueryReturnF, "speed");
    ASSERT_EQ(speeds.size(), 5u);
    EXPECT_EQ(speeds[1], (KvFixed{2, 0x80000000}));
    // Just the whole part is checked, because .99 has no exact binary fraction, unlike the .5
    // above.
    EXPECT_EQ(speeds[4].whole, 1);
}

TEST_F(DataTablesTest, FilterMistakesWarnAndKeepTheSelection) {
    Loaded(u"monsters");
    Begin();
    // The selection is narrowed first, so that a mistaken filter which cleared it or widened it
    // would be seen in the last check.
    FilterInt(Id::TableQueryIntersectInt, "level", ">", 2);
    // Field names are case-sensitive, like table names. The mistakes that follow use a real field
    // with a filter of another type, including a vector field, which the string filter rejects as
    // well.
    FilterInt(Id::TableQueryIntersectInt, "Level", "==", 2);
    FilterInt(Id::TableQueryIntersectInt, "speed", "==", 2);
    FilterText(Id::TableQueryUnionString, "level", "==", "boss");
    FilterText(Id::TableQueryIntersectString, "note", "==", "7");
    EXPECT_EQ(TakeLog(), (Lines{"WARN:Unknown field: 'Level'", "WARN:Field 'speed' is not of type 'int'",
                                "WARN:Field 'level' is not of type 'string'",
                                "WARN:Field 'note' is not of type 'string'"}));
    EXPECT_EQ(Selected(), "orc bat");
}

// ---- Returns ----

TEST_F(DataTablesTest, ReturnsTakeTheSelectedValuesInRecordOrderWithinTheRange) {
    Loaded(u"monsters");
    Begin();
    // A count of -1 stands for the full number, 5, before the range is checked. So 0, -1 passes as
    // 0 + 5, but 3, -1 fails as 3 + 5 > 5 and reports 5 rather than -1. A start equal to the size
    // is allowed with a count of 0. The cases with 0x7FFFFFFF would overflow a signed 32-bit sum
    // and have to be reported as errors too.
    const struct {
        i32 start, count;
        std::vector<i32> values;   // levels 1 2 3 5 -4
        const char* error;
    } cases[] = {
        {1, 2, {2, 3}, nullptr},
        {0, -1, {1, 2, 3, 5, -4}, nullptr},
        {3, -1, {}, "EROR:Range error: 3, 5"},
        {4, 2, {}, "EROR:Range error: 4, 2"},
        {3, 2, {5, -4}, nullptr},
        {0, 0, {}, nullptr},
        {5, 0, {}, nullptr},
        {1, -5, {2, 3, 5, -4}, nullptr},       // a count below -1 takes every record from start
        {-1, 1, {}, "EROR:Range error: -1, 1"},
        {0x7FFFFFFF, 5, {}, "EROR:Range error: 2147483647, 5"},
        {4, 0x7FFFFFFF, {}, "EROR:Range error: 4, 2147483647"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReturnI(Id::TableQueryReturnExI, "level", c.start, c.count), c.values) << c.start << ", " << c.count;
        // The log is taken inside the loop so that one case's error can't be counted against the
        // next.
        EXPECT_EQ(TakeLog(), c.error != nullptr ? Lines{c.error} : Lines{}) << c.start << ", " << c.count;
    }
    FilterInt(Id::TableQueryIntersectInt, "level", ">", 1);
    EXPECT_EQ(ReturnI(Id::TableQueryReturnI, "level"), (std::vector<i32>{2, 3, 5}));
    // Start counts selected records, not table records: with imp, orc and bat selected, position 1
    // is orc, although record 1 of the table is imp.
    EXPECT_EQ(ReturnS(Id::TableQueryReturnExS, "name", 1, 1), (std::vector<std::string>{"orc"}));
    EXPECT_EQ(Size(), 3) << "returns do not change the selection";
}

// The same mistakes that are warnings in a filter are errors in a return. The list stays empty, so
// a script reading it finds no partial values.
TEST_F(DataTablesTest, ReturnMistakesAreErrorsAndAppendNothing) {
    Loaded(u"monsters");
    Begin();
    EXPECT_EQ(ReturnI(Id::TableQueryReturnI, "speed"), std::vector<i32>{});
    EXPECT_EQ(ReturnI(Id::TableQueryReturnExI, "nope", 0, 1), std::vector<i32>{});
    EXPECT_EQ(ReturnS(Id::TableQueryReturnS, "level"), std::vector<std::string>{});
    EXPECT_EQ(TakeLog(), (Lines{"EROR:Field 'speed' is not of type 'int'", "EROR:Unknown field: 'nope'",
                                "EROR:Field 'level' is not of type 'string'"}));
}

TEST_F(DataTablesTest, UnknownAndUnloadedTablesAreErrors) {
    // No table has been loaded in this test. The queries don't load one on demand: a listed table
    // gives "not loaded" and an unlisted one "unknown", one line for each of the four calls.
    Begin("ghosts");
    EXPECT_EQ(Size("monsters"), 0);
    FilterInt(Id::TableQueryUnionInt, "level", "==", 1, "items");
    EXPECT_EQ(ReturnS(Id::TableQueryReturnS, "name", 0, -1, "ghosts"), std::vector<std::string>{});
    EXPECT_EQ(TakeLog(), (Lines{"EROR:Unknown data table: 'ghosts'", "EROR:Data table 'monsters' is not loaded",
                                "EROR:Data table 'items' is not loaded", "EROR:Unknown data table: 'ghosts'"}));
}

TEST_F(DataTablesTest, ALevelChangeDropsTheTableAndItsSelection) {
    // Measured before the load, so the baseline holds the list from BuildTable and nothing of a
    // table.
    const u32 listBytes = KvHeap::BytesInUse(&pool, KvAllocTag::DataTables);
    Loaded(u"monsters");
    Begin();
    KvDataTables::UnloadAll(&tables);
    EXPECT_EQ(tables.entries[0].table, nullptr);
    EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::DataTables), listBytes) << "only the list itself is left";
    EXPECT_EQ(Size(), 0);
    EXPECT_EQ(TakeLog(), Lines{"EROR:Data table 'monsters' is not loaded"});
    // The entry with its uid and file outlives UnloadAll, so the table can be loaded again. The
    // earlier selection is gone with the old table, and a script has to call TableQueryBegin
    // again.
    EXPECT_TRUE(KvDataTables::LoadByUid(&tables, 7));
    EXPECT_EQ(Size(), 0) << "loaded again, with nothing selected";
}

// ---- Damaged XML ----

TEST_F(DataTablesTest, MissingPartsOfTheXmlReadAsEmpty) {
    // The damage covers both counts, a field without a name, one without a type, a record with too
    // few values, an empty record, and one whose values sit under the wrong element. Each is read
    // as empty or 0 without a log line.
    game.WriteUtf16("tables/odd.xml", R"(<table revision="1">
  <fields count="9">
    <f><name>name</name><type>string</type></f>
    <f><type>int</type></f>
    <f><name>hp</name></f>
    <f><name>n</name><type>int</type></f>
  </fields>
  <records count="-1">
    <r><field_values count="1"><v>a</v></field_values></r>
    <r />
    <r><values><v>x</v></values></r>
  </records>
</table>
)");
    const KvDataTable* table = Loaded(u"odd");
    const KvTableBlock* b = table->block;
    ASSERT_EQ(b->fieldCount, 4u) << "a count above the items present reads the items present";
    ASSERT_EQ(b->recordCount, 3u) << "a negative count likewise";
    EXPECT_EQ(Utf8(KvTableBlock::String(b, b->fields[1].name)), "") << "no name: the empty name";
    EXPECT_EQ(b->fields[2].type, 0u) << "no type: type 0";
    EXPECT_EQ(Utf8(KvTableBlock::String(b, KvTableBlock::Cell(b, 0, 0)->first)), "a");
    EXPECT_EQ(KvTableBlock::Cell(b, 0, 3)->first, 0u) << "fewer values than fields";
    EXPECT_EQ(Utf8(KvTableBlock::String(b, KvTableBlock::Cell(b, 1, 0)->first)), "") << "no field_values";
    EXPECT_EQ(Utf8(KvTableBlock::String(b, KvTableBlock::Cell(b, 2, 0)->first)), "");
    // The gaps are filled with real cells and offsets, so the result passes the same check that a
    // packed block has to pass.
    EXPECT_TRUE(KvTableBlock::IsValidBlock(b, table->blockBytes));
    EXPECT_EQ(TakeLog(), Lines{});
}

// The failed load still leaves a table in the entry, with no fields and no records. Later queries
// therefore succeed quietly, and the read error is logged once rather than at each call.
TEST_F(DataTablesTest, AMissingFileGivesAnEmptyTable) {
    const KvDataTable* table = Loaded(u"items");
    EXPECT_EQ(table->block->fieldCount, 0u);
    EXPECT_EQ(table->block->recordCount, 0u);
    Begin("items");
    EXPECT_EQ(Size("items"), 0);
    EXPECT_EQ(TakeLog(), Lines{"EROR:Data table file '.\\tables\\items.xml' cannot be read"});
}

TEST_F(DataTablesTest, CellsBeyondThirtyTwoBitSizesAreRefused) {
    // 30,000 fields by 30,000 records: 7.2 GB of cells, which a 32-bit size
    // computation would wrap into a short block.
    std::string xml = "<table revision=\"1\"><fields count=\"30000\">";
    for (int i = 0; i < 30000; ++i) xml += "<f />";
    xml += "</fields><records count=\"30000\">";
    for (int i = 0; i < 30000; ++i) xml += "<r />";
    xml += "</records></table>";
    game.WriteUtf16("tables/odd.xml", xml);
    // The load reports success here too and leaves an empty table, as it does for a missing file;
    // the log line tells the two apart.
    const KvDataTable* table = Loaded(u"odd");
    EXPECT_EQ(table->block->fieldCount, 0u);
    EXPECT_EQ(table->block->recordCount, 0u);
    EXPECT_EQ(TakeLog(), Lines{"EROR:Data table file '.\\tables\\odd.xml' is too large"});
}

// ---- The packed game ----

// A pack resource holding the given table blocks in its tables directory.
std::vector<u8> PackTables(const std::vector<std::pair<u32, std::vector<u8>>>& blocks) {
    // The result is laid out as header, then one 16-byte entry for each block, then the compressed
    // blocks, each starting at a multiple of 4. Header and entry space is reserved as zeros and
    // filled in afterwards, so the offsets are known before the blocks are appended.
    std::vector<u8> data(sizeof(KvPackHeader) + 16 * blocks.size(), 0);
    KvPackHeader header = {};
    header.directories[static_cast<u32>(KvResourceKind::Tables)] = {sizeof(KvPackHeader),
                                                                    static_cast<u32>(blocks.size())};
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Going into compress, bound is the room available; coming out, it is the length written.
        // The entry and the insert below need that second value.
        uLongf bound = compressBound(blocks[i].second.size());
        std::vector<u8> z(bound);
        EXPECT_EQ(compress(z.data(), &bound, blocks[i].second.data(), blocks[i].second.size()), Z_OK);
        while (data.size() % 4 != 0) data.push_back(0);
        // The entry holds the uid, the offset, the compressed size and the full size. The offset
        // is data.size() after the padding, so the padding loop has to come first.
        const KvPackEntry entry = {blocks[i].first, static_cast<u32>(data.size()), static_cast<u32>(bound),
                                   static_cast<u32>(blocks[i].second.size())};
        std::memcpy(data.data() + sizeof(KvPackHeader) + 16 * i, &entry, 16);
        data.insert(data.end(), z.begin(), z.begin() + bound);
    }
    std::memcpy(data.data(), &header, sizeof header);
    return data;
}

// The XML block as a packed game stores it: pointer fields stale.
std::vector<u8> StoredBlock(const KvDataTable* table) {
    std::vector<u8> bytes(reinterpret_cast<const u8*>(table->block),
                          reinterpret_cast<const u8*>(table->block) + table->blockBytes);
    // These are the offsets of the header's four 4-byte pointers. Filling them with 0xEE makes
    // blocks from different addresses comparable, and gives the loader pointers it must replace
    // before use.
    for (u32 at : {4u, 12u, 20u, 24u}) std::memset(bytes.data() + at, 0xEE, 4);
    return bytes;
}

TEST_F(DataTablesTest, APackedTableIsTheXmlBlockWithItsPointersRebuilt) {
    const std::vector<u8> stored = StoredBlock(Loaded(u"monsters"));
    // The entry must be empty again, because a loaded table is kept as it is and the next load
    // would not go to the pack.
    KvDataTables::UnloadAll(&tables);
    const std::vector<u8> data = PackTables({{7, stored}});
    const KvPackedGame pack = {data.data(), static_cast<u32>(data.size())};
    tables.pack = &pack;
    const KvDataTable* table = Loaded(u"monsters");
    ASSERT_EQ(table->blockBytes, stored.size());
    std::vector<u8> now(reinterpret_cast<const u8*>(table->block),
                        reinterpret_cast<const u8*>(table->block) + table->blockBytes);
    const u8* base = reinterpret_cast<const u8*>(table->block);
    // The expected addresses are the XML layout's: cells at 28 + 32 = 60, characters in the last
    // 86 bytes. The pointers are checked here because the comparison below masks them out.
    EXPECT_EQ(reinterpret_cast<const u8*>(table->block->cells), base + 28 + 32);
    EXPECT_EQ(reinterpret_cast<const u8*>(table->block->characters), base + table->blockBytes - 2 * 43);
    for (u32 at : {4u, 12u, 20u, 24u}) std::memset(now.data() + at, 0xEE, 4);
    EXPECT_EQ(now, stored);
    Begin();
    FilterInt(Id::TableQueryIntersectInt, "level", ">=", 3);
    FilterText(Id::TableQueryUnionString, "name", "==", "boss");
    EXPECT_EQ(Selected(), "boss orc bat");
    // The pack and its data are locals of this test, while TearDown still works with tables, so
    // the pointer is dropped before they go out of scope.
    tables.pack = nullptr;
}

// Turns a pack failure into something a death test can check: the text on stderr and exit code 1.
// _Exit runs no destructors or exit handlers, hence the explicit flush before it.
void ExitOnPackFailure(const char16_t* text) {
    std::fprintf(stderr, "pack failure: %s\n", Utf8(text).c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

TEST_F(DataTablesTest, APackedBlockThatIsNotAWholeTableEndsTheRun) {
    const std::vector<u8> good = StoredBlock(Loaded(u"monsters"));
    KvDataTables::UnloadAll(&tables);
    struct Damage {
        const char* what;
        u32 at;         // byte offset; ~0 for cutting the last unit
        u32 value;
    };
    const u32 cells = 28 + 32;
    // The pool has units 0 to 42, so offset 43 is the first one outside. Six records would need 32
    // bytes more than the 378 present. A field count of 2^30 makes 8 * 6 * 2^30 a multiple of
    // 2^32, so a 32-bit size would wrap to 0. The string index starts at cells + 160, and the last
    // case damages the second word of its first entry.
    const Damage cases[] = {
        {"string cell past the pool", cells, 43},
        {"field name past the pool", 28 + 8, 1000},
        {"record count past the block", 8, 6},
        {"field count wrapping the size", 0, 0x40000000},
        {"pool without its terminator", ~0u, 0},
        {"string index offset past the pool", cells + 160 + 4, 43},
    };
    for (const Damage& d : cases) {
        std::vector<u8> bad = good;
        if (d.at == ~0u) {
            bad.resize(bad.size() - 2);
        } else {
            std::memcpy(bad.data() + d.at, &d.value, 4);
        }
        EXPECT_FALSE(KvTableBlock::IsValidBlock(bad.data(), static_cast<u32>(bad.size()))) << d.what;
    }
    // The undamaged block passes although its pointers are still 0xEE bytes, so the check depends
    // on counts and offsets, not on the stored pointers.
    EXPECT_TRUE(KvTableBlock::IsValidBlock(good.data(), static_cast<u32>(good.size())));
    {
        // F = 2^30 and R + 1 = 2^31: 8 (R + 1) F is 2^64, which wraps to 0, so
        // the header and two zero units would look like a whole table whose
        // fields run far past the block.
        std::vector<u8> bad(32, 0);
        const u32 fields = 0x40000000;
        const u32 records = 0x7FFFFFFF;
        std::memcpy(bad.data() + 0, &fields, 4);
        std::memcpy(bad.data() + 8, &records, 4);
        EXPECT_FALSE(KvTableBlock::IsValidBlock(bad.data(), static_cast<u32>(bad.size())));
    }
    // One damaged block also goes through the real loader. Its compressed stream is intact, so the
    // failure comes from the check on the block, though the message is the one for uncompressing.
    std::vector<u8> bad = good;
    const u32 past = 43;
    std::memcpy(bad.data() + cells, &past, 4);
    const std::vector<u8> data = PackTables({{7, bad}});
    const KvPackedGame pack = {data.data(), static_cast<u32>(data.size())};
    tables.pack = &pack;
    // The statement runs in a child process, so neither the hook nor the interrupted load affects
    // this one.
    EXPECT_EXIT(
        {
            SetPackFailureHook(ExitOnPackFailure);
            KvDataTables::LoadByUid(&tables, 7);
        },
        testing::ExitedWithCode(1), "pack failure: Failure uncompressing resource: 7");
    tables.pack = nullptr;
}

TEST_F(DataTablesTest, ThePackerStoresTheBlockTheXmlReaderBuilds) {
    const std::vector<u8> stored = StoredBlock(Loaded(u"monsters"));
    KvDataTables::UnloadAll(&tables);
    std::vector<u8> data;
    {
        // The packer's game lives in its own scope and data is copied out, so the load below
        // depends on the packed bytes alone. The uid is 7 here as in kGame, since the uid is what
        // ties a pack entry to the list.
        KvPackerTestGame packGame;
        packGame.WriteUtf16("g.kvgame.xml", R"(<game revision="1"><name>p</name>
  <tables count="1"><t><name>monsters</name><file>.\m.xml</file><uid>7</uid></t></tables></game>)");
        packGame.WriteUtf16("m.xml", kMonsters);
        const KvPackResult result =
            KvPacker::Pack(Utf16(kvtest::TempGame::Engine(packGame.Native("g.kvgame.xml"))).c_str(), 0, 0, 0);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.messages, std::vector<std::string>{});
        data = result.data;
    }
    const KvPackedGame pack = {data.data(), static_cast<u32>(data.size())};
    EXPECT_EQ(KvPackedGame::Directory(&pack, KvResourceKind::Tables).count, 1u);
    tables.pack = &pack;
    const KvDataTable* table = Loaded(u"monsters");
    std::vector<u8> now(reinterpret_cast<const u8*>(table->block),
                        reinterpret_cast<const u8*>(table->block) + table->blockBytes);
    for (u32 at : {4u, 12u, 20u, 24u}) std::memset(now.data() + at, 0xEE, 4);
    // Byte equality means both ways of loading behave alike, whichever one a game uses; a change
    // to the XML reader has to reach the packer too.
    EXPECT_EQ(now, stored);
    tables.pack = nullptr;
}

// The packer is stricter than a running game: a missing table file, which otherwise loads as an
// empty table, makes packing fail. The reader's own message comes first, followed by the packer's.
TEST_F(DataTablesTest, ThePackerRefusesATableItCannotRead) {
    KvPackerTestGame packGame;
    packGame.WriteUtf16("g.kvgame.xml", R"(<game revision="1"><name>p</name>
  <tables count="1"><t><name>monsters</name><file>.\none.xml</file><uid>7</uid></t></tables></game>)");
    const KvPackResult result =
        KvPacker::Pack(Utf16(kvtest::TempGame::Engine(packGame.Native("g.kvgame.xml"))).c_str(), 0, 0, 0);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.messages, (std::vector<std::string>{"data tables: Data table file '.\\none.xml' cannot be read",
                                                         "data tables: cannot load .\\none.xml"}));
}

// ---- From a script ----

TEST_F(DataTablesTest, ScriptsQueryThroughTheCompiledBuiltins) {
    // The table is loaded by hand because running the unit doesn't do so; the captured names would
    // be handed to LoadNamedTables for that.
    Loaded(u"monsters");
    std::unique_ptr<KvTestCompiled> c = CompileForTest(KvTestBody::Function(T::Int), U16(R"(
        TableQueryBegin("monsters");
        TableQueryIntersect("monsters", "speed", ">=", 2.5);
        TableQueryUnion("monsters", "name", "==", "rat");
        list names = TableQueryReturnS("monsters", "name");
        list levels = TableQueryReturnExI("monsters", "level", 1, 2);
        if (names[0] != "imp") { return 0; }
        return TableQueryGetSize("monsters") * 100 + GetListSize(levels) * 10 + levels[1] + 4;
    )"));
    ASSERT_TRUE(c->ok()) << c->message;
    // Eight letters and a terminator: the name is stored once although six calls use it.
    ASSERT_EQ(c->unit->tableNameLength, 9u) << "the literal table name is captured for preloading";
    alignas(8) u8 meSlot[kScriptSlotBytes] = {};
    // The script reads none of its parameters, so all of them can share one zeroed slot.
    u8* bound[KvScriptCode::kMaxParams] = {};
    for (u32 i = 0; i < c->unit->paramCount; ++i) bound[i] = meSlot;
    alignas(8) u8 result[kScriptSlotBytes] = {};
    KvScriptVm::Run(c->unit, bound, &stack, nullptr, nullptr, result);
    // imp orc bat rat selected; the levels from the second two of them: 3 and 5.
    EXPECT_EQ(KvSlot::Int(result), 4 * 100 + 2 * 10 + 5 + 4);
    EXPECT_EQ(TakeLog(), Lines{});
}

}  // namespace
