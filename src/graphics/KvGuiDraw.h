#pragma once
// The tuning GUI's drawing in window pixels, straight on the device and
// outside the renderer interface. Coordinates are relative to the top-left
// corner of the current device viewport; a rectangle is given by its
// corners (x1, y1) and (x2, y2). win32/ implements these on Direct3D 9;
// tests/support records them.

#include "core/KvTypes.h"

struct KvDeviceTexture;

namespace KvGuiDraw {
// The UI images of a packed game: executable resources of this type, ids
// from kFirstImageId on in the order the GUI loads them, each {u32 width;
// u32 height; width x height u32 ARGB, top row first}.
constexpr u32 kImageResourceType = 4369;
constexpr u32 kFirstImageId = 2000;
constexpr i32 kScratchSize = 256;                // texels of the blank texture a null path gives
}

// The device viewport, a window-pixel rectangle of the client area, depth 0 to 1.
void SetDeviceViewport(i32 x, i32 y, i32 w, i32 h);
// An opaque rectangle; leaves alpha blending off.
void FillViewportRect(i32 x1, i32 y1, i32 x2, i32 y2, u32 colour);
// A textured rectangle. Flags: 1 mirrors left-right, 2 top-bottom, 4 and 8
// repeat the image across the width and height at one texel per window
// pixel. A tint whose alpha is below 0xFF multiplies the image's colour and
// alpha; with alpha 0xFF the image is drawn unchanged. A null texture draws nothing.
void DrawUiQuad(i32 x1, i32 y1, i32 x2, i32 y2, i32 flags, u32 tint, KvDeviceTexture* texture);
// One device texture of a GUI image: null path, the blank 256 x 256 scratch
// texture; in a packed game the next UI image resource; otherwise the file
// at path (relative to the current directory). A file that cannot be
// opened, or no texture, is fatal ("Couldn't open UI texture", "Couldn't
// find UI textures.").
KvDeviceTexture* LoadUiTexture(const char16_t* path);
// Copies w x h ARGB pixels (w per row) into the top-left corner of the
// texture, cut to the texture's size.
void CopyPixelsToTexture(const u32* pixels, KvDeviceTexture* texture, i32 w, i32 h);
void ReleaseUiTexture(KvDeviceTexture* texture);
// Width and height of the texture's first level; 0 x 0 for null.
void UiTextureSize(KvDeviceTexture* texture, i32* width, i32* height);
