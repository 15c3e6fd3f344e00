// The in-game editor's windows and callbacks: the palette, painting and
// dragging over the game display, the placement ghost, the settings panel
// with its slide, and the run/stop switch.

#include "tweak/KvEditor.h"

#include "audio/KvSoundManager.h"
#include "characters/KvCharacterManager.h"
#include "core/KvFixed.h"
#include "core/KvString.h"
#include "engine/KvApp.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvGuiDraw.h"
#include "graphics/KvRendererBase.h"
#include "graphics/KvTextureTable.h"
#include "input/KvInput.h"
#include "levels/KvLevel.h"
#include "script/runtime/KvScriptTables.h"
#include "tweak/KvTweakGui.h"
#include "tweak/KvUiText.h"
#include "tweak/TweakButton.h"
#include "tweak/TweakGameDisp.h"
#include "tweak/TweakLabel.h"
#include "tweak/TweakPicture.h"
#include "tweak/TweakTextBox.h"
#include "tweak/TweakWindow.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// PlaceSelected looks entries up by texture, so their order need not follow the order on the
// palette window. Entry 0 is the exception: it is tested alone and placed as a block, while the
// entries from 1 on are placed as characters by type name and offsets. Keep the block entry first.
const KvPaletteEntry KvEditor::kPalette[kPaletteCount] = {
    {22, nullptr, 0, 0, 0},
    {24, u"coinBlock", 0, 0, 0},
    {25, u"powerBlock", 0, 0, 0},
    {26, u"snorv", 0, 8, 15},
    {27, u"tarvik", 0, 8, 15},
    {23, u"brick", 0, 0, 0},
};

namespace {

constexpr u32 kPanelFill = 0xFF89C4FEu;
constexpr u32 kBoxFill = 0xFF707DE3u;
constexpr u32 kWhite = 0xFFFFFFFFu;
constexpr float kPi = 3.14159265f;
constexpr i32 kSlideLeft = 230;             // pixels "palWin" moves while hidden
constexpr i32 kSlideUp = 60;                // pixels "setWin" rises
constexpr i32 kHiddenHeight = 55;           // "setWin" shows only its title row

// The palette item's user data.
constexpr i32 kItemCentreX = 0;
// These indices must match the order of the PushWord calls in BuildPalette, because a word is
// found by its position alone.
constexpr i32 kItemCentreY = 1;
constexpr i32 kItemFrame = 2;
constexpr i32 kItemNumber = 3;
// A tuning box's user data.
constexpr i32 kBoxMinimum = 0;
constexpr i32 kBoxMaximum = 1;
// BuildSettings pushes the minimum, the maximum and the variable in this order; CommitTuningBox
// and OnResetClick read them back by these indices.
constexpr i32 kBoxVariable = 2;

struct TuningRow {
    const char16_t* label;
    const char16_t* variable;
    float minimum;
    float maximum;
};

// The row index gives both the box name ("gvt0" for Jump Burst) and its height on the panel. The
// variable pointers go into the boxes' user data, so they have to outlive the windows, as these
// literals do.
constexpr TuningRow kTuning[KvEditor::kTuningBoxes] = {
    {u"Jump Burst:", u"jumpBurst", -1000.0f, -10.0f},
    {u"Jump Gravity:", u"jumpGrav", 0.0f, 5000.0f},
    {u"Fall Gravity:", u"fallGrav", 0.0f, 5000.0f},
    {u"Walk Acceleration:", u"walkAcc", 0.0f, 5000.0f},
    {u"Run Acceleration:", u"runAcc", 0.0f, 5000.0f},
    {u"Slowdown:", u"decel", 0.0f, 5000.0f},
};

// BuildSettings stores these pointers in the buttons' user data and OnTextureSetClick reads the
// first character later, so the strings need static lifetime.
const char16_t* const kTextureSetDigits[3] = {u"0", u"1", u"2"};

// The position of each push becomes the index that WordAt is given later, so adding a word in the
// middle shifts those after it.
void PushWord(TweakWindow* window, KvTweakWord word) {
    KvTweakArray<KvTweakWord>::Push(&window->userData, word);
}

// An index outside the pushed words gives a zero word instead of reading past the array. The
// caller must read the member that was pushed, since nothing here records which one it was.
KvTweakWord WordAt(const TweakWindow* window, i32 index) {
    if (index < 0 || index >= window->userData.count) {
        return KvTweakWord{0};
    }
    return window->userData.data[index];
}

KvTweakWord IntWord(i32 v) {
    KvTweakWord w;
    w.integer = v;
    return w;
}

KvTweakWord FloatWord(float v) {
    KvTweakWord w;
    w.real = v;
    return w;
}

// The const is dropped only to fit the word; readers of text pointers cast back to const. The word
// holds a bare pointer and does not keep its target alive.
KvTweakWord PointerWord(const void* p) {
    KvTweakWord w;
    w.pointer = const_cast<void*>(p);
    return w;
}

// The number at the start of a text, as the C runtime's conversion reads
// it (blanks, a sign, digits with one '.', an exponent); 0.0 when there is
// none. Only decimal digits are taken: no "nan", "inf" or hexadecimal, so
// the value is finite unless it overflows.
float LeadingNumber(const char16_t* text) {
    if (text == nullptr) {
        return 0.0f;
    }
    // The number is copied to plain chars for strtod. The copy step stops at 95 characters, which
    // leaves room for the terminator, while the scan itself runs on to the end of the number.
    char ascii[96];
    i32 n = 0;
    const char16_t* p = text;
    while (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r' || *p == u'\v' || *p == u'\f') {
        ++p;
    }
    auto take = [&](char16_t c) {
        if (n < static_cast<i32>(sizeof(ascii)) - 1) {
            ascii[n++] = static_cast<char>(c);
        }
    };
    if (*p == u'+' || *p == u'-') {
        take(*p++);
    }
    i32 digits = 0;
    while (*p >= u'0' && *p <= u'9') {
        take(*p++);
        ++digits;
    }
    if (*p == u'.') {
        take(*p++);
        while (*p >= u'0' && *p <= u'9') {
            take(*p++);
            ++digits;
        }
    }
    // A lone sign or point, such as "-" or "+.", has no digits and counts as no number.
    if (digits == 0) {
        return 0.0f;
    }
    if (*p == u'e' || *p == u'E') {
        // Looks ahead before taking the exponent: a digit must follow the letter and its optional
        // sign. "2e3" gives 2000, while "2e" and "2e+" both give 2.
        const char16_t* q = p + 1;
        if (*q == u'+' || *q == u'-') {
            ++q;
        }
        if (*q >= u'0' && *q <= u'9') {
            take(*p++);
            if (*p == u'+' || *p == u'-') {
                take(*p++);
            }
            while (*p >= u'0' && *p <= u'9') {
                take(*p++);
            }
        }
    }
    ascii[n] = 0;
    const double value = std::strtod(ascii, nullptr);
    // Converting a double beyond float's range is undefined, so large values are held at the limit
    // first. "1e999" comes back from strtod as infinity and leaves here as 3.4e38.
    if (value > 3.4e38) {
        return 3.4e38f;
    }
    if (value < -3.4e38) {
        return -3.4e38f;
    }
    return static_cast<float>(value);
}

// Gives null when there is no script host. LeadingNumber accepts null and turns it into 0.0, so
// its callers can pass the result straight on.
const char16_t* DefaultTextOf(const char16_t* variable) {
    KvScriptHost* host = TheApp()->scriptHost;
    return host != nullptr ? KvGlobals::DefaultText(host, variable) : nullptr;
}

// The text is replaced before ClampToText runs, so that call works against the new text and not
// the old one.
void SetNumberText(TweakTextBox* box, float value) {
    char16_t text[kUiNumberLength];
    FormatUiFloat(value, text, kUiNumberLength);
    KvTweakText::Set(&box->text, text);
    box->ClampToText();
}

// "prefix" followed by n in decimal.
void NumberedName(const char16_t* prefix, i32 n, char16_t* out, i32 count) {
    FormatW(out, count, u"%s%d", prefix, n);
}

// The label is already a child of the parent when it is returned; the caller may still restyle it,
// as BuildSettings does for the title.
TweakLabel* NewLabel(TweakWindow* parent, i32 x, i32 y, const char16_t* text) {
    TweakLabel* label = new TweakLabel();
    label->x = x;
    label->y = y;
    label->width = 155;
    label->height = 40;
    KvTweakText::Set(&label->text, text);
    label->textColour = kWhite;
    label->fontFace = u"Arial";
    label->bold = 1;
    label->fontHeight = 16;
    parent->AddChild(label);
    return label;
}

TweakButton* NewButton(TweakWindow* parent, i32 x, i32 y, i32 w, i32 h, TweakCallback onClick) {
    TweakButton* button = new TweakButton();
    button->x = x;
    button->y = y;
    button->width = w;
    button->height = h;
    button->onClick = onClick;
    parent->AddChild(button);
    return button;
}

TweakButton* NewTextButton(TweakWindow* parent, i32 x, i32 y, i32 w, i32 h, const char16_t* text,
                           TweakCallback onClick) {
    TweakButton* button = NewButton(parent, x, y, w, h, onClick);
    KvTweakText::Set(&button->label, text);
    button->fontFace = u"Arial";
    button->bold = 1;
    button->fontHeight = 15;
    button->textColour = 0;
    return button;
}

void BuildPalette(TweakWindow* desktop) {
    TweakWindow* palette = new TweakWindow();
    KvTweakText::Set(&palette->name, u"palWin");
    palette->x = 26;
    palette->y = 133;
    palette->width = 160;
    palette->height = 224;
    palette->fillColour = kPanelFill;
    palette->framed = 1;
    desktop->AddChild(palette);
    // Frames are named "sel1", "sel2" and so on without a gap, because OnPaletteClick walks the
    // names until one is missing. The same number, i + 1, is what selection holds for the item.
    for (i32 i = 0; i < KvEditor::kPaletteCount; ++i) {
        TweakPicture* frame = new TweakPicture();
        char16_t name[16];
        NumberedName(u"sel", i + 1, name, 16);
        KvTweakText::Set(&frame->name, name);
        // The frame gets no size or position here. OnPaletteClick works both out from the item's
        // centre before it shows the frame.
        frame->texture = KvUiTextures::kBlockSelect;
        frame->visible = 0;
        palette->AddChild(frame);

        TweakPicture* item = new TweakPicture();
        item->texture = KvUiTextures::kFirstPaletteItem + i;
        // Two columns with centres 64 pixels apart. Item 3 lands in column 1, row 1, so its centre
        // is (112, 112). The 160 by 224 panel leaves 48 pixels from the outer centres to each edge
        // for three rows.
        const i32 cx = 48 + 64 * (i % 2);
        const i32 cy = 48 + 64 * (i / 2);
        i32 tw;
        i32 th;
        KvUiTextures::Size(item->texture, &tw, &th);
        item->x = cx - tw / 2;
        item->y = cy - th / 2;
        item->width = tw;
        item->height = th;
        // The centre is stored, not the corner, so that the hover handlers can resize the picture
        // around a fixed point.
        PushWord(item, IntWord(cx));
        PushWord(item, IntWord(cy));
        PushWord(item, PointerWord(frame));
        PushWord(item, IntWord(i + 1));
        item->onMouseEnter = KvEditor::OnPaletteEnter;
        item->onMouseLeave = KvEditor::OnPaletteLeave;
        item->onLeftDown = KvEditor::OnPaletteClick;
        palette->AddChild(item);
    }
}

void BuildSettings(TweakWindow* desktop, i32 cw) {
    TweakWindow* settings = new TweakWindow();
    KvTweakText::Set(&settings->name, u"setWin");
    settings->x = cw - KvTweakGui::kSettingsInsetX;
    settings->y = 68;
    settings->width = 265;
    settings->height = 384;
    settings->fillColour = kPanelFill;
    settings->framed = 1;
    // The slide shrinks this window while its children keep their places, so clipping is what
    // hides the rows below the title.
    settings->clipChildren = 1;
    settings->onUpdate = KvEditor::UpdatePanelSlide;
    desktop->AddChild(settings);

    TweakLabel* title = NewLabel(settings, 14, 11, u"Controls");
    KvTweakText::Set(&title->name, u"modeLabel");
    title->width = 155;
    title->textColour = 0;
    title->fontFace = u"Verdana";
    title->italic = 1;
    title->fontHeight = 26;

    TweakButton* showHide = NewButton(settings, 225, 16, 25, 25, KvEditor::OnShowHideClick);
    KvTweakText::Set(&showHide->name, u"showHideBtn");
    showHide->icon = KvUiTextures::kArrowUp;

    for (i32 i = 0; i < KvEditor::kTuningBoxes; ++i) {
        // Rows start at 70, below the 55 pixels that stay visible when the panel is hidden. Row 5
        // starts at 220, which leaves a gap before the first scroll row at 260.
        const i32 y = 70 + 30 * i;
        NewLabel(settings, 18, y, kTuning[i].label);
        TweakTextBox* box = new TweakTextBox();
        char16_t name[16];
        NumberedName(u"gvt", i, name, 16);
        KvTweakText::Set(&box->name, name);
        box->x = 166;
        box->y = y;
        box->width = 84;
        box->height = 21;
        box->fillColour = kBoxFill;
        box->textColour = kWhite;
        box->marginX = 4;
        box->marginY = 1;
        box->fontFace = u"Arial";
        box->bold = 1;
        box->fontHeight = 16;
        box->onCommit = KvEditor::CommitTuningBox;
        PushWord(box, FloatWord(kTuning[i].minimum));
        PushWord(box, FloatWord(kTuning[i].maximum));
        PushWord(box, PointerWord(kTuning[i].variable));
        // Fills in only the displayed text from the script's default. The global itself is not
        // written until a commit or a reset.
        SetNumberText(box, LeadingNumber(DefaultTextOf(kTuning[i].variable)));
        settings->AddChild(box);
    }

    const struct {
        i32 y;
        const char16_t* label;
        const char16_t* variable;
        TweakCallback onClick;
    } scrolls[] = {{260, u"Scroll Right:", u"scrollR", KvEditor::OnScrollRightClick},
                   {300, u"Scroll Left:", u"scrollL", KvEditor::OnScrollLeftClick}};
    for (const auto& s : scrolls) {
        NewLabel(settings, 18, s.y, s.label);
        TweakButton* button = NewButton(settings, 166, s.y, 25, 25, s.onClick);
        const char16_t* text = DefaultTextOf(s.variable);
        // An icon of -1 stands for "off", and ToggleScroll later reads the icon as the switch's
        // state. A missing default also counts as off.
        button->icon = text != nullptr && LeadingNumber(text) > 0.5f ? KvUiTextures::kCheck : -1;
    }

    NewTextButton(settings, 18, 340, 84, 27, u"Reset", KvEditor::OnResetClick);
    for (i32 i = 0; i < 3; ++i) {
        // The captions count from 1 but the stored digits from 0: the button marked "3" is named
        // "texset2" and selects set 2.
        const char16_t caption[2] = {static_cast<char16_t>(u'1' + i), 0};
        TweakButton* button =
            NewTextButton(settings, 160 + 32 * i, 340, 27, 27, caption, KvEditor::OnTextureSetClick);
        char16_t name[16];
        NumberedName(u"texset", i, name, 16);
        KvTweakText::Set(&button->name, name);
        PushWord(button, PointerWord(kTextureSetDigits[i]));
        button->latched = i == 0 ? 1 : 0;
    }
}

void BuildRunSwitch(TweakWindow* desktop, i32 cw, i32 ch) {
    TweakWindow* run = new TweakWindow();
    KvTweakText::Set(&run->name, u"runWin");
    run->x = cw - KvTweakGui::kRunSwitchInsetX;
    run->y = ch - KvTweakGui::kRunSwitchInsetY;
    run->width = 150;
    run->height = 100;
    run->fillColour = kPanelFill;
    run->framed = 1;
    run->clipChildren = 1;
    desktop->AddChild(run);
    // The button reaches 16 pixels past the window on every side (150 + 32 wide, 100 + 32 high),
    // so the whole panel is clickable and clipping cuts off the button's own edges.
    TweakButton* button = NewButton(run, -16, -16, 182, 132, KvEditor::OnRunStopClick);
    button->icon = KvUiTextures::kRun;
}

void StartSlide() {
    // The current panel state is copied as the slide's direction, so the two sets of constants
    // must agree: kPanelShown needs the value of kSlideHiding for a shown panel to slide away.
    KvEditor::slideState = KvEditor::panelState;
    KvEditor::switched = 0;
    KvEditor::slideTime = 0.0f;
    // The home places are taken once, on the first slide after ResetState, while the panels still
    // stand where they were built. Taking them again with the panel hidden would store the raised,
    // shortened window as home. Only homePaletteX is tested, so the three values must be set and
    // cleared together.
    if (KvEditor::homePaletteX == -1) {
        TweakWindow* palette = KvTweakGui::FindWindow(u"palWin");
        TweakWindow* settings = KvTweakGui::FindWindow(u"setWin");
        KvEditor::homePaletteX = palette != nullptr ? palette->x : 0;
        KvEditor::homeSettingsY = settings != nullptr ? settings->y : 0;
        KvEditor::homeSettingsHeight = settings != nullptr ? settings->height : 0;
    }
}

// The half-way change of a slide: the panel state, the palette's place in
// front of or behind the game display, and the show/hide arrow.
void SwitchPanels(TweakWindow* palette) {
    // The direction comes from slideState, which stays unchanged until the slide ends; panelState
    // takes its new value here, at the half-way point.
    const bool hiding = KvEditor::slideState == KvEditor::kSlideHiding;
    KvEditor::panelState = hiding ? KvEditor::kPanelHidden : KvEditor::kPanelShown;
    if (palette != nullptr && palette->parent != nullptr) {
        if (hiding) {
            palette->parent->MoveChildToBack(palette);
        } else {
            palette->parent->MoveChildToFront(palette);
        }
    }
    TweakWindow* arrow = KvTweakGui::FindWindow(u"showHideBtn");
    if (arrow != nullptr) {
        static_cast<TweakButton*>(arrow)->icon = hiding ? KvUiTextures::kArrowDown : KvUiTextures::kArrowUp;
    }
    // Stops UpdatePanelSlide from making the change again on the later frames of the same slide.
    // StartSlide clears it.
    KvEditor::switched = 1;
}

}

// Resets the variables only and moves no window. With homePaletteX back at -1 the next slide reads
// the home places from the windows, so they must be in their shown positions by then.
void KvEditor::ResetState() {
    selection = 0;
    paintMode = kPaintNone;
    lastCellX = -1;
    lastCellY = -1;
    dragging = 0;
    dragOffsetX = 0;
    dragOffsetY = 0;
    panelState = kPanelShown;
    slideState = kSlideIdle;
    slideTime = 0.0f;
    switched = 0;
    homePaletteX = -1;
    homeSettingsY = -1;
    homeSettingsHeight = -1;
}

// ---- Building ----

void KvEditor::BuildWindows(TweakWindow* desktop, i32 cw, i32 ch) {
    // An existing display among the desktop's direct children is reused with its place and size.
    // The cast relies on the name "game" being given only to a TweakGameDisp.
    TweakGameDisp* game = nullptr;
    for (i32 i = 0; i < desktop->children.count; ++i) {
        TweakWindow* child = desktop->children.data[i];
        if (EqualW(KvTweakText::Get(&child->name), u"game")) {
            game = static_cast<TweakGameDisp*>(child);
        }
    }
    if (game == nullptr) {
        game = new TweakGameDisp();
        KvTweakText::Set(&game->name, u"game");
        KvTweakGui::PlaceGameDisplay(game, cw, ch);
        game->framed = 1;
        desktop->AddChild(game);
    }
    // The callbacks are set on a reused display as well as on a new one, since painting, dragging
    // and the ghost all start from them.
    game->onMouseMove = OnGameMouseMove;
    game->onMouseLeave = OnGameMouseLeave;
    game->onDraw = DrawPlacementGhost;
    game->onLeftDown = OnGameLeftDown;
    game->onRightDown = OnGameRightDown;
    game->onLeftUp = OnGameLeftUp;
    game->onRightUp = OnGameRightUp;
    game->onGetCursor = GetGameCursorKind;
    BuildPalette(desktop);
    BuildSettings(desktop, cw);
    BuildRunSwitch(desktop, cw, ch);
    ApplyEditModeKeys();
}

void KvEditor::AttachToDesktop() {
    TweakWindow* desktop = KvTweakGui::FindWindow(u"desktop");
    // The presence of "palWin" marks the editor as already built, so a second call does nothing. A
    // duplicate set would confuse the handlers, which find their windows by name.
    if (desktop == nullptr || KvTweakGui::FindWindow(u"palWin") != nullptr) {
        return;
    }
    i32 cw;
    i32 ch;
    KvTweakGui::ClientSize(&cw, &ch);
    BuildWindows(desktop, cw, ch);
}

// Called when the windows are built and again whenever the game is stopped. OnRunStopClick undoes
// both aliases with empty names while the game runs.
void KvEditor::ApplyEditModeKeys() {
    KvInput* input = TheApp()->input;
    if (input == nullptr) {
        return;
    }
    KvInput::SetKeyAlias(input, u"left", u"camLeft");
    KvInput::SetKeyAlias(input, u"right", u"camRight");
}

// ---- Palette ----

void KvEditor::OnPaletteEnter(TweakWindow* item) {
    i32 tw;
    i32 th;
    KvUiTextures::Size(static_cast<TweakPicture*>(item)->texture, &tw, &th);
    // The size is worked out from the texture and the stored centre, not from the current size, so
    // repeated enters do not add up. A 32 pixel picture centred at 48 goes from x 32, width 32 to
    // x 28, width 40.
    item->x = WordAt(item, kItemCentreX).integer - tw / 2 - 4;
    item->y = WordAt(item, kItemCentreY).integer - th / 2 - 4;
    item->width = tw + 8;
    item->height = th + 8;
}

void KvEditor::OnPaletteLeave(TweakWindow* item) {
    i32 tw;
    i32 th;
    KvUiTextures::Size(static_cast<TweakPicture*>(item)->texture, &tw, &th);
    item->width = tw;
    item->height = th;
    item->x = WordAt(item, kItemCentreX).integer - tw / 2;
    item->y = WordAt(item, kItemCentreY).integer - th / 2;
}

void KvEditor::OnPaletteClick(TweakWindow* item) {
    // Hides every selection frame, stopping at the first number with no window, so at most the
    // clicked item's frame is visible afterwards.
    for (i32 n = 1;; ++n) {
        char16_t name[16];
        NumberedName(u"sel", n, name, 16);
        TweakWindow* frame = KvTweakGui::FindWindow(name);
        if (frame == nullptr) {
            break;
        }
        frame->visible = 0;
    }
    const i32 number = WordAt(item, kItemNumber).integer;
    // Clicking the selected item again clears the selection. With 3 selected, a click on item 3
    // gives 0 and its frame stays hidden; a click on item 5 gives 5.
    selection = selection == number ? 0 : number;
    TweakWindow* frame = static_cast<TweakWindow*>(WordAt(item, kItemFrame).pointer);
    if (frame == nullptr) {
        return;
    }
    i32 fw;
    i32 fh;
    KvUiTextures::Size(KvUiTextures::kBlockSelect, &fw, &fh);
    frame->width = fw;
    frame->height = fh;
    frame->x = WordAt(item, kItemCentreX).integer - fw / 2;
    frame->y = WordAt(item, kItemCentreY).integer - fh / 2;
    frame->visible = selection != 0 ? 1 : 0;
}

// ---- Game display ----

i32 KvEditor::Scale() {
    // Zero means that there is nothing to convert with. PointerToLevel and DrawPlacementGhost both
    // check for it before they divide by the scale.
    KvGraphics* graphics = TheApp()->graphics;
    if (graphics == nullptr || graphics->renderer == nullptr) {
        return 0;
    }
    return graphics->renderer->GetScale();
}

void KvEditor::GetViewOrigin(i32* x, i32* y) {
    *x = 0;
    *y = 0;
    // The origin stays at (0, 0) when the level, its definition, its layers or the first viewport
    // list is absent, so positions are then read as if the view were unscrolled.
    const KvLevel* level = TheApp()->level;
    if (level == nullptr || level->definition == nullptr || level->definition->layerCount <= 0 ||
        level->appliedViewports[0] == nullptr) {
        return;
    }
    *x = level->appliedViewports[0][0].x;
    *y = level->appliedViewports[0][0].y;
}

bool KvEditor::PointerToLevel(i32 mx, i32 my, i32* pointX, i32* pointY, i32* cellX, i32* cellY) {
    // On failure the four outputs are left unset, so callers must test the result before using
    // them.
    const i32 s = Scale();
    if (s <= 0) {
        return false;
    }
    i32 vx;
    i32 vy;
    GetViewOrigin(&vx, &vy);
    // The pointer is in screen pixels and the view origin in level units, so the origin is scaled
    // up before they are added. With scale 2, pointer x 101 and origin 10, wx is 121 and the level
    // point is 60; were a cell 16 units, its corner would be 121 / 32 * 16 = 48.
    const i32 wx = mx + s * vx;
    const i32 wy = my + s * vy;
    *pointX = wx / s;
    *pointY = wy / s;
    *cellX = (wx / (kCellSize * s)) * kCellSize;
    *cellY = (wy / (kCellSize * s)) * kCellSize;
    return true;
}

void KvEditor::PlaceSelected(i32 cellX, i32 cellY) {
    // Turns the selection number into the texture number that kPalette is searched by. Occupied
    // cells are not checked here; both callers ask IsCellOccupied first.
    const i32 texture = selection + KvUiTextures::kBlockSelect;
    KvLevel* level = TheApp()->level;
    if (texture == kPalette[0].texture) {
        AddPlacedBlock(level, cellX, cellY, kPalette[0].blockIndex);
        return;
    }
    for (i32 i = 1; i < kPaletteCount; ++i) {
        if (kPalette[i].texture == texture) {
            AddPlacedCharacter(level, cellX, cellY, kPalette[i].offsetX, kPalette[i].offsetY, kPalette[i].typeName);
        }
    }
}

void KvEditor::OnGameButtonDown(TweakWindow* game, i32 button) {
    const i32 mx = KvTweakGui::gameViewMouseX;
    const i32 my = KvTweakGui::gameViewMouseY;
    // Both coordinates at -1 is the mark OnGameMouseLeave sets for a pointer that is off the
    // display.
    const bool known = !(mx == -1 && my == -1);
    i32 px;
    i32 py;
    i32 cx;
    i32 cy;
    if (!known || !PointerToLevel(mx, my, &px, &py, &cx, &cy)) {
        return;
    }
    // Dragging is offered only with nothing selected and the game stopped, and it is tried before
    // painting. A press that misses the player character falls through to the checks below.
    if (selection == 0 && TheApp()->runFlag == 0) {
        i32 fx;
        i32 fy;
        if (FindPlayerCharacterAtPoint(px, py, &fx, &fy)) {
            dragging = 1;
            SetFloatGlobal(u"forceRecenter", 1.0f);
            // Keeps the grabbed point under the pointer. With the character at x 100 and the press
            // at 106 the offset is -6, so moving to 120 puts the character at 114 without a jump.
            dragOffsetX = fx - px;
            dragOffsetY = fy - py;
            return;
        }
    }
    // Placing needs a selected palette item; erasing works without one.
    if (!((button == kPaintPlace && selection != 0) || button == kPaintErase)) {
        return;
    }
    // The button argument is itself a paint mode value. It stays set until a button-up handler
    // clears it, which is how mouse moves know to carry the stroke on.
    paintMode = button;
    lastCellX = cx;
    lastCellY = cy;
    if (button == kPaintPlace) {
        if (!IsCellOccupied(cx, cy)) {
            PlaceSelected(cx, cy);
        }
    } else {
        EraseAt(cx, cy, px, py);
    }
}

void KvEditor::OnGameLeftDown(TweakWindow* game) {
    OnGameButtonDown(game, kPaintPlace);
}

void KvEditor::OnGameRightDown(TweakWindow* game) {
    OnGameButtonDown(game, kPaintErase);
}

void KvEditor::OnGameMouseMove(TweakWindow* game) {
    // Must come first: the coordinates read below are the ones this call refreshes.
    KvTweakGui::UpdateGameViewMouse(game);
    const bool active = (paintMode == kPaintPlace && selection != 0) || paintMode == kPaintErase || dragging != 0;
    const i32 mx = KvTweakGui::gameViewMouseX;
    const i32 my = KvTweakGui::gameViewMouseY;
    i32 px;
    i32 py;
    i32 cx;
    i32 cy;
    if (!active || mx < 0 || my < 0 || !PointerToLevel(mx, my, &px, &py, &cx, &cy)) {
        return;
    }
    // A drag takes the move for itself, so nothing is painted while the character follows the
    // pointer.
    if (dragging != 0) {
        SetPlayerCharacterPosition(dragOffsetX + px, dragOffsetY + py);
        return;
    }
    // Placing acts once per cell entered. Erasing is not held back, because EraseAt also takes the
    // exact point, which can change within one cell.
    if (cx == lastCellX && cy == lastCellY && paintMode == kPaintPlace) {
        return;
    }
    lastCellX = cx;
    lastCellY = cy;
    if (paintMode == kPaintPlace) {
        if (!IsCellOccupied(cx, cy)) {
            PlaceSelected(cx, cy);
        }
    } else {
        EraseAt(cx, cy, px, py);
    }
}

void KvEditor::OnGameMouseLeave(TweakWindow* game) {
    KvTweakGui::gameViewMouseX = -1;
    KvTweakGui::gameViewMouseY = -1;
}

void KvEditor::OnGameLeftUp(TweakWindow* game) {
    paintMode = kPaintNone;
    lastCellX = -1;
    lastCellY = -1;
    dragging = 0;
}

void KvEditor::OnGameRightUp(TweakWindow* game) {
    // The last cell may keep its value: erasing never compares it, and the next press that paints
    // stores its own.
    paintMode = kPaintNone;
}

void KvEditor::DrawPlacementGhost(TweakWindow* game) {
    const i32 mx = KvTweakGui::gameViewMouseX;
    const i32 my = KvTweakGui::gameViewMouseY;
    const i32 s = Scale();
    if (selection == 0 || (mx == -1 && my == -1) || s <= 0) {
        return;
    }
    const i32 texture = selection + KvUiTextures::kBlockSelect;
    i32 tw;
    i32 th;
    KvUiTextures::Size(texture, &tw, &th);
    i32 vx;
    i32 vy;
    GetViewOrigin(&vx, &vy);
    const i32 wx = mx + s * vx;
    const i32 wy = my + s * vy;
    const i32 cell = kCellSize * s;
    // The ghost is drawn at half the texture's size times the scale. A 32 pixel texture at scale 2
    // covers 32 screen pixels.
    const i32 w = tw * s / 2;
    const i32 h = th * s / 2;
    // Snaps to the cell in level space and then takes the scroll off again, so the ghost sticks to
    // the level's grid and not to the window's. It uses the same division as PointerToLevel, so it
    // marks the cell a press would fill. Adding 8 * s and taking off w / 2 centres it on a point 8
    // level units into the cell.
    const i32 left = (wx / cell) * cell - s * vx + 8 * s - w / 2;
    const i32 top = (wy / cell) * cell - s * vy + 8 * s - h / 2;
    DrawUiQuad(left, top, left + w, top + h, 0, kGhostColour, KvUiTextures::Texture(texture));
}

void KvEditor::GetGameCursorKind(TweakWindow* game) {
    KvTweakGui::cursorKind = KvTweakGui::kCursorArrow;
    i32 px;
    i32 py;
    i32 cx;
    i32 cy;
    // The same conditions as for starting a drag in OnGameButtonDown, so the move cursor appears
    // where a press would pick up the character. The two should change together.
    if (selection != 0 || TheApp()->runFlag != 0 ||
        !PointerToLevel(KvTweakGui::hitX, KvTweakGui::hitY, &px, &py, &cx, &cy)) {
        return;
    }
    i32 fx;
    i32 fy;
    if (FindPlayerCharacterAtPoint(px, py, &fx, &fy)) {
        KvTweakGui::cursorKind = KvTweakGui::kCursorSizeAll;
    }
}

// ---- Settings panel ----

void KvEditor::SetFloatGlobal(const char16_t* name, float value) {
    KvScriptHost* host = TheApp()->scriptHost;
    if (host == nullptr) {
        return;
    }
    // Without a host or a storage slot for the name the call quietly writes nothing.
    u8* slot = KvGlobals::StorageOf(host, name, KvScriptType::Float, KvScriptType::Void);
    if (slot == nullptr) {
        return;
    }
    char16_t text[kUiNumberLength];
    // The value goes through the same formatting as SetNumberText before it is parsed to fixed
    // point, so the script receives the number the box displays, rounding included. The copy by
    // memcpy makes no demand on the slot's alignment.
    FormatUiFloat(value, text, kUiNumberLength);
    const KvFixed fixed = FixedParse(text);
    std::memcpy(slot, &fixed, sizeof(fixed));
}

void KvEditor::CommitTuningBox(TweakWindow* window) {
    TweakTextBox* box = static_cast<TweakTextBox*>(window);
    float value = LeadingNumber(KvTweakText::Get(&box->text));
    const float minimum = WordAt(box, kBoxMinimum).real;
    const float maximum = WordAt(box, kBoxMaximum).real;
    // Limits the value to the box's range, then the shown text is rewritten to match. For Jump
    // Burst, typing "50" gives -10; text without a number reads as 0 and also ends at -10.
    value = value < maximum ? value : maximum;
    value = value > minimum ? value : minimum;
    const char16_t* variable = static_cast<const char16_t*>(WordAt(box, kBoxVariable).pointer);
    if (variable != nullptr) {
        SetFloatGlobal(variable, value);
    }
    SetNumberText(box, value);
}

namespace {

void ToggleScroll(TweakWindow* window, const char16_t* variable) {
    TweakButton* button = static_cast<TweakButton*>(window);
    // The icon, not the global, holds the switch's state, so the script variable is never read
    // back here.
    if (button->icon == -1) {
        KvEditor::SetFloatGlobal(variable, 1.0f);
        button->icon = KvUiTextures::kCheck;
    } else {
        KvEditor::SetFloatGlobal(variable, 0.0f);
        button->icon = -1;
    }
    KvEditor::SetFloatGlobal(u"forceRecenter", 1.0f);
}

}

void KvEditor::OnScrollRightClick(TweakWindow* button) {
    ToggleScroll(button, u"scrollR");
}

void KvEditor::OnScrollLeftClick(TweakWindow* button) {
    ToggleScroll(button, u"scrollL");
}

void KvEditor::OnResetClick(TweakWindow* button) {
    // Walks "gvt0", "gvt1" and so on until a name is missing, so the boxes must be numbered
    // without gaps. The defaults are written as they are, without the limits that CommitTuningBox
    // applies.
    for (i32 n = 0;; ++n) {
        char16_t name[16];
        NumberedName(u"gvt", n, name, 16);
        TweakWindow* window = KvTweakGui::FindWindow(name);
        if (window == nullptr) {
            break;
        }
        TweakTextBox* box = static_cast<TweakTextBox*>(window);
        const char16_t* variable = static_cast<const char16_t*>(WordAt(box, kBoxVariable).pointer);
        const float value = variable != nullptr ? LeadingNumber(DefaultTextOf(variable)) : 0.0f;
        SetNumberText(box, value);
        if (variable != nullptr) {
            SetFloatGlobal(variable, value);
        }
    }
    // Runs after the loop, so the globals already hold their defaults when the placed characters
    // come back.
    RespawnPlacedCharacters(TheApp()->level);
}

void KvEditor::OnTextureSetClick(TweakWindow* window) {
    const char16_t* digit = static_cast<const char16_t*>(WordAt(window, 0).pointer);
    // Word 0 is the digit string stored by BuildSettings. Anything outside '0' to '2' is ignored
    // before the graphics state changes.
    if (digit == nullptr || *digit < u'0' || *digit > u'2') {
        return;
    }
    const i32 set = *digit - u'0';
    KvGraphics* graphics = TheApp()->graphics;
    if (graphics != nullptr) {
        graphics->currentTextureSet = set;
        // The set is recorded both as the current one and on each resource already in the table;
        // table entries without a resource are skipped.
        for (i32 i = 0; i < graphics->textureCount && graphics->textureTable != nullptr; ++i) {
            KvGraphicsResource* resource = graphics->textureTable[i].resource;
            if (resource != nullptr) {
                resource->textureSetInUse = set;
            }
        }
    }
    // Releases all three buttons before latching the clicked one, so they behave as a single
    // choice.
    for (i32 n = 0; n < 3; ++n) {
        char16_t name[16];
        NumberedName(u"texset", n, name, 16);
        TweakWindow* other = KvTweakGui::FindWindow(name);
        if (other != nullptr) {
            static_cast<TweakButton*>(other)->latched = 0;
        }
    }
    static_cast<TweakButton*>(window)->latched = 1;
}

void KvEditor::OnShowHideClick(TweakWindow* button) {
    // A click during a slide is ignored, since StartSlide would reset the time and the half-way
    // mark in mid-movement.
    if (slideState != kSlideIdle) {
        return;
    }
    StartSlide();
}

void KvEditor::UpdatePanelSlide(TweakWindow* settings) {
    if (slideState == kSlideIdle) {
        return;
    }
    const float t = slideTime + KvTweakGui::frameDt;
    const bool hiding = slideState == kSlideHiding;
    TweakWindow* palette = KvTweakGui::FindWindow(u"palWin");
    bool finished = false;
    // The palette ends at its home x in both directions. After hiding, it is its place behind the
    // game display, set by SwitchPanels, that differs.
    i32 paletteX = homePaletteX;
    if (t <= kSlideHalf) {
        // A cosine ease from 0 to 1 over the first half: a quarter of the way through the slide p
        // is 0.5 and the palette stands 115 pixels left of home.
        const float p = 0.5f - 0.5f * std::cos(kPi * t / kSlideHalf);
        paletteX = homePaletteX - static_cast<i32>(static_cast<float>(kSlideLeft) * p);
    } else if (t <= 2.0f * kSlideHalf) {
        // The stacking order changes on the first frame past the middle, when the palette is near
        // its furthest point, 230 pixels out. The second half then brings it back on the other
        // side of the display.
        if (switched == 0) {
            SwitchPanels(palette);
        }
        const float p = 0.5f + 0.5f * std::cos(kPi * (t - kSlideHalf) / kSlideHalf);
        paletteX = homePaletteX - static_cast<i32>(static_cast<float>(kSlideLeft) * p);
    } else {
        // A frame long enough to jump past the middle still makes the change.
        if (switched == 0) {
            SwitchPanels(palette);
        }
        finished = true;
    }
    if (palette != nullptr) {
        palette->x = paletteX;
    }
    // Unlike the palette, the settings panel makes one movement over the whole slide. Here q falls
    // from 1 to 0 for showing and is turned round for hiding. Half-way, a 384 pixel panel is about
    // 30 pixels up and 220 high.
    float q = 0.5f + 0.5f * std::cos(kPi * t / (2.0f * kSlideHalf));
    if (hiding) {
        q = 1.0f - q;
    }
    settings->y = homeSettingsY - static_cast<i32>(static_cast<float>(kSlideUp) * q);
    settings->height =
        homeSettingsHeight - static_cast<i32>(q * static_cast<float>(homeSettingsHeight - kHiddenHeight));
    if (!finished) {
        slideTime = t;
        return;
    }
    // The last frame's time lies past the end of the curve, where q need not be exactly 0, so a
    // shown panel is put back on its stored place and height.
    if (!hiding) {
        settings->y = homeSettingsY;
        settings->height = homeSettingsHeight;
    }
    slideState = kSlideIdle;
    slideTime = 0.0f;
}

// ---- Run/stop switch ----

void KvEditor::OnRunStopClick(TweakWindow* window) {
    KvApp* app = TheApp();
    TweakButton* button = static_cast<TweakButton*>(window);
    KvInput* input = app->input;
    if (app->runFlag == 0) {
        if (app->sound != nullptr) {
            KvSoundManager::ResumeAll(app->sound, u"lv1-1");
        }
        KvLevel* level = app->level;
        // A negative levelMusicUid is the condition for starting the level's own song here;
        // otherwise the music is left alone. A song uid of 0 or less, or no sound manager, passes
        // a null name on.
        if (level != nullptr && level->definition != nullptr && level->levelMusicUid < 0) {
            const i32 song = level->definition->songUid;
            const char16_t* name = nullptr;
            if (song > 0 && app->sound != nullptr) {
                name = KvSoundManager::GetNameByUid(app->sound, static_cast<u32>(song));
            }
            PlayLevelMusic(level, name);
        }
        app->runFlag = 1;
        if (input != nullptr) {
            // While the game runs, the camera keys are off and left and right lose their camera
            // aliases. The stop branch reverses both steps.
            KvInput::SetKeysEnabled(input, u"camLeft", 0);
            KvInput::SetKeysEnabled(input, u"camRight", 0);
            KvInput::SetKeyAlias(input, u"left", u"");
            KvInput::SetKeyAlias(input, u"right", u"");
        }
        button->icon = KvUiTextures::kStop;
        // Starting the game slides the panels away only when they are shown and at rest. Stopping
        // does not bring them back; that is left to the show/hide button.
        if (slideState == kSlideIdle && panelState == kPanelShown) {
            StartSlide();
        }
        return;
    }
    if (app->sound != nullptr) {
        KvSoundManager::PauseAll(app->sound, u"lv1-1");
    }
    app->runFlag = 0;
    if (input != nullptr) {
        KvInput::SetKeysEnabled(input, u"camLeft", 1);
        KvInput::SetKeysEnabled(input, u"camRight", 1);
    }
    ApplyEditModeKeys();
    button->icon = KvUiTextures::kRun;
}
