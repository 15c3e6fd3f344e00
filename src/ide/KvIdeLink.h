#pragma once
// The link to the IDE that started the engine with -tool: the engine is the
// client of two byte-mode named pipes the IDE serves, one it writes and one
// it reads. The link has no thread: it polls one incoming message per frame
// and blocks, pumping window messages, where it must wait for the IDE (level
// start, debugger break, exit). Without -tool it stays disabled and every
// operation does nothing; the log then goes nowhere.
//
// Framing, both directions: {u32 size of the whole message, u32 type,
// payload}, little-endian, one synchronous write per message.

#include "core/KvFixed.h"
#include "core/KvTypes.h"

#include <cstdarg>
#include <cstddef>

struct KvGraphics;
struct KvHeap;
struct KvInput;
struct KvProfiler;
struct KvSoundManager;

enum class KvIdeMessage : u32 {
    // engine to IDE
    Statistics = 0,
    Memory = 1,
    LevelLoaded = 2,
    LogLine = 3,
    BreakpointsSet = 4,
    Break = 5,
    BreakpointList = 6,
    Exit = 7,
    // IDE to engine
    LevelGoAhead = 8,
    SetBreakpoints = 9,
    DebuggerReply = 10,
    Closing = 11,
    ListBreakpoints = 12,
    ToggleBreakpoint = 13,
    IgnoreKeyboard = 14,
    FitToParent = 15,
};

struct KvIdeHeader {
    u32 size;       // bytes of the whole message, header included
    u32 type;       // a KvIdeMessage value
};
static_assert(sizeof(KvIdeHeader) == 8, "IDE message header");

// Statistics (type 0): once a second.
struct KvIdeStatistics {
    KvIdeHeader header;     // size 124
    float framesPerSecond;  // frames presented since the last report / (interval ms / 1000)
    u32 frames;             // frames presented since the last report
    float minMs[9];         // per frame timing, in KvProfileStat order
    float averageMs[9];     // sum / frames
    float maxMs[9];
};
static_assert(sizeof(KvIdeStatistics) == 124, "IDE statistics message");
static_assert(offsetof(KvIdeStatistics, minMs) == 16 && offsetof(KvIdeStatistics, averageMs) == 52 &&
              offsetof(KvIdeStatistics, maxMs) == 88, "IDE statistics fields");

// Memory (type 1): once a second, after the statistics. Bytes in use count
// block headers and alignment gaps.
struct KvIdeMemory {
    KvIdeHeader header;     // size 116
    u32 poolInUse;          // General Pool, every tag
    u32 poolPeak;
    u32 poolSize;
    u32 charactersInUse;    // General Pool, tag 2
    u32 levelInUse;         // tag 3
    u32 graphicsInUse;      // tag 4
    u32 soundInUse;         // tag 6
    u32 scriptsInUse;       // tag 5
    u32 stackInUse;         // Script Stack
    u32 objectHeapInUse;    // Script Object Heap
    u32 globalHeapInUse;    // Script Global Heap
    u32 reserved1[5];
    u32 stackPeak;
    u32 objectHeapPeak;
    u32 globalHeapPeak;
    u32 reserved2[5];
    u32 stackSize;
    u32 objectHeapSize;
    u32 globalHeapSize;
};
static_assert(sizeof(KvIdeMemory) == 116, "IDE memory message");
static_assert(offsetof(KvIdeMemory, stackInUse) == 40 && offsetof(KvIdeMemory, stackPeak) == 72 &&
              offsetof(KvIdeMemory, stackSize) == 104, "IDE memory fields");

// Break (type 5): the fixed part; watch records, watch text and the warning
// text follow it.
struct KvIdeBreak {
    KvIdeHeader header;     // size 48 + 20 x watch records + watch text bytes + warning text bytes
    i32 scriptUid;          // words 1-5 of the position record
    i32 stateIndex;
    i32 eventIndex;
    i32 collisionIndex;
    i32 functionIndex;
    i32 line;
    u32 watchTextBytes;     // 2 x the watch string pool's length
    u32 watchCount;
    u32 warningTextBytes;   // 2 x (length + 1) of the last warning or error text, when flags & 3
    u32 flags;
};
static_assert(sizeof(KvIdeBreak) == 48, "IDE break message");

// What a debugger break shows besides its position: the watch records (20
// bytes each) and the text they refer to.
struct KvIdeWatches {
    const void* records;
    u32 count;
    const char16_t* text;
    u32 textUnits;          // the watch string pool's length
};

struct KvIdeLink {
    static constexpr i32 kTextLength = 256;         // UTF-16 units of a log line, terminator included
    static constexpr u32 kMaxMessageSize = 1u << 20;
    static constexpr u32 kWarningBit = 1;
    static constexpr u32 kErrorBit = 2;

    i32 enabled;                    // 1 once both pipes are open
    void* writePipe;                // runtime to IDE
    void* readPipe;                 // IDE to runtime, overlapped
    KvFixed reportCountdown;        // seconds until the next report
    u32 framesAtLastReport;         // the graphics object's presented frames at the last report
    i32 levelGoAhead;               // set by message 8
    i32 debuggerReply;              // 1 at construction, -1 while a break waits, set by message 10
    i32 connectionClosed;           // the IDE closed the connection (message 11, a broken pipe, bad framing)
    u32 warningBits;                // kWarningBit, kErrorBit; the VM clears them before each instruction
    u32 breakMask;                  // kWarningBit when break_on_warning, kErrorBit when break_on_error
    char16_t lastWarningText[kTextLength];  // last warning or error whose bit is in the break mask

    // Collaborators, set by the root object.
    KvGraphics* graphics;           // pumped while the link waits; presented-frame counter
    KvInput* input;                 // ignore-keyboard flag (message 14)
    KvSoundManager* sound;          // paused during a break
    KvProfiler* profiler;           // the report interval stopwatch "ipcUpd"
    const KvHeap* generalPool;      // memory report
    const KvHeap* scriptStack;
    const KvHeap* scriptObjectHeap;
    const KvHeap* scriptGlobalHeap;
    i32 exiting;                    // SendExit waits: only the closing notice is acted on
    // The script debugger's handler of the breakpoint requests (9, 12, 13);
    // null while no debugger serves the link (the requests are then dropped).
    // It may rewrite the message in place; false for a message it cannot
    // read, which counts as the IDE closing the connection.
    bool (*debugRequest)(void* context, KvIdeLink* link, u32 type, u8* message, u32 size);
    void* debugContext;

    static void Construct(KvIdeLink* link);
    // Connects to the pipes of the IDE whose window is ideWindow. The link is
    // enabled only when both open and are served by that window's process.
    static void Open(KvIdeLink* link, u32 ideWindow);
    // Closes the write pipe, then the read pipe (shutdown, enabled links only).
    static void Close(KvIdeLink* link);
    // level 0 INFO, 1 WARN, 2 EROR; the line is cut to 255 units.
    static void Log(KvIdeLink* link, i32 level, const char16_t* format, ...);
    // Once per frame: folds the frame timings, sends the reports once a
    // second and handles at most one waiting message.
    static void Update(KvIdeLink* link, KvFixed dt);
    // Reads and handles at most one incoming message; without blocking it
    // returns unless a whole header is waiting.
    static void ReadMessage(KvIdeLink* link, bool blocking);
    static void WriteMessage(const void* message, KvIdeLink* link);
    // Sends message 5 and waits for the IDE's reply (message 10); 1 at once
    // when the link is disabled or closed, 1 when it closes while waiting.
    // position is the six-word position record; watches may be null.
    static i32 RequestBreak(KvIdeLink* link, const i32 position[6], i32 line, u32 flags, const KvIdeWatches* watches);
    // The level start's handshake: message 2, then wait for message 8.
    static void SendLevelLoaded(KvIdeLink* link);
    // Message 7, then wait until the IDE closes the connection.
    static void SendExit(KvIdeLink* link);

    // ---- Message encoders (the exact bytes written) ----
    static void EncodeStatistics(KvIdeStatistics* message, float framesPerSecond, u32 frames);
    static void EncodeMemory(KvIdeMemory* message, const KvHeap* pool, const KvHeap* stack, const KvHeap* objectHeap,
                             const KvHeap* globalHeap);
    // The log line "LEVL:message" into text (kTextLength units); returns the
    // units before the message (the level word and the colon).
    static i32 FormatLogLine(char16_t* text, i32 level, const char16_t* format, va_list args);
};
