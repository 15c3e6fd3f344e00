#pragma once
// A UI texture stretched over the window. A hidden picture draws neither
// itself nor its children, but still takes mouse events.

#include "tweak/TweakWindow.h"

struct TweakPicture : TweakWindow {
    i32 texture = -1;                       // UI texture index; -1 none

    ~TweakPicture() override;
    void Draw(i32 parentX, i32 parentY) override;
};
