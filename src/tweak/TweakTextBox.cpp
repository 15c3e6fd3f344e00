// The text box: drawing with selection and caret, the caret's blink, and
// editing with the keyboard and the mouse.

#include "tweak/TweakTextBox.h"

#include "graphics/KvGuiDraw.h"
#include "tweak/KvTweakGui.h"
#include "tweak/KvTweakPlatform.h"
#include "tweak/KvUiText.h"

#include <cstdlib>

namespace {

i32 Min(i32 a, i32 b) {
    return a < b ? a : b;
}

i32 Max(i32 a, i32 b) {
    return a > b ? a : b;
}

// The text's extents, sized to its length (typed text has no bound):
// at(i) is the width of the first i + 1 characters, at(-1) = 0.
struct Extents {
    i32* widths = nullptr;
    i32 count = 0;

    Extents(const TweakTextBox* box) : count(box->text.length) {
        if (count > 0) {
            // The zeroed block means that a width the measuring leaves unwritten reads as 0. An
            // empty text allocates nothing, and At then answers 0 for every index.
            widths = static_cast<i32*>(std::calloc(static_cast<size_t>(count), sizeof(i32)));
            if (widths == nullptr) {
                std::abort();
            }
            MeasureUiTextExtents(KvTweakText::Get(&box->text), widths, count, box->fontFace, box->fontHeight,
                                 box->bold, box->italic);
        }
    }
    ~Extents() {
        std::free(widths);
    }
    // The destructor frees widths, so a copy would free the same block twice.
    Extents(const Extents&) = delete;
    Extents& operator=(const Extents&) = delete;

    // Index -1 is a valid question, the width before the first character, so callers can ask for
    // At(i - 1) without a special case.
    i32 At(i32 index) const {
        return index < 0 || index >= count ? 0 : widths[index];
    }
};

}

TweakTextBox::~TweakTextBox() {
    KvTweakText::Free(&text);
}

// Clamping comes first because the text may have become shorter since the caret and anchor were
// set. The extents are measured only when a selection or caret has to be placed.
void TweakTextBox::Draw(i32 parentX, i32 parentY) {
    ClampToText();
    const i32 X = x + parentX;
    const i32 Y = y + parentY;
    DrawBackground(parentX, parentY);
    const char16_t* units = KvTweakText::Get(&text);
    DrawUiText(units, X + marginX, Y + marginY, width - marginX, fontFace, fontHeight, textColour, bold, italic,
               height - marginY);

    const bool selection = KvTweakGui::focused == this && anchor != caret;
    if (selection || caretShown != 0) {
        const Extents e(this);
        if (selection) {
            const i32 lo = Min(anchor, caret);
            const i32 hi = Max(anchor, caret);
            const i32 start = lo == 0 ? 0 : e.At(lo - 1);
            // After the clamp, differing ends mean hi is at least 1. With widths 7, 15, 22, anchor
            // 1 and caret 3, the band starts at 7 and is 22 - 7 = 15 long.
            i32 length = e.At(hi - 1) - start;
            if (marginX + start + length > width) {
                length = width - marginX - start;
            }
            // A selection that begins past the box's right edge shows nothing
            // (a negative length would draw a band outside the box).
            if (length > 0) {
                const i32 left = X + marginX + start;
                // The band covers the text drawn above, so the selected characters are drawn again
                // over it in their own colour, starting at lo.
                FillViewportRect(left, Y + 2, left + length, Y + height - 2, kSelectionBand);
                DrawUiText(units + Min(lo, text.length), left, Y + marginY, length, fontFace, fontHeight,
                           kSelectedText, bold, italic, height - marginY);
            }
        }
        if (caretShown != 0) {
            // The caret sits one pixel left of the boundary it marks: with widths 7, 15, 22 and
            // caret 2 it starts at 14. Before the first character it is at 0.
            const i32 cx = caret > 0 ? e.At(Min(caret, text.length) - 1) - 1 : 0;
            if (marginX + cx < width) {
                const i32 left = X + marginX + cx;
                FillViewportRect(left, Y + 2, left + 2, Y + height - 2, kCaretColour);
            }
        }
    }
    DrawForeground(parentX, parentY);
}

// Counts the characters whose midpoint lies at or left of localX. With marginX 4 and widths 8 and
// 16 the midpoints are 8 and 16, so localX 7 gives 0, 8 to 15 give 1, and 16 or more gives 2, the
// text's end.
i32 TweakTextBox::CharIndexAt(i32 localX) {
    const Extents e(this);
    i32 i = 0;
    while (i < text.length && marginX + e.At(i - 1) + (e.At(i) - e.At(i - 1)) / 2 <= localX) {
        ++i;
    }
    return i;
}

i32 TweakTextBox::GetCursorKind() {
    return KvTweakGui::kCursorIBeam;
}

void TweakTextBox::OnLeftDown(i32 x, i32 y) {
    ClampToText();
    TakeFocus();
    blinkTimer = kBlinkSeconds;
    blinking = 1;
    caretShown = 1;
    // This follows TakeFocus because OnLoseFocus ends by clearing the same flag; set earlier, it
    // could be undone by a text box that loses the focus in this click.
    KvTweakGui::SetKeyboardIgnored(1);
    caret = CharIndexAt(x);
    dragSelecting = 1;
    // With Shift held the anchor stays, so the click extends the selection from it. Otherwise the
    // selection restarts empty at the caret.
    if (!KvTweakPlatform::ShiftHeld()) {
        anchor = caret;
    }
}

// Stops the blink and hides the caret before the commit callback, which still runs with the game's
// keyboard input suspended. OnChar also calls this directly for Enter.
void TweakTextBox::OnLoseFocus() {
    blinkTimer = 0.0f;
    blinking = 0;
    caretShown = 0;
    if (onCommit != nullptr) {
        onCommit(this);
    }
    KvTweakGui::SetKeyboardIgnored(0);
}

void TweakTextBox::Update(float dt) {
    if (blinking == 0) {
        return;
    }
    blinkTimer -= dt;
    if (!(blinkTimer > 0.0f)) {
        caretShown = caretShown != 0 ? 0 : 1;
        // Adding the period instead of assigning it keeps the overshoot, so the rhythm does not
        // drift: with a period of 0.5, a timer at -0.02 goes on from 0.48. One call toggles at
        // most once.
        blinkTimer += kBlinkSeconds;
    }
}

// Keeps both ends within 0 to text.length, the range the editing code relies on: a caret of 9 in a
// text of 4 becomes 4.
void TweakTextBox::ClampToText() {
    caret = Max(0, Min(caret, text.length));
    anchor = Max(0, Min(anchor, text.length));
}

// Works for either drag direction: in "hello" with anchor 4 and caret 1, characters 1 to 3 go,
// leaving "ho" with both ends at 1. Without a selection the range is empty, so OnChar can call it
// before every insertion.
void TweakTextBox::DeleteSelection() {
    const i32 lo = Min(anchor, caret);
    const i32 hi = Max(anchor, caret);
    KvTweakText::Erase(&text, lo, hi);
    caret = lo;
    anchor = lo;
}

void TweakTextBox::OnChar(u32 code) {
    ClampToText();
    if (code == kCharBackspace) {
        if (anchor != caret) {
            DeleteSelection();
        } else if (caret > 0) {
            KvTweakText::Erase(&text, caret - 1, caret);
            caret -= 1;
            anchor = caret;
        }
        return;
    }
    if (code == kCharEnter) {
        anchor = caret;
        // The focus is cleared before OnLoseFocus, so the commit callback already finds no focused
        // window. Enter itself is not inserted.
        KvTweakGui::focused = nullptr;
        OnLoseFocus();
        return;
    }
    // Typing replaces the selection. This leaves the caret at the selection's start, which is
    // where the new unit goes.
    DeleteSelection();
    const char16_t unit = static_cast<char16_t>(code);
    KvTweakText::Insert(&text, caret, &unit, 1);
    caret += 1;
    anchor = caret;
}

void TweakTextBox::OnKeyDown(u32 virtualKey, i32 shiftHeld) {
    ClampToText();
    const i32 before = caret;
    const i32 length = text.length;
    bool moves = true;
    switch (virtualKey) {
    case kKeyLeft:
        if (caret > 0) {
            caret -= 1;
        }
        break;
    case kKeyRight:
        if (caret < length) {
            caret += 1;
        }
        break;
    case kKeyHome:
        caret = 0;
        break;
    case kKeyEnd:
        caret = length;
        break;
    case kKeyDelete: {
        moves = false;
        const i32 lo = Min(anchor, caret);
        // Nothing lies to the right when the lower end is at the text's end. A real selection
        // passes this test, since its lower end is below its upper one.
        if (lo >= length) {
            break;
        }
        if (anchor != caret) {
            DeleteSelection();
        } else {
            KvTweakText::Erase(&text, caret, caret + 1);
            anchor = caret;
        }
        break;
    }
    default:
        return;
    }
    // Without Shift the selection collapses onto the moved caret: anchor 1 and caret 4 become 3
    // and 3 after Left. Delete is excluded because it has already set the anchor.
    if (moves && shiftHeld != 1) {
        anchor = caret;
    }
    // A moved caret is shown for a full period, so it stays visible while a key repeats. Left at
    // position 0 leaves the blink alone.
    if (caret != before) {
        caretShown = 1;
        blinkTimer = kBlinkSeconds;
    }
}

// Only the caret follows the pointer during a drag; the anchor stays where OnLeftDown put it, and
// the text between them is the selection.
void TweakTextBox::OnMouseMove(i32 x, i32 y) {
    if (dragSelecting != 0) {
        caret = CharIndexAt(x);
    }
}

void TweakTextBox::OnLeftUp(i32 x, i32 y) {
    dragSelecting = 0;
}

// Selects the whole text with the caret at its end. It does not set dragSelecting, so it starts no
// drag that would shrink the selection.
void TweakTextBox::OnDoubleClick(i32 x, i32 y) {
    anchor = 0;
    caret = text.length;
    caretShown = 1;
    blinkTimer = kBlinkSeconds;
}
