#pragma once
// Recording fakes of everything the engine shell calls: its platform
// services, the window, the IDE link and every subsystem. Each call appends
// its name to the call trace ("net.Update"); the knobs below script what the
// fakes answer. Link this instead of the subsystem libraries.

#include "core/KvTypes.h"

#include <functional>
#include <string>
#include <vector>

struct KvEngineFakeBox {
    void* owner;
    std::u16string caption;
    std::u16string text;
};

struct KvEngineFakes {
    // Platform.
    bool instanceFree = true;               // ClaimSingleInstance's answer
    const char16_t* commandLine = u"KvEngine.exe";
    const void* packInfo = nullptr;         // resource 300; null: missing
    u32 packInfoSize = 0;
    const void* packData = nullptr;         // resource 301; null: missing
    u32 packDataSize = 0;
    bool windowExists = true;               // WindowExists' answer
    bool timerPeriodAvailable = true;
    // The clocks: each reading returns the value and then advances it by its step.
    u32 ms = 0;
    u32 msStep = 0;
    i64 counter = 0;
    i64 counterStep = 0;
    i64 frequency = 1000000;
    std::vector<KvEngineFakeBox> boxes;
    std::function<void()> onBox;            // runs while an error box is shown (its modal loop)

    // Window: the pump sets the quit flag on this call (1 = the first); 0 never.
    i32 quitOnPump = 0;
    i32 pumps = 0;
    void* mainWindow = reinterpret_cast<void*>(0x1234);

    // IDE link: Open enables the link when this is set.
    bool ideOpens = true;
    u32 openedWindow = 0;
    std::vector<std::u16string> log;        // every logged line, "LEVL:text"
    // Sets the link's connection-closed flag on this Update call (1 = the first); 0 never.
    i32 ideClosesOnUpdate = 0;
    i32 ideUpdates = 0;

    // Levels.
    bool levelLoaded = false;               // KvLevel::IsLoaded's answer
    std::function<void(const char16_t* name)> onLoadLevel;   // runs inside LoadLevelByName
    std::function<void()> onFrame;          // runs inside KvNet::Update, once per frame
    std::function<void()> onCharacters;     // runs inside KvCharacterManager::Update
    // The level list BuildLevelList builds: names and uids.
    std::vector<std::u16string> levelNames;
    std::vector<u32> levelUids;

    // Per-call arguments worth checking.
    std::vector<i64> netUpdateDt;           // raw KvFixed dt of each KvNet::Update
    std::vector<std::u16string> characterFilters;   // "" for none
    std::vector<float> guiDt;
    i32 leaderboardMode = -1;
    u32 poolSizeAtStart = 0;
};

KvEngineFakes& Fakes();
// Fresh knobs and an empty trace.
void ResetFakes();
