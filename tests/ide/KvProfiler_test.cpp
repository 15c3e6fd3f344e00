// Stopwatches and the frame-timing records.

#include "ide/KvProfiler.h"

#include "core/KvNameHash.h"
#include "support/KvFakeIdePipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class ProfilerTest : public ::testing::Test {
protected:
    KvProfiler profiler;

    void SetUp() override {
        ResetFakeIdePipe();
        // A zero nameHash marks a free slot, so clearing the whole struct gives a profiler with no
        // stopwatch running.
        std::memset(&profiler, 0, sizeof(profiler));
        profiler.frequency = 1000000;   // counts are microseconds
        KvProfileStat::ResetAll();
    }

    // Sets the fake counter to an absolute value; it does not advance by itself.
    void At(i64 counter) { FakeIdePipe().counter = counter; }
};

TEST_F(ProfilerTest, StoppingAStopwatchNeverStartedGivesZeroAndChangesNothing) {
    KvProfiler before = profiler;
    EXPECT_EQ(KvProfiler::EndTimer(&profiler, u"frame"), 0.0f);
    // Comparing the whole struct also catches a slot or count changed by the failed lookup.
    EXPECT_EQ(std::memcmp(&before, &profiler, sizeof(profiler)), 0);
}

TEST_F(ProfilerTest, MeasuresMillisecondsAndFreesTheSlot) {
    At(1000);
    KvProfiler::BeginTimer(&profiler, u"think");
    EXPECT_EQ(profiler.slotsInUse, 1u);
    EXPECT_EQ(KvProfiler::FindTimer(&profiler, u"think"), 0);
    At(3500);
    // 3500 - 1000 = 2500 counts at 1000000 per second, which is 2.5 ms.
    EXPECT_FLOAT_EQ(KvProfiler::EndTimer(&profiler, u"think"), 2.5f);
    EXPECT_EQ(profiler.slotsInUse, 0u);
    EXPECT_EQ(profiler.slots[0].nameHash, 0u);
    EXPECT_EQ(KvProfiler::FindTimer(&profiler, u"think"), -1);
    // A later name takes the freed slot.
    KvProfiler::BeginTimer(&profiler, u"lvl");
    EXPECT_EQ(KvProfiler::FindTimer(&profiler, u"lvl"), 0);
}

TEST_F(ProfilerTest, StartingARunningStopwatchRestartsIt) {
    At(0);
    KvProfiler::BeginTimer(&profiler, u"snd");
    At(4000);
    KvProfiler::BeginTimer(&profiler, u"snd");
    EXPECT_EQ(profiler.slotsInUse, 1u);
    At(5000);
    // Measured from the second start: 5000 - 4000 counts give 1 ms, not 5. The restart reuses the
    // slot found by name.
    EXPECT_FLOAT_EQ(KvProfiler::EndTimer(&profiler, u"snd"), 1.0f);
}

TEST_F(ProfilerTest, TimingTakenTwiceInAFrameAddsUp) {
    KvProfileStat& rlev = kvProfileStats[static_cast<u32>(KvProfileStatId::Rlev)];
    At(0);
    KvProfileStat::Begin(&profiler, KvProfileStatId::Rlev);
    At(1500);
    KvProfileStat::End(&profiler, KvProfileStatId::Rlev);
    At(2000);
    KvProfileStat::Begin(&profiler, KvProfileStatId::Rlev);
    At(2250);
    KvProfileStat::End(&profiler, KvProfileStatId::Rlev);
    // End adds to currentMs instead of replacing it: 1500 and 250 counts give 1.5 + 0.25 = 1.75
    // ms.
    EXPECT_FLOAT_EQ(rlev.currentMs, 1.75f);
}

TEST_F(ProfilerTest, ReportStopwatchRunsAcrossFramesBesideTheTimings) {
    At(0);
    KvProfiler::BeginTimer(&profiler, u"ipcUpd");
    // Three stopwatches run at once here, with Think nested inside Postr. Each is found by its
    // name, so the order of stopping does not matter. Nothing folds the records between frames, so
    // currentMs keeps growing: 3 * 1 ms and 3 * 3 ms.
    for (int frame = 0; frame < 3; ++frame) {
        At(frame * 10000);
        KvProfileStat::Begin(&profiler, KvProfileStatId::Postr);
        KvProfileStat::Begin(&profiler, KvProfileStatId::Think);
        At(frame * 10000 + 1000);
        KvProfileStat::End(&profiler, KvProfileStatId::Think);
        At(frame * 10000 + 3000);
        KvProfileStat::End(&profiler, KvProfileStatId::Postr);
    }
    EXPECT_FLOAT_EQ(kvProfileStats[static_cast<u32>(KvProfileStatId::Think)].currentMs, 3.0f);
    EXPECT_FLOAT_EQ(kvProfileStats[static_cast<u32>(KvProfileStatId::Postr)].currentMs, 9.0f);
    At(1000000);
    EXPECT_FLOAT_EQ(KvProfiler::EndTimer(&profiler, u"ipcUpd"), 1000.0f);
    EXPECT_EQ(profiler.slotsInUse, 0u);
}

// There are eight slots. Starting a ninth name is dropped without pushing out a running one, and
// stopping it gives 0 like a stopwatch that was not started. The eight others keep their start
// times, so a8 still measures 2 ms.
TEST_F(ProfilerTest, NinthStopwatchStaysOutsideTheSlots) {
    const char16_t* names[9] = {u"a1", u"a2", u"a3", u"a4", u"a5", u"a6", u"a7", u"a8", u"a9"};
    At(0);
    for (const char16_t* name : names) {
        KvProfiler::BeginTimer(&profiler, name);
    }
    EXPECT_EQ(profiler.slotsInUse, 8u);
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(profiler.slots[i].nameHash, NameHash(names[i]));
    }
    At(2000);
    EXPECT_EQ(KvProfiler::EndTimer(&profiler, u"a9"), 0.0f);
    EXPECT_EQ(profiler.slotsInUse, 8u);
    EXPECT_FLOAT_EQ(KvProfiler::EndTimer(&profiler, u"a8"), 2.0f);
    EXPECT_EQ(profiler.slotsInUse, 7u);
}

// KvProfileStatId values index this table, and the statistics message sends its arrays in the same
// order. Moving a name would put its timings under another one in the report.
TEST_F(ProfilerTest, TableHoldsTheNineNamesInReportOrder) {
    const char* names[] = {"frame", "snd", "think", "lvl", "phys", "prer", "rlev", "rchr", "postr"};
    for (u32 i = 0; i < KvProfileStat::kCount; ++i) {
        std::string name;
        for (const char16_t* c = kvProfileStats[i].name; *c != 0; ++c) {
            name += static_cast<char>(*c);
        }
        EXPECT_EQ(name, names[i]);
        // The minimum starts high and the maximum at 0, so the first folded timing below 1000 ms
        // replaces the minimum.
        EXPECT_EQ(kvProfileStats[i].minMs, 1000.0f);
        EXPECT_EQ(kvProfileStats[i].maxMs, 0.0f);
    }
}

}
