// The window-pixel GUI helpers for native tests: each call goes into the
// draw trace; textures are records of the fake device.

#include "graphics/KvGuiDraw.h"

#include "support/KvRecordingRenderer.h"
#include "support/KvTextAscii.h"

#include <cstdio>
#include <string>

namespace {

// Turns each window-pixel GUI call into one line of the draw trace, so that a test compares text.
// The viewport and drawing calls only record their arguments, while the texture calls also work on
// records of the fake device: a handle made by LoadUiTexture can be filled, measured and marked as
// released. Colours are written as eight hexadecimal digits, other numbers in decimal.
std::string Hex(u32 value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", value);
    return text;
}

std::string TextureLabel(const KvDeviceTexture* texture) {
    return texture == nullptr ? "null" : "tex" + std::to_string(reinterpret_cast<size_t>(texture));
}

}

void SetDeviceViewport(i32 x, i32 y, i32 w, i32 h) {
    TraceDraw("SetDeviceViewport " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
              std::to_string(h));
}

void FillViewportRect(i32 x1, i32 y1, i32 x2, i32 y2, u32 colour) {
    TraceDraw("FillViewportRect " + std::to_string(x1) + " " + std::to_string(y1) + " " + std::to_string(x2) + " " +
              std::to_string(y2) + " " + Hex(colour));
}

void DrawUiQuad(i32 x1, i32 y1, i32 x2, i32 y2, i32 flags, u32 tint, KvDeviceTexture* texture) {
    TraceDraw("DrawUiQuad " + std::to_string(x1) + " " + std::to_string(y1) + " " + std::to_string(x2) + " " +
              std::to_string(y2) + " " + std::to_string(flags) + " " + Hex(tint) + " " + TextureLabel(texture));
}

KvDeviceTexture* LoadUiTexture(const char16_t* path) {
    KvDeviceTexture* texture = path == nullptr ? KvFakeDevice::Create(KvGuiDraw::kScratchSize, KvGuiDraw::kScratchSize)
                                               : KvFakeDevice::Create(1, 1);
    TraceDraw("LoadUiTexture " + (path == nullptr ? std::string("null") : Narrow(path)) + " " + TextureLabel(texture));
    return texture;
}

void CopyPixelsToTexture(const u32* pixels, KvDeviceTexture* texture, i32 w, i32 h) {
    KvFakeTexture* fake = KvFakeDevice::Find(texture);
    if (fake != nullptr) {
        // Copies only the part both sizes share. The source rows are w apart and the target rows
        // fake->width apart, so the two indexes differ when the widths do.
        for (i32 y = 0; y < h && y < fake->height; ++y) {
            for (i32 x = 0; x < w && x < fake->width; ++x) {
                fake->texels[static_cast<size_t>(y) * fake->width + x] = pixels[static_cast<size_t>(y) * w + x];
            }
        }
    }
    TraceDraw("CopyPixelsToTexture " + TextureLabel(texture) + " " + std::to_string(w) + " " + std::to_string(h));
}

void ReleaseUiTexture(KvDeviceTexture* texture) {
    if (KvFakeTexture* fake = KvFakeDevice::Find(texture)) {
        // The record stays in the list, because removing it would shift the ids of later textures.
        fake->released = true;
    }
    TraceDraw("ReleaseUiTexture " + TextureLabel(texture));
}

void UiTextureSize(KvDeviceTexture* texture, i32* width, i32* height) {
    // A null or unknown handle measures 0 x 0.
    const KvFakeTexture* fake = KvFakeDevice::Find(texture);
    *width = fake != nullptr ? fake->width : 0;
    *height = fake != nullptr ? fake->height : 0;
}
