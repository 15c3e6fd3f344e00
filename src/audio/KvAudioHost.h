#pragma once
// What the audio code needs from the rest of the engine, as one table of
// functions the engine installs at start-up (KvSoundManager::InitDirectSound).
// Keeping these behind a table lets the sound manager, the instances and the
// sound loader run in tests and tools without the root object. A missing
// entry (or no table at all) gives the neutral answer noted beside it.

#include "core/KvTypes.h"

struct KvFileSystem;

struct KvAudioHost {
    // A log line of the audio code (1 "WARN", 2 "EROR"). Dropped when null.
    void (*log)(i32 level, const char16_t* text);
    // A condition the engine cannot go on from: the "KvEngine" error box,
    // then the end of the process with exit code 1; it does not return in
    // the engine. Null: the text is logged as an error and the caller goes
    // on without sound.
    void (*fatal)(const char16_t* text);
    // The file system sound XML and Ogg files are read through. Null: none,
    // so every sound loads without an asset.
    KvFileSystem* (*fileSystem)();
    // Whether the game is packed into the executable. Null: not packed.
    bool (*gameIsPacked)();
    // The packed sound block of a uid, from the General Pool's low end
    // (tag 6); returns its bytes. Does not return when the pack has no such
    // entry. Null: no block (0 bytes).
    u32 (*loadPackedSound)(u32 uid, void** block);
    // Whether this engine is the host player of the game (sounds are started
    // only there). Null: yes.
    bool (*isHostPlayer)();
    // Whether the IDE debugger is stepping through script code (sounds then
    // start paused). Null: no.
    bool (*debuggerStepping)();
};

// The installed table; null restores the neutral answers. Returns the previous one.
const KvAudioHost* SetAudioHost(const KvAudioHost* host);
// The engine's table: the IDE link's log, the fatal box, the root object's
// file system, packed game, network players and debugger. Only the runtime links it.
const KvAudioHost* EngineAudioHost();

// ---- Calls through the table, with the neutral answers ----
namespace KvAudioServices {
constexpr i32 kWarning = 1;
constexpr i32 kError = 2;
void Log(i32 level, const char16_t* format, ...);
void Fatal(const char16_t* text);
KvFileSystem* FileSystem();
bool GameIsPacked();
u32 LoadPackedSound(u32 uid, void** block);
bool IsHostPlayer();
bool DebuggerStepping();
}
