#pragma once
// Fixture of the script host's tests: a General Pool, a temporary game
// folder whose description and script XML files the test writes as text,
// the host with fake characters and a fake level tag table, and the IDE link
// on the fake IDE pipe, through which every script log line and debugger
// break travels as it does in the engine. Fatal script errors are recorded.

#include "core/KvFixed.h"
#include "core/KvHeap.h"
#include "gamedata/KvGameDef.h"
#include "gamedata/KvTestGame.h"
#include "graphics/KvGraphics.h"
#include "ide/KvIdeLink.h"
#include "ide/KvProfiler.h"
#include "input/KvInput.h"
#include "audio/KvSoundManager.h"
#include "script/runtime/KvScriptHost.h"
#include "support/KvFakeScriptCharacter.h"
#include "support/KvPoolTest.h"
#include "support/KvTextAscii.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// ---- Script XML as text ----

// A body's source as element text: line breaks as &br;, markup characters escaped.
std::string Code(const std::string& source);
std::string Var(u32 uid, const std::string& name, const std::string& type, const std::string& subType = "",
                const std::string& defaultValue = "");
std::string Event(const std::string& name, const std::string& source);
std::string State(u32 uid, const std::string& name, bool initial, const std::vector<std::string>& events);
std::string Handler(const std::string& name, bool global, const std::vector<std::string>& states,
                    const std::vector<std::string>& tags, const std::string& source);
std::string Param(const std::string& name, const std::string& type);
std::string Function(u32 uid, const std::string& name, const std::string& returnType, bool global,
                     const std::vector<std::string>& states, const std::vector<std::string>& params,
                     const std::string& source);
std::string ScriptXml(const std::string& name, const std::vector<std::string>& variables,
                      const std::vector<std::string>& states, const std::vector<std::string>& handlers = {},
                      const std::vector<std::string>& functions = {}, const std::vector<u32>& dependencies = {});

struct ScriptFile {
    u32 uid;
    std::string file;           // relative to the game folder, '\' separated
};

class ScriptHostTest : public KvPoolTest {
protected:
    static constexpr u32 kPoolBytes = 32u << 20;
    static constexpr KvFixed kDt = {0, 71582788};     // 1/60 s

    ScriptHostTest() : KvPoolTest(kPoolBytes) {}

    void SetUp() override;
    void TearDown() override;

    // Writes a script file (UTF-16) into the game folder.
    void WriteScript(const std::string& file, const std::string& xml);
    // The game description (its global variables as XML items and its
    // script list), the host's tables and Init.
    void Start(const std::vector<ScriptFile>& scripts, const std::string& globalItems = "", u32 globalCount = 0,
               const std::string& heapSizes = "");
    // One script, uid 10, from XML; started and acquired.
    KvScript* StartWith(const std::string& xml);

    // A fake character of the script, its properties on the Script Object Heap.
    KvFakeScriptCharacter* NewCharacter(KvScript* script);

    // Script log lines as the IDE received them ("EROR:..."), since the last call.
    std::vector<std::u16string> TakeLog();
    // Fatal texts raised since the last call.
    std::vector<std::u16string> TakeFatal();

    // Stack, object heap and frame, list and string counters: everything a
    // run makes is gone afterwards.
    void ExpectStackEmpty();

    char startFolder[4096] = {};
    std::unique_ptr<kvtest::TempGame> game;
    KvGameDef* gameDef = nullptr;
    KvScriptHost host = {};
    bool started = false;
    KvFixed dt = kDt;
    u32 mouseUsed = 0;
    std::vector<std::unique_ptr<KvFakeScriptCharacter>> characters;

    KvIdeLink link = {};
    KvGraphics graphics = {};
    KvInput input = {};
    KvSoundManager sound = {};
    KvProfiler profiler = {};
};

// The level tag table the host interns collision tags into.
std::vector<std::u16string>& FakeLevelTags();
u32 FakeTagId(const char16_t* name);

std::u16string Wide(const std::string& text);
std::u16string SlotString16(const u8* slot);
