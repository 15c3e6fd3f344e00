// How the engine ends: the orderly shutdown, the release of the sub-objects
// at process exit, the fatal text, and the error box every fatal condition
// goes through.

#include "engine/KvApp.h"

#include "audio/KvSoundManager.h"
#include "characters/KvCharacterManager.h"
#include "core/KvFileSystem.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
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
#include "script/runtime/KvScriptHost.h"
#include "tables/KvDataTables.h"
#include "tweak/KvEditor.h"
#include "tweak/KvTweakGui.h"

#include <cstdlib>

// Ends the engine in two stages and words its fatal messages. Shutdown closes the subsystems while
// their objects still exist, then frees the game description and releases the General Pool's
// memory; Destroy later frees the objects themselves. RaiseFatalError only stores a text and a
// flag for the main loop to find, while ShowErrorBox shows its message at once and ExitWithError
// also ends the process.
void KvApp::Shutdown(KvApp* app) {
    KvTweakGui::Shutdown();
    // The editor's placed blocks and characters; the main loop has unloaded
    // the characters spawned for them before.
    KvEditor::FreePlacements();
    KvLeaderboard::Shutdown(app->leaderboard);
    KvInput::Destroy(app->input);
    KvDataTables::Shutdown(app->dataTables);
    KvScriptHost::Shutdown(app->scriptHost);
    KvNet::Shutdown(app->net);
    FreeCharacterTypeTable();
    FreeLevelList();
    KvSoundManager::Shutdown(app->sound);
    KvGraphics::Shutdown(app->graphics);
    KvIdeLink::Close(app->ideLink);
    // The description lives in the General Pool, so it is freed before the pool's memory is
    // released below.
    if (app->gameDef != nullptr) {
        KvHeap::FreePtr(app->generalPool, app->gameDef);
        app->gameDef = nullptr;
    }
    if (app->generalPool->base != nullptr) {
        KvHeap::ReleaseMemory(app->generalPool);
    }
}

// Frees the objects' own storage, so Shutdown's calls, which still use them, have to come first.
// The pointers are cleared so that later tests such as the one in ShowErrorBox see null.
void KvApp::Destroy(KvApp* app) {
    std::free(app->sound);
    std::free(app->profiler);
    std::free(app->fileSystem);
    std::free(app->generalPool);
    // std::free accepts null, but the script host may not exist, so its Destroy call is guarded.
    if (app->scriptHost != nullptr) {
        KvScriptHost::Destroy(app->scriptHost);
    }
    std::free(app->scriptHost);
    std::free(app->net);
    std::free(app->mouseTag);
    std::free(app->level);
    std::free(app->characters);
    std::free(app->input);
    std::free(app->graphics);
    app->sound = nullptr;
    app->profiler = nullptr;
    app->fileSystem = nullptr;
    app->generalPool = nullptr;
    app->scriptHost = nullptr;
    app->net = nullptr;
    app->mouseTag = nullptr;
    app->level = nullptr;
    app->characters = nullptr;
    app->input = nullptr;
    app->graphics = nullptr;
}

// Control returns to the caller, which must cope with carrying on. RunFrame tests the flag right
// after ChangeLevel, so an error raised elsewhere is shown at the next level change. A second
// error overwrites the first text.
void KvApp::RaiseFatalError(KvApp* app, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatArgsW(app->fatalText, kFatalTextLength, format, args);
    va_end(args);
    app->fatalFlag = 1;
}

const char16_t* KvApp::PoolExhaustedText(const KvApp* app, const KvHeap* heap) {
    if (heap == app->generalPool) {
        return u"Memory Allocation Failure - General Pool";
    }
    const KvIdeLink* link = app->ideLink;
    // The null test matters because a heap the link has not set up is null too, and would
    // otherwise match a null argument.
    if (heap != nullptr && heap == link->scriptObjectHeap) {
        return u"Memory Allocation Failure - Script Object Heap";
    }
    if (heap != nullptr && heap == link->scriptGlobalHeap) {
        return u"Memory Allocation Failure - Script Global Heap";
    }
    if (heap != nullptr && heap == link->scriptStack) {
        return u"Memory Allocation Failure - Script Stack";
    }
    return u"General Memory Allocation Failure";
}

// ---- Error box ----

void ShowErrorBox(const char16_t* text, const char16_t* caption) {
    const KvApp* app = TheApp();
    // Before the main window exists the box has no owner.
    void* owner = app->graphics != nullptr ? app->graphics->mainWindow : nullptr;
    KvEnginePlatform::ShowErrorBox(owner, text, caption);
}

void ExitWithError(const char16_t* text, const char16_t* caption) {
    ShowErrorBox(text, caption);
    KvEnginePlatform::ExitProcess(1);
}
