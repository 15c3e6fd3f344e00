// The widgets' drawing, compared quad by quad with hand-worked geometry:
// the framed look, fills and clipped children, the nine-slice button in
// both looks, pictures, labels and the game display; and the children's
// order and destruction.

#include "KvTweakTestSupport.h"

#include "graphics/KvLevelView.h"
#include "tweak/KvTweakGui.h"
#include "tweak/KvUiText.h"
#include "tweak/TweakButton.h"
#include "tweak/TweakGameDisp.h"
#include "tweak/TweakLabel.h"
#include "tweak/TweakPicture.h"
#include "tweak/TweakWindow.h"

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Distinct sizes, so that a piece drawn from the wrong texture or with the
// wrong measure shows.
const std::vector<KvUiTextureSize> kFrameTextures = {
    {1, 12, 10},    // border corner
    {2, 6, 16},     // border, left and right
    {3, 16, 4},     // border, top and bottom
    {4, 14, 14},    // shadow corner
    {5, 8, 16},     // shadow, right
    {6, 16, 8},     // shadow, bottom
};

// Each entry is a texture index with its width and height. The sizes matter to the results below,
// because the corners decide where the edges and the fill begin and end.
const std::vector<KvUiTextureSize> kButtonTextures = {
    {7, 4, 3},      // upper-left
    {8, 8, 5},      // upper-centre
    {9, 6, 4},      // upper-right
    {10, 2, 8},     // centre-left
    {11, 3, 8},     // centre-right
    {12, 5, 6},     // lower-left
    {13, 8, 2},     // lower-centre
    {14, 7, 5},     // lower-right
    {15, 8, 8},     // fill
    {16, 10, 9},    // an icon
};

// Searching backward from position 0 can match at the start of the line only, so this is a
// starts-with test. The kept lines stay in drawing order.
std::vector<std::string> WithPrefix(const Lines& lines, const std::string& prefix) {
    Lines out;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

class WidgetsTest : public TweakTest {};

// The order is the point: the shadow lies under the fill, and the border is drawn after the
// children, so that it covers whatever they put on the edge.
TEST_F(WidgetsTest, FramedWindowDrawsShadowFillChildrenThenBorder) {
    GiveUiTextures(kFrameTextures);
    TweakWindow* window = new TweakWindow();
    window->x = 10;
    window->y = 20;
    window->width = 100;
    window->height = 50;
    window->framed = 1;
    window->fillColour = 0xFF112233;
    TweakWindow* child = new TweakWindow();
    child->x = 3;
    child->y = 4;
    child->width = 5;
    child->height = 6;
    child->fillColour = 0x01000000;     // any alpha but 0 draws
    window->AddChild(child);
    KvTweakGui::AddTopLevel(window);

    KvTweakGui::Draw();
    // The edges stop 8 pixels short of the window's corners whatever the corner texture's size:
    // the top border runs from 10 + 8 = 18 to 110 - 8 = 102. The shadow's edges do the same, moved
    // by 5. The number after the coordinates is 1 for a right corner, 2 for a lower one and 3 for
    // both, since one corner texture serves them all; edges running across have 4 and edges
    // running down have 8.
    const Lines expected = {
        // Shadow: corners centred on the corners moved by (5, 5), no top-left.
        "DrawUiQuad 108 18 122 32 1 FFFFFFFF ui4",
        "DrawUiQuad 8 68 22 82 2 FFFFFFFF ui4",
        "DrawUiQuad 108 68 122 82 3 FFFFFFFF ui4",
        "DrawUiQuad 23 71 107 79 4 FFFFFFFF ui6",
        "DrawUiQuad 111 33 119 67 8 FFFFFFFF ui5",
        "FillViewportRect 10 20 110 70 FF112233",
        "FillViewportRect 13 24 18 30 01000000",
        // Border centred on the edges.
        "DrawUiQuad 4 15 16 25 0 FFFFFFFF ui1",
        "DrawUiQuad 104 15 116 25 1 FFFFFFFF ui1",
        "DrawUiQuad 4 65 16 75 2 FFFFFFFF ui1",
        "DrawUiQuad 104 65 116 75 3 FFFFFFFF ui1",
        "DrawUiQuad 18 18 102 22 4 FFFFFFFF ui3",
        "DrawUiQuad 18 68 102 72 4 FFFFFFFF ui3",
        "DrawUiQuad 7 28 13 62 8 FFFFFFFF ui2",
        "DrawUiQuad 107 28 113 62 8 FFFFFFFF ui2",
    };
    EXPECT_EQ(UiTrace(), expected);
}

TEST_F(WidgetsTest, FrameEdgesOfANarrowWindowAreDrawnInverted) {
    GiveUiTextures(kFrameTextures);
    TweakWindow* window = new TweakWindow();
    window->x = 10;
    window->y = 20;
    window->width = 10;
    window->height = 50;
    window->framed = 1;
    KvTweakGui::AddTopLevel(window);

    KvTweakGui::Draw();
    // The indices below follow the drawing order: shadow corners 0 to 2, shadow bottom 3 and right
    // 4, border corners 5 to 8, then top 9, bottom 10, left 11 and right 12.
    const Lines quads = UiTrace();
    // Shadow bottom: from X + 8 + 5 = 23 to X + 10 - 8 + 5 = 17.
    EXPECT_EQ(quads[3], "DrawUiQuad 23 71 17 79 4 FFFFFFFF ui6");
    // Border top and bottom: from X + 8 = 18 to X + 10 - 8 = 12.
    EXPECT_EQ(quads[9], "DrawUiQuad 18 18 12 22 4 FFFFFFFF ui3");
    EXPECT_EQ(quads[10], "DrawUiQuad 18 68 12 72 4 FFFFFFFF ui3");
    EXPECT_EQ(quads.size(), 13u);     // nothing skipped, no fill (alpha 0)
}

TEST_F(WidgetsTest, ClippedChildrenDrawAtTheViewportOriginAndTheClientAreaComesBack) {
    TweakWindow* outer = new TweakWindow();
    outer->x = 100;
    outer->y = 50;
    outer->width = 300;
    outer->height = 300;
    TweakWindow* clip = new TweakWindow();
    clip->x = 30;
    clip->y = 40;
    clip->width = 50;
    clip->height = 60;
    // The clip window gets its own viewport at its absolute position, 100 + 30 and 50 + 40.
    // Coordinates start again at 0 inside it, so the child is drawn at 5, 6 and not at 135, 96.
    // The full viewport has to come back afterwards, or later windows would be drawn shifted and
    // cut.
    clip->clipChildren = 1;
    TweakWindow* child = new TweakWindow();
    child->x = 5;
    child->y = 6;
    child->width = 10;
    child->height = 10;
    child->fillColour = 0xFF00FF00;
    clip->AddChild(child);
    outer->AddChild(clip);
    KvTweakGui::AddTopLevel(outer);

    KvTweakGui::Draw();
    const Lines expected = {
        "SetDeviceViewport 130 90 50 60",
        "FillViewportRect 5 6 15 16 FF00FF00",
        "SetDeviceViewport 0 0 592 560",
    };
    EXPECT_EQ(UiTrace(), expected);
}

TEST_F(WidgetsTest, ClipViewportIsCutAtTheClientAreasRightAndBottomEdges) {
    TweakWindow* clip = new TweakWindow();
    clip->x = 580;
    clip->y = 550;
    clip->width = 50;
    clip->height = 60;
    clip->clipChildren = 1;
    KvTweakGui::AddTopLevel(clip);
    KvTweakGui::Draw();
    // The client area is 592 x 560, so 592 - 580 = 12 columns and 560 - 550 = 10 rows remain of
    // the 50 x 60 window.
    EXPECT_EQ(UiTrace()[0], "SetDeviceViewport 580 550 12 10");
}

// Both conditions must hold at once, and a position equal to the edge already counts as past it. A
// window beyond a single edge still issues its fill.
TEST_F(WidgetsTest, WindowIsSkippedOnlyWhenPastBothTheRightAndTheBottomEdge) {
    struct Case {
        i32 x, y;
        bool drawn;
    };
    const Case cases[] = {
        {592, 560, false},
        {600, 0, true},         // past the right edge only
        {0, 560, true},         // past the bottom only
        {591, 559, true},
    };
    for (const Case& c : cases) {
        ClearDrawTrace();
        TweakWindow window;
        window.x = c.x;
        window.y = c.y;
        window.fillColour = 0xFF000000;
        // The window is drawn directly with a parent origin of 0, 0, so its own position is the
        // absolute one. One trace line means the fill was drawn.
        window.Draw(0, 0);
        EXPECT_EQ(DrawTrace().size(), c.drawn ? 1u : 0u) << c.x << "," << c.y;
    }
}

// Hiding a picture hides its whole subtree: the child has an opaque fill, so the empty trace shows
// that it was not reached either.
TEST_F(WidgetsTest, HiddenPictureDrawsNeitherItselfNorItsChildren) {
    TweakPicture* picture = new TweakPicture();
    picture->x = 10;
    picture->y = 20;
    picture->width = 40;
    picture->height = 30;
    picture->texture = 21;
    TweakWindow* child = new TweakWindow();
    child->fillColour = 0xFFFFFFFF;
    picture->AddChild(child);
    KvTweakGui::AddTopLevel(picture);

    picture->visible = 0;
    KvTweakGui::Draw();
    EXPECT_TRUE(DrawTrace().empty());

    picture->visible = 1;
    // The child keeps the default place and size, 0, 0 and 32 x 32. Its fill reaches y 52 although
    // the picture ends at 50, because children are not clipped unless clipChildren is set.
    KvTweakGui::Draw();
    const Lines expected = {
        "DrawUiQuad 10 20 50 50 0 FFFFFFFF ui21",     // stretched over the window
        "FillViewportRect 10 20 42 52 FFFFFFFF",
    };
    EXPECT_EQ(UiTrace(), expected);
}

TEST_F(WidgetsTest, PictureWithoutTextureDrawsOnlyItsBackground) {
    TweakPicture picture;
    picture.fillColour = 0xFF010203;
    // A texture of -1 means no picture. Draw must then leave the quad out and still paint the
    // background, here 32 x 32 at the origin it is given.
    EXPECT_EQ(picture.texture, -1);
    picture.Draw(5, 6);
    EXPECT_EQ(UiTrace(), Lines{"FillViewportRect 5 6 37 38 FF010203"});
}

// One button state and the whole trace it should give. The three flags are set directly, so no
// mouse handling takes part.
struct ButtonCase {
    const char* what;
    i32 latched, pressed, outside;
    i32 icon;
    Lines expected;
};

TEST_F(WidgetsTest, ButtonNineSliceRaisedAndSunken) {
    GiveUiTextures(kButtonTextures);
    // The button covers 100, 200 to 140, 230. Each edge spans the room between its two corners:
    // the top runs from 100 + 4 to 140 - 6, the left side from 200 + 3 to 230 - 6. The fill is
    // inset by the upper-left corner (4, 3) and the lower-right one (7, 5).
    const Lines raised = {
        "DrawUiQuad 100 200 104 203 0 FFFFFFFF ui7",
        "DrawUiQuad 134 200 140 204 0 FFFFFFFF ui9",
        "DrawUiQuad 100 224 105 230 0 FFFFFFFF ui12",
        "DrawUiQuad 133 225 140 230 0 FFFFFFFF ui14",
        "DrawUiQuad 104 200 134 205 4 FFFFFFFF ui8",
        "DrawUiQuad 105 228 133 230 4 FFFFFFFF ui13",
        "DrawUiQuad 100 203 102 224 8 FFFFFFFF ui10",
        "DrawUiQuad 137 204 140 225 8 FFFFFFFF ui11",
        "DrawUiQuad 104 203 133 225 12 FFFFFFFF ui15",
    };
    // Opposite pieces mirrored; the sums keep the named pieces' sizes.
    const Lines sunken = {
        "DrawUiQuad 100 200 107 205 3 FFFFFFFF ui14",
        "DrawUiQuad 135 200 140 206 3 FFFFFFFF ui12",
        "DrawUiQuad 100 226 106 230 3 FFFFFFFF ui9",
        "DrawUiQuad 136 227 140 230 3 FFFFFFFF ui7",
        "DrawUiQuad 104 200 134 202 6 FFFFFFFF ui13",
        "DrawUiQuad 105 225 133 230 6 FFFFFFFF ui8",
        "DrawUiQuad 100 203 103 224 9 FFFFFFFF ui11",
        "DrawUiQuad 138 204 140 225 9 FFFFFFFF ui10",
        "DrawUiQuad 104 203 133 225 12 FFFFFFFF ui15",
    };
    // The lines are taken by value, so the shared raised or sunken list stays unchanged and each
    // case gets a copy ending in its icon.
    auto with = [](Lines lines, const std::string& extra) {
        lines.push_back(extra);
        return lines;
    };
    // Icon 10 x 9 in 40 x 30: (20 - 5, 15 - 4), 2 further when sunken.
    const ButtonCase cases[] = {
        {"raised icon", 0, 0, 0, 16, with(raised, "DrawUiQuad 115 211 125 220 0 FFFFFFFF ui16")},
        {"latched", 1, 0, 0, 16, with(sunken, "DrawUiQuad 117 213 127 222 0 FFFFFFFF ui16")},
        {"pressed inside", 0, 1, 0, 16, with(sunken, "DrawUiQuad 117 213 127 222 0 FFFFFFFF ui16")},
        {"pressed, pointer outside", 0, 1, 1, 16, with(raised, "DrawUiQuad 115 211 125 220 0 FFFFFFFF ui16")},
        {"latched beats outside", 1, 1, 1, 16, with(sunken, "DrawUiQuad 117 213 127 222 0 FFFFFFFF ui16")},
    };
    // A button is sunken when it is latched, or when it is pressed with the pointer still inside.
    // Sunken, the upper-left place shows the lower-right texture at that texture's own 7 x 5, yet
    // the top edge still starts at 104, 4 being the width of the named upper-left piece. The
    // swapped corner and the edge therefore overlap by 3 pixels.
    for (const ButtonCase& c : cases) {
        ClearDrawTrace();
        TweakButton button;
        button.x = 60;
        button.y = 150;
        button.width = 40;
        button.height = 30;
        button.latched = c.latched;
        button.pressed = c.pressed;
        button.pointerOutside = c.outside;
        button.icon = c.icon;
        // The arguments are the parent's origin, which is added to the button's position: 40 + 60
        // = 100 and 50 + 150 = 200.
        button.Draw(40, 50);
        EXPECT_EQ(UiTrace(), c.expected) << c.what;
    }
}

// The caption is rendered at its measured size and not at the button's, so the quad has to be
// placed by centring: 100 + 20 - 7 = 113 and 200 + 15 - 8 = 207. It is drawn last, over the
// slices, and follows the sunken look by 2 pixels each way, as an icon does.
TEST_F(WidgetsTest, ButtonCaptionIsMeasuredCentredAndOffsetWhenSunken) {
    GiveUiTextures(kButtonTextures);
    TweakButton button;
    button.x = 100;
    button.y = 200;
    button.width = 40;
    button.height = 30;
    button.textColour = 0xFF123456;
    button.bold = 1;
    KvTweakText::Set(&button.label, u"OK");
    button.Draw(0, 0);
    // "OK" measures 14 x 16: (20 - 7, 15 - 8).
    Lines text = WithPrefix(UiTrace(), "RenderText");
    // The last two numbers are bold and italic.
    EXPECT_EQ(text, Lines{"RenderText OK 14 16 Arial 16 1 0"});
    EXPECT_EQ(UiTrace().back(), "DrawUiQuad 113 207 127 223 12 FFFFFFFF ui0");

    ClearDrawTrace();
    button.latched = 1;
    button.Draw(0, 0);
    EXPECT_EQ(UiTrace().back(), "DrawUiQuad 115 209 129 225 12 FFFFFFFF ui0");
}

// Unlike the window frame, whose edges turn inverted when there is no room, the button leaves such
// pieces out, and a length of exactly 0 counts as no room. The four corners are drawn regardless
// and may overlap: the lower-left one covers 0, 1 to 5, 7, across the upper-left one.
TEST_F(WidgetsTest, ButtonSkipsEdgesAndFillWhoseLengthIsNotPositive) {
    GiveUiTextures(kButtonTextures);
    TweakButton button;
    button.width = 10;      // top edge 10 - 4 - 6 = 0, bottom 10 - 5 - 7 < 0, fill 10 - 4 - 7 < 0
    button.height = 7;      // left 7 - 3 - 6 < 0, right 7 - 4 - 5 < 0
    button.Draw(0, 0);
    const Lines expected = {
        "DrawUiQuad 0 0 4 3 0 FFFFFFFF ui7",
        "DrawUiQuad 4 0 10 4 0 FFFFFFFF ui9",
        "DrawUiQuad 0 1 5 7 0 FFFFFFFF ui12",
        "DrawUiQuad 3 2 10 7 0 FFFFFFFF ui14",
    };
    EXPECT_EQ(UiTrace(), expected);     // and no caption for an empty label
}

// A label does not measure its text, as a button does. It renders into an area of its own size,
// 100 x 30, and draws that at the parent's position plus its own: 1 + 10 = 11 and 2 + 20 = 22.
TEST_F(WidgetsTest, LabelDrawsItsTextInABoxOfTheWindowsSize) {
    TweakLabel* label = new TweakLabel();
    label->x = 10;
    label->y = 20;
    label->width = 100;
    label->height = 30;
    label->textColour = 0xFFFF0000;
    label->fontFace = u"Verdana";
    label->italic = 1;
    label->fontHeight = 26;
    KvTweakText::Set(&label->text, u"Hi");
    TweakWindow* parent = new TweakWindow();
    parent->x = 1;
    parent->y = 2;
    parent->width = 200;
    parent->height = 200;
    parent->AddChild(label);
    KvTweakGui::AddTopLevel(parent);

    KvTweakGui::Draw();
    const Lines expected = {
        "RenderText Hi 100 30 Verdana 26 0 1",
        "CopyPixelsToTexture ui0 100 30",
        "DrawUiQuad 11 22 111 52 12 FFFFFFFF ui0",
    };
    EXPECT_EQ(UiTrace(), expected);
}

// A level drawer whose hooks write to the same trace as the drawing calls, so that their order
// against the viewport changes can be checked. It reports a single layer, which is why layer 0
// alone appears in the result.
const KvLevelDrawer kDrawer = {
    [] { TraceDraw("prepare characters"); },
    [] { TraceDraw("prepare level"); },
    [] { return 1; },
    [](i32 layer) { return true; },
    [](i32 layer, i32 pass) { TraceDraw("characters " + std::to_string(layer) + " pass " + std::to_string(pass)); },
    [](i32 layer) { TraceDraw("tiles " + std::to_string(layer)); },
    [] { return 0xFF000080u; },
};

TEST_F(WidgetsTest, GameDisplayOpensTheGameViewDrawsTheLevelThenItsCallbackInsideIt) {
    // The drawer is global. The previous one is kept and put back right after the frame, so that
    // later tests do not draw through this one.
    const KvLevelDrawer* previous = SetLevelDrawer(&kDrawer);
    TweakWindow* desktop = new TweakWindow();
    desktop->width = 592;
    desktop->height = 560;
    TweakGameDisp* game = new TweakGameDisp();
    game->x = 40;
    game->y = 40;
    game->width = 512;
    game->height = 480;
    game->onDraw = [](TweakWindow* w) { TraceDraw("on draw"); };
    desktop->AddChild(game);
    KvTweakGui::AddTopLevel(desktop);

    KvTweakGui::Draw();
    SetLevelDrawer(previous);
    // Inside the game view coordinates are relative to its viewport, so the background fill starts
    // at 0, 0. The characters of a layer are drawn in two passes with the tiles between them. The
    // callback runs before the full viewport returns, so what it draws also lands inside the view.
    const Lines expected = {
        "SetDeviceViewport 40 40 512 480",
        "FillRect 0 0 512 480 FF000080",
        "prepare characters",
        "prepare level",
        "characters 0 pass 0",
        "tiles 0",
        "characters 0 pass 1",
        "on draw",
        "SetDeviceViewport 0 0 592 560",
    };
    EXPECT_EQ(UiTrace(), expected);
}

// The back is index 0 and the front is the end of the list, which matches the drawing order. The
// other children keep their relative order in each move.
TEST_F(WidgetsTest, ChildrenMoveToTheBackOrTheFront) {
    TweakWindow parent;
    TweakWindow a;
    TweakWindow b;
    TweakWindow c;
    TweakWindow stranger;
    parent.AddChild(&a);
    parent.AddChild(&b);
    parent.AddChild(&c);
    auto order = [&parent, &a, &b, &c, &stranger] {
        std::string s;
        for (i32 i = 0; i < parent.children.count; ++i) {
            const TweakWindow* w = parent.children.data[i];
            s += w == &a ? "a" : w == &b ? "b" : w == &c ? "c" : w == &stranger ? "s" : "?";
        }
        return s;
    };
    parent.MoveChildToBack(&c);
    EXPECT_EQ(order(), "cab");
    parent.MoveChildToFront(&c);
    EXPECT_EQ(order(), "abc");
    parent.MoveChildToFront(&a);
    EXPECT_EQ(order(), "bca");
    // A window that is not yet a child is simply inserted: the list grows from three to four, and
    // nothing else moves.
    parent.MoveChildToBack(&stranger);
    EXPECT_EQ(order(), "sbca");
    // The parent was declared first and is destroyed last, when the other windows are already
    // gone. Emptying the list keeps its destructor from touching them.
    parent.children.count = 0;      // the stack windows are not the parent's to delete
}

// Records its own destruction. The destructor is virtual, so it also runs when the parent deletes
// the window through a TweakWindow pointer.
struct CountedWindow : TweakWindow {
    ~CountedWindow() override {
        WindowEvents().push_back("deleted");
    }
};

TEST_F(WidgetsTest, DestroyChildrenDeletesTheWholeSubtreeButNotTheWindowItself) {
    TweakWindow root;
    CountedWindow* child = new CountedWindow();
    child->AddChild(new CountedWindow());
    child->AddChild(new CountedWindow());
    root.AddChild(child);
    root.AddChild(new CountedWindow());
    root.DestroyChildren();
    // The four are the first child, its two children and the second child. The root is a plain
    // TweakWindow and records nothing; its count must be 0 afterwards, or its own destructor would
    // meet deleted children.
    EXPECT_EQ(WindowEvents().size(), 4u);
    EXPECT_EQ(root.children.count, 0);
}

}
