// The audio tests' scaffolding.

#include "audio/KvAudioTestKit.h"

#include "audio/KvSoundInstance.h"
#include "core/KvHeap.h"
#include "core/KvString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvaudio {

namespace {

// Plays the audio host for a test: BeginHost plugs plain functions into the host's pointers, and
// these answer from one shared HostState or append what they receive to the line lists. That state
// is file-wide, so BeginHost resets it before each test. AudioTest wraps the pool's set-up and
// check around the BeginHost and EndHost pair, and OpenSound, RunFrames and FreeSound take one
// instance through its life on the fake device.
HostState hostState;

void CatchLog(i32 level, const char16_t* text) {
    // Any level other than 1 or 2 is tagged INFO:, so level 1 with text x is stored as WARN:x.
    LogLines().push_back(std::string(level == 2 ? "EROR:" : level == 1 ? "WARN:" : "INFO:") + Narrow(text));
}

void CatchFatal(const char16_t* text) {
    FatalTexts().push_back(Narrow(text));
}

KvFileSystem* HostFileSystem() {
    return hostState.fileSystem;
}

bool HostPacked() {
    return hostState.packed;
}

// The packed block of a uid, copied into the General Pool as the pack loader does.
u32 HostPackedSound(u32 uid, void** block) {
    for (const auto& entry : hostState.packedSounds) {
        if (entry.first == uid) {
            const u32 size = static_cast<u32>(entry.second.size());
            *block = KvHeap::Alloc(GeneralPool(), size, 0, KvAllocTag::Sound, 4, 0);
            // An empty vector's data() may be null, which memcpy must not be given.
            if (size != 0) {
                std::memcpy(*block, entry.second.data(), size);
            }
            return size;
        }
    }
    *block = nullptr;
    return 0;
}

bool HostPlayer() {
    return hostState.hostPlayer;
}

bool HostStepping() {
    return hostState.stepping;
}

void CatchDebug(const char16_t* text) {
    DebugLines().push_back(Narrow(text));
}


}

HostState& Host() {
    return hostState;
}

std::vector<std::string>& LogLines() {
    static std::vector<std::string> lines;
    return lines;
}

std::vector<std::string>& FatalTexts() {
    static std::vector<std::string> texts;
    return texts;
}

std::vector<std::string>& DebugLines() {
    static std::vector<std::string> lines;
    return lines;
}

// ---- Game descriptions ----

void FakeSoundGame::AddSound(const std::string& name, const std::string& file, u32 uid) {
    // Offsets count UTF-16 units and stay valid when the string grows, unlike pointers. A first
    // sound "a" with file "b.ogg" gets 0 and 2, and the next name starts at 8.
    const u32 nameOffset = static_cast<u32>(strings.size());
    strings += std::u16string(name.begin(), name.end());
    strings.push_back(0);
    const u32 fileOffset = static_cast<u32>(strings.size());
    strings += std::u16string(file.begin(), file.end());
    strings.push_back(0);
    sounds.push_back({nameOffset, fileOffset, uid});
}

const KvGameDef* FakeSoundGame::Def() {
    def.soundCount = static_cast<u32>(sounds.size());
    // These pointers lead into the vector and string, which may move when they grow, so call Def
    // again after another AddSound.
    def.sounds = sounds.data();
    def.strings = strings.data();
    return &def;
}

// ---- The fixture ----

namespace {

const KvAudioHost* previousAudioHost = nullptr;

}

void BeginHost(KvAudioHost* host) {
    LogLines().clear();
    FatalTexts().clear();
    DebugLines().clear();
    // Settings made through Host() before this point are lost; a test makes them after SetUp.
    hostState = HostState();
    ResetFakeSound();
    host->log = CatchLog;
    host->fatal = CatchFatal;
    host->fileSystem = HostFileSystem;
    host->gameIsPacked = HostPacked;
    host->loadPackedSound = HostPackedSound;
    host->isHostPlayer = HostPlayer;
    host->debuggerStepping = HostStepping;
    // There is one slot for the previous host, so BeginHost and EndHost pairs must not nest.
    previousAudioHost = SetAudioHost(host);
    SetDebugOutputHook(CatchDebug);
}

void EndHost() {
    SetDebugOutputHook(nullptr);
    SetAudioHost(previousAudioHost);
}

void AudioTest::SetUp() {
    KvPoolTest::SetUp();
    BeginHost(&host);
}

void AudioTest::TearDown() {
    EndHost();
    // The check needs the pool still alive, so it precedes the base TearDown; a test has to free
    // its sounds before it ends.
    ExpectPoolEmpty();
    KvPoolTest::TearDown();
}

KvSoundInstance* OpenSound(KvSoundRecord* record, const char16_t* name, void* device) {
    KvSoundInstance* sound = static_cast<KvSoundInstance*>(
        KvHeap::Alloc(GeneralPool(), sizeof(KvSoundInstance), 0, KvAllocTag::Sound, 8, 1));
    // The memory starts zeroed, so volumes and record are filled in before Open sees the instance.
    sound->masterVolume = kFixedOne;
    sound->volume = kFixedOne;
    sound->record = record;
    KvSoundInstance::Open(sound, device, name);
    return sound;
}

void FreeSound(KvSoundInstance* sound) {
    // Close works on the instance, so its memory is freed only afterwards.
    KvSoundInstance::Close(sound);
    KvHeap::FreePtr(GeneralPool(), sound);
}

void RunFrames(KvSoundInstance* sound, i32 frames, u32 step, u32 lead) {
    KvFakeSoundBuffer* buffer = FakeBuffer(sound->buffer);
    for (i32 i = 0; i < frames; ++i) {
        // The device moves first, then the stream refills: 600 frames of 736 bytes play 441,600
        // bytes, or 220,800 mono 16-bit samples.
        AdvanceFakeBuffer(buffer, step, lead);
        KvSoundInstance::UpdateStream(sound);
    }
}

}
