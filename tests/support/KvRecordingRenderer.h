#pragma once
// Test doubles of the graphics seams:
//  - KvRecordingRenderer, a KvRendererBase that logs every operation with
//    its arguments into the draw trace and hands out fake resources;
//  - KvFakeGraphicsResource, a texture resource whose device textures are
//    records in KvFakeDevice (size, texels, released) instead of Direct3D;
//  - the window-pixel GUI helpers of graphics/KvGuiDraw.h, logging into
//    the same trace (KvRecordingGuiDraw.cpp).
//
// Trace lines are the operation's name and its arguments separated by
// blanks: "DrawSprite 0 0 16 16 32 0 0 0 grass -1". A resource appears by
// its label (null for none); a palette as -1 (kNoPalette), null, or
// "pal<n>", numbered in the order palettes first appear.

#include "core/KvTypes.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvRendererBase.h"

#include <string>
#include <vector>

std::vector<std::string>& DrawTrace();
void ClearDrawTrace();
void TraceDraw(const std::string& line);
// The trace lines that start with prefix, in order.
std::vector<std::string> DrawTraceWithPrefix(const std::string& prefix);
std::string PaletteLabel(const KvPalette* palette);

// A device texture of the fake device.
struct KvFakeTexture {
    i32 width;
    i32 height;
    std::vector<u32> texels;    // width x height, top row first
    bool released;
};

// Every device texture the fakes made, indexed by id - 1 (the
// KvDeviceTexture pointer is the id).
struct KvFakeDevice {
    static std::vector<KvFakeTexture>& Textures();
    static void Clear();
    static KvDeviceTexture* Create(i32 width, i32 height);
    static KvFakeTexture* Find(const KvDeviceTexture* texture);
    // Textures made and not yet released.
    static i32 LiveCount();
};

// A texture resource on the fake device. It lives in the General Pool like
// the real one and is freed as a block, so it holds nothing that needs a
// destructor.
struct KvFakeGraphicsResource : KvGraphicsResource {
    char label[24];
    i32 paletteUploads;         // uploads that wrote a palette

    explicit KvFakeGraphicsResource(const char* name);
    KvPalette* CreatePalette() override;
    void UploadPalette(KvPalette* palette) override;
    void ReleaseTextures() override;
    void ReleasePalette(KvPalette* palette) override;
    void CreateTextures() override;
    void CreateBlankTexture() override;

    // A new fake from the General Pool (low end, tag 4), empty, with the label.
    static KvFakeGraphicsResource* Create(const char* name);
};

struct KvRecordingRenderer : KvRendererBase {
    i32 scale = 2;
    i32 resourcesMade = 0;
    i32 textureSetForNew = 0;    // texture set in use of new resources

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
};
