// The audio code's calls into the rest of the engine, through the table the
// engine installs.

#include "audio/KvAudioHost.h"

#include "core/KvString.h"

#include <cstdarg>

namespace {

// Keeps one pointer to the table of engine functions and forwards the audio code's requests
// through it. A forwarding call checks the table and then its own entry, so a partly filled table
// works as well as none. The table is not copied: it must stay alive for as long as it is
// installed.
const KvAudioHost* installedHost = nullptr;

}

const KvAudioHost* SetAudioHost(const KvAudioHost* host) {
    const KvAudioHost* previous = installedHost;
    installedHost = host;
    return previous;
}

// ---- Calls through the table ----

void KvAudioServices::Log(i32 level, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    LogArgsW(installedHost != nullptr ? installedHost->log : nullptr, level, format, args);
    va_end(args);
}

void KvAudioServices::Fatal(const char16_t* text) {
    if (installedHost != nullptr && installedHost->fatal != nullptr) {
        installedHost->fatal(text);
        return;
    }
    // The text goes in as an argument, so a percent sign in it is not read as a conversion.
    Log(kError, u"%s", text);
}

KvFileSystem* KvAudioServices::FileSystem() {
    if (installedHost == nullptr || installedHost->fileSystem == nullptr) {
        return nullptr;
    }
    return installedHost->fileSystem();
}

bool KvAudioServices::GameIsPacked() {
    return installedHost != nullptr && installedHost->gameIsPacked != nullptr && installedHost->gameIsPacked();
}

u32 KvAudioServices::LoadPackedSound(u32 uid, void** block) {
    *block = nullptr;
    if (installedHost == nullptr || installedHost->loadPackedSound == nullptr) {
        return 0;
    }
    return installedHost->loadPackedSound(uid, block);
}

bool KvAudioServices::IsHostPlayer() {
    // The tests are joined with "or" because a missing entry has to answer yes here.
    return installedHost == nullptr || installedHost->isHostPlayer == nullptr || installedHost->isHostPlayer();
}

bool KvAudioServices::DebuggerStepping() {
    return installedHost != nullptr && installedHost->debuggerStepping != nullptr &&
           installedHost->debuggerStepping();
}
