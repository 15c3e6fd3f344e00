#pragma once
// A push button drawn as a nine-slice image from the UI textures, raised or
// sunken, with a centred icon or caption. Pressing it takes the focus;
// releasing the left button over it calls the click callback.

#include "tweak/TweakWindow.h"

struct TweakButton : TweakWindow {
    KvTweakText label;
    u32 textColour = 0;                     // ARGB; its alpha is not used
    const char16_t* fontFace = u"Arial";    // not owned
    i32 bold = 0;
    i32 italic = 0;
    i32 fontHeight = 16;                    // pixels
    i32 icon = -1;                          // UI texture index; -1 shows the caption instead
    i32 pressed = 0;                        // from the left-down until the left-up
    i32 pointerOutside = 0;                 // 1 while pressed with the pointer off the button
    i32 latched = 0;                        // held sunken by the editor; clicks leave it alone
    TweakCallback onClick = nullptr;

    ~TweakButton() override;
    void Draw(i32 parentX, i32 parentY) override;
    // The focus change, then pressed; the left-down callback is not called.
    void OnLeftDown(i32 x, i32 y) override;
    // While pressed: whether the pointer is off the button (the mouse-move callback is not called).
    void OnMouseMove(i32 x, i32 y) override;
    // The click callback when the pointer is on the button; then released.
    void OnLeftUp(i32 x, i32 y) override;

    // Sunken when latched, or pressed with the pointer on the button.
    bool Sunken() const;
};
