// The GUI on a real Direct3D 9 device in a real window, with the UI images
// of the demo game and GDI text: one frame drawn by KvTweakGui::Draw is
// copied out of the back buffer before Present and probed.

#include "tweak/KvTweakGui.h"

#include "core/KvHeap.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsHost.h"
#include "graphics/KvGuiDraw.h"
#include "graphics/KvLevelView.h"
#include "graphics/KvRendererD3D.h"
#include "graphics/win32/KvD3DDevice.h"
#include "support/KvTestGeneralPool.h"
#include "support/win32/KvBackBufferCapture.h"
#include "support/win32/KvTestWindow.h"
#include "tweak/KvUiText.h"
#include "tweak/TweakGameDisp.h"
#include "tweak/TweakLabel.h"
#include "tweak/TweakTextBox.h"
#include "tweak/TweakWindow.h"

#include <windows.h>

#include <d3d9.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The client area of the real window, which is also the size expected of the captured frame.
constexpr i32 kClientW = 592;
constexpr i32 kClientH = 560;
// The two colours carry no alpha, since they are compared with captured pixels. The places that
// draw with them add 0xFF000000.
constexpr u32 kDesktop = 0x89C4FE;
constexpr u32 kLevelBackground = 0x000080;

// The hook and the fatal handler are plain functions with no object of their own, so they leave
// their results in these globals.
KvBackBufferCapture frame;
std::vector<std::u16string> fatals;

void CaptureBackBuffer(void*) {
    frame.Read(KvD3D::device);
}

// Fatal messages are collected instead of ending the run, and the test requires the list to be
// empty.
void CatchFatal(const char16_t* text, const char16_t* caption) {
    fatals.push_back(std::u16string(caption) + u": " + text);
}

const KvGraphicsHost kHost = {nullptr, CatchFatal};
// The background colour is the one hook supplied, so the game view holds a single flat colour that
// can be probed.
const KvLevelDrawer kDrawer = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               [] { return 0xFF000000u | kLevelBackground; }};

bool Near(u32 actual, u32 expected, i32 tolerance = 2) {
    return NearColour(actual, expected, tolerance);
}

// Pixels of the rectangle whose colour is not near the given one.
i32 CountOther(i32 left, i32 top, i32 right, i32 bottom, u32 colour) {
    // The right and bottom edges are exclusive, as in the drawing calls.
    i32 n = 0;
    for (i32 y = top; y < bottom; ++y) {
        for (i32 x = left; x < right; ++x) {
            n += Near(frame.At(x, y), colour, 8) ? 0 : 1;
        }
    }
    return n;
}

// Pixels of the rectangle within 8 of the given colour.
i32 CountNear(i32 left, i32 top, i32 right, i32 bottom, u32 colour) {
    // Counted as the area less the others: for 4, 4 to 154, 20 that is 150 * 16 = 2400 minus
    // CountOther.
    return (right - left) * (bottom - top) - CountOther(left, top, right, bottom, colour);
}

// Returns the base pointer it was given, so callers cast it back to the type they have just
// created.
TweakWindow* Named(TweakWindow* window, const char16_t* name, i32 x, i32 y, i32 w, i32 h) {
    KvTweakText::Set(&window->name, name);
    window->x = x;
    window->y = y;
    window->width = w;
    window->height = h;
    return window;
}

// The window, the device and the loaded images are shared by the whole suite, so they are static
// and are built once.
class TweakGuiD3DTest : public ::testing::Test {
protected:
    static KvTestGeneralPool* pool;
    static HWND window;
    static KvRendererD3D* renderer;
    static KvGraphics graphics;
    static wchar_t previousFolder[MAX_PATH];

    static void SetUpTestSuite() {
        pool = new KvTestGeneralPool(16u << 20);
        SetGraphicsHost(&kHost);
        SetLevelDrawer(&kDrawer);
        KvView::width = 256;
        KvView::height = 240;
        RegisterTestWindowClass(L"KvTweakTestWin");
        // The rectangle is widened by any window frame, so that the client area is exactly
        // kClientW by kClientH.
        RECT outer = {0, 0, kClientW, kClientH};
        AdjustWindowRect(&outer, WS_POPUP, FALSE);
        window = CreateWindowExW(0, L"KvTweakTestWin", L"gui test", WS_POPUP | WS_VISIBLE, 0, 0,
                                 outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        PumpTestMessages();
        renderer = KvRendererD3D::Create();
        renderer->Init(window);
        KvRendererD3D::SetBeforePresentHook(CaptureBackBuffer, nullptr);
        graphics.mainWindow = window;
        graphics.renderer = renderer;
        KvTweakGui::graphics = &graphics;
        // The images are loaded from the current directory, so it is switched to the game's folder
        // first and restored in the teardown. LoadAll also needs the renderer, which is why it
        // comes last.
        GetCurrentDirectoryW(MAX_PATH, previousFolder);
        SetCurrentDirectoryW(L"Z:" KV_SOURCE_DIR_W L"\\PelboClone");
        KvUiTextures::LoadAll();
    }
    static void TearDownTestSuite() {
        // Taken down roughly in reverse: the GUI goes while the renderer and its device still
        // exist, the window after the renderer, and the pool last, as it was made first.
        KvTweakGui::Shutdown();
        KvTweakGui::graphics = nullptr;
        SetCurrentDirectoryW(previousFolder);
        KvRendererD3D::SetBeforePresentHook(nullptr, nullptr);
        renderer->Shutdown();
        delete renderer;
        DestroyWindow(window);
        SetLevelDrawer(nullptr);
        SetGraphicsHost(nullptr);
        delete pool;
    }
    void SetUp() override {
        // A missing device is reported here, so a test stops with a clear message before it draws.
        ASSERT_NE(KvD3D::device, nullptr) << "no Direct3D 9 device (is DISPLAY set?)";
        ASSERT_TRUE(fatals.empty());
    }
    // EndFrame runs the hook just before Present, so the frame global holds this picture when the
    // function returns.
    static void Frame() {
        PumpTestMessages();
        renderer->BeginFrame();
        KvTweakGui::Draw();
        renderer->EndFrame();
    }
};

KvTestGeneralPool* TweakGuiD3DTest::pool = nullptr;
HWND TweakGuiD3DTest::window = nullptr;
KvRendererD3D* TweakGuiD3DTest::renderer = nullptr;
KvGraphics TweakGuiD3DTest::graphics = {};
wchar_t TweakGuiD3DTest::previousFolder[MAX_PATH] = {};

TEST_F(TweakGuiD3DTest, DesktopGameViewLabelAndTextBoxDrawWithRealText) {
    TweakWindow* desktop = Named(new TweakWindow(), u"desktop", 0, 0, kClientW, kClientH);
    desktop->fillColour = 0xFF000000u | kDesktop;
    KvTweakGui::AddTopLevel(desktop);
    TweakGameDisp* game = static_cast<TweakGameDisp*>(Named(new TweakGameDisp(), u"game", 40, 40, 512, 480));
    game->framed = 1;
    desktop->AddChild(game);
    TweakLabel* label = static_cast<TweakLabel*>(Named(new TweakLabel(), u"label", 4, 4, 150, 30));
    KvTweakText::Set(&label->text, u"Jump Burst:\nMMMM");
    label->textColour = 0xFF000000;
    label->bold = 1;
    desktop->AddChild(label);
    TweakTextBox* box = static_cast<TweakTextBox*>(Named(new TweakTextBox(), u"box", 300, 4, 84, 21));
    box->fillColour = 0xFF707DE3;
    box->textColour = 0xFFFFFFFF;
    box->marginX = 4;
    box->marginY = 1;
    box->bold = 1;
    KvTweakText::Set(&box->text, u"5000.0");
    desktop->AddChild(box);
    KvTweakGui::focused = box;
    box->anchor = 0;
    box->caret = 6;

    Frame();
    // The focus is needed for drawing the selection only. It is dropped before the first ASSERT,
    // which could leave the function early.
    KvTweakGui::focused = nullptr;
    ASSERT_EQ(frame.width, kClientW);
    // The point 300, 540 is below the game view, which ends at y 520.
    EXPECT_TRUE(Near(frame.At(300, 540), kDesktop)) << std::hex << frame.At(300, 540);
    EXPECT_TRUE(Near(frame.At(41 + 100, 41 + 100), kLevelBackground)) << std::hex << frame.At(141, 141);
    // The label's text: dark strokes on both lines, the rest of its box the desktop.
    EXPECT_GT(CountNear(4, 4, 154, 20, 0x000000), 20);
    EXPECT_GT(CountNear(4, 20, 154, 34, 0x000000), 20);
    // Right of the words the label must leave the desktop untouched, so the empty part of its text
    // area has to be transparent.
    EXPECT_EQ(CountOther(120, 4, 154, 34, kDesktop), 0);
    // The selected text: a white band with the text over it in the selection colour.
    EXPECT_GT(CountNear(304, 7, 384, 22, 0xFFFFFF), 50);
    EXPECT_GT(CountNear(304, 7, 330, 22, 0x707DE3), 10);
    EXPECT_TRUE(fatals.empty());
}

}
