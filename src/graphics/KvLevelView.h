#pragma once
// The game view: the tuning GUI's game display sets it with
// KvRendererD3D::BeginGameView and draws the level into it with
// KvGraphics::RenderLevel. What a level and its characters draw comes from
// the levels and characters subsystems through the drawer they install.

#include "core/KvTypes.h"

struct KvLevelDrawer {
    void (*prepareCharacters)();                    // draw order and character palettes
    void (*prepareLevel)();                         // level palettes and the view history
    i32 (*layerCount)();                            // layers of the current level; 0 without one
    bool (*layerVisible)(i32 layer);
    void (*drawCharacters)(i32 layer, i32 pass);    // pass 0 before the layer's tiles, 1 after them
    void (*drawTiles)(i32 layer);
    u32 (*backgroundColour)();                      // 0xFF << 24 | the level's bg_color
};

// The installed drawer; null draws no level and a black background.
// Returns the previous one.
const KvLevelDrawer* SetLevelDrawer(const KvLevelDrawer* drawer);
const KvLevelDrawer* LevelDrawer();
// The view's background colour: the current level's, else opaque black.
u32 LevelBackgroundColour();
