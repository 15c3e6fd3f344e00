// Fixture of the script host's tests.

#include "script/host/KvScriptHostTestEnv.h"

#include "core/KvString.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/KvScriptTables.h"
#include "script/runtime/KvScriptVm.h"
#include "support/KvFakeIdePipe.h"
#include "support/KvIdeLinkFakes.h"

#include "gamedata/KvXmlDoc.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Turns plain strings into the XML of scripts and of a game, runs a script host on them in a
// temporary game folder, and gathers what the host logs or reports as fatal. The XML builders
// nest: finished events go into a state, finished states into a script. SetUp connects the fakes
// and hooks, Start loads the game description and initialises the host, and TearDown releases it
// all and checks that no memory is left. The hooks take no context argument, so they share
// file-level state that SetUp resets for each test.
std::vector<std::u16string> fatalTexts;
// LogToLink gets no link passed in and finds it here. Set once the link is open, cleared again in
// TearDown.
KvIdeLink* activeLink = nullptr;

void RecordFatal(const char16_t* text) {
    fatalTexts.push_back(text);
}

// The text goes in as an argument of a fixed format, so a percent sign in a script's log line is
// not read as a format specifier.
void LogToLink(u32 level, const char16_t* text) {
    KvIdeLink::Log(activeLink, static_cast<i32>(level), u"%s", text);
}

// An id outside the table gives null. The pointer refers to the table's own string, so it holds
// only until the table changes.
const char16_t* FakeTagText(u32 id) {
    return id < FakeLevelTags().size() ? FakeLevelTags()[id].c_str() : nullptr;
}

// The count attribute comes from the vector, so it matches the content. The items must already be
// finished XML, since nothing is escaped here.
std::string Items(const char* element, const std::vector<std::string>& items) {
    std::string xml = std::string("<") + element + " count=\"" + std::to_string(items.size()) + "\">";
    for (const std::string& item : items) xml += item;
    return xml + "</" + element + ">";
}

std::string Names(const char* element, const std::vector<std::string>& names) {
    std::vector<std::string> items;
    for (const std::string& n : names) items.push_back("<n>" + n + "</n>");
    return Items(element, items);
}

// Empty text gives a self-closing element, so the element is present even without a value.
std::string Element(const char* name, const std::string& text) {
    return text.empty() ? std::string("<") + name + " />" : std::string("<") + name + ">" + text + "</" + name + ">";
}

}  // namespace

std::vector<std::u16string>& FakeLevelTags() {
    static std::vector<std::u16string> tags;
    return tags;
}

// The id is the position in the table. On an empty table the first name gets 0, a second one 1,
// and the first name asked for again still gives 0.
u32 FakeTagId(const char16_t* name) {
    std::vector<std::u16string>& tags = FakeLevelTags();
    for (u32 i = 0; i < tags.size(); ++i) {
        if (tags[i] == name) return i;
    }
    tags.push_back(name);
    return static_cast<u32>(tags.size() - 1);
}

std::u16string Wide(const std::string& text) {
    return kvtest::Utf16(text);
}

// The length comes from the slot and not from a search for a terminator.
std::u16string SlotString16(const u8* slot) {
    return std::u16string(SlotText(slot), static_cast<size_t>(SlotTextLength(slot)));
}

// ---- Script XML ----

std::string Code(const std::string& source) {
    std::string out;
    // One pass over the source, so the ampersand of an entity just written is not escaped a second
    // time.
    for (char c : source) {
        // This entity is not one of XML's predefined ones, so the reader of the script has to know
        // it.
        if (c == '\n') out += "&br;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// Name, types and default value are inserted as they are. Only source text passes through Code, so
// special characters here must be escaped by the caller.
std::string Var(u32 uid, const std::string& name, const std::string& type, const std::string& subType,
                const std::string& defaultValue) {
    return "<var><uid>" + std::to_string(uid) + "</uid><name>" + name + "</name>" + Element("type", type) +
           Element("sub_type", subType) + Element("default_value", defaultValue) + "</var>";
}

// Takes the raw source and escapes it here; passing it through Code beforehand would escape it
// twice.
std::string Event(const std::string& name, const std::string& source) {
    return "<event><name>" + name + "</name>" + Element("code", Code(source)) + "</event>";
}

std::string State(u32 uid, const std::string& name, bool initial, const std::vector<std::string>& events) {
    return "<state><uid>" + std::to_string(uid) + "</uid><name>" + name + "</name><initial>" +
           (initial ? "1" : "0") + "</initial>" + Items("events", events) + "</state>";
}

// States and tags are plain names that get wrapped here, unlike the events of State, which arrive
// as finished elements.
std::string Handler(const std::string& name, bool global, const std::vector<std::string>& states,
                    const std::vector<std::string>& tags, const std::string& source) {
    return "<handler><name>" + name + "</name><global>" + (global ? "1" : "0") + "</global>" +
           Names("states", states) + Names("tags", tags) + Element("code", Code(source)) + "</handler>";
}

std::string Param(const std::string& name, const std::string& type) {
    return "<param><name>" + name + "</name><type>" + type + "</type></param>";
}

// The two lists differ: states holds plain names, params holds finished results of Param.
std::string Function(u32 uid, const std::string& name, const std::string& returnType, bool global,
                     const std::vector<std::string>& states, const std::vector<std::string>& params,
                     const std::string& source) {
    return "<function><uid>" + std::to_string(uid) + "</uid><name>" + name + "</name>" +
           Element("return_type", returnType) + "<global>" + (global ? "1" : "0") + "</global>" +
           Names("states", states) + Items("params", params) + Element("code", Code(source)) + "</function>";
}

std::string ScriptXml(const std::string& name, const std::vector<std::string>& variables,
                      const std::vector<std::string>& states, const std::vector<std::string>& handlers,
                      const std::vector<std::string>& functions, const std::vector<u32>& dependencies) {
    std::vector<std::string> deps;
    for (u32 uid : dependencies) deps.push_back(std::to_string(uid));
    return "<script revision=\"1\"><name>" + name + "</name>" + Items("variables", variables) +
           Items("states", states) + Items("collision_handlers", handlers) + Items("functions", functions) +
           Names("dependencies", deps) + "</script>";
}

// ---- Fixture ----

void ScriptHostTest::SetUp() {
    // The packer moves the current directory into the game's folder.
    if (getcwd(startFolder, sizeof(startFolder)) == nullptr) startFolder[0] = 0;
    KvPoolTest::SetUp();
    game = std::make_unique<kvtest::TempGame>(false);
    // These tables outlive a single test. Clearing them drops old fatal texts and makes tag ids
    // start at 0 again.
    fatalTexts.clear();
    FakeLevelTags().clear();

    ResetFakeIdePipe();
    ResetIdeLinkFakes();
    KvIdeLink::Construct(&link);
    link.graphics = &graphics;
    link.input = &input;
    link.sound = &sound;
    link.profiler = &profiler;
    profiler.frequency = 1000000;
    KvIdeLink::Open(&link, 42);
    // A failure leaves SetUp here, before the hooks are installed, and the test body does not run.
    ASSERT_EQ(link.enabled, 1);
    activeLink = &link;
    KvScriptLog::sink = LogToLink;
    KvScriptDef::fatalHook = RecordFatal;

    KvScriptHost::Construct(&host);
    KvScriptHostServices& s = host.services;
    KvFakeScriptCharacter::Install(&s);
    s.internTag = FakeTagId;
    s.tagText = FakeTagText;
    // The host gets addresses of fixture fields, so a test can change the values later without
    // another call.
    s.mouseUsed = &mouseUsed;
    s.fileSystem = &game->fs;
    s.frameStep = &dt;
}

void ScriptHostTest::TearDown() {
    // The characters were created on the host's object heap, so they go before the scripts and
    // before that heap is checked for leftovers.
    for (auto& c : characters) c->Release();
    characters.clear();
    if (started) {
        // A script may have been acquired more than once, so the release repeats until its slot is
        // null.
        for (u32 i = 0; i < host.scriptCount; ++i) {
            while (host.scripts[i].script != nullptr) KvScriptHost::ReleaseScript(&host, host.scripts[i].script);
        }
        // Both heaps are read through the host, so the checks come before Shutdown.
        EXPECT_EQ(KvHeap::BytesInUse(host.stack, KvAllocTag::All), 0u) << "Script Stack after the test";
        EXPECT_EQ(KvHeap::BytesInUse(host.objectHeap, KvAllocTag::All), 0u) << "Script Object Heap after the test";
        KvScriptHost::Shutdown(&host);
    }
    // The description was allocated from the pool and has to go back before the cursors are
    // compared. It is null if no game was loaded.
    if (gameDef != nullptr) KvHeap::FreePtr(&pool, gameDef);
    // Everything of the host, its scripts and their loads went back.
    EXPECT_EQ(pool.lowCursor, pool.base);
    EXPECT_EQ(pool.highCursor, pool.base + pool.size);
    KvScriptHost::Destroy(&host);

    // The sink and the hook are static and would otherwise reach into the next test, with no
    // active link behind them.
    KvScriptLog::sink = nullptr;
    KvScriptDef::fatalHook = nullptr;
    KvScriptVm::debug = {};
    KvScriptVm::characterSlotOffset = 0;
    activeLink = nullptr;
    KvPoolTest::TearDown();
    game.reset();
    // The packer names a cache folder; a name too long for it leaves none.
    KvXmlDoc::SetIntermediateFolder(std::u16string(KvXmlDoc::kIntermediateFolderLength, u'x').c_str());
    // Skipped when SetUp could not read the start folder and stored an empty string.
    if (startFolder[0] != 0 && chdir(startFolder) != 0) ADD_FAILURE() << "the start folder is gone";
}

void ScriptHostTest::WriteScript(const std::string& file, const std::string& xml) {
    game->WriteUtf16(file, xml);
}

// globalCount is written as given and not derived from globalItems. A non-empty heapSizes replaces
// all three size elements, so a test can leave one out.
void ScriptHostTest::Start(const std::vector<ScriptFile>& scripts, const std::string& globalItems, u32 globalCount,
                           const std::string& heapSizes) {
    std::string list;
    for (const ScriptFile& s : scripts) {
        // Uid 10 with file scripts\s10.xml becomes the name s10 and the path .\scripts\s10.xml.
        list += "<s><name>s" + std::to_string(s.uid) + "</name><file>.\\" + s.file + "</file><uid>" +
                std::to_string(s.uid) + "</uid></s>";
    }
    const std::string xml = "<game revision=\"1\"><name>Test</name>" +
                            (heapSizes.empty() ? std::string("<stack_size>64</stack_size><dyn_heap_size>64</dyn_heap_size>"
                                                             "<glb_heap_size>64</glb_heap_size>")
                                               : heapSizes) +
                            "<global_variables count=\"" + std::to_string(globalCount) + "\">" + globalItems +
                            "</global_variables><scripts count=\"" + std::to_string(scripts.size()) + "\">" + list +
                            "</scripts></game>";
    game->WriteUtf16("game.kvgame.xml", xml);
    // On failure started stays false, and TearDown then skips the scripts, the heap checks and
    // Shutdown.
    ASSERT_TRUE(LoadGameDescription(u".\\game.kvgame.xml", &gameDef, &game->fs));
    // As the engine applies them: a size left out keeps the default.
    if (gameDef->stackSize != 0) host.stackSize = gameDef->stackSize;
    if (gameDef->dynHeapSize != 0) host.objectHeapSize = gameDef->dynHeapSize;
    if (gameDef->glbHeapSize != 0) host.globalHeapSize = gameDef->glbHeapSize;
    // The sizes are set and the tables built before Init runs.
    KvScriptHost::BuildScriptTables(gameDef, &host);
    KvScriptHost::Init(&host);
    started = true;
}

// Uid and file name are fixed, so this suits tests with a single script. TearDown drops the
// reference acquired here.
KvScript* ScriptHostTest::StartWith(const std::string& xml) {
    WriteScript("scripts\\s10.xml", xml);
    Start({{10, "scripts\\s10.xml"}});
    return KvScriptHost::AcquireScript(&host, 10);
}

// Needs Start first, for the object heap. The fixture owns the character, and the returned pointer
// stays valid when the vector grows, because only the owning pointers move.
KvFakeScriptCharacter* ScriptHostTest::NewCharacter(KvScript* script) {
    characters.push_back(std::make_unique<KvFakeScriptCharacter>());
    KvFakeScriptCharacter* c = characters.back().get();
    c->Create(script, host.objectHeap);
    return c;
}

std::vector<std::u16string> ScriptHostTest::TakeLog() {
    std::vector<std::u16string> lines;
    for (const KvFakeIdeMessage& m : FakeIdePipe().Messages()) {
        if (m.type != static_cast<u32>(KvIdeMessage::LogLine)) continue;
        std::u16string line;
        // The text starts at byte 8, two bytes per character with the low byte first: 0x41 0x00
        // gives A. The bound ignores an odd last byte.
        for (size_t at = 8; at + 1 < m.bytes.size(); at += 2) {
            const char16_t c = static_cast<char16_t>(m.bytes[at] | (m.bytes[at + 1] << 8));
            if (c == 0) break;
            line.push_back(c);
        }
        lines.push_back(line);
    }
    // Drops every message from the engine, not just the log lines, so a test that needs another
    // type must read it before this call.
    FakeIdePipe().fromEngine.clear();
    return lines;
}

// Hands over the texts and empties the list, so a second call returns only what came in between.
std::vector<std::u16string> ScriptHostTest::TakeFatal() {
    std::vector<std::u16string> texts = fatalTexts;
    fatalTexts.clear();
    return texts;
}

void ScriptHostTest::ExpectStackEmpty() {
    // The total is checked first, then three tags on their own, so a failure also shows which kind
    // of allocation was left.
    EXPECT_EQ(KvHeap::BytesInUse(host.stack, KvAllocTag::All), 0u);
    EXPECT_EQ(host.stack->tagBytes[static_cast<u32>(KvAllocTag::ScriptFrames)], 0u);
    EXPECT_EQ(host.stack->tagBytes[static_cast<u32>(KvAllocTag::ScriptLists)], 0u);
    EXPECT_EQ(host.stack->tagBytes[static_cast<u32>(KvAllocTag::ScriptStrings)], 0u);
}
