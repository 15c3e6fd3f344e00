// The text box: editing by keys and characters as a table of sequences,
// the caret placement by the mouse, the blink, the focus and keyboard hand
// over, and the drawing of text, selection and caret, with text measured
// at a fixed 7 pixels per character.

#include "KvTweakTestSupport.h"

#include "tweak/KvTweakGui.h"
#include "tweak/KvUiText.h"
#include "tweak/TweakTextBox.h"
#include "tweak/TweakWindow.h"

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Each UTF-16 unit is narrowed to one char, so this suits ASCII text only. It lets the expected
// texts be plain narrow strings.
std::string Text(const TweakTextBox& box) {
    std::string s;
    for (const char16_t* c = KvTweakText::Get(&box.text); *c != 0; ++c) {
        s += static_cast<char>(*c);
    }
    return s;
}

// One input event for the box. The code is a virtual key for Key and a character for Char, and
// shift is passed on for Key alone; a DoubleClick uses neither field.
struct Step {
    enum Kind { Key, Char, DoubleClick } kind;
    u32 code;
    i32 shift;
};

Step Key(u32 vk, i32 shift = 0) {
    return {Step::Key, vk, shift};
}
Step Char(u32 code) {
    return {Step::Char, code, 0};
}
Step Double() {
    return {Step::DoubleClick, 0, 0};
}

// These are Windows virtual key codes and must go in through OnKeyDown. As characters the same
// numbers are printable: kDelete is 0x2E, which OnChar would receive as a full stop.
constexpr u32 kLeft = 0x25;
constexpr u32 kRight = 0x27;
constexpr u32 kHome = 0x24;
constexpr u32 kEnd = 0x23;
constexpr u32 kDelete = 0x2E;
// Backspace is the exception: it reaches the box as character 8 through OnChar, so the table wraps
// it in Char() while kDelete is wrapped in Key().
constexpr u32 kBackspace = 8;

// The caret and the anchor count gaps between characters, from 0 to the text's length. The
// selection is what lies between them in either order, and equal values mean no selection.
struct EditCase {
    const char* what;
    const char16_t* text;
    i32 caret, anchor;
    std::vector<Step> steps;
    const char* result;
    i32 resultCaret, resultAnchor;
};

class TextBoxTest : public TweakTest {};

TEST_F(TextBoxTest, EditingByKeysAndCharacters) {
    // A plain move starts from the caret and not from the selection's edge: with caret 3 and
    // anchor 1 in "abcd", right gives 4, 4. Shift moves the caret alone, so shift+left from 3, 3
    // gives 2, 3, and typing 'X' then replaces "c" and leaves both at 3. In the last row 9 and 7
    // are first cut to the length 2, so 'c' is appended and both end at 3.
    const EditCase cases[] = {
        {"backspace at 0", u"abc", 0, 0, {Char(kBackspace)}, "abc", 0, 0},
        {"backspace", u"abc", 2, 2, {Char(kBackspace)}, "ac", 1, 1},
        {"backspace takes the selection", u"abcd", 3, 1, {Char(kBackspace)}, "ad", 1, 1},
        {"delete at the end", u"abc", 3, 3, {Key(kDelete)}, "abc", 3, 3},
        {"delete", u"abc", 1, 1, {Key(kDelete)}, "ac", 1, 1},
        {"delete takes a backward selection", u"abcd", 1, 3, {Key(kDelete)}, "ad", 1, 1},
        {"delete of a selection up to the end", u"abcd", 4, 2, {Key(kDelete)}, "ab", 2, 2},
        {"shift+left from 3", u"abcde", 3, 3, {Key(kLeft, 1)}, "abcde", 2, 3},
        {"typing replaces the selected character", u"abcde", 3, 3, {Key(kLeft, 1), Char('X')}, "abXde", 3, 3},
        {"left at 0", u"ab", 0, 0, {Key(kLeft)}, "ab", 0, 0},
        {"right at the end", u"ab", 2, 2, {Key(kRight)}, "ab", 2, 2},
        {"right", u"ab", 0, 0, {Key(kRight)}, "ab", 1, 1},
        {"end then home", u"abcd", 2, 2, {Key(kEnd)}, "abcd", 4, 4},
        {"home", u"abcd", 2, 2, {Key(kHome)}, "abcd", 0, 0},
        {"moving without shift drops the selection", u"abcd", 3, 1, {Key(kRight)}, "abcd", 4, 4},
        {"shift+end, then typing", u"abcd", 1, 1, {Key(kEnd, 1), Char('Z')}, "aZ", 2, 2},
        {"shift+home", u"abcd", 3, 3, {Key(kHome, 1)}, "abcd", 0, 3},
        {"double click, then typing", u"12.5", 1, 1, {Double(), Char('7')}, "7", 1, 1},
        {"insert at the caret", u"ac", 1, 1, {Char('b')}, "abc", 2, 2},
        {"typing into an empty box", u"", 0, 0, {Char('1'), Char('0')}, "10", 2, 2},
        {"other keys do nothing", u"ab", 1, 1, {Key(0x41), Key(0x26)}, "ab", 1, 1},
        {"indices past a replaced text are cut back", u"ab", 9, 7, {Char('c')}, "abc", 3, 3},
    };
    for (const EditCase& c : cases) {
        TweakTextBox box;
        KvTweakText::Set(&box.text, c.text);
        box.caret = c.caret;
        box.anchor = c.anchor;
        for (const Step& step : c.steps) {
            if (step.kind == Step::Key) {
                box.OnKeyDown(step.code, step.shift);
            } else if (step.kind == Step::Char) {
                box.OnChar(step.code);
            } else {
                // A double click selects the whole text, whatever the caret was: the '7' typed
                // after it replaces all of "12.5", although the caret stood at 1.
                box.OnDoubleClick(0, 0);
            }
        }
        // The checks are EXPECTs with the row's name attached, so one wrong row is identified and
        // the others still run.
        EXPECT_EQ(Text(box), c.result) << c.what;
        EXPECT_EQ(box.caret, c.resultCaret) << c.what;
        EXPECT_EQ(box.anchor, c.resultAnchor) << c.what;
    }
}

// A caret that moves must be visible at once, so the move from 1 to 0 turns it on and refills the
// timer. A key that leaves the caret in place must leave the blink alone, or holding Left at the
// start would freeze the caret in its present state.
TEST_F(TextBoxTest, MovingTheCaretShowsItAndRestartsTheBlink) {
    TweakTextBox box;
    KvTweakText::Set(&box.text, u"ab");
    box.caret = 1;
    box.anchor = 1;
    box.caretShown = 0;
    box.blinkTimer = 0.125f;
    box.OnKeyDown(kLeft, 0);
    EXPECT_EQ(box.caretShown, 1);
    // Exact comparison works here because 0.3f is stored as it is, without arithmetic.
    EXPECT_EQ(box.blinkTimer, 0.3f);

    box.caretShown = 0;
    box.blinkTimer = 0.125f;
    box.OnKeyDown(kLeft, 0);        // already at 0: the caret does not move
    EXPECT_EQ(box.caretShown, 0);
    EXPECT_EQ(box.blinkTimer, 0.125f);
}

TEST_F(TextBoxTest, CharIndexAtFindsTheNearestGap) {
    TweakTextBox box;
    box.marginX = 4;
    KvTweakText::Set(&box.text, u"abc");    // extents 7, 14, 21: gaps change at 4 + 3, 4 + 10, 4 + 17
    // The nearest gap changes at the middle of a character, with the half of 7 rounded down to 3:
    // pixel 6 is still gap 0 and pixel 7 is gap 1. Positions left of the margin give 0, and those
    // past the end give the length.
    const i32 cases[][2] = {{-5, 0}, {6, 0}, {7, 1}, {13, 1}, {14, 2}, {20, 2}, {21, 3}, {100, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(box.CharIndexAt(c[0]), c[1]) << c[0];
    }
    // An empty text has no extents to search, so any position must fall back to gap 0.
    TweakTextBox empty;
    EXPECT_EQ(empty.CharIndexAt(50), 0);
}

TEST_F(TextBoxTest, PressPlacesTheCaretShiftKeepsTheAnchorAndDraggingSelects) {
    TweakTextBox box;
    KvTweakText::Set(&box.text, u"abcdef");
    box.caret = 1;
    box.anchor = 1;
    // The mouse handlers take no shift argument as OnKeyDown does; the box asks the platform for
    // the key's state.
    KvFakeTweakPlatform::Get().shift = true;
    // With a left margin of 0 the gaps change at 3, 10, 17, 24, 31 and 38, so 30 is gap 4. The
    // held shift keeps the anchor at 1, which selects gaps 1 to 4. The press also takes the focus
    // and makes the game ignore the keyboard.
    box.OnLeftDown(30, 5);
    EXPECT_EQ(box.caret, 4);
    EXPECT_EQ(box.anchor, 1);
    EXPECT_EQ(box.blinking, 1);
    EXPECT_EQ(box.caretShown, 1);
    EXPECT_EQ(box.blinkTimer, 0.3f);
    EXPECT_EQ(KvTweakGui::focused, &box);
    EXPECT_EQ(input.ignoreKeyboard, 1);

    KvFakeTweakPlatform::Get().shift = false;
    // Without shift the anchor follows the caret to 4. The drag that follows moves the caret
    // alone: x 10 is gap 2, and the selection runs backward from 4.
    box.OnLeftDown(30, 5);
    EXPECT_EQ(box.anchor, 4);
    box.OnMouseMove(10, 5);
    EXPECT_EQ(box.caret, 2);
    EXPECT_EQ(box.anchor, 4);
    // The release ends the drag. Otherwise the move to x 40 would put the caret at gap 6.
    box.OnLeftUp(10, 5);
    box.OnMouseMove(40, 5);
    EXPECT_EQ(box.caret, 2);
    // The box lives on the stack, so the global focus must be dropped before it goes out of scope
    // and the pointer dangles.
    KvTweakGui::focused = nullptr;
}

TEST_F(TextBoxTest, CaretBlinksEveryPointThreeSecondsWhileFocused) {
    TweakTextBox box;
    box.blinking = 1;
    box.caretShown = 1;
    box.blinkTimer = 0.3f;
    const struct {
        float dt;
        i32 shown;
    } steps[] = {{0.25f, 1}, {0.125f, 0}, {0.125f, 0}, {0.125f, 1}};
    // On a toggle 0.3 is added to the timer, so the overshoot carries over. From 0.3 it goes to
    // 0.05, then to -0.075, which toggles and becomes 0.225, then 0.1, then -0.025, which toggles
    // again. A timer simply set back to 0.3 would stand at 0.05 after the fourth step and leave
    // the caret hidden.
    for (const auto& step : steps) {
        box.Update(step.dt);
        EXPECT_EQ(box.caretShown, step.shown);
    }
    box.blinkTimer = 0.125f;        // reaching exactly 0 toggles too
    box.Update(0.125f);
    EXPECT_EQ(box.caretShown, 0);
    EXPECT_FLOAT_EQ(box.blinkTimer, 0.3f);

    // With blinking off, Update changes neither the caret nor the timer, even for a step longer
    // than the whole period.
    box.blinking = 0;
    box.Update(1.0f);
    EXPECT_EQ(box.caretShown, 0);
    EXPECT_FLOAT_EQ(box.blinkTimer, 0.3f);
}

TEST_F(TextBoxTest, EnterCommitsClearsTheFocusAndGivesTheKeyboardBack) {
    // The commit handler captures nothing, so its results go into statics. They are reset here
    // because statics outlive a single run of the test, and -1 tells "never called" from a
    // recorded 0.
    static i32 commits;
    static i32 ignoredDuringCommit;
    commits = 0;
    ignoredDuringCommit = -1;
    TweakWindow* desktop = new TweakWindow();
    desktop->width = 300;
    desktop->height = 300;
    KvTweakGui::AddTopLevel(desktop);
    TweakTextBox* box = new TweakTextBox();
    box->x = 10;
    box->y = 10;
    box->width = 84;
    box->height = 21;
    desktop->AddChild(box);
    box->onCommit = [](TweakWindow* w) {
        commits += 1;
        ignoredDuringCommit = KvTweakGui::focused == nullptr ? 0 : 1;
    };

    // The point 20, 15 lies inside the box, which spans 10 to 94 by 10 to 31, so the press focuses
    // it and the following characters reach it through KvTweakGui.
    KvTweakGui::OnLeftButtonDown(20, 15);
    KvTweakGui::OnChar('4');
    KvTweakGui::OnChar('2');
    KvTweakGui::OnKeyDown(kLeft);
    EXPECT_EQ(Text(*box), "42");
    EXPECT_EQ(input.ignoreKeyboard, 1);
    KvFakeTweakPlatform::Get().shift = true;
    // The plain Left took caret and anchor from 2 to 1; this one moves the caret alone and selects
    // the "4". Enter must not replace that selection as a typed character would: the text stays
    // "42" and the anchor drops to the caret at 0.
    KvTweakGui::OnKeyDown(kLeft);
    EXPECT_EQ(box->anchor, 1);
    EXPECT_EQ(box->caret, 0);
    KvTweakGui::OnChar(13);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(ignoredDuringCommit, 0);      // the focus is gone before the commit
    EXPECT_EQ(KvTweakGui::focused, nullptr);
    EXPECT_EQ(input.ignoreKeyboard, 0);
    EXPECT_EQ(box->anchor, 0);
    EXPECT_EQ(box->blinking, 0);
    EXPECT_EQ(box->caretShown, 0);
    EXPECT_EQ(box->blinkTimer, 0.0f);
    KvTweakGui::OnChar('9');                // nothing has the focus now
    EXPECT_EQ(Text(*box), "42");
}

TEST_F(TextBoxTest, CursorIsAlwaysTheIBeam) {
    TweakTextBox box;
    // The handler tries to choose another cursor, so the check fails if the box lets it decide the
    // result.
    box.onGetCursor = [](TweakWindow*) { KvTweakGui::cursorKind = KvTweakGui::kCursorSizeAll; };
    EXPECT_EQ(box.GetCursorKind(), KvTweakGui::kCursorIBeam);
}

// One text box as the top-level window. Its text area starts at 14, 21 (position plus margins) and
// measures 80 x 20, the box size less the margins, which is where the numbers in the expected
// lines come from.
class TextBoxDrawTest : public TweakTest {
protected:
    TweakTextBox* box = nullptr;

    void SetUp() override {
        TweakTest::SetUp();
        box = new TweakTextBox();
        box->x = 10;
        box->y = 20;
        box->width = 84;
        box->height = 21;
        box->marginX = 4;
        box->marginY = 1;
        box->fillColour = 0xFF707DE3;
        box->textColour = 0xFFFFFFFF;
        KvTweakGui::AddTopLevel(box);
    }
};

TEST_F(TextBoxDrawTest, FocusedBoxDrawsTextSelectionBandSelectedTextAndCaret) {
    KvTweakText::Set(&box->text, u"12.5");
    KvTweakGui::focused = box;
    box->anchor = 0;
    box->caret = 4;
    box->caretShown = 1;
    KvTweakGui::Draw();
    // The whole text is drawn first in the text colour. The band then covers the selected part,
    // one pixel below the text area's top and two above its bottom, and the selected text is drawn
    // again over it; without that second pass white text would vanish in the white band. The caret
    // comes last and is two pixels wide.
    const Lines expected = {
        "FillViewportRect 10 20 94 41 FF707DE3",
        "RenderText 12.5 80 20 Arial 16 0 0",
        "CopyPixelsToTexture ui0 80 20",
        "DrawUiQuad 14 21 94 41 12 FFFFFFFF ui0",
        "FillViewportRect 14 22 42 39 FFFFFFFF",      // the band: 4 characters, 28 pixels
        "RenderText 12.5 28 20 Arial 16 0 0",
        "CopyPixelsToTexture ui0 28 20",
        "DrawUiQuad 14 21 42 41 12 FFFFFFFF ui0",
        "FillViewportRect 41 22 43 39 FF89C4FE",      // the caret: 28 - 1 after the margin
    };
    EXPECT_EQ(UiTrace(), expected);
    // The selected text was the last into the scratch texture, in its own colour.
    const KvFakeTexture* scratch = KvFakeDevice::Find(KvUiTextures::Texture(KvUiTextures::kScratch));
    ASSERT_NE(scratch, nullptr);
    // The text's colour sits in the texels, while the quad's own colour stays white. The scratch
    // texture is 256 texels wide, so the second index is row 17, column 27: below the 16 pixel
    // high text, with the same colour but alpha 0.
    EXPECT_EQ(scratch->texels[0], 0xFF707DE3u);                     // inside the '1'
    EXPECT_EQ(scratch->texels[17 * 256 + 27], 0x00707DE3u);         // below the text: transparent
}

TEST_F(TextBoxDrawTest, SelectionShowsOnlyWhileFocused) {
    KvTweakText::Set(&box->text, u"12.5");
    box->anchor = 0;
    box->caret = 4;
    KvTweakGui::Draw();
    // A text costs three trace lines (render, copy, quad), which with the fill makes four. A band
    // or a caret would add more.
    EXPECT_EQ(UiTrace().size(), 4u);      // fill and text only
}

struct CutCase {
    const char* what;
    i32 anchor, caret, caretShown;
    Lines expected;     // after the fill and the text
};

TEST_F(TextBoxDrawTest, SelectionAndCaretAreCutAtTheBoxWidth) {
    // The box now ends at x 40, which leaves 26 pixels after the margin. Gap 3 is at 21 and shows
    // its caret at 14 + 21 - 1 = 34; gap 4 is at 28 and is hidden. At gap 0 the one pixel step
    // back is not taken, so the caret starts at 14. The selection from gap 1 runs from 21 and is
    // cut from 56 to 40, so its text is rendered 19 wide.
    box->width = 30;
    KvTweakText::Set(&box->text, u"abcdef");     // extents 7 .. 42
    KvTweakGui::focused = box;
    const CutCase cases[] = {
        {"caret inside", 3, 3, 1, {"FillViewportRect 34 22 36 39 FF89C4FE"}},
        {"caret at the edge is hidden", 4, 4, 1, {}},
        {"caret at 0", 0, 0, 1, {"FillViewportRect 14 22 16 39 FF89C4FE"}},
        {"selection cut to the width",
         1,
         6,
         0,
         {"FillViewportRect 21 22 40 39 FFFFFFFF", "RenderText bcdef 19 20 Arial 16 0 0", "CopyPixelsToTexture ui0 19 20",
          "DrawUiQuad 21 21 40 41 12 FFFFFFFF ui0"}},
        {"selection starting past the width shows nothing", 5, 6, 0, {}},
    };
    for (const CutCase& c : cases) {
        ClearDrawTrace();
        box->anchor = c.anchor;
        box->caret = c.caret;
        box->caretShown = c.caretShown;
        KvTweakGui::Draw();
        Lines lines = UiTrace();
        // This must hold before the erase below, which would run past the end of a shorter trace.
        ASSERT_GE(lines.size(), 4u) << c.what;
        lines.erase(lines.begin(), lines.begin() + 4);
        EXPECT_EQ(lines, c.expected) << c.what;
    }
}

TEST_F(TextBoxDrawTest, LongTypedTextMeasuresEveryCharacter) {
    // Typed text has no bound; the extents follow its length.
    KvTweakGui::focused = box;
    for (i32 i = 0; i < 2000; ++i) {
        box->OnChar('8');
    }
    box->anchor = 0;
    box->caretShown = 1;
    KvTweakGui::Draw();
    EXPECT_EQ(box->text.length, 2000);
    EXPECT_EQ(box->caret, 2000);
    // Gap 1500 is 10500 pixels after the margin of 4. Four pixels more pass the half of the next
    // character, so the nearest gap is 1501.
    EXPECT_EQ(box->CharIndexAt(4 + 7 * 1500 + 4), 1501);
}

}
