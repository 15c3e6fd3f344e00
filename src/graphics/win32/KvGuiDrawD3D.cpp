// The tuning GUI's window-pixel drawing on the Direct3D 9 device: opaque
// rectangles, textured quads with mirroring, tiling and a tint, the GUI's
// images and the copy of GDI-rendered text into a texture.

#include "graphics/KvGuiDraw.h"

#include "core/KvCorePlatform.h"
#include "core/KvHeap.h"
#include "graphics/KvGraphicsHost.h"
#include "graphics/KvImage.h"
#include "graphics/KvSpriteMath.h"
#include "graphics/win32/KvD3DDevice.h"

#include <windows.h>

#include <d3d9.h>

#include <cstdlib>
#include <cstring>

namespace {

// Draws the tuning GUI in window pixels through the shared device. FillViewportRect and DrawUiQuad
// first call BeginWindowPixels for the viewport's size, then set the states they depend on and
// draw a strip of two triangles, so they can be called in any order between other drawing.
// LoadUiTexture supplies the images, from files for an unpacked game and from the executable's
// resources for a packed one; the latter are numbered by a running counter, so the order of the
// calls decides which image comes back.
struct ColourVertex {
    float x, y, z;
    D3DCOLOR colour;
};
static_assert(sizeof(ColourVertex) == 16, "GUI rectangle vertex");

// The member order has to follow the FVF layout of position, diffuse colour and texture
// coordinates, because the vertices go to the device as raw memory.
struct TintedVertex {
    float x, y, z;
    D3DCOLOR colour;
    float u, v;
};
static_assert(sizeof(TintedVertex) == 24, "tinted GUI quad vertex");

struct TexturedVertex {
    float x, y, z;
    float u, v;
};
static_assert(sizeof(TexturedVertex) == 20, "GUI quad vertex");

constexpr DWORD kAllChannels = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE |
                               D3DCOLORWRITEENABLE_ALPHA;
// 256 is the number Direct3D 9 gives to world matrix 0, D3DTS_WORLD.
constexpr D3DTRANSFORMSTATETYPE kModelTransform = static_cast<D3DTRANSFORMSTATETYPE>(256);
constexpr float kDepth = 0.5f;

// UI images taken from the executable so far (packed games).
u32 imagesFromResources = 0;

// The viewport's size and the identity model transform, for window-pixel drawing.
void BeginWindowPixels(IDirect3DDevice9* device, float* width, float* height) {
    // The viewport is read back from the device at each draw, so positions follow the last
    // SetDeviceViewport. A side of 0 counts as 1 because the callers divide by it.
    D3DVIEWPORT9 viewport = {};
    device->GetViewport(&viewport);
    *width = static_cast<float>(viewport.Width > 0 ? viewport.Width : 1);
    *height = static_cast<float>(viewport.Height > 0 ? viewport.Height : 1);
    D3DMATRIX identity = {};
    for (int i = 0; i < 4; ++i) {
        identity.m[i][i] = 1.0f;
    }
    device->SetTransform(kModelTransform, &identity);
    // Scissoring or a channel mask left on by earlier drawing would cut or discolour the GUI.
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, kAllChannels);
}

// The engine's fatal handler ends the process; without one the GUI goes on
// without the image.
void NoUiTextures() {
    KvGraphicsServices::Fatal(u"Couldn't find UI textures.", u"Error");
}

IDirect3DTexture9* TextureFromPixels(const u8* pixels, i32 width, i32 height) {
    IDirect3DTexture9* texture = KvD3D::CreateTexture(width, height, u"a UI image");
    // A null texture from a refused creation is passed through: the write fails and null is
    // returned.
    KvD3D::WriteTexels(texture, pixels, width, height, static_cast<u32>(width) * 4);
    return texture;
}

// The next UI image of a packed game: {u32 width; u32 height; pixels}, its
// size checked against the resource's.
IDirect3DTexture9* TextureFromResource() {
    const u32 id = KvGuiDraw::kFirstImageId + imagesFromResources;
    // The counter moves on even when the resource turns out to be missing or damaged, so the
    // following calls still get the images meant for them. The images must be asked for once each,
    // in the order of KvUiImageFiles::kPaths.
    imagesFromResources += 1;
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(KvGuiDraw::kImageResourceType));
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const u8* bytes = loaded != nullptr ? static_cast<const u8*>(LockResource(loaded)) : nullptr;
    // The eight bytes of width and height must be present before they are read. Resource memory
    // belongs to the module and is not freed here.
    const u32 size = found != nullptr ? SizeofResource(module, found) : 0;
    if (bytes == nullptr || size < 8) {
        return nullptr;
    }
    u32 width;
    u32 height;
    std::memcpy(&width, bytes, 4);
    std::memcpy(&height, bytes + 4, 4);
    // The sides are limited first and the product is formed in 64 bits, so a damaged header cannot
    // wrap around to a small size. An image of 2 x 2 texels needs 8 + 2 * 2 * 4 = 24 bytes; a
    // resource may be longer than that, but not shorter.
    if (width == 0 || height == 0 || width > static_cast<u32>(KvImage::kMaxDimension) ||
        height > static_cast<u32>(KvImage::kMaxDimension) || 8 + static_cast<u64>(width) * height * 4 > size) {
        KvGraphicsServices::Log(1, u"UI image resource %u is damaged", id);
        return nullptr;
    }
    return TextureFromPixels(bytes + 8, static_cast<i32>(width), static_cast<i32>(height));
}

// Null with *opened false when the file cannot be opened (already reported).
IDirect3DTexture9* TextureFromFile(const char16_t* path, bool* opened) {
    void* file = KvCorePlatform::FileOpenRead(path);
    *opened = file != nullptr;
    if (file == nullptr) {
        KvGraphicsServices::Fatal(path, u"Couldn't open UI texture");
        return nullptr;
    }
    const u32 size = KvCorePlatform::FileSize(file);
    // An empty file still asks for one byte, since malloc(0) may return null, which would look
    // like a failed allocation.
    u8* buffer = static_cast<u8*>(std::malloc(size > 0 ? size : 1));
    const u32 read = buffer != nullptr ? KvCorePlatform::FileRead(file, buffer, size) : 0;
    KvCorePlatform::FileClose(file);
    KvImage image;
    // The decoder is given the number of bytes actually read, which can be less than the file's
    // size.
    const KvImageError error = DecodeImage(buffer, static_cast<i32>(read), 0, &image);
    std::free(buffer);
    if (error != KvImageError::None) {
        KvGraphicsServices::Log(1, u"UI image '%s' not loaded: %s", path, ImageErrorText(error));
        return nullptr;
    }
    // The texels are copied into the texture, so the decoded image can be freed straight
    // afterwards.
    IDirect3DTexture9* texture = TextureFromPixels(reinterpret_cast<const u8*>(image.pixels), image.width,
                                                   image.height);
    KvImage::Free(&image);
    return texture;
}

}

void SetDeviceViewport(i32 x, i32 y, i32 w, i32 h) {
    IDirect3DDevice9* device = KvD3D::device;
    if (device == nullptr) {
        return;
    }
    D3DVIEWPORT9 viewport = {};
    // A negative origin moves to 0 without shortening the size: x = -10 with w = 100 covers 0 to
    // 100, not 0 to 90.
    viewport.X = static_cast<DWORD>(x > 0 ? x : 0);
    viewport.Y = static_cast<DWORD>(y > 0 ? y : 0);
    viewport.Width = static_cast<DWORD>(w > 0 ? w : 0);
    viewport.Height = static_cast<DWORD>(h > 0 ? h : 0);
    viewport.MinZ = 0.0f;
    viewport.MaxZ = 1.0f;
    device->SetViewport(&viewport);
}

void FillViewportRect(i32 x1, i32 y1, i32 x2, i32 y2, u32 colour) {
    IDirect3DDevice9* device = KvD3D::device;
    if (device == nullptr) {
        return;
    }
    float w;
    float h;
    BeginWindowPixels(device, &w, &h);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // The colour comes from the vertices alone. Blending is off, so the alpha byte in colour does
    // not make the rectangle translucent.
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // Positions are fractions of the viewport, shifted by half a pixel because Direct3D 9 puts
    // pixel centres on whole coordinates. In a viewport 200 wide, x1 = 50 gives 49.5 / 200 =
    // 0.2475. The view and projection in force must spread 0 to 1 across the viewport.
    const float left = (static_cast<float>(x1) - 0.5f) / w;
    const float right = (static_cast<float>(x2) - 0.5f) / w;
    const float top = (static_cast<float>(y1) - 0.5f) / h;
    const float bottom = (static_cast<float>(y2) - 0.5f) / h;
    const ColourVertex vertices[4] = {
        {left, top, kDepth, colour}, {left, bottom, kDepth, colour}, {right, top, kDepth, colour},
        {right, bottom, kDepth, colour}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(ColourVertex));
}

void DrawUiQuad(i32 x1, i32 y1, i32 x2, i32 y2, i32 flags, u32 tint, KvDeviceTexture* texture) {
    IDirect3DDevice9* device = KvD3D::device;
    IDirect3DTexture9* image = KvD3D::AsTexture(texture);
    if (device == nullptr || image == nullptr) {
        return;
    }
    float w;
    float h;
    BeginWindowPixels(device, &w, &h);
    // Only the tint's alpha decides. 0x80FF0000 halves the image's alpha and multiplies its colour
    // by red, but 0xFFFF0000 draws the image unchanged, its red ignored.
    const bool tinted = (tint >> 24) != 0xFF;
    // The untinted vertices carry no diffuse colour, for which Direct3D 9 uses opaque white, so
    // the same modulation leaves the texels' colour as it is.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, tinted ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // A texture matrix left active by other drawing would shift or scale the coordinates computed
    // below.
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetTexture(0, image);
    D3DSURFACE_DESC desc = {};
    image->GetLevelDesc(0, &desc);

    KvUiVertex corners[4];
    // The image's size goes in along with the rectangle's, because tiling depends on how the two
    // compare.
    KvSpriteMath::UiQuadVertices(x1, y1, x2, y2, flags, static_cast<i32>(desc.Width), static_cast<i32>(desc.Height),
                                 static_cast<i32>(w), static_cast<i32>(h), corners);
    if (tinted) {
        TintedVertex vertices[4];
        for (int i = 0; i < 4; ++i) {
            vertices[i] = {corners[i].x, corners[i].y, kDepth, tint, corners[i].u, corners[i].v};
        }
        device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(TintedVertex));
    } else {
        TexturedVertex vertices[4];
        for (int i = 0; i < 4; ++i) {
            vertices[i] = {corners[i].x, corners[i].y, kDepth, corners[i].u, corners[i].v};
        }
        device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(TexturedVertex));
    }
}

KvDeviceTexture* LoadUiTexture(const char16_t* path) {
    IDirect3DTexture9* texture = nullptr;
    // Only TextureFromFile clears this, after reporting the unopened file itself; it keeps that
    // failure from being reported a second time below.
    bool opened = true;
    // A null path asks for the cleared scratch texture that text is copied into. In a packed game
    // any other path only says that the next image is wanted; its text is not used.
    if (path == nullptr) {
        texture = KvD3D::CreateTexture(KvGuiDraw::kScratchSize, KvGuiDraw::kScratchSize, u"the text texture");
        KvD3D::ClearTexture(texture);
    } else if (KvGraphicsServices::GameIsPacked()) {
        texture = TextureFromResource();
    } else {
        texture = TextureFromFile(path, &opened);
    }
    if (texture == nullptr && opened) {
        NoUiTextures();
    }
    return KvD3D::AsDeviceTexture(texture);
}

void CopyPixelsToTexture(const u32* pixels, KvDeviceTexture* texture, i32 w, i32 h) {
    IDirect3DTexture9* target = KvD3D::AsTexture(texture);
    if (target == nullptr || pixels == nullptr || w <= 0 || h <= 0) {
        return;
    }
    D3DSURFACE_DESC desc = {};
    target->GetLevelDesc(0, &desc);
    // The text rectangle is cut to the texture.
    const i32 width = w < static_cast<i32>(desc.Width) ? w : static_cast<i32>(desc.Width);
    const i32 height = h < static_cast<i32>(desc.Height) ? h : static_cast<i32>(desc.Height);
    // The source step stays at the full w even when the copy is cut: 300 texels into a texture 256
    // wide copy 1024 bytes per row but advance 1200.
    KvD3D::WriteTexels(target, reinterpret_cast<const u8*>(pixels), width, height, static_cast<u32>(w) * 4);
}

void ReleaseUiTexture(KvDeviceTexture* texture) {
    KvD3D::Release(KvD3D::AsTexture(texture));
}

void UiTextureSize(KvDeviceTexture* texture, i32* width, i32* height) {
    IDirect3DTexture9* image = KvD3D::AsTexture(texture);
    // The zeroed description makes a null texture report 0 x 0.
    D3DSURFACE_DESC desc = {};
    if (image != nullptr) {
        image->GetLevelDesc(0, &desc);
    }
    *width = static_cast<i32>(desc.Width);
    *height = static_cast<i32>(desc.Height);
}
