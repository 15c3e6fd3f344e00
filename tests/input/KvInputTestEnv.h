#pragma once
// Fixture of the input tests: a fake platform (held virtual keys, the window
// in front, the pointer in the client area, swapped buttons), a game
// description of named keys built in memory, a General Pool, the captured
// script log, the engine objects polling reads (window, renderer scale, peer
// layer, leaderboard flags, dt) and a replay movie whose streams record the
// values written to them.

#include <gtest/gtest.h>

#include "support/KvTextLog.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/KvFixed.h"
#include "gamedata/KvGameDef.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvRendererBase.h"
#include "input/KvInput.h"
#include "input/KvInputPlatform.h"
#include "leaderboard/KvLeaderboard.h"
#include "net/KvNet.h"
#include "support/script/KvScriptTestCompile.h"

// What the fake platform answers.
struct KvFakeInputSystem {
    bool held[256] = {};                // by virtual key
    void* frontWindow = nullptr;        // the root window in front
    bool cursorKnown = true;
    i32 cursorX = -100;                 // client coordinates
    i32 cursorY = -100;
    i32 clientWidth = 0;
    i32 clientHeight = 0;
    bool swapped = false;
    void* lastWindowAsked = nullptr;    // the window the last cursor query named
};

KvFakeInputSystem& FakeInput();
const KvInputPlatform* FakeInputPlatform();
// The fake system as a test starts it: nothing held, frontWindow in front,
// and the client area of a 256 x 240 view at scale 2 with 40-pixel borders.
void ResetFakeInput(void* frontWindow);
// A zeroed input object on the fakes: the main window and renderer in
// graphics, the network and leaderboard objects, the frame time and the
// fake platform.
void WireTestInput(KvInput* input, KvGraphics* graphics, KvRendererBase* renderer, void* window, KvNet* net,
                   KvLeaderboard* board, KvFixed* dt);

// A game description block with the given keys (name, virtual key) and
// nothing else; the pointers are fixed for where the block lies.
class KvTestKeys {
public:
    explicit KvTestKeys(const std::vector<std::pair<std::u16string, u32>>& keys);
    const KvGameDef* Def() const { return reinterpret_cast<const KvGameDef*>(block.data()); }

private:
    std::vector<u32> block;     // 4-byte aligned storage for header, keys and pool
};

// A renderer that only reports its scale.
struct KvScaleRenderer : KvRendererBase {
    i32 scale = 2;
    void Init(void* window) override {}
    void SetAlphaBlend(i32 enable) override {}
    void SetTint(i32 amount, u32 target, u32 channelMask) override {}
    void BeginFrame() override {}
    void EndFrame() override {}
    void Shutdown() override {}
    KvGraphicsResource* CreateGraphicsResource() override { return nullptr; }
    void Reset() override {}
    i32 GetScale() override { return scale; }
    void SetClipWindow(i32 x, i32 y, i32 w, i32 h, i32 inverted) override {}
    void DrawSprite(i32 x, i32 y, i32 w, i32 h, i32 srcX, i32 srcY, i32 mirrorX, i32 mirrorY,
                    KvGraphicsResource* resource, KvPalette* palette) override {}
    void DrawLine(i32 x1, i32 y1, i32 x2, i32 y2, u32 colour) override {}
    void FillRect(i32 left, i32 top, i32 right, i32 bottom, u32 colour) override {}
    void DrawCursor(i32 x, i32 y, KvGraphicsResource* cursor) override {}
};

// One value written to a movie stream.
struct KvStreamValue {
    char stream;                // 't' toggles, 'm' mouse
    u32 value;
    bool operator==(const KvStreamValue&) const = default;
};


class InputTest : public ::testing::Test {
protected:
    static constexpr KvFixed kDt = {0, 71582788};      // 1/60 s

    void SetUp() override;
    void TearDown() override;

    // Create from keys, after a reset, as start-up does.
    void CreateWith(const std::vector<std::pair<std::u16string, u32>>& keys);
    // One frame's input work in the main loop's order, then the frames-since-
    // toggle count the loop keeps for the leaderboard.
    void Frame();
    // Holds or releases a virtual key.
    void Hold(u32 virtualKey, bool held = true) { FakeInput().held[virtualKey] = held; }
    void ReleaseAll();
    // A movie with zeroed states of count bytes: recording or playing.
    void StartRecording(u32 count);
    void StartPlayback(std::vector<u8> states);

    i32 Down(const char16_t* name, i32 player = 0) { return KvInput::IsKeyDown(input, name, player); }
    i32 Pressed(const char16_t* name, i32 player = 0) { return KvInput::WasKeyPressed(input, name, player); }

    // Expects exactly these log lines ("EROR:..."), then clears them.
    void ExpectLog(const std::vector<std::u16string>& lines);

    KvTestGeneralPool pool;
    std::unique_ptr<KvTestKeys> keys;
    std::unique_ptr<KvInput> inputStorage;
    KvInput* input = nullptr;
    KvGraphics graphics = {};
    KvScaleRenderer renderer;
    KvNet net = {};
    KvLeaderboard board = {};
    KvFixed dt = kDt;
    std::vector<u8> movieStates;
    std::vector<KvStreamValue> written;
    u32 poolInUseAtStart = 0;
};

std::vector<std::u16string>& CapturedInputLog();
