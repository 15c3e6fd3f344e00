// The main window under Wine: creation, the system menu, the Size and
// Volume commands, the pump and its quit flag, tool mode and the cursor bitmap.

#include "graphics/KvGraphics.h"

#include "audio/KvSoundManager.h"
#include "core/KvHeap.h"
#include "engine/KvApp.h"
#include "support/win32/KvTestWindow.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Looks an item up by its place in the menu, not by command. A separator has no text and the
// buffer starts zeroed, so it comes back as an empty string, which the volume menu check relies on
// at position 1.
std::wstring MenuText(HMENU menu, UINT position) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, position, text, 64, MF_BYPOSITION);
    return text;
}

// GetMenuState returns -1, with every bit set, for a command the menu lacks, so a missing item
// also reads as checked. That is why the tests expect the other commands to read false as well.
bool Checked(HMENU menu, UINT command) {
    return (GetMenuState(menu, command, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

// GetClientRect puts left and top at zero, so the size is that of the drawing area without caption
// and borders.
SIZE ClientSize(HWND window) {
    RECT rect;
    GetClientRect(window, &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// One pass handles just what is queued at that moment. Five passes with 10 ms between them also
// take in messages that arrive late after creation, so a test can then post its own into a quiet
// queue.
void Pump(KvGraphics* graphics) {
    for (int i = 0; i < 5; ++i) {
        KvGraphics::PumpMessages(graphics);
        Sleep(10);
    }
}

// The renderer's resources (the replay cursor) live in the General Pool.
class PoolEnvironment : public ::testing::Environment {
public:
    // Runs once before the first test and gives the pool 8 << 20 = 8388608 bytes. It has to come
    // before any Init that allocates from the General Pool.
    void SetUp() override {
        const u32 size = 8u << 20;
        KvHeap::Init(TheApp()->generalPool, std::malloc(size), size, nullptr);
        SetGeneralPool(TheApp()->generalPool);
    }
};
// The variable exists to make the call run during static initialisation, before the tests start.
// GoogleTest takes ownership of the environment and deletes it, so it must not be deleted here.
const ::testing::Environment* const poolEnvironment = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

class MainWindowTest : public ::testing::Test {
protected:
    // Borrowed from the app, not owned by the fixture.
    KvGraphics* graphics = nullptr;

    void SetUp() override {
        // The same app object serves every test here, so it is constructed again each time. Init
        // is left to the tests because parent and title differ between them.
        graphics = TheApp()->graphics;
        KvGraphics::Construct(graphics);
        // The expected client sizes follow from this view: 256 * 2 + 80 = 592 wide and 240 * 2 +
        // 80 = 560 high at scale 2.
        KvView::width = 256;
        KvView::height = 240;
    }

    // The message queue belongs to the thread and outlives the window. A leftover WM_QUIT would
    // set the quit flag in the next test, so everything is drained after Shutdown. PeekMessageW
    // returns nonzero for WM_QUIT too, so the loop runs on past it.
    void TearDown() override {
        KvGraphics::Shutdown(graphics);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    HWND Window() const { return static_cast<HWND>(graphics->mainWindow); }
};

TEST_F(MainWindowTest, PopupWindowHasTheLayoutClassAndTitle) {
    KvGraphics::Init(graphics, nullptr, u"Pelbo Clone");
    ASSERT_NE(Window(), nullptr);
    wchar_t name[64] = {};
    GetClassNameW(Window(), name, 64);
    EXPECT_EQ(std::wstring(name), L"KvGraphicsWin");
    GetWindowTextW(Window(), name, 64);
    EXPECT_EQ(std::wstring(name), L"Pelbo Clone");
    const SIZE client = ClientSize(Window());
    EXPECT_EQ(client.cx, 592);
    EXPECT_EQ(client.cy, 560);
    const LONG style = GetWindowLongW(Window(), GWL_STYLE);
    // WS_CAPTION is made of two bits, so the masked style is compared with the whole mask; a test
    // for nonzero would pass with one of them missing.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_POPUP), WS_CAPTION | WS_SYSMENU | WS_POPUP);
    EXPECT_TRUE(IsWindowVisible(Window()));
}

TEST_F(MainWindowTest, SystemMenuCarriesSettings) {
    KvGraphics::Init(graphics, nullptr, u"t");
    // FALSE returns the window's own copy of the system menu. TRUE would reset it to the default
    // and drop the Settings entry.
    HMENU system = GetSystemMenu(Window(), FALSE);
    ASSERT_NE(system, nullptr);
    // GetMenuState answers -1 for an item that does not exist, so this shows the four entries were
    // deleted and not merely greyed.
    for (UINT removed : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}) {
        EXPECT_EQ(GetMenuState(system, removed, MF_BYCOMMAND), static_cast<UINT>(-1)) << removed;
    }
    const int count = GetMenuItemCount(system);
    // Stops here on a short menu, since count - 3 would go negative below.
    ASSERT_GE(count, 3);
    // "Settings" and a separator stand before the last item.
    EXPECT_EQ(MenuText(system, count - 3), L"Settings");
    EXPECT_NE(GetMenuState(system, count - 2, MF_BYPOSITION) & MF_SEPARATOR, 0u);
    EXPECT_EQ(GetMenuState(system, count - 1, MF_BYPOSITION) & (MF_SEPARATOR | MF_POPUP), 0u);
    HMENU settings = GetSubMenu(system, count - 3);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(MenuText(settings, 0), L"Size");
    EXPECT_EQ(MenuText(settings, 1), L"Volume");
    HMENU size = GetSubMenu(settings, 0);
    HMENU volume = GetSubMenu(settings, 1);
    // The stored handles must be the menus actually attached, because the command tests read the
    // check marks through them.
    EXPECT_EQ(size, static_cast<HMENU>(graphics->sizeMenu));
    EXPECT_EQ(volume, static_cast<HMENU>(graphics->volumeMenu));
    const std::vector<std::wstring> sizeTexts = {L"1x", L"2x", L"3x"};
    for (UINT i = 0; i < 3; ++i) {
        EXPECT_EQ(MenuText(size, i), sizeTexts[i]);
        // The identifiers are 0xE050, 0xE060 and 0xE070. They step by 0x10 because Windows uses
        // the low four bits of a WM_SYSCOMMAND value itself.
        EXPECT_EQ(GetMenuItemID(size, i), 0xE050 + 0x10 * i);
    }
    const std::vector<std::wstring> volumeTexts = {L"Mute", L"", L"25%", L"50%", L"75%", L"100%"};
    for (UINT i = 0; i < 6; ++i) {
        EXPECT_EQ(MenuText(volume, i), volumeTexts[i]);
    }
    EXPECT_NE(GetMenuState(volume, 1, MF_BYPOSITION) & MF_SEPARATOR, 0u);
    // The starting state is 2x and 100%, which agrees with the 592 x 560 client area a new window
    // gets.
    EXPECT_TRUE(Checked(size, 0xE060));
    EXPECT_FALSE(Checked(size, 0xE050));
    EXPECT_FALSE(Checked(size, 0xE070));
    EXPECT_TRUE(Checked(volume, 0xE040));
    EXPECT_FALSE(Checked(volume, 0xE000));
}

TEST_F(MainWindowTest, SizeCommandsResizeTheClientArea) {
    KvGraphics::Init(graphics, nullptr, u"t");
    RECT before;
    GetWindowRect(Window(), &before);
    // Each size is the view times the scale plus 80: 256 * 3 + 80 = 848 and 240 * 3 + 80 = 800.
    // The last step sets low bits on purpose, so the handler has to mask them off before
    // comparing.
    const std::vector<std::tuple<UINT, LONG, LONG>> steps = {
        {0xE070, 848, 800}, {0xE050, 336, 320}, {0xE060 | 0x3, 592, 560}};
    for (const auto& step : steps) {
        // The window belongs to this thread, so SendMessageW calls its procedure directly and the
        // resize is done on return, without a pump.
        SendMessageW(Window(), WM_SYSCOMMAND, std::get<0>(step), 0);
        const SIZE client = ClientSize(Window());
        EXPECT_EQ(client.cx, std::get<1>(step));
        EXPECT_EQ(client.cy, std::get<2>(step));
        // 0xE063 & 0xFFF0 gives 0xE060, the identifier whose item must carry the mark.
        const UINT chosen = std::get<0>(step) & 0xFFF0;
        for (UINT command : {0xE050u, 0xE060u, 0xE070u}) {
            EXPECT_EQ(Checked(static_cast<HMENU>(graphics->sizeMenu), command), command == chosen) << command;
        }
    }
    RECT after;
    GetWindowRect(Window(), &after);
    EXPECT_EQ(after.left, before.left) << "the window does not move";
    EXPECT_EQ(after.top, before.top);
}

TEST_F(MainWindowTest, VolumeCommandsSetTheMasterVolume) {
    KvGraphics::Init(graphics, nullptr, u"t");
    KvSoundManager* sound = TheApp()->sound;
    // The volume is a whole part and a 32-bit fraction: 0xC0000000 / 2^32 = 0.75 and 0x40000000 /
    // 2^32 = 0.25, while {1, 0} is full volume.
    const std::vector<std::pair<UINT, KvFixed>> steps = {
        {0xE000, {0, 0}}, {0xE030, {0, 0xC0000000}}, {0xE040, {1, 0}}, {0xE010, {0, 0x40000000}}};
    for (const auto& step : steps) {
        SendMessageW(Window(), WM_SYSCOMMAND, step.first, 0);
        EXPECT_EQ(sound->masterVolume, step.second) << step.first;
        for (UINT command : {0xE000u, 0xE010u, 0xE020u, 0xE030u, 0xE040u}) {
            // The marks work like radio buttons: choosing one clears the one before.
            EXPECT_EQ(Checked(static_cast<HMENU>(graphics->volumeMenu), command), command == step.first);
        }
    }
    // A command with a non-zero high word goes to the default procedure only.
    SendMessageW(Window(), WM_SYSCOMMAND, MAKEWPARAM(0xE070, 1), 0);
    // Had the high word been ignored, 0xE070 would have chosen 3x and the width would be 848.
    EXPECT_EQ(ClientSize(Window()).cx, 592);
}

TEST_F(MainWindowTest, CloseSetsTheQuitFlagAndThePumpThenStops) {
    KvGraphics::Init(graphics, nullptr, u"t");
    // Clears the messages left by creation, so that the single pass below deals with the close
    // request.
    Pump(graphics);
    EXPECT_EQ(graphics->quitFlag, 0);
    PostMessageW(Window(), WM_CLOSE, 0, 0);
    KvGraphics::PumpMessages(graphics);
    EXPECT_EQ(graphics->quitFlag, 1);
    EXPECT_TRUE(IsWindow(Window())) << "the window lives until Shutdown";
    MSG message;
    PostMessageW(Window(), WM_USER + 8, 0, 0);
    KvGraphics::PumpMessages(graphics);
    // PM_NOREMOVE and the narrow message range look for just the posted message; finding it proves
    // the pump returned before reading the queue.
    EXPECT_TRUE(PeekMessageW(&message, Window(), WM_USER + 8, WM_USER + 8, PM_NOREMOVE))
        << "the pump no longer looks at the queue";
}

TEST_F(MainWindowTest, PumpLeavesWhatFollowsTheQuitMessageQueued) {
    KvGraphics::Init(graphics, nullptr, u"t");
    Pump(graphics);
    PostMessageW(Window(), WM_USER + 6, 0, 0);
    // PostThreadMessageW puts WM_QUIT in line between the two user messages. PostQuitMessage would
    // not do, as its quit is reported after the other posted messages are gone.
    PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
    PostMessageW(Window(), WM_USER + 7, 0, 0);
    KvGraphics::PumpMessages(graphics);
    EXPECT_EQ(graphics->quitFlag, 1);
    MSG message;
    EXPECT_FALSE(PeekMessageW(&message, Window(), WM_USER + 6, WM_USER + 6, PM_NOREMOVE));
    EXPECT_TRUE(PeekMessageW(&message, Window(), WM_USER + 7, WM_USER + 7, PM_NOREMOVE));
}

TEST_F(MainWindowTest, MenuLoopPausesAndResumes) {
    KvGraphics::Init(graphics, nullptr, u"t");
    KvApp* app = TheApp();
    // Fixes the starting state, since the app object is shared with other tests.
    app->paused = 0;
    // The notifications are sent by hand, so no real menu loop runs and blocks the test.
    SendMessageW(Window(), WM_ENTERMENULOOP, FALSE, 0);
    EXPECT_EQ(app->paused, 1);
    SendMessageW(Window(), WM_EXITMENULOOP, FALSE, 0);
    EXPECT_EQ(app->paused, 0);
}

TEST_F(MainWindowTest, ToolModeWindowFillsItsParent) {
    RegisterTestWindowClass(L"KvTestIdeWindow");
    HWND parent = CreateWindowExW(0, L"KvTestIdeWindow", L"IDE", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 700,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    // A non-null parent makes Init create a child window instead of a popup.
    KvGraphics::Init(graphics, parent, u"t");
    EXPECT_EQ(GetParent(Window()), parent);
    // GetParent also returns the owner of a popup, so the style has to be checked separately.
    EXPECT_NE(GetWindowLongW(Window(), GWL_STYLE) & WS_CHILD, 0);
    SIZE parentClient = ClientSize(parent);
    SIZE client = ClientSize(Window());
    EXPECT_EQ(client.cx, parentClient.cx);
    EXPECT_EQ(client.cy, parentClient.cy);

    // SWP_NOMOVE makes the two zeros count for nothing. Windows does not resize children along
    // with their parent, so FitToParent has to do it.
    SetWindowPos(parent, nullptr, 0, 0, 640, 560, SWP_NOMOVE | SWP_NOZORDER);
    KvGraphics::FitToParent(graphics);
    parentClient = ClientSize(parent);
    client = ClientSize(Window());
    EXPECT_EQ(client.cx, parentClient.cx);
    EXPECT_EQ(client.cy, parentClient.cy);
    RECT rect;
    GetWindowRect(Window(), &rect);
    POINT origin = {0, 0};
    // GetWindowRect answers in screen coordinates, so the parent's client origin is converted
    // before the two are compared.
    ClientToScreen(parent, &origin);
    EXPECT_EQ(rect.left, origin.x);
    EXPECT_EQ(rect.top, origin.y);

    // The child goes first, because destroying the parent would destroy it as well. TearDown calls
    // Shutdown again, so a second call must be harmless.
    KvGraphics::Shutdown(graphics);
    DestroyWindow(parent);
}

TEST_F(MainWindowTest, FitToParentWithoutParentDoesNothing) {
    KvGraphics::Init(graphics, nullptr, u"t");
    KvGraphics::FitToParent(graphics);
    EXPECT_EQ(ClientSize(Window()).cx, 592);
}

TEST(CursorBitmap, IsSixteenByTwentyFourWithMagentaCleared) {
    i32 width = 0;
    i32 height = 0;
    // The caller owns the pixels and releases them with std::free.
    u32* pixels = LoadCursorBitmap(&width, &height);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 24);
    int transparent = 0;
    for (i32 i = 0; i < width * height; ++i) {
        // A pixel is either zero throughout, colour included, or fully opaque; no partial alpha is
        // allowed.
        if (pixels[i] == 0) {
            ++transparent;
        } else {
            EXPECT_EQ(pixels[i] >> 24, 0xFFu) << i;
        }
    }
    EXPECT_EQ(pixels[0], 0xFF000000u) << "the arrow's tip, top row first";
    EXPECT_EQ(pixels[15], 0u) << "magenta at the top right";
    EXPECT_EQ(pixels[16 * 24 - 1], 0u) << "magenta at the bottom right";
    // Of the 384 pixels, more than 100 must be clear and more than 40 opaque. This catches a
    // colour key that matches nothing or wipes out the arrow.
    EXPECT_GT(transparent, 100);
    EXPECT_LT(transparent, 16 * 24 - 40);
    std::free(pixels);
}

}
