// The renderer on Direct3D 9: device life (creation, frames, reset, lost
// device), sprites through the one managed quad, untextured rectangles and
// lines drawn from memory, and the tint, clip window and replay cursor.

#include "graphics/KvRendererD3D.h"

#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsHost.h"
#include "graphics/KvLostDevice.h"
#include "graphics/KvSpriteMath.h"
#include "graphics/KvTextureData.h"
#include "graphics/win32/KvD3DDevice.h"
#include "graphics/win32/KvGraphicsResourceD3D.h"

#include <windows.h>

#include <d3d9.h>

#include <cstring>
#include <new>

namespace {

// The fields follow the order kQuadFvf declares, position first and then one texture coordinate
// pair. Direct3D reads them by offset, so the struct and the format must change together.
struct QuadVertex {
    float x, y, z;
    float u, v;
};
// Five floats of 4 bytes. The size is also the stream's stride, so padding would shift every
// vertex after the first.
static_assert(sizeof(QuadVertex) == 20, "quad vertex");

// Laid out as kColourFvf declares it: a position, then a 32-bit ARGB diffuse colour.
struct ColourVertex {
    float x, y, z;
    D3DCOLOR colour;
};
static_assert(sizeof(ColourVertex) == 16, "line and rectangle vertex");

constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_TEX1;
constexpr DWORD kColourFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
// The normal write mask. Each draw sets it, and the two-pass tint in DrawSprite puts it back when
// done.
constexpr DWORD kAllChannels = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE |
                               D3DCOLORWRITEENABLE_ALPHA;
// A D3DTRANSFORMSTATETYPE for the world matrix (D3DTS_WORLD is a macro of a call).
constexpr D3DTRANSFORMSTATETYPE kModelTransform = static_cast<D3DTRANSFORMSTATETYPE>(256);

// A unit square as a triangle strip: top left, bottom left, top right, bottom right, the middle
// two shared by both triangles. The world matrix stretches and moves it, so the buffer never needs
// rewriting. Depth 0.5 lies inside the 0 to 1 range.
const QuadVertex kQuad[4] = {
    {0, 0, 0.5f, 0, 0},
    {0, 1, 0.5f, 0, 1},
    {1, 0, 0.5f, 1, 0},
    {1, 1, 0.5f, 1, 1},
};

// One hook and context for the whole module, not one per renderer. A null hook means EndFrame
// calls nothing.
KvRendererD3D::FrameHook beforePresentHook = nullptr;
void* beforePresentContext = nullptr;

// Null until Init has created the device and again after Shutdown, which is why the public methods
// test it before they draw.
IDirect3DDevice9* Device() {
    return KvD3D::device;
}

HWND AsWindow(void* window) {
    return static_cast<HWND>(window);
}

// Copied element by element without transposing: both sides hold the translation in row 3, as the
// view matrix in SetDeviceState shows.
D3DMATRIX ToD3D(const KvMatrix4& m) {
    D3DMATRIX out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.m[r][c] = m.m[r][c];
        }
    }
    return out;
}

// Windowed, the desktop's format at the client area's size, discarding,
// presenting on vertical sync, no depth buffer.
D3DPRESENT_PARAMETERS PresentParameters(void* window) {
    // Direct3D writes the sizes it chose back into this structure, so each creation or reset
    // builds a new one. The zero width and height then follow the window as it is at that moment.
    D3DPRESENT_PARAMETERS params = {};
    params.Windowed = TRUE;
    params.BackBufferFormat = D3DFMT_UNKNOWN;
    params.BackBufferWidth = 0;
    params.BackBufferHeight = 0;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    params.EnableAutoDepthStencil = FALSE;
    params.hDeviceWindow = AsWindow(window);
    return params;
}

// The rectangle starts zeroed, so a failed query gives a height of 0.
i32 ClientHeight(void* window) {
    RECT client = {};
    GetClientRect(AsWindow(window), &client);
    return client.bottom - client.top;
}

// Right and bottom are exclusive: X 0 with Width 640 gives 0 to 640. Clip bands and drawn
// rectangles both start from this viewport, so they can be compared directly.
KvPixelRect ViewportRect() {
    D3DVIEWPORT9 viewport = {};
    Device()->GetViewport(&viewport);
    return {static_cast<i32>(viewport.X), static_cast<i32>(viewport.Y), static_cast<i32>(viewport.X + viewport.Width),
            static_cast<i32>(viewport.Y + viewport.Height)};
}

// Runs draw once, or once per scissor band of the clip window that meets
// the drawn rectangle (render-target pixels).
template <typename Draw>
void DrawClipped(const KvRendererD3D* renderer, const KvPixelRect& drawn, Draw draw) {
    // The draw callable may run from zero to four times, so all state it needs must be set
    // beforehand and it must not consume anything. The scissor test is off on every way out.
    IDirect3DDevice9* device = Device();
    if (renderer->clipped == 0) {
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
        draw();
        return;
    }
    // The area around a rectangle splits into at most four rectangles, and the array has room for
    // that many.
    KvPixelRect bands[4];
    const i32 count = KvSpriteMath::ClipBands(renderer->clipX, renderer->clipY, renderer->clipW, renderer->clipH,
                                              renderer->clipInverted, ViewportRect(), renderer->scale, bands);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    for (i32 i = 0; i < count; ++i) {
        // The scissor would discard these pixels anyway; the test only saves a draw call.
        if (!KvSpriteMath::Overlap(bands[i], drawn)) {
            continue;
        }
        const RECT scissor = {bands[i].left, bands[i].top, bands[i].right, bands[i].bottom};
        device->SetScissorRect(&scissor);
        draw();
    }
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
}

// The rectangle (game pixels of the viewport) in render-target pixels.
KvPixelRect PixelRect(const KvRendererD3D* renderer, i32 left, i32 top, i32 right, i32 bottom) {
    // The products are taken in 64 bits and then limited to plus or minus 2^30, so far-off
    // coordinates cannot wrap round. At scale 2 and viewport left 0, a left of 10 becomes 20,
    // while 2,000,000,000 becomes 4,000,000,000 and is cut to 1,073,741,824.
    const KvPixelRect viewport = ViewportRect();
    const i64 s = renderer->scale;
    auto clamp = [](i64 v) { return static_cast<i32>(v < -0x40000000 ? -0x40000000 : v > 0x40000000 ? 0x40000000 : v); };
    return {clamp(viewport.left + s * left), clamp(viewport.top + s * top), clamp(viewport.left + s * right),
            clamp(viewport.top + s * bottom)};
}

// Passes one source through unchanged for both colour and alpha: the texture for untinted sprites
// and the cursor, the diffuse colour for lines and rectangles.
void SetTextureStageSelect(IDirect3DDevice9* device, DWORD argument) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, argument);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, argument);
}

// The colour blends towards the texture factor's colour by its alpha; the
// alpha stays the texture's.
void SetTextureStageTint(IDirect3DDevice9* device, i32 amount, u32 colour) {
    // The amount takes the top byte and any alpha in the colour is masked off: amount 128 with
    // 0x00FF8040 gives 0x80FF8040, about half tint and half texture. The amount must lie in 0 to
    // 255, which SetTint ensures.
    device->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(amount) << 24 | (colour & 0x00FFFFFFu));
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BLENDFACTORALPHA);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
}

// The alpha bit is never included, so passes drawn with this mask leave the render target's alpha
// as it was.
DWORD WriteMask(u32 channels) {
    return ((channels & KvSpriteMath::kRed) != 0 ? D3DCOLORWRITEENABLE_RED : 0) |
           ((channels & KvSpriteMath::kGreen) != 0 ? D3DCOLORWRITEENABLE_GREEN : 0) |
           ((channels & KvSpriteMath::kBlue) != 0 ? D3DCOLORWRITEENABLE_BLUE : 0);
}

// Untextured vertices drawn from memory with no pixel shader and no stage-0
// texture; both are put back afterwards.
void DrawColourVertices(const KvRendererD3D* renderer, D3DPRIMITIVETYPE type, UINT primitives,
                        const ColourVertex* vertices, const KvPixelRect& drawn) {
    IDirect3DDevice9* device = Device();
    // The vertices already are fractions of the viewport, so the matrix left by the last sprite
    // must not move them.
    const D3DMATRIX identity = ToD3D(KvSpriteMath::Identity());
    device->SetTransform(kModelTransform, &identity);
    // GetPixelShader and GetTexture each add a reference to what they return. The two releases at
    // the end give those references back once the objects are bound again.
    IDirect3DPixelShader9* shader = nullptr;
    device->GetPixelShader(&shader);
    device->SetPixelShader(nullptr);
    device->SetFVF(kColourFvf);
    IDirect3DBaseTexture9* texture = nullptr;
    device->GetTexture(0, &texture);
    device->SetTexture(0, nullptr);
    SetTextureStageSelect(device, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, kAllChannels);
    // DrawPrimitiveUP reads the vertices before it returns, so callers can pass local arrays. It
    // also clears stream 0, which is why DrawSprite and DrawCursor bind the quad again for each
    // draw.
    DrawClipped(renderer, drawn, [&] { device->DrawPrimitiveUP(type, primitives, vertices, sizeof(ColourVertex)); });
    device->SetPixelShader(shader);
    device->SetTexture(0, texture);
    KvD3D::Release(shader);
    KvD3D::Release(texture);
}

// Translates Direct3D's answer for the recovery steps. Any result other than the three known ones,
// such as an internal driver error, counts as Failed.
KvDeviceState CooperativeLevel(void*) {
    const HRESULT result = Device()->TestCooperativeLevel();
    if (result == D3D_OK) {
        return KvDeviceState::Ready;
    }
    if (result == D3DERR_DEVICELOST) {
        return KvDeviceState::Lost;
    }
    if (result == D3DERR_DEVICENOTRESET) {
        return KvDeviceState::NotReset;
    }
    return KvDeviceState::Failed;
}

void SleepFor(void*, u32 milliseconds) {
    Sleep(milliseconds);
}

void Pump(void*) {
    KvGraphicsServices::PumpMessages();
}

bool Quitting(void*) {
    return KvGraphicsServices::QuitRequested();
}

void Pause(void*) {
    KvGraphicsServices::PauseForLostDevice();
}

void Resume(void*) {
    KvGraphicsServices::ResumeAfterLostDevice();
}

// The context is the renderer that RecoverLostDevice put into the steps. A reset returns all
// device state to its defaults, so SetDeviceState has to follow it.
void ResetAfterLoss(void* context) {
    KvRendererD3D* renderer = static_cast<KvRendererD3D*>(context);
    D3DPRESENT_PARAMETERS params = PresentParameters(renderer->window);
    Device()->Reset(&params);
    KvRendererD3D::SetDeviceState(renderer);
}

}

// Only sets fields; the device comes with Init. Zero tint and clip values mean that sprites start
// untinted and unclipped.
KvRendererD3D::KvRendererD3D()
    : scale(1), direct3d(nullptr), quad(nullptr), window(nullptr), adapter(D3DADAPTER_DEFAULT), backBufferWidth(0), backBufferHeight(0),
      perStageConstant(0), tintAmount(0), tintColour(0), tintChannels(0), clipped(0), clipX(0), clipY(0), clipW(0), clipH(0),
      clipInverted(0) {}

// Releases nothing. The Direct3D objects are let go in Shutdown, which has to be called first.
KvRendererD3D::~KvRendererD3D() {}

// Gives null rather than throwing when memory runs out, so the caller has to test the result.
KvRendererD3D* KvRendererD3D::Create() {
    return new (std::nothrow) KvRendererD3D();
}

KvRendererBase* CreatePlatformRenderer() {
    return KvRendererD3D::Create();
}

void KvRendererD3D::Init(void* window) {
    // Kept for later: resets build their parameters from it and SetDeviceState measures its client
    // height.
    this->window = window;
    direct3d = Direct3DCreate9(kSdkVersion);
    if (direct3d == nullptr) {
        KvGraphicsServices::Fatal(u"Direct3D 9 is not available.", u"KvEngine");
        return;
    }
    // FPU_PRESERVE: the device must not switch the x87 unit to single
    // precision, which the frame clock and the fixed-point maths rely on.
    D3DPRESENT_PARAMETERS params = PresentParameters(window);
    IDirect3DDevice9* device = nullptr;
    const HRESULT created =
        direct3d->CreateDevice(adapter, D3DDEVTYPE_HAL, AsWindow(window),
                               D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &params, &device);
    if (FAILED(created) || device == nullptr) {
        KvGraphicsServices::Fatal(u"The Direct3D 9 device could not be created.", u"KvEngine");
        return;
    }
    // Published only after creation has succeeded. It must come before SetDeviceState, which
    // reaches the device through Device().
    KvD3D::device = device;
    D3DCAPS9 caps = {};
    device->GetDeviceCaps(&caps);
    // Chooses the tint path in DrawSprite: 1 allows a single pass with separate factors per
    // channel, 0 falls back to one or two passes.
    perStageConstant = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_PERSTAGECONSTANT) != 0 ? 1 : 0;
    // The managed pool keeps a system memory copy, so the quad survives device resets and is
    // filled only once, here.
    const HRESULT buffer = device->CreateVertexBuffer(sizeof(kQuad), 0, kQuadFvf, D3DPOOL_MANAGED, &quad, nullptr);
    void* vertices = nullptr;
    // The tests run in order, so Lock is reached only with a buffer. On failure the device stays
    // published while quad is null, so the draws that use the quad test both.
    if (FAILED(buffer) || quad == nullptr || FAILED(quad->Lock(0, sizeof(kQuad), &vertices, 0))) {
        KvD3D::Release(quad);
        quad = nullptr;
        KvGraphicsServices::Fatal(u"The Direct3D 9 vertex buffer could not be created.", u"KvEngine");
        return;
    }
    std::memcpy(vertices, kQuad, sizeof(kQuad));
    quad->Unlock();
    SetDeviceState(this);
}

// Sets the state that a device reset wipes and measures the back buffer and scale again. Init,
// Reset and the recovery from a lost device all end here, so lasting state belongs in this method.
void KvRendererD3D::SetDeviceState(KvRendererD3D* renderer) {
    IDirect3DDevice9* device = Device();
    if (device == nullptr) {
        return;
    }
    // Viewport fractions to clip space, y downward: x' = 2x - 1, y' = 1 - 2y.
    KvMatrix4 view = KvSpriteMath::Identity();
    // Taken before view is changed below, because the world and projection matrices need the plain
    // identity too.
    const D3DMATRIX identity = ToD3D(view);
    device->SetTransform(D3DTS_VIEW, &identity);
    // Vectors are rows, so the offsets go in row 3. The corner (0, 0) lands on (-1, 1) at the top
    // left and (1, 1) on (1, -1) at the bottom right.
    view.m[0][0] = 2.0f;
    view.m[1][1] = -2.0f;
    view.m[3][0] = -1.0f;
    view.m[3][1] = 1.0f;
    const D3DMATRIX viewMatrix = ToD3D(view);
    device->SetTransform(D3DTS_VIEW, &viewMatrix);
    device->SetTransform(kModelTransform, &identity);
    device->SetTransform(D3DTS_PROJECTION, &identity);

    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    // A palette texture bound on stage 1 takes no part in the colour.
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetFVF(kQuadFvf);
    device->SetStreamSource(0, renderer->quad, 0, sizeof(QuadVertex));

    // GetBackBuffer adds a reference. It has to be released here, since a reset fails while a back
    // buffer is still held. If the call fails, the earlier sizes stay.
    IDirect3DSurface9* backBuffer = nullptr;
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer != nullptr) {
        D3DSURFACE_DESC desc;
        backBuffer->GetDesc(&desc);
        renderer->backBufferWidth = static_cast<i32>(desc.Width);
        renderer->backBufferHeight = static_cast<i32>(desc.Height);
        backBuffer->Release();
    }
    // Only the height of the client area decides the scale; its width is not consulted.
    renderer->scale = KvSpriteMath::ScaleFromClient(ClientHeight(renderer->window), KvView::height);

    // Sprites rely on these sampler settings without setting them again. DrawCursor changes them
    // and restores these same values, so keep both places alike.
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
}

// Turning blending off lasts only until the next sprite or cursor, which turn it on again. Lines
// and rectangles use whatever is set here.
void KvRendererD3D::SetAlphaBlend(i32 enable) {
    if (Device() != nullptr) {
        Device()->SetRenderState(D3DRS_ALPHABLENDENABLE, enable != 0 ? TRUE : FALSE);
    }
}

void KvRendererD3D::SetTint(i32 amount, u32 target, u32 channelMask) {
    // Limited because the amount is later shifted into single bytes of the texture factor: 300
    // becomes 255 and -5 becomes 0. Nothing reaches the device until the next DrawSprite.
    tintAmount = amount < 0 ? 0 : amount > 255 ? 255 : amount;
    tintColour = target;
    tintChannels = KvSpriteMath::TintChannels(channelMask);
}

void KvRendererD3D::BeginFrame() {
    IDirect3DDevice9* device = Device();
    if (device == nullptr) {
        return;
    }
    // The whole client area, as far as the back buffer reaches.
    const i32 width = KvView::width * scale + KvSpriteMath::kClientMargin;
    const i32 height = KvView::height * scale + KvSpriteMath::kClientMargin;
    D3DVIEWPORT9 viewport = {};
    viewport.Width = static_cast<DWORD>(width < backBufferWidth ? width : backBufferWidth);
    viewport.Height = static_cast<DWORD>(height < backBufferHeight ? height : backBufferHeight);
    viewport.MinZ = 0.0f;
    viewport.MaxZ = 1.0f;
    device->SetViewport(&viewport);
    // Opens the scene that EndFrame closes, so the two calls must come in pairs.
    device->BeginScene();
}

void KvRendererD3D::EndFrame() {
    IDirect3DDevice9* device = Device();
    if (device == nullptr) {
        return;
    }
    device->EndScene();
    // Called while the back buffer still holds the finished frame; after Present the discard swap
    // effect leaves its contents undefined. The scene is already closed, so a hook that draws must
    // open its own.
    if (beforePresentHook != nullptr) {
        beforePresentHook(beforePresentContext);
    }
    // Loss of the device is noticed only here. Other results do not start a recovery.
    if (device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST) {
        RecoverLostDevice(this);
    }
}

void KvRendererD3D::RecoverLostDevice(KvRendererD3D* renderer) {
    // The renderer goes in as the context that ResetAfterLoss casts back. The table lives on the
    // stack, so it is valid only during the Recover call.
    const KvLostDeviceSteps steps = {renderer, CooperativeLevel, SleepFor, Pump, Quitting, Pause, Resume,
                                     ResetAfterLoss};
    KvLostDevice::Recover(&steps);
}

// Released from the inside out: the buffer, the device that made it, then the Direct3D object.
// With the pointers null, later drawing calls return at once.
void KvRendererD3D::Shutdown() {
    KvD3D::Release(quad);
    quad = nullptr;
    KvD3D::Release(KvD3D::device);
    KvD3D::device = nullptr;
    KvD3D::Release(direct3d);
    direct3d = nullptr;
}

KvGraphicsResource* KvRendererD3D::CreateGraphicsResource() {
    return KvGraphicsResourceD3D::Create(KvGraphicsServices::CurrentTextureSet());
}

void KvRendererD3D::Reset() {
    if (Device() == nullptr) {
        return;
    }
    // The window may have changed size, so the parameters are built afresh. SetDeviceState then
    // restores the lost state and takes the new sizes and scale.
    D3DPRESENT_PARAMETERS params = PresentParameters(window);
    Device()->Reset(&params);
    SetDeviceState(this);
}

i32 KvRendererD3D::GetScale() {
    return scale;
}

// The window is kept in game pixels and scaled only when something is drawn, so it stays right
// when the scale changes.
void KvRendererD3D::SetClipWindow(i32 x, i32 y, i32 w, i32 h, i32 inverted) {
    clipX = x;
    clipY = y;
    clipW = w;
    clipH = h;
    clipInverted = inverted != 0 ? 1 : 0;
    // The whole view, not inverted, clips nothing.
    clipped = inverted != 0 || x > 0 || y > 0 || static_cast<i64>(x) + w < KvView::width ||
                      static_cast<i64>(y) + h < KvView::height
                  ? 1
                  : 0;
}

// Chooses the texture for the palette, places the unit quad through the world and texture
// matrices, then draws it in one pass or two depending on the tint and on perStageConstant.
void KvRendererD3D::DrawSprite(i32 x, i32 y, i32 w, i32 h, i32 srcX, i32 srcY, i32 mirrorX, i32 mirrorY,
                               KvGraphicsResource* resource, KvPalette* palette) {
    IDirect3DDevice9* device = Device();
    if (device == nullptr || resource == nullptr || resource->data == nullptr || quad == nullptr) {
        return;
    }
    KvGraphicsResourceD3D* texture = static_cast<KvGraphicsResourceD3D*>(resource);
    KvDeviceTexture* shown = KvGraphicsResourceD3D::TextureToDraw(texture, palette);
    const i32 textureWidth = resource->data->width;
    const i32 textureHeight = resource->data->height;
    // No texture to show means nothing is drawn, and sizes of zero or less never reach
    // SpriteTransforms.
    if (shown == nullptr || textureWidth <= 0 || textureHeight <= 0) {
        return;
    }

    // Set again for each sprite, because SetAlphaBlend may have turned blending off and lines or
    // rectangles change the vertex format and clear the stream.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    device->SetFVF(kQuadFvf);
    device->SetStreamSource(0, quad, 0, sizeof(QuadVertex));

    const KvSpriteTransforms transforms = KvSpriteMath::SpriteTransforms(
        x, y, w, h, srcX, srcY, mirrorX, mirrorY, KvView::width, KvView::height, scale, textureWidth, textureHeight);
    const D3DMATRIX model = ToD3D(transforms.model);
    const D3DMATRIX textureMatrix = ToD3D(transforms.texture);
    device->SetTransform(kModelTransform, &model);
    device->SetTransform(D3DTS_TEXTURE0, &textureMatrix);
    device->SetTexture(0, KvD3D::AsTexture(shown));
    // Without a palette texture the earlier binding stays on stage 1, whose colour operation
    // SetDeviceState has disabled.
    if (IsPalette(palette) && palette->texture != nullptr) {
        device->SetTexture(1, KvD3D::AsTexture(palette->texture));
    }

    // Used only to skip clip bands the sprite does not touch; the matrices alone decide where it
    // appears.
    const KvPixelRect drawn = PixelRect(this, x, y, x + w, y + h);
    auto draw = [device] { device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2); };
    // An amount of 0 counts as no tinted channels, whatever mask SetTint stored.
    const u32 tinted = tintAmount > 0 ? tintChannels : 0;
    device->SetRenderState(D3DRS_COLORWRITEENABLE, kAllChannels);
    if (perStageConstant != 0) {
        // colour = lerp(texture, target, factor) per channel, the factor
        // being the amount in the tinted channels and 0 in the others.
        const DWORD amount = static_cast<DWORD>(tintAmount);
        // Amount 128 on red and blue gives 0x00800080: those two go about halfway to the target,
        // while green has factor 0 and keeps the texture's value. Untinted sprites get factor 0
        // throughout and need no separate path.
        const DWORD factor = ((tinted & KvSpriteMath::kRed) != 0 ? amount << 16 : 0) |
                             ((tinted & KvSpriteMath::kGreen) != 0 ? amount << 8 : 0) |
                             ((tinted & KvSpriteMath::kBlue) != 0 ? amount : 0);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
        device->SetTextureStageState(0, D3DTSS_CONSTANT, tintColour);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_LERP);
        device->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_TFACTOR);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_CONSTANT);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        DrawClipped(this, drawn, draw);
        return;
    }
    // Here the texture factor's alpha is one amount shared by all three channels, so a single pass
    // can tint all of them or none.
    if (tinted == 0 || tinted == KvSpriteMath::kAllColours) {
        if (tinted == 0) {
            SetTextureStageSelect(device, D3DTA_TEXTURE);
        } else {
            SetTextureStageTint(device, tintAmount, tintColour);
        }
        DrawClipped(this, drawn, draw);
        return;
    }
    // Some channels tinted: each channel is written once, by the pass that owns it.
    SetTextureStageSelect(device, D3DTA_TEXTURE);
    // Blending is on, so a channel written by both passes would get the sprite twice. With only
    // red tinted, this pass writes green and blue from the plain texture and the next writes red
    // from the tinted one.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, WriteMask(KvSpriteMath::kAllColours & ~tinted));
    DrawClipped(this, drawn, draw);
    SetTextureStageTint(device, tintAmount, tintColour);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, WriteMask(tinted));
    DrawClipped(this, drawn, draw);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, kAllChannels);
}

void KvRendererD3D::DrawLine(i32 x1, i32 y1, i32 x2, i32 y2, u32 colour) {
    if (Device() == nullptr) {
        return;
    }
    const float w = static_cast<float>(KvView::width);
    const float h = static_cast<float>(KvView::height);
    // Pixels become fractions of the view, which the view matrix expects. The differing depths do
    // not affect what is seen, as there is no depth buffer and no perspective.
    const ColourVertex vertices[2] = {
        {static_cast<float>(x1) / w, static_cast<float>(y1) / h, 0.0f, colour},
        {static_cast<float>(x2) / w, static_cast<float>(y2) / h, 1.0f, colour},
    };
    // The rectangle's right and bottom are exclusive, so 1 is added: a level line at y = 20 covers
    // 20 to 21 instead of being empty and skipped by every clip band.
    const KvPixelRect drawn = PixelRect(this, x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, (x1 < x2 ? x2 : x1) + 1,
                                        (y1 < y2 ? y2 : y1) + 1);
    DrawColourVertices(this, D3DPT_LINELIST, 1, vertices, drawn);
}

void KvRendererD3D::FillRect(i32 left, i32 top, i32 right, i32 bottom, u32 colour) {
    if (Device() == nullptr) {
        return;
    }
    const float w = static_cast<float>(KvView::width);
    const float h = static_cast<float>(KvView::height);
    const float l = static_cast<float>(left) / w;
    const float t = static_cast<float>(top) / h;
    const float r = static_cast<float>(right) / w;
    const float b = static_cast<float>(bottom) / h;
    // The same strip order as kQuad. Right and bottom are exclusive: left 10 and right 12 fill two
    // game pixels across.
    const ColourVertex vertices[4] = {{l, t, 0, colour}, {l, b, 0, colour}, {r, t, 0, colour}, {r, b, 0, colour}};
    DrawColourVertices(this, D3DPT_TRIANGLESTRIP, 2, vertices, PixelRect(this, left, top, right, bottom));
}

// Takes x and y in window pixels, not game pixels, and ignores the tint and clip window. The first
// device texture is used directly, without a palette.
void KvRendererD3D::DrawCursor(i32 x, i32 y, KvGraphicsResource* cursor) {
    IDirect3DDevice9* device = Device();
    if (device == nullptr || cursor == nullptr || cursor->data == nullptr || cursor->deviceTextures[0] == nullptr ||
        quad == nullptr || backBufferWidth <= 0 || backBufferHeight <= 0) {
        return;
    }
    // The frame's viewport may be smaller than the back buffer. It is put back at the end, because
    // clipping and later draws measure from it.
    D3DVIEWPORT9 saved = {};
    device->GetViewport(&saved);
    D3DVIEWPORT9 client = {};
    client.Width = static_cast<DWORD>(backBufferWidth);
    client.Height = static_cast<DWORD>(backBufferHeight);
    client.MaxZ = 1.0f;
    device->SetViewport(&client);

    // One texel per window pixel, its top-left corner at (x, y), shifted by
    // half a pixel so texel centres meet pixel centres.
    const float w = static_cast<float>(backBufferWidth);
    const float h = static_cast<float>(backBufferHeight);
    KvMatrix4 model = KvSpriteMath::Identity();
    // On a 640 pixel wide back buffer, a 32 pixel cursor scales to 0.05, and x = 100 moves it to
    // 99.5 / 640, about 0.1555. Direct3D 9 has pixel centres at whole numbers, so the quad must
    // start half a pixel earlier.
    model.m[0][0] = static_cast<float>(cursor->data->width) / w;
    model.m[1][1] = static_cast<float>(cursor->data->height) / h;
    model.m[3][0] = (static_cast<float>(x) - 0.5f) / w;
    model.m[3][1] = (static_cast<float>(y) - 0.5f) / h;
    const D3DMATRIX modelMatrix = ToD3D(model);
    const D3DMATRIX identity = ToD3D(KvSpriteMath::Identity());
    device->SetTransform(kModelTransform, &modelMatrix);
    device->SetTransform(D3DTS_TEXTURE0, &identity);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, kAllChannels);
    SetTextureStageSelect(device, D3DTA_TEXTURE);
    // Point filtering keeps each texel sharp at this one-to-one size, and clamping stops the
    // opposite edge from showing at the border.
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetFVF(kQuadFvf);
    device->SetStreamSource(0, quad, 0, sizeof(QuadVertex));
    device->SetTexture(0, KvD3D::AsTexture(cursor->deviceTextures[0]));
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);

    // Back to the values of SetDeviceState, since DrawSprite does not set the sampler itself.
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetViewport(&saved);
}

// Replaces any earlier hook, and null removes it. Only the pointer to the context is kept, so it
// must stay valid while the hook is installed.
void KvRendererD3D::SetBeforePresentHook(FrameHook hook, void* context) {
    beforePresentHook = hook;
    beforePresentContext = context;
}
