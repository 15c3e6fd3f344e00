#pragma once
// A line (or lines) of text drawn from the window's top-left corner, clipped
// to the window.

#include "tweak/TweakWindow.h"

struct TweakLabel : TweakWindow {
    KvTweakText text;
    u32 textColour = 0;                     // ARGB; its alpha is not used
    const char16_t* fontFace = u"Arial";    // not owned
    i32 bold = 0;
    i32 italic = 0;
    i32 fontHeight = 16;                    // pixels

    ~TweakLabel() override;
    void Draw(i32 parentX, i32 parentY) override;
};
