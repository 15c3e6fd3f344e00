// The GUI manager: hit testing, the routing of the main window's mouse and
// keyboard messages, the per-frame polling of hover, movement and button
// release, drawing, lookup by name, layout after a resize and shutdown.

#include "tweak/KvTweakGui.h"

#include "core/KvString.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGuiDraw.h"
#include "input/KvInput.h"
#include "tweak/KvTweakPlatform.h"
#include "tweak/KvUiText.h"
#include "tweak/TweakWindow.h"

namespace {

// Null until graphics is set.
void* MainWindow() {
    return KvTweakGui::graphics != nullptr ? KvTweakGui::graphics->mainWindow : nullptr;
}

// The right and bottom edges are exclusive, so windows side by side share no pixel: x = 10 with
// width 20 covers 10 to 29. The point must be in the coordinates of the window's parent.
bool Contains(const TweakWindow* w, i32 x, i32 y) {
    return w->x <= x && x < w->x + w->width && w->y <= y && y < w->y + w->height;
}

// focused is cleared before the call, so the handler already finds no window focused.
void LoseFocus() {
    TweakWindow* previous = KvTweakGui::focused;
    KvTweakGui::focused = nullptr;
    if (previous != nullptr) {
        previous->OnLoseFocus();
    }
}

}

// ---- Frame ----

void KvTweakGui::Draw() {
    // Later windows are drawn over earlier ones. HitTest searches from the end for the same
    // reason.
    for (i32 i = 0; i < topLevel.count; ++i) {
        topLevel.data[i]->Draw(0, 0);
    }
}

void KvTweakGui::Update(float dt) {
    frameDt = dt;
    for (i32 i = 0; i < topLevel.count; ++i) {
        topLevel.data[i]->Update(dt);
    }

    i32 mouseX = 0;
    i32 mouseY = 0;
    KvTweakPlatform::PointerPosition(MainWindow(), &mouseX, &mouseY);
    // HitTest rewrites the point it is given, so it gets copies; mouseX and mouseY are still
    // needed in main window coordinates below.
    i32 hitLocalX = mouseX;
    i32 hitLocalY = mouseY;
    TweakWindow* hit = HitTest(&hitLocalX, &hitLocalY);

    // The old window is left before the new one is entered. hovered is null during both calls and
    // names the new window once OnMouseEnter has returned.
    if (hit != hovered) {
        if (hovered != nullptr) {
            TweakWindow* left = hovered;
            hovered = nullptr;
            left->OnMouseLeave();
        }
        if (hit != nullptr) {
            hit->OnMouseEnter();
            hovered = hit;
        }
    }

    const bool moved = mouseX != lastMouseX || mouseY != lastMouseY;
    // A pressed window captures the pointer: movement and release go to it even when the pointer
    // is outside, so its local point may be negative or beyond its size. While a left press is
    // held, a right press is not served; its turn comes in a later frame.
    if (leftPressed != nullptr) {
        TweakWindow* pressed = leftPressed;
        i32 lx;
        i32 ly;
        LocalPoint(pressed, mouseX, mouseY, &lx, &ly);
        if (moved) {
            pressed->OnMouseMove(lx, ly);
        }
        // The button's state is polled here instead of waiting for a message. The press is cleared
        // before the handler runs, so it cannot be delivered twice.
        if (!KvTweakPlatform::LeftButtonDown()) {
            leftPressed = nullptr;
            pressed->OnLeftUp(lx, ly);
        }
    } else if (rightPressed != nullptr) {
        TweakWindow* pressed = rightPressed;
        i32 lx;
        i32 ly;
        LocalPoint(pressed, mouseX, mouseY, &lx, &ly);
        if (moved) {
            pressed->OnMouseMove(lx, ly);
        }
        if (!KvTweakPlatform::RightButtonDown()) {
            rightPressed = nullptr;
            pressed->OnRightUp(lx, ly);
        }
    } else if (hit != nullptr) {
        // With no press held, the window under the pointer gets this call every frame, moved or
        // not. A pressed window gets it on movement alone.
        hit->OnMouseMove(hitLocalX, hitLocalY);
    }

    // Stored last: handlers called above that use UpdateGameViewMouse still work from the previous
    // frame's position.
    lastMouseX = mouseX;
    lastMouseY = mouseY;
}

void KvTweakGui::Shutdown() {
    // Nothing may reach a deleted window through these, even if a message
    // arrives while the main window is destroyed.
    focused = nullptr;
    leftPressed = nullptr;
    rightPressed = nullptr;
    hovered = nullptr;
    for (i32 i = topLevel.count - 1; i >= 0; --i) {
        TweakWindow* window = topLevel.data[i];
        // The children go first, while their parent still exists.
        window->DestroyChildren();
        delete window;
    }
    KvTweakArray<TweakWindow*>::Free(&topLevel);
    KvUiTextures::ReleaseAll();
}

// Windows are found by name, and one that does not exist is skipped, so this also works before the
// editor's windows are built.
void KvTweakGui::OnResize() {
    i32 cw;
    i32 ch;
    ClientSize(&cw, &ch);
    if (TweakWindow* desktop = FindWindow(u"desktop")) {
        desktop->x = 0;
        desktop->y = 0;
        desktop->width = cw;
        desktop->height = ch;
    }
    if (TweakWindow* game = FindWindow(u"game")) {
        PlaceGameDisplay(game, cw, ch);
    }
    if (TweakWindow* settings = FindWindow(u"setWin")) {
        // Just x follows the client's width; y is left as it is.
        settings->x = cw - kSettingsInsetX;
    }
    if (TweakWindow* run = FindWindow(u"runWin")) {
        run->x = cw - kRunSwitchInsetX;
        run->y = ch - kRunSwitchInsetY;
    }
}

// ---- Messages ----

void KvTweakGui::OnSetCursor(i32 x, i32 y) {
    KvTweakPlatform::CursorShape shape = KvTweakPlatform::CursorShape::Arrow;
    TweakWindow* hit = HitTest(&x, &y);
    if (hit != nullptr) {
        // GetCursorKind takes no position, so the local point is left in hitX and hitY before the
        // call.
        hitX = x;
        hitY = y;
        const i32 kind = hit->GetCursorKind();
        if (kind == kCursorIBeam) {
            shape = KvTweakPlatform::CursorShape::IBeam;
        } else if (kind == kCursorSizeAll) {
            shape = KvTweakPlatform::CursorShape::SizeAll;
        }
    }
    KvTweakPlatform::SetCursorShape(shape);
}

void KvTweakGui::OnKeyDown(u32 virtualKey) {
    if (focused != nullptr) {
        focused->OnKeyDown(virtualKey, KvTweakPlatform::ShiftHeld() ? 1 : 0);
    }
}

void KvTweakGui::OnChar(u32 code) {
    if (focused != nullptr) {
        focused->OnChar(code);
    }
}

void KvTweakGui::OnLeftButtonDown(i32 x, i32 y) {
    // A new press can arrive before Update has noticed the last release. The old window gets its
    // OnLeftUp first, so that each press it took is ended. This must precede HitTest, which
    // overwrites x and y.
    if (leftPressed != nullptr) {
        TweakWindow* stale = leftPressed;
        leftPressed = nullptr;
        i32 lx;
        i32 ly;
        LocalPoint(stale, x, y, &lx, &ly);
        stale->OnLeftUp(lx, ly);
    }
    TweakWindow* hit = HitTest(&x, &y);
    if (hit != nullptr) {
        // leftPressed is set after the handler returns, so the handler does not see its own window
        // there.
        hit->OnLeftDown(x, y);
        leftPressed = hit;
    } else {
        // A press on no window drops the keyboard focus. On a hit, focus is left to the window's
        // own handler.
        LoseFocus();
    }
}

void KvTweakGui::OnRightButtonDown(i32 x, i32 y) {
    if (rightPressed != nullptr) {
        TweakWindow* stale = rightPressed;
        rightPressed = nullptr;
        i32 lx;
        i32 ly;
        LocalPoint(stale, x, y, &lx, &ly);
        stale->OnRightUp(lx, ly);
    }
    TweakWindow* hit = HitTest(&x, &y);
    if (hit != nullptr) {
        hit->OnRightDown(x, y);
        rightPressed = hit;
    } else {
        LoseFocus();
    }
}

// Does not record a pressed window, so this message by itself leads to no OnLeftUp.
void KvTweakGui::OnDoubleClick(i32 x, i32 y) {
    TweakWindow* hit = HitTest(&x, &y);
    if (hit != nullptr) {
        hit->OnDoubleClick(x, y);
    }
}

// ---- Queries and helpers ----

TweakWindow* KvTweakGui::HitTest(i32* x, i32* y) {
    // Goes down level by level to the deepest window under the point, making the point local on
    // the way: (50, 40) through windows at (0, 0), (10, 10) and (20, 20) ends as (20, 10). A
    // child's part outside its parent cannot be hit. With no hit at all the result is null and the
    // point is unchanged.
    TweakWindow* const* candidates = topLevel.data;
    i32 count = topLevel.count;
    TweakWindow* entered = nullptr;
    for (;;) {
        TweakWindow* found = nullptr;
        for (i32 i = count - 1; i >= 0; --i) {
            if (Contains(candidates[i], *x, *y)) {
                found = candidates[i];
                break;
            }
        }
        if (found == nullptr) {
            return entered;
        }
        *x -= found->x;
        *y -= found->y;
        entered = found;
        candidates = found->children.data;
        count = found->children.count;
    }
}

// Depth first with an explicit stack, taking the last window and last child first, which decides
// between equal names. A null name counts as empty and so matches a window without a name.
TweakWindow* KvTweakGui::FindWindow(const char16_t* name) {
    KvTweakArray<TweakWindow*> stack;
    for (i32 i = 0; i < topLevel.count; ++i) {
        KvTweakArray<TweakWindow*>::Push(&stack, topLevel.data[i]);
    }
    TweakWindow* result = nullptr;
    while (stack.count > 0) {
        TweakWindow* top = stack.data[stack.count - 1];
        if (EqualW(KvTweakText::Get(&top->name), name != nullptr ? name : u"")) {
            result = top;
            // Leaves the loop rather than returning, so that the stack's storage is freed below.
            break;
        }
        // Popped before the children are pushed, as they take over its slot; top is a copy of the
        // pointer and stays valid.
        stack.count -= 1;
        for (i32 i = 0; i < top->children.count; ++i) {
            KvTweakArray<TweakWindow*>::Push(&stack, top->children.data[i]);
        }
    }
    KvTweakArray<TweakWindow*>::Free(&stack);
    return result;
}

// Uses the position stored by the last Update, not a fresh reading.
void KvTweakGui::UpdateGameViewMouse(TweakWindow* window) {
    LocalPoint(window, lastMouseX, lastMouseY, &gameViewMouseX, &gameViewMouseY);
}

void KvTweakGui::LocalPoint(const TweakWindow* window, i32 x, i32 y, i32* localX, i32* localY) {
    i32 ax;
    i32 ay;
    // The absolute position is subtracted in one step, so the point need not lie inside the
    // window.
    window->AbsolutePosition(&ax, &ay);
    *localX = x - ax;
    *localY = y - ay;
}

void KvTweakGui::SetViewportClamped(i32 x, i32 y, i32 w, i32 h) {
    i32 cw;
    i32 ch;
    ClientSize(&cw, &ch);
    // The size is cut, never the origin: x = 700 and w = 200 in a client 800 wide leaves w = 100.
    if (x + w > cw) {
        w = cw - x;
    }
    if (y + h > ch) {
        h = ch - y;
    }
    SetDeviceViewport(x, y, w, h);
}

void KvTweakGui::SetViewportToClient() {
    i32 cw;
    i32 ch;
    ClientSize(&cw, &ch);
    SetDeviceViewport(0, 0, cw, ch);
}

void KvTweakGui::ClientSize(i32* width, i32* height) {
    KvTweakPlatform::ClientSize(MainWindow(), width, height);
}

void KvTweakGui::SetKeyboardIgnored(i32 ignored) {
    // input is null until BuildEditor has set it; the request is then dropped, not remembered.
    if (input != nullptr) {
        input->ignoreKeyboard = ignored;
    }
}

void KvTweakGui::AddTopLevel(TweakWindow* window) {
    // Added at the end, so the window is drawn over the earlier ones and is hit first.
    KvTweakArray<TweakWindow*>::Push(&topLevel, window);
    window->parent = nullptr;
}

void KvTweakGui::PlaceGameDisplay(TweakWindow* game, i32 cw, i32 ch) {
    game->x = kGameMargin;
    game->y = kGameMargin;
    // The margin is taken off twice, once for each side. Start-up and OnResize both use this, so
    // the layout stays the same.
    game->width = cw - 2 * kGameMargin;
    game->height = ch - 2 * kGameMargin;
}
