#pragma once
// The script host: the one object through which the engine reaches compiled
// scripts. It owns the three script arenas (carved out of the General Pool),
// hands out one reference-counted KvScript per script uid (compiled from its
// XML on first use, or taken from the packed game), and runs the three kinds
// of entry point for a character: a state event, a collision handler chosen
// by tag and a script function by index. It also holds the script table, the
// global variables and the timer pool. Main thread only; runs nest through
// script function calls, state changes and cell calls, and nesting deeper
// than the native stack allows ends the game as an exhausted Script Stack
// does.

#include "core/KvFixed.h"
#include "core/KvTypes.h"
#include "script/runtime/KvScriptVm.h"

#include <cstddef>

struct KvCharacter;
struct KvFileSystem;
struct KvGameDef;
struct KvGlobalVar;
struct KvHeap;
struct KvPackedGame;
struct KvScriptDef;
struct KvScriptEntry;
struct KvTimer;

// A compiled script, General Pool low end (tag Scripts); one per uid while
// any character type holds it.
struct KvScript {
    KvScriptDef* definition;
    u32 reserved;               // always 0
    i32 refCount;
    u32 uid;
};
static_assert(sizeof(void*) != 4 || sizeof(KvScript) == 16, "compiled script");


// One contact as motion and collision hand it to the host, which turns it
// into the script's `collision` value for the handler.
struct KvCollisionRecord {
    static constexpr u32 kMaxTags = 16;

    const char16_t* direction;  // "left", "right", "up" or "down"
    KvVector safePosition;
    KvCharacter* me;            // the receiver, for which the handler runs
    KvCharacter* you;           // the other character; null for a tile or the mouse
    KvBox myBox;
    KvBox yourBox;
    u32 myTags[kMaxTags];       // level tag ids of the receiver's box
    u32 myTagCount;
    u32 yourTags[kMaxTags];     // of the other party's box
    u32 yourTagCount;
    u32 initialCollision;       // non-zero: the boxes did not touch before this step
};

// What the host needs from the rest of the engine. The shell fills it;
// tests fake it. Any entry may be left null: what depends on it does nothing.
struct KvScriptHostServices {
    // The script of a character's type, or null.
    KvScript* (*scriptOf)(const KvCharacter* character);
    // A character's current state index; -1 without one.
    i32 (*stateOf)(const KvCharacter* character);
    // Level tag id of a collision tag name, and the name of an id.
    u32 (*internTag)(const char16_t* name);
    const char16_t* (*tagText)(u32 id);
    u32* mouseUsed;             // the mouse tag record's word: a loaded script handles "mouse"
    const KvPackedGame* packed; // the packed game's data; null when the game is not packed
    KvFileSystem* fileSystem;   // for the script XML files
    const KvFixed* frameStep;   // the engine's dt, bound to `timeStep`
};

struct KvScriptHost {
    u32 stackSize;              // bytes of each arena; kDefaultHeapSize until the game sets them
    u32 objectHeapSize;
    u32 globalHeapSize;
    KvHeap* globalHeap;         // global-variable values
    KvHeap* objectHeap;         // values held by characters' script properties
    KvHeap* stack;              // frames and every temporary a run creates
    KvTimer* timers;            // kTimerCount slots, General Pool
    u32 timerCount;
    u32 globalCount;
    KvGlobalVar* globals;
    u8* globalStorage;          // 8-byte value slots; null without global variables
    KvFixed maxScriptExecTime;  // seconds; kept, never enforced
    u32 scriptCount;
    KvScriptEntry* scripts;     // the script table
    char16_t* strings;          // names and texts of both tables
    KvScriptHostServices services;

    static constexpr u32 kDefaultHeapSize = 1024;

    // Makes the three arena records (empty, no memory yet) and the default sizes.
    static void Construct(KvScriptHost* host);
    // Deletes the arena records (process exit; Shutdown returned their memory).
    static void Destroy(KvScriptHost* host);
    // Once at start-up, after the game description is applied: carves the
    // arenas (global heap, object heap, stack) from the General Pool,
    // resets the machine's stand-in values, allocates the timers and fills
    // the global variables; installs the host behind the script function
    // calls, the timer built-ins and the global-variable built-ins.
    static void Init(KvScriptHost* host);
    // Once at shutdown: frees the globals, returns the arenas' memory,
    // frees the timers and both tables. Scripts still held are not freed.
    static void Shutdown(KvScriptHost* host);
    // The script table and the global-variable table of the game
    // description (before Init).
    static void BuildScriptTables(const KvGameDef* def, KvScriptHost* host);

    // The script of a uid with one more reference, compiled (or unpacked)
    // and registered with the level when it is not loaded. A uid the script
    // table does not hold gives null, with an error in the log.
    static KvScript* AcquireScript(KvScriptHost* host, u32 uid);
    // One reference less; at none the definition and the script are freed
    // and the table forgets it, so the next acquire compiles it again.
    static void ReleaseScript(KvScriptHost* host, KvScript* script);

    // Runs the first event of that name of the state, if it has code. text
    // (null for none) becomes `prevState` or `nextState`.
    static void RunEventHandler(KvScriptHost* host, KvScript* script, i32 stateIndex, const char16_t* eventName,
                                KvCharacter* me, const char16_t* text);
    // Runs the handler for the tag in the state: a handler of that state
    // listing the tag, else the last global one listing it.
    static void RunCollisionHandler(KvScriptHost* host, KvScript* script, u32 tag, i32 stateIndex,
                                    const KvCollisionRecord* record);
    // Runs function k of me's script, or its variant for me's state: the
    // next state-specific function before the following global one whose
    // state list holds the state and whose signature is k's. args holds
    // argCount value addresses; parameters without one get their neutral
    // value. The return value lands in resultSlot (may be null).
    static void RunFunction(KvScriptHost* host, KvCharacter* me, u32 k, u8* const* args, u32 argCount,
                            u8* resultSlot);
    // The unit RunFunction would run for a call of script function k, on the
    // host's Script Stack (the virtual machine's call resolution; context is
    // the host).
    static const KvScriptCode* FunctionUnit(void* context, KvCharacter* me, u32 k, KvHeap** heap);
};

// The loaded script of a uid; null when it is not loaded or not in the table.
KvScript* FindCompiledScript(const KvScriptHost* host, u32 uid);
