// The GUI behind the engine's real main window under Wine: mouse and key
// messages through the window procedure, the cursor shape it sets, and the
// polled pointer position and button state of the real platform part.

#include "tweak/KvTweakGui.h"

#include "core/KvHeap.h"
#include "engine/KvApp.h"
#include "graphics/KvGraphics.h"
#include "input/KvInput.h"
#include "tweak/TweakButton.h"
#include "tweak/TweakTextBox.h"
#include "tweak/TweakWindow.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The probe's handlers append here in call order. SetUp clears it, so a test compares just what
// its own messages and polls caused.
std::vector<std::string> events;

// The renderer's resources (the replay cursor) live in the General Pool.
class PoolEnvironment : public ::testing::Environment {
public:
    // Googletest runs this once, before the first test, so the pool is ready when the fixture
    // first calls KvGraphics::Init. The block stays allocated until the process ends.
    void SetUp() override {
        const u32 size = 8u << 20;
        KvHeap::Init(TheApp()->generalPool, std::malloc(size), size, nullptr);
        SetGeneralPool(TheApp()->generalPool);
    }
};
// Initialising this constant registers the environment during static initialisation, before the
// tests run. Googletest takes ownership of the object, so nothing here deletes it.
const ::testing::Environment* const poolEnvironment = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

// Records what the GUI delivers. Coordinates arrive relative to the window's own corner: with the
// probe at 400,300, a pointer at 410,320 is logged as "move 10 20".
struct Probe : TweakWindow {
    void OnMouseMove(i32 x, i32 y) override {
        events.push_back("move " + std::to_string(x) + " " + std::to_string(y));
    }
    void OnMouseEnter() override {
        events.push_back("enter");
    }
};

// Narrows each UTF-16 unit with a cast, which holds for the ASCII digits these tests type.
std::string Text(const TweakTextBox* box) {
    std::string s;
    for (const char16_t* c = KvTweakText::Get(&box->text); *c != 0; ++c) {
        s += static_cast<char>(*c);
    }
    return s;
}

// Packs a client point as mouse messages carry it, x in the low 16 bits and y in the high 16.
// At(110, 105) gives 0x0069006E.
LPARAM At(i32 x, i32 y) {
    return MAKELPARAM(x, y);
}

class TweakRoutingTest : public ::testing::Test {
protected:
    KvGraphics* graphics = nullptr;
    TweakWindow* desktop = nullptr;
    TweakTextBox* box = nullptr;
    TweakButton* button = nullptr;
    Probe* probe = nullptr;
    // Static so that the captureless lambdas in SetUp can count without a fixture pointer. They
    // outlive each fixture object, which is why SetUp resets them.
    static inline i32 clicks = 0;
    static inline i32 commits = 0;

    void SetUp() override {
        graphics = TheApp()->graphics;
        KvGraphics::Construct(graphics);
        KvView::width = 256;
        KvView::height = 240;
        KvGraphics::Init(graphics, nullptr, u"gui routing");
        // A fatal failure here leaves SetUp at once and googletest skips the test body, but
        // TearDown still runs.
        ASSERT_NE(graphics->mainWindow, nullptr);
        SetForegroundWindow(Window());
        KvTweakGui::graphics = graphics;
        KvTweakGui::input = TheApp()->input;
        clicks = 0;
        commits = 0;
        events.clear();

        // The desktop covers all three children, which do not overlap, so a point such as 5,5 hits
        // the desktop alone.
        desktop = new TweakWindow();
        desktop->width = 592;
        desktop->height = 560;
        KvTweakGui::AddTopLevel(desktop);
        box = new TweakTextBox();
        box->x = 100;
        box->y = 100;
        box->width = 84;
        box->height = 21;
        box->onCommit = [](TweakWindow*) { commits += 1; };
        desktop->AddChild(box);
        button = new TweakButton();
        button->x = 300;
        button->y = 100;
        button->width = 40;
        button->height = 30;
        button->onClick = [](TweakWindow*) { clicks += 1; };
        desktop->AddChild(button);
        probe = new Probe();
        probe->x = 400;
        probe->y = 300;
        probe->width = 50;
        probe->height = 50;
        desktop->AddChild(probe);
    }

    void TearDown() override {
        // The GUI shuts down while its graphics and input pointers are still set. They are cleared
        // next, and the graphics go last.
        KvTweakGui::Shutdown();
        KvTweakGui::graphics = nullptr;
        KvTweakGui::input = nullptr;
        KvGraphics::Shutdown(graphics);
        MSG message;
        // Empties the thread's queue, so that messages left by this window's destruction are not
        // pumped by the next test.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    HWND Window() const { return static_cast<HWND>(graphics->mainWindow); }

    // Moves the real pointer to a client point and waits until the system reports it there.
    void PointerTo(i32 x, i32 y) {
        POINT screen = {x, y};
        ClientToScreen(Window(), &screen);
        SetCursorPos(screen.x, screen.y);
        // Waits at most 50 times 10 ms. On a timeout it returns without failing, and the caller's
        // own expectations show the wrong position.
        for (int i = 0; i < 50; ++i) {
            POINT now;
            GetCursorPos(&now);
            if (now.x == screen.x && now.y == screen.y) {
                return;
            }
            Sleep(10);
        }
    }
};

TEST_F(TweakRoutingTest, TypingIntoATextBoxThroughTheWindowProcedure) {
    // SendMessageW returns after the window procedure has handled the message, so the result can
    // be checked on the next line.
    SendMessageW(Window(), WM_LBUTTONDOWN, MK_LBUTTON, At(110, 105));
    EXPECT_EQ(KvTweakGui::focused, box);
    EXPECT_EQ(TheApp()->input->ignoreKeyboard, 1);
    for (char c : std::string("500")) {
        SendMessageW(Window(), WM_CHAR, static_cast<WPARAM>(c), 0);
    }
    // Home puts the caret before "500", so the 1 lands in front and the caret ends at 1.
    SendMessageW(Window(), WM_KEYDOWN, VK_HOME, 0);
    SendMessageW(Window(), WM_CHAR, '1', 0);
    EXPECT_EQ(Text(box), "1500");
    EXPECT_EQ(box->caret, 1);

    // A double click selects the whole text, from anchor 0 to caret 4. The next character replaces
    // the selection.
    SendMessageW(Window(), WM_LBUTTONDBLCLK, MK_LBUTTON, At(110, 105));
    EXPECT_EQ(box->anchor, 0);
    EXPECT_EQ(box->caret, 4);
    SendMessageW(Window(), WM_CHAR, '7', 0);
    EXPECT_EQ(Text(box), "7");

    // Character 13 is Enter: it commits once, drops the focus and hands the keyboard back to the
    // game input.
    SendMessageW(Window(), WM_CHAR, 13, 0);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(KvTweakGui::focused, nullptr);
    EXPECT_EQ(TheApp()->input->ignoreKeyboard, 0);
    // With no window focused, a typed character must leave the box unchanged.
    SendMessageW(Window(), WM_CHAR, '9', 0);
    EXPECT_EQ(Text(box), "7");
}

TEST_F(TweakRoutingTest, TheCursorShapeFollowsTheWindowUnderThePointer) {
    // The third case returns to the box, proving that the shape also changes back from the arrow.
    const struct {
        i32 x, y;
        const wchar_t* cursor;
    } cases[] = {{110, 105, IDC_IBEAM}, {5, 5, IDC_ARROW}, {120, 110, IDC_IBEAM}};
    for (const auto& c : cases) {
        PointerTo(c.x, c.y);
        // Posted, so that the message carries the pointer position.
        PostMessageW(Window(), WM_SETCURSOR, reinterpret_cast<WPARAM>(Window()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        KvGraphics::PumpMessages(graphics);
        // LoadCursorW with a null instance returns the shared system cursor, so handles can be
        // compared directly.
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, c.cursor)) << c.x << "," << c.y;
    }
}

TEST_F(TweakRoutingTest, UpdatePollsThePointerAndTheReleasedButton) {
    PointerTo(410, 320);
    KvTweakGui::Update(0.016f);
    KvTweakGui::Update(0.016f);
    // Entering is reported once, but the move is repeated by the second poll although the pointer
    // stayed still.
    const std::vector<std::string> expected = {"enter", "move 10 20", "move 10 20"};
    EXPECT_EQ(events, expected);

    // A posted press over the button: the next poll finds the physical
    // button up and releases it over the button, which clicks.
    PointerTo(310, 110);
    SendMessageW(Window(), WM_LBUTTONDOWN, MK_LBUTTON, At(310, 110));
    EXPECT_EQ(button->pressed, 1);
    KvTweakGui::Update(0.016f);
    EXPECT_EQ(button->pressed, 0);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(KvTweakGui::leftPressed, nullptr);
}

}
