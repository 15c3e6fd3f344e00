// The GUI manager: hit testing, lookup by name, the routing of clicks, keys
// and cursor queries, the polled hover, movement and release, the focus,
// layout after a resize and shutdown, against windows that record what
// reaches them and the fake pointer and buttons.

#include "KvTweakTestSupport.h"

#include "tweak/KvTweakGui.h"
#include "tweak/KvUiText.h"
#include "tweak/TweakButton.h"
#include "tweak/TweakPicture.h"
#include "tweak/TweakTextBox.h"
#include "tweak/TweakWindow.h"

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Gives a missing window the text "null", so a failed lookup or hit can be compared like a name.
// The cast keeps just the low byte of each UTF-16 unit, so names in these tests have to stay ASCII
// to compare correctly.
std::string Name(TweakWindow* w) {
    if (w == nullptr) {
        return "null";
    }
    std::string s;
    for (const char16_t* c = KvTweakText::Get(&w->name); *c != 0; ++c) {
        s += static_cast<char>(*c);
    }
    return s;
}

// Appends to the one log that all windows share, so a test can check the order of events across
// several windows and not merely within one.
void Event(TweakWindow* w, const std::string& what) {
    WindowEvents().push_back(Name(w) + " " + what);
}

std::string At(i32 x, i32 y) {
    return std::to_string(x) + " " + std::to_string(y);
}

// Logs every operation the manager calls, then runs the base operation.
struct RecordingWindow : TweakWindow {
    // The line is logged before the base operation runs, so it comes ahead of whatever that
    // operation causes other windows to log.
    void OnLeftDown(i32 x, i32 y) override {
        Event(this, "left down " + At(x, y));
        TweakWindow::OnLeftDown(x, y);
    }
    // This override and the ones below log and stop there. Just the two button-down overrides pass
    // the call on to TweakWindow.
    void OnLoseFocus() override {
        Event(this, "lose focus");
    }
    void OnChar(u32 code) override {
        Event(this, "char " + std::to_string(code));
    }
    void OnKeyDown(u32 key, i32 shiftHeld) override {
        Event(this, "key " + std::to_string(key) + " shift " + std::to_string(shiftHeld));
    }
    void OnMouseMove(i32 x, i32 y) override {
        Event(this, "move " + At(x, y));
    }
    // The release point is left out of the line, here and for the right button, so an expected
    // "left up" says nothing about the coordinates the manager passes.
    void OnLeftUp(i32 x, i32 y) override {
        Event(this, "left up");
    }
    void OnDoubleClick(i32 x, i32 y) override {
        Event(this, "double click " + At(x, y));
    }
    void OnMouseEnter() override {
        Event(this, "enter");
    }
    void OnMouseLeave() override {
        Event(this, "leave");
    }
    void OnRightUp(i32 x, i32 y) override {
        Event(this, "right up");
    }
    void OnRightDown(i32 x, i32 y) override {
        Event(this, "right down " + At(x, y));
        TweakWindow::OnRightDown(x, y);
    }
};

// Builds a window and links it in one step. The default type logs its events; a test names
// TweakWindow, TweakButton or another type when it needs that behaviour or wants the window to
// stay out of the log. The order of calls matters, because a later sibling or top-level window
// lies on top and is found first.
template <typename T = RecordingWindow>
T* Make(const char16_t* name, i32 x, i32 y, i32 w, i32 h, TweakWindow* parent) {
    // No test deletes this window. It belongs to the tree once linked, and KvTweakGui::Shutdown
    // deletes it, which the fixture calls before and after each test.
    T* window = new T();
    KvTweakText::Set(&window->name, name);
    window->x = x;
    window->y = y;
    window->width = w;
    window->height = h;
    if (parent != nullptr) {
        parent->AddChild(window);
    } else {
        KvTweakGui::AddTopLevel(window);
    }
    return window;
}

class GuiTest : public TweakTest {
protected:
    // Changes just what the fake platform reports. The manager learns of the new position at the
    // next Update, so a test has to call that before it expects a hover, move or release.
    void PointerAt(i32 x, i32 y) {
        KvFakeTweakPlatform::Get().pointerX = x;
        KvFakeTweakPlatform::Get().pointerY = y;
    }
    // Hands over the log and empties it, so the next call returns just what happened in between.
    // Tests also call it and drop the result to discard events from their setup.
    Lines TakeEvents() {
        Lines events = WindowEvents();
        WindowEvents().clear();
        return events;
    }
};

// The table checks three rules together: the deepest window wins, the later sibling wins, and left
// and top edges belong to a window while right and bottom edges do not. Window a is 200 wide, so x
// = 199 hits it and x = 200 misses.
TEST_F(GuiTest, HitTestFindsTheDeepestWindowAndMakesThePointLocal) {
    TweakWindow* a = Make(u"a", 0, 0, 200, 200, nullptr);
    Make(u"b", 10, 10, 50, 50, a);
    Make(u"c", 30, 30, 50, 50, a);                      // overlaps b, later: on top
    TweakPicture* hidden = Make<TweakPicture>(u"hidden", 100, 100, 20, 20, a);
    hidden->visible = 0;
    TweakWindow* b = KvTweakGui::FindWindow(u"b");
    // At x 60 in b this window starts at 70 on screen, while b covers 10 to 59. The point 75,15
    // lies inside it but outside b, so the search does not descend into b and a takes the hit.
    Make(u"outside", 60, 0, 20, 20, b);                 // lies outside its parent
    Make(u"f", 150, 150, 100, 100, nullptr);            // a later top-level window

    struct Case {
        i32 x, y;
        const char* window;
        i32 localX, localY;
    };
    const Case cases[] = {
        {5, 5, "a", 5, 5},
        {0, 0, "a", 0, 0},
        {10, 10, "b", 0, 0},
        {9, 10, "a", 9, 10},
        {15, 15, "b", 5, 5},
        {35, 35, "c", 5, 5},            // the later of two overlapping children
        {59, 59, "c", 29, 29},
        {105, 105, "hidden", 5, 5},     // hidden windows take hits
        {75, 15, "a", 75, 15},          // a child is found only inside its parent
        {160, 160, "f", 10, 10},        // the later top-level window
        {199, 5, "a", 199, 5},
        {200, 5, "null", 200, 5},
        {-1, 5, "null", -1, 5},
    };
    for (const Case& c : cases) {
        // HitTest rewrites both coordinates through its pointers, so each case passes copies and
        // keeps the original point for the failure message.
        i32 x = c.x;
        i32 y = c.y;
        TweakWindow* hit = KvTweakGui::HitTest(&x, &y);
        EXPECT_EQ(Name(hit), c.window) << c.x << "," << c.y;
        // On a miss the coordinates are not compared, so the local values in the "null" rows of
        // the table have no effect.
        if (hit != nullptr) {
            EXPECT_EQ(At(x, y), At(c.localX, c.localY)) << c.x << "," << c.y;
        }
    }
}

// Three windows share the name "dup" to pin down the search order. The one under the last
// top-level window is found first; once it is renamed, the search falls back to the first
// top-level window and takes its later child, two, ahead of one.
TEST_F(GuiTest, FindWindowSearchesTheLastTopLevelWindowAndTheLastChildFirst) {
    TweakWindow* first = Make(u"first", 0, 0, 10, 10, nullptr);
    TweakWindow* one = Make(u"dup", 0, 0, 1, 1, first);
    TweakWindow* two = Make(u"dup", 0, 0, 1, 1, first);
    TweakWindow* second = Make(u"second", 0, 0, 10, 10, nullptr);
    TweakWindow* three = Make(u"dup", 0, 0, 1, 1, second);
    TweakWindow* deep = Make(u"deep", 0, 0, 1, 1, one);

    EXPECT_EQ(KvTweakGui::FindWindow(u"dup"), three);
    EXPECT_EQ(KvTweakGui::FindWindow(u"deep"), deep);
    EXPECT_EQ(KvTweakGui::FindWindow(u"first"), first);
    EXPECT_EQ(KvTweakGui::FindWindow(u"Dup"), nullptr);     // case-sensitive
    EXPECT_EQ(KvTweakGui::FindWindow(u"none"), nullptr);
    // The rename goes straight into the window without telling the manager, so the lookup has to
    // compare the names as they are at the time of the call.
    KvTweakText::Set(&three->name, u"other");
    EXPECT_EQ(KvTweakGui::FindWindow(u"dup"), two);
}

// The button covers x 100 to 139 and y 100 to 119. Releasing at 139,119 is therefore still a
// click, while 140,110 and 99,110 are each one pixel outside and give none.
TEST_F(GuiTest, ButtonReleasedOutsideGetsMovesOutsideThenLeftUpAndNoClick) {
    // A lambda without captures can reach a static but not an ordinary local, and the callback is
    // such a lambda. The static outlives the test, so it is set back to zero before use.
    static i32 clicks;
    clicks = 0;
    TweakWindow* desktop = Make(u"desktop", 0, 0, 592, 560, nullptr);
    TweakButton* button = Make<TweakButton>(u"button", 100, 100, 40, 20, desktop);
    button->onClick = [](TweakWindow*) { clicks += 1; };

    struct Case {
        i32 releaseX, releaseY;
        i32 clicks;
    };
    const Case cases[] = {{300, 300, 0}, {139, 119, 1}, {140, 110, 0}, {99, 110, 0}, {100, 100, 1}};
    for (const Case& c : cases) {
        clicks = 0;
        PointerAt(110, 110);
        KvTweakGui::Update(0.01f);
        // The press has two halves. The fake button state is what Update polls, and the call below
        // stands for the window message. Without the state set, the next Update would see the
        // button up and release the button window too early.
        KvFakeTweakPlatform::Get().left = true;
        KvTweakGui::OnLeftButtonDown(110, 110);
        EXPECT_EQ(button->pressed, 1);
        EXPECT_EQ(KvTweakGui::leftPressed, button);
        PointerAt(c.releaseX, c.releaseY);
        // With the button still held, this frame carries the move to the release point, so the
        // button knows whether the pointer is outside before the release comes.
        KvTweakGui::Update(0.01f);
        KvFakeTweakPlatform::Get().left = false;
        // The release has no message of its own. This Update finds the button up, ends the press
        // and decides the click.
        KvTweakGui::Update(0.01f);
        EXPECT_EQ(clicks, c.clicks) << c.releaseX << "," << c.releaseY;
        EXPECT_EQ(button->pressed, 0);
        EXPECT_EQ(button->pointerOutside, 0);
        EXPECT_EQ(KvTweakGui::leftPressed, nullptr);
    }
}

// The knob sits at 110,110 on the desktop, so the pointer at 450,5 becomes 340,-105 for it. A
// pressed window keeps getting moves beyond its own edges, and negative coordinates are normal
// there.
TEST_F(GuiTest, PressedWindowGetsMovesInItsOwnCoordinatesOnlyWhenThePointerMoves) {
    TweakWindow* desktop = Make(u"desktop", 0, 0, 592, 560, nullptr);
    TweakWindow* panel = Make<TweakWindow>(u"panel", 100, 100, 200, 200, desktop);
    Make(u"knob", 10, 10, 20, 20, panel);
    Make(u"other", 400, 0, 100, 100, desktop);

    PointerAt(115, 115);
    // Makes the knob the hovered window before the press. Otherwise the later move would have no
    // "knob leave" to report.
    KvTweakGui::Update(0.01f);
    KvFakeTweakPlatform::Get().left = true;
    KvTweakGui::OnLeftButtonDown(115, 115);
    TakeEvents();

    PointerAt(450, 5);      // over another window, with the button held
    KvTweakGui::Update(0.01f);
    KvTweakGui::Update(0.01f);      // still: no move
    KvFakeTweakPlatform::Get().left = false;
    KvTweakGui::Update(0.01f);
    // Hover keeps following the pointer during a press, so "other" gets its enter, but the move
    // goes to the knob that holds the press. The panel is a plain TweakWindow and logs nothing.
    const Lines expected = {
        "knob leave",
        "other enter",
        "knob move 340 -105",
        "knob left up",
    };
    EXPECT_EQ(TakeEvents(), expected);
}

// Unlike a pressed window, a hovered one gets a move each frame even when the pointer rests, hence
// the repeated "a move 10 20". The point 80,30 falls in the gap between a, which ends at 59, and
// b, which starts at 100, so the desktop behind them takes the hover.
TEST_F(GuiTest, HoveredWindowGetsAMoveEveryFrameWhileNoButtonIsHeld) {
    TweakWindow* desktop = Make(u"desktop", 0, 0, 592, 560, nullptr);
    Make(u"a", 10, 10, 50, 50, desktop);
    Make(u"b", 100, 10, 50, 50, desktop);

    PointerAt(20, 30);
    KvTweakGui::Update(0.01f);
    KvTweakGui::Update(0.01f);
    PointerAt(120, 30);
    KvTweakGui::Update(0.01f);
    PointerAt(80, 30);
    KvTweakGui::Update(0.01f);
    const Lines expected = {
        "a enter", "a move 10 20", "a move 10 20",
        "a leave", "b enter", "b move 20 20",
        "b leave", "desktop enter", "desktop move 80 30",
    };
    EXPECT_EQ(TakeEvents(), expected);
    EXPECT_EQ(KvTweakGui::hovered, desktop);
    EXPECT_EQ(At(KvTweakGui::lastMouseX, KvTweakGui::lastMouseY), At(80, 30));
}

// Update is not called here, so the polled release cannot run. The release of a has to come from
// the second button-down itself, and before b hears of its own press.
TEST_F(GuiTest, ANewButtonDownFirstReleasesAStalePressedWindow) {
    TweakWindow* desktop = Make(u"desktop", 0, 0, 592, 560, nullptr);
    Make(u"a", 10, 10, 50, 50, desktop);
    Make(u"b", 100, 10, 50, 50, desktop);
    KvTweakGui::OnLeftButtonDown(20, 20);
    KvTweakGui::OnLeftButtonDown(110, 20);
    // Left and right presses are tracked apart. The right press on a takes the focus from b, yet b
    // stays the left-pressed window, as the checks at the end confirm.
    KvTweakGui::OnRightButtonDown(20, 20);
    KvTweakGui::OnRightButtonDown(110, 25);
    const Lines expected = {
        "a left down 10 10",
        "a left up",            // the stale press first
        "b left down 10 10",
        "a lose focus",         // b takes the focus
        "a right down 10 10",
        "b lose focus",
        "a right up",
        "b right down 10 15",
        "a lose focus",
    };
    EXPECT_EQ(TakeEvents(), expected);
    EXPECT_EQ(Name(KvTweakGui::leftPressed), "b");
    EXPECT_EQ(Name(KvTweakGui::rightPressed), "b");
    EXPECT_EQ(Name(KvTweakGui::focused), "b");
}

// When the pointer moves and the button comes up within the same frame, the window gets the move
// first and the release second, so it already has the final position when the press ends.
TEST_F(GuiTest, RightButtonReleaseIsPolledLikeTheLeft) {
    TweakWindow* desktop = Make(u"desktop", 0, 0, 592, 560, nullptr);
    Make(u"a", 10, 10, 50, 50, desktop);
    PointerAt(20, 20);
    KvTweakGui::Update(0.01f);
    KvFakeTweakPlatform::Get().right = true;
    KvTweakGui::OnRightButtonDown(20, 20);
    TakeEvents();
    KvTweakGui::Update(0.01f);      // held and still: nothing
    KvFakeTweakPlatform::Get().right = false;
    PointerAt(25, 20);
    KvTweakGui::Update(0.01f);
    const Lines expected = {"a move 15 10", "a right up"};
    EXPECT_EQ(TakeEvents(), expected);
    EXPECT_EQ(KvTweakGui::rightPressed, nullptr);
}

// A text box commits when it loses the focus, and the count runs on through the test: 1 after a
// click on nothing, 2 after a click on the desktop, 3 after a right click on nothing.
TEST_F(GuiTest, AClickOnNothingClearsTheFocusAndAClickElsewhereMovesIt) {
    static i32 commits;
    commits = 0;
    TweakWindow* desktop = Make(u"desktop", 0, 0, 300, 300, nullptr);
    TweakTextBox* box = Make<TweakTextBox>(u"box", 10, 10, 80, 20, desktop);
    box->onCommit = [](TweakWindow*) { commits += 1; };

    KvTweakGui::OnLeftButtonDown(20, 20);
    EXPECT_EQ(KvTweakGui::focused, box);
    // While the box has the focus, the fixture's KvInput is told to ignore the keyboard, so typed
    // text does not also act as game input. The flag has to go back to 0 each time the focus
    // leaves.
    EXPECT_EQ(input.ignoreKeyboard, 1);
    KvTweakGui::OnLeftButtonDown(400, 400);     // no window there
    EXPECT_EQ(KvTweakGui::focused, nullptr);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(input.ignoreKeyboard, 0);

    KvTweakGui::OnLeftButtonDown(20, 20);
    KvTweakGui::OnLeftButtonDown(200, 200);     // the desktop takes the focus
    EXPECT_EQ(KvTweakGui::focused, desktop);
    EXPECT_EQ(commits, 2);
    EXPECT_EQ(input.ignoreKeyboard, 0);

    KvTweakGui::OnLeftButtonDown(20, 20);
    KvTweakGui::OnRightButtonDown(400, 400);    // a right click on nothing too
    EXPECT_EQ(KvTweakGui::focused, nullptr);
    EXPECT_EQ(commits, 3);
}

// Keys and characters follow the focus, while double clicks follow the pointer: 30,40 becomes
// 20,30 inside a, and 500,500 lies outside the desktop and reaches no window.
TEST_F(GuiTest, KeysAndCharactersGoToTheFocusedWindowOnly) {
    TweakWindow* desktop = Make(u"desktop", 0, 0, 300, 300, nullptr);
    Make(u"a", 10, 10, 50, 50, desktop);
    // No window has the focus yet, so both calls have to be dropped quietly.
    KvTweakGui::OnKeyDown(0x41);
    KvTweakGui::OnChar(u'x');
    EXPECT_TRUE(TakeEvents().empty());

    KvTweakGui::OnLeftButtonDown(20, 20);
    TakeEvents();
    KvTweakGui::OnKeyDown(0x25);
    // Shift is read from the platform when the key arrives, so this affects the second key and not
    // the first.
    KvFakeTweakPlatform::Get().shift = true;
    KvTweakGui::OnKeyDown(0x27);
    KvTweakGui::OnChar(u'x');
    KvTweakGui::OnDoubleClick(30, 40);
    KvTweakGui::OnDoubleClick(500, 500);
    const Lines expected = {"a key 37 shift 0", "a key 39 shift 1", "a char 120", "a double click 20 30"};
    EXPECT_EQ(TakeEvents(), expected);
}

TEST_F(GuiTest, CursorQueryStoresTheHitPointAndSetsTheShapeTheWindowAsksFor) {
    TweakWindow* desktop = Make(u"desktop", 0, 0, 300, 300, nullptr);
    Make<TweakTextBox>(u"box", 10, 10, 80, 20, desktop);
    TweakWindow* grab = Make(u"grab", 100, 100, 50, 50, desktop);
    // The callback takes no point and reads hitX instead, so the manager must store the local hit
    // point before calling it. At x 110 the local value is 10, which asks for the move shape; at
    // 140 it is 40, which reports the kind 7.
    grab->onGetCursor = [](TweakWindow* w) {
        KvTweakGui::cursorKind = KvTweakGui::hitX < 25 ? KvTweakGui::kCursorSizeAll : 7;
    };
    TweakWindow* plain = Make(u"plain", 200, 100, 50, 50, desktop);
    plain->onGetCursor = [](TweakWindow* w) {};      // reports nothing: the arrow

    using Shape = KvTweakPlatform::CursorShape;
    struct Case {
        i32 x, y;
        Shape shape;
        i32 hitX, hitY;
    };
    const Case cases[] = {
        {20, 20, Shape::IBeam, 10, 10},
        {110, 120, Shape::SizeAll, 10, 20},
        {140, 120, Shape::Arrow, 40, 20},           // a kind of its own: the arrow
        {210, 110, Shape::Arrow, 10, 10},
        {5, 5, Shape::Arrow, 5, 5},                 // the desktop, no callback
    };
    for (const Case& c : cases) {
        KvFakeTweakPlatform::Get().cursorShapes.clear();
        KvTweakGui::OnSetCursor(c.x, c.y);
        // Asserts that exactly one shape was set for the query, which also guards the index on the
        // next line.
        ASSERT_EQ(KvFakeTweakPlatform::Get().cursorShapes.size(), 1u);
        EXPECT_EQ(KvFakeTweakPlatform::Get().cursorShapes[0], c.shape) << c.x << "," << c.y;
        EXPECT_EQ(At(KvTweakGui::hitX, KvTweakGui::hitY), At(c.hitX, c.hitY));
    }
    KvFakeTweakPlatform::Get().cursorShapes.clear();
    // Over no window the shape is still set, back to the arrow, but the stored hit point is left
    // alone and keeps the 5,5 of the last table row.
    KvTweakGui::OnSetCursor(1000, 1000);
    EXPECT_EQ(KvFakeTweakPlatform::Get().cursorShapes, std::vector<Shape>{Shape::Arrow});
    EXPECT_EQ(At(KvTweakGui::hitX, KvTweakGui::hitY), At(5, 5));     // kept from the last hit
}

TEST_F(GuiTest, UpdateStoresDtAndRunsTheUpdateCallbacksDownTheTree) {
    static std::vector<std::string> updates;
    updates.clear();
    TweakWindow* desktop = Make(u"desktop", 0, 0, 300, 300, nullptr);
    TweakWindow* panel = Make<TweakWindow>(u"panel", 0, 0, 10, 10, desktop);
    TweakWindow* inner = Make<TweakWindow>(u"inner", 0, 0, 10, 10, panel);
    TweakTextBox* box = Make<TweakTextBox>(u"box", 0, 0, 10, 10, desktop);
    TweakWindow* underBox = Make<TweakWindow>(u"underBox", 0, 0, 10, 10, box);
    // Records frameDt along with the name, which shows that Update stores the frame time before it
    // runs the callbacks. The text form of 0.25 has six decimals.
    const TweakCallback record = [](TweakWindow* w) {
        updates.push_back(Name(w) + " " + std::to_string(KvTweakGui::frameDt));
    };
    desktop->onUpdate = record;
    panel->onUpdate = record;
    inner->onUpdate = record;
    box->onUpdate = record;         // a text box runs only its blink
    underBox->onUpdate = record;
    KvTweakGui::Update(0.25f);
    // Parents run before their children. The text box does not run its own callback or pass the
    // update down, so neither it nor underBox appears.
    const Lines expected = {"desktop 0.250000", "panel 0.250000", "inner 0.250000"};
    EXPECT_EQ(updates, expected);
}

TEST_F(GuiTest, UpdateGameViewMouseMakesTheLastPointerLocalToTheWindow) {
    TweakWindow* desktop = Make(u"desktop", 0, 0, 592, 560, nullptr);
    TweakWindow* game = Make<TweakWindow>(u"game", 40, 40, 512, 480, desktop);
    // Moving the parent shifts the game window on screen to x 43. The pointer at 100,90 then gives
    // 100 - 43 = 57 and 90 - 40 = 50.
    desktop->x = 3;     // ancestors count too
    PointerAt(100, 90);
    // UpdateGameViewMouse works from the last pointer position the manager stored, so an Update
    // has to pick up the new one first.
    KvTweakGui::Update(0.01f);
    KvTweakGui::UpdateGameViewMouse(game);
    EXPECT_EQ(At(KvTweakGui::gameViewMouseX, KvTweakGui::gameViewMouseY), At(57, 50));
}

// The manager finds these windows by name, so the names matter as much as the rectangles. The
// desktop takes the client size, and the game view keeps a margin of 40 on each side: 848 - 80 =
// 768 and 800 - 80 = 720. The settings window stays 290 from the right edge, giving 848 - 290 =
// 558, and the run window stays 175 from the right and 125 from the bottom.
TEST_F(GuiTest, ResizeLaysOutTheNamedWindows) {
    TweakWindow* desktop = Make<TweakWindow>(u"desktop", 0, 0, 592, 560, nullptr);
    TweakWindow* game = Make<TweakWindow>(u"game", 40, 40, 512, 480, desktop);
    TweakWindow* settings = Make<TweakWindow>(u"setWin", 302, 68, 265, 384, desktop);
    TweakWindow* run = Make<TweakWindow>(u"runWin", 417, 435, 150, 100, desktop);
    KvFakeTweakPlatform::Get().clientWidth = 848;
    KvFakeTweakPlatform::Get().clientHeight = 800;
    KvTweakGui::OnResize();
    auto rect = [](const TweakWindow* w) {
        return std::to_string(w->x) + " " + std::to_string(w->y) + " " + std::to_string(w->width) + " " +
               std::to_string(w->height);
    };
    EXPECT_EQ(rect(desktop), "0 0 848 800");
    EXPECT_EQ(rect(game), "40 40 768 720");
    EXPECT_EQ(rect(settings), "558 68 265 384");
    EXPECT_EQ(rect(run), "673 675 150 100");
}

// None of the names that the layout looks up exists here, so each lookup comes back null and must
// be skipped, and a window with another name keeps its rectangle.
TEST_F(GuiTest, ResizeWithoutTheEditorsWindowsChangesNothing) {
    TweakWindow* other = Make<TweakWindow>(u"other", 1, 2, 3, 4, nullptr);
    KvTweakGui::OnResize();
    EXPECT_EQ(At(other->x, other->y), At(1, 2));
    EXPECT_EQ(At(other->width, other->height), At(3, 4));
}

struct CountedWindow : RecordingWindow {
    // This body runs before the base class is destroyed, so the name can still be read here.
    ~CountedWindow() override {
        WindowEvents().push_back("deleted " + Name(this));
    }
};

TEST_F(GuiTest, ShutdownDeletesEveryWindowForgetsThemAndReleasesTheTextures) {
    TweakWindow* first = Make<CountedWindow>(u"first", 0, 0, 100, 100, nullptr);
    Make<CountedWindow>(u"child", 0, 0, 10, 10, first);
    Make<CountedWindow>(u"second", 200, 0, 100, 100, nullptr);
    // The hover, both presses and the focus are all set before shutdown, so the null checks
    // afterwards show that it cleared them.
    PointerAt(5, 5);
    KvTweakGui::Update(0.01f);
    KvTweakGui::OnLeftButtonDown(5, 5);
    KvTweakGui::OnRightButtonDown(5, 5);
    TakeEvents();
    ASSERT_EQ(KvFakeDevice::LiveCount(), KvUiTextures::kCount);

    KvTweakGui::Shutdown();
    // The last top-level window goes first, and a child before its parent. A parent logs its line
    // before its base destructor runs, so "child" ahead of "first" means the child was already
    // deleted before the parent's destruction began.
    const Lines expected = {"deleted second", "deleted child", "deleted first"};
    EXPECT_EQ(TakeEvents(), expected);
    EXPECT_EQ(KvTweakGui::topLevel.count, 0);
    EXPECT_EQ(KvTweakGui::focused, nullptr);
    EXPECT_EQ(KvTweakGui::leftPressed, nullptr);
    EXPECT_EQ(KvTweakGui::rightPressed, nullptr);
    EXPECT_EQ(KvTweakGui::hovered, nullptr);
    EXPECT_EQ(KvFakeDevice::LiveCount(), 0);
    for (const KvUiTexture& entry : KvUiTextures::table) {
        EXPECT_EQ(entry.texture, nullptr);
    }
    // Messages after shutdown find nothing to call.
    KvTweakGui::OnChar(u'x');
    // The child used to cover this point, so a pointer left behind in the tree would be reached
    // here. The fixture's teardown then calls Shutdown once more on the empty manager.
    KvTweakGui::OnLeftButtonDown(5, 5);
    KvTweakGui::Update(0.01f);
    EXPECT_TRUE(TakeEvents().empty());
}

}
