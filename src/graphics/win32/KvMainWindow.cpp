// The main window on Win32: class, creation, system menu, window procedure
// and message pump, and the replay cursor's bitmap.

#include "graphics/KvGraphics.h"

#include "audio/KvSoundManager.h"
#include "engine/KvApp.h"
#include "tweak/KvTweakGui.h"

#include <windows.h>

#include <cstdlib>

// Creates the main window, pumps its messages and passes mouse and keyboard input on to the tuning
// GUI. Init stores the parent, creates the window and then starts the renderer on it; Shutdown
// undoes this in reverse. Messages reach WindowProc from PumpMessages and also directly from calls
// such as CreateWindowExW, and the procedure finds its KvGraphics through TheApp(), not through
// the window. The system's modal loops hold up the pump, so the application is paused while they
// run.
static_assert(sizeof(wchar_t) == 2, "UTF-16 wchar_t");

namespace {

const wchar_t kClassName[] = L"KvGraphicsWin";
// CreateMainWindow and WindowSizeForScale must share this style, or the frame computed for a scale
// would not match the window's real one.
constexpr DWORD kPopupStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr int kIconResource = 100;
constexpr int kCursorBitmapResource = 200;

const u32 kVolumeCommands[5] = {KvGraphics::kCommandMute, KvGraphics::kCommandVolume25, KvGraphics::kCommandVolume50,
                                KvGraphics::kCommandVolume75, KvGraphics::kCommandVolume100};
const u32 kSizeCommands[3] = {KvGraphics::kCommandSize1, KvGraphics::kCommandSize2, KvGraphics::kCommandSize3};

HWND AsWindow(void* handle) {
    return static_cast<HWND>(handle);
}

KvGraphics* Graphics() {
    return TheApp()->graphics;
}

// Removes the sizing commands from the system menu and adds "Settings".
void BuildSystemMenu(KvGraphics* graphics, HWND window) {
    // A window without a system menu gets no settings, and volumeMenu and sizeMenu keep their
    // values.
    HMENU system = GetSystemMenu(window, FALSE);
    if (system == nullptr) {
        return;
    }
    RemoveMenu(system, SC_RESTORE, MF_BYCOMMAND);
    RemoveMenu(system, SC_SIZE, MF_BYCOMMAND);
    RemoveMenu(system, SC_MINIMIZE, MF_BYCOMMAND);
    RemoveMenu(system, SC_MAXIMIZE, MF_BYCOMMAND);

    HMENU size = CreatePopupMenu();
    AppendMenuW(size, MF_STRING, KvGraphics::kCommandSize1, L"1x");
    // The marks start at 2x and 100% without asking for the current scale or volume, so a change
    // to either default has to be repeated here.
    AppendMenuW(size, MF_STRING | MF_CHECKED, KvGraphics::kCommandSize2, L"2x");
    AppendMenuW(size, MF_STRING, KvGraphics::kCommandSize3, L"3x");

    HMENU volume = CreatePopupMenu();
    AppendMenuW(volume, MF_STRING, KvGraphics::kCommandMute, L"Mute");
    AppendMenuW(volume, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(volume, MF_STRING, KvGraphics::kCommandVolume25, L"25%");
    AppendMenuW(volume, MF_STRING, KvGraphics::kCommandVolume50, L"50%");
    AppendMenuW(volume, MF_STRING, KvGraphics::kCommandVolume75, L"75%");
    AppendMenuW(volume, MF_STRING | MF_CHECKED, KvGraphics::kCommandVolume100, L"100%");

    HMENU settings = CreatePopupMenu();
    // Once attached, a popup belongs to its parent menu and is destroyed with it, so none is
    // destroyed here; the two handles kept below serve only to move the check marks.
    AppendMenuW(settings, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(size), L"Size");
    AppendMenuW(settings, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(volume), L"Volume");

    const int count = GetMenuItemCount(system);
    // The new entries go before the last item. With Move, a separator and Close left, the count is
    // 3, so Settings goes to position 2, its separator to 3 and Close ends up at 4.
    const UINT at = count > 0 ? static_cast<UINT>(count - 1) : 0;
    InsertMenuW(system, at, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(settings), L"Settings");
    InsertMenuW(system, at + 1, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    DrawMenuBar(window);
    graphics->volumeMenu = volume;
    graphics->sizeMenu = size;
}

void CheckOnly(void* menu, const u32* commands, int count, u32 chosen) {
    // The list must name every entry of the menu, or an earlier mark would stay beside the new
    // one.
    for (int i = 0; i < count; ++i) {
        CheckMenuItem(static_cast<HMENU>(menu), commands[i], MF_BYCOMMAND | MF_UNCHECKED);
    }
    CheckMenuItem(static_cast<HMENU>(menu), chosen, MF_BYCOMMAND | MF_CHECKED);
}

// The default procedure inside one of the system's modal loops, with sound
// and the frame clock paused around it.
LRESULT PausedDefault(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    KvApp::Pause(TheApp());
    // DefWindowProcW returns only when the user ends the drag or tracking, and until then
    // PumpMessages does not return to its caller.
    const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
    KvApp::Resume(TheApp());
    return result;
}

i32 SignedLow(LPARAM value) {
    // Client coordinates turn negative left of or above the window: the low word 0xFFFB has to
    // become -5, not 65531.
    return static_cast<i16>(LOWORD(value));
}

i32 SignedHigh(LPARAM value) {
    return static_cast<i16>(HIWORD(value));
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages already arrive while CreateWindowExW is running, so TheApp() must be valid before
    // the window is created, and its graphics must be set by the time WM_CREATE stores the menus.
    KvGraphics* graphics = Graphics();
    switch (message) {
    case WM_CREATE:
        BuildSystemMenu(graphics, window);
        return 0;
    case WM_CLOSE:
        // Answering without the default procedure keeps the window alive; PumpMessages sees the
        // quit message and Shutdown destroys the window later.
        PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint marks the area as painted even when nothing is drawn; without it the system
        // would keep sending WM_PAINT. Black is filled in only while the application is paused.
        HDC dc = BeginPaint(window, &paint);
        if (TheApp()->paused != 0) {
            RECT client;
            GetClientRect(window, &client);
            client.right += 1;
            client.bottom += 1;
            FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_SETCURSOR: {
        // WM_SETCURSOR carries no position, so the message's screen position is used. Its halves
        // are signed because monitors left of or above the primary one have negative coordinates.
        const DWORD position = GetMessagePos();
        POINT point = {static_cast<i16>(LOWORD(position)), static_cast<i16>(HIWORD(position))};
        ScreenToClient(window, &point);
        KvTweakGui::OnSetCursor(point.x, point.y);
        // TRUE stops the default handling, which would otherwise set a cursor of its own over the
        // GUI's choice.
        return TRUE;
    }
    case WM_KEYDOWN:
        KvTweakGui::OnKeyDown(static_cast<u32>(wParam));
        return 0;
    case WM_CHAR:
        KvTweakGui::OnChar(static_cast<u32>(wParam));
        return 0;
    case WM_LBUTTONDOWN:
        KvTweakGui::OnLeftButtonDown(SignedLow(lParam), SignedHigh(lParam));
        return 0;
    case WM_RBUTTONDOWN:
        KvTweakGui::OnRightButtonDown(SignedLow(lParam), SignedHigh(lParam));
        return 0;
    case WM_LBUTTONDBLCLK:
        KvTweakGui::OnDoubleClick(SignedLow(lParam), SignedHigh(lParam));
        return 0;
    // The menu loop announces its start and end in separate messages, so pausing and resuming are
    // split between this case and the next instead of going through PausedDefault.
    case WM_ENTERMENULOOP:
        KvSoundManager::PauseAll(TheApp()->sound, nullptr);
        TheApp()->paused = 1;
        return 0;
    case WM_EXITMENULOOP:
        KvApp::Resume(TheApp());
        return 0;
    case WM_NCLBUTTONDOWN:
        // Holding the button down on the close box keeps the default procedure tracking the mouse
        // until release, hence the pause.
        if (wParam == HTCLOSE) {
            return PausedDefault(window, message, wParam, lParam);
        }
        break;
    case WM_NCRBUTTONDOWN:
        if (wParam == HTCAPTION) {
            return PausedDefault(window, message, wParam, lParam);
        }
        break;
    case WM_SYSCOMMAND: {
        if (HIWORD(wParam) != 0) {
            break;
        }
        // The system uses the low four bits of the command for itself: dragging the title bar
        // sends 0xF012, which becomes SC_MOVE, 0xF010. The menu's own command numbers must
        // therefore have these bits clear.
        const u32 command = LOWORD(wParam) & 0xFFF0;
        if (command == SC_MOVE) {
            return PausedDefault(window, message, wParam, lParam);
        }
        // Volume and size entries arrive here rather than as WM_COMMAND, because they hang below
        // the system menu.
        KvFixed volume;
        if (KvGraphics::VolumeForCommand(command, &volume)) {
            CheckOnly(graphics->volumeMenu, kVolumeCommands, 5, command);
            KvSoundManager::SetMasterVolume(TheApp()->sound, volume);
            DefWindowProcW(window, message, wParam, lParam);
            return 0;
        }
        const i32 scale = KvGraphics::ScaleForCommand(command);
        if (scale > 0) {
            CheckOnly(graphics->sizeMenu, kSizeCommands, 3, command);
            KvGraphics::SetScale(graphics, scale);
            DefWindowProcW(window, message, wParam, lParam);
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}

void KvGraphics::Init(KvGraphics* graphics, void* parentWindow, const char16_t* title) {
    // CreateMainWindow reads the parent to choose between a child and a popup window, so it has to
    // be stored first.
    graphics->parentWindow = parentWindow;
    graphics->replayCursorVisible = 1;
    CreateMainWindow(graphics, title);
    InitRenderer(graphics);
}

void KvGraphics::CreateMainWindow(KvGraphics* graphics, const char16_t* title) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    // Without CS_DBLCLKS the window would never receive WM_LBUTTONDBLCLK. The class has no
    // background brush, so the system does not erase the window before painting.
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);

    HWND parent = AsWindow(graphics->parentWindow);
    DWORD style = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    if (parent != nullptr) {
        // As a child the window fills the parent's client area and has no frame; the scale is not
        // consulted.
        style = WS_CHILD;
        RECT client;
        GetClientRect(parent, &client);
        width = client.right - client.left;
        height = client.bottom - client.top;
    } else {
        style = kPopupStyle;
        WindowSizeForScale(graphics, DefaultScale(), &width, &height);
        RECT workArea = {};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
        x = CentredPosition(workArea.right - workArea.left, width);
        y = CentredPosition(workArea.bottom - workArea.top, height);
    }
    // WM_CREATE is handled inside this call, before mainWindow is set, which is why
    // BuildSystemMenu takes the window as a parameter. The title can be cast because both
    // character types are 16 bits wide, as asserted above.
    HWND window = CreateWindowExW(WS_EX_NOPARENTNOTIFY, kClassName, reinterpret_cast<const wchar_t*>(title), style, x,
                                  y, width, height, parent, nullptr, instance, nullptr);
    graphics->mainWindow = window;
    ShowWindow(window, SW_SHOWNORMAL);
}

void KvGraphics::PumpMessages(KvGraphics* graphics) {
    // Once set, the flag is not cleared here, so later calls return at once.
    if (graphics->quitFlag != 0) {
        return;
    }
    MSG message;
    // The null window filter takes messages for all windows of this thread, and WM_QUIT, which
    // belongs to no window. The loop never waits; it ends when the queue is empty.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            graphics->quitFlag = 1;
            return;
        }
        // This turns key presses into the WM_CHAR messages that the GUI's text input needs.
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void KvGraphics::WindowSizeForScale(const KvGraphics* graphics, i32 scale, i32* outerWidth, i32* outerHeight) {
    RECT rect = {0, 0, ClientWidthForScale(scale), ClientHeightForScale(scale)};
    AdjustWindowRect(&rect, kPopupStyle, FALSE);
    *outerWidth = rect.right - rect.left;
    *outerHeight = rect.bottom - rect.top;
}

void KvGraphics::SetScale(KvGraphics* graphics, i32 scale) {
    i32 width = 0;
    i32 height = 0;
    WindowSizeForScale(graphics, scale, &width, &height);
    SetWindowPos(AsWindow(graphics->mainWindow), nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The renderer is reset and the GUI told only after the window has its new size; FitToParent
    // keeps the same order.
    ResetRenderer(graphics);
    KvTweakGui::OnResize();
}

void KvGraphics::FitToParent(KvGraphics* graphics) {
    HWND parent = AsWindow(graphics->parentWindow);
    if (parent == nullptr) {
        return;
    }
    RECT client;
    GetClientRect(parent, &client);
    // SWP_NOMOVE is left out on purpose of the effect: the window also returns to the parent's
    // top-left corner.
    SetWindowPos(AsWindow(graphics->mainWindow), nullptr, 0, 0, client.right - client.left,
                 client.bottom - client.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ResetRenderer(graphics);
    KvTweakGui::OnResize();
}

void KvGraphics::Shutdown(KvGraphics* graphics) {
    // The renderer goes first, while the window it draws into still exists.
    ShutdownRenderer(graphics);
    if (graphics->mainWindow != nullptr) {
        DestroyWindow(AsWindow(graphics->mainWindow));
        graphics->mainWindow = nullptr;
    }
}

// ---- Replay cursor ----

u32* LoadCursorBitmap(i32* width, i32* height) {
    *width = 0;
    *height = 0;
    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kCursorBitmapResource), IMAGE_BITMAP, 0, 0, 0));
    if (bitmap == nullptr) {
        return nullptr;
    }
    BITMAP info = {};
    GetObjectW(bitmap, sizeof(info), &info);
    const i32 w = info.bmWidth;
    const i32 h = info.bmHeight;
    // The caller owns the returned pixels and releases them with free. On failure the result is
    // null and both sizes stay 0.
    u32* pixels = w > 0 && h > 0 ? static_cast<u32*>(std::malloc(sizeof(u32) * w * h)) : nullptr;
    if (pixels != nullptr) {
        BITMAPINFO request = {};
        request.bmiHeader.biSize = sizeof(request.bmiHeader);
        request.bmiHeader.biWidth = w;
        request.bmiHeader.biHeight = -h;     // top row first
        request.bmiHeader.biPlanes = 1;
        request.bmiHeader.biBitCount = 32;
        request.bmiHeader.biCompression = BI_RGB;
        HDC screen = GetDC(nullptr);
        const int rows = GetDIBits(screen, bitmap, 0, h, pixels, &request, DIB_RGB_COLORS);
        ReleaseDC(nullptr, screen);
        // Fewer rows than asked for would leave part of the buffer unset, so a partial copy counts
        // as a failure.
        if (rows != h) {
            std::free(pixels);
            pixels = nullptr;
        } else {
            for (i32 i = 0; i < w * h; ++i) {
                // The fourth byte of a 32-bit BI_RGB texel is undefined and is dropped. Magenta
                // becomes fully transparent, other colours opaque: 0x00123456 turns into
                // 0xFF123456.
                const u32 colour = pixels[i] & 0x00FFFFFF;
                pixels[i] = colour == 0xFF00FF ? 0 : colour | 0xFF000000;
            }
            *width = w;
            *height = h;
        }
    }
    DeleteObject(bitmap);
    return pixels;
}
