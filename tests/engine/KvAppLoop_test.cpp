// The main loop: the frame's order of work, the frame clock, the level
// change, the ways out of the loop and their exit codes.

#include "engine/KvEngineTestApp.h"

#include "core/KvFixed.h"
#include "core/KvString.h"
#include "graphics/KvGraphics.h"
#include "support/KvTextUtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The timer period begins only once a start level is known: the run without one, tested below, has
// the first two entries but not the third.
const std::vector<std::string> kBeforeLoop = {
    "platform.PinToOneProcessor",
    "net.WaitForAllReady",
    "platform.BeginTimerPeriod",
};

// Steps 3 to 27 of a frame with the IDE link enabled; the level change sits
// between the leaderboard update and the input.
std::vector<std::string> FrameTrace(bool levelChange) {
    // The timing entries nest: postr spans the frame from the network update to the end of
    // drawing, with think around level.Update and rchr around graphics.EndFrame inside it. They
    // appear only while the IDE link is enabled.
    std::vector<std::string> trace = {
        "graphics.PumpMessages",
        "timing.begin.postr",
        "net.Update",
        "leaderboard.Update",
    };
    if (levelChange) {
        // The leaderboard is told twice, before the load and after it. The fatal-error test below
        // relies on OnLevelStart coming after the load, since it uses that entry as its marker.
        trace.insert(trace.end(), {
                                      "level.Reset",
                                      "input.Reset",
                                      "ide.Log",
                                      "leaderboard.OnLevelChange",
                                      "level.LoadLevelByName start",
                                      "leaderboard.OnLevelStart",
                                      "level.SetViewportPosition base 0,240 player 0",
                                  });
    }
    // Remote keys are applied after the local ones are polled, and the local keys are sent before
    // characters and level are updated. The IDE and the gui come last, outside the postr timing.
    trace.insert(trace.end(), {
                                  "input.PollKeys",
                                  "input.ApplyRemoteKeys",
                                  "input.PollMouse",
                                  "net.SendLocalKeys",
                                  "characters.Update",
                                  "timing.begin.think",
                                  "level.Update",
                                  "timing.end.think",
                                  "net.Flush",
                                  "timing.begin.frame",
                                  "timing.end.frame",
                                  "graphics.BeginFrame",
                                  "gui.Draw",
                                  "timing.begin.rchr",
                                  "graphics.EndFrame",
                                  "timing.end.rchr",
                                  "timing.end.postr",
                                  "ide.Update",
                                  "gui.Update",
                              });
    return trace;
}

// The same sequence is expected after a normal end, a fatal error and a missing start level.
// ide.Close comes last, after every other subsystem has shut down.
const std::vector<std::string> kShutdown = {
    "gui.Shutdown",        "editor.FreePlacements", "leaderboard.Shutdown",   "input.Destroy",      "tables.Shutdown",
    "net.Shutdown",        "characters.FreeTypeTable", "levels.FreeLevelList", "sound.Shutdown",
    "graphics.Shutdown",   "ide.Close",
};

// Joins the parts in the order given, so that an expected trace can mix the shared constants with
// short lists written in place.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const std::vector<std::string>& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

class MainLoopTest : public EngineTest {};

TEST_F(MainLoopTest, RunsTheFrameInItsFixedOrder) {
    MakePool(4096);
    MakeLevels({u"start"}, {7}, 0);
    // FrameTrace contains the timing entries, which would be missing from the trace if the link
    // stayed disabled.
    app->ideLink->enabled = 1;
    // The third pump ends the loop, so two whole frames run and the third leaves nothing but its
    // graphics.PumpMessages entry in the trace.
    Fakes().quitOnPump = 3;
    KvApp::Run(app);

    const std::vector<std::string> expected =
        Concat({kBeforeLoop, FrameTrace(true), FrameTrace(false), {"graphics.PumpMessages", "platform.EndTimerPeriod"},
                kShutdown});
    EXPECT_EQ(CallTrace(), expected);
    EXPECT_EQ(app->exitCode, 0);
    EXPECT_TRUE(Fakes().boxes.empty());
    ASSERT_EQ(Fakes().log.size(), 1u);
    EXPECT_EQ(Utf8(Fakes().log[0]), "INFO:Change to level: 'start'");
    EXPECT_EQ(app->graphics->presentedFrames, 2u);
}

TEST_F(MainLoopTest, TakesNoTimingsWithoutTheIdeLink) {
    MakePool(4096);
    MakeLevels({u"start"}, {7}, 0);
    Fakes().quitOnPump = 2;
    KvApp::Run(app);
    EXPECT_TRUE(TraceWithPrefix("timing.").empty());
    // A disabled link drops the timings but not the update itself, which still runs once in the
    // single frame that quitOnPump = 2 allows.
    EXPECT_EQ(TraceWithPrefix("ide.Update").size(), 1u);
}

TEST_F(MainLoopTest, ChangesLevelAtStepSixOfTheNextFrame) {
    MakePool(4096);
    MakeLevels({u"start", u"second"}, {7, 8}, 0);
    i32 frame = 0;
    Fakes().onFrame = [&] { ++frame; };
    // This runs inside characters.Update, which comes after the level-change step of the same
    // frame. The request therefore has to wait for the next frame.
    Fakes().onCharacters = [&] {
        if (frame == 2) {
            ChangeToLevel(app->level, u"second");
        }
    };
    Fakes().quitOnPump = 4;
    KvApp::Run(app);

    // The change asked for in frame 2 runs in frame 3, after the network and
    // leaderboard updates and before the input.
    const std::vector<std::string>& trace = CallTrace();
    std::vector<size_t> updates;
    // 0 doubles as "not found" for both indices. That works because the first entry of the trace
    // is platform.PinToOneProcessor, so neither a load nor a poll can sit at index 0.
    size_t load = 0;
    size_t pollAfterLoad = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i] == "leaderboard.Update") {
            updates.push_back(i);
        }
        if (trace[i] == "level.LoadLevelByName second") {
            load = i;
        }
        if (load != 0 && pollAfterLoad == 0 && trace[i] == "input.PollKeys") {
            pollAfterLoad = i;
        }
    }
    // Quitting at the fourth pump leaves three frames, so updates[2] belongs to frame 3. It has to
    // be an ASSERT because updates[2] is read below.
    ASSERT_EQ(updates.size(), 3u);
    ASSERT_NE(load, 0u);
    // Together the two bounds place the load between the last frame's leaderboard update and the
    // first key poll after it. Had no poll followed, pollAfterLoad would still be 0 and the second
    // check would fail.
    EXPECT_GT(load, updates[2]);
    EXPECT_LT(load, pollAfterLoad);
    ASSERT_EQ(Fakes().log.size(), 2u);
    EXPECT_EQ(Utf8(Fakes().log[1]), "INFO:Change to level: 'second'");
}

TEST_F(MainLoopTest, UnloadsALoadedLevelBeforeTheChangeAndAfterTheLoop) {
    MakePool(4096);
    MakeLevels({u"start"}, {7}, 0);
    // The fake keeps reporting a loaded level throughout the run, which is why the unload sequence
    // is expected twice. Runs that leave this unset show no unload entries at all.
    Fakes().levelLoaded = true;
    Fakes().quitOnPump = 2;
    KvApp::Run(app);
    const std::vector<std::string> unload = {"tables.UnloadAll", "sound.UnloadAll", "characters.UnloadAll",
                                             "level.Unload"};
    // Keeps only the entries whose relative order matters here, so that other work in the frame
    // does not have to be spelled out.
    std::vector<std::string> seen;
    for (const std::string& entry : CallTrace()) {
        if (entry == "tables.UnloadAll" || entry == "sound.UnloadAll" || entry == "characters.UnloadAll" ||
            entry == "level.Unload" || entry == "level.Reset" || entry == "platform.EndTimerPeriod") {
            seen.push_back(entry);
        }
    }
    EXPECT_EQ(seen, Concat({unload, {"level.Reset"}, unload, {"platform.EndTimerPeriod"}}));
}

TEST_F(MainLoopTest, EditModeUpdatesOnlyTheViewporter) {
    MakePool(4096);
    MakeLevels({u"start"}, {7}, 0);
    // runFlag starts at 0, which is edit mode. It turns to 1 once the second frame's network step
    // is recorded, still ahead of that frame's characters.Update, so one run covers a frame in
    // each mode.
    Fakes().onFrame = [&] { app->runFlag = Fakes().netUpdateDt.size() == 2 ? 1 : app->runFlag; };
    Fakes().quitOnPump = 3;
    KvApp::Run(app);
    ASSERT_EQ(Fakes().characterFilters.size(), 2u);
    EXPECT_EQ(Utf8(Fakes().characterFilters[0]), "viewporter");
    EXPECT_EQ(Utf8(Fakes().characterFilters[1]), "");
}

TEST_F(MainLoopTest, NoStartLevelShowsItsBoxAndRunsNoFrame) {
    MakePool(4096);
    MakeLevels({u"start"}, {7}, -1);
    // A made-up handle that is only compared: it shows that the box gets the main window as its
    // owner.
    TheApp()->graphics->mainWindow = reinterpret_cast<void*>(0x55);
    KvApp::Run(app);
    // The failure comes before the timer period begins, so there is neither a BeginTimerPeriod nor
    // an EndTimerPeriod, and no message pump. The full shutdown still follows, and the exit code
    // is 1.
    EXPECT_EQ(CallTrace(), Concat({{"platform.PinToOneProcessor", "net.WaitForAllReady", "platform.ShowErrorBox",
                                    "ide.SendExit"},
                                   kShutdown}));
    ASSERT_EQ(Fakes().boxes.size(), 1u);
    EXPECT_EQ(Fakes().boxes[0].owner, reinterpret_cast<void*>(0x55));
    EXPECT_EQ(Utf8(Fakes().boxes[0].caption), "KvEngine");
    EXPECT_EQ(Utf8(Fakes().boxes[0].text), "Startup level not found");
    EXPECT_EQ(app->exitCode, 1);
}

TEST_F(MainLoopTest, FatalErrorOfALevelChangeIsShownOnceAndEndsTheRun) {
    MakePool(4096);
    MakeLevels({u"start"}, {7}, 0);
    // RaiseFatalError returns to its caller, so the load finishes and OnLevelStart is still
    // recorded. The loop notices the error right after that, before it positions the viewport or
    // polls keys.
    Fakes().onLoadLevel = [&](const char16_t*) {
        KvApp::RaiseFatalError(app, u"Script Error:\r\nScript='%s', Function='%s'\r\n%s", u"hero", u"Jump",
                               u"(Ln 3) Error: ';' expected");
    };
    // A backstop: if the fatal error failed to end the loop, the fifth pump would, and the checks
    // below would fail instead of the test hanging.
    Fakes().quitOnPump = 5;
    KvApp::Run(app);
    ASSERT_EQ(Fakes().boxes.size(), 1u);
    EXPECT_EQ(Utf8(Fakes().boxes[0].text), "Script Error:\r\nScript='hero', Function='Jump'\r\n(Ln 3) Error: ';' expected");
    EXPECT_EQ(Utf8(Fakes().boxes[0].caption), "KvEngine");
    // Sound paused, box, IDE told, then the loop's end: no input of that frame.
    const std::vector<std::string> after = TraceWithPrefix("");
    std::vector<std::string> tail;
    bool seenStart = false;
    for (const std::string& entry : after) {
        if (entry == "leaderboard.OnLevelStart") {
            seenStart = true;
            continue;
        }
        if (seenStart) {
            tail.push_back(entry);
        }
    }
    EXPECT_EQ(tail, Concat({{"sound.PauseAll", "platform.ShowErrorBox", "ide.SendExit", "platform.EndTimerPeriod"},
                            kShutdown}));
    EXPECT_EQ(app->exitCode, 1);
}

// quitOnPump and ideClosesOnUpdate say at which call the fake ends the run, with 0 for never.
// frames is the number of network updates expected by then.
struct WayOutCase {
    const char* name;
    i32 quitOnPump;
    i32 ideClosesOnUpdate;
    bool linkEnabled;
    size_t frames;
};

TEST_F(MainLoopTest, AnOrderlyEndExitsWithZero) {
    // The pump opens a frame, so quitting at the third leaves 2 frames. The IDE update comes near
    // the end of a frame, so closing at the third still counts 3. In the last row the close at the
    // first update is ignored and the fourth pump ends the run after 3.
    const WayOutCase cases[] = {
        {"window closed", 3, 0, false, 2},
        {"IDE closed the connection", 0, 3, true, 3},
        {"closed flag without an enabled link is not an end", 4, 1, false, 3},
    };
    for (const WayOutCase& c : cases) {
        // The framework sets the fixture up once per test, so each row rebuilds it by hand to
        // start from a fresh app. The last SetUp is matched by the framework's own TearDown.
        TearDown();
        SetUp();
        MakePool(4096);
        MakeLevels({u"start"}, {7}, 0);
        app->ideLink->enabled = c.linkEnabled ? 1 : 0;
        Fakes().quitOnPump = c.quitOnPump;
        Fakes().ideClosesOnUpdate = c.ideClosesOnUpdate;
        KvApp::Run(app);
        EXPECT_EQ(app->exitCode, 0) << c.name;
        EXPECT_EQ(Fakes().netUpdateDt.size(), c.frames) << c.name;
        EXPECT_TRUE(Fakes().boxes.empty()) << c.name;
    }
}

// ---- Frame clock ----

struct DtCase {
    const char* name;
    // A recording uses steps of exactly 1/120 s, 35791394 units, whatever the clocks say;
    // otherwise the level-change frame gets 1/60 s, 71582788 units. The time scale halves the
    // second frame's step but leaves the level-change step alone.
    bool recording;
    KvFixed timeScale;
    i64 firstDt;            // of the level-change frame
    i64 secondDt;           // the next frame's, from the clock
};

TEST_F(MainLoopTest, FirstFrameAndLevelChangeUseTheFixedSteps) {
    // The fake clocks stand still: each measurement is the 1 us minimum,
    // 4294 units, from the multimedia timer alone.
    const DtCase cases[] = {
        {"play", false, {1, 0}, 71582788, 4294},
        {"half speed", false, {0, 0x80000000}, 71582788, 2147},
        {"recording", true, {1, 0}, 35791394, 35791394},
        {"recording at half speed", true, {0, 0x80000000}, 35791394, 17895697},
    };
    for (const DtCase& c : cases) {
        TearDown();
        SetUp();
        MakePool(4096);
        MakeLevels({u"start"}, {7}, 0);
        app->leaderboard->recording = c.recording ? 1 : 0;
        app->timeScale = c.timeScale;
        Fakes().quitOnPump = 3;
        KvApp::Run(app);
        ASSERT_EQ(Fakes().netUpdateDt.size(), 2u) << c.name;
        // The network update runs before the level change, so it still sees the initial 1/60 s
        // even in a recording. The gui update at the end of the same frame already sees firstDt.
        EXPECT_EQ(Fakes().netUpdateDt[0], 71582788) << c.name << ": the first frame";
        EXPECT_EQ(Fakes().netUpdateDt[1], c.secondDt) << c.name;
        ASSERT_EQ(Fakes().guiDt.size(), 2u);
        // The integer division cuts the step to five decimals before it becomes a float: 71582788
        // units give 1666, which is 0.01666.
        EXPECT_FLOAT_EQ(Fakes().guiDt[0], static_cast<float>(FixedToRaw(KvFixed{0, static_cast<u32>(c.firstDt)}) *
                                                               100000 / 4294967296LL / 100000.0))
            << c.name;
    }
}

TEST_F(MainLoopTest, FrameRateCapWaitsForTheShortestFrame) {
    MakePool(4096);
    MakeLevels({u"start"}, {7}, 0);
    // With the cap set, the loop reads the clocks again until the frame is long enough: 8 ms falls
    // short of the 8.33 ms of 1/120 s, so the ninth millisecond ends the wait.
    app->frameRateCap = 120;
    // Each reading of either clock advances it by 1 ms.
    Fakes().msStep = 1;
    Fakes().counterStep = 1000;
    Fakes().quitOnPump = 3;
    KvApp::Run(app);
    ASSERT_EQ(Fakes().netUpdateDt.size(), 2u);
    // 1/120 s needs 9 readings of 1 ms: floor(0.009 x 2^32).
    EXPECT_EQ(Fakes().netUpdateDt[1], 38654705);
}

// The weight is the counter's share of the result and is raised before it is used. For 20 ms on
// the timer and 10 ms on the counter it becomes 0.50043, and 20 - 10 x 0.50043 = 14.9957 ms, or
// 64405897 units. It grows by 0.65 per 30 s of timer time, up to 0.65, and drops to 0 when the
// counter stands still or passes 0.1 s, leaving the timer alone.
struct BlendCase {
    const char* name;
    double weightBefore;
    u32 previousMs;
    u32 nowMs;
    i64 counterDelta;       // counts at 1 MHz
    double weightAfter;
    u32 fraction;
};

TEST_F(MainLoopTest, BlendsTheTwoClocks) {
    // Fractions: floor(s x 2^32) of the exact blend, worked by hand.
    const BlendCase cases[] = {
        {"both clocks agree", 0.5, 0, 16, 16000, 0.5 + 0.016 * 0.65 / 30, 68719476},
        {"blend of 20 ms and 10 ms", 0.5, 0, 20, 10000, 0.5 + 0.020 * 0.65 / 30, 64405897},
        {"timer clamped to 0.1 s", 0.5, 0, 250, 50000, 0.5 + 0.1 * 0.65 / 30, 321657259},
        {"counter jumps past 0.1 s", 0.5, 0, 16, 200000, 0.0, 68719476},
        {"counter stands still", 0.5, 0, 16, 0, 0.0, 68719476},
        {"timer below 1 us", 0.5, 5, 5, 0, 0.0, 4294},
        {"a 0.3 s frame", 0.5, 0, 300, 300000, 0.0, 429496729},
        {"weight stops at 0.65", 0.649, 0, 100, 100000, 0.65, 429496729},
        {"weight grows again from 0", 0.0, 0, 10, 10000, 0.01 * 0.65 / 30, 42949672},
        {"timer wraps around", 0.5, 0xFFFFFFF0u, 0, 16000, 0.5 + 0.016 * 0.65 / 30, 68719476},
    };
    for (const BlendCase& c : cases) {
        // One count is one microsecond at this frequency. All inputs are set again for each row
        // because BlendFrameTime changes the weight and stores the new readings.
        app->counterFrequency = 1000000;
        app->counterWeight = c.weightBefore;
        app->previousMs = c.previousMs;
        app->previousCounter = 1000;
        const KvFixed s = KvApp::BlendFrameTime(app, c.nowMs, 1000 + c.counterDelta);
        EXPECT_EQ(s.whole, 0) << c.name;
        EXPECT_EQ(s.fraction, c.fraction) << c.name;
        EXPECT_NEAR(app->counterWeight, c.weightAfter, 1e-12) << c.name;
        EXPECT_EQ(app->currentMs, c.nowMs) << c.name;
        EXPECT_EQ(app->currentCounter, 1000 + c.counterDelta) << c.name;
    }
}

struct FinishCase {
    const char* name;
    KvFixed elapsed;
    KvFixed timeScale;
    bool movie;
    KvFixed dt;
    KvFixed total;
};

TEST_F(MainLoopTest, FinishesTheFrameTime) {
    const FinishCase cases[] = {
        {"0.1 s is cut to 1/20", {0, 429496729}, {1, 0}, false, {0, 214748364}, {0, 214748364}},
        {"1/20 x 0.5", {0, 429496729}, {0, 0x80000000}, false, {0, 107374182}, {0, 214748364}},
        {"half speed keeps the total unscaled", {0, 71582788}, {0, 0x80000000}, false, {0, 35791394}, {0, 71582788}},
        {"double speed", {0, 71582788}, {2, 0}, false, {0, 143165576}, {0, 71582788}},
        {"a movie runs at exactly 1/120", {0, 71582788}, {1, 0}, true, {0, 35791394}, {0, 35791394}},
        {"... times the scale", {0, 4294}, {0, 0x80000000}, true, {0, 17895697}, {0, 35791394}},
        {"stopped time", {0, 71582788}, {0, 0}, false, {0, 0}, {0, 71582788}},
    };
    for (const FinishCase& c : cases) {
        app->timeScale = c.timeScale;
        app->totalGameTime = kFixedZero;
        // While a movie plays, the measured time is replaced by 1/120 s for both dt and the total,
        // which keeps playback independent of the machine's speed.
        app->leaderboard->playing = c.movie ? 1 : 0;
        // The seed is shared static state, so it is reset for each row. Every frame must advance
        // it by exactly one step, even with stopped time; code that draws an extra number here
        // would shift the whole sequence.
        KvRandom::seed = 0xA1B2C3D4;
        KvApp::FinishFrameTime(app, c.elapsed);
        EXPECT_EQ(app->dt, c.dt) << c.name;
        EXPECT_EQ(app->totalGameTime, c.total) << c.name;
        EXPECT_EQ(KvRandom::seed, 0xE28EA347u) << c.name << ": one random step";
    }
}

TEST_F(MainLoopTest, PauseAndResumeRestartTheClock) {
    Fakes().ms = 5000;
    Fakes().counter = 777;
    app->currentMs = 40;
    app->previousMs = 30;
    KvApp::Pause(app);
    EXPECT_EQ(app->paused, 1);
    KvApp::Resume(app);
    EXPECT_EQ(app->paused, 0);
    EXPECT_EQ(app->previousCounter, 777);
    // Adding this offset to the millisecond clock makes it read 0 at the moment of resuming; the
    // subtraction wraps to 4294962296 by design. With both readings at 0 and the counter taken
    // afresh, the length of the pause does not enter the next frame time.
    EXPECT_EQ(app->msOffset, 0u - 5000u);
    EXPECT_EQ(app->currentMs, 0u);
    EXPECT_EQ(app->previousMs, 0u);
    EXPECT_EQ(TraceWithPrefix("sound."), (std::vector<std::string>{"sound.PauseAll", "sound.ResumeAll"}));
}

}
