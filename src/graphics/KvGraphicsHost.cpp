// The graphics code's calls into the rest of the engine, through the table
// the engine installs.

#include "graphics/KvGraphicsHost.h"

#include "core/KvString.h"

#include <cstdarg>

namespace {

// Forwards each service call to the installed function table, or gives a neutral result when the
// table or the entry is absent. The table pointer is the only state here, and it is read afresh on
// each call, so a newly installed table takes effect at once. Entries are tested one by one, which
// allows a partly filled table.
const KvGraphicsHost* installedHost = nullptr;

}

// Keeps the pointer and copies nothing, so the table must outlive its installation. A caller can
// pass the returned pointer back later to restore the earlier table.
const KvGraphicsHost* SetGraphicsHost(const KvGraphicsHost* host) {
    const KvGraphicsHost* previous = installedHost;
    installedHost = host;
    return previous;
}

// ---- Calls through the table ----

void KvGraphicsServices::Log(i32 level, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    LogArgsW(installedHost != nullptr ? installedHost->log : nullptr, level, format, args);
    va_end(args);
}

// Can return when no handler is installed, so callers need their own exit path after it, as
// InitRenderer has.
void KvGraphicsServices::Fatal(const char16_t* text, const char16_t* caption) {
    if (installedHost != nullptr && installedHost->fatal != nullptr) {
        installedHost->fatal(text, caption);
        return;
    }
    Log(2, u"%s: %s", caption, text);
}

void KvGraphicsServices::PauseForLostDevice() {
    if (installedHost != nullptr && installedHost->pauseForLostDevice != nullptr) {
        installedHost->pauseForLostDevice();
    }
}

void KvGraphicsServices::ResumeAfterLostDevice() {
    if (installedHost != nullptr && installedHost->resumeAfterLostDevice != nullptr) {
        installedHost->resumeAfterLostDevice();
    }
}

void KvGraphicsServices::PumpMessages() {
    if (installedHost != nullptr && installedHost->pumpMessages != nullptr) {
        installedHost->pumpMessages();
    }
}

bool KvGraphicsServices::QuitRequested() {
    // The order of the tests matters: each one guards the dereference or call that follows it.
    return installedHost != nullptr && installedHost->quitRequested != nullptr && installedHost->quitRequested();
}

i32 KvGraphicsServices::CurrentTextureSet() {
    if (installedHost == nullptr || installedHost->currentTextureSet == nullptr) {
        return 0;
    }
    return installedHost->currentTextureSet();
}

KvFileSystem* KvGraphicsServices::FileSystem() {
    if (installedHost == nullptr || installedHost->fileSystem == nullptr) {
        return nullptr;
    }
    return installedHost->fileSystem();
}

bool KvGraphicsServices::GameIsPacked() {
    return installedHost != nullptr && installedHost->gameIsPacked != nullptr && installedHost->gameIsPacked();
}

u32 KvGraphicsServices::LoadPackedTexture(u32 uid, void** block) {
    *block = nullptr;
    // The block was cleared above, so this path gives a null block together with 0 bytes.
    if (installedHost == nullptr || installedHost->loadPackedTexture == nullptr) {
        return 0;
    }
    return installedHost->loadPackedTexture(uid, block);
}

bool KvGraphicsServices::Profiling() {
    return installedHost != nullptr && installedHost->profiling != nullptr && installedHost->profiling();
}

// Does not consult Profiling itself; that test is left to the caller.
void KvGraphicsServices::BeginTiming(u32 statId) {
    if (installedHost != nullptr && installedHost->beginTiming != nullptr) {
        installedHost->beginTiming(statId);
    }
}

void KvGraphicsServices::EndTiming(u32 statId) {
    if (installedHost != nullptr && installedHost->endTiming != nullptr) {
        installedHost->endTiming(statId);
    }
}
