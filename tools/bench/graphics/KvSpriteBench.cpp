// Sprites per frame on the Direct3D 9 renderer: a full 256 x 240 view of
// 16-pixel tiles in 3 layers at scale 2, drawn as the level drawing does
// (tint per layer, blending per tile, a clip window reset after each
// layer), and the largest number of plain sprites a frame can hold at 60
// frames per second.
//
//   kv_graphics_bench_sprites [frames]

#include "core/KvHeap.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvGuiDraw.h"
#include "graphics/KvRendererD3D.h"
#include "support/KvTestGeneralPool.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Times whole frames drawn into a borderless window and prints the results. main sets up the pool,
// view size, window, renderer and atlas, then passes frame functions to MillisecondsPerFrame,
// which times them as one batch. DrawLevelFrame runs under four combinations of tint and clip,
// while DrawPlainFrame runs with sprite counts that are doubled and then bisected. Both draw
// through the same renderer and atlas, between BeginFrame and EndFrame.
constexpr i32 kViewW = 256;
constexpr i32 kViewH = 240;
constexpr i32 kScale = 2;
constexpr i32 kTile = 16;
constexpr i32 kLayers = 3;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// PeekMessageW returns at once when the queue is empty, so a frame never waits here for a message.
void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// 4 x 4 tiles of 64 x 64 texels; odd tiles have a transparent corner.
KvGraphicsResource* TileAtlas(KvRendererBase* renderer) {
    std::vector<u32> pixels(256 * 256);
    for (i32 y = 0; y < 256; ++y) {
        for (i32 x = 0; x < 256; ++x) {
            const i32 tile = (y / 64) * 4 + x / 64;
            const bool hole = (tile & 1) != 0 && (x % 64) < 24 && (y % 64) < 24;
            // The largest tile colour, 15 * 0x0F0A05 = 0xE1964B, plus the checker's 32 still fits
            // the low 24 bits, so the sum never carries into alpha. The checker has 8-texel
            // squares.
            pixels[y * 256 + x] = hole ? 0 : 0xFF000000u | static_cast<u32>(tile * 0x0F0A05 + ((x ^ y) & 8) * 4);
        }
    }
    KvGraphicsResource* atlas = renderer->CreateGraphicsResource();
    KvGraphicsResource::CreateFromPixels(atlas, 256, 256, pixels.data());
    return atlas;
}

struct Scene {
    bool tint;          // layer 1 tinted in red and green, layer 2 in every colour
    bool clip;          // layer 2 behind an inverted window
};

// One frame of the three layers; returns the sprites drawn.
i32 DrawLevelFrame(KvRendererD3D* renderer, KvGraphicsResource* atlas, const Scene& scene, i32 frame) {
    renderer->BeginFrame();
    FillViewportRect(0, 0, kViewW * kScale + 80, kViewH * kScale + 80, 0xFF404048);
    KvRendererD3D::BeginGameView(40, 40, kViewW * kScale, kViewH * kScale, renderer);
    i32 sprites = 0;
    // Runs from 0 to 15 and repeats every 16 frames; all layers share it.
    const i32 scroll = frame % kTile;
    for (i32 layer = 0; layer < kLayers; ++layer) {
        const u32 masks[kLayers] = {0, 0x00FFFF00, 0x00FFFFFF};
        renderer->SetTint(scene.tint && layer > 0 ? 96 : 0, 0xFF2040C0, masks[layer]);
        if (scene.clip && layer == 2) {
            renderer->SetClipWindow(64, 48, 128, 96, 1);
        }
        // The inclusive bounds give 16 rows and 17 columns, one more of each than the view holds,
        // to cover the strip that scrolling uncovers at the right and bottom. Each layer therefore
        // submits 272 sprites and a frame 816, whatever the scroll.
        for (i32 r = 0; r <= kViewH / kTile; ++r) {
            for (i32 c = 0; c <= kViewW / kTile; ++c) {
                const i32 tile = (r * 7 + c * 3 + layer) & 15;
                // Odd tiles are the ones with a hole in the atlas, so only they need blending. Row
                // 1, column 2, layer 0 gives 7 + 6 = 13: blended, with only the second mirror flag
                // set.
                renderer->SetAlphaBlend(tile & 1);
                renderer->DrawSprite(c * kTile - scroll, r * kTile - scroll, kTile, kTile, (tile % 4) * kTile,
                                     (tile / 4) * kTile, tile & 2, tile & 4, atlas, kNoPalette);
                sprites += 1;
            }
        }
        renderer->SetAlphaBlend(1);
        // Without this reset the inverted window of layer 2 would stay set after its layer.
        renderer->SetClipWindow(0, 0, kViewW, kViewH, 0);
    }
    renderer->EndFrame();
    return sprites;
}

void DrawPlainFrame(KvRendererD3D* renderer, KvGraphicsResource* atlas, i32 count) {
    renderer->BeginFrame();
    KvRendererD3D::BeginGameView(40, 40, kViewW * kScale, kViewH * kScale, renderer);
    renderer->SetTint(0, 0, 0);
    for (i32 i = 0; i < count; ++i) {
        // The moduli 240 and 224 keep each sprite wholly inside the view; sprite 10 lands at 130,
        // 82.
        renderer->DrawSprite((i * 37) % (kViewW - kTile), (i * 53) % (kViewH - kTile), kTile, kTile, (i % 4) * kTile,
                             ((i / 4) % 4) * kTile, 0, 0, atlas, kNoPalette);
    }
    renderer->EndFrame();
}

// The untimed first draw keeps one-off costs out of the average. Message pumping is inside the
// timed span. frames must be above zero, as the total is divided by it.
template <typename Draw>
double MillisecondsPerFrame(i32 frames, Draw draw) {
    draw(0);      // warm up
    const auto start = std::chrono::steady_clock::now();
    for (i32 f = 0; f < frames; ++f) {
        Pump();
        draw(f);
    }
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(stop - start).count() / frames;
}

}

int main(int argc, char** argv) {
    const i32 frames = argc > 1 ? std::atoi(argv[1]) : 300;
    const u32 poolBytes = 16u << 20;
    KvTestGeneralPool pool(poolBytes);  // the General Pool until main returns
    KvView::width = kViewW;
    KvView::height = kViewH;

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KvGraphicsBench";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, L"KvGraphicsBench", L"sprite bench", WS_POPUP | WS_VISIBLE, 0, 0,
                                  kViewW * kScale + 80, kViewH * kScale + 80, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    Pump();
    KvRendererD3D* renderer = KvRendererD3D::Create();
    renderer->Init(window);
    // The window and game view are sized with kScale, so another renderer scale would make the
    // figures incomparable.
    if (renderer->GetScale() != kScale) {
        std::printf("unexpected scale %d\n", renderer->GetScale());
        return 1;
    }
    KvGraphicsResource* atlas = TileAtlas(renderer);

    const Scene scenes[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    const char* names[] = {"3 layers, no tint or clip", "3 layers, tints", "3 layers, an inverted clip",
                           "3 layers, tints and an inverted clip"};
    for (int s = 0; s < 4; ++s) {
        i32 sprites = 0;
        const double ms =
            MillisecondsPerFrame(frames, [&](i32 f) { sprites = DrawLevelFrame(renderer, atlas, scenes[s], f); });
        std::printf("%-40s %4d sprites/frame  %7.3f ms/frame  %7.1f frames/s  %8.0f sprites/s\n", names[s], sprites,
                    ms, 1000.0 / ms, sprites * 1000.0 / ms);
    }

    // The most plain sprites a frame holds at 60 frames per second.
    const double budget = 1000.0 / 60.0;
    i32 low = 0;
    i32 high = 256;
    // Doubles until high misses the budget or reaches 1 << 20, leaving low at the last count that
    // led to a doubling. The + 1 keeps at least one timed frame when frames is below 5.
    while (MillisecondsPerFrame(frames / 5 + 1, [&](i32) { DrawPlainFrame(renderer, atlas, high); }) <= budget &&
           high < (1 << 20)) {
        low = high;
        high *= 2;
    }
    // Halves the gap until it is within 1/32 of high, about 3 percent: from 4096 and 8192 it stops
    // at a gap of 256 if high never moves.
    while (high - low > high / 32) {
        const i32 middle = (low + high) / 2;
        if (MillisecondsPerFrame(frames / 5 + 1, [&](i32) { DrawPlainFrame(renderer, atlas, middle); }) <= budget) {
            low = middle;
        } else {
            high = middle;
        }
    }
    std::printf("plain sprites per frame at 60 frames/s: about %d\n", low);

    // The atlas contents are released while its structure is still allocated, and both go before
    // the renderer that created it.
    KvGraphicsResource::ReleaseData(atlas);
    KvHeap::FreePtr(GeneralPool(), atlas);
    renderer->Shutdown();
    delete renderer;
    DestroyWindow(window);
    return 0;
}
