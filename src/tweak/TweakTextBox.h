#pragma once
// A single-line editable text. While it has the keyboard focus it shows a
// caret blinking every 0.3 s and its selection, takes the keys (the game's
// keyboard input is suspended meanwhile) and edits its text; losing the
// focus in any way calls the commit callback.
//
// The caret and the selection anchor are character indices 0..length; the
// selection runs from min(anchor, caret) to max(anchor, caret).

#include "tweak/TweakWindow.h"

struct TweakTextBox : TweakWindow {
    static constexpr float kBlinkSeconds = 0.3f;
    static constexpr u32 kSelectionBand = 0xFFFFFFFFu;
    static constexpr u32 kSelectedText = 0xFF707DE3u;
    static constexpr u32 kCaretColour = 0xFF89C4FEu;
    static constexpr u32 kKeyHome = 0x24;
    static constexpr u32 kKeyEnd = 0x23;
    static constexpr u32 kKeyLeft = 0x25;
    static constexpr u32 kKeyRight = 0x27;
    static constexpr u32 kKeyDelete = 0x2E;
    static constexpr u32 kCharBackspace = 8;
    static constexpr u32 kCharEnter = 13;

    TweakCallback onCommit = nullptr;
    KvTweakText text;
    u32 textColour = 0;                     // ARGB; its alpha is not used
    const char16_t* fontFace = u"Arial";    // not owned
    i32 bold = 0;
    i32 italic = 0;
    i32 fontHeight = 16;                    // pixels
    i32 blinking = 0;                       // 1 while the box has the focus
    i32 caretShown = 0;                     // blink phase
    float blinkTimer = 0.0f;                // seconds until the next toggle
    i32 caret = 0;
    i32 marginX = 0;                        // inset of the text from the window's top-left
    i32 marginY = 0;
    i32 anchor = 0;
    i32 dragSelecting = 0;                  // 1 while the left button pressed in the box is held

    ~TweakTextBox() override;
    void Draw(i32 parentX, i32 parentY) override;
    // Always the I-beam.
    i32 GetCursorKind() override;
    // Takes the focus and the keyboard, places the caret and starts a drag
    // selection; with Shift held the anchor stays.
    void OnLeftDown(i32 x, i32 y) override;
    // Stops the caret, commits and gives the keyboard back to the game.
    void OnLoseFocus() override;
    // Only the blink; no update callback, no children.
    void Update(float dt) override;
    void OnChar(u32 code) override;
    void OnKeyDown(u32 virtualKey, i32 shiftHeld) override;
    void OnMouseMove(i32 x, i32 y) override;
    void OnLeftUp(i32 x, i32 y) override;
    // Selects the whole text.
    void OnDoubleClick(i32 x, i32 y) override;

    // The gap between characters nearest to the local x.
    i32 CharIndexAt(i32 localX);
    // Removes the selection, if any; caret and anchor go to its start.
    void DeleteSelection();
    // Caret and anchor back inside the text after its owner replaced it.
    void ClampToText();
};
