// The fixture of the characters' tests.

#include "characters/KvCharacterFixture.h"

#include "input/KvInputBuiltins.h"

#include "core/KvString.h"
#include "gamedata/KvXmlDoc.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvTextureData.h"
#include "graphics/KvTextureTable.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/KvScriptTables.h"
#include "script/runtime/KvScriptVm.h"
#include "script/runtime/KvScriptValue.h"
#include "support/KvBuiltinTestCall.h"
#include "support/KvLevelTestApp.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kvchar {

namespace {

// Both lists sit at file scope because the log sink and the fatal hook are plain functions that
// get no pointer to the running test. SetUp clears them, so nothing carries over from an earlier
// test.
std::vector<std::string> logLines;
std::vector<std::u16string> fatalTexts;

// The line is stored as FormatLine writes it, with the level's prefix in front. Tests compare
// whole lines such as "WARN:Unknown animation: 'a'", and TakeInfo picks its lines by that prefix.
void CaptureLog(u32 level, const char16_t* text) {
    char16_t line[KvScriptLog::kLineUnits];
    KvScriptLog::FormatLine(level, text, line, KvScriptLog::kLineUnits);
    logLines.push_back(Narrow(line));
}

void CaptureFatal(const char16_t* text) {
    fatalTexts.push_back(text);
}

// The XML reader's cache traces are of no interest here.
void DropTrace(const char16_t* text) {}

// The host's tag services take no level argument, so this function and TagText look the level up
// in the app at each call. That lets SetUp install them before any level has started.
u32 InternTag(const char16_t* name) {
    return KvLevel::InternCollisionTag(TheApp()->level, name);
}

const char16_t* TagText(u32 id) {
    return KvLevel::CollisionTagName(TheApp()->level, id);
}

// The count attribute comes from the vector itself, so it always agrees with the items that
// follow. An empty vector gives an element with count 0 and no content.
std::string Items(const char* element, const std::vector<std::string>& items) {
    std::string xml = std::string("<") + element + " count=\"" + std::to_string(items.size()) + "\">";
    for (const std::string& item : items) xml += item;
    return xml + "</" + element + ">";
}

}

// The test's pool becomes the General Pool before the app, the host and the level are set up, so
// what they take from it is counted by the emptiness check in TearDown. The app is reset before
// its pointers to the file system, input, profiler and host are filled in.
void CharacterTest::SetUp() {
    // The packer moves the current directory into the game's folder.
    if (getcwd(startFolder, sizeof(startFolder)) == nullptr) startFolder[0] = 0;
    KvHeap::Init(&pool, std::malloc(kPoolBytes), kPoolBytes, nullptr);
    previousPool = GeneralPool();
    SetGeneralPool(&pool);
    KvLevelTestApp::Reset(&renderer);
    ClearDrawTrace();
    KvFakeDevice::Clear();
    game = std::make_unique<kvtest::TempGame>(false);
    // No cache files: every load reads its XML.
    KvXmlDoc::SetIntermediateFolder(std::u16string(KvXmlDoc::kIntermediateFolderLength, u'x').c_str());
    logLines.clear();
    fatalTexts.clear();
    KvScriptLog::sink = CaptureLog;
    KvScriptDef::fatalHook = CaptureFatal;
    // The hook that was in force is kept, since TearDown puts it back. The log sink and the fatal
    // hook are simply set to null there.
    previousTrace = SetDebugOutputHook(DropTrace);

    KvApp* app = TheApp();
    app->fileSystem = &game->fs;
    app->input = &input;
    // A zeroed input would put the mouse on pixel (0, 0), where many tests spawn characters. At
    // (-1, -1) it points at none of them.
    input.mouseX = -1;
    input.mouseY = -1;
    app->profiler = &profiler;
    KvScriptHost::Construct(&host);
    app->scriptHost = &host;
    KvScriptHostServices& s = host.services;
    s.internTag = InternTag;
    s.tagText = TagText;
    s.mouseUsed = &app->mouseTag->usesMouse;
    s.fileSystem = &game->fs;
    // The host gets the address of the app's dt and not a copy, so the step that Frame stores
    // there is the one the host reads.
    s.frameStep = &app->dt;
    InstallCharacterServices(&host);
}

// The order matters: characters go first, then the level and its textures, and only then are the
// host's heaps checked and shut down. The tables and the description follow, and the pool is
// checked once all of that has been released. The hooks and app pointers set for the test are
// cleared last, so the next test doesn't inherit them.
void CharacterTest::TearDown() {
    UnloadAllCharacters();
    KvLevel::Unload(TheApp()->level);
    kvlevel::FreeFakeTextureTable(TheApp()->graphics);
    // A test that never started the host, or whose description failed to load, has no object heap
    // or stack to check, so this whole part is skipped.
    if (hostStarted) {
        EXPECT_EQ(KvHeap::BytesInUse(host.objectHeap, KvAllocTag::All), 0u) << "Script Object Heap after unloading";
        EXPECT_EQ(KvHeap::BytesInUse(host.stack, KvAllocTag::All), 0u) << "Script Stack after unloading";
        for (u32 i = 0; i < host.scriptCount; ++i) {
            EXPECT_EQ(host.scripts[i].script, nullptr) << "script " << host.scripts[i].uid << " still held";
        }
        KvScriptHost::Shutdown(&host);
    }
    FreeCharacterTypeTable();
    // The type table was built from the description, so the table is freed first. The pointer is
    // null when no description was loaded.
    if (gameDef != nullptr) {
        KvHeap::FreePtr(&pool, gameDef);
    }
    EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::All), 0u) << "blocks left in the General Pool";
    KvScriptHost::Destroy(&host);
    KvBuiltinHooks::Set(KvBuiltinOwner::Characters, nullptr);
    KvInputBuiltins::ownerPlayer = nullptr;
    KvScriptVm::characterSlotOffset = 0;
    KvScriptLog::sink = nullptr;
    KvScriptDef::fatalHook = nullptr;
    SetDebugOutputHook(previousTrace);
    TheApp()->scriptHost = nullptr;
    // The previous pool is back in place before this one gives up its memory, so the General Pool
    // never refers to released memory.
    SetGeneralPool(previousPool);
    KvHeap::ReleaseMemory(&pool);
    game.reset();
    // The current directory belongs to the whole process, so a later test would otherwise start in
    // the wrong folder. An empty startFolder means that SetUp could not read the directory, and
    // then nothing is changed.
    if (startFolder[0] != 0 && chdir(startFolder) != 0) ADD_FAILURE() << "the start folder is gone";
}

// This only writes the XML file and records the type. StartGame turns the record into a list entry
// and StartLevel reads its textures, so a type has to be added before either of them runs.
void CharacterTest::AddType(u32 uid, const CharacterTypeBuilder& type) {
    game->WriteUtf16("characters\\" + std::to_string(uid) + ".xml", type.Xml());
    types.push_back({uid, type});
}

void CharacterTest::AddScript(u32 uid, const std::string& xml) {
    game->WriteUtf16("scripts\\" + std::to_string(uid) + ".xml", xml);
    scripts.push_back(uid);
}

// Each list entry repeats the path its file was written to: type 11 is listed with
// ".\characters\11.xml" and script 30 with ".\scripts\30.xml". A type's entry carries the
// builder's name, by which scripts can find it, while scripts are simply named "s30" and so on.
void CharacterTest::StartGame() {
    std::vector<std::string> typeItems;
    for (const auto& t : types) {
        typeItems.push_back("<c><name>" + t.second.name + "</name><file>.\\characters\\" + std::to_string(t.first) +
                            ".xml</file><uid>" + std::to_string(t.first) + "</uid></c>");
    }
    std::vector<std::string> scriptItems;
    for (u32 uid : scripts) {
        scriptItems.push_back("<s><name>s" + std::to_string(uid) + "</name><file>.\\scripts\\" + std::to_string(uid) +
                              ".xml</file><uid>" + std::to_string(uid) + "</uid></s>");
    }
    // The 320 x 240 view is what the edge cases and the expected clip windows of the tests are
    // worked out from, so changing it here changes their numbers.
    const std::string xml = "<game revision=\"1\"><name>Test</name><view_width>320</view_width>"
                            "<view_height>240</view_height><stack_size>" + std::to_string(stackKiB) +
                            "</stack_size><dyn_heap_size>64</dyn_heap_size><glb_heap_size>16</glb_heap_size>" +
                            Items("characters", typeItems) + Items("scripts", scriptItems) + extraGameXml + "</game>";
    game->WriteUtf16("game.kvgame.xml", xml);
    StartHost();
}

// The description has to be loaded first, because the view, the heap sizes and both tables come
// from it. If loading fails, the assertion leaves before hostStarted is set, and TearDown then
// passes over the host's heaps.
void CharacterTest::StartHost() {
    ASSERT_TRUE(LoadGameDescription(u".\\game.kvgame.xml", &gameDef, &game->fs));
    KvView::width = gameDef->viewWidth;
    KvView::height = gameDef->viewHeight;
    // The sizes and the script tables are in place before Init starts the host with them.
    host.stackSize = gameDef->stackSize;
    host.objectHeapSize = gameDef->dynHeapSize;
    host.globalHeapSize = gameDef->glbHeapSize;
    BuildCharacterTypeTable(gameDef);
    KvScriptHost::BuildScriptTables(gameDef, &host);
    KvScriptHost::Init(&host);
    hostStarted = true;
}

// The level is taken by value because the preload placements are added to it here. The texture
// list is extended in a separate copy, so the level itself keeps only the textures the test gave
// it.
void CharacterTest::StartLevel(kvlevel::LevelBuilder level, const std::vector<u32>& preload) {
    // The fake texture table holds the level's textures and the types'; the level holds its own.
    kvlevel::LevelBuilder textures = level;
    for (const auto& t : types) {
        for (u32 uid : t.second.textures) {
            bool known = false;
            // The search runs over the growing list, so a texture shared by several types, or
            // already used by the level, is added once.
            for (u32 have : textures.textures) known = known || have == uid;
            if (!known) textures.textures.push_back(uid);
        }
    }
    // These placements go behind the test's own, so placements[0] of the definition is still the
    // first one the test wrote.
    for (u32 uid : preload) {
        kvlevel::BuilderPlacement p;
        p.typeUid = uid;
        level.placements.push_back(p);
    }
    kvlevel::InstallFakeTextures(TheApp()->graphics, textures);
    KvGraphics* graphics = TheApp()->graphics;
    // Swap data replaces the data of textures that were just installed, and does so before the
    // level starts and any character is spawned. The old data is released first, since nothing
    // would refer to it afterwards. A uid that isn't in the table is passed over without a
    // message.
    for (const auto& swap : swapTextures) {
        for (i32 i = 0; i < graphics->textureCount; ++i) {
            KvGraphicsResource* resource = graphics->textureTable[i].resource;
            if (graphics->textureTable[i].uid == swap.first && resource != nullptr) {
                KvGraphicsResource::ReleaseData(resource);
                resource->data = MakeSwapTextureData(swap.second);
            }
        }
    }
    level.Start(TheApp()->level);
    // The frame's level change points layer "base" at (0, 240); these
    // fixtures view every layer at (0, 0).
}

// There are two layers, "back" at index 0 and "base" at index 1, so a test can move a character
// off layer 0, where Spawn puts it.
void CharacterTest::StartEmpty(const std::vector<u32>& preload) {
    StartGame();
    kvlevel::LevelBuilder level;
    level.layers = {"back", "base"};
    StartLevel(level, preload);
}

// Coordinates are whole pixels and become fixed point here. The result is null for a uid that
// isn't in the game's character list.
KvCharacter* CharacterTest::Spawn(u32 uid, i32 x, i32 y) {
    return KvCharacterManager::Spawn(Manager(), uid, nullptr, FixedFromInt(x), FixedFromInt(y));
}

// The step is stored in the app for the host and also passed to the manager, so both work with the
// same time. The null name selects play mode; the edit-mode test calls Update itself with the name
// "viewporter".
void CharacterTest::Frame(KvFixed dt) {
    TheApp()->dt = dt;
    TheApp()->runFlag = 1;
    KvCharacterManager::Update(Manager(), dt, nullptr);
}

// Only the level gets this step. The app's dt keeps the value the last Frame stored.
void CharacterTest::LevelFrame(KvFixed dt) {
    KvLevel::Update(TheApp()->level, dt);
}

std::vector<std::string> CharacterTest::TakeLog() {
    std::vector<std::string> lines = logLines;
    logLines.clear();
    return lines;
}

// "INFO:" is five characters long, so "INFO:enter 0" becomes "enter 0". The whole log is emptied,
// including the warnings and errors that were not returned, so a test that needs those calls
// TakeLog instead.
std::vector<std::string> CharacterTest::TakeInfo() {
    std::vector<std::string> lines;
    for (const std::string& line : logLines) {
        if (line.rfind("INFO:", 0) == 0) lines.push_back(line.substr(5));
    }
    logLines.clear();
    return lines;
}

std::vector<std::u16string> CharacterTest::TakeFatal() {
    std::vector<std::u16string> texts = fatalTexts;
    fatalTexts.clear();
    return texts;
}

// The list also holds characters that are marked destroyed but not yet reaped.
std::vector<KvCharacter*> CharacterTest::Characters() const {
    std::vector<KvCharacter*> list;
    for (KvCharacter* c = Manager()->head; c != nullptr; c = c->next) list.push_back(c);
    return list;
}

KvCharacterManager* CharacterTest::Manager() const {
    return TheApp()->characters;
}

KvLevel* CharacterTest::Level() const {
    return TheApp()->level;
}

// ---- Built-in calls ----

BuiltinCall::BuiltinCall(KvBuiltinId id, KvCharacter* me) : id_(id), me_(me) {
    // A list or string result needs a real object in the register before the call, so an empty one
    // is created on the object heap. Results of other types start as zero bytes.
    resultType_ = KvBuiltinHooks::ReturnType(static_cast<u32>(id));
    KvHeap* heap = TheApp()->scriptHost->objectHeap;
    const KvBuiltinDesc* desc = KvBuiltins::ById(static_cast<u32>(id));
    if (resultType_ == KvScriptType::List) {
        KvSlot::SetPtr(result_, KvScriptList::Create(heap, desc->sig.returnElementType, 1));
    } else if (resultType_ == KvScriptType::String) {
        KvScriptValue::InitFromText(KvScriptType::String, result_, KvScriptType::Void, heap, u"");
    }
}

// Only arguments made by Str own heap memory; numbers, boxes and characters are plain bytes in
// their slots. The call must end before the host shuts down, which holds for locals and
// temporaries of a test body because TearDown runs later.
BuiltinCall::~BuiltinCall() {
    for (u32 i = 0; i < count_; ++i) {
        if (strings_[i] == KvScriptType::String) KvScriptValue::Release(values_[i], KvScriptType::String);
    }
    KvScriptValue::Release(result_, resultType_);
}

// There is room for seven arguments of up to 32 bytes, the size of a box. Bytes beyond a shorter
// value stay zero from the initialisation.
void BuiltinCall::Push(KvScriptType type, const void* value, u32 bytes) {
    std::memcpy(values_[count_], value, bytes);
    types_[count_] = static_cast<u8>(type);
    ++count_;
}

BuiltinCall& BuiltinCall::Int(i32 v) {
    Push(KvScriptType::Int, &v, 4);
    return *this;
}

BuiltinCall& BuiltinCall::Float(KvFixed v) {
    Push(KvScriptType::Float, &v, 8);
    return *this;
}

BuiltinCall& BuiltinCall::Vec(KvVector v) {
    Push(KvScriptType::Vector, &v, 16);
    return *this;
}

BuiltinCall& BuiltinCall::Box(KvBox v) {
    Push(KvScriptType::Box, &v, 32);
    return *this;
}

BuiltinCall& BuiltinCall::Char(KvCharacter* c) {
    Push(KvScriptType::Character, &c, sizeof c);
    return *this;
}

// The string is built directly in its slot instead of going through Push, and strings_ marks the
// slot so that the destructor releases it.
BuiltinCall& BuiltinCall::Str(const std::string& text) {
    KvScriptValue::InitFromText(KvScriptType::String, values_[count_], KvScriptType::Void,
                                TheApp()->scriptHost->objectHeap, Wide(text).c_str());
    strings_[count_] = KvScriptType::String;
    types_[count_] = static_cast<u8>(KvScriptType::String);
    ++count_;
    return *this;
}

// The frame is zero apart from the running character and the heap. A built-in that returns nothing
// gets a null result register.
BuiltinCall& BuiltinCall::Run() {
    KvScriptFrame frame = {};
    frame.me = me_;
    frame.heap = TheApp()->scriptHost->objectHeap;
    KvBuiltinCall call = MakeBuiltinCall(static_cast<u32>(id_), values_, count_,
                                         resultType_ == KvScriptType::Void ? nullptr : result_, 0, &frame);
    call.argTypes = types_;
    KvBuiltinHooks::Dispatch(&call);
    return *this;
}

// The readers don't compare the result's type, so the caller picks the one that fits the
// built-in's return type.
i32 BuiltinCall::ResultInt() const {
    return KvSlot::Int(result_);
}

KvFixed BuiltinCall::ResultFloat() const {
    return KvSlot::Fixed(result_);
}

KvVector BuiltinCall::ResultVector() const {
    return KvSlot::Vector(result_);
}

KvCharacter* BuiltinCall::ResultCharacter() const {
    return KvSlot::Ptr<KvCharacter>(result_);
}

std::string BuiltinCall::ResultString() const {
    return Narrow(SlotText(result_));
}

// Items are 8 bytes apart, so item 1 starts at byte 8. A null list gives an empty vector, and an
// item that is none comes back as a null pointer.
std::vector<KvCharacter*> BuiltinCall::ResultCharacters() const {
    std::vector<KvCharacter*> out;
    KvScriptList* list = KvSlot::Ptr<KvScriptList>(result_);
    for (i32 i = 0; list != nullptr && i < list->count; ++i) {
        out.push_back(KvSlot::Ptr<KvCharacter>(KvScriptList::Items(list) + 8 * i));
    }
    return out;
}

std::vector<std::string> BuiltinCall::ResultStrings() const {
    std::vector<std::string> out;
    KvScriptList* list = KvSlot::Ptr<KvScriptList>(result_);
    for (i32 i = 0; list != nullptr && i < list->count; ++i) {
        out.push_back(Narrow(SlotText(KvScriptList::Items(list) + 8 * i)));
    }
    return out;
}

// ---- Properties ----

u8* PropertySlot(KvCharacter* c, const char16_t* name) {
    if (c->type->script == nullptr) return nullptr;
    // A property's slot is the sum of the slot counts of the variables declared before it. If the
    // first variable takes one slot, the second starts at slot 1.
    const KvScriptDef* def = c->type->script->definition;
    u32 slot = 0;
    for (u32 i = 0; i < def->variableCount; ++i) {
        if (EqualW(def->variables[i].name, name)) return KvCharacter::GetScriptPropertySlot(c, slot);
        slot += ScriptTypeSlotCount(def->variables[i].type);
    }
    return nullptr;
}

// A property that is absent or of another type fails the test, but a default is returned so that
// the test runs on without reading through null.
i32 IntProperty(KvCharacter* c, const char16_t* name) {
    const u8* slot = KvCharacter::FindScriptProperty(c, name, KvScriptType::Int);
    EXPECT_NE(slot, nullptr) << "no int property " << Narrow(name);
    return slot != nullptr ? KvSlot::Int(slot) : 0;
}

KvFixed FloatProperty(KvCharacter* c, const char16_t* name) {
    const u8* slot = KvCharacter::FindScriptProperty(c, name, KvScriptType::Float);
    EXPECT_NE(slot, nullptr) << "no float property " << Narrow(name);
    return slot != nullptr ? KvSlot::Fixed(slot) : kFixedZero;
}

// Null is a normal value here, a property that holds none. Only the recorded failure tells it from
// a property that doesn't exist.
KvCharacter* CharacterProperty(KvCharacter* c, const char16_t* name) {
    const u8* slot = KvCharacter::FindScriptProperty(c, name, KvScriptType::Character);
    EXPECT_NE(slot, nullptr) << "no character property " << Narrow(name);
    return slot != nullptr ? KvSlot::Ptr<KvCharacter>(slot) : nullptr;
}

}
