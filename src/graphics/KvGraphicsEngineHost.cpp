// The engine's side of the graphics host: the IDE link's log, the fatal
// box, the root object's pause and resume around a lost device, the main
// window's pump and quit flag, the file system and the packed game.

#include "graphics/KvGraphicsHost.h"

#include "audio/KvSoundManager.h"
#include "engine/KvApp.h"
#include "engine/KvFatal.h"
#include "engine/KvPackedGame.h"
#include "graphics/KvGraphics.h"
#include "ide/KvIdeLink.h"
#include "ide/KvProfiler.h"

namespace {

void Log(i32 level, const char16_t* text) {
    KvIdeLink::Log(TheApp()->ideLink, level, u"%s", text);
}

void Fatal(const char16_t* text, const char16_t* caption) {
    ExitWithError(text, caption);
}

void PauseForLostDevice() {
    KvApp* app = TheApp();
    KvSoundManager::PauseAll(app->sound, nullptr);
    app->paused = 1;
}

void ResumeAfterLostDevice() {
    KvApp::Resume(TheApp());
}

void PumpMessages() {
    KvGraphics::PumpMessages(TheApp()->graphics);
}

bool QuitRequested() {
    return TheApp()->graphics->quitFlag != 0;
}

i32 CurrentTextureSet() {
    return TheApp()->graphics->currentTextureSet;
}

KvFileSystem* FileSystem() {
    return TheApp()->fileSystem;
}

bool GameIsPacked() {
    const KvPackInfo* info = TheApp()->packInfo;
    return info != nullptr && info->packed != 0;
}

u32 LoadPackedTexture(u32 uid, void** block) {
    return KvPackedGame::LoadPackedResourceOfKind(&TheApp()->packData, KvResourceKind::Textures, uid, block);
}

bool Profiling() {
    return TheApp()->ideLink->enabled != 0;
}

void BeginTiming(u32 statId) {
    KvProfileStat::Begin(TheApp()->profiler, static_cast<KvProfileStatId>(statId));
}

void EndTiming(u32 statId) {
    KvProfileStat::End(TheApp()->profiler, static_cast<KvProfileStatId>(statId));
}

const KvGraphicsHost kEngineHost = {
    Log,           Fatal,        PauseForLostDevice, ResumeAfterLostDevice, PumpMessages, QuitRequested,
    CurrentTextureSet, FileSystem, GameIsPacked,    LoadPackedTexture,     Profiling,    BeginTiming,
    EndTiming,
};

}

const KvGraphicsHost* EngineGraphicsHost() {
    return &kEngineHost;
}
