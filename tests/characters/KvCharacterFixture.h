#pragma once
// The fixture of the characters' tests: a General Pool of its own, the
// levels' root object on the recording renderer with the script host, the
// input and the profiler added, a temporary game folder whose description,
// character XML and script XML the test writes, fake textures, and the log
// and fatal texts captured. At the end every character and the level are
// unloaded and the pool must be empty again.

#include "characters/KvCharacter.h"
#include "characters/KvCharacterManager.h"
#include "characters/KvCharacterType.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "engine/KvApp.h"
#include "gamedata/KvGameDef.h"
#include "gamedata/KvTestGame.h"
#include "ide/KvProfiler.h"
#include "input/KvInput.h"
#include "levels/KvLevel.h"
#include "script/host/KvScriptHostTestEnv.h"
#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvScriptHost.h"
#include "support/KvCharacterTypeBuilder.h"
#include "support/KvLevelBuilder.h"
#include "support/KvRecordingRenderer.h"
#include "support/KvSwapTextureData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvchar {

// 1/64 s: exact in 32.32, so that 64 px/s moves exactly one pixel a frame.
constexpr KvFixed kDt64 = {0, 0x04000000u};

// A colour-swap set of a fake texture.
using SwapSetSpec = KvSwapSetSpec;

class CharacterTest : public ::testing::Test {
protected:
    static constexpr u32 kPoolBytes = 64u << 20;

    void SetUp() override;
    void TearDown() override;

    // A type of the game: its XML goes to "characters\<uid>.xml".
    void AddType(u32 uid, const CharacterTypeBuilder& type);
    // A script of the game: "scripts\<uid>.xml".
    void AddScript(u32 uid, const std::string& xml);
    // The game description with the types and scripts added so far, the
    // type table, the script tables and the host's start.
    void StartGame();
    // The rest of StartGame, for a description already in the game folder:
    // loads "game.kvgame.xml", sizes the view and the host from it, builds
    // the type and script tables and starts the host.
    void StartHost();
    // Starts the level (its textures extended by the types' textures, all
    // faked); every uid in preload gets a placement at (0, 0) on layer 0 so
    // that its type loads with the level (types that never spawn by
    // themselves stay unplaced that way).
    void StartLevel(kvlevel::LevelBuilder level, const std::vector<u32>& preload = {});
    // StartGame and StartLevel with an empty 320 x 240 level.
    void StartEmpty(const std::vector<u32>& preload);

    KvCharacter* Spawn(u32 uid, i32 x, i32 y);
    // One play-mode frame of the character manager.
    void Frame(KvFixed dt = kDt64);
    // The level update, as the frame runs it after the characters.
    void LevelFrame(KvFixed dt = kDt64);

    // Log lines since the last call, as the IDE shows them ("WARN:...").
    std::vector<std::string> TakeLog();
    // The lines starting with "INFO:" without that word (what PrintInfo wrote).
    std::vector<std::string> TakeInfo();
    std::vector<std::u16string> TakeFatal();
    // The live characters in list order.
    std::vector<KvCharacter*> Characters() const;
    KvCharacterManager* Manager() const;
    KvLevel* Level() const;

    KvHeap pool = {};
    KvHeap* previousPool = nullptr;
    KvRecordingRenderer renderer;
    std::unique_ptr<kvtest::TempGame> game;
    KvScriptHost host = {};
    KvInput input = {};
    KvProfiler profiler = {};
    KvGameDef* gameDef = nullptr;
    bool hostStarted = false;
    char startFolder[4096] = {};
    KvDebugOutputHook previousTrace = nullptr;
    std::vector<std::pair<u32, CharacterTypeBuilder>> types;
    // Fake textures given colour-swap sets by StartLevel, by texture uid.
    std::vector<std::pair<u32, std::vector<SwapSetSpec>>> swapTextures;
    std::vector<u32> scripts;
    // More elements of the game description (lists of tables, sounds ...).
    std::string extraGameXml;
    // The description's `stack_size`, in KiB.
    u32 stackKiB = 64;
};

// One call of a character built-in from C++, as the virtual machine makes
// it: arguments in parameter order, the running character, and a result
// register of the built-in's return type (strings and lists on the Script
// Object Heap, released with the call).
class BuiltinCall {
public:
    BuiltinCall(KvBuiltinId id, KvCharacter* me);
    ~BuiltinCall();
    BuiltinCall(const BuiltinCall&) = delete;
    BuiltinCall& operator=(const BuiltinCall&) = delete;

    BuiltinCall& Int(i32 v);
    BuiltinCall& Float(KvFixed v);
    BuiltinCall& Vec(KvVector v);
    BuiltinCall& Box(KvBox v);
    BuiltinCall& Char(KvCharacter* c);
    BuiltinCall& Str(const std::string& text);
    BuiltinCall& Run();

    i32 ResultInt() const;
    KvFixed ResultFloat() const;
    KvVector ResultVector() const;
    KvCharacter* ResultCharacter() const;
    std::string ResultString() const;
    std::vector<KvCharacter*> ResultCharacters() const;
    std::vector<std::string> ResultStrings() const;

private:
    void Push(KvScriptType type, const void* value, u32 bytes);
    KvBuiltinId id_;
    KvCharacter* me_;
    u32 count_ = 0;
    alignas(8) u8 values_[7][32] = {};
    u8 types_[7] = {};
    KvScriptType strings_[7] = {};
    alignas(8) u8 result_[16 * 8] = {};
    KvScriptType resultType_;
};

// The first slot of a character's script property of that name, any type; null when none.
u8* PropertySlot(KvCharacter* c, const char16_t* name);
// The value of a character's script property of that name, by type.
i32 IntProperty(KvCharacter* c, const char16_t* name);
KvFixed FloatProperty(KvCharacter* c, const char16_t* name);
KvCharacter* CharacterProperty(KvCharacter* c, const char16_t* name);

// A fixed-point number from a whole part and a fraction of 1/2^32 units.
inline KvFixed Fx(i32 whole, u32 fraction = 0) {
    return KvFixed{whole, fraction};
}

}
