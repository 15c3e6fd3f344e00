#pragma once
// The game display: the only place the running game is shown. It opens the
// game view on its rectangle, draws the level into it, then its on-draw
// callback inside the same viewport.

#include "tweak/TweakWindow.h"

struct TweakGameDisp : TweakWindow {
    ~TweakGameDisp() override;
    void Draw(i32 parentX, i32 parentY) override;
};
