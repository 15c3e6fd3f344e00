#pragma once
// Named stopwatches on the performance counter and the nine per-frame
// timings that the IDE link reports once a second. Timings are taken only
// while the IDE link is enabled; callers test the link first.

#include "core/KvTypes.h"

struct KvStopwatch {
    i64 start;              // performance-counter readings
    i64 stop;
    u32 nameHash;           // 0 = free slot
    double accumulatedMs;   // 0 for a new stopwatch and never increased
    u32 running;
};

struct KvProfiler {
    static constexpr u32 kSlotCount = 8;

    i64 frequency;          // counts per second
    KvStopwatch slots[kSlotCount];
    u32 slotsInUse;

    // Slot whose name hash equals the name's, all slots searched, or -1.
    static i32 FindTimer(const KvProfiler* profiler, const char16_t* name);
    // Starts or restarts a stopwatch. When every slot holds another
    // stopwatch the name is not timed, and its EndTimer gives 0.
    static void BeginTimer(KvProfiler* profiler, const char16_t* name);
    // Stops the stopwatch, frees its slot and returns its milliseconds; 0 for
    // a name that is not timed.
    static float EndTimer(KvProfiler* profiler, const char16_t* name);
};

// The nine frame timings, in report order. The names are the IDE's and do
// not describe the work each one times.
enum class KvProfileStatId : u32 {
    Frame = 0,      // "frame": the refill of the streaming sounds
    Snd = 1,        // "snd": the "Think" pass over the characters
    Think = 2,      // "think": the level update
    Lvl = 3,        // "lvl": the motion and collision pass
    Phys = 4,       // "phys": preparing characters and level for drawing
    Prer = 5,       // "prer": drawing the level layers
    Rlev = 6,       // "rlev": drawing the characters (summed when taken more than once)
    Rchr = 7,       // "rchr": the replay cursor and the end of the frame with the present
    Postr = 8,      // "postr": the frame from after the quit test to after the present
};

struct KvProfileStat {
    static constexpr u32 kCount = 9;
    static constexpr float kMinStart = 1000.0f;

    const char16_t* name;
    float maxMs;        // 0 at start
    float minMs;        // 1000.0 at start
    float sumMs;
    i32 frames;
    float currentMs;    // this frame's milliseconds

    // Every record back to its start values (max 0, min 1000, sum 0, no frames, current 0).
    static void ResetAll();
    // Starts the timing's stopwatch.
    static void Begin(KvProfiler* profiler, KvProfileStatId id);
    // Stops it and adds its milliseconds to the record's current value.
    static void End(KvProfiler* profiler, KvProfileStatId id);
};

extern KvProfileStat kvProfileStats[KvProfileStat::kCount];
