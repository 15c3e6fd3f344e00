// Recording fakes of the engine shell's collaborators.

#include "support/KvEngineFakes.h"

#include "audio/KvSoundInstance.h"
#include "audio/KvSoundManager.h"
#include "characters/KvCharacterManager.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "engine/KvApp.h"
#include "engine/KvEnginePlatform.h"
#include "gamedata/KvGameDef.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvRendererD3D.h"
#include "ide/KvIdeDebug.h"
#include "ide/KvIdeLink.h"
#include "ide/KvProfiler.h"
#include "input/KvInput.h"
#include "leaderboard/KvLeaderboard.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelBuiltins.h"
#include "levels/KvLevelList.h"
#include "net/KvNet.h"
#include "support/KvCallTrace.h"
#include "support/KvTextUtf8.h"
#include "tables/KvDataTables.h"
#include "tweak/KvEditor.h"
#include "tweak/KvTweakGui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Lets a test run the engine shell without a real window, sound device, network or IDE. Most
// functions here append a name to the call trace and do little else; others also answer from, or
// record into, the one KvEngineFakes object that Fakes returns. A test sets its fields first, can
// act in the middle of a run through hooks such as onFrame and onBox, and afterwards reads the
// trace and the recorded lists. That object and the trace outlive a single test, so tests sharing
// a process need ResetFakes between them.
KvEngineFakes& Fakes() {
    static KvEngineFakes fakes;
    return fakes;
}

// Assigning a default-built object restores the knobs, counters, recorded lists and hooks
// together, and a reference obtained from Fakes() earlier stays valid. The level list lives
// outside that object and keeps its contents.
void ResetFakes() {
    Fakes() = KvEngineFakes();
    ClearCallTrace();
}

namespace {

void T(const char* name) {
    TraceCall(name);
}

// Backing text for kvLevelList.strings: the level names back to back, each with a closing zero. It
// has to outlive BuildLevelList, because the list keeps a raw pointer into it.
std::vector<char16_t> levelStrings;

}

// ---- Platform ----

namespace KvEnginePlatform {

bool ClaimSingleInstance() {
    T("platform.ClaimSingleInstance");
    return Fakes().instanceFree;
}

void ShowInstanceRunning() {
    T("platform.ShowInstanceRunning");
    // Recorded with a null owner. Unlike ShowErrorBox, this neither prints the box nor runs onBox.
    Fakes().boxes.push_back({nullptr, u"Error", u"An instance is already running."});
}

const char16_t* CommandLine() {
    return Fakes().commandLine;
}

const void* LockResource(u32 id, u32* size) {
    // A null pack pointer makes its resource count as missing: the call then falls through to size
    // 0 and a null result, the same answer as for an unknown id.
    if (id == 300 && Fakes().packInfo != nullptr) {
        *size = Fakes().packInfoSize;
        return Fakes().packInfo;
    }
    if (id == 301 && Fakes().packData != nullptr) {
        *size = Fakes().packDataSize;
        return Fakes().packData;
    }
    *size = 0;
    return nullptr;
}

i64 CounterFrequency() {
    return Fakes().frequency;
}

i64 CounterNow() {
    // The reading is taken before the step is added: with counter 0 and counterStep 100, three
    // calls give 0, 100 and 200. With a step of 0 the clock stands still unless the test moves it.
    const i64 now = Fakes().counter;
    Fakes().counter += Fakes().counterStep;
    return now;
}

u32 Milliseconds() {
    const u32 now = Fakes().ms;
    Fakes().ms += Fakes().msStep;
    return now;
}

bool BeginTimerPeriod(u32* period) {
    T("platform.BeginTimerPeriod");
    *period = 1;
    // The period is written even when the answer is false, so only the return value tells the
    // caller whether it succeeded.
    return Fakes().timerPeriodAvailable;
}

void EndTimerPeriod(u32 period) {
    T("platform.EndTimerPeriod");
}

void PinToOneProcessor() {
    T("platform.PinToOneProcessor");
}

void StartWinsock() {
    T("platform.StartWinsock");
}

void InstallExceptionPrompt() {
    T("platform.InstallExceptionPrompt");
}

bool WindowExists(u32 window) {
    return Fakes().windowExists;
}

void ShowErrorBox(void* owner, const char16_t* text, const char16_t* caption) {
    T("platform.ShowErrorBox");
    // The struct holds the caption before the text, the reverse of this function's parameters.
    Fakes().boxes.push_back({owner, caption, text});
    // Death tests read the box from stderr.
    std::fprintf(stderr, "box [%s] %s\n", Utf8(caption).c_str(), Utf8(text).c_str());
    // Runs last, when the box is already in the list, so the hook can inspect boxes.back(). It
    // runs on the caller's stack, before ShowErrorBox returns.
    if (Fakes().onBox) {
        Fakes().onBox();
    }
}

void ExitProcess(i32 code) {
    std::fprintf(stderr, "exit %d\n", code);
    std::fflush(stderr);
    // _Exit skips destructors and atexit handlers, so the message is flushed by hand first. The
    // whole process ends here, so a test can reach this line only in a child process, as a death
    // test does.
    std::_Exit(code);
}

}

// ---- Window ----

void KvGraphics::Construct(KvGraphics* graphics) {
    std::memset(graphics, 0, sizeof(*graphics));
    graphics->replayCursorVisible = 1;
}

void KvGraphics::Init(KvGraphics* graphics, void* parentWindow, const char16_t* title) {
    T("graphics.Init");
    graphics->parentWindow = parentWindow;
    // The default handle is an arbitrary non-null number, fit for comparing and passing on but
    // never for dereferencing.
    graphics->mainWindow = Fakes().mainWindow;
}

void KvGraphics::PumpMessages(KvGraphics* graphics) {
    T("graphics.PumpMessages");
    Fakes().pumps += 1;
    // The count goes up before the comparison, so quitOnPump 1 means the first call. Later pumps
    // set the flag again, so clearing quitFlag alone does not cancel the request.
    if (Fakes().quitOnPump != 0 && Fakes().pumps >= Fakes().quitOnPump) {
        graphics->quitFlag = 1;
    }
}

void KvGraphics::Shutdown(KvGraphics* graphics) {
    T("graphics.Shutdown");
    graphics->mainWindow = nullptr;
}

void KvGraphics::BeginFrame(KvGraphics* graphics) {
    T("graphics.BeginFrame");
}

void KvGraphics::EndFrame(KvGraphics* graphics) {
    T("graphics.EndFrame");
}

void KvGraphics::DrawCursor(KvGraphics* graphics, i32 x, i32 y) {
    T("graphics.DrawCursor");
}

i32 KvGraphics::GetScale(const KvGraphics* graphics) {
    return 2;
}

void KvGraphics::BuildTextureTable(KvGraphics* graphics, const KvGameDef* game) {
    T("graphics.BuildTextureTable");
}

// The game view draws nothing without a level; these stay out of the trace.
void KvRendererD3D::BeginGameView(i32 x, i32 y, i32 w, i32 h, KvRendererBase* renderer) {}

void KvGraphics::RenderLevel(KvGraphics* graphics) {}

namespace KvView {
i32 width = 0;
i32 height = 0;
}

// ---- IDE link ----

void KvIdeLink::Construct(KvIdeLink* link) {
    std::memset(link, 0, sizeof(*link));
    link->debuggerReply = 1;
}

void KvIdeLink::Open(KvIdeLink* link, u32 ideWindow) {
    T("ide.Open");
    Fakes().openedWindow = ideWindow;
    // Whether the link comes up depends on the ideOpens knob alone. The window number is only
    // recorded, and a refused open records it too.
    link->enabled = Fakes().ideOpens ? 1 : 0;
}

void KvIdeLink::Close(KvIdeLink* link) {
    T("ide.Close");
}

void KvIdeLink::Log(KvIdeLink* link, i32 level, const char16_t* format, ...) {
    T("ide.Log");
    char16_t text[kTextLength];
    va_list args;
    va_start(args, format);
    // Uses the link's own line format, so a test compares complete lines: level 1 with the text
    // "x" is stored as "WARN:x".
    FormatLogLine(text, level, format, args);
    va_end(args);
    Fakes().log.push_back(text);
}

// Writes the level word and a colon, then formats the message into the room that is left. The
// result is the length of the prefix, which is where the message starts: 5 for "WARN:". The buffer
// must hold kTextLength characters.
i32 KvIdeLink::FormatLogLine(char16_t* text, i32 level, const char16_t* format, va_list args) {
    static const char16_t* const words[3] = {u"INFO", u"WARN", u"EROR"};
    // A level outside 0 to 2 is shown as INFO, which keeps the index inside the table.
    const i32 prefix = FormatW(text, kTextLength, u"%s:", words[level < 0 || level > 2 ? 0 : level]);
    FormatArgsW(text + prefix, kTextLength - prefix, format, args);
    return prefix;
}

void KvIdeLink::Update(KvIdeLink* link, KvFixed dt) {
    T("ide.Update");
    Fakes().ideUpdates += 1;
    // Counts like the window pump: 1 closes the connection during the first Update, and each later
    // Update sets the flag again.
    if (Fakes().ideClosesOnUpdate != 0 && Fakes().ideUpdates >= Fakes().ideClosesOnUpdate) {
        link->connectionClosed = 1;
    }
}

void KvIdeLink::SendExit(KvIdeLink* link) {
    T("ide.SendExit");
    // Printed as well as traced, because the trace is lost with the process if an exit follows. A
    // death test can still find this line on stderr.
    std::fprintf(stderr, "ide.SendExit\n");
}

void KvIdeDebug::Attach(KvIdeLink* link, KvScriptHost* host, const char16_t* (*typeNameOf)(const KvCharacter*)) {
    T("ide.AttachDebugger");
}

const char16_t* KvIdeDebug::CharacterTypeName(const KvCharacter* c) {
    return u"";
}

void KvProfileStat::Begin(KvProfiler* profiler, KvProfileStatId id) {
    // No time is measured; the trace gets the stat's name, such as "timing.begin.frame" for id 0.
    // The id indexes the table directly, so it must be below kCount.
    TraceCall(std::string("timing.begin.") + Utf8(kvProfileStats[static_cast<u32>(id)].name));
}

void KvProfileStat::End(KvProfiler* profiler, KvProfileStatId id) {
    TraceCall(std::string("timing.end.") + Utf8(kvProfileStats[static_cast<u32>(id)].name));
}

// The entries must stay in the order of KvProfileStatId, since Begin and End use the id as the
// index. A swapped pair would put the wrong names in the trace.
KvProfileStat kvProfileStats[KvProfileStat::kCount] = {
    {u"frame", 0, 1000, 0, 0, 0}, {u"snd", 0, 1000, 0, 0, 0},  {u"think", 0, 1000, 0, 0, 0},
    {u"lvl", 0, 1000, 0, 0, 0},   {u"phys", 0, 1000, 0, 0, 0}, {u"prer", 0, 1000, 0, 0, 0},
    {u"rlev", 0, 1000, 0, 0, 0},  {u"rchr", 0, 1000, 0, 0, 0}, {u"postr", 0, 1000, 0, 0, 0},
};

// ---- Levels ----

KvLevelList kvLevelList = {0, nullptr, nullptr};

void KvLevel::Reset(KvLevel* level) {
    T("level.Reset");
    std::memset(level, 0, sizeof(*level));
    // Zero is the index of the first level in the list, so "no level pending" needs -1 and must be
    // set after the memset.
    level->pendingLevelIndex = -1;
    level->levelMusicUid = -1;
    level->blockAnimationSpeed = kFixedOne;
}

bool KvLevel::IsLoaded(const KvLevel* level) {
    return Fakes().levelLoaded;
}

void KvLevel::LoadLevelByName(KvLevel* level, const char16_t* name) {
    TraceCall("level.LoadLevelByName " + Utf8(name));
    // Loading does not change what IsLoaded answers. A test that wants the level to count as
    // loaded sets levelLoaded itself, for instance in this hook, which runs before the call
    // returns.
    if (Fakes().onLoadLevel) {
        Fakes().onLoadLevel(name);
    }
}

void KvLevel::Unload(KvLevel* level) {
    T("level.Unload");
}

void KvLevel::Update(KvLevel* level, KvFixed dt) {
    T("level.Update");
}

u32 KvLevel::InternCollisionTag(KvLevel* level, const char16_t* name) {
    return 0;
}

const char16_t* KvLevel::CollisionTagName(const KvLevel* level, u32 id) {
    return nullptr;
}

void SetViewportPosition(KvLevel* level, KvVector position, const char16_t* layer, i32 player) {
    // Only the whole part of each coordinate goes into the trace, so two positions that differ by
    // a fraction alone look the same.
    TraceCall("level.SetViewportPosition " + Utf8(layer) + " " + std::to_string(position.x.whole) + "," +
              std::to_string(position.y.whole) + " player " + std::to_string(player));
}

const char16_t* KvLevelList::Name(const KvLevelListEntry* entry) {
    return kvLevelList.strings + entry->nameOffset;
}

void BuildLevelList(const KvGameDef* game) {
    T("levels.BuildLevelList");
    static std::vector<KvLevelListEntry> entries;
    entries.clear();
    levelStrings.clear();
    for (size_t i = 0; i < Fakes().levelNames.size(); ++i) {
        // The offset counts characters, not bytes, and includes the closing zeros: the names "ab"
        // and "c" start at 0 and 3.
        const u32 offset = static_cast<u32>(levelStrings.size());
        levelStrings.insert(levelStrings.end(), Fakes().levelNames[i].begin(), Fakes().levelNames[i].end());
        levelStrings.push_back(0);
        // The uid is taken by the same index as the name, so levelUids needs at least as many
        // entries as levelNames.
        entries.push_back({offset, offset, Fakes().levelUids[i]});
    }
    // The pointers are taken only after the last insertion, because a growing vector may move its
    // storage. They hold until the next BuildLevelList.
    kvLevelList.count = static_cast<i32>(entries.size());
    kvLevelList.entries = entries.data();
    kvLevelList.strings = levelStrings.data();
}

i32 ChangeToLevel(KvLevel* level, const char16_t* name) {
    TraceCall("levels.ChangeToLevel " + Utf8(name));
    // Cleared before the search, so an unknown name leaves no level pending and returns 0. If a
    // name occurs twice, the first entry wins. Nothing is loaded here; only the index is noted.
    level->pendingLevelIndex = -1;
    for (i32 i = 0; i < kvLevelList.count; ++i) {
        if (EqualW(KvLevelList::Name(&kvLevelList.entries[i]), name)) {
            level->pendingLevelIndex = i;
            return 1;
        }
    }
    return 0;
}

void FreeLevelList() {
    T("levels.FreeLevelList");
    // Only detaches the list. The vectors behind it keep their storage and are cleared by the next
    // BuildLevelList.
    kvLevelList = {0, nullptr, nullptr};
}

void KvLevelBuiltins::Install() {}

// ---- Characters ----

void KvCharacterManager::Update(KvCharacterManager* manager, KvFixed dt, const char16_t* typeFilter) {
    T("characters.Update");
    // A null filter is stored as an empty string, because a u16string cannot be built from null.
    // The entry is added before the hook runs, so the hook finds its own call at the back.
    Fakes().characterFilters.push_back(typeFilter != nullptr ? typeFilter : u"");
    if (Fakes().onCharacters) {
        Fakes().onCharacters();
    }
}

void UnloadAllCharacters() {
    T("characters.UnloadAll");
}

void BuildCharacterTypeTable(const KvGameDef* game) {
    T("characters.BuildTypeTable");
}

void FreeCharacterTypeTable() {
    T("characters.FreeTypeTable");
}

// Installs nothing: the shell's tests run no script for a character.
void InstallCharacterServices(KvScriptHost* host) {}

// ---- Input ----

void KvInput::Reset(KvInput* input) {
    T("input.Reset");
    // Only the mouse position is set; the other fields keep whatever they held.
    input->mouseX = -1;
    input->mouseY = -1;
}

void KvInput::Create(KvInput* input, const KvGameDef* game) {
    T("input.Create");
}

void KvInput::PollKeys(KvInput* input) {
    T("input.PollKeys");
}

void KvInput::ApplyRemoteKeys(KvInput* input) {
    T("input.ApplyRemoteKeys");
}

void KvInput::PollMouse(KvInput* input) {
    T("input.PollMouse");
}

KvKeyTable* KvInput::KeyTable(KvInput* input, i32 player) {
    // No player has a key table here, so code that asks for one gets null.
    return nullptr;
}

void KvInput::Destroy(KvInput* input) {
    T("input.Destroy");
}

// ---- Network ----

void KvNet::Start(KvNet* net) {
    T("net.Start");
}

void KvNet::WaitForAllReady(KvNet* net) {
    T("net.WaitForAllReady");
}

void KvNet::Update(KvNet* net, KvFixed dt) {
    T("net.Update");
    // Kept as the raw integer, so tests can compare steps exactly, without rounding. It is stored
    // before onFrame runs, so the hook sees the current step as the last entry.
    Fakes().netUpdateDt.push_back(FixedToRaw(dt));
    if (Fakes().onFrame) {
        Fakes().onFrame();
    }
}

void KvNet::SendLocalKeys(const KvKeyTable* keys, KvNet* net) {
    T("net.SendLocalKeys");
}

void KvNet::Flush(KvNet* net) {
    T("net.Flush");
}

void KvNet::Shutdown(KvNet* net) {
    T("net.Shutdown");
}

// Installed as handlers at start-up; no peer ever calls them here.
void KvNet::OnCharBatchBegin(void* context, i32 senderSlot) {}

void KvNet::OnCharBatchEnd(void* context, i32 senderSlot) {}

// ---- Leaderboard ----

void KvLeaderboard::Construct(KvLeaderboard* board) {
    // Sets these three results to -1 and leaves the rest of the object as it was.
    board->submitResult = -1;
    board->playIndex = -1;
    board->quitCode = -1;
}

void KvLeaderboard::Init(KvLeaderboard* board, i32 enabled, i32 count, KvLeaderboardMode mode) {
    T("leaderboard.Init");
    Fakes().leaderboardMode = static_cast<i32>(mode);
}

void KvLeaderboard::Update(KvLeaderboard* board, KvFixed dt) {
    T("leaderboard.Update");
}

void KvLeaderboard::ApplyInputToggles(KvLeaderboard* board, KvInput* input) {
    T("leaderboard.ApplyInputToggles");
}

void KvLeaderboard::ApplyMouseDelta(KvLeaderboard* board, KvInput* input) {
    T("leaderboard.ApplyMouseDelta");
}

void KvLeaderboard::OnLevelChange(KvLeaderboard* board) {
    T("leaderboard.OnLevelChange");
}

void KvLeaderboard::OnLevelStart(KvLeaderboard* board) {
    T("leaderboard.OnLevelStart");
}

void KvLeaderboard::Shutdown(KvLeaderboard* board) {
    T("leaderboard.Shutdown");
}

// ---- Sound ----

void KvSoundManager::InitDirectSound(KvSoundManager* manager) {
    T("sound.InitDirectSound");
}

void KvSoundManager::SetMasterVolume(KvSoundManager* manager, KvFixed volume) {
    T("sound.SetMasterVolume");
    // The volume is stored as well as traced, so code that reads it back gets the value last set.
    manager->masterVolume = volume;
}

void KvSoundManager::PauseAll(KvSoundManager* manager, const char16_t* except) {
    T("sound.PauseAll");
}

void KvSoundManager::ResumeAll(KvSoundManager* manager, const char16_t* name) {
    T("sound.ResumeAll");
}

void KvSoundManager::BuildTable(KvSoundManager* manager, const KvGameDef* game) {
    T("sound.BuildTable");
}

void KvSoundManager::UnloadAll(KvSoundManager* manager) {
    T("sound.UnloadAll");
}

void KvSoundManager::Shutdown(KvSoundManager* manager) {
    T("sound.Shutdown");
}

void KvSoundInstance::UpdateStream(KvSoundInstance* instance) {
    T("sound.UpdateStream");
}

// ---- Data tables ----

void KvDataTables::BuildTable(KvDataTables* tables, const KvGameDef* game) {
    T("tables.BuildTable");
}

void KvDataTables::UnloadAll(KvDataTables* tables) {
    T("tables.UnloadAll");
}

void KvDataTables::Shutdown(KvDataTables* tables) {
    T("tables.Shutdown");
}

// ---- Tuning GUI ----

void KvTweakGui::BuildEditor() {
    T("gui.BuildEditor");
}

void KvTweakGui::Draw() {
    T("gui.Draw");
}

void KvTweakGui::Update(float dt) {
    T("gui.Update");
    // One entry for each call, in call order, so a test can check the step the GUI was given.
    Fakes().guiDt.push_back(dt);
}

void KvTweakGui::Shutdown() {
    T("gui.Shutdown");
}

void KvEditor::AttachToDesktop() {
    T("editor.AttachToDesktop");
}

void KvEditor::FreePlacements() {
    T("editor.FreePlacements");
}
