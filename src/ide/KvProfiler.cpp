// Stopwatches and the frame-timing records.

#include "ide/KvProfiler.h"

#include "core/KvNameHash.h"
#include "ide/KvIdePlatform.h"

KvProfileStat kvProfileStats[KvProfileStat::kCount] = {
    {u"frame", 0.0f, KvProfileStat::kMinStart, 0.0f, 0, 0.0f},
    {u"snd", 0.0f, KvProfileStat::kMinStart, 0.0f, 0, 0.0f},
    {u"think", 0.0f, KvProfileStat::kMinStart, 0.0f, 0, 0.0f},
    {u"lvl", 0.0f, KvProfileStat::kMinStart, 0.0f, 0, 0.0f},
    {u"phys", 0.0f, KvProfileStat::kMinStart, 0.0f, 0, 0.0f},
    {u"prer", 0.0f, KvProfileStat::kMinStart, 0.0f, 0, 0.0f},
    {u"rlev", 0.0f, KvProfileStat::kMinStart, 0.0f, 0, 0.0f},
    {u"rchr", 0.0f, KvProfileStat::kMinStart, 0.0f, 0, 0.0f},
    {u"postr", 0.0f, KvProfileStat::kMinStart, 0.0f, 0, 0.0f},
};
static_assert(sizeof(kvProfileStats) / sizeof(kvProfileStats[0]) == static_cast<u32>(KvProfileStatId::Postr) + 1,
              "one record per profile timing");

i32 KvProfiler::FindTimer(const KvProfiler* profiler, const char16_t* name) {
    const u32 hash = NameHash(name);
    for (u32 i = 0; i < kSlotCount; ++i) {
        if (profiler->slots[i].nameHash == hash) {
            return static_cast<i32>(i);
        }
    }
    return -1;
}

void KvProfiler::BeginTimer(KvProfiler* profiler, const char16_t* name) {
    i32 index = FindTimer(profiler, name);
    if (index < 0) {
        for (u32 i = 0; i < kSlotCount; ++i) {
            if (profiler->slots[i].nameHash == 0) {
                index = static_cast<i32>(i);
                break;
            }
        }
        if (index < 0) {
            return;
        }
        KvStopwatch* slot = &profiler->slots[index];
        slot->accumulatedMs = 0.0;
        slot->nameHash = NameHash(name);
        profiler->slotsInUse += 1;
    }
    KvStopwatch* slot = &profiler->slots[index];
    slot->start = KvIdePlatform::PerformanceCounter();
    slot->running = 1;
}

float KvProfiler::EndTimer(KvProfiler* profiler, const char16_t* name) {
    const i32 index = FindTimer(profiler, name);
    if (index < 0) {
        return 0.0f;
    }
    KvStopwatch* slot = &profiler->slots[index];
    double ms = slot->accumulatedMs;
    if (slot->running != 0) {
        slot->stop = KvIdePlatform::PerformanceCounter();
        if (profiler->frequency > 0) {
            ms += static_cast<double>(slot->stop - slot->start) / static_cast<double>(profiler->frequency) * 1000.0;
        }
        slot->running = 0;
    }
    slot->nameHash = 0;
    profiler->slotsInUse -= 1;
    return static_cast<float>(ms);
}

// ---- Frame timings ----

void KvProfileStat::ResetAll() {
    for (KvProfileStat& stat : kvProfileStats) {
        stat.maxMs = 0.0f;
        stat.minMs = kMinStart;
        stat.sumMs = 0.0f;
        stat.frames = 0;
        stat.currentMs = 0.0f;
    }
}

void KvProfileStat::Begin(KvProfiler* profiler, KvProfileStatId id) {
    KvProfiler::BeginTimer(profiler, kvProfileStats[static_cast<u32>(id)].name);
}

void KvProfileStat::End(KvProfiler* profiler, KvProfileStatId id) {
    KvProfileStat* stat = &kvProfileStats[static_cast<u32>(id)];
    stat->currentMs += KvProfiler::EndTimer(profiler, stat->name);
}
