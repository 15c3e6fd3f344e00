#pragma once
// What the tuning GUI needs from the platform: the pointer and its buttons
// (polled, not taken from messages), the cursor shape, the main window's
// client size and the font rendering of its text. win32/ implements these
// on the main window with GDI; native tests link a fake.

#include "core/KvTypes.h"

namespace KvTweakPlatform {

enum class CursorShape : i32 { Arrow = 0, IBeam = 1, SizeAll = 2 };

// The pointer in client-area pixels of the main window (a window handle).
void PointerPosition(void* window, i32* x, i32* y);
// The physical buttons and Shift as the asynchronous key state shows them,
// whether or not the window is in front.
bool LeftButtonDown();
bool RightButtonDown();
bool ShiftHeld();
void SetCursorShape(CursorShape shape);
// The client area's size; 0 x 0 without a window.
void ClientSize(void* window, i32* width, i32* height);

// Renders the text black on white into a w x h bitmap (at most 256 x 256)
// and reads it back as 32-bit pixels, w per row, top row first. False when
// nothing could be rendered (pixels then undefined).
bool RenderText(const char16_t* text, const char16_t* face, i32 pixelHeight, i32 bold, i32 italic, i32 w, i32 h,
                u32* pixels);
void MeasureText(const char16_t* text, const char16_t* face, i32 pixelHeight, i32 bold, i32 italic, i32* width,
                 i32* height);
// extents[i] = width of the first i + 1 units of text, for i < count.
void MeasureTextExtents(const char16_t* text, i32 count, const char16_t* face, i32 pixelHeight, i32 bold, i32 italic,
                        i32* extents);

}
