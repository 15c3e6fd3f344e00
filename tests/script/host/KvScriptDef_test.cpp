// Script definitions from XML text: records, names and their limits, the
// fatal texts of bodies that fail and of files that break the format, and
// the stored image moved to another address, fixed up and run.

#include "script/host/KvScriptHostTestEnv.h"

#include "core/KvString.h"
#include "engine/KvPackedGame.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/KvScriptTables.h"
#include "script/runtime/KvScriptValue.h"

#include "KvPacker.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

namespace {

using T = KvScriptType;

// Loads scripts from XML into one contiguous image of header, records, compiled units and string
// pool, then checks its contents, the reports for bad input and the handling of stored images.
// Load writes the text to a file and calls the loader directly, while RunInt runs a function
// through the host for a temporary character. Fatal texts gather until TakeFatal collects them, so
// a test takes them after each load whose report it checks. A copied image has to pass
// FixupPointers before its pointers are followed. The last two tests send scripts through the
// packer.
class ScriptDefTest : public ScriptHostTest {
protected:
    // Loads XML text straight through the loader (no host).
    KvScriptDef* Load(const std::string& xml, u32* bytes = nullptr, bool* ok = nullptr) {
        // Each call overwrites the same file, so a test can load one text after another.
        WriteScript("scripts\\t.xml", xml);
        KvScriptDef* def = nullptr;
        const bool loaded = KvScriptDef::LoadFromXml(u".\\scripts\\t.xml", &game->fs, &def, bytes);
        if (ok != nullptr) *ok = loaded;
        // A definition comes back even when loading fails, so the caller frees it in both cases.
        return def;
    }
    // Runs function k of a definition for a character and gives its int result.
    i32 RunInt(KvScript* script, u32 k) {
        // The function is picked by its position in the definition, not by its uid, and runs
        // without arguments, so it may declare none.
        KvFakeScriptCharacter me;
        me.Create(script, host.objectHeap);
        u8 result[8] = {};
        KvScriptHost::RunFunction(&host, me.Ref(), k, nullptr, 0, result);
        me.Release();
        ExpectStackEmpty();
        // The result was written to the local buffer, so it can be read after the character is
        // gone.
        return KvSlot::Int(result);
    }
};

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// ---- Records ----

TEST_F(ScriptDefTest, EmptyScriptIsAHeaderAndItsPool) {
    u32 bytes = 0;
    bool ok = false;
    KvScriptDef* def = Load(ScriptXml("empty", {}, {}), &bytes, &ok);
    EXPECT_TRUE(ok);
    // 52 header bytes, then the pool: just the empty text.
    EXPECT_EQ(bytes, 54u);
    EXPECT_EQ(reinterpret_cast<u8*>(def->strings), reinterpret_cast<u8*>(def) + 52);
    EXPECT_EQ(def->stateCount, 0u);
    EXPECT_EQ(KvScriptDef::BodyCount(def), 0u);
    // An image that has not moved passes the fixup as well.
    EXPECT_TRUE(KvScriptDef::FixupPointers(def, bytes));
    EXPECT_TRUE(TakeFatal().empty());
    KvScriptDef::Free(def);
}

TEST_F(ScriptDefTest, ReadsEveryRecordInOrder) {
    // The records are chosen for their edges: an unknown type name, two states marked initial, a
    // state without events, one global handler and one bound to a state, and two functions that
    // differ only in uid, global flag, states and body.
    const std::string xml = ScriptXml(
        "walker",
        {Var(7, "speed", "float", "", "1.5"), Var(8, "hits", "list", "int", ""), Var(9, "odd", "banana", "void", "x")},
        {State(1, "walk", false, {Event("EnterState", "me.speed = 2.0;"), Event("Think", "")}),
         State(2, "jump", true, {}), State(3, "fall", true, {Event("ExitState", "")})},
        {Handler("wall", true, {}, {"solid", "mouse"}, ""), Handler("spike", false, {"jump"}, {"hurt"}, "")},
        {Function(4, "Hit", "int", true, {}, {Param("amount", "int"), Param("who", "character")}, "return amount;"),
         Function(5, "Hit", "int", false, {"jump", "fall"}, {Param("amount", "int"), Param("who", "character")},
                  "return 0;")},
        {100, 4000000000u});
    KvScriptDef* def = Load(xml);
    EXPECT_TRUE(TakeFatal().empty());
    ASSERT_EQ(def->variableCount, 3u);
    EXPECT_EQ(def->variables[0].uid, 7u);
    EXPECT_EQ(Narrow(def->variables[0].name), "speed");
    EXPECT_EQ(def->variables[0].type, T::Float);
    // The default value is kept as text in the string pool and read through String, whereas the
    // variable's name above lies inside the record.
    EXPECT_EQ(Narrow(KvScriptDef::String(def, def->variables[0].defaultValue)), "1.5");
    EXPECT_EQ(def->variables[1].type, T::List);
    EXPECT_EQ(def->variables[1].elementType, T::Int);
    EXPECT_EQ(def->variables[2].type, T::Void) << "an unknown type name";
    EXPECT_EQ(def->variables[2].elementType, T::Void) << "\"void\"";

    ASSERT_EQ(def->stateCount, 3u);
    EXPECT_EQ(def->initialState, 2u) << "the later of two initial states";
    EXPECT_EQ(def->states[0].uid, 1u);
    ASSERT_EQ(def->states[0].eventCount, 2u);
    EXPECT_EQ(Narrow(KvScriptDef::String(def, def->states[0].events[1].name)), "Think");
    EXPECT_NE(def->states[0].events[1].code, nullptr) << "an empty body still compiles";
    EXPECT_EQ(def->states[1].eventCount, 0u);

    ASSERT_EQ(def->handlerCount, 2u);
    EXPECT_EQ(def->handlers[0].global, 1u);
    ASSERT_EQ(def->handlers[0].tagCount, 2u);
    // Comes from the "mouse" tag of the first handler.
    EXPECT_EQ(def->listensToMouse, 1u);
    ASSERT_EQ(def->handlers[1].stateCount, 1u);
    EXPECT_EQ(Narrow(KvScriptDef::String(def, def->handlers[1].stateNames[0])), "jump");

    ASSERT_EQ(def->functionCount, 2u);
    const KvScriptFunction& hit = def->functions[0];
    EXPECT_EQ(hit.uid, 4u);
    EXPECT_EQ(Narrow(hit.sig.name), "Hit");
    EXPECT_EQ(hit.sig.paramCount, 2u) << "declared parameters, without me";
    EXPECT_EQ(hit.sig.returnType, T::Int);
    EXPECT_EQ(hit.sig.paramTypes[1], T::Character);
    EXPECT_EQ(Narrow(hit.sig.paramNames[1]), "who");
    EXPECT_EQ(def->functions[1].stateCount, 2u);
    // Uid, global flag and state list play no part in the comparison.
    EXPECT_TRUE(KvScriptDef::SameSignature(&def->functions[0], &def->functions[1]));

    ASSERT_EQ(def->dependencyCount, 2u);
    EXPECT_EQ(def->dependencies[0], 100u);
    // This id is above the signed 32-bit range, so it survives only if ids are read as unsigned.
    EXPECT_EQ(def->dependencies[1], 4000000000u);

    // Implicit parameters: me and the event's own, by field code; a function's
    // declared ones after me.
    const KvScriptCode* enter = def->states[0].events[0].code;
    ASSERT_EQ(enter->paramCount, 2u);
    EXPECT_EQ(KvScriptCode::Param(enter, 0).fieldCode, KvParamField::Me);
    EXPECT_EQ(KvScriptCode::Param(enter, 1).fieldCode, KvParamField::PrevState);
    EXPECT_EQ(KvScriptCode::Param(def->states[2].events[0].code, 1).fieldCode, KvParamField::NextState);
    EXPECT_EQ(KvScriptCode::Param(def->handlers[0].code, 1).fieldCode, KvParamField::Info);
    // me takes position 0, so the declared parameters move up by one: code parameter 2 is "who",
    // which is parameter 1 in the signature.
    ASSERT_EQ(hit.code->paramCount, 3u);
    EXPECT_EQ(KvScriptCode::Param(hit.code, 2).fieldCode, KvParamField::Argument);
    EXPECT_EQ(KvScriptCode::Param(hit.code, 2).type, T::Character);

    // The image order: every part right after the previous one.
    const u8* at = reinterpret_cast<const u8*>(def) + 52;
    EXPECT_EQ(reinterpret_cast<const u8*>(def->variables), at);
    // The steps are record sizes in bytes: 144 for a variable, 16 for a state, 24 for an event, 44
    // for a handler and 1100 for a function. A state is four words (uid, name, event count,
    // events), so these numbers hold for 4-byte pointers; a new field in a record changes them
    // here and in the corruption test below.
    at += 3 * 144;
    EXPECT_EQ(reinterpret_cast<const u8*>(def->states), at);
    at += 3 * 16;
    EXPECT_EQ(reinterpret_cast<const u8*>(def->states[0].events), at);
    at += 2 * 24;
    // State 1 has no events and takes no room, so the event of state 2 follows the two of state 0
    // directly.
    EXPECT_EQ(reinterpret_cast<const u8*>(def->states[2].events), at);
    at += 24;
    EXPECT_EQ(reinterpret_cast<const u8*>(def->handlers), at);
    at += 2 * 44;
    // An empty list is a null pointer, not a pointer to a place of length zero.
    EXPECT_EQ(reinterpret_cast<const u8*>(def->handlers[0].stateNames), nullptr);
    EXPECT_EQ(reinterpret_cast<const u8*>(def->handlers[0].tags), at);
    at += 2 * 4;
    EXPECT_EQ(reinterpret_cast<const u8*>(def->handlers[1].stateNames), at);
    // One state name and one tag of the second handler, four bytes each.
    at += 4 + 4;
    EXPECT_EQ(reinterpret_cast<const u8*>(def->functions), at);
    at += 2 * 1100;
    // The first function names no states, so this part begins with the two names of the second.
    EXPECT_EQ(reinterpret_cast<const u8*>(def->functions[1].stateNames), at);
    at += 2 * 4;
    EXPECT_EQ(reinterpret_cast<const u8*>(def->dependencies), at);
    at += 2 * 4;
    // The units in body order, each taking its room; the pool last.
    const u32 rooms[] = {def->states[0].events[0].unitBytes, def->states[0].events[1].unitBytes,
                         def->states[2].events[0].unitBytes, def->handlers[0].unitBytes,
                         def->handlers[1].unitBytes,         def->functions[0].unitBytes,
                         def->functions[1].unitBytes};
    // Bodies are numbered by events first, state by state, then handlers, then functions: 3 + 2 +
    // 2 = 7.
    ASSERT_EQ(KvScriptDef::BodyCount(def), 7u);
    for (u32 i = 0; i < 7; ++i) {
        const KvScriptCode* unit = KvScriptDef::BodyUnit(def, i);
        ASSERT_NE(unit, nullptr) << i;
        EXPECT_EQ(reinterpret_cast<const u8*>(unit), at) << "unit of body " << i;
        // A room that is a multiple of 4 keeps the next unit aligned. It may exceed header plus
        // code, so the walk steps by the room and not by the code size.
        EXPECT_EQ(rooms[i] % 4, 0u);
        EXPECT_GE(rooms[i], KvScriptCode::kHeaderBytes + unit->codeSize);
        EXPECT_EQ(unit->breakpoints, nullptr);
        at += rooms[i];
    }
    EXPECT_EQ(reinterpret_cast<const u8*>(def->strings), at);
    KvScriptDef::Free(def);
}

TEST_F(ScriptDefTest, NamesAreCutWhereTheRecordsHoldThemInline) {
    // An inline name has 64 units with its terminator, so 63 characters remain: the function name
    // of 64 loses one, the variable name of 70 loses seven. State names and tags live in the pool
    // and keep their full 80 and 90.
    const std::string longName = Repeat('v', 70);
    const std::string longState = Repeat('s', 80);
    const std::string longTag = Repeat('t', 90);
    const std::string xml = ScriptXml(
        "names", {Var(1, longName, "int", "", "0")}, {State(1, longState, false, {})},
        {Handler("h", false, {longState}, {longTag}, "")},
        {Function(2, Repeat('f', 64), "void", true, {}, {Param(Repeat('p', 65), "int")}, "")});
    KvScriptDef* def = Load(xml);
    EXPECT_TRUE(TakeFatal().empty());
    EXPECT_EQ(Narrow(def->variables[0].name), Repeat('v', 63));
    EXPECT_EQ(Narrow(def->functions[0].sig.name), Repeat('f', 63));
    EXPECT_EQ(Narrow(def->functions[0].sig.paramNames[0]), Repeat('p', 63));
    EXPECT_EQ(Narrow(KvScriptDef::String(def, def->states[0].name)), longState);
    EXPECT_EQ(Narrow(KvScriptDef::String(def, def->handlers[0].tags[0])), longTag);
    // The lookup compares the full text, beyond the length at which inline names are cut.
    EXPECT_EQ(KvScriptDef::FindState(def, Wide(longState).c_str()), 0);
    KvScriptDef::Free(def);
}

TEST_F(ScriptDefTest, FindStateIsExact) {
    KvScriptDef* def = Load(ScriptXml("s", {}, {State(1, "Walk", false, {}), State(2, "jump", false, {}),
                                                State(3, "jump", false, {})}));
    // Of two states with the same name the first is found, so "jump" gives 1 and not 2. Case
    // counts, and neither a prefix nor a longer word matches.
    const std::pair<const char16_t*, i32> cases[] = {
        {u"Walk", 0}, {u"walk", -1}, {u"jump", 1}, {u"jum", -1}, {u"jumps", -1}, {u"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(KvScriptDef::FindState(def, c.first), c.second) << Narrow(c.first);
    // The value is the same as for a script whose first state is marked, so the two cannot be told
    // apart afterwards.
    EXPECT_EQ(def->initialState, 0u) << "no state marked initial";
    KvScriptDef::Free(def);
}

// ---- Failures ----

struct FailCase {
    const char* name;
    std::string xml;
    // The expected texts, in the order they are reported.
    std::vector<std::string> fatal;
};

TEST_F(ScriptDefTest, BodiesThatFailNameTheirPlace) {
    // Each text names the script, then the place of the body, then the compiler's message. The
    // line number counts inside the body and not in the XML file, so "b = 2;" on the second line
    // of the handler gives "Ln 2". One failing body does not stop the others from being compiled,
    // which is why the last case yields two texts.
    const FailCase cases[] = {
        {"an event other than the three known ones has no me",
         ScriptXml("s1", {}, {State(1, "idle", false, {Event("Custom", "me.visible = 1;")})}),
         {"Script Error:\r\nScript='s1', State='idle', Event='Custom'\r\n(Ln 1) Error: Undeclared identifier: 'me'"}},
        {"a collision handler",
         ScriptXml("s2", {}, {}, {Handler("hit", true, {}, {"solid"}, "int a = 1;\nb = 2;")}),
         {"Script Error:\r\nScript='s2', Collision='hit'\r\n(Ln 2) Error: Undeclared identifier: 'b'"}},
        {"a function",
         ScriptXml("s3", {}, {}, {}, {Function(1, "f", "int", true, {}, {}, "return 1.5 + ;")}),
         {"Script Error:\r\nScript='s3', Function='f'\r\n(Ln 1) Error: No identifier to operate on for addition"}},
        {"two failing bodies, reported in body order",
         ScriptXml("s4", {}, {State(1, "a", false, {Event("Think", "x = 1;")})}, {},
                   {Function(1, "g", "void", true, {}, {}, "y = 2;")}),
         {"Script Error:\r\nScript='s4', State='a', Event='Think'\r\n(Ln 1) Error: Undeclared identifier: 'x'",
          "Script Error:\r\nScript='s4', Function='g'\r\n(Ln 1) Error: Undeclared identifier: 'y'"}},
    };
    for (const FailCase& c : cases) {
        bool ok = true;
        KvScriptDef* def = Load(c.xml, nullptr, &ok);
        EXPECT_FALSE(ok) << c.name;
        std::vector<std::string> fatal;
        for (const std::u16string& t : TakeFatal()) fatal.push_back(Narrow(t));
        // Compares the whole list, so an extra report or a changed order fails too.
        EXPECT_EQ(fatal, c.fatal) << c.name;
        // The image is still built; a failed body has no unit.
        for (u32 i = 0; i < KvScriptDef::BodyCount(def); ++i) EXPECT_EQ(KvScriptDef::BodyUnit(def, i), nullptr) << c.name;
        KvScriptDef::Free(def);
    }
}

TEST_F(ScriptDefTest, SevenParametersLoadAndAnEighthIsRefused) {
    std::vector<std::string> seven;
    // The last of the seven has another type, so the check of slot 6 can tell it from its
    // neighbours.
    for (int i = 0; i < 7; ++i) seven.push_back(Param("p" + std::to_string(i), i == 6 ? "string" : "int"));
    std::vector<std::string> eight = seven;
    eight.push_back(Param("p7", "box"));
    // The refused function stands between two good ones: a write past its parameter arrays would
    // show in the record of "after".
    const std::string xml = ScriptXml(
        "params", {}, {}, {},
        {Function(1, "seven", "int", true, {}, seven, "return p0 + p5;"),
         Function(2, "eight", "int", true, {}, eight, "return p7;"),
         Function(3, "after", "int", true, {}, {Param("x", "float")}, "return 3;")});
    bool ok = true;
    KvScriptDef* def = Load(xml, nullptr, &ok);
    EXPECT_FALSE(ok);
    std::vector<std::string> fatal;
    for (const std::u16string& t : TakeFatal()) fatal.push_back(Narrow(t));
    // There is just this one text, although the body also uses p7, the parameter that was not
    // kept.
    EXPECT_EQ(fatal, std::vector<std::string>{
                         "Script Error:\r\nScript='params', Function='eight'\r\n(Ln 1) Error: Too many params to function"});
    ASSERT_EQ(def->functionCount, 3u);
    const KvScriptFunction& s = def->functions[0];
    EXPECT_NE(s.code, nullptr);
    EXPECT_EQ(s.sig.paramCount, 7u);
    EXPECT_EQ(s.sig.paramTypes[6], T::String);
    EXPECT_EQ(Narrow(s.sig.paramNames[6]), "p6");
    // The refused function keeps its first seven parameters and no code; the
    // record after it is intact.
    EXPECT_EQ(def->functions[1].code, nullptr);
    EXPECT_EQ(def->functions[1].sig.paramCount, 7u);
    EXPECT_EQ(def->functions[2].uid, 3u);
    EXPECT_EQ(Narrow(def->functions[2].sig.name), "after");
    EXPECT_EQ(def->functions[2].sig.paramCount, 1u);
    EXPECT_EQ(def->functions[2].sig.paramTypes[0], T::Float);
    EXPECT_NE(def->functions[2].code, nullptr);
    KvScriptDef::Free(def);
}

TEST_F(ScriptDefTest, FilesOutsideTheFormatFailWithTheScriptsName) {
    // A correct file from which each case below removes or changes one piece, so that a failure
    // has a single cause.
    const std::string good = ScriptXml("shape", {Var(1, "v", "int", "", "0")}, {State(1, "a", false, {})});
    auto without = [&](const std::string& what) {
        std::string xml = good;
        const size_t at = xml.find(what);
        // Tells which text the XML helpers no longer produce; erase would then throw, as npos lies
        // past the end.
        EXPECT_NE(at, std::string::npos) << what;
        return xml.erase(at, what.size());
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string xml = good;
        const size_t at = xml.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return xml.replace(at, from.size(), to);
    };
    // Counts are checked against the children found: a missing count and one that is no number get
    // the same text, and "-1" is read as unsigned and appears as 4294967295. When the script's
    // name itself is missing, the report falls back to the path of the file.
    const std::pair<std::string, std::string> cases[] = {
        {without("<functions count=\"0\"></functions>"),
         "Script Error:\r\nScript='shape'\r\nMissing element <functions> in <script>"},
        {replaced("<variables count=\"1\">", "<variables count=\"2\">"),
         "Script Error:\r\nScript='shape'\r\nElement <variables> has count 2 but holds 1 items"},
        {replaced("<states count=\"1\">", "<states>"), "Script Error:\r\nScript='shape'\r\nElement <states> has no count"},
        {replaced("<states count=\"1\">", "<states count=\"many\">"),
         "Script Error:\r\nScript='shape'\r\nElement <states> has no count"},
        {replaced("<states count=\"1\">", "<states count=\"-1\">"),
         "Script Error:\r\nScript='shape'\r\nElement <states> has count 4294967295 but holds 1 items"},
        {without("<uid>1</uid><name>v</name>"), "Script Error:\r\nScript='shape'\r\nMissing element <uid> in <var>"},
        {without("<events count=\"0\"></events>"),
         "Script Error:\r\nScript='shape'\r\nMissing element <events> in <state>"},
        {without("<name>shape</name>"),
         "Script Error:\r\nScript='.\\scripts\\t.xml'\r\nMissing element <name> in <script>"},
    };
    for (const auto& c : cases) {
        bool ok = true;
        u32 bytes = 0;
        KvScriptDef* def = Load(c.first, &bytes, &ok);
        EXPECT_FALSE(ok) << c.second;
        const std::vector<std::u16string> fatal = TakeFatal();
        // A broken file ends the load at its first fault with one text, unlike failing bodies,
        // which are reported one by one. The text is indexed next, hence the assertion.
        ASSERT_EQ(fatal.size(), 1u) << c.second;
        EXPECT_EQ(Narrow(fatal[0]), c.second);
        // Nothing of the file is kept.
        EXPECT_EQ(def->variableCount + def->stateCount + def->handlerCount + def->functionCount, 0u) << c.second;
        // What comes back is an empty image that is still well formed.
        EXPECT_TRUE(KvScriptDef::FixupPointers(def, bytes)) << c.second;
        KvScriptDef::Free(def);
    }

    // A file that is not there.
    KvScriptDef* def = nullptr;
    EXPECT_FALSE(KvScriptDef::LoadFromXml(u".\\scripts\\missing.xml", &game->fs, &def));
    const std::vector<std::u16string> fatal = TakeFatal();
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_EQ(Narrow(fatal[0]), "Script Error:\r\nScript='.\\scripts\\missing.xml'\r\nCannot read the script file");
    // Even an unreadable file gives a definition, an empty one, so the pointer may be followed
    // here and must be freed.
    EXPECT_EQ(def->stateCount, 0u);
    KvScriptDef::Free(def);
}

TEST_F(ScriptDefTest, ExtraChildrenBeyondTheCountAreIgnored) {
    std::string xml = ScriptXml("extra", {Var(1, "a", "int", "", "0"), Var(2, "b", "int", "", "0")}, {});
    const size_t at = xml.find("<variables count=\"2\">");
    // 21 is the length of the tag being replaced. Two variables now stand under a count of 1: a
    // surplus is dropped without a report, whereas a shortage fails the load.
    xml.replace(at, 21, "<variables count=\"1\">");
    KvScriptDef* def = Load(xml);
    EXPECT_TRUE(TakeFatal().empty());
    ASSERT_EQ(def->variableCount, 1u);
    EXPECT_EQ(Narrow(def->variables[0].name), "a");
    KvScriptDef::Free(def);
}

// ---- Stored images ----

const std::string kMovable = ScriptXml(
    "movable", {Var(1, "count", "int", "", "3"), Var(2, "label", "string", "", "hi")},
    {State(1, "idle", true, {Event("EnterState", "me.count = me.count + 1;")})},
    {Handler("wall", true, {}, {"solid", "mouse"}, "me.count = 100;")},
    {Function(1, "Twice", "int", true, {}, {Param("n", "int")}, "string s = \"abc\";\nreturn n * 2 + s.length;"),
     Function(2, "Sum", "int", true, {}, {}, "int t = 0;\nint i = 0;\nwhile (i < 5) {\n t = t + Twice(i);\n ++i;\n}\nreturn t;")},
    {77});

TEST_F(ScriptDefTest, ImageMovedToAnotherAddressRunsTheSame) {
    KvScript* script = StartWith(kMovable);
    ASSERT_NE(script, nullptr);
    const KvScriptDef* original = script->definition;
    // The size of the image, as the loader gives it.
    u32 bytes = 0;
    KvScriptDef* again = nullptr;
    // This second load serves only to learn the size in bytes, so its definition is freed at once.
    ASSERT_TRUE(KvScriptDef::LoadFromXml(u".\\scripts\\s10.xml", &game->fs, &again, &bytes));
    KvScriptDef::Free(again);
    const i32 sum = RunInt(script, 1);
    // Function 1 is Sum, which adds Twice(i) for i from 0 to 4. Twice gives 2 * i + 3, as "abc"
    // has length 3, so the result is 20 + 15 = 35. The run covers a loop, a string constant and a
    // call from one function to another.
    EXPECT_EQ(sum, 2 * (0 + 1 + 2 + 3 + 4) + 5 * 3);

    // A breakpoint list in the original must not survive in a stored copy.
    KvBreakpoint* node = static_cast<KvBreakpoint*>(std::malloc(sizeof(KvBreakpoint)));
    *node = {nullptr, 0, 0};
    KvScriptDef::BodyUnit(original, 0)->breakpoints = node;

    // Stored bytes, read back 12 bytes further on, fixed up.
    void* gap = KvHeap::Alloc(&pool, 12, 0, KvAllocTag::General, 4, 0);
    KvScriptDef* moved = static_cast<KvScriptDef*>(KvHeap::Alloc(&pool, bytes, 0, KvAllocTag::Scripts, 4, 0));
    std::memcpy(moved, original, bytes);
    // Up to this call the pointers in the copy still lead into the original. The fixup turns them
    // to the new block and clears the breakpoint lists, which the loop below checks.
    ASSERT_TRUE(KvScriptDef::FixupPointers(moved, bytes));

    const u8* a = reinterpret_cast<const u8*>(original);
    const u8* b = reinterpret_cast<const u8*>(moved);
    // Measures each pointer from the start of its own image. One still aimed at the original would
    // have a different distance from the new base and fail.
    auto sameOffset = [&](const void* p, const void* q) {
        return static_cast<const u8*>(p) - a == static_cast<const u8*>(q) - b;
    };
    EXPECT_TRUE(sameOffset(original->variables, moved->variables));
    EXPECT_TRUE(sameOffset(original->states[0].events, moved->states[0].events));
    EXPECT_TRUE(sameOffset(original->handlers[0].tags, moved->handlers[0].tags));
    EXPECT_TRUE(sameOffset(original->dependencies, moved->dependencies));
    EXPECT_TRUE(sameOffset(original->strings, moved->strings));
    EXPECT_EQ(Narrow(KvScriptDef::String(moved, moved->states[0].name)), "idle");
    EXPECT_EQ(moved->dependencies[0], 77u);
    for (u32 i = 0; i < KvScriptDef::BodyCount(original); ++i) {
        const KvScriptCode* u = KvScriptDef::BodyUnit(original, i);
        const KvScriptCode* v = KvScriptDef::BodyUnit(moved, i);
        // Both units are read next, so a misplaced one has to end the test here.
        ASSERT_TRUE(sameOffset(u, v)) << i;
        EXPECT_EQ(v->breakpoints, nullptr) << i;
        EXPECT_TRUE(sameOffset(u->lineTable, v->lineTable)) << i;
        // The code bytes must come through the fixup unchanged, so the code itself can hold no
        // address that depends on where the image lies.
        EXPECT_EQ(std::memcmp(u->code, v->code, u->codeSize), 0) << i;
    }
    // The moved image runs with the same result.
    KvScript movedScript = {moved, 0, 1, 10};
    EXPECT_EQ(RunInt(&movedScript, 1), sum);
    // The copy is a single block that the test allocated, so one FreePtr releases it with
    // everything inside.
    KvHeap::FreePtr(&pool, moved);
    KvHeap::FreePtr(&pool, gap);
    // Release frees the breakpoint node (ASan reports a leak otherwise).
}

TEST_F(ScriptDefTest, StoredImagesThatAreNotWholeAreRefused) {
    u32 bytes = 0;
    KvScriptDef* def = Load(kMovable, &bytes);
    ASSERT_TRUE(TakeFatal().empty());
    // Takes the bytes as a stored file would have them. They still carry the pointers of the block
    // that is freed on the next line, so nothing in them may be followed before a fixup.
    std::vector<u8> image(reinterpret_cast<u8*>(def), reinterpret_cast<u8*>(def) + bytes);
    KvScriptDef::Free(def);

    // Offsets into the stored image of the words the cases break.
    const u32 statesAt = 52 + 2 * 144;
    const u32 eventsAt = statesAt + 16;
    const u32 handlersAt = eventsAt + 24;
    const u32 tagsAt = handlersAt + 44;
    const u32 functionsAt = tagsAt + 2 * 4;
    // Goes through memcpy because the bytes in the vector are not objects of type u32.
    auto word = [](std::vector<u8>& b, u32 at, u32 value) { std::memcpy(b.data() + at, &value, 4); };
    auto wordAt = [](const std::vector<u8>& b, u32 at) {
        u32 value;
        std::memcpy(&value, b.data() + at, 4);
        return value;
    };
    struct Corrupt {
        const char* name;
        // Changes the copy in place and may also shorten it, so the size is taken afterwards.
        std::function<void(std::vector<u8>& b)> apply;
    };
    // Word 0 of the header is the variable count and offset 16 the initial state; with one state,
    // index 1 is already outside. In a state, offset 4 is the name and 8 the event count; in an
    // event, 0 is the name, 4 the unit and 8 its room. A function's signature starts at 16 with
    // 128 bytes of name, then the parameter count. Writing at 124 fills the last two name units:
    // "Twice" ends long before them, yet the final unit must be zero.
    const Corrupt cases[] = {
        {"one byte short", [](std::vector<u8>& b) { b.pop_back(); }},
        {"pool without its last terminator", [](std::vector<u8>& b) { b[b.size() - 2] = 'x'; }},
        {"shorter than a header", [](std::vector<u8>& b) { b.resize(40); }},
        {"variable count beyond the block", [&](std::vector<u8>& b) { word(b, 0, 0x10000000); }},
        {"event count beyond the block", [&](std::vector<u8>& b) { word(b, statesAt + 8, 0x00FFFFFF); }},
        {"unit room not a multiple of 4", [&](std::vector<u8>& b) { word(b, eventsAt + 8, wordAt(b, eventsAt + 8) - 2); }},
        {"unit room smaller than a unit header", [&](std::vector<u8>& b) { word(b, eventsAt + 8, 92); }},
        {"unit room beyond the block", [&](std::vector<u8>& b) { word(b, eventsAt + 8, 0x7FFFFFF0); }},
        {"unit whose code lies elsewhere",
         [&](std::vector<u8>& b) { word(b, eventsAt + 4, wordAt(b, eventsAt + 4) + 0x1000); }},
        {"state name outside the pool", [&](std::vector<u8>& b) { word(b, statesAt + 4, 0x00100000); }},
        {"event name outside the pool", [&](std::vector<u8>& b) { word(b, eventsAt, 0x00100000); }},
        {"tag outside the pool", [&](std::vector<u8>& b) { word(b, tagsAt, 0x00100000); }},
        {"initial state past the states", [&](std::vector<u8>& b) { word(b, 16, 1); }},
        {"function with eight parameters", [&](std::vector<u8>& b) { word(b, functionsAt + 16 + 128, 8); }},
        {"function name without its terminator", [&](std::vector<u8>& b) { word(b, functionsAt + 16 + 124, 0x00410041); }},
    };
    for (const Corrupt& c : cases) {
        // Every case starts from the whole image, so the damage of one does not carry over to the
        // next.
        std::vector<u8> copy = image;
        c.apply(copy);
        const u32 size = static_cast<u32>(copy.size());
        // In a block of its own, so that ASan sees every read outside it.
        u8* block = static_cast<u8*>(std::malloc(size));
        std::memcpy(block, copy.data(), size);
        EXPECT_FALSE(KvScriptDef::FixupPointers(reinterpret_cast<KvScriptDef*>(block), size)) << c.name;
        std::free(block);
    }
    // The untouched image is accepted.
    u8* block = static_cast<u8*>(std::malloc(bytes));
    std::memcpy(block, image.data(), bytes);
    // The counterpart to the cases above: it shows that they are refused for their damage and not
    // for something the image has from the start.
    EXPECT_TRUE(KvScriptDef::FixupPointers(reinterpret_cast<KvScriptDef*>(block), bytes));
    std::free(block);
}

TEST_F(ScriptDefTest, PackedGameRunsItsPrecompiledScripts) {
    WriteScript("scripts\\s10.xml", kMovable);
    Start({{10, "scripts\\s10.xml"}});
    KvScript* compiled = KvScriptHost::AcquireScript(&host, 10);
    // The result of the script compiled from XML is the measure for the packed one.
    const i32 fromXml = RunInt(compiled, 1);
    KvScriptHost::ReleaseScript(&host, compiled);

    // The packer compiles the script into the pack; the engine then finds
    // no XML, only the pack.
    const KvPackResult pack = KvPacker::Pack(Wide(game->Native("game.kvgame.xml")).c_str(), 0, 0, 0);
    ASSERT_TRUE(pack.ok);
    EXPECT_TRUE(pack.messages.empty());
    // With the XML still in place the script could be compiled again and the test would pass
    // without reading the pack.
    std::filesystem::remove(game->Native("scripts/s10.xml"));
    // This holds a pointer into the bytes of pack, and the host in turn points to packed, so both
    // must stay alive while scripts are acquired.
    KvPackedGame packed = {pack.data.data(), static_cast<u32>(pack.data.size())};
    host.services.packed = &packed;
    // Reset so that the count below covers only the script from the pack.
    mouseUsed = 0;
    KvScript* fromPack = KvScriptHost::AcquireScript(&host, 10);
    ASSERT_NE(fromPack, nullptr);
    EXPECT_TRUE(TakeFatal().empty());
    EXPECT_EQ(RunInt(fromPack, 1), fromXml);
    EXPECT_EQ(mouseUsed, 1u) << "registered with the level like a compiled one";
    // Acquiring a script replaces the tag texts with the ids the level gave them, and an image
    // from the pack has to go through that step too.
    EXPECT_EQ(fromPack->definition->handlers[0].tags[0], FakeTagId(u"solid"));
}

TEST_F(ScriptDefTest, PackerLeavesOutAScriptThatDoesNotCompile) {
    WriteScript("scripts\\bad.xml", ScriptXml("bad", {}, {}, {}, {Function(1, "f", "void", true, {}, {}, "x = 1;")}));
    WriteScript("scripts\\s10.xml", kMovable);
    // One good and one bad script are listed, so the messages show that only the bad one is
    // reported.
    Start({{10, "scripts\\s10.xml"}, {11, "scripts\\bad.xml"}});
    const KvPackResult pack = KvPacker::Pack(Wide(game->Native("game.kvgame.xml")).c_str(), 0, 0, 0);
    EXPECT_FALSE(pack.ok);
    // A failing script leaves two messages: the loader's own text, then the packer's line with the
    // path. Both begin with the name of the section.
    EXPECT_EQ(pack.messages,
              (std::vector<std::string>{
                  "scripts: Script Error:\r\nScript='bad', Function='f'\r\n(Ln 1) Error: Undeclared identifier: 'x'",
                  "scripts: cannot load .\\scripts\\bad.xml"}));
    EXPECT_TRUE(TakeFatal().empty()) << "the packer's own report, not the engine's";
}

}  // namespace
