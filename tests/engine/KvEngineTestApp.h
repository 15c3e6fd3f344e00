#pragma once
// A fresh root object for each test: the static root is rebuilt from its
// constructor, with the recording fakes reset, and released afterwards.

#include "core/KvHeap.h"
#include "engine/KvApp.h"
#include "ide/KvIdeLink.h"
#include "leaderboard/KvLeaderboard.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelList.h"
#include "support/KvCallTrace.h"
#include "support/KvEngineFakes.h"
#include "tables/KvDataTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

class EngineTest : public ::testing::Test {
protected:
    KvApp* app = nullptr;

    // Start-up moves the current directory into the game's folder.
    char startFolder[4096] = {};

    void SetUp() override {
        if (getcwd(startFolder, sizeof(startFolder)) == nullptr) {
            startFolder[0] = 0;
        }
        ResetFakes();
        app = TheApp();
        Release();
        KvApp::Construct(app);
        ClearCallTrace();
    }

    void TearDown() override {
        if (startFolder[0] != 0 && chdir(startFolder) != 0) {
            ADD_FAILURE() << "the start folder is gone";
        }
        if (app->generalPool != nullptr && app->generalPool->base != nullptr) {
            KvHeap::ReleaseMemory(app->generalPool);
        }
        SetGeneralPool(nullptr);
        Release();
        KvApp::Construct(app);
    }

    void Release() {
        KvApp::Destroy(app);
        std::free(app->ideLink);
        std::free(app->dataTables);
        std::free(app->leaderboard);
        app->ideLink = nullptr;
        app->dataTables = nullptr;
        app->leaderboard = nullptr;
    }

    void MakePool(u32 size) {
        KvHeap::Init(app->generalPool, std::malloc(size), size, nullptr);
        SetGeneralPool(app->generalPool);
    }

    // The level list the fakes build, and the start level pending.
    void MakeLevels(std::vector<std::u16string> names, std::vector<u32> uids, i32 pending) {
        Fakes().levelNames = std::move(names);
        Fakes().levelUids = std::move(uids);
        BuildLevelList(nullptr);
        ClearCallTrace();
        app->level->pendingLevelIndex = pending;
    }
};
