// Where the window's life meets the renderer: the renderer is made and
// started on the main window with the replay cursor, reset after resizes,
// driven once per frame and shut down with the window. The texture table
// itself lives in KvTextureTable.cpp.

#include "graphics/KvGraphics.h"

#include "graphics/KvGraphicsHost.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvRendererBase.h"
#include "graphics/KvRendererD3D.h"
#include "graphics/KvTextureTable.h"

#include "core/KvHeap.h"

#include <cstdlib>

// Ties the renderer and the cursor texture to the window, and turns the per-frame calls into
// no-ops while no renderer exists. Initialisation installs the engine's host table first, because
// the fatal report and later graphics code go through it, then starts the renderer on mainWindow,
// which must already be created, and finally uploads the cursor. Shutdown runs the other way,
// releasing textures before the renderer.
void KvGraphics::InitRenderer(KvGraphics* graphics) {
    SetGraphicsHost(EngineGraphicsHost());
    // Construct normally made the renderer already; this is a second try if it got null.
    if (graphics->renderer == nullptr) {
        graphics->renderer = CreatePlatformRenderer();
    }
    KvRendererBase* renderer = graphics->renderer;
    if (renderer == nullptr) {
        KvGraphicsServices::Fatal(u"The renderer could not be created.", u"KvEngine");
        return;
    }
    renderer->Init(graphics->mainWindow);
    i32 width = 0;
    i32 height = 0;
    u32* pixels = LoadCursorBitmap(&width, &height);
    graphics->cursorTexture = renderer->CreateGraphicsResource();
    // A missing bitmap arrives as null with size 0 x 0, which gives a resource without an image.
    KvGraphicsResource::CreateFromPixels(graphics->cursorTexture, width, height, pixels);
    // The pixels were copied into the resource's own block, and this buffer came from the C
    // runtime heap, not the General Pool.
    std::free(pixels);
}

void KvGraphics::ResetRenderer(KvGraphics* graphics) {
    if (graphics->renderer != nullptr) {
        graphics->renderer->Reset();
    }
}

void KvGraphics::ShutdownRenderer(KvGraphics* graphics) {
    // Table textures and the cursor go while the renderer is still running, since releasing a
    // resource also releases its device textures.
    KvTextureTable::Free(graphics);
    if (graphics->cursorTexture != nullptr) {
        KvGraphicsResource::ReleaseData(graphics->cursorTexture);
        KvHeap::FreePtr(GeneralPool(), graphics->cursorTexture);
        graphics->cursorTexture = nullptr;
    }
    if (graphics->renderer != nullptr) {
        graphics->renderer->Shutdown();
    }
}

void KvGraphics::BeginFrame(KvGraphics* graphics) {
    if (graphics->renderer != nullptr) {
        graphics->renderer->BeginFrame();
    }
}

void KvGraphics::EndFrame(KvGraphics* graphics) {
    if (graphics->renderer != nullptr) {
        graphics->renderer->EndFrame();
    }
}

void KvGraphics::DrawCursor(KvGraphics* graphics, i32 x, i32 y) {
    if (graphics->renderer != nullptr) {
        graphics->renderer->DrawCursor(x, y, graphics->cursorTexture);
    }
}

i32 KvGraphics::GetScale(const KvGraphics* graphics) {
    // Without a renderer the answer is 1, so window and game pixels count as equal.
    return graphics->renderer != nullptr ? graphics->renderer->GetScale() : 1;
}
