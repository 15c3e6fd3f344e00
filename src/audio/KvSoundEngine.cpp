// The engine's side of the audio code: the audio host over the root object
// (the IDE link's log, the fatal box, the file system, the packed game, the
// network players and the debugger's step state) and start-up's device.

#include "audio/KvAudioHost.h"
#include "audio/KvSoundBuiltins.h"
#include "audio/KvSoundManager.h"
#include "engine/KvApp.h"
#include "engine/KvFatal.h"
#include "engine/KvPackedGame.h"
#include "graphics/KvGraphics.h"
#include "ide/KvIdeLink.h"
#include "net/KvNet.h"
#include "script/runtime/KvScriptVm.h"

namespace {

void Log(i32 level, const char16_t* text) {
    KvIdeLink::Log(TheApp()->ideLink, level, u"%s", text);
}

void Fatal(const char16_t* text) {
    ExitWithError(text);
}

KvFileSystem* FileSystem() {
    return TheApp()->fileSystem;
}

bool GameIsPacked() {
    const KvPackInfo* info = TheApp()->packInfo;
    return info != nullptr && info->packed != 0;
}

u32 LoadPackedSound(u32 uid, void** block) {
    return KvPackedGame::LoadPackedResourceOfKind(&TheApp()->packData, KvResourceKind::Sounds, uid, block);
}

bool IsHostPlayer() {
    const KvNet* net = TheApp()->net;
    return net->localPlayer == net->hostPlayer;
}

bool DebuggerStepping() {
    return KvScriptVm::stepMode != 0;
}

const KvAudioHost kEngineHost = {Log, Fatal, FileSystem, GameIsPacked, LoadPackedSound, IsHostPlayer, DebuggerStepping};

}

const KvAudioHost* EngineAudioHost() {
    return &kEngineHost;
}

void KvSoundManager::InitDirectSound(KvSoundManager* manager) {
    SetAudioHost(EngineAudioHost());
    KvSoundBuiltins::Install(manager);
    OpenDevice(manager, TheApp()->graphics->mainWindow);
}
