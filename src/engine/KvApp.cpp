// The root object: construction, the entry point's work and start-up.

#include "engine/KvApp.h"

#include "audio/KvSoundManager.h"
#include "characters/KvCharacter.h"
#include "characters/KvCharacterManager.h"
#include "core/KvFileSystem.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "engine/KvCommandLine.h"
#include "engine/KvEnginePlatform.h"
#include "engine/KvFatal.h"
#include "gamedata/KvGameDef.h"
#include "gamedata/KvXmlDoc.h"
#include "graphics/KvGraphics.h"
#include "ide/KvIdeDebug.h"
#include "ide/KvIdeLink.h"
#include "ide/KvProfiler.h"
#include "input/KvInput.h"
#include "leaderboard/KvLeaderboard.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelBuiltins.h"
#include "levels/KvLevelList.h"
#include "net/KvNet.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptHost.h"
#include "script/runtime/KvScriptLog.h"
#include "tables/KvDataTables.h"
#include "tweak/KvEditor.h"
#include "tweak/KvTweakGui.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

KvApp theApp;

// The record used when the executable carries no resource 300: not packed.
const KvPackInfo kNotPacked = {0, 0, 0, 0};

template <typename T>
T* NewZeroed() {
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Script problems reach the IDE as the script wrote them, never as a format.
void ScriptLogToIde(u32 level, const char16_t* text) {
    KvIdeLink::Log(TheApp()->ideLink, static_cast<i32>(level), u"%s", text);
}

void OnPackFailure(const char16_t* text) {
    ExitWithError(text);
}

// A script that fails to load stops the main loop after the level change.
void OnScriptFatal(const char16_t* text) {
    KvApp::RaiseFatalError(TheApp(), u"%s", text);
}

u32 InternLevelTag(const char16_t* name) {
    return KvLevel::InternCollisionTag(TheApp()->level, name);
}

const char16_t* LevelTagText(u32 id) {
    return KvLevel::CollisionTagName(TheApp()->level, id);
}

void OnPoolExhausted(KvHeap* heap) {
    KvApp* app = TheApp();
    KvSoundManager::PauseAll(app->sound, nullptr);
    ShowErrorBox(KvApp::PoolExhaustedText(app, heap));
    KvIdeLink::SendExit(app->ideLink);
    KvEnginePlatform::ExitProcess(1);
}

struct RootConstruction {
    RootConstruction() {
        KvApp::Construct(&theApp);
        std::atexit([] { KvApp::Destroy(&theApp); });
    }
};
RootConstruction rootConstruction;

// ---- Raw scan for total_mem_size ----

constexpr u32 kScanHalf = 512;

// Index of the first occurrence of the ASCII pattern in the window, as UTF-16
// (at even offsets) or as 8-bit text, from byte from on; -1 when absent.
i32 FindInWindow(const u8* window, u32 bytes, const char* pattern, bool wide, u32 from) {
    const u32 length = static_cast<u32>(std::strlen(pattern));
    const u32 unit = wide ? 2 : 1;
    const u32 need = length * unit;
    for (u32 at = from; at + need <= bytes; at += unit) {
        bool match = true;
        for (u32 i = 0; i < length && match; ++i) {
            const u8* c = window + at + i * unit;
            match = c[0] == static_cast<u8>(pattern[i]) && (!wide || c[1] == 0);
        }
        if (match) {
            return static_cast<i32>(at);
        }
    }
    return -1;
}

// The peer layer's wait before the first frame keeps the window alive and
// ends when it closes.
bool PumpWhileWaitingForPeers(void* context) {
    KvApp* app = static_cast<KvApp*>(context);
    KvGraphics::PumpMessages(app->graphics);
    return app->graphics->quitFlag == 0;
}

// A client's picture lags by the delay: the local player's first character
// and the level's view.
void ApplyNetworkDisplayDelay(void* context, KvFixed delay) {
    KvApp* app = static_cast<KvApp*>(context);
    for (KvCharacter* c = app->characters->head; c != nullptr; c = c->next) {
        if (c->ownerPlayer == app->net->localPlayer) {
            c->delayClock = delay;
            break;
        }
    }
    app->level->networkViewDelay = delay;
}

}

KvApp* TheApp() {
    return &theApp;
}

void KvApp::Construct(KvApp* app) {
    std::memset(app, 0, sizeof(*app));
    app->graphics = NewZeroed<KvGraphics>();
    KvGraphics::Construct(app->graphics);
    app->input = NewZeroed<KvInput>();
    KvInput::Reset(app->input);
    app->characters = NewZeroed<KvCharacterManager>();
    app->level = NewZeroed<KvLevel>();
    KvLevel::Reset(app->level);
    app->mouseTag = static_cast<KvMouseTag*>(std::malloc(sizeof(KvMouseTag)));
    app->net = NewZeroed<KvNet>();
    app->scriptHost = NewZeroed<KvScriptHost>();
    KvScriptHost::Construct(app->scriptHost);
    app->generalPool = NewZeroed<KvHeap>();
    app->fileSystem = NewZeroed<KvFileSystem>();
    KvFileSystem::Init(app->fileSystem);
    app->profiler = NewZeroed<KvProfiler>();
    app->sound = NewZeroed<KvSoundManager>();
    app->ideLink = NewZeroed<KvIdeLink>();
    KvIdeLink::Construct(app->ideLink);
    app->dataTables = NewZeroed<KvDataTables>();
    app->leaderboard = NewZeroed<KvLeaderboard>();
    KvLeaderboard::Construct(app->leaderboard);

    KvInput* input = app->input;
    input->graphics = app->graphics;
    input->net = app->net;
    input->leaderboard = app->leaderboard;
    input->frameTime = &app->dt;

    KvLeaderboardHost& board = app->leaderboard->host;
    board.input = app->input;
    board.level = app->level;
    board.net = app->net;
    board.fileSystem = app->fileSystem;
    board.frameRateCap = &app->frameRateCap;
    board.totalGameTime = &app->totalGameTime;

    KvIdeLink* link = app->ideLink;
    link->graphics = app->graphics;
    link->input = app->input;
    link->sound = app->sound;
    link->profiler = app->profiler;
    link->generalPool = app->generalPool;
    link->scriptStack = app->scriptHost->stack;
    link->scriptObjectHeap = app->scriptHost->objectHeap;
    link->scriptGlobalHeap = app->scriptHost->globalHeap;

    app->packInfo = &kNotPacked;
    app->frameRateCap = -1;
    app->timeScale = kFixedOne;
}

i32 KvApp::Main(KvApp* app) {
    if (!KvEnginePlatform::ClaimSingleInstance()) {
        app->instanceIndex = 1;
        KvEnginePlatform::ShowInstanceRunning();
        return 0;
    }
    app->instanceIndex = 0;
    Init(app, KvEnginePlatform::CommandLine());
    Run(app);
    return app->exitCode;
}

// ---- Start-up ----

void KvApp::Init(KvApp* app, const char16_t* commandLine) {
    SetPoolExhaustedHook(OnPoolExhausted);
    SetPackFailureHook(OnPackFailure);
    KvScriptLog::sink = ScriptLogToIde;
    KvScriptDef::fatalHook = OnScriptFatal;

    // Packed-game resources.
    u32 infoSize = 0;
    const void* info = KvEnginePlatform::LockResource(KvPackedGame::kInfoResource, &infoSize);
    app->packInfo = info != nullptr && infoSize >= sizeof(KvPackInfo) ? static_cast<const KvPackInfo*>(info)
                                                                       : &kNotPacked;
    const bool packed = app->packInfo->packed != 0;
    if (packed) {
        app->packData.data =
            static_cast<const u8*>(KvEnginePlatform::LockResource(KvPackedGame::kDataResource, &app->packData.size));
    }

    // The command line; a packed game ignores it.
    KvCommandLine arguments;
    KvCommandLine::Parse(&arguments, packed ? nullptr : commandLine);
    if (!packed) {
        if (arguments.gamePathTooLong != 0) {
            ExitWithError(u"The game path is longer than 259 characters.");
        }
        CopyW(app->gamePath, arguments.gamePath, kGamePathLength);
    }

    // Clocks.
    app->counterFrequency = KvEnginePlatform::CounterFrequency();
    app->profiler->frequency = app->counterFrequency;

    // Base folder and working directory. The loaders then name the game
    // description as the engine names its own files, relative to the base
    // folder, so that a relative game path still finds it.
    KvFileSystem* fs = app->fileSystem;
    fs->baseFolder[0] = 0;
    char16_t gameFile[kGamePathLength + 2] = {};
    if (!packed) {
        SetWorkingDirectoryFromPath(app->gamePath, fs);
        const char16_t* name = FileNamePart(app->gamePath);
        if (name != app->gamePath) {
            FormatW(gameFile, kGamePathLength + 2, u".\\%s", name);
        } else {
            CopyW(gameFile, app->gamePath, kGamePathLength + 2);
        }
    }

    // The General Pool and its mark "empty".
    const u32 poolSize = packed ? app->packInfo->poolSize : ReadTotalMemSize(app, gameFile);
    void* block = std::malloc(poolSize == 0 ? 1 : poolSize);
    if (block == nullptr) {
        ExitWithError(u"Memory Allocation Failure - General Pool");
    }
    KvHeap::Init(app->generalPool, block, poolSize, nullptr);
    SetGeneralPool(app->generalPool);
    KvHeap::SetMark(app->generalPool, u"empty");

    // The requested start level.
    if (!packed && arguments.hasLevel != 0) {
        app->level->requestedStartUid = arguments.level;
    }

    // Winsock and the peer layer.
    KvEnginePlatform::StartWinsock();
    app->net->localPlayer = app->instanceIndex;
    app->net->hostPlayer = 0;
    app->net->playerKeys = app->input->tables;
    app->net->handlers.context = app;
    app->net->handlers.pumpMessages = PumpWhileWaitingForPeers;
    app->net->handlers.displayDelay = ApplyNetworkDisplayDelay;
    app->net->handlers.batchBegin = KvNet::OnCharBatchBegin;
    app->net->handlers.batchEnd = KvNet::OnCharBatchEnd;
    KvNet::Start(app->net);

    // Tool mode: a child of the IDE's window, and the IDE link. A -tool
    // value that names no window leaves the engine as if started alone.
    if (!packed && arguments.hasTool != 0) {
        if (KvEnginePlatform::WindowExists(arguments.toolWindow)) {
            app->toolMode = 1;
            app->parentWindow = reinterpret_cast<void*>(static_cast<std::uintptr_t>(arguments.toolWindow));
            KvIdeLink::Open(app->ideLink, arguments.toolWindow);
            KvEnginePlatform::InstallExceptionPrompt();
        } else {
            DebugPrintW(u"-tool %u names no window; running without the IDE\n", arguments.toolWindow);
        }
    }

    // The game description.
    if (!packed) {
        BuildFromXml(app, gameFile);
    } else {
        app->gameDef = KvPackedGame::UnpackGameDescription(&app->packData);
        ApplyGameDef(app);
    }

    // The window.
    const char16_t* title = app->gameDef != nullptr ? KvGameDef::String(app->gameDef, app->gameDef->name) : u"";
    KvGraphics::Init(app->graphics, app->parentWindow, title);

    // Sound at full master volume.
    KvSoundManager::InitDirectSound(app->sound);
    KvSoundManager::SetMasterVolume(app->sound, kFixedOne);

    // The script arenas, timers and global variables.
    KvScriptHostServices& services = app->scriptHost->services;
    services.internTag = InternLevelTag;
    services.tagText = LevelTagText;
    services.mouseUsed = &app->mouseTag->usesMouse;
    services.packed = packed ? &app->packData : nullptr;
    services.fileSystem = app->fileSystem;
    services.frameStep = &app->dt;
    InstallCharacterServices(app->scriptHost);
    KvScriptHost::Init(app->scriptHost);
    // The script debugger serves the IDE; without one the machine has no hooks.
    if (app->ideLink->enabled != 0) {
        KvIdeDebug::Attach(app->ideLink, app->scriptHost, KvIdeDebug::CharacterTypeName);
    }

    // The frame-time blend starts half and half.
    app->counterWeight = 0.5;

    // The start level.
    KvLevel* level = app->level;
    level->pendingLevelIndex = ChooseStartLevel(level->requestedStartUid, level->firstLevelUid, &kvLevelList);

    // The tuning GUI and the editor's windows in it.
    KvTweakGui::BuildEditor();
    KvEditor::AttachToDesktop();
}

u32 KvApp::ReadTotalMemSize(KvApp* app, const char16_t* gamePath) {
    KvFileSystem* fs = app->fileSystem;
    u8 window[2 * kScanHalf + 2] = {};
    const i32 slot = KvFileSystem::OpenRead(fs, gamePath);
    KvFileSystem::Read(fs, slot, window, kScanHalf);
    u32 last = KvFileSystem::Read(fs, slot, window + kScanHalf, kScanHalf);
    u32 filled = kScanHalf + last;

    // UTF-16 with or without its byte-order mark, else 8-bit text (a second
    // byte that is not 0), as the XML reader decides.
    const bool wide = (window[0] == 0xFF && window[1] == 0xFE) || window[1] == 0;
    while (FindInWindow(window, filled, "</total_mem_size>", wide, 0) < 0 && last > 0) {
        std::memmove(window, window + kScanHalf, kScanHalf);
        std::memset(window + kScanHalf, 0, kScanHalf);
        last = KvFileSystem::Read(fs, slot, window + kScanHalf, kScanHalf);
        filled = kScanHalf + last;
    }
    KvFileSystem::Close(fs, slot);

    const i32 open = FindInWindow(window, filled, "<total_mem_size>", wide, 0);
    if (open < 0) {
        return kDefaultPoolSize;
    }
    const u32 unit = wide ? 2 : 1;
    const u32 valueStart = static_cast<u32>(open) + 16 * unit;
    const i32 close = FindInWindow(window, filled, "</total_mem_size>", wide, valueStart);
    if (close < 0) {
        return kDefaultPoolSize;
    }
    char16_t value[2 * kScanHalf + 1] = {};
    u32 units = 0;
    for (u32 at = valueStart; at < static_cast<u32>(close); at += unit) {
        value[units++] = wide ? static_cast<char16_t>(window[at] | (window[at + 1] << 8)) : window[at];
    }
    return ParseUnsignedW(value, nullptr, 10) * 1024u;
}

void KvApp::BuildFromXml(KvApp* app, const char16_t* gamePath) {
    KvXmlDoc::SetIntermediateFolder(app->fileSystem->baseFolder);
    LoadGameDescription(gamePath, &app->gameDef, app->fileSystem);
    ApplyGameDef(app);
}

void KvApp::ApplyGameDef(KvApp* app) {
    const KvGameDef* def = app->gameDef;
    app->level->firstLevelUid = static_cast<i32>(def->firstLevelUid);
    KvView::width = static_cast<i32>(def->viewWidth);
    KvView::height = static_cast<i32>(def->viewHeight);
    app->ideLink->breakMask = (def->breakOnWarning != 0 ? KvIdeLink::kWarningBit : 0) |
                              (def->breakOnError != 0 ? KvIdeLink::kErrorBit : 0);

    // A size the description leaves out (0) keeps the arena's default.
    KvScriptHost* host = app->scriptHost;
    if (def->stackSize != 0) host->stackSize = def->stackSize;
    if (def->dynHeapSize != 0) host->objectHeapSize = def->dynHeapSize;
    if (def->glbHeapSize != 0) host->globalHeapSize = def->glbHeapSize;
    host->maxScriptExecTime = FixedDiv(FixedFromInt(static_cast<i32>(def->maxScriptExecTime)), FixedFromInt(1000));

    KvLeaderboardMode mode = KvLeaderboardMode::None;
    if (app->packInfo->gameIdLow != 0 || app->packInfo->gameIdHigh != 0) {
        mode = KvLeaderboardMode::ScoreServer;
    } else if (app->toolMode != 0) {
        mode = KvLeaderboardMode::LocalMovies;
    }
    app->leaderboard->host.gameIdLow = app->packInfo->gameIdLow;
    app->leaderboard->host.gameIdHigh = app->packInfo->gameIdHigh;
    KvLeaderboard::Init(app->leaderboard, static_cast<i32>(def->leaderboardEnabled),
                        static_cast<i32>(def->leaderboardCount), mode);

    BuildLevelList(def);
    KvLevelBuiltins::Install();
    KvGraphics::BuildTextureTable(app->graphics, def);
    BuildCharacterTypeTable(def);
    KvScriptHost::BuildScriptTables(def, app->scriptHost);
    KvSoundManager::BuildTable(app->sound, def);
    // Tables load from the packed game when there is one, else from their XML.
    app->dataTables->fileSystem = app->fileSystem;
    app->dataTables->pack = app->packInfo->packed != 0 ? &app->packData : nullptr;
    KvDataTables::BuildTable(app->dataTables, def);
    KvInput::Create(app->input, def);
}

i32 KvApp::ChooseStartLevel(i32 requestedUid, u32 firstLevelUid, const KvLevelList* list) {
    i32 uid = 0;
    if (requestedUid > 0) {
        uid = requestedUid;
    } else if (static_cast<i32>(firstLevelUid) > 0) {
        uid = static_cast<i32>(firstLevelUid);
    } else if (list->count > 0 && static_cast<i32>(list->entries[0].uid) > 0) {
        uid = static_cast<i32>(list->entries[0].uid);
    } else {
        return -1;
    }
    for (i32 i = 0; i < list->count; ++i) {
        if (list->entries[i].uid == static_cast<u32>(uid)) {
            return i;
        }
    }
    return -1;
}
