#pragma once
// What the graphics code needs from the rest of the engine, as one table of
// functions the engine installs at start-up (EngineGraphicsHost). Keeping
// these behind a table lets the renderer, the texture loaders and the level
// view run in tests and tools without the root object. A missing entry (or
// no table at all) gives the neutral answer noted beside it.

#include "core/KvTypes.h"

struct KvFileSystem;

struct KvGraphicsHost {
    // A log line ("WARN" is level 1, "EROR" level 2) of the graphics code: bad
    // image and texture files, failed device textures. Dropped when null.
    void (*log)(i32 level, const char16_t* text);
    // A condition the engine cannot go on from: message box with the caption,
    // then the end of the process with exit code 1; it does not return in the
    // engine. Null: the text is logged as an error and the caller goes on
    // with an empty result.
    void (*fatal)(const char16_t* text, const char16_t* caption);

    // The lost-device wait: pause all sounds and set the root object's paused
    // flag; resume as KvApp::Resume does; pump the window's messages; whether
    // the main loop is ending (the window was closed). Null: nothing, and
    // "not ending".
    void (*pauseForLostDevice)();
    void (*resumeAfterLostDevice)();
    void (*pumpMessages)();
    bool (*quitRequested)();

    // The graphics object's current texture set, given to new resources. Null: 0.
    i32 (*currentTextureSet)();
    // The file system textures and UI images are read through. Null: none, so
    // every file read fails.
    KvFileSystem* (*fileSystem)();
    // Whether the game is packed into the executable. Null: not packed.
    bool (*gameIsPacked)();
    // The packed texture block of a uid, from the General Pool's low end
    // (tag 4); returns its bytes. Does not return when the pack has no such
    // entry. Null: no block (0 bytes).
    u32 (*loadPackedTexture)(u32 uid, void** block);

    // Frame timings of the level view, only while profiling() is true (the
    // IDE link is enabled). The ids are KvProfileStatId values. Null: no timing.
    bool (*profiling)();
    void (*beginTiming)(u32 statId);
    void (*endTiming)(u32 statId);
};

// The installed table; null restores the neutral answers. Returns the previous one.
const KvGraphicsHost* SetGraphicsHost(const KvGraphicsHost* host);
// The engine's table: the IDE link's log, the root object's pause and
// resume, the main window's pump, the packed game. Only the runtime links it.
const KvGraphicsHost* EngineGraphicsHost();

// ---- Calls through the table, with the neutral answers ----
namespace KvGraphicsServices {
void Log(i32 level, const char16_t* format, ...);
void Fatal(const char16_t* text, const char16_t* caption);
void PauseForLostDevice();
void ResumeAfterLostDevice();
void PumpMessages();
bool QuitRequested();
i32 CurrentTextureSet();
KvFileSystem* FileSystem();
bool GameIsPacked();
u32 LoadPackedTexture(u32 uid, void** block);
bool Profiling();
void BeginTiming(u32 statId);
void EndTiming(u32 statId);
}
