// The game view: its background and the drawing of the current level's
// layers with their characters.

#include "graphics/KvLevelView.h"

#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsHost.h"
#include "graphics/KvGuiDraw.h"
#include "graphics/KvRendererD3D.h"
#include "ide/KvProfiler.h"

namespace {

// Draws the current level through a table of callbacks installed with SetLevelDrawer. Only the
// pointer is kept, so the table must stay alive while installed. BeginGameView prepares the
// viewport and its background; RenderLevel then runs the preparation callbacks once and draws the
// visible layers in ascending order.
const KvLevelDrawer* installedDrawer = nullptr;

constexpr u32 kBlack = 0xFF000000u;

u32 StatId(KvProfileStatId id) {
    return static_cast<u32>(id);
}

}

const KvLevelDrawer* SetLevelDrawer(const KvLevelDrawer* drawer) {
    const KvLevelDrawer* previous = installedDrawer;
    installedDrawer = drawer;
    return previous;
}

const KvLevelDrawer* LevelDrawer() {
    return installedDrawer;
}

u32 LevelBackgroundColour() {
    if (installedDrawer == nullptr || installedDrawer->backgroundColour == nullptr) {
        return kBlack;
    }
    return installedDrawer->backgroundColour();
}

void KvRendererD3D::BeginGameView(i32 x, i32 y, i32 w, i32 h, KvRendererBase* renderer) {
    // Comes before the fill, because FillRect works relative to the current viewport. It is set
    // even without a renderer.
    SetDeviceViewport(x, y, w, h);
    // FillRect takes game pixels; the view holds at most w x h of them, so
    // this covers the whole new viewport.
    if (renderer != nullptr) {
        renderer->FillRect(0, 0, w, h, LevelBackgroundColour());
    }
}

void KvGraphics::RenderLevel(KvGraphics* graphics) {
    const KvLevelDrawer* drawer = installedDrawer;
    if (drawer == nullptr) {
        return;
    }
    // Read once, so each BeginTiming keeps its EndTiming even if profiling is switched during a
    // callback.
    const bool profiling = KvGraphicsServices::Profiling();
    if (profiling) {
        KvGraphicsServices::BeginTiming(StatId(KvProfileStatId::Phys));
    }
    if (drawer->prepareCharacters != nullptr) {
        drawer->prepareCharacters();
    }
    if (drawer->prepareLevel != nullptr) {
        drawer->prepareLevel();
    }
    if (profiling) {
        KvGraphicsServices::EndTiming(StatId(KvProfileStatId::Phys));
    }
    // Drawing needs all four callbacks; the preparation above has run even if one is missing.
    if (drawer->layerCount == nullptr || drawer->layerVisible == nullptr || drawer->drawCharacters == nullptr ||
        drawer->drawTiles == nullptr) {
        return;
    }
    const i32 layers = drawer->layerCount();
    for (i32 layer = 0; layer < layers; ++layer) {
        if (!drawer->layerVisible(layer)) {
            continue;
        }
        if (profiling) {
            KvGraphicsServices::BeginTiming(StatId(KvProfileStatId::Rlev));
        }
        // Pass 0 lies behind the layer's tiles and pass 1 in front. Both passes are timed under
        // Rlev and the tiles under Prer, hence the switches between calls.
        drawer->drawCharacters(layer, 0);
        if (profiling) {
            KvGraphicsServices::EndTiming(StatId(KvProfileStatId::Rlev));
            KvGraphicsServices::BeginTiming(StatId(KvProfileStatId::Prer));
        }
        drawer->drawTiles(layer);
        if (profiling) {
            KvGraphicsServices::EndTiming(StatId(KvProfileStatId::Prer));
            KvGraphicsServices::BeginTiming(StatId(KvProfileStatId::Rlev));
        }
        drawer->drawCharacters(layer, 1);
        if (profiling) {
            KvGraphicsServices::EndTiming(StatId(KvProfileStatId::Rlev));
        }
    }
}
