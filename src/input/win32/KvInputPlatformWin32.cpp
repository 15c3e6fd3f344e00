// Input polling on Win32: asynchronous key states, the foreground window,
// the cursor in client coordinates and the swapped-buttons setting.

#include "input/KvInputPlatform.h"

#include <windows.h>

namespace {

// Fills the platform table with Win32 calls that ask the system afresh each time and keep no state
// between them. Keys are masked to the held bit, so the other bits of the key state do not count
// as a press.
bool KeyHeld(u32 virtualKey) {
    return (static_cast<u16>(GetAsyncKeyState(static_cast<int>(virtualKey))) & 0x8000u) != 0;
}

bool WindowInFront(void* window) {
    if (window == nullptr) {
        return false;
    }
    const HWND root = GetAncestor(static_cast<HWND>(window), GA_ROOT);
    // GetForegroundWindow can return null, so a null root must not be compared with it.
    return root != nullptr && root == GetForegroundWindow();
}

bool CursorInClient(void* window, i32* x, i32* y, i32* clientWidth, i32* clientHeight) {
    if (window == nullptr) {
        return false;
    }
    const HWND hwnd = static_cast<HWND>(window);
    POINT point;
    RECT client;
    // ScreenToClient converts the point in place and needs the screen position first; the outputs
    // stay untouched on failure.
    if (!GetCursorPos(&point) || !ScreenToClient(hwnd, &point) || !GetClientRect(hwnd, &client)) {
        return false;
    }
    *x = point.x;
    *y = point.y;
    *clientWidth = client.right - client.left;
    *clientHeight = client.bottom - client.top;
    return true;
}

bool ButtonsSwapped() {
    return GetSystemMetrics(SM_SWAPBUTTON) != 0;
}

const KvInputPlatform kWin32 = {KeyHeld, WindowInFront, CursorInClient, ButtonsSwapped};

}  // namespace

const KvInputPlatform* SystemInputPlatform() {
    return &kWin32;
}
