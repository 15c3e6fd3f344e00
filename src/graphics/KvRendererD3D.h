#pragma once
// The renderer on Direct3D 9. One managed unit quad serves every sprite:
// the sprite's place and source rectangle are its model and texture
// transforms. The device is one process-wide value that the texture
// resources and the GUI helpers use as well (win32/KvD3DDevice.h).
//
// Declared here so that portable code can name BeginGameView; the
// operations themselves exist in the Windows build only.

#include "core/KvTypes.h"
#include "graphics/KvRendererBase.h"

struct IDirect3D9;
struct IDirect3DVertexBuffer9;

struct KvRendererD3D : KvRendererBase {
    static constexpr u32 kSdkVersion = 32;

    i32 scale;                      // window pixels per game pixel; 1 until Init
    IDirect3D9* direct3d;
    IDirect3DVertexBuffer9* quad;   // 4 vertices {x, y, z, u, v}, a triangle strip
    void* window;                   // HWND the device draws into
    u32 adapter;                    // D3DADAPTER_DEFAULT (0); a test may name one that does not exist
    i32 backBufferWidth;            // pixels, measured after creation and each reset
    i32 backBufferHeight;
    // The device blends per channel towards a stage constant: every sprite
    // then takes one pass with one set of stage operations, tinted or not.
    i32 perStageConstant;

    // SetTint's state: amount 0-255, target ARGB, the channel bits it touches.
    i32 tintAmount;
    u32 tintColour;
    u32 tintChannels;
    // SetClipWindow's state, in game pixels; clipped 0 while the whole view is open.
    i32 clipped;
    i32 clipX;
    i32 clipY;
    i32 clipW;
    i32 clipH;
    i32 clipInverted;

    KvRendererD3D();
    ~KvRendererD3D() override;
    void Init(void* window) override;
    void SetAlphaBlend(i32 enable) override;
    void SetTint(i32 amount, u32 target, u32 channelMask) override;
    void BeginFrame() override;
    void EndFrame() override;
    void Shutdown() override;
    KvGraphicsResource* CreateGraphicsResource() override;
    void Reset() override;
    i32 GetScale() override;
    void SetClipWindow(i32 x, i32 y, i32 w, i32 h, i32 inverted) override;
    void DrawSprite(i32 x, i32 y, i32 w, i32 h, i32 srcX, i32 srcY, i32 mirrorX, i32 mirrorY,
                    KvGraphicsResource* resource, KvPalette* palette) override;
    void DrawLine(i32 x1, i32 y1, i32 x2, i32 y2, u32 colour) override;
    void FillRect(i32 left, i32 top, i32 right, i32 bottom, u32 colour) override;
    void DrawCursor(i32 x, i32 y, KvGraphicsResource* cursor) override;

    // A renderer from the C runtime heap, with scale 1 and no device yet;
    // null when the allocation fails.
    static KvRendererD3D* Create();
    // The game view: the device viewport becomes the window-pixel rectangle
    // (x, y, w, h) and is filled with the current level's background colour
    // through the renderer's FillRect.
    static void BeginGameView(i32 x, i32 y, i32 w, i32 h, KvRendererBase* renderer);
    // The device state set after creation and after every reset; measures the scale.
    static void SetDeviceState(KvRendererD3D* renderer);
    // Waits for a lost device and resets it (sound paused, messages pumped).
    static void RecoverLostDevice(KvRendererD3D* renderer);

    // Test hook: runs after the scene ends and before Present, when the back
    // buffer still holds the frame. Null: none.
    using FrameHook = void (*)(void* context);
    static void SetBeforePresentHook(FrameHook hook, void* context);
};
