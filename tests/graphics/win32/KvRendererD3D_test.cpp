// The Direct3D 9 renderer on a real device in a real window: every frame's
// back buffer is copied out (GetRenderTargetData, before Present) and
// probed at interior pixels of flat-colour areas, with a small tolerance
// for the filtering. Also the GUI helpers, the UI images from "ui\", the
// resources of the executable, failed creations and the FPU precision.

#include "graphics/KvRendererD3D.h"

#include "core/KvHeap.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsHost.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvGuiDraw.h"
#include "graphics/KvLevelView.h"
#include "graphics/KvTextureData.h"
#include "graphics/win32/KvD3DDevice.h"
#include "graphics/win32/KvGraphicsResourceD3D.h"
#include "support/KvTestGeneralPool.h"
#include "support/win32/KvBackBufferCapture.h"
#include "support/win32/KvTestWindow.h"

#include <windows.h>

#include <d3d9.h>
#include <float.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The view size in game pixels, not window pixels. The window adds a 40-pixel margin on each side,
// so at scale 2 the client area is 256 x 2 + 80 = 592 by 240 x 2 + 80 = 560.
constexpr i32 kViewW = 256;
constexpr i32 kViewH = 240;
constexpr u32 kBlack = 0xFF000000;
constexpr u32 kWhite = 0xFFFFFFFF;
constexpr u32 kRed = 0xFFFF0000;
constexpr u32 kGreen = 0xFF00FF00;
constexpr u32 kBlue = 0xFF0000FF;
constexpr u32 kGrey = 0xFF808080;
constexpr i32 kTolerance = 2;

// Filled by the hook during EndFrame and overwritten by the next frame, so probes must run after
// the frame they belong to and before another one starts.
KvBackBufferCapture frame;
std::vector<std::u16string> logLines;
std::vector<std::u16string> fatals;
// Read through kDrawer while a frame is drawn. A test must set it before calling Frame; SetUp puts
// black back.
u32 background = kBlack;

void CaptureBackBuffer(void*) {
    frame.Read(KvD3D::device);
}

void CatchLog(i32 level, const char16_t* text) {
    logLines.push_back(text);
}

// Records the message and returns, so a test can go on after a fatal error and compare it. A
// caption "KvEngine" and a text "No device" would be stored as "KvEngine: No device".
void CatchFatal(const char16_t* text, const char16_t* caption) {
    fatals.push_back(std::u16string(caption) + u": " + text);
}

// Names just the log and fatal callbacks. The packed-game test copies this object and adds
// gameIsPacked to the copy.
const KvGraphicsHost kHost = {CatchLog, CatchFatal};
// The level draws nothing but its background colour. The lambda captures nothing, so it can serve
// as a plain callback, and that is why background is a global.
const KvLevelDrawer kDrawer = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, [] { return background; }};

bool Near(u32 actual, u32 expected) {
    return NearColour(actual, expected, kTolerance);
}

std::string Hex(u32 value) {
    char text[16];
    // The alpha byte is masked off, so 0xFF336699 prints as 336699. Six digits and the terminator
    // fit easily in the buffer.
    std::snprintf(text, sizeof(text), "%06X", value & 0xFFFFFF);
    return text;
}

// One pool, window, renderer and device serve the whole suite, as creating them for each test
// would be slow and would flash windows. Tests therefore hand on whatever renderer state they
// change, apart from what SetUp resets. Resources belong to a single test and are freed in
// TearDown.
class RendererD3DTest : public ::testing::Test {
protected:
    static constexpr u32 kPoolBytes = 64u << 20;
    static KvHeap pool;
    static HWND window;
    static KvRendererD3D* renderer;
    static u32 precisionBefore;
    static i32 scale;

    // The order matters: the pool, host and level drawer are installed before the renderer is
    // created, and the window exists before Init takes it. TearDownTestSuite takes things down
    // with the pool last.
    static void SetUpTestSuite() {
        InstallTestPool(&pool, kPoolBytes);
        SetGraphicsHost(&kHost);
        SetLevelDrawer(&kDrawer);
        KvView::width = kViewW;
        KvView::height = kViewH;
        RegisterTestWindowClass(L"KvGraphicsTestWin");
        // A WS_POPUP window has no border or caption, so the size given here is also the client
        // size, 592 x 560.
        window = CreateWindowExW(0, L"KvGraphicsTestWin", L"graphics test", WS_POPUP | WS_VISIBLE, 0, 0,
                                 ClientWidth(2), ClientHeight(2), nullptr, nullptr, GetModuleHandleW(nullptr),
                                 nullptr);
        PumpTestMessages();
        // A zero mask makes _controlfp read the control word without changing it. This must come
        // before Init, because creating a Direct3D 9 device can lower the FPU precision, and the
        // value would then no longer be the one to compare with.
        precisionBefore = _controlfp(0, 0) & _MCW_PC;
        renderer = KvRendererD3D::Create();
        renderer->Init(window);
        KvRendererD3D::SetBeforePresentHook(CaptureBackBuffer, nullptr);
        scale = 2;
    }
    // The hook goes first so that nothing is captured during shutdown. The renderer goes before
    // its window, and the pool last, after everything that may have allocated from it.
    static void TearDownTestSuite() {
        KvRendererD3D::SetBeforePresentHook(nullptr, nullptr);
        renderer->Shutdown();
        delete renderer;
        DestroyWindow(window);
        SetLevelDrawer(nullptr);
        SetGraphicsHost(nullptr);
        RemoveTestPool(&pool, nullptr);
    }
    // If there is no device, the assertion fails in SetUp and GoogleTest skips the test body, so
    // tests can use KvD3D::device without checking it. The alpha blend switch and the scale are
    // not reset here: a test that changes either must put it back itself.
    void SetUp() override {
        ASSERT_NE(KvD3D::device, nullptr) << "no Direct3D 9 device (is DISPLAY set?)";
        logLines.clear();
        fatals.clear();
        background = kBlack;
        renderer->SetTint(0, 0, 0);
        renderer->SetClipWindow(0, 0, kViewW, kViewH, 0);
    }
    // Runs after a failed assertion too, so a resource is freed once it has been added to the
    // list. Palettes go first, while their resource still exists, then the data, then the block
    // itself, which goes back to the General Pool rather than through delete.
    void TearDown() override {
        for (KvGraphicsResource* resource : resources) {
            // DestroyPalette has to unlink the head of the list, or this loop would not end.
            while (resource->palettes != nullptr) {
                KvGraphicsResource::DestroyPalette(resource, resource->palettes);
            }
            KvGraphicsResource::ReleaseData(resource);
            KvHeap::FreePtr(GeneralPool(), resource);
        }
        resources.clear();
    }

    // 40 window pixels of margin on both sides, whatever the scale: 336 wide at scale 1, 592 at 2
    // and 848 at 3.
    static i32 ClientWidth(i32 s) { return kViewW * s + 80; }
    static i32 ClientHeight(i32 s) { return kViewH * s + 80; }
    // The renderer is not told s; it has to find the scale from the new client size. The window is
    // therefore resized and its messages handled before Reset, and the helpers' own scale follows
    // last.
    static void SetScale(i32 s) {
        SetWindowPos(window, nullptr, 0, 0, ClientWidth(s), ClientHeight(s), SWP_NOMOVE | SWP_NOZORDER);
        PumpTestMessages();
        renderer->Reset();
        scale = s;
    }
    // One frame: the whole client area grey, the game view at (40, 40) in
    // the level's background, then draw; the back buffer lands in frame.
    static void Frame(const std::function<void()>& draw) {
        PumpTestMessages();
        renderer->BeginFrame();
        // Uses coordinates of the whole client area, so it must come before BeginGameView, which
        // moves the viewport to the game view. What stays grey afterwards is the margin.
        FillViewportRect(0, 0, ClientWidth(scale), ClientHeight(scale), kGrey);
        KvRendererD3D::BeginGameView(40, 40, kViewW * scale, kViewH * scale, renderer);
        draw();
        // The hook copies the back buffer inside this call, so frame is ready when Frame returns.
        // The draw callback has finished by then, which lets callers capture locals by reference.
        renderer->EndFrame();
    }
    // Window pixel of game pixel (x, y) plus an offset in window pixels.
    static i32 WindowX(i32 x, i32 offset = 0) { return 40 + x * scale + offset; }
    // For example, y = 28 with offset -1 at scale 3 is 40 + 84 - 1 = 123, the last row of game
    // pixel 27.
    static i32 WindowY(i32 y, i32 offset = 0) { return 40 + y * scale + offset; }
    // Every window pixel of the game-pixel rectangle, one pixel in from its edges.
    static void ExpectArea(i32 left, i32 top, i32 right, i32 bottom, u32 colour, const char* what) {
        // Wrong pixels are counted rather than reported one by one, so a misplaced sprite gives
        // one message instead of thousands.
        i32 wrong = 0;
        u32 first = 0;
        // The outermost ring is left out because filtering may mix neighbouring colours there.
        // Game pixels 10 to 18 at scale 1 cover window pixels 50 to 57, of which 51 to 56 are
        // checked. An area one game pixel wide has nothing left to check at scale 1 or 2 and
        // passes.
        for (i32 y = WindowY(top, 1); y < WindowY(bottom, -1); ++y) {
            for (i32 x = WindowX(left, 1); x < WindowX(right, -1); ++x) {
                if (!Near(frame.At(x, y), colour)) {
                    // Tested before the count goes up, so the first mismatch is kept and later
                    // ones leave it alone.
                    first = wrong == 0 ? frame.At(x, y) : first;
                    wrong += 1;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << what << " at scale " << scale << ": expected " << Hex(colour) << ", first wrong "
                            << Hex(first);
    }
    // Takes window pixels, unlike ExpectArea. Callers with game pixels convert them through
    // WindowX and WindowY.
    static void ExpectPixel(i32 x, i32 y, u32 colour, const char* what) {
        EXPECT_TRUE(Near(frame.At(x, y), colour))
            << what << " at (" << x << ", " << y << "): " << Hex(frame.At(x, y)) << ", expected " << Hex(colour);
    }

    // A resource holding an image of one set.
    KvGraphicsResource* Texture(i32 w, i32 h, const std::vector<u32>& pixels) {
        // The vector must hold at least w x h pixels, as only its address is passed on. Adding the
        // resource to the list hands it to TearDown, so tests must not free it themselves.
        KvGraphicsResource* resource = renderer->CreateGraphicsResource();
        KvGraphicsResource::CreateFromPixels(resource, w, h, pixels.data());
        resources.push_back(resource);
        return resource;
    }
    // 32 texels cover 8 game pixels. Larger sprites may still use it, as the clip test does, since
    // one colour fills the whole texture.
    KvGraphicsResource* Flat(u32 colour) { return Texture(32, 32, std::vector<u32>(32 * 32, colour)); }
    // 64 x 64 texels (16 x 16 game pixels): red, green / blue, white quadrants.
    KvGraphicsResource* Atlas() {
        std::vector<u32> pixels(64 * 64);
        for (i32 y = 0; y < 64; ++y) {
            for (i32 x = 0; x < 64; ++x) {
                pixels[y * 64 + x] = y < 32 ? (x < 32 ? kRed : kGreen) : (x < 32 ? kBlue : kWhite);
            }
        }
        return Texture(64, 64, pixels);
    }
    std::vector<KvGraphicsResource*> resources;
};

KvHeap RendererD3DTest::pool;
HWND RendererD3DTest::window = nullptr;
KvRendererD3D* RendererD3DTest::renderer = nullptr;
u32 RendererD3DTest::precisionBefore = 0;
i32 RendererD3DTest::scale = 2;

// Calls BeginFrame directly instead of Frame, because BeginGameView would replace the viewport
// that is being read.
TEST_F(RendererD3DTest, ScaleAndWholeClientViewport) {
    EXPECT_EQ(renderer->GetScale(), 2);
    renderer->BeginFrame();
    D3DVIEWPORT9 viewport = {};
    KvD3D::device->GetViewport(&viewport);
    renderer->EndFrame();
    EXPECT_EQ(viewport.X, 0u);
    EXPECT_EQ(viewport.Width, 592u);
    EXPECT_EQ(viewport.Height, 560u);
    EXPECT_EQ(frame.width, 592);
    EXPECT_EQ(frame.height, 560);
}

TEST_F(RendererD3DTest, FlatSpritesAtScalesOneToThree) {
    KvGraphicsResource* atlas = Atlas();
    for (i32 s = 1; s <= 3; ++s) {
        SetScale(s);
        ASSERT_EQ(renderer->GetScale(), s);
        Frame([&] { renderer->DrawSprite(10, 20, 16, 16, 0, 0, 0, 0, atlas, kNoPalette); });
        // The captured height must follow the window, which shows that Reset gave the back buffer
        // its new size and did not leave the old one stretched.
        ASSERT_EQ(frame.height, ClientHeight(s));
        // The sprite starts at (10, 20) and its colour blocks are 8 game pixels wide, so the inner
        // edges fall at x = 18 and y = 28.
        ExpectArea(10, 20, 18, 28, kRed, "top-left block");
        ExpectArea(18, 20, 26, 28, kGreen, "top-right block");
        ExpectArea(10, 28, 18, 36, kBlue, "bottom-left block");
        ExpectArea(18, 28, 26, 36, kWhite, "bottom-right block");
        // The sprite's edges sit at 40 + s x game pixel.
        ExpectPixel(WindowX(10, -1), WindowY(24), kBlack, "left of the sprite");
        // The right edge is exclusive: at scale 2 the sprite ends before window pixel 40 + 26 x 2
        // = 92, and 92 already shows the background.
        ExpectPixel(WindowX(26), WindowY(24), kBlack, "right of the sprite");
        ExpectPixel(WindowX(12), WindowY(36), kBlack, "below the sprite");
        ExpectPixel(20, 20, kGrey, "the margin");
    }
    // The window is shared, and later tests use fixed sizes such as 592 x 560.
    SetScale(2);
}

TEST_F(RendererD3DTest, SourceRectanglesAndMirroring) {
    KvGraphicsResource* atlas = Atlas();
    Frame([&] {
        // The source position is in game pixels, four texels each, so (8, 8) is texel (32, 32),
        // the corner of the white quadrant.
        renderer->DrawSprite(0, 0, 8, 8, 8, 8, 0, 0, atlas, kNoPalette);       // the white block alone
        renderer->DrawSprite(20, 0, 16, 8, 0, 0, 1, 0, atlas, kNoPalette);     // red | green, mirrored
        // Mirroring and flipping have separate arguments; the vertical one is given as 2 here, so
        // it must not be tested against 1.
        renderer->DrawSprite(40, 0, 8, 16, 0, 0, 0, 2, atlas, kNoPalette);     // red over blue, flipped
    });
    ExpectArea(0, 0, 8, 8, kWhite, "source (8, 8)");
    ExpectArea(20, 0, 28, 8, kGreen, "mirrored left half");
    ExpectArea(28, 0, 36, 8, kRed, "mirrored right half");
    ExpectArea(40, 0, 48, 8, kBlue, "flipped top half");
    ExpectArea(40, 8, 48, 16, kRed, "flipped bottom half");
}

TEST_F(RendererD3DTest, SpritesAreAlwaysBlended) {
    KvGraphicsResource* half = Flat(0x80FF0000);
    // The texel is white but has alpha 0. Without blending it would show as white, so a blue
    // result proves that alpha was used.
    KvGraphicsResource* clear = Flat(0x00FFFFFF);
    background = kBlue;
    Frame([&] {
        renderer->DrawSprite(0, 0, 8, 8, 0, 0, 0, 0, half, kNoPalette);
        renderer->SetAlphaBlend(0);
        renderer->DrawSprite(10, 0, 8, 8, 0, 0, 0, 0, half, kNoPalette);
        renderer->DrawSprite(20, 0, 8, 8, 0, 0, 0, 0, clear, kNoPalette);
        // Put back by hand, since SetUp does not restore blending.
        renderer->SetAlphaBlend(1);
    });
    // 0x80 / 255 of red over blue.
    ExpectArea(0, 0, 8, 8, 0x80007F, "half-transparent red");
    ExpectArea(10, 0, 18, 8, 0x80007F, "after SetAlphaBlend(0)");
    ExpectArea(20, 0, 28, 8, kBlue, "a transparent texel");
}

TEST_F(RendererD3DTest, FillRectIsExactWithAndWithoutBlending) {
    Frame([&] {
        renderer->SetAlphaBlend(1);
        renderer->FillRect(0, 0, 10, 10, 0xFF336699);
        renderer->SetAlphaBlend(0);
        // The arguments are edges, not a position and a size: x runs from 20 up to, but not
        // including, 30. Both fills are opaque, so the blend switch must make no difference to the
        // colour.
        renderer->FillRect(20, 0, 30, 10, 0xFFCC8844);
        renderer->SetAlphaBlend(1);
    });
    ExpectArea(0, 0, 10, 10, 0x336699, "blended fill");
    ExpectArea(20, 0, 30, 10, 0xCC8844, "unblended fill");
    ExpectPixel(WindowX(10), WindowY(5), kBlack, "right of the fill");
}

// Both ways of tinting: one pass through a per-stage constant (when the
// device has it), and the two-pass fallback with colour-write masks.
TEST_F(RendererD3DTest, TintBlendsTheMaskedChannelsTowardsTheTarget) {
    KvGraphicsResource* white = Flat(kWhite);
    KvGraphicsResource* halfWhite = Flat(0x80FFFFFF);
    background = kBlue;
    const i32 deviceWay = renderer->perStageConstant;
    // With a value of 1 the loop tests one pass and then two. With 0 it tests the fallback alone,
    // because a device without the constant cannot be forced to use it.
    for (i32 onePass = deviceWay; onePass >= 0; --onePass) {
    SCOPED_TRACE(onePass != 0 ? "one pass" : "two passes");
    renderer->perStageConstant = onePass;
    Frame([&] {
        // The arguments are the amount out of 255, the target colour and a mask of the channels to
        // blend; channels outside the mask keep the texture's value.
        renderer->SetTint(255, kBlue, 0x00FFFFFF);
        renderer->DrawSprite(0, 0, 8, 8, 0, 0, 0, 0, white, kNoPalette);
        renderer->SetTint(128, kBlack, 0x00FF0000);
        renderer->DrawSprite(10, 0, 8, 8, 0, 0, 0, 0, white, kNoPalette);
        renderer->SetTint(64, kGreen, 0x0000FFFF);
        renderer->DrawSprite(20, 0, 8, 8, 0, 0, 0, 0, white, kNoPalette);
        renderer->SetTint(0, kBlack, 0x00FFFFFF);
        renderer->DrawSprite(30, 0, 8, 8, 0, 0, 0, 0, white, kNoPalette);
        // Half-transparent white over blue, red blended all the way to black:
        // each channel is blended over the background once.
        renderer->SetTint(255, kBlack, 0x00FF0000);
        renderer->DrawSprite(40, 0, 8, 8, 0, 0, 0, 0, halfWhite, kNoPalette);
        renderer->SetTint(0, 0, 0);
    });
    ExpectArea(0, 0, 8, 8, 0x0000FF, "full tint to blue");
    ExpectArea(10, 0, 18, 8, 0x7FFFFF, "red half way to black");     // 255 - 255 x 128 / 255
    // The mask covers green and blue. Green's target is also 255, so it does not change, and red
    // is outside the mask; only blue moves, to 191 = 0xBF.
    ExpectArea(20, 0, 28, 8, 0xFFFFBF, "blue a quarter to 0");       // 255 - 255 x 64 / 255 = 191
    ExpectArea(30, 0, 38, 8, 0xFFFFFF, "amount 0");
    // Red becomes 0 and stays 0 over blue. Green is 255 x 128 / 255 = 128 = 0x80, and blue is 128
    // + 127 = 255. If the second pass blended green again, it would come out near 192, which is
    // how this case catches a wrong colour-write mask.
    ExpectArea(40, 0, 48, 8, 0x0080FF, "partial mask over a blend");
    }
    // The renderer is shared, so the device's own way must be back before the next test.
    renderer->perStageConstant = deviceWay;
    std::printf("tint in one pass: %s\n", deviceWay != 0 ? "yes" : "no (two passes)");
}

TEST_F(RendererD3DTest, ClipWindowPlainAndInverted) {
    KvGraphicsResource* white = Flat(kWhite);
    Frame([&] {
        // The arguments are position and size in game pixels: x from 16 to 32, y from 16 to 24.
        // The sprite is larger than the window on all sides that are checked.
        renderer->SetClipWindow(16, 16, 16, 8, 0);
        renderer->DrawSprite(0, 0, 64, 64, 0, 0, 0, 0, white, kNoPalette);
        // The last argument inverts the window: the sprite now shows everywhere except x from 96
        // to 112, y from 16 to 24. The four strips around that hole are checked separately below.
        renderer->SetClipWindow(80 + 16, 16, 16, 8, 1);
        renderer->DrawSprite(80, 0, 64, 64, 0, 0, 0, 0, white, kNoPalette);
        renderer->SetClipWindow(0, 0, kViewW, kViewH, 0);
        renderer->DrawSprite(160, 0, 16, 16, 0, 0, 0, 0, white, kNoPalette);
    });
    ExpectArea(16, 16, 32, 24, kWhite, "inside the window");
    ExpectArea(0, 0, 64, 16, kBlack, "above the window");
    ExpectArea(32, 16, 64, 24, kBlack, "right of the window");
    ExpectArea(0, 24, 64, 64, kBlack, "below the window");
    ExpectArea(96, 16, 112, 24, kBlack, "inside the inverted window");
    ExpectArea(80, 0, 144, 16, kWhite, "above the inverted window");
    ExpectArea(80, 16, 96, 24, kWhite, "left of the inverted window");
    ExpectArea(112, 16, 144, 24, kWhite, "right of the inverted window");
    ExpectArea(80, 24, 144, 64, kWhite, "below the inverted window");
    ExpectArea(160, 0, 176, 16, kWhite, "after the whole view again");
}

TEST_F(RendererD3DTest, CursorDrawsItsTextureAtOneTexelPerPixel) {
    std::vector<u32> pixels(16 * 24, 0);
    // The top 12 of the 24 rows are opaque yellow; the rest stays 0, fully transparent.
    for (i32 i = 0; i < 16 * 12; ++i) {
        pixels[i] = 0xFFFFFF00;
    }
    KvGraphicsResource* cursor = renderer->CreateGraphicsResource();
    KvGraphicsResource::CreateFromPixels(cursor, 16, 24, pixels.data());
    resources.push_back(cursor);
    Frame([&] {
        // The position is in window pixels, with neither the scale nor the 40-pixel margin
        // applied, so the same numbers are used to probe the frame.
        renderer->DrawCursor(100, 120, cursor);
        // The game view's viewport is back: a fill lands inside it.
        renderer->FillRect(0, 0, 4, 4, kRed);
    });
    // The edge pixels are included here, unlike in ExpectArea: at one texel per pixel, a correctly
    // placed cursor has no mixed edges.
    for (i32 y = 120; y < 132; ++y) {
        for (i32 x = 100; x < 116; ++x) {
            ASSERT_TRUE(Near(frame.At(x, y), 0xFFFF00)) << x << "," << y << ": " << Hex(frame.At(x, y));
        }
    }
    ExpectPixel(99, 125, kBlack, "left of the cursor");
    ExpectPixel(116, 125, kBlack, "right of the cursor");
    // Row 135 - 120 = 15 lies in the transparent half, so the background must show through.
    ExpectPixel(108, 135, kBlack, "the cursor's transparent half");
    ExpectArea(0, 0, 4, 4, kRed, "a fill after the cursor");
}

TEST_F(RendererD3DTest, TexturesWithoutADeviceTextureDrawNothing) {
    KvGraphicsResource* empty = renderer->CreateGraphicsResource();
    // No pixels are read for a size of zero, so a null pointer is accepted, and the resource ends
    // up with no device textures at all.
    KvGraphicsResource::CreateFromPixels(empty, 0, 0, nullptr);
    resources.push_back(empty);
    EXPECT_EQ(empty->deviceTextureCount, 0);
    // A texture the device refuses: a null device texture and a warning.
    KvGraphicsResourceD3D* refused = static_cast<KvGraphicsResourceD3D*>(Flat(kWhite));
    // The textures made by Flat are released first, so that the refused one takes slot 0.
    refused->ReleaseTextures();
    std::vector<u32> wide(65536, kWhite);
    // 65536 texels is wider than Direct3D 9 devices support. The slot must then hold null, a
    // different case from having no slots, and drawing has to cope with both, as well as with a
    // null resource.
    refused->CreateTexturesFromPixels(65536, 1, reinterpret_cast<const u8*>(wide.data()), 1);
    EXPECT_EQ(refused->deviceTextures[0], nullptr);
    ASSERT_FALSE(logLines.empty());
    EXPECT_NE(logLines[0].find(u"65536 x 1 refused"), std::u16string::npos);
    Frame([&] {
        renderer->DrawSprite(0, 0, 8, 8, 0, 0, 0, 0, empty, kNoPalette);
        renderer->DrawSprite(10, 0, 8, 8, 0, 0, 0, 0, refused, kNoPalette);
        renderer->DrawSprite(20, 0, 8, 8, 0, 0, 0, 0, nullptr, kNoPalette);
    });
    ExpectArea(0, 0, 30, 8, kBlack, "nothing drawn");
}

TEST_F(RendererD3DTest, TextureSetInUseFallsBackToSetZero) {
    std::vector<u32> planes(2 * 32 * 32, kRed);
    // The sets lie one after another in the buffer: the first 1024 pixels are set 0, red, and the
    // next 1024 are set 1, green.
    std::fill(planes.begin() + 32 * 32, planes.end(), kGreen);
    KvGraphicsResourceD3D* sets = static_cast<KvGraphicsResourceD3D*>(Flat(kBlue));
    sets->ReleaseTextures();
    sets->CreateTexturesFromPixels(32, 32, reinterpret_cast<const u8*>(planes.data()), 2);
    Frame([&] {
        sets->textureSetInUse = 1;
        renderer->DrawSprite(0, 0, 8, 8, 0, 0, 0, 0, sets, kNoPalette);
        // The sets are numbered 0 and 1, so 2 is just past the end. The field is read at each
        // draw, so changing it between two draws of one frame takes effect.
        sets->textureSetInUse = 2;
        renderer->DrawSprite(10, 0, 8, 8, 0, 0, 0, 0, sets, kNoPalette);
    });
    ExpectArea(0, 0, 8, 8, kGreen, "set 1");
    ExpectArea(10, 0, 18, 8, kRed, "set 2 missing: set 0");
}

TEST_F(RendererD3DTest, ColourSwapTexturesDrawThroughTheirPalette) {
    // 32 x 32 indices: the left half 1, the right half 2. One swap set
    // "body" on entry 1 with an option "blue".
    const u32 planeBytes = 32 * 32;
    // A header of 1100 bytes, the swap set of 24, its option of 8, the 1024 index bytes and 14
    // bytes of names: 2170 in all. They start at offsets 0, 1100, 1124, 1132 and 2156, which the
    // copies below must match.
    const u32 size = 1100 + 24 + 8 + planeBytes + 14;
    KvTextureData* data = static_cast<KvTextureData*>(
        KvHeap::Alloc(GeneralPool(), size, 0, KvAllocTag::Graphics, 4, 1));
    data->swapSetCount = 1;
    data->width = 32;
    data->height = 32;
    data->textureSetCount = 1;
    data->defaultPaletteCount = 3;
    data->defaultPalette[1] = kRed;
    data->defaultPalette[2] = kGreen;
    u8* bytes = reinterpret_cast<u8*>(data);
    const KvSwapSet set = {0, 0, 0, 1, 1, nullptr};
    std::memcpy(bytes + 1100, &set, sizeof(set));
    // The 5 is the place of the option's name in the names, counted in characters: "body" and its
    // terminator take 0 to 4, so "x" starts at 5.
    const KvSwapOption option = {5, kBlue};
    std::memcpy(bytes + 1124, &option, sizeof(option));
    for (u32 i = 0; i < planeBytes; ++i) {
        bytes[1132 + i] = (i % 32) < 16 ? 1 : 2;
    }
    const char16_t names[7] = {u'b', u'o', u'd', u'y', 0, u'x', 0};
    std::memcpy(bytes + 1132 + planeBytes, names, 14);
    // The block is checked as laid out above, before FixPointers changes it. From the assignment
    // to swaps->data on, the resource holds the block and TearDown frees it through ReleaseData.
    ASSERT_TRUE(KvTextureData::IsValidBlock(data, size));
    KvTextureData::FixPointers(data);
    KvGraphicsResource* swaps = renderer->CreateGraphicsResource();
    swaps->data = data;
    swaps->CreateBlankTexture();
    resources.push_back(swaps);
    KvPalette* palette = swaps->CreatePalette();
    ASSERT_TRUE(IsPalette(palette));
    KvPalette* other = swaps->CreatePalette();
    KvGraphicsResource::SelectSwapOption(swaps, other, u"body", u"x");
    // Choosing an option changes the palette in memory, so it is uploaded again before drawing.
    // The first palette gets no such call: CreatePalette must leave it ready to use. Its red
    // result also shows that the swap did not leak from one palette to the other.
    swaps->UploadPalette(other);
    Frame([&] {
        renderer->DrawSprite(0, 0, 8, 8, 0, 0, 0, 0, swaps, palette);
        renderer->DrawSprite(20, 0, 8, 8, 0, 0, 0, 0, swaps, other);
        renderer->DrawSprite(40, 0, 8, 8, 0, 0, 0, 0, swaps, kNoPalette);
    });
    // 32 texels are 8 game pixels, so the two indices meet 4 game pixels into the sprite.
    ExpectArea(0, 0, 4, 8, kRed, "index 1 through the default colours");
    ExpectArea(4, 0, 8, 8, kGreen, "index 2");
    ExpectArea(20, 0, 24, 8, kBlue, "index 1 after the swap");
    ExpectArea(24, 0, 28, 8, kGreen, "index 2 unswapped");
    ExpectArea(40, 0, 48, 8, kBlack, "no palette: the blank texture");
}

TEST_F(RendererD3DTest, GuiHelpersFillTileMirrorAndTint) {
    std::vector<u32> halves(16 * 16);
    for (i32 i = 0; i < 16 * 16; ++i) {
        halves[i] = (i % 16) < 8 ? kRed : kBlue;
    }
    IDirect3DTexture9* texture = KvD3D::CreateTexture(16, 16, u"test");
    // The last argument is the bytes per row: 16 texels x 4 = 64.
    KvD3D::WriteTexels(texture, reinterpret_cast<const u8*>(halves.data()), 16, 16, 64);
    KvDeviceTexture* tiled = KvD3D::AsDeviceTexture(texture);
    IDirect3DTexture9* whiteTexture = KvD3D::CreateTexture(16, 16, u"test");
    std::vector<u32> white(16 * 16, kWhite);
    KvD3D::WriteTexels(whiteTexture, reinterpret_cast<const u8*>(white.data()), 16, 16, 64);
    KvDeviceTexture* plain = KvD3D::AsDeviceTexture(whiteTexture);
    // A null path gives an empty texture of 256 x 256 instead of loading an image. The 300 x 300
    // source below is larger on purpose, so the copy has to cut it.
    KvDeviceTexture* scratch = LoadUiTexture(nullptr);
    std::vector<u32> text(300 * 300, 0xFF00FFFF);
    CopyPixelsToTexture(text.data(), scratch, 300, 300);
    renderer->BeginFrame();
    FillViewportRect(0, 0, 592, 560, kBlack);
    FillViewportRect(10, 10, 50, 30, kGreen);
    DrawUiQuad(100, 100, 164, 116, 4, kWhite, tiled);
    // Flag 4 repeats the texture and flag 1 mirrors it; they can be combined.
    DrawUiQuad(100, 120, 164, 136, 4 | 1, kWhite, tiled);
    DrawUiQuad(200, 100, 232, 116, 0, 0x80FF0000, plain);
    DrawUiQuad(240, 100, 272, 116, 0, 0xFFFF0000, plain);
    DrawUiQuad(300, 200, 300 + 256, 200 + 256, 12, kWhite, scratch);
    renderer->EndFrame();
    ExpectPixel(30, 20, kGreen & 0xFFFFFF, "a viewport fill");
    ExpectPixel(9, 20, kBlack, "left of the fill");
    ExpectPixel(50, 20, kBlack, "right of the fill");
    // 64 pixels of a 16-texel texture: red 8, blue 8, four times.
    for (i32 run = 0; run < 8; ++run) {
        // Probes the middle of each 8-pixel run, away from the filtered edges: x = 104 is red, 112
        // + 4 - 4 = 112 starts the blue run, and so on. The mirrored quad has the colours swapped.
        const u32 expected = run % 2 == 0 ? kRed : kBlue;
        ExpectPixel(100 + run * 8 + 4, 108, expected, "tiled");
        ExpectPixel(100 + run * 8 + 4, 128, run % 2 == 0 ? kBlue : kRed, "tiled and mirrored");
    }
    ExpectPixel(216, 108, 0x800000, "tint with alpha 0x80");
    // A colour with alpha 0xFF leaves the texture untinted, so the quad stays white although red
    // was passed. With alpha 0x80 the red is applied and blended over black: 255 x 128 / 255 =
    // 0x80.
    ExpectPixel(256, 108, kWhite, "tint with alpha 0xFF");
    ExpectPixel(310, 210, 0x00FFFF, "text copied into the scratch texture");
    ExpectPixel(300 + 250, 200 + 250, 0x00FFFF, "cut at 256 x 256");
    // These textures are not in the resources list, so TearDown would not release them.
    ReleaseUiTexture(tiled);
    ReleaseUiTexture(plain);
    ReleaseUiTexture(scratch);
}

TEST_F(RendererD3DTest, UiImagesLoadFromTheUiFolder) {
    wchar_t previous[MAX_PATH];
    // The current folder belongs to the whole process and the "ui\" paths are relative to it, so
    // it is saved here and restored at the end.
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(L"Z:" KV_SOURCE_DIR_W L"\\PelboClone"));
    const struct {
        const char16_t* path;
        UINT width;
        UINT height;
    } kImages[] = {
        {u"ui\\border_corner.tga", 16, 16}, {u"ui\\border_vert.tga", 16, 16},
        {u"ui\\border_horz.tga", 16, 16},   {u"ui\\border_shadow_corner.tga", 16, 16},
        {u"ui\\border_shadow_vert.tga", 16, 16}, {u"ui\\border_shadow_horz.tga", 16, 16},
        {u"ui\\button_ul.tga", 8, 8},       {u"ui\\button_uc.tga", 8, 8},
        {u"ui\\button_ur.tga", 8, 8},       {u"ui\\button_cl.tga", 8, 8},
        {u"ui\\button_cr.tga", 8, 8},       {u"ui\\button_bl.tga", 8, 8},
        {u"ui\\button_bc.tga", 8, 8},       {u"ui\\button_br.tga", 8, 8},
        {u"ui\\button_fill.tga", 8, 8},     {u"ui\\arrow_up.tga", 16, 16},
        {u"ui\\arrow_down.tga", 16, 16},    {u"ui\\check.tga", 16, 16},
        {u"ui\\run.tga", 64, 64},           {u"ui\\stop.tga", 64, 64},
        {u"ui\\block_select.tga", 40, 40},  {u"ui\\block1.tga", 32, 32},
        {u"ui\\block6.tga", 32, 32},        {u"ui\\block2.tga", 32, 32},
        {u"ui\\block3.tga", 32, 32},        {u"ui\\block4.tga", 32, 32},
        {u"ui\\block5.tga", 32, 32},
    };
    for (const auto& image : kImages) {
        KvDeviceTexture* texture = LoadUiTexture(image.path);
        ASSERT_NE(texture, nullptr);
        D3DSURFACE_DESC desc = {};
        KvD3D::AsTexture(texture)->GetLevelDesc(0, &desc);
        // The texture must have exactly the image's size. The 40 x 40 image shows that sizes are
        // not rounded up to a power of two.
        EXPECT_EQ(desc.Width, image.width);
        EXPECT_EQ(desc.Height, image.height);
        ReleaseUiTexture(texture);
    }
    KvDeviceTexture* scratch = LoadUiTexture(nullptr);
    D3DSURFACE_DESC desc = {};
    KvD3D::AsTexture(scratch)->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 256u);
    ReleaseUiTexture(scratch);
    EXPECT_TRUE(fatals.empty());

    EXPECT_EQ(LoadUiTexture(u"ui\\missing.tga"), nullptr);
    EXPECT_EQ(fatals, std::vector<std::u16string>{u"Couldn't open UI texture: ui\\missing.tga"});
    // Cleared so that the next comparison sees a single message. A file that cannot be opened and
    // one that is not an image give different texts.
    fatals.clear();
    EXPECT_EQ(LoadUiTexture(u"pelbo.kvgame.xml"), nullptr);     // opens, but is no image
    EXPECT_EQ(fatals, std::vector<std::u16string>{u"Error: Couldn't find UI textures."});
    SetCurrentDirectoryW(previous);
}

bool Packed() {
    return true;
}

TEST_F(RendererD3DTest, PackedGameTakesUiImagesFromResourcesInOrder) {
    // SetGraphicsHost is given the address of this local copy, so kHost must be installed again
    // before the test returns.
    KvGraphicsHost packed = kHost;
    packed.gameIsPacked = Packed;
    SetGraphicsHost(&packed);
    KvDeviceTexture* first = LoadUiTexture(u"ui\\border_corner.tga");
    ASSERT_NE(first, nullptr);
    D3DSURFACE_DESC desc = {};
    KvD3D::AsTexture(first)->GetLevelDesc(0, &desc);
    // The file of this name is 16 x 16, so a size of 2 x 2 shows that the image came from the
    // resources. They are taken in the order of the calls, so the sequence of loads in this test
    // matters.
    EXPECT_EQ(desc.Width, 2u);
    EXPECT_EQ(desc.Height, 2u);
    renderer->BeginFrame();
    FillViewportRect(0, 0, 592, 560, kBlack);
    DrawUiQuad(100, 100, 102, 102, 0, kWhite, first);
    renderer->EndFrame();
    ExpectPixel(100, 100, kRed, "resource pixel (0, 0)");
    ExpectPixel(101, 100, kGreen, "resource pixel (1, 0)");
    ExpectPixel(100, 101, kBlue, "resource pixel (0, 1)");
    ReleaseUiTexture(first);
    // The next one claims 64 x 64 pixels but holds one.
    EXPECT_EQ(LoadUiTexture(u"ui\\border_vert.tga"), nullptr);
    EXPECT_EQ(fatals, std::vector<std::u16string>{u"Error: Couldn't find UI textures."});
    // Exactly one line after two loads: the good image logged nothing, and the damaged one is
    // named by its resource number.
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], u"UI image resource 2001 is damaged");
    SetGraphicsHost(&kHost);
}

TEST_F(RendererD3DTest, ExecutableCarriesTheIconAndTheCursorBitmap) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    EXPECT_NE(LoadIconW(instance, MAKEINTRESOURCEW(100)), nullptr);
    HBITMAP bitmap = static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(200), IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(bitmap, nullptr);
    BITMAP info = {};
    GetObjectW(bitmap, sizeof(info), &info);
    EXPECT_EQ(info.bmWidth, 16);
    EXPECT_EQ(info.bmHeight, 24);
    // A bitmap loaded without LR_SHARED belongs to the caller and must be deleted, whereas an icon
    // from LoadIconW is shared and must not be destroyed.
    DeleteObject(bitmap);
}

TEST_F(RendererD3DTest, DeviceLeavesTheFpuPrecisionAlone) {
    KvGraphicsResource* white = Flat(kWhite);
    Frame([&] { renderer->DrawSprite(0, 0, 8, 8, 0, 0, 0, 0, white, kNoPalette); });
    EXPECT_EQ(_controlfp(0, 0) & _MCW_PC, precisionBefore);
    // If the precision had been 24 bits from the start, a device that lowers it would change
    // nothing and the comparison above would prove nothing.
    EXPECT_NE(precisionBefore, static_cast<u32>(_PC_24));
}

TEST_F(RendererD3DTest, FailedDeviceCreationIsFatal) {
    // Init works on the global device that the rest of the suite depends on, so the working one is
    // remembered. A failed creation must leave that pointer as it was.
    IDirect3DDevice9* working = KvD3D::device;
    KvRendererD3D broken;
    broken.adapter = 99;     // no such adapter: no device
    broken.Init(window);
    const bool made = KvD3D::device != working;
    // Should a device be made after all, it is released and the shared one put back, so that this
    // failure does not spread to other tests.
    if (made) {
        KvD3D::Release(KvD3D::device);
        KvD3D::device = working;
        KvD3D::Release(broken.quad);
    }
    EXPECT_FALSE(made);
    EXPECT_EQ(fatals, std::vector<std::u16string>{u"KvEngine: The Direct3D 9 device could not be created."});
    // This renderer never goes through Shutdown, so the Direct3D interface that Init obtained
    // before the device failed is released by hand.
    KvD3D::Release(broken.direct3d);
    broken.direct3d = nullptr;
}

}
