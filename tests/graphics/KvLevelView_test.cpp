// The level view: the layer order of RenderLevel, its timings only while
// profiling, and BeginGameView's viewport and background, through a
// recording drawer and the recording renderer and GUI helpers.

#include "graphics/KvLevelView.h"

#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsHost.h"
#include "graphics/KvRendererD3D.h"
#include "ide/KvProfiler.h"
#include "support/KvRecordingRenderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The callbacks below capture nothing, so what they report is kept here. SetUp resets profilingOn
// but not the other two; a test that relies on those sets them itself.
std::vector<bool> visibleLayers;
u32 background = 0;
bool profilingOn = false;

// An id outside the three expected ones appears in the trace as "other" and so breaks the
// comparison.
const char* StatName(u32 id) {
    switch (static_cast<KvProfileStatId>(id)) {
    case KvProfileStatId::Phys:
        return "phys";
    case KvProfileStatId::Prer:
        return "prer";
    case KvProfileStatId::Rlev:
        return "rlev";
    default:
        return "other";
    }
}

// Entries are matched to the drawer's fields by position.
const KvLevelDrawer kDrawer = {
    [] { TraceDraw("prepare characters"); },
    [] { TraceDraw("prepare level"); },
    [] { return static_cast<i32>(visibleLayers.size()); },
    [](i32 layer) { return static_cast<bool>(visibleLayers[static_cast<size_t>(layer)]); },
    [](i32 layer, i32 pass) { TraceDraw("characters " + std::to_string(layer) + " pass " + std::to_string(pass)); },
    [](i32 layer) { TraceDraw("tiles " + std::to_string(layer)); },
    [] { return background; },
};

// Only the three profiling entries are filled in. They are positional, so the number of nulls
// before them must match the fields that precede them.
const KvGraphicsHost kHost = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    [] { return profilingOn; },
    [](u32 id) { TraceDraw(std::string("begin ") + StatName(id)); },
    [](u32 id) { TraceDraw(std::string("end ") + StatName(id)); },
};

class LevelViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearDrawTrace();
        // Each setter returns the pointer it replaces; TearDown puts both back, so the test's host
        // and drawer do not outlast it.
        previousHost = SetGraphicsHost(&kHost);
        previousDrawer = SetLevelDrawer(&kDrawer);
        profilingOn = false;
    }
    void TearDown() override {
        SetLevelDrawer(previousDrawer);
        SetGraphicsHost(previousHost);
        ClearDrawTrace();
    }
    const KvGraphicsHost* previousHost = nullptr;
    const KvLevelDrawer* previousDrawer = nullptr;
    KvGraphics graphics{};
};

TEST_F(LevelViewTest, VisibleLayersInOrderWithCharactersAroundTheirTiles) {
    visibleLayers = {true, false, true};
    KvGraphics::RenderLevel(&graphics);
    // Layer 1 is hidden and leaves no trace at all. Pass 0 puts characters behind the layer's
    // tiles and pass 1 in front.
    EXPECT_EQ(DrawTrace(), (Lines{"prepare characters", "prepare level", "characters 0 pass 0", "tiles 0",
                                  "characters 0 pass 1", "characters 2 pass 0", "tiles 2", "characters 2 pass 1"}));
}

TEST_F(LevelViewTest, TimingsRunOnlyWhileProfiling) {
    visibleLayers = {true};
    profilingOn = true;
    KvGraphics::RenderLevel(&graphics);
    // The rlev timing is closed before the tiles and opened again after them, so tile time counts
    // under prer alone.
    EXPECT_EQ(DrawTrace(),
              (Lines{"begin phys", "prepare characters", "prepare level", "end phys", "begin rlev",
                     "characters 0 pass 0", "end rlev", "begin prer", "tiles 0", "end prer", "begin rlev",
                     "characters 0 pass 1", "end rlev"}));
    ClearDrawTrace();
    profilingOn = false;
    KvGraphics::RenderLevel(&graphics);
    EXPECT_TRUE(DrawTraceWithPrefix("begin").empty());
    EXPECT_TRUE(DrawTraceWithPrefix("end").empty());
    // Two preparation steps plus three steps for the single visible layer.
    EXPECT_EQ(DrawTrace().size(), 5u);
}

TEST_F(LevelViewTest, WithoutADrawerNothingIsDrawn) {
    SetLevelDrawer(nullptr);
    profilingOn = true;
    KvGraphics::RenderLevel(&graphics);
    // Profiling is on, so an empty trace also shows that no timing was started.
    EXPECT_TRUE(DrawTrace().empty());
}

TEST_F(LevelViewTest, BeginGameViewSetsTheViewportThenFillsItWithTheBackground) {
    KvRecordingRenderer renderer;
    background = 0xFF000080;
    KvRendererD3D::BeginGameView(40, 40, 512, 480, &renderer);
    // The fill starts at 0 0, not 40 40: its coordinates are relative to the viewport just set,
    // which is why the viewport comes first.
    EXPECT_EQ(DrawTrace(), (Lines{"SetDeviceViewport 40 40 512 480", "FillRect 0 0 512 480 FF000080"}));
    ClearDrawTrace();
    SetLevelDrawer(nullptr);
    KvRendererD3D::BeginGameView(40, 40, 256, 240, &renderer);
    // Without a drawer the fill is opaque black, although background still holds 0xFF000080.
    EXPECT_EQ(DrawTrace(), (Lines{"SetDeviceViewport 40 40 256 240", "FillRect 0 0 256 240 FF000000"}));
}

}
