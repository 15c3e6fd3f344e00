// The fake GUI platform and the GUI fixture.

#include "KvTweakTestSupport.h"

#include "graphics/KvGuiDraw.h"
#include "support/KvTextAscii.h"
#include "tweak/KvTweakGui.h"
#include "tweak/KvUiText.h"

#include <regex>

// The platform functions below are static and have no object to carry state, so the tests and
// those functions meet in this single instance, built on first use.
KvFakeTweakPlatform& KvFakeTweakPlatform::Get() {
    static KvFakeTweakPlatform platform;
    return platform;
}

// Assigns a default-built object over the instance, so a field added to the struct is reset too,
// and references from Get stay valid.
void KvFakeTweakPlatform::Reset() {
    Get() = KvFakeTweakPlatform();
}

std::vector<std::string>& WindowEvents() {
    static std::vector<std::string> events;
    return events;
}

// ---- The platform part ----

void KvTweakPlatform::PointerPosition(void* window, i32* x, i32* y) {
    *x = KvFakeTweakPlatform::Get().pointerX;
    *y = KvFakeTweakPlatform::Get().pointerY;
}

bool KvTweakPlatform::LeftButtonDown() {
    return KvFakeTweakPlatform::Get().left;
}

bool KvTweakPlatform::RightButtonDown() {
    return KvFakeTweakPlatform::Get().right;
}

bool KvTweakPlatform::ShiftHeld() {
    return KvFakeTweakPlatform::Get().shift;
}

void KvTweakPlatform::SetCursorShape(CursorShape shape) {
    KvFakeTweakPlatform::Get().cursorShapes.push_back(shape);
}

void KvTweakPlatform::ClientSize(void* window, i32* width, i32* height) {
    *width = KvFakeTweakPlatform::Get().clientWidth;
    *height = KvFakeTweakPlatform::Get().clientHeight;
}

bool KvTweakPlatform::RenderText(const char16_t* text, const char16_t* face, i32 pixelHeight, i32 bold, i32 italic,
                                 i32 w, i32 h, u32* pixels) {
    // The trace line is written before the failure check, so a test can see that rendering was
    // tried even when it fails. Its order differs from the parameters: text, width, height, face,
    // pixel height, bold, italic.
    TraceDraw("RenderText " + Narrow(text) + " " + std::to_string(w) + " " + std::to_string(h) + " " + Narrow(face) +
              " " + std::to_string(pixelHeight) + " " + std::to_string(bold) + " " + std::to_string(italic));
    if (KvFakeTweakPlatform::Get().renderFails) {
        return false;
    }
    // White stands for no ink and 0 for full ink, the form that TextBitmapToMask turns into
    // opacity.
    for (i32 i = 0; i < w * h; ++i) {
        pixels[i] = 0x00FFFFFF;
    }
    i32 column = 0;
    i32 line = 0;
    for (const char16_t* c = text; *c != 0; ++c) {
        if (*c == u'\n') {
            column = 0;
            line += 1;
            continue;
        }
        // A blank leaves its cell white but still advances the column, so the characters after it
        // keep their places.
        if (*c != u' ') {
            for (i32 y = line * KvFakeTweakPlatform::kLineHeight; y < (line + 1) * KvFakeTweakPlatform::kLineHeight; ++y) {
                for (i32 x = column * KvFakeTweakPlatform::kCharWidth;
                     x < (column + 1) * KvFakeTweakPlatform::kCharWidth; ++x) {
                    // Clips cells to the bitmap. With w = 10 the second character covers x 7 to
                    // 13, and just 7 to 9 are written.
                    if (x < w && y < h) {
                        pixels[y * w + x] = 0;
                    }
                }
            }
        }
        column += 1;
    }
    return true;
}

// The width is that of the longest line and the height counts line breaks plus one. "ab\ncde"
// gives 3 * 7 = 21 by 2 * 16 = 32, and an empty text gives 0 by 16.
void KvTweakPlatform::MeasureText(const char16_t* text, const char16_t* face, i32 pixelHeight, i32 bold, i32 italic,
                                  i32* width, i32* height) {
    i32 longest = 0;
    i32 column = 0;
    i32 lines = 1;
    for (const char16_t* c = text; *c != 0; ++c) {
        if (*c == u'\n') {
            lines += 1;
            column = 0;
        } else {
            column += 1;
            longest = column > longest ? column : longest;
        }
    }
    *width = longest * KvFakeTweakPlatform::kCharWidth;
    *height = lines * KvFakeTweakPlatform::kLineHeight;
}

// Does not look at the text, so the widths keep growing for as many entries as are asked for. A
// caller that wants them to stop at the text's end has to limit count itself.
void KvTweakPlatform::MeasureTextExtents(const char16_t* text, i32 count, const char16_t* face, i32 pixelHeight,
                                         i32 bold, i32 italic, i32* extents) {
    for (i32 i = 0; i < count; ++i) {
        extents[i] = (i + 1) * KvFakeTweakPlatform::kCharWidth;
    }
}

// ---- Fixture ----

namespace {

// The manager's state is static and would carry over from one test to the next. Clearing the two
// pointers matters most, since they refer to members of a fixture object that is destroyed after
// its test.
void ForgetGui() {
    KvTweakGui::Shutdown();
    KvTweakGui::lastMouseX = 0;
    KvTweakGui::lastMouseY = 0;
    KvTweakGui::frameDt = 0.0f;
    KvTweakGui::cursorKind = 0;
    KvTweakGui::hitX = 0;
    KvTweakGui::hitY = 0;
    KvTweakGui::gameViewMouseX = -1;
    KvTweakGui::gameViewMouseY = -1;
    KvTweakGui::graphics = nullptr;
    KvTweakGui::input = nullptr;
}

}

// The order counts. ForgetGui nulls the manager's pointers, so it has to run before they are set,
// and deleting leftover windows may log events, so the log is cleared after it. The textures come
// last, on an empty fake device.
void TweakTest::SetUp() {
    KvFakeTweakPlatform::Reset();
    ForgetGui();
    KvFakeDevice::Clear();
    ClearDrawTrace();
    WindowEvents().clear();
    graphics.renderer = &renderer;
    KvTweakGui::graphics = &graphics;
    KvTweakGui::input = &input;
    GiveUiTextures({});
}

// Runs while the renderer, graphics and input members still exist, so the windows and textures go
// before the objects that the manager points to.
void TweakTest::TearDown() {
    ForgetGui();
    KvFakeDevice::Clear();
}

// Releases through the table before the device is cleared, so no entry is left pointing at a
// dropped texture. Starting from an empty device also gives texture i the number i + 1, which
// UiTrace relies on.
void TweakTest::GiveUiTextures(const std::vector<KvUiTextureSize>& sizes) {
    KvUiTextures::ReleaseAll();
    KvFakeDevice::Clear();
    for (i32 i = 0; i < KvUiTextures::kCount; ++i) {
        i32 w = i == 0 ? KvUiTextures::kScratchSize : 16;
        i32 h = w;
        for (const KvUiTextureSize& s : sizes) {
            // A listed size replaces the default. If an index is listed twice the later entry
            // wins, and an index outside the table matches nothing.
            if (s.index == i) {
                w = s.width;
                h = s.height;
            }
        }
        KvUiTextures::table[i].texture = KvFakeDevice::Create(w, h);
    }
    // Releasing textures writes to the draw trace, so it is emptied again and a test starts with
    // its own draws.
    ClearDrawTrace();
}

// Rewrites each device number as a table index, one lower: "tex1" becomes "ui0". The text between
// matches is copied unchanged, and a line without a texture passes through whole. The recorded
// trace itself is not altered.
std::vector<std::string> TweakTest::UiTrace() {
    static const std::regex kTexture("tex([0-9]+)");
    std::vector<std::string> lines;
    for (const std::string& line : DrawTrace()) {
        std::string out;
        auto begin = std::sregex_iterator(line.begin(), line.end(), kTexture);
        size_t last = 0;
        for (auto it = begin; it != std::sregex_iterator(); ++it) {
            out += line.substr(last, static_cast<size_t>(it->position()) - last);
            out += "ui" + std::to_string(std::stoi((*it)[1].str()) - 1);
            last = static_cast<size_t>(it->position() + it->length());
        }
        out += line.substr(last);
        lines.push_back(out);
    }
    return lines;
}
