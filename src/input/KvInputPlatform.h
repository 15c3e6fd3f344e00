#pragma once
// The platform services of input polling, as one table so that tests can
// stand in for the keyboard, the mouse and the window order. win32/ answers
// with the Win32 API; the native build's table reports nothing held, no
// window in front and no pointer.

#include "core/KvTypes.h"

struct KvInputPlatform {
    // Whether the virtual key is held at this moment (bit 15 of its
    // asynchronous key state); mouse buttons are virtual keys 1, 2 and 4.
    bool (*keyHeld)(u32 virtualKey);
    // Whether the root ancestor of window (a window handle) is the
    // foreground window; false for a null window.
    bool (*windowInFront)(void* window);
    // The pointer in window's client coordinates and the client area's size
    // in window pixels; false when there is no window or no pointer.
    bool (*cursorInClient)(void* window, i32* x, i32* y, i32* clientWidth, i32* clientHeight);
    // Whether the system exchanges the left and right mouse buttons.
    bool (*buttonsSwapped)();
};

// The system's table.
const KvInputPlatform* SystemInputPlatform();
