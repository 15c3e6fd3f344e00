#pragma once
// Everything the engine draws goes through this interface: textured sprites,
// untextured rectangles and lines, in game pixels relative to the current
// viewport. The view is W x H game pixels (KvView); the point (x, y) lands
// at the fraction (x / W, y / H) of the viewport. Source rectangles are in
// game pixels too and read 4 texels per game pixel. Colours are ARGB.
//
// The operations are in the fixed order of the table of virtual operations.

#include "core/KvTypes.h"

struct KvGraphicsResource;
struct KvPalette;

struct KvRendererBase {
    virtual ~KvRendererBase() {}
    // Creates the device on the window (a window handle).
    virtual void Init(void* window) = 0;
    // Alpha blending for what FillRect draws; sprites are always blended.
    virtual void SetAlphaBlend(i32 enable) = 0;
    // Later sprites blend their colour towards target by amount / 255 (0-255)
    // in the red, green and blue channels whose byte of channelMask
    // (0x00RRGGBB) is non-zero; amount 0 draws them unchanged.
    virtual void SetTint(i32 amount, u32 target, u32 channelMask) = 0;
    // The viewport is the whole client area; the scene begins.
    virtual void BeginFrame() = 0;
    // The scene ends and is presented (waiting for vertical sync); a lost
    // device is waited for and reset here.
    virtual void EndFrame() = 0;
    virtual void Shutdown() = 0;
    // An empty texture resource from the General Pool (low end, tag 4).
    virtual KvGraphicsResource* CreateGraphicsResource() = 0;
    // After the window changed size: the device again with the new client
    // size, and the scale measured again.
    virtual void Reset() = 0;
    // Window pixels per game pixel.
    virtual i32 GetScale() = 0;
    // Later drawing is limited to the rectangle (game pixels of the
    // viewport), or to outside it when inverted is non-zero. (0, 0, W, H, 0)
    // is the whole view again.
    virtual void SetClipWindow(i32 x, i32 y, i32 w, i32 h, i32 inverted) = 0;
    // The texture's source rectangle (srcX, srcY, w, h) in game pixels onto
    // (x, y, w, h), read backwards along an axis whose mirror flag is
    // non-zero; through the palette when the texture has colour swaps
    // (kNoPalette: none). A null resource, or one without a device texture,
    // draws nothing.
    virtual void DrawSprite(i32 x, i32 y, i32 w, i32 h, i32 srcX, i32 srcY, i32 mirrorX, i32 mirrorY,
                            KvGraphicsResource* resource, KvPalette* palette) = 0;
    virtual void DrawLine(i32 x1, i32 y1, i32 x2, i32 y2, u32 colour) = 0;
    virtual void FillRect(i32 left, i32 top, i32 right, i32 bottom, u32 colour) = 0;
    // The cursor's texture at one texel per window pixel, its top-left
    // corner at (x, y) window pixels of the client area.
    virtual void DrawCursor(i32 x, i32 y, KvGraphicsResource* cursor) = 0;
};

// The platform's renderer from the C runtime heap, with scale 1 and no
// device yet: a KvRendererD3D on Windows; null in the native build and when
// the allocation fails.
KvRendererBase* CreatePlatformRenderer();
