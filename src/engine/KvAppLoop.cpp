// The main loop: the frame's fixed order of work, the frame clock, the level
// change, and pause and resume.

#include "engine/KvApp.h"

#include "audio/KvSoundInstance.h"
#include "audio/KvSoundManager.h"
#include "characters/KvCharacterManager.h"
#include "core/KvHeap.h"
#include "engine/KvEnginePlatform.h"
#include "engine/KvFatal.h"
#include "graphics/KvGraphics.h"
#include "ide/KvIdeLink.h"
#include "ide/KvProfiler.h"
#include "input/KvInput.h"
#include "leaderboard/KvLeaderboard.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelList.h"
#include "net/KvNet.h"
#include "script/runtime/KvScriptTimers.h"
#include "tables/KvDataTables.h"
#include "tweak/KvTweakGui.h"

#include <cstring>

namespace {

// Frame timings are taken only while the IDE link is enabled.
void BeginTiming(KvApp* app, KvProfileStatId id) {
    // The profiler is handed one id per call; EndTiming makes the same enabled test, so a disabled
    // link costs a frame no timing work.
    if (app->ideLink->enabled != 0) {
        KvProfileStat::Begin(app->profiler, id);
    }
}

void EndTiming(KvApp* app, KvProfileStatId id) {
    if (app->ideLink->enabled != 0) {
        KvProfileStat::End(app->profiler, id);
    }
}

// The game view at the view's place in the window: the level drawn at the
// renderer's scale inside the margin the tuning GUI keeps around it.
void UnloadLevelData(KvApp* app) {
    // Both callers, Run and ChangeLevel, test KvLevel::IsLoaded first. The level itself goes last,
    // after the tables, sounds and characters.
    KvDataTables::UnloadAll(app->dataTables);
    KvSoundManager::UnloadAll(app->sound);
    UnloadAllCharacters();
    KvLevel::Unload(app->level);
}

}

void KvApp::Run(KvApp* app) {
    // BlendFrameTime subtracts performance-counter readings from each other; pinning the thread
    // makes them come from one processor.
    KvEnginePlatform::PinToOneProcessor();
    KvNet::WaitForAllReady(app->net);
    KvHeap::SetMark(app->generalPool, u"lev2levBase");

    // The start level must be chosen before Run, since the first RunFrame loads it from this
    // index. This exit comes before the timer period is raised, so there is no period to give
    // back.
    if (app->level->pendingLevelIndex < 0) {
        ShowErrorBox(u"Startup level not found");
        KvIdeLink::SendExit(app->ideLink);
        app->exitCode = 1;
        Shutdown(app);
        return;
    }

    u32 period = 0;
    // The period is remembered only when raising it worked, so the end of Run gives back just what
    // was taken.
    if (KvEnginePlatform::BeginTimerPeriod(&period)) {
        app->timerPeriod = period;
        app->timerPeriodRaised = 1;
    }
    RestartClock(app);
    // Relies on RestartClock having just stored the counter, whose low 32 bits become the seed.
    KvRandom::seed = static_cast<u32>(app->previousCounter);
    // No frame has been measured yet, so the first one gets a fixed 1/60 s.
    app->dt = kFrameTime60;

    for (;;) {
        KvGraphics::PumpMessages(app->graphics);
        if (app->graphics->quitFlag != 0 || (app->ideLink->enabled != 0 && app->ideLink->connectionClosed != 0)) {
            break;
        }
        if (!RunFrame(app)) {
            break;
        }
    }

    // A quit seen by the first message pump ends the loop before RunFrame has loaded a level.
    if (KvLevel::IsLoaded(app->level)) {
        UnloadLevelData(app);
    }
    if (app->timerPeriodRaised != 0) {
        KvEnginePlatform::EndTimerPeriod(app->timerPeriod);
        app->timerPeriodRaised = 0;
    }
    Shutdown(app);
}

// Game time runs one frame behind: the updates here use the dt left by the previous frame, and the
// measurement at the end sets dt for the next. A pending level change comes before input, timers
// and characters, so these already work on the new level.
bool KvApp::RunFrame(KvApp* app) {
    KvGraphics* graphics = app->graphics;
    KvInput* input = app->input;
    KvLeaderboard* board = app->leaderboard;
    KvLevel* level = app->level;
    KvNet* net = app->net;

    BeginTiming(app, KvProfileStatId::Postr);
    KvNet::Update(net, app->dt);
    KvLeaderboard::Update(board, app->dt);

    if (level->pendingLevelIndex >= 0) {
        ChangeLevel(app);
        if (app->fatalFlag != 0) {
            // The loop stands still while the modal box is open, so the sounds are paused before
            // it is shown.
            KvSoundManager::PauseAll(app->sound, nullptr);
            ShowErrorBox(app->fatalText);
            KvIdeLink::SendExit(app->ideLink);
            app->exitCode = 1;
            return false;
        }
        // Keeps the loading time out of the game: dt becomes a fixed step, and the restarted clock
        // makes this frame's measurement begin here.
        app->dt = MovieActive(app) ? kFrameTime120 : kFrameTime60;
        RestartClock(app);
        SetViewportPosition(level, KvVector{FixedFromInt(0), FixedFromInt(240)}, u"base", 0);
    }

    KvInput::PollKeys(input);
    KvInput::ApplyRemoteKeys(input);
    KvInput::PollMouse(input);

    board->framesSinceToggle += 1;
    if (board->playing != 0) {
        KvLeaderboard::ApplyInputToggles(board, input);
        KvLeaderboard::ApplyMouseDelta(board, input);
    }

    KvNet::SendLocalKeys(KvInput::KeyTable(input, net->localPlayer), net);

    // Script timers stand still in edit mode. Characters are still updated then, but with the name
    // "viewporter" passed in place of null.
    if (app->runFlag != 0) {
        KvTimerPool::Update(app->scriptHost, app->dt);
    }
    KvCharacterManager::Update(app->characters, app->dt, app->runFlag != 0 ? nullptr : u"viewporter");

    BeginTiming(app, KvProfileStatId::Think);
    KvLevel::Update(level, app->dt);
    EndTiming(app, KvProfileStatId::Think);

    KvNet::Flush(net);

    BeginTiming(app, KvProfileStatId::Frame);
    KvSoundManager* sound = app->sound;
    for (i32 i = 0; i < sound->soundCount; ++i) {
        if (sound->sounds[i].instance != nullptr) {
            KvSoundInstance::UpdateStream(sound->sounds[i].instance);
        }
    }
    EndTiming(app, KvProfileStatId::Frame);

    KvGraphics::BeginFrame(graphics);
    // The GUI's game display draws the game view.
    KvTweakGui::Draw();
    BeginTiming(app, KvProfileStatId::Rchr);
    // Mouse positions are unscaled: at scale 2, (100, 60) is drawn at (200, 120). A negative
    // mouseX draws no cursor. Coming after the GUI's drawing puts the cursor on top of it.
    if (board->playing != 0 && graphics->replayCursorVisible != 0 && input->mouseX >= 0) {
        const i32 scale = KvGraphics::GetScale(graphics);
        KvGraphics::DrawCursor(graphics, input->mouseX * scale, input->mouseY * scale);
    }
    KvGraphics::EndFrame(graphics);
    graphics->presentedFrames += 1;
    EndTiming(app, KvProfileStatId::Rchr);
    EndTiming(app, KvProfileStatId::Postr);

    KvIdeLink::Update(app->ideLink, app->dt);

    // The GUI's dt is cut to 10-microsecond steps.
    KvTweakGui::Update(static_cast<float>(FixedMul(app->dt, FixedFromInt(100000)).whole / 100000.0));

    // Has to be read before measuring, because BlendFrameTime divides by it.
    app->counterFrequency = KvEnginePlatform::CounterFrequency();
    KvFixed elapsed = MeasureFrameTime(app);
    if (app->frameRateCap > 0) {
        const KvFixed shortest = FixedDiv(kFixedOne, FixedFromInt(app->frameRateCap));
        // Waits by measuring again from the same previous readings. A cap of 50 gives a shortest
        // frame of 0.02 s; 0 or -1 skips the wait.
        while (FixedLess(elapsed, shortest)) {
            elapsed = MeasureFrameTime(app);
        }
    }
    // The readings become the new baseline only after the wait, so the time waited counts as part
    // of this frame.
    app->previousCounter = app->currentCounter;
    app->previousMs = app->currentMs;
    FinishFrameTime(app, elapsed);
    return true;
}

// ---- Frame clock ----

KvFixed KvApp::MeasureFrameTime(KvApp* app) {
    const u32 nowMs = KvEnginePlatform::Milliseconds() + app->msOffset;
    const i64 nowCounter = KvEnginePlatform::CounterNow();
    return BlendFrameTime(app, nowMs, nowCounter);
}

// Mixes two clocks: the millisecond timer gives t, the performance counter gives q, and
// counterWeight decides how much q counts. The previous readings are left alone, so it can be
// called repeatedly within one frame.
KvFixed KvApp::BlendFrameTime(KvApp* app, u32 nowMs, i64 nowCounter) {
    app->currentMs = nowMs;
    double t = static_cast<double>(static_cast<u32>(app->currentMs - app->previousMs)) / 1000.0;
    if (t < 0.000001) {
        t = 0.000001;
    } else if (t > 0.1) {
        t = 0.1;
    }
    app->currentCounter = nowCounter;
    const double q = static_cast<double>(app->currentCounter - app->previousCounter) /
                     static_cast<double>(app->counterFrequency);
    // A zero frequency makes q infinite or not a number, which fails this test as well; the weight
    // then drops to 0 and the timer alone counts.
    if (q >= 0.000001 && q <= 0.1) {
        // Trust in the counter is regained slowly: a reading with t = 0.016 adds about 0.00035, up
        // to the limit of 0.65.
        app->counterWeight += t * 0.65 / 30.0;
        if (app->counterWeight > 0.65) {
            app->counterWeight = 0.65;
        }
    } else {
        app->counterWeight = 0.0;
    }
    const double w = app->counterWeight;
    double s = w == 0.0 ? t : (1.0 - w) * t + w * q;

    // The fraction's 32 bits, most significant first.
    u32 fraction = 0;
    // Both inputs are at most 0.1, so the whole part is 0. For s = 0.0625, three doublings reach
    // 0.5 at bit 28, giving 268435456, which is 2^32 / 16.
    for (i32 bit = 31; bit >= 0; --bit) {
        if (s >= 0.5) {
            fraction |= 1u << bit;
            s -= 0.5;
        }
        s *= 2.0;
    }
    return KvFixed{0, fraction};
}

void KvApp::FinishFrameTime(KvApp* app, KvFixed elapsed) {
    if (FixedLess(kFrameTimeMax, elapsed)) {
        elapsed = kFrameTimeMax;
    }
    KvRandom::Step();
    // Movies replace the measured time with a fixed step, so recording and playback advance
    // equally whatever the machine's speed.
    if (MovieActive(app)) {
        elapsed = kFrameTime120;
    }
    app->totalGameTime = FixedAdd(app->totalGameTime, elapsed);
    app->dt = FixedMul(elapsed, app->timeScale);
}

// The offset works by unsigned wraparound: at 5000 ms it is 4294962296, and a reading of 5016 then
// sums to 16. The counter weight is kept.
void KvApp::RestartClock(KvApp* app) {
    app->previousCounter = KvEnginePlatform::CounterNow();
    app->msOffset = 0u - KvEnginePlatform::Milliseconds();
    app->currentMs = 0;
    app->previousMs = 0;
}

bool KvApp::MovieActive(const KvApp* app) {
    return app->leaderboard->recording != 0 || app->leaderboard->playing != 0;
}

// ---- Level change ----

void KvApp::ChangeLevel(KvApp* app) {
    KvLevel* level = app->level;
    const i32 index = level->pendingLevelIndex;
    // An index outside the list just cancels the request, and the current level stays loaded.
    if (index < 0 || index >= kvLevelList.count) {
        level->pendingLevelIndex = -1;
        return;
    }
    const char16_t* name = KvLevelList::Name(&kvLevelList.entries[index]);

    if (KvLevel::IsLoaded(level)) {
        UnloadLevelData(app);
    }
    // Wipes the manager's whole record, so the old level's characters must have been unloaded
    // before this.
    std::memset(app->characters, 0, sizeof(*app->characters));
    KvLevel::Reset(level);
    KvInput::Reset(app->input);
    KvTimerPool::Clear(app->scriptHost);
    KvIdeLink::Log(app->ideLink, 0, u"Change to level: '%s'", name);
    KvLeaderboard::OnLevelChange(app->leaderboard);
    KvLevel::LoadLevelByName(level, name);
    KvLeaderboard::OnLevelStart(app->leaderboard);
}

// ---- Pause and resume ----

void KvApp::Pause(KvApp* app) {
    KvSoundManager::PauseAll(app->sound, nullptr);
    app->paused = 1;
}

// Restarting the clock makes the next measurement count from here instead of including the pause.
void KvApp::Resume(KvApp* app) {
    KvSoundManager::ResumeAll(app->sound, nullptr);
    RestartClock(app);
    app->paused = 0;
}
