// The mouse: position in game pixels of the client area at each scale, the
// buttons with the system's swap, their edges, the ignore flag and the
// window order, bad button indices, and the replay movie's mouse record.

#include <climits>

#include "input/KvInputTestEnv.h"

namespace {

constexpr u32 kLeftButton = 1;
constexpr u32 kRightButton = 2;
constexpr u32 kMiddleButton = 4;

class MouseTest : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        CreateWith({{u"jump", 'A'}, {u"left", 37}});
    }

    void PointAt(i32 x, i32 y) {
        FakeInput().cursorX = x;
        FakeInput().cursorY = y;
    }
};

TEST_F(MouseTest, PositionIsClientPixelsOverTheScale) {
    // Scale 2 on a 256 x 240 view: the client area is 592 x 560 window pixels.
    const struct {
        i32 cx, cy;
        i32 x, y;
    } kCases[] = {
        {41, 40, 20, 20},       // the view's top-left pixel at (40, 40) reads (20, 20)
        {0, 0, 0, 0},
        {1, 1, 0, 0},
        {591, 559, 295, 279},   // the client area's last pixel
        {592, 100, -1, -1},     // x = client width
        {100, 560, -1, -1},     // y = client height
        {10, -20, -1, -1},      // over the caption
        {-1, 50, -1, -1},       // left of the window
        {-3000, -3000, -1, -1},
    };
    for (const auto& c : kCases) {
        PointAt(c.cx, c.cy);
        Frame();
        EXPECT_EQ(input->mouseX, c.x) << c.cx << "," << c.cy;
        EXPECT_EQ(input->mouseY, c.y) << c.cx << "," << c.cy;
    }
    EXPECT_EQ(FakeInput().lastWindowAsked, graphics.mainWindow);
    // No pointer to be had (no window yet, or the system cannot say).
    PointAt(41, 40);
    FakeInput().cursorKnown = false;
    Frame();
    EXPECT_EQ(input->mouseX, -1);
    EXPECT_EQ(input->mouseY, -1);
}

TEST_F(MouseTest, TheScaleDividesAndAScaleBelowOneCountsAsOne) {
    const struct {
        i32 scale;
        i32 x, y;       // of client pixel (41, 40)
    } kCases[] = {{1, 41, 40}, {2, 20, 20}, {3, 13, 13}, {0, 41, 40}, {-2, 41, 40}};
    PointAt(41, 40);
    for (const auto& c : kCases) {
        renderer.scale = c.scale;
        Frame();
        EXPECT_EQ(input->mouseX, c.x) << "scale " << c.scale;
        EXPECT_EQ(input->mouseY, c.y) << "scale " << c.scale;
    }
    graphics.renderer = nullptr;
    Frame();
    EXPECT_EQ(input->mouseX, 41) << "no renderer: scale 1";
}

TEST_F(MouseTest, ThePositionIsReadWhateverIsInFront) {
    PointAt(41, 40);
    FakeInput().frontWindow = nullptr;
    input->ignoreKeyboard = 1;
    Frame();
    EXPECT_EQ(input->mouseX, 20);
    EXPECT_EQ(input->mouseY, 20);
}

TEST_F(MouseTest, SwappedButtonsExchangeLeftAndRight) {
    const struct {
        bool swapped;
        u32 held;
        i32 down[3];
    } kCases[] = {
        {false, kLeftButton, {1, 0, 0}},
        {false, kRightButton, {0, 1, 0}},
        {false, kMiddleButton, {0, 0, 1}},
        {true, kLeftButton, {0, 1, 0}},
        {true, kRightButton, {1, 0, 0}},    // button 0 follows the physical right button
        {true, kMiddleButton, {0, 0, 1}},
    };
    for (const auto& c : kCases) {
        FakeInput().swapped = c.swapped;
        KvInput::Reset(input);
        EXPECT_EQ(input->buttons[0].virtualKey, c.swapped ? 2 : 1);
        EXPECT_EQ(input->buttons[1].virtualKey, c.swapped ? 1 : 2);
        EXPECT_EQ(input->buttons[2].virtualKey, 4);
        ReleaseAll();
        Hold(c.held);
        Frame();
        for (i32 b = 0; b < 3; ++b) {
            EXPECT_EQ(KvInput::IsMouseButtonDown(input, b), c.down[b]) << "swapped " << c.swapped << " vk " << c.held;
            EXPECT_EQ(input->buttons[b].index, b);
        }
    }
}

TEST_F(MouseTest, AHeldButtonIsPressedInItsFirstFrameOnly) {
    const struct {
        bool held;
        i32 down, pressed;
    } kFrames[] = {{false, 0, 0}, {true, 1, 1}, {true, 1, 0}, {false, 0, 0}, {true, 1, 1}};
    for (const auto& f : kFrames) {
        Hold(kMiddleButton, f.held);
        Frame();
        EXPECT_EQ(KvInput::IsMouseButtonDown(input, 2), f.down);
        EXPECT_EQ(KvInput::WasMouseButtonPressed(input, 2), f.pressed);
        EXPECT_EQ(input->buttons[2].state, f.down) << "states are 0 or 1";
    }
}

TEST_F(MouseTest, IgnoredOrBehindAnotherWindowTheButtonsAreUp) {
    Hold(kLeftButton);
    Frame();
    ASSERT_EQ(KvInput::IsMouseButtonDown(input, 0), 1);
    input->ignoreKeyboard = 1;
    EXPECT_EQ(KvInput::IsMouseButtonDown(input, 0), 1) << "buttons change only at a poll";
    Frame();
    EXPECT_EQ(KvInput::IsMouseButtonDown(input, 0), 0);
    input->ignoreKeyboard = 0;
    Frame();
    EXPECT_EQ(KvInput::IsMouseButtonDown(input, 0), 1);
    EXPECT_EQ(KvInput::WasMouseButtonPressed(input, 0), 1);
    FakeInput().frontWindow = nullptr;
    Frame();
    EXPECT_EQ(KvInput::IsMouseButtonDown(input, 0), 0);
}

TEST_F(MouseTest, ABadButtonIndexIsLoggedAndAnsweredWithZero) {
    Hold(kLeftButton);
    Hold(kRightButton);
    Hold(kMiddleButton);
    Frame();
    for (i32 button : {3, -1, 100, INT_MIN}) {
        EXPECT_EQ(KvInput::IsMouseButtonDown(input, button), 0);
        EXPECT_EQ(KvInput::WasMouseButtonPressed(input, button), 0);
        const std::u16string line = u"EROR:invalid mouse button index: " + [&] {
            const std::string digits = std::to_string(button);
            return std::u16string(digits.begin(), digits.end());
        }();
        ExpectLog({line, line});
    }
}

TEST_F(MouseTest, RecordingWritesButtonTogglesAndTheMovementOfEveryFrame) {
    StartRecording(2 + 3);
    const struct {
        i32 cx, cy;
        bool leftHeld;
        std::vector<KvStreamValue> values;
    } kFrames[] = {
        // (10, 11) from (-1, -1): dx 11, dy 12.
        {20, 22, false, {{'m', 22}, {'m', 24}}},
        // (9, 13): dx -1, dy 2; button 0 is input 2, one frame after the start.
        {18, 26, true, {{'t', 1}, {'t', 2}, {'m', 3}, {'m', 4}}},
        // Not moved: still written.
        {18, 27, true, {{'m', 0}, {'m', 0}}},
        // Released two frames after the press; out of the client area: the jump to (-1, -1).
        {18, -5, false, {{'t', 2}, {'t', 2}, {'m', 21}, {'m', 29}}},
    };
    for (const auto& f : kFrames) {
        written.clear();
        PointAt(f.cx, f.cy);
        Hold(kLeftButton, f.leftHeld);
        Frame();
        EXPECT_EQ(written, f.values) << f.cx << "," << f.cy;
        EXPECT_EQ(input->movie.mouseX, input->mouseX);
        EXPECT_EQ(input->movie.mouseY, input->mouseY);
        EXPECT_EQ(movieStates[2], f.leftHeld ? 1 : 0);
    }
    board.recording = 0;
}

TEST_F(MouseTest, PlaybackUsesTheMoviesButtonsAndPosition) {
    StartPlayback({0, 0, 0, 1, 0});   // two keys, then buttons 0-2: the right one down
    input->movie.mouseX = 17;
    input->movie.mouseY = 5;
    PointAt(300, 300);
    Hold(kLeftButton);
    FakeInput().frontWindow = nullptr;
    Frame();
    EXPECT_EQ(input->mouseX, 17);
    EXPECT_EQ(input->mouseY, 5);
    EXPECT_EQ(KvInput::IsMouseButtonDown(input, 0), 0);
    EXPECT_EQ(KvInput::IsMouseButtonDown(input, 1), 1);
    EXPECT_EQ(KvInput::WasMouseButtonPressed(input, 1), 1);
    // The leaderboard's movement between frames shows at the next poll.
    input->movie.mouseX = -1;
    input->movie.mouseY = -1;
    Frame();
    EXPECT_EQ(input->mouseX, -1);
    EXPECT_EQ(input->mouseY, -1);
    EXPECT_TRUE(written.empty());
    board.playing = 0;
}

TEST_F(MouseTest, ResetRebuildsTheButtons) {
    Hold(kLeftButton);
    PointAt(41, 40);
    Frame();
    Frame();
    KvInput::Reset(input);
    for (i32 b = 0; b < 3; ++b) {
        EXPECT_EQ(input->buttons[b].state, 0);
        EXPECT_EQ(input->buttons[b].previousState, 0);
    }
    EXPECT_EQ(input->mouseX, -1);
    EXPECT_EQ(input->mouseY, -1);
    Frame();
    EXPECT_EQ(KvInput::WasMouseButtonPressed(input, 0), 1) << "a held button is pressed again after a reset";
}

}  // namespace
