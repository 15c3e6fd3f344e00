#pragma once
// The tuning GUI's manager: the editor's windows around the game view and the
// routing of the main window's mouse and keyboard messages to them. The
// widgets and the editor come with the tuning GUI itself; until then there
// is no window to draw, update or route to.

#include "core/KvTypes.h"

struct KvTweakGui {
    // Once at start-up, after the window and renderer exist.
    static void BuildEditor();
    // Between the renderer's BeginFrame and EndFrame; draws the game view too.
    static void Draw();
    // Once per frame after the IDE report; dt in seconds, cut to 10 us steps.
    static void Update(float dt);
    static void Shutdown();
    // After the main window's client area changed size.
    static void OnResize();
    // Positions are client pixels of the main window.
    static void OnSetCursor(i32 x, i32 y);
    static void OnKeyDown(u32 virtualKey);
    // WM_CHAR: to the window holding the keyboard focus, when there is one.
    static void OnChar(u32 code);
    static void OnLeftButtonDown(i32 x, i32 y);
    static void OnRightButtonDown(i32 x, i32 y);
    // WM_LBUTTONDBLCLK: to the deepest window under the point, when there is one.
    static void OnDoubleClick(i32 x, i32 y);
};
