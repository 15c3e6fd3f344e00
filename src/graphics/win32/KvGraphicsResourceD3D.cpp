// Texture resources on the Direct3D 9 device.

#include "graphics/win32/KvGraphicsResourceD3D.h"

#include "core/KvHeap.h"
#include "graphics/KvTextureData.h"
#include "graphics/win32/KvD3DDevice.h"

#include <new>

namespace {

// Turns a resource's texture data into device textures and picks the one a sprite shows. Data
// without swap sets is uploaded as one texture per set; data with swap sets holds one index byte
// per texel, so its own texture stays blank and each palette carries an expanded copy of the
// image. UploadPalette refreshes that copy when the palette's dirty flag is set, and TextureToDraw
// sets the flag itself when the texture set in use has changed since the last expansion.
constexpr i32 kPaletteSide = 16;

// The texture set whose index plane a palette expands: the set in use, or
// set 0 when the texture has no such set.
i32 PlaneToExpand(const KvGraphicsResource* resource) {
    const i32 set = resource->textureSetInUse;
    // With 2 sets, set 1 is taken as it is, while 5 or -1 gives set 0, so the result is never
    // negative.
    return set >= 0 && set < resource->data->textureSetCount ? set : 0;
}

bool HasPlanes(const KvTextureData* data) {
    return data != nullptr && data->width > 0 && data->height > 0 && data->textureSetCount > 0;
}

// The index plane of a set through the palette's colours, as they are
// stored (their alpha included), into the palette's expanded texture.
void ExpandPlane(const KvTextureData* data, i32 set, KvPalette* palette) {
    IDirect3DTexture9* texture = KvD3D::AsTexture(palette->expanded);
    D3DLOCKED_RECT locked;
    if (texture == nullptr || FAILED(texture->LockRect(0, &locked, nullptr, 0)) || locked.pBits == nullptr) {
        return;
    }
    const u8* indices = data->planes[set];
    for (i32 y = 0; y < data->height; ++y) {
        u32* row = reinterpret_cast<u32*>(static_cast<u8*>(locked.pBits) + static_cast<size_t>(locked.Pitch) * y);
        const u8* source = indices + static_cast<size_t>(y) * static_cast<u32>(data->width);
        for (i32 x = 0; x < data->width; ++x) {
            // Each index byte selects one of the palette's colours. The stored alpha is kept here,
            // unlike in the palette's own texture.
            row[x] = palette->colours[source[x]];
        }
    }
    texture->UnlockRect(0);
}

}

KvGraphicsResourceD3D* KvGraphicsResourceD3D::Create(i32 textureSet) {
    void* block = KvHeap::Alloc(GeneralPool(), sizeof(KvGraphicsResourceD3D), 0, KvAllocTag::Graphics, 4, 1);
    KvGraphicsResourceD3D* resource = new (block) KvGraphicsResourceD3D();
    resource->textureSetInUse = textureSet;
    return resource;
}

KvPalette* KvGraphicsResourceD3D::CreatePalette() {
    if (data == nullptr || data->swapSetCount <= 0) {
        // Only textures with swap sets get a real palette; IsPalette tells the kNoPalette marker
        // apart from one.
        return kNoPalette;
    }
    KvPalette* palette = NewPalette(this);
    palette->texture = KvD3D::AsDeviceTexture(KvD3D::CreateTexture(kPaletteSide, kPaletteSide, u"a palette"));
    // The upload does nothing for a palette that is not dirty, so the new palette has to arrive
    // from NewPalette with its flag set.
    UploadPalette(palette);
    return palette;
}

void KvGraphicsResourceD3D::UploadPalette(KvPalette* palette) {
    if (!IsPalette(palette) || palette->dirty == 0) {
        return;
    }
    // The palette's own texture is made fully opaque: 0x00FF8040 becomes 0xFFFF8040. The copy
    // reads 16 x 16 = 256 entries, so kColourCount must not be smaller.
    u32 opaque[KvPalette::kColourCount];
    for (i32 i = 0; i < KvPalette::kColourCount; ++i) {
        opaque[i] = palette->colours[i] | 0xFF000000u;
    }
    KvD3D::WriteTexels(KvD3D::AsTexture(palette->texture), reinterpret_cast<const u8*>(opaque), kPaletteSide,
                       kPaletteSide, kPaletteSide * 4);
    if (HasPlanes(data) && data->swapSetCount > 0) {
        const i32 set = PlaneToExpand(this);
        // The expanded image is made at the first upload and then reused, since the texture's size
        // is the same for each of its sets.
        if (palette->expanded == nullptr) {
            palette->expanded =
                KvD3D::AsDeviceTexture(KvD3D::CreateTexture(data->width, data->height, u"a palette's image"));
        }
        ExpandPlane(data, set, palette);
        palette->expandedSet = set;
    }
    palette->dirty = 0;
}

void KvGraphicsResourceD3D::ReleaseTextures() {
    for (i32 i = 0; i < deviceTextureCount && i < kMaxDeviceTextures; ++i) {
        KvD3D::Release(KvD3D::AsTexture(deviceTextures[i]));
        deviceTextures[i] = nullptr;
    }
}

void KvGraphicsResourceD3D::ReleasePalette(KvPalette* palette) {
    KvD3D::Release(KvD3D::AsTexture(palette->texture));
    KvD3D::Release(KvD3D::AsTexture(palette->expanded));
    palette->texture = nullptr;
    palette->expanded = nullptr;
    // No set has the number -1, so the next TextureToDraw sees a mismatch and uploads again.
    palette->expandedSet = -1;
}

void KvGraphicsResourceD3D::CreateTextures() {
    if (data == nullptr) {
        return;
    }
    // Index planes have one byte per texel and cannot be uploaded as ARGB, which needs four.
    if (data->swapSetCount > 0) {
        CreateBlankTexture();
        return;
    }
    CreateTexturesFromPixels(data->width, data->height, data->planes[0], data->textureSetCount);
}

void KvGraphicsResourceD3D::CreateBlankTexture() {
    IDirect3DTexture9* texture = KvD3D::CreateTexture(data->width, data->height, u"a blank texture");
    KvD3D::ClearTexture(texture);
    deviceTextures[0] = KvD3D::AsDeviceTexture(texture);
    deviceTextureCount = 1;
}

void KvGraphicsResourceD3D::CreateTexturesFromPixels(i32 width, i32 height, const u8* pixels, i32 count) {
    if (pixels == nullptr || width <= 0 || height <= 0 || count < 0) {
        count = 0;
    }
    if (count > kMaxDeviceTextures) {
        count = kMaxDeviceTextures;
    }
    deviceTextureCount = count;
    // The sets lie back to back: at 64 x 32 texels a plane takes 8192 bytes, so set 2 starts at
    // byte 16384.
    const size_t planeBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    for (i32 set = 0; set < count; ++set) {
        IDirect3DTexture9* texture = KvD3D::CreateTexture(width, height, u"a texture");
        KvD3D::WriteTexels(texture, pixels + planeBytes * static_cast<size_t>(set), width, height,
                           static_cast<u32>(width) * 4);
        deviceTextures[set] = KvD3D::AsDeviceTexture(texture);
    }
}

KvDeviceTexture* KvGraphicsResourceD3D::TextureToDraw(KvGraphicsResourceD3D* resource, KvPalette* palette) {
    const KvTextureData* data = resource->data;
    if (data == nullptr) {
        return nullptr;
    }
    if (data->swapSetCount > 0 && IsPalette(palette)) {
        if (palette->expandedSet != PlaneToExpand(resource)) {
            // UploadPalette returns early for a clean palette, so a change of set alone has to
            // mark it dirty.
            palette->dirty = 1;
            resource->UploadPalette(palette);
        }
        if (palette->expanded != nullptr) {
            return palette->expanded;
        }
    }
    return resource->deviceTextures[SetToDraw(resource)];
}
