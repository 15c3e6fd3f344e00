#pragma once
// The tuning GUI's native test bench:
//  - a fake of the GUI's platform part: a pointer and buttons the test
//    moves, the cursor shapes set, a 592 x 560 client area, and text at a
//    fixed 7 pixels per character and 16 per line, rendered as one black
//    cell per visible character;
//  - a fixture that gives the GUI the recording renderer and GUI helpers,
//    UI textures of chosen sizes, and a clean manager before and after
//    each test.
//
// The GUI's draws land in the draw trace of support/KvRecordingRenderer.h;
// UiTrace() names the UI textures there "ui<index>".

#include "core/KvTypes.h"
#include "graphics/KvGraphics.h"
#include "input/KvInput.h"
#include "support/KvRecordingRenderer.h"
#include "tweak/KvTweakPlatform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct KvFakeTweakPlatform {
    static constexpr i32 kCharWidth = 7;
    static constexpr i32 kLineHeight = 16;

    i32 pointerX = 0;
    i32 pointerY = 0;
    bool left = false;
    bool right = false;
    bool shift = false;
    i32 clientWidth = 592;
    i32 clientHeight = 560;
    bool renderFails = false;
    std::vector<KvTweakPlatform::CursorShape> cursorShapes;

    static KvFakeTweakPlatform& Get();
    static void Reset();
};

struct KvUiTextureSize {
    i32 index;
    i32 width;
    i32 height;
};

class TweakTest : public ::testing::Test {
protected:
    KvRecordingRenderer renderer;
    KvGraphics graphics{};
    KvInput input{};

    void SetUp() override;
    void TearDown() override;
    // Every UI texture 16 x 16 except the listed ones; the scratch texture
    // is 256 x 256. Texture i is the fake device's texture i + 1.
    void GiveUiTextures(const std::vector<KvUiTextureSize>& sizes);
    // The draw trace with the UI textures named "ui<index>".
    std::vector<std::string> UiTrace();
};

// What the tests' recording windows saw, in order; cleared before each test.
std::vector<std::string>& WindowEvents();
