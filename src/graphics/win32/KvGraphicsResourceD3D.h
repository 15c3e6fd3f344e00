#pragma once
// Texture resources on Direct3D 9: one managed texture per texture set,
// and for textures with colour swaps a 16 x 16 texture per palette plus the
// palette's own copy of the image with its indices looked up in its colours.

#include "core/KvTypes.h"
#include "graphics/KvGraphicsResource.h"

struct KvGraphicsResourceD3D : KvGraphicsResource {
    KvPalette* CreatePalette() override;
    void UploadPalette(KvPalette* palette) override;
    void ReleaseTextures() override;
    void ReleasePalette(KvPalette* palette) override;
    void CreateTextures() override;
    void CreateBlankTexture() override;
    // count device textures of width x height from the pixels that follow
    // one another (ARGB, possibly unaligned).
    virtual void CreateTexturesFromPixels(i32 width, i32 height, const u8* pixels, i32 count);

    // A resource from the General Pool (low end, tag 4), without data, with
    // the given texture set in use.
    static KvGraphicsResourceD3D* Create(i32 textureSet);
    // The device texture a sprite of this resource shows with the palette:
    // the palette's expanded image for a texture with colour swaps (made
    // again when the texture set changed), else the set to draw; null when
    // there is none (the sprite draws nothing).
    static KvDeviceTexture* TextureToDraw(KvGraphicsResourceD3D* resource, KvPalette* palette);
};
