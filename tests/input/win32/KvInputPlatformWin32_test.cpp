// The Win32 polling seam on a real window: the foreground test with its
// root ancestor, asynchronous key states after injected input, the cursor
// in client coordinates and the swapped-buttons setting; then polling and a
// key query through the system's seam. Nothing here waits on timing: every
// check follows a call that has finished.

#include "input/KvInput.h"
#include "input/KvInputPlatform.h"

#include "core/KvHeap.h"
#include "gamedata/KvGameDef.h"
#include "graphics/KvGraphics.h"
#include "support/win32/KvTestWindow.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A key no game of ours names and no program reacts to.
constexpr u32 kProbeKey = VK_F24;

void SendKey(u32 virtualKey, bool down) {
    INPUT event = {};
    event.type = INPUT_KEYBOARD;
    event.ki.wVk = static_cast<WORD>(virtualKey);
    event.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &event, sizeof(event));
    PumpTestMessages();
}

class Win32InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestWindowClass(L"KvInputTestWin");
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        window = CreateWindowExW(0, L"KvInputTestWin", L"input test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 60,
                                 400, 300, nullptr, nullptr, instance, nullptr);
        ASSERT_NE(window, nullptr);
        child = CreateWindowExW(0, L"KvInputTestWin", L"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 80, window, nullptr,
                                instance, nullptr);
        ASSERT_NE(child, nullptr);
        SetForegroundWindow(window);
        SetActiveWindow(window);
        PumpTestMessages();
        platform = SystemInputPlatform();
    }

    void TearDown() override {
        SendKey(kProbeKey, false);
        if (window != nullptr) DestroyWindow(window);
        PumpTestMessages();
        UnregisterClassW(L"KvInputTestWin", GetModuleHandleW(nullptr));
    }

    bool InFront() const { return GetForegroundWindow() == window; }

    // Brings the test window to the front, again and again for up to two
    // seconds: other programs' windows on the same display (tests running
    // beside this one) may take the foreground meanwhile.
    bool BringToFront() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            SetForegroundWindow(window);
            SetActiveWindow(window);
            PumpTestMessages();
            if (InFront()) return true;
            Sleep(20);
        }
        return false;
    }

    // Presses the probe key until the system reports it held. Wine brings
    // its key states in line with the X keyboard when the window takes the
    // focus, which can undo a key injected just before; a later press stays.
    bool PressProbe() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            SendKey(kProbeKey, true);
            if (platform->keyHeld(kProbeKey)) return true;
        }
        return false;
    }

    HWND window = nullptr;
    HWND child = nullptr;
    const KvInputPlatform* platform = nullptr;
};

TEST_F(Win32InputTest, TheSeamIsComplete) {
    ASSERT_NE(platform, nullptr);
    EXPECT_NE(platform->keyHeld, nullptr);
    EXPECT_NE(platform->windowInFront, nullptr);
    EXPECT_NE(platform->cursorInClient, nullptr);
    EXPECT_NE(platform->buttonsSwapped, nullptr);
}

TEST_F(Win32InputTest, TheForegroundTestUsesTheRootAncestor) {
    EXPECT_FALSE(platform->windowInFront(nullptr));
    ASSERT_TRUE(BringToFront()) << "the test window could not be brought to the front";
    EXPECT_TRUE(platform->windowInFront(window));
    EXPECT_TRUE(platform->windowInFront(child)) << "a child's root is the window in front";

    HWND other = CreateWindowExW(0, L"KvInputTestWin", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 60, 200, 150,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    PumpTestMessages();
    if (GetForegroundWindow() == other) {
        EXPECT_FALSE(platform->windowInFront(window));
        EXPECT_FALSE(platform->windowInFront(child));
    }
    DestroyWindow(other);
    PumpTestMessages();
}

TEST_F(Win32InputTest, InjectedKeysShowInTheAsynchronousState) {
    SendKey(kProbeKey, false);
    EXPECT_FALSE(platform->keyHeld(kProbeKey));
    ASSERT_TRUE(PressProbe());
    EXPECT_EQ(platform->keyHeld(kProbeKey), (GetAsyncKeyState(kProbeKey) & 0x8000) != 0);
    SendKey(kProbeKey, false);
    EXPECT_FALSE(platform->keyHeld(kProbeKey));
}

TEST_F(Win32InputTest, TheCursorIsReadInClientCoordinates) {
    POINT saved = {};
    GetCursorPos(&saved);
    POINT target = {5, 7};
    ClientToScreen(window, &target);
    ASSERT_TRUE(SetCursorPos(target.x, target.y));
    PumpTestMessages();
    i32 x = 0;
    i32 y = 0;
    i32 width = 0;
    i32 height = 0;
    ASSERT_TRUE(platform->cursorInClient(window, &x, &y, &width, &height));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(width, client.right - client.left);
    EXPECT_EQ(height, client.bottom - client.top);
    POINT now = {};
    GetCursorPos(&now);
    ScreenToClient(window, &now);
    EXPECT_EQ(x, now.x);
    EXPECT_EQ(y, now.y);
    if (now.x == 5 && now.y == 7) {
        // Over the caption the position is above the client area.
        POINT caption = {5, -5};
        ClientToScreen(window, &caption);
        SetCursorPos(caption.x, caption.y);
        ASSERT_TRUE(platform->cursorInClient(window, &x, &y, &width, &height));
        EXPECT_LT(y, 0);
    }
    EXPECT_FALSE(platform->cursorInClient(nullptr, &x, &y, &width, &height));
    SetCursorPos(saved.x, saved.y);
}

TEST_F(Win32InputTest, SwappedButtonsFollowTheSystemSetting) {
    EXPECT_EQ(platform->buttonsSwapped(), GetSystemMetrics(SM_SWAPBUTTON) != 0);
    const BOOL wasSwapped = SwapMouseButton(TRUE);
    const bool swapped = platform->buttonsSwapped();
    SwapMouseButton(wasSwapped);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(platform->buttonsSwapped(), wasSwapped != 0);
}

TEST_F(Win32InputTest, PollingThroughTheSystemSeamReadsAHeldKey) {
    const u32 bytes = 1u << 20;
    KvHeap pool = {};
    KvHeap::Init(&pool, std::malloc(bytes), bytes, nullptr);
    KvHeap* previousPool = GeneralPool();
    SetGeneralPool(&pool);

    // A description with one key, "fire", on the probe key.
    std::vector<u32> block((sizeof(KvGameDef) + sizeof(KvKeyDef) + 16) / 4 + 1, 0);
    KvGameDef* def = reinterpret_cast<KvGameDef*>(block.data());
    def->keyCount = 1;
    def->keys = reinterpret_cast<KvKeyDef*>(def + 1);
    def->keys[0] = KvKeyDef{0, kProbeKey};
    def->strings = reinterpret_cast<char16_t*>(def->keys + 1);
    std::memcpy(def->strings, u"fire", 10);

    KvInput* input = static_cast<KvInput*>(std::calloc(1, sizeof(KvInput)));
    KvGraphics graphics = {};
    graphics.mainWindow = window;
    input->graphics = &graphics;
    KvInput::Reset(input);
    KvInput::Create(input, def);

    POINT saved = {};
    GetCursorPos(&saved);
    POINT target = {41, 40};
    ClientToScreen(window, &target);
    SetCursorPos(target.x, target.y);
    PumpTestMessages();
    ASSERT_TRUE(PressProbe());
    KvInput::PollKeys(input);
    KvInput::PollMouse(input);
    EXPECT_EQ(KvInput::IsKeyDown(input, u"fire", 0), InFront() ? 1 : 0);
    EXPECT_EQ(KvInput::WasKeyPressed(input, u"fire", 0), InFront() ? 1 : 0);

    // Without a renderer the scale is 1: client pixels as they are.
    POINT now = {};
    GetCursorPos(&now);
    ScreenToClient(window, &now);
    RECT client;
    GetClientRect(window, &client);
    const bool inside = now.x >= 0 && now.x < client.right && now.y >= 0 && now.y < client.bottom;
    EXPECT_EQ(input->mouseX, inside ? now.x : -1);
    EXPECT_EQ(input->mouseY, inside ? now.y : -1);
    SetCursorPos(saved.x, saved.y);

    SendKey(kProbeKey, false);
    KvInput::PollKeys(input);
    EXPECT_EQ(KvInput::IsKeyDown(input, u"fire", 0), 0);
    EXPECT_EQ(input->buttons[0].virtualKey, GetSystemMetrics(SM_SWAPBUTTON) != 0 ? 2 : 1);

    KvInput::Destroy(input);
    std::free(input);
    SetGeneralPool(previousPool);
    EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::All), 0u);
    KvHeap::ReleaseMemory(&pool);
}

}  // namespace
