// The main window's layout and the meaning of its menu commands.

#include "graphics/KvGraphics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

namespace {

// The view's width and height are multiplied by the scale, and a fixed 80 is added that does not
// scale: 256 * 3 + 80 = 848 and 240 * 3 + 80 = 800. The 0 x 0 view leaves just that 80.
TEST(KvGraphics, ClientAreaIsTheScaledViewWithItsMargin) {
    struct Case {
        i32 width, height, scale, clientWidth, clientHeight;
    };
    const Case cases[] = {
        {256, 240, 1, 336, 320}, {256, 240, 2, 592, 560}, {256, 240, 3, 848, 800},
        {320, 240, 2, 720, 560}, {0, 0, 2, 80, 80},
    };
    for (const Case& c : cases) {
        KvView::width = c.width;
        KvView::height = c.height;
        EXPECT_EQ(KvGraphics::ClientWidthForScale(c.scale), c.clientWidth);
        EXPECT_EQ(KvGraphics::ClientHeightForScale(c.scale), c.clientHeight);
    }
    // The view size is static, so this call still sees the last case's 0 x 0.
    EXPECT_EQ(KvGraphics::DefaultScale(), 2);
}

TEST(KvGraphics, VolumeCommandsGiveExactVolumes) {
    struct Case {
        u32 command;
        bool isVolume;
        KvFixed volume;
    };
    // Commands step by 0x10 and volumes by 0x40000000 in the second word; the fourth step carries
    // into the first, giving {1, 0}. 0xE008 lies between two steps and is refused.
    const Case cases[] = {
        {0xE000, true, {0, 0}},          {0xE010, true, {0, 0x40000000}}, {0xE020, true, {0, 0x80000000}},
        {0xE030, true, {0, 0xC0000000}}, {0xE040, true, {1, 0}},          {0xE050, false, {}},
        {0xDFF0, false, {}},             {0xE008, false, {}},             {0xF010, false, {}},
    };
    for (const Case& c : cases) {
        // No case expects this value, so a true result that leaves the volume unwritten fails.
        KvFixed volume = {-7, 7};
        EXPECT_EQ(KvGraphics::VolumeForCommand(c.command, &volume), c.isVolume) << std::hex << c.command;
        if (c.isVolume) {
            EXPECT_EQ(volume, c.volume) << std::hex << c.command;
        }
    }
}

TEST(KvGraphics, SizeCommandsGiveTheirScale) {
    // Scale 0 means the command is not a size command.
    const std::pair<u32, i32> cases[] = {
        {0xE050, 1}, {0xE060, 2}, {0xE070, 3}, {0xE040, 0}, {0xE080, 0}, {0xE058, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KvGraphics::ScaleForCommand(c.first), c.second) << std::hex << c.first;
    }
}

TEST(KvGraphics, CentresInTheWorkAreaAndNeverAboveOrLeftOfIt) {
    // Each length is halved before subtracting: 1280 / 2 - 601 / 2 = 640 - 300 = 340, where
    // halving the difference would give 339. A negative result becomes 0.
    const std::tuple<i32, i32, i32> cases[] = {
        {1280, 600, 340}, {1000, 1200, 0}, {1001, 600, 200}, {1280, 601, 340}, {0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KvGraphics::CentredPosition(std::get<0>(c), std::get<1>(c)), std::get<2>(c));
    }
}

TEST(KvGraphics, ConstructionZeroesAllButTheCursorFlag) {
    KvGraphics graphics;
    // The non-zero fill shows that the zeros checked below were written by Construct.
    std::memset(&graphics, 0x5A, sizeof(graphics));
    KvGraphics::Construct(&graphics);
    EXPECT_EQ(graphics.replayCursorVisible, 1);
    EXPECT_EQ(graphics.mainWindow, nullptr);
    EXPECT_EQ(graphics.quitFlag, 0);
    EXPECT_EQ(graphics.presentedFrames, 0u);
    EXPECT_EQ(graphics.renderer, nullptr);
}

}
