#pragma once
// Plain windows for the Windows tests: a window class whose procedure adds
// nothing of its own, and a pump that delivers every message queued so far.

#include <windows.h>

inline LRESULT CALLBACK KvTestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Registers the class `name` with KvTestWindowProc; registering it again is harmless.
inline void RegisterTestWindowClass(const wchar_t* name) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = KvTestWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = name;
    RegisterClassW(&windowClass);
}

inline void PumpTestMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}
