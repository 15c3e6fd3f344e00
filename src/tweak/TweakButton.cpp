// The push button: its nine-slice look and its press, drag-off and release.

#include "tweak/TweakButton.h"

#include "graphics/KvGuiDraw.h"
#include "tweak/KvUiText.h"

namespace {

constexpr u32 kUnchanged = 0xFFFFFFFFu;
constexpr i32 kSunkenOffset = 2;

// The enumerators are texture indices and count up from kButtonUpperLeft, so their order has to
// match the table: UpperLeft is 7, LowerRight 14 and Fill 15. The assertion below fails if a piece
// is added or dropped.
enum Piece : i32 {
    UpperLeft = KvUiTextures::kButtonUpperLeft,
    UpperCentre,
    UpperRight,
    CentreLeft,
    CentreRight,
    LowerLeft,
    LowerCentre,
    LowerRight,
    Fill,
};
static_assert(Fill == KvUiTextures::kButtonFill, "nine-slice textures");

struct Size {
    i32 w;
    i32 h;
};

Size SizeOf(i32 index) {
    Size size;
    KvUiTextures::Size(index, &size.w, &size.h);
    return size;
}

void Quad(i32 left, i32 top, i32 w, i32 h, i32 flags, i32 index) {
    DrawUiQuad(left, top, left + w, top + h, flags, kUnchanged, KvUiTextures::Texture(index));
}

}

TweakButton::~TweakButton() {
    KvTweakText::Free(&label);
}

// A latched button stays sunken whatever the pointer does. A pressed one rises while the pointer
// is dragged off and sinks again when it returns, because OnMouseMove keeps pointerOutside
// current.
bool TweakButton::Sunken() const {
    return latched != 0 || (pressed != 0 && pointerOutside == 0);
}

// Draws corners, edges, fill and then the icon or caption, so the content lies on top. Right and
// bottom pieces are placed back from the far edge by their own size, and the edges and fill take
// up what the corners leave.
void TweakButton::Draw(i32 parentX, i32 parentY) {
    const i32 X = x + parentX;
    const i32 Y = y + parentY;
    const bool sunken = Sunken();
    // The sunken look draws the opposite pieces mirrored; every sum below
    // uses the named pieces' sizes, whichever texture is drawn.
    const Size ul = SizeOf(UpperLeft);
    const Size ur = SizeOf(UpperRight);
    const Size ll = SizeOf(LowerLeft);
    const Size lr = SizeOf(LowerRight);

    const i32 topLeft = sunken ? LowerRight : UpperLeft;
    const i32 topRight = sunken ? LowerLeft : UpperRight;
    const i32 bottomLeft = sunken ? UpperRight : LowerLeft;
    const i32 bottomRight = sunken ? UpperLeft : LowerRight;
    // 3 joins the two mirror bits used singly below, 2 for the top and bottom edges and 1 for the
    // sides. A corner needs both, since its replacement comes from the diagonally opposite corner.
    const i32 cornerFlags = sunken ? 3 : 0;
    Size s = SizeOf(topLeft);
    Quad(X, Y, s.w, s.h, cornerFlags, topLeft);
    s = SizeOf(topRight);
    Quad(X + width - s.w, Y, s.w, s.h, cornerFlags, topRight);
    s = SizeOf(bottomLeft);
    Quad(X, Y + height - s.h, s.w, s.h, cornerFlags, bottomLeft);
    s = SizeOf(bottomRight);
    Quad(X + width - s.w, Y + height - s.h, s.w, s.h, cornerFlags, bottomRight);

    const i32 topEdge = sunken ? LowerCentre : UpperCentre;
    const i32 bottomEdge = sunken ? UpperCentre : LowerCentre;
    const i32 leftEdge = sunken ? CentreRight : CentreLeft;
    const i32 rightEdge = sunken ? CentreLeft : CentreRight;
    const i32 horizontalFlags = (sunken ? 2 : 0) | 4;
    const i32 verticalFlags = (sunken ? 1 : 0) | 8;
    // With a width of 100 and corners 4 wide, the edge is 92 long. On a button no wider than its
    // two corners the length is zero or negative and the edge is left out.
    const i32 topLength = width - ul.w - ur.w;
    if (topLength > 0) {
        s = SizeOf(topEdge);
        Quad(X + ul.w, Y, topLength, s.h, horizontalFlags, topEdge);
    }
    const i32 bottomLength = width - ll.w - lr.w;
    if (bottomLength > 0) {
        s = SizeOf(bottomEdge);
        Quad(X + ll.w, Y + height - s.h, bottomLength, s.h, horizontalFlags, bottomEdge);
    }
    const i32 leftLength = height - ul.h - ll.h;
    if (leftLength > 0) {
        s = SizeOf(leftEdge);
        Quad(X, Y + ul.h, s.w, leftLength, verticalFlags, leftEdge);
    }
    const i32 rightLength = height - ur.h - lr.h;
    if (rightLength > 0) {
        s = SizeOf(rightEdge);
        Quad(X + width - s.w, Y + ur.h, s.w, rightLength, verticalFlags, rightEdge);
    }
    // The fill starts at the upper-left corner's inner point and ends at the lower-right corner's,
    // so only those two sizes count.
    const i32 fillW = width - ul.w - lr.w;
    const i32 fillH = height - ul.h - lr.h;
    if (fillW > 0 && fillH > 0) {
        Quad(X + ul.w, Y + ul.h, fillW, fillH, 12, Fill);
    }

    // Icon and caption shift 2 pixels right and down with the sunken look, so they appear to move
    // with the surface.
    const i32 offset = sunken ? kSunkenOffset : 0;
    if (icon >= 0) {
        s = SizeOf(icon);
        // The halves are rounded down separately: a 16-pixel icon on a button 101 wide starts at
        // 50 - 8 = 42.
        Quad(X + (width / 2 - s.w / 2) + offset, Y + (height / 2 - s.h / 2) + offset, s.w, s.h, 0, icon);
    } else {
        const char16_t* caption = KvTweakText::Get(&label);
        i32 tw;
        i32 th;
        // The measured size serves both to centre the caption and as its box, so the box is no
        // larger than the text.
        MeasureUiText(caption, fontFace, fontHeight, bold, italic, &tw, &th);
        DrawUiText(caption, X + (width / 2 - tw / 2) + offset, Y + (height / 2 - th / 2) + offset, tw, fontFace,
                   fontHeight, textColour, bold, italic, th);
    }
}

// The parameters hide the window's own x and y: here they are the pointer's position local to the
// button. The press begins with the pointer inside, so the button looks sunken at once.
void TweakButton::OnLeftDown(i32 x, i32 y) {
    TakeFocus();
    pressed = 1;
    pointerOutside = 0;
}

void TweakButton::OnMouseMove(i32 x, i32 y) {
    if (pressed != 0) {
        // The right and bottom limits are exclusive: on a button 80 wide, x = 79 is inside and x =
        // 80 is outside.
        pointerOutside = (x >= 0 && x < width && y >= 0 && y < height) ? 0 : 1;
    }
}

// The callback runs while pressed is still 1, and both fields are written after it returns, so the
// callback must not delete the button. A release with the pointer outside cancels the click but
// still ends the press.
void TweakButton::OnLeftUp(i32 x, i32 y) {
    if (pointerOutside == 0 && onClick != nullptr) {
        onClick(this);
    }
    pressed = 0;
    pointerOutside = 0;
}
