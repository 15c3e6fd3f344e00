#pragma once
// The tuning GUI's manager: one set of globals per process. It owns the
// top-level windows, remembers which window has the keyboard focus, which
// holds a pressed mouse button and which the pointer hovers, turns the main
// window's messages into calls of the windows' operations, and once a frame
// draws the tree and updates it. Hover changes, pointer movement and button
// release are polled in Update, not taken from messages.
//
// Positions are client-area pixels of the main window. Main thread only.

#include "core/KvTypes.h"
#include "tweak/KvTweakArray.h"

struct KvGraphics;
struct KvInput;
struct TweakWindow;

struct KvTweakGui {
    // Cursor kinds a window reports.
    static constexpr i32 kCursorArrow = 0;
    static constexpr i32 kCursorIBeam = 1;
    static constexpr i32 kCursorSizeAll = 2;
    static constexpr i32 kGameMargin = 40;          // window pixels around the game display
    // The editor's panels, from the client area's right and bottom edges.
    static constexpr i32 kSettingsInsetX = 290;     // client width minus the settings panel's x
    static constexpr i32 kRunSwitchInsetX = 175;    // client width minus the run switch's x
    static constexpr i32 kRunSwitchInsetY = 125;    // client height minus the run switch's y

    // Drawn and updated in order.
    static inline KvTweakArray<TweakWindow*> topLevel;
    // Receives OnChar and OnKeyDown.
    static inline TweakWindow* focused = nullptr;
    // Had the last OnLeftDown and not yet its OnLeftUp.
    static inline TweakWindow* leftPressed = nullptr;
    // The deepest window under the pointer at the last update.
    static inline TweakWindow* hovered = nullptr;
    // The pointer at the end of the last update.
    static inline i32 lastMouseX = 0;
    static inline i32 lastMouseY = 0;
    // Seconds of the current frame, for the windows' callbacks.
    static inline float frameDt = 0.0f;
    static inline TweakWindow* rightPressed = nullptr;
    // Written by get-cursor callbacks.
    static inline i32 cursorKind = 0;
    // Local position in the window found by the last cursor query.
    static inline i32 hitX = 0;
    static inline i32 hitY = 0;
    // The pointer local to the game display, from UpdateGameViewMouse.
    static inline i32 gameViewMouseX = -1;
    static inline i32 gameViewMouseY = -1;

    // What the widgets draw with and act on; set by BuildEditor. The
    // renderer and the main window come from graphics; a focused text box
    // sets input's ignore flag. Null: nothing drawn through the renderer,
    // no window to poll, no keyboard to suspend.
    static inline KvGraphics* graphics = nullptr;
    static inline KvInput* input = nullptr;

    // ---- Called by the engine shell ----
    // Once at start-up, after the window and renderer exist: takes the
    // root object's graphics and input, loads the UI textures and builds
    // the windows: "desktop" over the client area and the game display
    // "game" inside it.
    static void BuildEditor();
    // Between the renderer's BeginFrame and EndFrame: Draw (0, 0) on every
    // top-level window; the game display draws the game view.
    static void Draw();
    // Once per frame after the IDE report; dt in seconds, cut to 10 us steps.
    static void Update(float dt);
    // Deletes every window, releases the UI textures and forgets every
    // window it pointed to.
    static void Shutdown();
    // After the main window's client area changed size.
    static void OnResize();

    // ---- Called by the main window's procedure ----
    static void OnSetCursor(i32 x, i32 y);
    static void OnKeyDown(u32 virtualKey);
    // WM_CHAR: to the focused window, when there is one.
    static void OnChar(u32 code);
    static void OnLeftButtonDown(i32 x, i32 y);
    static void OnRightButtonDown(i32 x, i32 y);
    // WM_LBUTTONDBLCLK: to the deepest window under the point, when there is one.
    static void OnDoubleClick(i32 x, i32 y);

    // ---- Used by the widgets and the editor ----
    // The deepest window under a client point, x and y made local to it;
    // null when no top-level window contains it. Visibility is not tested.
    static TweakWindow* HitTest(i32* x, i32* y);
    // Depth-first, exact comparison; the last top-level window and the last
    // child are searched first. Null when no window has the name.
    static TweakWindow* FindWindow(const char16_t* name);
    // The last mouse position made local to the window, into gameViewMouseX, Y.
    static void UpdateGameViewMouse(TweakWindow* window);
    // A client point made local to the window.
    static void LocalPoint(const TweakWindow* window, i32 x, i32 y, i32* localX, i32* localY);
    // The device viewport on that rectangle, cut at the client area's right
    // and bottom edges; depth 0 to 1.
    static void SetViewportClamped(i32 x, i32 y, i32 w, i32 h);
    // The whole client area as the viewport.
    static void SetViewportToClient();
    static void ClientSize(i32* width, i32* height);
    // The ignore flag of the game's keyboard input (1 suspends it).
    static void SetKeyboardIgnored(i32 ignored);
    // Appends a top-level window.
    static void AddTopLevel(TweakWindow* window);
    // The game display on a client area of cw by ch: kGameMargin inside
    // every edge.
    static void PlaceGameDisplay(TweakWindow* game, i32 cw, i32 ch);
};
