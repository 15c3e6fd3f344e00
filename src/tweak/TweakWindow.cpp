// The base window: its drawing with the fill, the framed look and the
// clipped children, its default operations and the children's order.

#include "tweak/TweakWindow.h"

#include "graphics/KvGuiDraw.h"
#include "tweak/KvTweakGui.h"
#include "tweak/KvUiText.h"

namespace {

// Draws a window and its children back to front and supplies the default reaction to input events.
// DrawBackground lays down shadow and fill and may narrow the viewport; DrawForeground draws the
// children, widens the viewport again and puts the border on top, so the two run as a pair in that
// order. Most event methods forward to an optional callback, and the button-down ones first move
// the shared KvTweakGui::focused pointer. The order of the children array is the drawing order.
constexpr u32 kUnchanged = 0xFFFFFFFFu;
constexpr i32 kShadowOffset = 5;

// A UI texture at its own size, centred on (cx, cy).
void DrawCentred(i32 index, i32 cx, i32 cy, i32 flags) {
    i32 w;
    i32 h;
    KvUiTextures::Size(index, &w, &h);
    // The halves truncate, but right and bottom are derived from left and top, so the quad keeps
    // the exact texture size: w = 5 at cx = 10 spans 8 to 13.
    const i32 left = cx - w / 2;
    const i32 top = cy - h / 2;
    DrawUiQuad(left, top, left + w, top + h, flags, kUnchanged, KvUiTextures::Texture(index));
}

// Offset 5 pixels right and down, without a top-left corner. The edges have
// no length test: a window narrower than an edge texture gets an inverted quad.
void DrawShadow(i32 X, i32 Y, i32 width, i32 height) {
    const i32 right = X + width + kShadowOffset;
    const i32 bottom = Y + height + kShadowOffset;
    // The corner flags match those in DrawBorder: 1 top right, 2 bottom left, 3 bottom right; 0,
    // the top left, occurs only there.
    DrawCentred(KvUiTextures::kShadowCorner, right, Y + kShadowOffset, 1);
    DrawCentred(KvUiTextures::kShadowCorner, X + kShadowOffset, bottom, 2);
    DrawCentred(KvUiTextures::kShadowCorner, right, bottom, 3);

    i32 tw;
    i32 th;
    KvUiTextures::Size(KvUiTextures::kShadowHorizontal, &tw, &th);
    const i32 edgeTop = Y + height - th / 2 + kShadowOffset;
    // The strip stops half a texture width short of each shifted corner: X = 100, width = 200 and
    // tw = 16 give 113 to 297.
    DrawUiQuad(X + tw / 2 + kShadowOffset, edgeTop, X + width - tw / 2 + kShadowOffset, edgeTop + th, 4, kUnchanged,
               KvUiTextures::Texture(KvUiTextures::kShadowHorizontal));

    KvUiTextures::Size(KvUiTextures::kShadowVertical, &tw, &th);
    const i32 edgeLeft = X + width - tw / 2 + kShadowOffset;
    DrawUiQuad(edgeLeft, Y + th / 2 + kShadowOffset, edgeLeft + tw, Y + height - th / 2 + kShadowOffset, 8, kUnchanged,
               KvUiTextures::Texture(KvUiTextures::kShadowVertical));
}

// Centred on the window's edges; no length test either.
void DrawBorder(i32 X, i32 Y, i32 width, i32 height) {
    DrawCentred(KvUiTextures::kBorderCorner, X, Y, 0);
    DrawCentred(KvUiTextures::kBorderCorner, X + width, Y, 1);
    DrawCentred(KvUiTextures::kBorderCorner, X, Y + height, 2);
    DrawCentred(KvUiTextures::kBorderCorner, X + width, Y + height, 3);

    i32 tw;
    i32 th;
    KvUiTextures::Size(KvUiTextures::kBorderHorizontal, &tw, &th);
    KvDeviceTexture* horizontal = KvUiTextures::Texture(KvUiTextures::kBorderHorizontal);
    // The strip straddles the edge, half its thickness outside the window: Y = 100 and th = 6 give
    // 97 to 103.
    DrawUiQuad(X + tw / 2, Y - th / 2, X + width - tw / 2, Y - th / 2 + th, 4, kUnchanged, horizontal);
    DrawUiQuad(X + tw / 2, Y + height - th / 2, X + width - tw / 2, Y + height - th / 2 + th, 4, kUnchanged,
               horizontal);

    KvUiTextures::Size(KvUiTextures::kBorderVertical, &tw, &th);
    KvDeviceTexture* vertical = KvUiTextures::Texture(KvUiTextures::kBorderVertical);
    DrawUiQuad(X - tw / 2, Y + th / 2, X - tw / 2 + tw, Y + height - th / 2, 8, kUnchanged, vertical);
    DrawUiQuad(X + width - tw / 2, Y + th / 2, X + width - tw / 2 + tw, Y + height - th / 2, 8, kUnchanged, vertical);
}

}

TweakWindow::~TweakWindow() {
    // Deleting a window does not reach its children, so DestroyChildren has to run first.
    KvTweakArray<KvTweakWord>::Free(&userData);
    KvTweakText::Free(&name);
    KvTweakArray<TweakWindow*>::Free(&children);
}

void TweakWindow::Draw(i32 parentX, i32 parentY) {
    i32 clientW;
    i32 clientH;
    KvTweakGui::ClientSize(&clientW, &clientH);
    const i32 X = x + parentX;
    const i32 Y = y + parentY;
    if (X >= clientW && Y >= clientH) {
        return;
    }
    DrawBackground(parentX, parentY);
    DrawForeground(parentX, parentY);
}

void TweakWindow::DestroyChildren() {
    for (i32 i = 0; i < children.count; ++i) {
        TweakWindow* child = children.data[i];
        // The grandchildren go first, while the child's array still leads to them; its destructor
        // frees only the array.
        child->DestroyChildren();
        delete child;
    }
    children.count = 0;
}

i32 TweakWindow::GetCursorKind() {
    if (onGetCursor == nullptr) {
        return KvTweakGui::kCursorArrow;
    }
    // Reset first, so a callback that writes nothing reports the arrow and not a kind left by an
    // earlier query.
    KvTweakGui::cursorKind = KvTweakGui::kCursorArrow;
    onGetCursor(this);
    return KvTweakGui::cursorKind;
}

void TweakWindow::OnLeftDown(i32 x, i32 y) {
    // The focus moves before the callback runs, so a text box that had it has already committed
    // its text by then.
    TakeFocus();
    if (onLeftDown != nullptr) {
        onLeftDown(this);
    }
}

void TweakWindow::OnLoseFocus() {}

void TweakWindow::Update(float dt) {
    if (onUpdate != nullptr) {
        // The callback runs before the loop, so children it adds or removes are already accounted
        // for in this pass.
        onUpdate(this);
    }
    for (i32 i = 0; i < children.count; ++i) {
        children.data[i]->Update(dt);
    }
}

void TweakWindow::OnChar(u32 code) {}

void TweakWindow::OnKeyDown(u32 virtualKey, i32 shiftHeld) {}

void TweakWindow::OnMouseMove(i32 x, i32 y) {
    if (onMouseMove != nullptr) {
        onMouseMove(this);
    }
}

void TweakWindow::OnLeftUp(i32 x, i32 y) {
    if (onLeftUp != nullptr) {
        onLeftUp(this);
    }
}

void TweakWindow::OnDoubleClick(i32 x, i32 y) {}

void TweakWindow::OnMouseEnter() {
    if (onMouseEnter != nullptr) {
        onMouseEnter(this);
    }
}

void TweakWindow::OnMouseLeave() {
    if (onMouseLeave != nullptr) {
        onMouseLeave(this);
    }
}

void TweakWindow::OnRightUp(i32 x, i32 y) {
    if (onRightUp != nullptr) {
        onRightUp(this);
    }
}

void TweakWindow::OnRightDown(i32 x, i32 y) {
    TakeFocus();
    if (onRightDown != nullptr) {
        onRightDown(this);
    }
}

// ---- Drawing parts ----

void TweakWindow::DrawBackground(i32 parentX, i32 parentY) {
    const i32 X = x + parentX;
    const i32 Y = y + parentY;
    if (framed != 0) {
        DrawShadow(X, Y, width, height);
    }
    // Only the top byte decides: 0x00FFFFFF draws nothing, 0x01000000 does.
    if ((fillColour >> 24) != 0) {
        FillViewportRect(X, Y, X + width, Y + height, fillColour);
    }
    if (clipChildren != 0) {
        // Comes after shadow and fill because those use client coordinates; from here on,
        // positions count from the window's own corner.
        KvTweakGui::SetViewportClamped(X, Y, width, height);
    }
}

void TweakWindow::DrawForeground(i32 parentX, i32 parentY) {
    const i32 X = x + parentX;
    const i32 Y = y + parentY;
    // A clipping viewport already starts at the window's corner, so adding X again would shift the
    // children twice. A child at x = 10 in a window at X = 200 gets 10 with clipping and 210
    // without, the same place on screen.
    const i32 childX = clipChildren != 0 ? 0 : X;
    const i32 childY = clipChildren != 0 ? 0 : Y;
    for (i32 i = 0; i < children.count; ++i) {
        children.data[i]->Draw(childX, childY);
    }
    if (clipChildren != 0) {
        // Must precede the border, which is given in client coordinates and reaches outside the
        // window's rectangle.
        KvTweakGui::SetViewportToClient();
    }
    if (framed != 0) {
        DrawBorder(X, Y, width, height);
    }
}

// ---- Focus and children ----

void TweakWindow::TakeFocus() {
    TweakWindow* previous = KvTweakGui::focused;
    // A window that already has the focus is not told it lost it, so a second click in a text box
    // does not commit.
    if (previous != nullptr && previous != this) {
        previous->OnLoseFocus();
    }
    KvTweakGui::focused = this;
}

void TweakWindow::AddChild(TweakWindow* child) {
    // Add a child once and to one parent only: DestroyChildren deletes every entry it finds.
    KvTweakArray<TweakWindow*>::Push(&children, child);
    child->parent = this;
}

void TweakWindow::MoveChildToBack(TweakWindow* child) {
    // Removing before inserting keeps the entry single: moving C in A, B, C gives C, A, B.
    KvTweakArray<TweakWindow*>::RemoveAt(&children, KvTweakArray<TweakWindow*>::Find(&children, child));
    KvTweakArray<TweakWindow*>::Insert(&children, 0, child);
}

void TweakWindow::MoveChildToFront(TweakWindow* child) {
    KvTweakArray<TweakWindow*>::RemoveAt(&children, KvTweakArray<TweakWindow*>::Find(&children, child));
    KvTweakArray<TweakWindow*>::Push(&children, child);
}

void TweakWindow::AbsolutePosition(i32* absoluteX, i32* absoluteY) const {
    i32 ax = 0;
    i32 ay = 0;
    // The walk starts at this window and ends at the top-level one: a child at (10, 20) in a
    // top-level panel at (100, 50) gives (110, 70).
    for (const TweakWindow* w = this; w != nullptr; w = w->parent) {
        ax += w->x;
        ay += w->y;
    }
    *absoluteX = ax;
    *absoluteY = ay;
}
