// The tuning GUI on Win32: the polled pointer and buttons, the cursor
// shapes, the main window's client size, and GDI text rendered into memory
// bitmaps.

#include "tweak/KvTweakPlatform.h"

#include "tweak/win32/KvUiFont.h"

#include <windows.h>

// Answers questions about pointer, buttons and client area by asking Win32 at the moment of the
// call, and turns strings into pixels or widths with GDI. The text functions each build a
// FontContext for a single call, so measuring and rendering create their font the same way and
// nothing is kept between calls. Strings reach the wide Win32 functions by a pointer cast, which
// is why the size of wchar_t is asserted.
static_assert(sizeof(wchar_t) == 2, "UTF-16 wchar_t");

namespace {

const wchar_t* Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

// Counts UTF-16 units up to the terminator, so a surrogate pair counts as two; text must not be
// null.
i32 Length(const char16_t* text) {
    i32 n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// A memory device context compatible with the screen, with the font selected.
struct FontContext {
    HDC dc;
    HFONT font;
    HGDIOBJ previousFont;

    FontContext(const char16_t* face, i32 pixelHeight, i32 bold, i32 italic) {
        dc = CreateCompatibleDC(nullptr);
        font = CreateUiFont(bold, pixelHeight, italic, face);
        // Stays null unless a font was really selected, which tells the destructor whether there
        // is anything to restore.
        previousFont = dc != nullptr && font != nullptr ? SelectObject(dc, font) : nullptr;
    }
    ~FontContext() {
        // GDI objects must not be deleted while selected, so the old font goes back before the new
        // one is deleted, and the context goes last.
        if (previousFont != nullptr) {
            SelectObject(dc, previousFont);
        }
        if (font != nullptr) {
            DeleteObject(font);
        }
        if (dc != nullptr) {
            DeleteDC(dc);
        }
    }
    FontContext(const FontContext&) = delete;
    FontContext& operator=(const FontContext&) = delete;
};

}

HFONT CreateUiFont(i32 bold, i32 pixelHeight, i32 italic, const char16_t* face) {
    LOGFONTW font = {};
    // A negative height asks GDI for the character height; a positive one would mean the cell
    // height.
    font.lfHeight = -pixelHeight;
    font.lfWeight = bold != 0 ? FW_BOLD : FW_NORMAL;
    font.lfItalic = italic != 0 ? 1 : 0;
    font.lfCharSet = DEFAULT_CHARSET;
    // One unit is held back, and the zeroed structure supplies the terminator there even when a
    // long face name is cut.
    const i32 room = static_cast<i32>(sizeof(font.lfFaceName) / sizeof(font.lfFaceName[0])) - 1;
    for (i32 i = 0; face != nullptr && i < room && face[i] != 0; ++i) {
        font.lfFaceName[i] = static_cast<wchar_t>(face[i]);
    }
    return CreateFontIndirectW(&font);
}

void KvTweakPlatform::PointerPosition(void* window, i32* x, i32* y) {
    POINT point = {};
    GetCursorPos(&point);
    // Without a window the position stays in screen coordinates.
    if (window != nullptr) {
        ScreenToClient(static_cast<HWND>(window), &point);
    }
    *x = point.x;
    *y = point.y;
}

bool KvTweakPlatform::LeftButtonDown() {
    // The top bit means the button is down now; the low bit is masked out.
    return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
}

bool KvTweakPlatform::RightButtonDown() {
    return (GetAsyncKeyState(VK_RBUTTON) & 0x8000) != 0;
}

bool KvTweakPlatform::ShiftHeld() {
    return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
}

void KvTweakPlatform::SetCursorShape(CursorShape shape) {
    const wchar_t* name = IDC_ARROW;
    if (shape == CursorShape::IBeam) {
        name = IDC_IBEAM;
    } else if (shape == CursorShape::SizeAll) {
        name = IDC_SIZEALL;
    }
    SetCursor(LoadCursorW(nullptr, name));
}

void KvTweakPlatform::ClientSize(void* window, i32* width, i32* height) {
    RECT client = {};
    // Both outputs are written on every path: a null window or a failed query gives 0 x 0.
    if (window == nullptr || !GetClientRect(static_cast<HWND>(window), &client)) {
        *width = 0;
        *height = 0;
        return;
    }
    *width = client.right - client.left;
    *height = client.bottom - client.top;
}

bool KvTweakPlatform::RenderText(const char16_t* text, const char16_t* face, i32 pixelHeight, i32 bold, i32 italic,
                                 i32 w, i32 h, u32* pixels) {
    if (w <= 0 || h <= 0) {
        return false;
    }
    FontContext context(face, pixelHeight, bold, italic);
    if (context.dc == nullptr || context.font == nullptr) {
        return false;
    }
    HDC screen = GetDC(nullptr);
    // Made from the screen's context because a new memory context holds a monochrome bitmap, and a
    // bitmap compatible with that would be monochrome too.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    if (bitmap == nullptr) {
        return false;
    }
    HGDIOBJ previousBitmap = SelectObject(context.dc, bitmap);
    // A new bitmap's contents are undefined; black text on this white ground leaves the glyph
    // coverage as darkness.
    BitBlt(context.dc, 0, 0, w, h, nullptr, 0, 0, WHITENESS);
    SetBkColor(context.dc, RGB(255, 255, 255));
    SetTextColor(context.dc, RGB(0, 0, 0));
    SetTextAlign(context.dc, TA_LEFT | TA_TOP);
    RECT box = {0, 0, w, h};
    DrawTextW(context.dc, Wide(text), -1, &box, 0);
    // The bitmap is read back once it is no longer selected.
    SelectObject(context.dc, previousBitmap);

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    // A negative height stores the top row first, so (x, y) is pixels[y * w + x]: with w = 64, (3,
    // 2) is entry 131. The caller's buffer must hold w * h entries.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const int rows = GetDIBits(context.dc, bitmap, 0, static_cast<UINT>(h), pixels, &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    // GetDIBits returns the number of rows copied, so a partial copy counts as failure.
    return rows == h;
}

void KvTweakPlatform::MeasureText(const char16_t* text, const char16_t* face, i32 pixelHeight, i32 bold, i32 italic,
                                  i32* width, i32* height) {
    FontContext context(face, pixelHeight, bold, italic);
    SIZE size = {};
    if (context.dc != nullptr) {
        GetTextExtentPoint32W(context.dc, Wide(text), Length(text), &size);
    }
    *width = size.cx;
    *height = size.cy;
}

void KvTweakPlatform::MeasureTextExtents(const char16_t* text, i32 count, const char16_t* face, i32 pixelHeight,
                                         i32 bold, i32 italic, i32* extents) {
    static_assert(sizeof(INT) == sizeof(i32), "extent array");
    FontContext context(face, pixelHeight, bold, italic);
    SIZE size = {};
    // Each entry is the width from the start of the text through that character: advances of 7, 5
    // and 6 give 7, 12 and 18. On failure all count entries become 0, so the caller does not read
    // unset values.
    if (context.dc == nullptr || count <= 0 ||
        !GetTextExtentExPointW(context.dc, Wide(text), count, 0x7FFF, nullptr, reinterpret_cast<INT*>(extents),
                               &size)) {
        for (i32 i = 0; i < count; ++i) {
            extents[i] = 0;
        }
    }
}
