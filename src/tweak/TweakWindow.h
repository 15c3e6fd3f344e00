#pragma once
// The base window of the tuning GUI: a rectangle in window pixels of the
// main window's client area, relative to its parent's top-left corner (a
// top-level window's to the client area), with an optional fill, a framed
// look (drop shadow behind, border in front) and its children.
//
// Windows are created with new, filled field by field by their creator,
// linked with AddChild and owned by their parent: DestroyChildren deletes
// them. A window that is not subclassed can carry plain function callbacks;
// each takes the window, and one that needs the pointer position or dt
// reads it from KvTweakGui.

#include "core/KvTypes.h"
#include "tweak/KvTweakArray.h"

struct TweakWindow;

using TweakCallback = void (*)(TweakWindow* window);

struct TweakWindow {
    i32 x = 0;
    i32 y = 0;
    i32 width = 32;
    i32 height = 32;
    u32 fillColour = 0;                     // ARGB; drawn only when its alpha is not 0
    i32 framed = 0;                         // 1: drop shadow behind, border in front
    KvTweakArray<TweakWindow*> children;    // drawn in order; the last is topmost for hits
    TweakWindow* parent = nullptr;          // null for a top-level window
    KvTweakText name;                       // found by KvTweakGui::FindWindow; may be empty
    TweakCallback onMouseEnter = nullptr;
    TweakCallback onMouseLeave = nullptr;
    KvTweakArray<KvTweakWord> userData;     // the editor's per-window values
    TweakCallback onLeftDown = nullptr;
    i32 visible = 1;                        // honoured only by TweakPicture's drawing
    TweakCallback onMouseMove = nullptr;
    TweakCallback onDraw = nullptr;         // called by TweakGameDisp::Draw only
    TweakCallback onUpdate = nullptr;
    i32 clipChildren = 0;                   // 1: children draw into this window's rectangle, at (0, 0)
    TweakCallback onLeftUp = nullptr;
    TweakCallback onRightUp = nullptr;
    TweakCallback onRightDown = nullptr;
    // Reports a cursor kind by writing KvTweakGui::cursorKind.
    TweakCallback onGetCursor = nullptr;

    TweakWindow() = default;
    TweakWindow(const TweakWindow&) = delete;
    TweakWindow& operator=(const TweakWindow&) = delete;

    // The operations in their fixed slot order; mouse positions are local
    // to the window (its top-left is (0, 0)).
    // Frees the user data, the name and the children array; the children
    // themselves are not deleted.
    virtual ~TweakWindow();
    virtual void Draw(i32 parentX, i32 parentY);
    // Each child's DestroyChildren, then the child is deleted; the array is emptied.
    virtual void DestroyChildren();
    // 0 (arrow) without a get-cursor callback, else what the callback reports.
    virtual i32 GetCursorKind();
    virtual void OnLeftDown(i32 x, i32 y);
    virtual void OnLoseFocus();
    // dt in seconds: the update callback, then every child's Update.
    virtual void Update(float dt);
    virtual void OnChar(u32 code);
    virtual void OnKeyDown(u32 virtualKey, i32 shiftHeld);
    virtual void OnMouseMove(i32 x, i32 y);
    virtual void OnLeftUp(i32 x, i32 y);
    virtual void OnDoubleClick(i32 x, i32 y);
    virtual void OnMouseEnter();
    virtual void OnMouseLeave();
    virtual void OnRightUp(i32 x, i32 y);
    virtual void OnRightDown(i32 x, i32 y);

    // The drop shadow (framed), the fill, then the clip viewport (clip children).
    void DrawBackground(i32 parentX, i32 parentY);
    // The children, the whole client area again (clip children), then the border (framed).
    void DrawForeground(i32 parentX, i32 parentY);
    // The focused window, when it is another one, loses the focus; this one takes it.
    void TakeFocus();
    // Appends the child and makes this window its parent.
    void AddChild(TweakWindow* child);
    // To index 0 (drawn first, hit last); a child not in the array is inserted there.
    void MoveChildToBack(TweakWindow* child);
    // To the end (drawn last, hit first); a child not in the array is appended.
    void MoveChildToFront(TweakWindow* child);
    // The window's top-left in client-area pixels: its x, y plus its ancestors'.
    void AbsolutePosition(i32* absoluteX, i32* absoluteY) const;
};
