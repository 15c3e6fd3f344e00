#pragma once
// Fixture of the leaderboard tests: the real input polling over the fake
// input platform, a fake level list (ChangeToLevel), a fake HTTP client
// (KvHttp) with scripted replies, the real files in a folder of the test's
// own with a platform table around the system's (fixed counter, failing
// writes on request), and the main loop's order of the leaderboard's steps.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/KvFileSystem.h"
#include "core/KvFixed.h"
#include "graphics/KvGraphics.h"
#include "input/KvInput.h"
#include "input/KvInputTestEnv.h"
#include "leaderboard/KvLeaderboard.h"
#include "leaderboard/KvLeaderboardPlatform.h"
#include "levels/KvLevel.h"
#include "net/KvHttp.h"
#include "net/KvNet.h"
#include "support/KvTestGeneralPool.h"

struct KvFakeHttpRequest {
    bool inUse = false;
    bool isGet = false;
    std::u16string url;
    std::vector<u8> post;
    KvHttpStatus status = KvHttpStatus::Running;
    bool hasReply = false;
    std::vector<u8> reply;
};

struct KvFakeHttp {
    KvFakeHttpRequest slots[KvHttp::kSlotCount];
    u32 slotLimit = KvHttp::kSlotCount;     // slots a start may take
    std::vector<std::u16string> gets;       // every GET target, in order
    i32 posts = 0;
    i32 freed = 0;
    i32 InFlight() const;
    // The number of the running request for url, 0 when none.
    u32 Find(const std::u16string& url) const;
    void Finish(u32 request, KvHttpStatus status, const std::vector<u8>* reply);
};
KvFakeHttp& FakeHttp();

// The levels ChangeToLevel knows and the change it left pending.
std::vector<std::u16string>& FakeLevels();
std::u16string& PendingLevel();

std::vector<u8> Utf16Bytes(const std::u16string& text);     // with its terminator
std::vector<u8> Bytes(const std::string& text);             // without one

// What the scripts saw of the input in one frame.
struct KvInputTrace {
    std::vector<i16> keys;
    i16 buttons[3];
    i32 mouseX;
    i32 mouseY;
    bool operator==(const KvInputTrace&) const = default;
};

// What the fake player does in one frame.
struct KvFrameInput {
    std::vector<u32> held;      // virtual keys held (1, 2, 4 are the mouse buttons)
    i32 cursorX;                // client pixels; outside the client area: -1 read
    i32 cursorY;
};

// The low counter bits the test platform reports, and so every recording's seed.
constexpr u32 kTestSeed = 0x1234ABCD;

class LeaderboardTest : public ::testing::Test {
protected:
    static constexpr KvFixed kDt120 = {0, 35791394};
    static constexpr u32 kSeed = kTestSeed;

    void SetUp() override;
    void TearDown() override;

    // Init with the mode, enabled 1 and the maximum.
    void InitBoard(KvLeaderboardMode mode, i32 maximum);
    // One frame of the main loop as far as the leaderboard is concerned:
    // update, a pending level change, polling, the movie step, the frame time.
    KvInputTrace Frame(const KvFrameInput& in);
    void ChangeLevelNow();
    // Frames of nothing held, cursor outside.
    void IdleFrames(i32 n);
    // A blob with the given score, level and streams, as Submit builds it.
    std::vector<u8> MakeBlob(i32 score, const std::u16string& level, const std::vector<u8>& toggle, u32 toggleBits,
                             u32 inputCount = 6, const std::u16string& headline = u"head");
    void AddBlob(const std::vector<u8>& blob);
    std::vector<i32> Scores();
    std::string Folder() const { return folder; }
    void WriteFile(const std::string& path, const std::vector<u8>& bytes);
    bool FileExists(const std::string& path) const;
    std::vector<u8> ReadFile(const std::string& path) const;
    // Expects exactly these log lines ("EROR:..."), then clears them.
    void ExpectLog(const std::vector<std::u16string>& lines);

    KvTestGeneralPool pool;
    std::unique_ptr<KvTestKeys> keys;
    std::unique_ptr<KvInput> inputStorage;
    KvInput* input = nullptr;
    KvGraphics graphics = {};
    KvScaleRenderer renderer;
    KvNet net = {};
    std::vector<u64> levelStorage;
    KvLevel* level = nullptr;
    std::u16string runningLevel;
    KvFileSystem fs;
    KvLeaderboardPlatform platform;
    KvLeaderboard boardStorage = {};
    KvLeaderboard* board = &boardStorage;
    KvFixed dt = {0, 71582788};
    KvFixed totalGameTime = {};
    i32 frameRateCap = -1;
    std::string folder;
};

// Writes fail once they passed this many bytes (-1 never); the test platform's.
extern i32 writeLimit;
