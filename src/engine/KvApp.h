#pragma once
// The root object: one static instance that owns every subsystem object, the
// game description, the packed-game resources, the clocks and the global run
// state. It is built before the entry point runs, started by Init, runs the
// main loop in Run and ends in Shutdown; Destroy releases its sub-objects at
// process exit.

#include "core/KvFixed.h"
#include "core/KvTypes.h"
#include "engine/KvPackedGame.h"

#include <cstdarg>

struct KvCharacterManager;
struct KvDataTables;
struct KvFileSystem;
struct KvGameDef;
struct KvGraphics;
struct KvHeap;
struct KvIdeLink;
struct KvInput;
struct KvLeaderboard;
struct KvLevel;
struct KvLevelList;
struct KvMouseTag;
struct KvNet;
struct KvProfiler;
struct KvScriptHost;
struct KvSoundManager;

// Resource 4096/300 of the executable: whether the game is packed into it.
struct KvPackInfo {
    u32 packed;         // non-zero: the game is packed
    u32 poolSize;       // General Pool bytes, used instead of total_mem_size
    u32 gameIdLow;      // a non-zero game id selects the online leaderboard
    u32 gameIdHigh;
};
static_assert(sizeof(KvPackInfo) == 16, "pack info resource");

struct KvApp {
    static constexpr i32 kFatalTextLength = 256;         // UTF-16 units, terminator included
    static constexpr i32 kGamePathLength = 260;
    static constexpr u32 kDefaultPoolSize = 1048576;     // bytes, when the description names none

    i32 instanceIndex;              // 0 in the running instance; the network layer's local player
    i64 counterFrequency;           // performance-counter counts per second, read every frame
    i64 previousCounter;            // at the end of the previous frame
    i64 currentCounter;             // at the latest measurement
    double counterWeight;           // share of the performance counter in the frame-time blend
    u32 currentMs;                  // multimedia-timer ms since the clock's last restart
    u32 previousMs;
    u32 msOffset;                   // added to timeGetTime so the clock reads 0 at its restart
    KvGraphics* graphics;
    KvInput* input;
    KvCharacterManager* characters;
    KvLevel* level;
    KvMouseTag* mouseTag;
    KvNet* net;
    KvScriptHost* scriptHost;       // null until the script host exists
    KvHeap* generalPool;
    KvFileSystem* fileSystem;
    KvProfiler* profiler;
    KvSoundManager* sound;
    KvIdeLink* ideLink;
    KvDataTables* dataTables;
    KvLeaderboard* leaderboard;
    KvGameDef* gameDef;             // null until loaded
    const KvPackInfo* packInfo;     // resource 300, or a zeroed record when the executable has none
    KvPackedGame packData;          // resource 301, only when packed
    KvFixed dt;                     // seconds of game time for the current frame
    i32 frameRateCap;               // frames per second to wait for; -1 none
    i32 fatalFlag;                  // set by RaiseFatalError, never cleared
    char16_t fatalText[kFatalTextLength];
    KvFixed timeScale;              // multiplies every frame's time; 1.0 at construction
    i32 paused;                     // set by Pause, cleared by Resume
    KvFixed totalGameTime;          // sum of the unscaled frame times
    i32 toolMode;                   // 1 when started by the IDE with -tool
    i32 runFlag;                    // 1 in play mode, 0 in edit mode (the start)

    char16_t gamePath[kGamePathLength];   // the game description as given (not packed)
    void* parentWindow;             // the IDE's window in tool mode
    u32 timerPeriod;                // multimedia timer period while raised
    i32 timerPeriodRaised;
    i32 exitCode;                   // 0 after an orderly end, 1 when the run ended on a failure

    // The static initialiser: every sub-object, in order, then the root's own values.
    static void Construct(KvApp* app);
    // The entry point's work: the single-instance test, Init, Run. Returns the exit code.
    static i32 Main(KvApp* app);
    static void Init(KvApp* app, const char16_t* commandLine);
    // General Pool bytes from the game description's total_mem_size (KiB),
    // read raw before any arena exists; 1 MiB when it names none.
    static u32 ReadTotalMemSize(KvApp* app, const char16_t* gamePath);
    static void BuildFromXml(KvApp* app, const char16_t* gamePath);
    static void ApplyGameDef(KvApp* app);
    // The pending level index for the start: the requested uid when above 0,
    // else first_level_uid when above 0, else the first level's uid when
    // above 0; -1 when there is none or the list does not hold that uid.
    static i32 ChooseStartLevel(i32 requestedUid, u32 firstLevelUid, const KvLevelList* list);

    // ---- Main loop ----
    static void Run(KvApp* app);
    // One frame of work after the quit test (steps 3 to 27 of a frame);
    // false when a fatal error raised by a level change ends the loop.
    static bool RunFrame(KvApp* app);
    static KvFixed MeasureFrameTime(KvApp* app);
    // The frame-time blend for readings nowMs (already offset) and nowCounter;
    // updates the counter weight.
    static KvFixed BlendFrameTime(KvApp* app, u32 nowMs, i64 nowCounter);
    // Clamp to 1/20 s, the random step, the 1/120 rule of movies, the total
    // game time and the time scale: the next frame's dt.
    static void FinishFrameTime(KvApp* app, KvFixed elapsed);
    static void RestartClock(KvApp* app);
    static void ChangeLevel(KvApp* app);
    static void Pause(KvApp* app);
    static void Resume(KvApp* app);
    // The leaderboard records or plays a movie.
    static bool MovieActive(const KvApp* app);

    // ---- Shutdown and fatal errors ----
    static void Shutdown(KvApp* app);
    static void Destroy(KvApp* app);
    // Formats the fatal text (cut to 255 units) and sets the fatal flag; the
    // main loop shows it after the level change that raised it.
    static void RaiseFatalError(KvApp* app, const char16_t* format, ...);
    // The message of an exhausted arena.
    static const char16_t* PoolExhaustedText(const KvApp* app, const KvHeap* heap);
};

// The root object.
KvApp* TheApp();

// Frame-time constants, as KvFixed seconds.
inline constexpr KvFixed kFrameTime60 = {0, 71582788};      // 1/60
inline constexpr KvFixed kFrameTime120 = {0, 35791394};     // 1/120
inline constexpr KvFixed kFrameTimeMax = {0, 214748364};    // 1/20
