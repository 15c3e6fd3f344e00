// The in-game editor on the widget toolkit over a running level: the window
// tree, the palette, painting, erasing and dragging over the game display,
// the ghost, the tuning boxes, the panel slide, the texture sets and the
// run/stop switch. The client area is 592 x 560 (a 256 x 240 view at scale
// 2); palette images are 32 x 32 and the selection frame 40 x 40.

#include "audio/KvSoundManager.h"
#include "characters/KvCharacterFixture.h"
#include "support/KvIdeLinkFakes.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvTextureTable.h"
#include "script/runtime/KvScriptTables.h"
#include "tweak/KvEditor.h"
#include "tweak/KvTweakGui.h"
#include "tweak/KvUiText.h"
#include "tweak/TweakButton.h"
#include "tweak/TweakGameDisp.h"
#include "tweak/TweakPicture.h"
#include "tweak/TweakTextBox.h"
#include "tweak/KvTweakTestSupport.h"

#include <cstring>

// The sound manager's pause is faked by the IDE link's fakes; its resume
// is recorded here.
std::vector<std::string> resumedSounds;

// Stands in at link time for the sound manager's own definition, so no real audio runs. It keeps
// the name passed in the order of the calls, cutting each UTF-16 unit to one char; a null name is
// recorded as an empty string. The run/stop test reads the list to see which sound was resumed.
void KvSoundManager::ResumeAll(KvSoundManager* manager, const char16_t* name) {
    std::string text;
    for (; name != nullptr && *name != 0; ++name) text += static_cast<char>(*name);
    resumedSounds.push_back(text);
}

namespace kvchar {
namespace {

using L = KvEditorPlacements;

// These are the type uids. They go into the game description as the uid and the file name, so they
// must match the numbers later given to AddType, StartLevel and Spawn.
constexpr u32 kSnorv = 21;
constexpr u32 kPelbo = 23;
// The client area leaves 40 pixels on each side of the doubled view: 512 + 2 * 40 = 592 and 480 +
// 2 * 40 = 560. PointerAtGame relies on that 40, and the expected window positions depend on both
// sizes.
constexpr i32 kClientW = 592;
constexpr i32 kClientH = 560;

// Cuts each UTF-16 unit to one char, which keeps ASCII names intact and nothing beyond them. A
// null pointer gives an empty string, so an absent text and an empty one compare the same.
std::string Narrow16(const char16_t* s) {
    std::string out;
    for (; s != nullptr && *s != 0; ++s) out += static_cast<char>(*s);
    return out;
}

// Fixture for the editor's static state. SetUp resets the globals and fills the texture table,
// Start builds a game, a level and the window tree, and the tests then call the editor's callbacks
// directly and read its state back. Editor, GUI and placement data are static and would otherwise
// carry over from one test to the next, so both SetUp and TearDown clear them.
class EditorTest : public CharacterTest {
protected:
    void SetUp() override {
        CharacterTest::SetUp();
        KvFakeTweakPlatform::Reset();
        KvFakeDevice::Clear();
        ClearDrawTrace();
        KvEditor::ResetState();
        // The GUI reaches graphics and input through these static pointers, so they are set before
        // Start builds windows.
        KvTweakGui::graphics = TheApp()->graphics;
        KvTweakGui::input = &input;
        // -1 stands for no pointer over the display; the ghost test uses the same pair to show
        // that nothing is drawn then.
        KvTweakGui::gameViewMouseX = -1;
        KvTweakGui::gameViewMouseY = -1;
        for (i32 i = 0; i < KvUiTextures::kCount; ++i) {
            // The later conditions override the default of 16. The sizes matter to the layout:
            // palette items take their texture's size, and the 40 x 40 frame overhangs a 32 x 32
            // item by 4 pixels on each side.
            i32 side = 16;
            if (i == KvUiTextures::kScratch) side = KvUiTextures::kScratchSize;
            if (i == KvUiTextures::kBlockSelect) side = 40;
            if (i >= KvUiTextures::kFirstPaletteItem) side = 32;
            KvUiTextures::table[i].texture = KvFakeDevice::Create(side, side);
        }
    }
    // The order counts: the windows go first, while the GUI's graphics and input pointers still
    // stand, and only then are the pointers, the textures and the input dropped. The placements
    // are freed after the base fixture has taken its own state down.
    void TearDown() override {
        KvTweakGui::Shutdown();
        KvTweakGui::graphics = nullptr;
        KvTweakGui::input = nullptr;
        KvTweakGui::gameViewMouseX = -1;
        KvTweakGui::gameViewMouseY = -1;
        KvTweakGui::frameDt = 0.0f;
        KvUiTextures::ReleaseAll();
        KvFakeDevice::Clear();
        TheApp()->input = &input;
        // Only Start creates the input, and it can return early on a failed assertion, so the flag
        // guards against destroying tables that were never made.
        if (inputCreated) KvInput::Destroy(&input);
        CharacterTest::TearDown();
        KvEditor::FreePlacements();
        // The serial is a static counter; setting it back keeps one test's placements from
        // changing the numbering in the next.
        L::characterSerial = 0;
        KvEditor::ResetState();
    }

    // The game description with the editor's globals (those given), the
    // keys "left", "right", "camLeft" and "camRight", the types snorv and
    // pelbo; then a level with one block and the editor's windows.
    void Start(const std::vector<std::pair<std::string, std::string>>& globals = {},
               const std::string& globalType = "float") {
        CharacterTypeBuilder snorv;
        snorv.name = "snorv";
        snorv.spawnPolicy = "Enter Player Area";
        AddType(kSnorv, snorv);
        CharacterTypeBuilder pelbo;
        pelbo.name = "pelbo";
        AddType(kPelbo, pelbo);
        // The list is left open here; its closing tag is added when the whole document is put
        // together below. The count comes from the fixture's type map, so it agrees with the
        // entries written by the loop.
        std::string typeXml = "<characters count=\"" + std::to_string(types.size()) + "\">";
        for (const auto& t : types) {
            typeXml += "<c><name>" + t.second.name + "</name><file>.\\characters\\" + std::to_string(t.first) +
                     ".xml</file><uid>" + std::to_string(t.first) + "</uid></c>";
        }
        std::string vars = "<global_variables count=\"" + std::to_string(globals.size()) + "\">";
        // The globals share one type, and the defaults are passed as text, so a test chooses the
        // exact digits the parser sees, such as 12.345.
        for (const auto& g : globals) {
            vars += "<v><name>" + g.first + "</name><type>" + globalType + "</type><default_value>" + g.second +
                    "</default_value></v>";
        }
        vars += "</global_variables>";
        const char* keyNames[] = {"left", "right", "camLeft", "camRight"};
        std::string keys = "<keys count=\"4\">";
        for (i32 i = 0; i < 4; ++i) {
            // The key codes run on from 37, so "left" gets 37 and "camRight" gets 40. The names
            // matter more than the codes, as the tests look keys up by name.
            keys += std::string("<k><name>") + keyNames[i] + "</name><vkey_code>" + std::to_string(37 + i) +
                    "</vkey_code></k>";
        }
        keys += "</keys>";
        const std::string xml = "<game revision=\"1\"><name>Test</name><view_width>256</view_width>"
                                "<view_height>240</view_height><stack_size>64</stack_size><dyn_heap_size>64"
                                "</dyn_heap_size><glb_heap_size>16</glb_heap_size>" +
                                typeXml + "</characters><scripts count=\"0\"></scripts>" + vars + keys + "</game>";
        game->WriteUtf16("game.kvgame.xml", xml);
        ASSERT_TRUE(LoadGameDescription(u".\\game.kvgame.xml", &gameDef, &game->fs));
        // These repeat the view size written into the description above. At scale 2 they give the
        // 512 x 480 game display.
        KvView::width = 256;
        KvView::height = 240;
        // The host takes its sizes from the loaded description, and they are filled in, like the
        // script tables, before Init runs.
        host.stackSize = gameDef->stackSize;
        host.objectHeapSize = gameDef->dynHeapSize;
        host.globalHeapSize = gameDef->glbHeapSize;
        BuildCharacterTypeTable(gameDef);
        KvScriptHost::BuildScriptTables(gameDef, &host);
        KvScriptHost::Init(&host);
        hostStarted = true;
        KvInput::Create(&input, gameDef);
        inputCreated = true;
        TheApp()->input = &input;
        // Edit mode has to be set before BuildWindows: the first test expects the edit-mode key
        // aliases and the run button's edit icon right after Start.
        TheApp()->runFlag = 0;

        kvlevel::LevelBuilder level;
        // This block belongs to the level itself and is not in the editor's placement list.
        // BlockCount therefore starts at 0, and a test counts only what it adds or paints.
        level.AddFilledBlock(1, 1, 0, 0);
        level.AddInst(0, 0, 0);
        StartLevel(level, {kSnorv, kPelbo});
        // Only the characters a test makes.
        for (i32 i = 0; i < Level()->definition->placementCount; ++i) {
            KvCharacter* c = Level()->definition->placements[i].spawned;
            // Setting the flag only marks the character; ReapDestroyed after the loop does the
            // removal. A placement may have nothing spawned, hence the null check.
            if (c != nullptr) c->destroyed = 1;
        }
        KvCharacterManager::ReapDestroyed(Manager());

        desktop = new TweakWindow();
        // The windows are looked up by name, so each one a test needs must have its name set. The
        // fixture keeps plain pointers and never deletes the tree itself; that is left to
        // KvTweakGui::Shutdown in TearDown.
        KvTweakText::Set(&desktop->name, u"desktop");
        desktop->width = kClientW;
        desktop->height = kClientH;
        KvTweakGui::AddTopLevel(desktop);
        // Window positions are worked out from the client size passed here. The run window, for
        // example, lands at x 592 - 175 = 417.
        KvEditor::BuildWindows(desktop, kClientW, kClientH);
        gameWindow = KvTweakGui::FindWindow(u"game");
        // Drops whatever was drawn during set-up, so a test that counts quads sees only its own.
        ClearDrawTrace();
    }

    static TweakWindow* Find(const char16_t* name) {
        return KvTweakGui::FindWindow(name);
    }
    // Numbers run from 1 to 6, as in KvEditor::selection. The palette's children alternate frame
    // and item, so item 1 is child 1, item 2 is child 3 and item 6 is child 11. The cast is
    // unchecked and depends on that order, which the tree test verifies.
    TweakPicture* Item(i32 number) const {
        TweakWindow* palette = Find(u"palWin");
        return static_cast<TweakPicture*>(palette->children.data[2 * (number - 1) + 1]);
    }
    // The pointer at a client point, seen by the game display.
    void PointerAt(i32 x, i32 y) {
        // Sets the client position and calls the move callback by hand, so no hit test or message
        // loop takes part. The callback turns this into the display's own coordinates, which the
        // button callbacks and the ghost use afterwards.
        KvTweakGui::lastMouseX = x;
        KvTweakGui::lastMouseY = y;
        KvEditor::OnGameMouseMove(gameWindow);
    }
    // The pointer over game pixel (gx, gy) of the level at scale 2 and view (0, 0).
    void PointerAtGame(i32 gx, i32 gy) {
        // The 40 is the display's left and top edge in the client area. Game pixel (5, 5) becomes
        // client point (50, 50). With another scale or a scrolled view the result no longer
        // matches the game pixel.
        PointerAt(40 + 2 * gx, 40 + 2 * gy);
    }
    // Searches the first key table by name, reading names from the shared pool through each
    // record's offset. An unknown name gives null, and the tests use the result without a check,
    // so they ask only for the four keys that Start declares.
    const KvKeyRecord* Key(const char16_t* name) const {
        for (u32 i = 0; i < input.tables[0].count; ++i) {
            const KvKeyRecord* k = &input.tables[0].keys[i];
            if (EqualW(input.namePool + k->nameOffset, name)) return k;
        }
        return nullptr;
    }
    // Copies the raw fixed-point value out of the script host's storage, so a test sees what a
    // script would read and not what a box shows. The tests call it only for globals they passed
    // to Start.
    KvFixed Global(const char16_t* name) {
        KvFixed v;
        std::memcpy(&v, KvGlobals::StorageOf(&host, name, KvScriptType::Float, KvScriptType::Void), sizeof(v));
        return v;
    }
    // Returns the text a tuning box holds now. The box must exist and be a TweakTextBox, as
    // neither the lookup nor the cast is checked.
    static std::string Text(const char16_t* box) {
        return Narrow16(KvTweakText::Get(&static_cast<TweakTextBox*>(Find(box))->text));
    }
    // Walks the editor's own linked list, so blocks that came with the level are left out.
    static i32 BlockCount() {
        i32 n = 0;
        for (const KvPlacedBlock* b = L::blockHead; b != nullptr; b = b->next) ++n;
        return n;
    }
    static i32 CharacterCount() {
        i32 n = 0;
        for (const KvPlacedCharacter* c = L::characterHead; c != nullptr; c = c->next) ++n;
        return n;
    }

    TweakWindow* desktop = nullptr;
    TweakWindow* gameWindow = nullptr;
    // Raised by Start right after KvInput::Create and read by TearDown.
    bool inputCreated = false;
};

// The full set the editor works with: six tuning values, the two scroll switches and the recenter
// request. Tests that pass fewer show what the editor does when a variable is missing. The value
// of jumpBurst is negative because its box accepts only negative numbers.
const std::vector<std::pair<std::string, std::string>> kAllGlobals = {
    {"jumpBurst", "-300.5"}, {"jumpGrav", "1200"}, {"fallGrav", "2000"}, {"walkAcc", "400"},
    {"runAcc", "800"},       {"decel", "600"},     {"scrollR", "1"},     {"scrollL", "0"},
    {"forceRecenter", "0"}};

// ---- The tree ----

TEST_F(EditorTest, TheTreeStandsInItsOrderWithItsGeometry) {
    Start(kAllGlobals);
    // The order of the children is also front to back in reverse: child 0 lies behind the others.
    // The slide test relies on this when the palette moves behind the game display.
    ASSERT_EQ(desktop->children.count, 4);
    const char* names[] = {"game", "palWin", "setWin", "runWin"};
    for (i32 i = 0; i < 4; ++i) {
        EXPECT_EQ(Narrow16(KvTweakText::Get(&desktop->children.data[i]->name)), names[i]);
    }
    // The run and settings windows hang on the right edge: 417 + 150 and 302 + 265 both give 567,
    // which is 25 short of 592. The run window's bottom, 435 + 100 = 535, is likewise 25 short of
    // 560.
    const struct {
        const char16_t* name;
        i32 x, y, w, h;
    } rects[] = {{u"game", 40, 40, 512, 480},  {u"palWin", 26, 133, 160, 224}, {u"setWin", 302, 68, 265, 384},
                 {u"runWin", 417, 435, 150, 100}, {u"showHideBtn", 225, 16, 25, 25}, {u"gvt3", 166, 160, 84, 21},
                 {u"texset2", 224, 340, 27, 27}};
    for (const auto& r : rects) {
        const TweakWindow* w = Find(r.name);
        ASSERT_NE(w, nullptr) << Narrow16(r.name);
        EXPECT_EQ((std::vector<i32>{w->x, w->y, w->width, w->height}), (std::vector<i32>{r.x, r.y, r.w, r.h}))
            << Narrow16(r.name);
    }
    // Frame n, then item n; items centred at their texture's size.
    const TweakWindow* palette = Find(u"palWin");
    ASSERT_EQ(palette->children.count, 12);
    // Two columns and three rows, 64 pixels apart. An item's corner is its centre less half its
    // size, so item 2 sits at (112 - 16, 48 - 16) = (96, 32). The hover and selection tests reuse
    // these centres.
    const i32 centres[6][2] = {{48, 48}, {112, 48}, {48, 112}, {112, 112}, {48, 176}, {112, 176}};
    for (i32 i = 0; i < 6; ++i) {
        // Compares pointers, so the frame found by name must be the very child at that place. The
        // names count from 1: "sel1" is child 0.
        EXPECT_EQ(palette->children.data[2 * i], Find((u"sel" + std::u16string(1, u'1' + i)).c_str()));
        EXPECT_EQ(static_cast<TweakPicture*>(palette->children.data[2 * i])->visible, 0);
        const TweakPicture* item = Item(i + 1);
        EXPECT_EQ(item->texture, 22 + i);
        EXPECT_EQ((std::vector<i32>{item->x, item->y, item->width, item->height}),
                  (std::vector<i32>{centres[i][0] - 16, centres[i][1] - 16, 32, 32}));
    }
    const TweakWindow* run = Find(u"runWin");
    ASSERT_EQ(run->children.count, 1);
    const TweakButton* runButton = static_cast<TweakButton*>(run->children.data[0]);
    // The button overhangs its window by 16 pixels on each side: 150 + 32 = 182 and 100 + 32 =
    // 132. Icon 19 is the edit-mode icon; play mode changes it to 20.
    EXPECT_EQ((std::vector<i32>{runButton->x, runButton->y, runButton->width, runButton->height, runButton->icon}),
              (std::vector<i32>{-16, -16, 182, 132, 19}));
    EXPECT_EQ(static_cast<TweakButton*>(Find(u"texset0"))->latched, 1);
    EXPECT_EQ(static_cast<TweakButton*>(Find(u"texset1"))->latched, 0);
    EXPECT_EQ(Narrow16(Key(u"left")->alias), "camLeft") << "edit mode from the start";
    EXPECT_EQ(Narrow16(Key(u"right")->alias), "camRight");
}

// Start-up: the GUI's desktop with its game display gets the editor's
// windows once, the game display reused with the editor's callbacks.
TEST_F(EditorTest, AttachingToTheDesktopBuildsTheEditorOnce) {
    Start();
    // Start has already built one editor, so that tree is dropped and a bare desktop with only a
    // game display takes its place. From here on the fixture's desktop and gameWindow belong to
    // the old tree, which is why the test uses its own top and game.
    KvTweakGui::Shutdown();
    TweakWindow* top = new TweakWindow();
    KvTweakText::Set(&top->name, u"desktop");
    KvTweakGui::AddTopLevel(top);
    TweakWindow* game = new TweakGameDisp();
    KvTweakText::Set(&game->name, u"game");
    top->AddChild(game);
    KvEditor::AttachToDesktop();
    // The second call must add nothing; a repeated build would leave more than four children on
    // the desktop.
    KvEditor::AttachToDesktop();
    ASSERT_EQ(top->children.count, 4);
    EXPECT_EQ(top->children.data[0], game);
    EXPECT_EQ(game->onLeftDown, &KvEditor::OnGameLeftDown);
    EXPECT_EQ(game->onDraw, &KvEditor::DrawPlacementGhost);
    EXPECT_EQ(Find(u"runWin")->x, kClientW - 175) << "the client area of the fake platform";
}

TEST_F(EditorTest, BoxesAndSwitchesStartFromTheDefaults) {
    // Most globals are left out on purpose. jumpGrav and decel are missing, so their boxes show
    // 0.0. 12.345 is cut to two decimals, and scrollL sits exactly on the 0.5 limit to show that
    // the comparison is strict.
    Start({{"jumpBurst", "-300.5"}, {"walkAcc", "12.345"}, {"scrollR", "1"}, {"scrollL", "0.5"}});
    const struct {
        const char16_t* box;
        const char* text;
    } cases[] = {{u"gvt0", "-300.5"}, {u"gvt1", "0.0"}, {u"gvt3", "12.34"}, {u"gvt5", "0.0"}};
    for (const auto& c : cases) EXPECT_EQ(Text(c.box), c.text) << Narrow16(c.box);
    TweakWindow* settings = Find(u"setWin");
    std::vector<i32> icons;
    for (i32 i = 0; i < settings->children.count; ++i) {
        const TweakWindow* w = settings->children.data[i];
        // The two switches are picked out by their position in the settings window, x 166 at y 260
        // and 300. Icon 18 means on and -1 means off. The list also proves that exactly two
        // buttons stand there, in this order.
        if (w->x == 166 && (w->y == 260 || w->y == 300)) icons.push_back(static_cast<const TweakButton*>(w)->icon);
    }
    EXPECT_EQ(icons, (std::vector<i32>{18, -1})) << "on only above 0.5";
}

// ---- Palette ----

TEST_F(EditorTest, PaletteItemsGrowOnHoverAndSelectionToggles) {
    Start();
    // Growing keeps the centre. Item 2 is centred on (112, 48), so at 40 x 40 its corner is (112 -
    // 20, 48 - 20) = (92, 28), and leaving brings back (96, 32).
    TweakPicture* second = Item(2);
    KvEditor::OnPaletteEnter(second);
    EXPECT_EQ((std::vector<i32>{second->x, second->y, second->width, second->height}),
              (std::vector<i32>{92, 28, 40, 40}));
    KvEditor::OnPaletteLeave(second);
    EXPECT_EQ((std::vector<i32>{second->x, second->y, second->width, second->height}),
              (std::vector<i32>{96, 32, 32, 32}));

    KvEditor::OnPaletteClick(second);
    EXPECT_EQ(KvEditor::selection, 2);
    TweakPicture* frame2 = static_cast<TweakPicture*>(Find(u"sel2"));
    EXPECT_EQ((std::vector<i32>{frame2->x, frame2->y, frame2->width, frame2->height, frame2->visible}),
              (std::vector<i32>{92, 28, 40, 40, 1}));
    // Selecting another item must hide the first frame, so at most one shows. Item 5 is centred on
    // (48, 176), which puts its 40 x 40 frame at (28, 156).
    KvEditor::OnPaletteClick(Item(5));
    EXPECT_EQ(KvEditor::selection, 5);
    EXPECT_EQ(frame2->visible, 0);
    TweakPicture* frame5 = static_cast<TweakPicture*>(Find(u"sel5"));
    EXPECT_EQ((std::vector<i32>{frame5->x, frame5->y, frame5->visible}), (std::vector<i32>{28, 156, 1}));
    KvEditor::OnPaletteClick(Item(5));
    EXPECT_EQ(KvEditor::selection, 0);
    EXPECT_EQ(frame5->visible, 0) << "clicking the selected item again deselects it";
}

// ---- View maths ----

TEST_F(EditorTest, PointerPositionsBecomeLevelPointsAndCells) {
    Start();
    // A level point is the view's corner plus the pointer divided by the scale, fractions dropped;
    // the cell is that point rounded down to a multiple of 16. With scale 2, view (10, 5) and
    // pointer (13, 55), this gives 10 + 6 = 16 and 5 + 27 = 32. At scale 3, pointer x 47 gives 100
    // + 15 = 115 and so cell 112, while x 49 gives 116.
    const struct {
        i32 scale, vx, vy, mx, my;
        i32 px, py, cx, cy;
    } cases[] = {
        {1, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 0, 0, 15, 16, 15, 16, 0, 16},
        {2, 0, 0, 63, 64, 31, 32, 16, 32},
        {2, 10, 5, 0, 0, 10, 5, 0, 0},
        {2, 10, 5, 13, 55, 16, 32, 16, 32},
        {3, 100, 240, 47, 2, 115, 240, 112, 240},
        {3, 100, 240, 49, 50, 116, 256, 112, 256},
    };
    for (const auto& c : cases) {
        // Scale and viewport are written straight into the renderer and the level, so no frame has
        // to be drawn before the conversion.
        renderer.scale = c.scale;
        Level()->appliedViewports[0][0] = {c.vx, c.vy};
        i32 px, py, cx, cy;
        ASSERT_TRUE(KvEditor::PointerToLevel(c.mx, c.my, &px, &py, &cx, &cy));
        EXPECT_EQ((std::vector<i32>{px, py, cx, cy}), (std::vector<i32>{c.px, c.py, c.cx, c.cy}))
            << "scale " << c.scale << " view " << c.vx << "," << c.vy << " pointer " << c.mx << "," << c.my;
    }
    // The conversion divides by the scale, so 0 has to be refused. The outputs are not read after
    // a false return.
    renderer.scale = 0;
    i32 px, py, cx, cy;
    EXPECT_FALSE(KvEditor::PointerToLevel(10, 10, &px, &py, &cx, &cy)) << "no game pixels at scale 0";
}

TEST_F(EditorTest, TheGhostOfA32PixelImageCoversOneCell) {
    Start();
    // In the third case, pointer x 47 at scale 3 is game pixel 15, still in cell 0, whose 16
    // pixels cover 48 window pixels. The texture tex24 is table entry 23, the image of item 2 and
    // the 24th texture that SetUp creates.
    const struct {
        i32 scale, vx, mx, my;
        std::string quad;
    } cases[] = {
        // Cell (16, 32) at scale 2 is window pixels 32..63 x 64..95 of the display.
        {2, 0, 40, 70, "DrawUiQuad 32 64 64 96 0 80FFFFFF tex24"},
        // View at x 10: the cell under the pointer starts at level x 16, 6 game pixels into the view.
        {2, 10, 13, 70, "DrawUiQuad 12 64 44 96 0 80FFFFFF tex24"},
        {3, 0, 47, 0, "DrawUiQuad 0 0 48 48 0 80FFFFFF tex24"},
    };
    KvEditor::OnPaletteClick(Item(2));
    for (const auto& c : cases) {
        renderer.scale = c.scale;
        Level()->appliedViewports[0][0] = {c.vx, 0};
        KvTweakGui::gameViewMouseX = c.mx;
        KvTweakGui::gameViewMouseY = c.my;
        ClearDrawTrace();
        KvEditor::DrawPlacementGhost(gameWindow);
        // An assertion that stops the test, as the next line reads element 0. It also shows that
        // one call draws a single quad.
        ASSERT_EQ(DrawTrace().size(), 1u);
        EXPECT_EQ(DrawTrace()[0], c.quad);
    }
    // No pointer, no selection, or no scale: no ghost.
    KvTweakGui::gameViewMouseX = -1;
    KvTweakGui::gameViewMouseY = -1;
    ClearDrawTrace();
    KvEditor::DrawPlacementGhost(gameWindow);
    KvTweakGui::gameViewMouseX = 10;
    KvTweakGui::gameViewMouseY = 10;
    renderer.scale = 0;
    KvEditor::DrawPlacementGhost(gameWindow);
    renderer.scale = 2;
    // Item 2 is still selected from above, so this click deselects it and the last draw runs with
    // a valid pointer and scale but no selection. The trace was cleared once before the three
    // draws, so the single check below covers them all.
    KvEditor::OnPaletteClick(Item(2));
    KvEditor::DrawPlacementGhost(gameWindow);
    EXPECT_TRUE(DrawTrace().empty());
}

// ---- Painting ----

TEST_F(EditorTest, AStrokePlacesOncePerNewCellAndNeverOnAnOccupiedOne) {
    Start();
    KvEditor::OnPaletteClick(Item(1));
    KvEditor::AddPlacedBlock(Level(), 48, 0, 0);      // already there: cell (48, 0)
    PointerAtGame(5, 5);
    KvEditor::OnGameLeftDown(gameWindow);
    // One block was there already and the press itself paints the other, before the pointer moves.
    EXPECT_EQ(BlockCount(), 2);
    PointerAtGame(10, 8);                              // same cell
    PointerAtGame(20, 8);                              // cell (16, 0)
    PointerAtGame(40, 8);                              // cell (32, 0)
    PointerAtGame(50, 8);                              // occupied
    PointerAtGame(5, 8);                               // back to the first cell
    EXPECT_EQ(BlockCount(), 4);
    std::vector<i32> xs;
    for (const KvPlacedBlock* b = L::blockHead; b != nullptr; b = b->next) xs.push_back(b->inst.x);
    // Instances are stored in cells, not pixels: the block added at 48 reads 48 / 16 = 3. The list
    // keeps the order of placing, so the earlier block comes first and the stroke follows as 0, 1,
    // 2.
    EXPECT_EQ(xs, (std::vector<i32>{3, 0, 1, 2}));
    KvEditor::OnGameLeftUp(gameWindow);
    PointerAtGame(70, 8);
    EXPECT_EQ(BlockCount(), 4) << "the stroke has ended";
}

TEST_F(EditorTest, CharacterItemsPlaceTheirTypeAtTheCellOffset) {
    Start();
    KvEditor::OnPaletteClick(Item(5));                 // snorv
    // Rounds down to cell (32, 48). The character then stands at an offset of 8 and 15 inside that
    // cell, giving (40, 63).
    PointerAtGame(33, 50);
    KvEditor::OnGameLeftDown(gameWindow);
    ASSERT_EQ(CharacterCount(), 1);
    EXPECT_EQ(L::characterHead->cellX, 32);
    EXPECT_EQ(L::characterHead->cellY, 48);
    EXPECT_EQ(L::characterHead->placement.x, 40);
    EXPECT_EQ(L::characterHead->placement.y, 63);
    // Another pixel of cell (32, 48), with the button still held.
    PointerAtGame(40, 60);
    EXPECT_EQ(CharacterCount(), 1) << "the cell is occupied";
    KvEditor::OnGameLeftUp(gameWindow);
    // An item whose type the game lacks paints nothing.
    KvEditor::OnPaletteClick(Item(3));                 // coinBlock
    PointerAtGame(80, 50);
    KvEditor::OnGameLeftDown(gameWindow);
    EXPECT_EQ(CharacterCount(), 1);
}

TEST_F(EditorTest, ErasingRepeatsOnEveryMoveAndWorksWithoutASelection) {
    Start();
    // In play mode the right button erases even over the player, so no drag can take its place
    // here.
    TheApp()->runFlag = 1;
    KvEditor::AddPlacedBlock(Level(), 16, 16, 0);
    PointerAtGame(20, 20);
    KvEditor::OnGameRightDown(gameWindow);
    EXPECT_EQ(BlockCount(), 0);
    // Puts a block back under the resting pointer. Painting acts only when the stroke enters a new
    // cell, but erasing must act again on a move within the same one.
    KvEditor::AddPlacedBlock(Level(), 16, 16, 0);
    PointerAtGame(21, 20);                             // same cell, erased again
    EXPECT_EQ(BlockCount(), 0);
    KvEditor::OnGameRightUp(gameWindow);
    KvEditor::AddPlacedBlock(Level(), 16, 16, 0);
    PointerAtGame(22, 20);
    EXPECT_EQ(BlockCount(), 1) << "released";
}

TEST_F(EditorTest, APointerThatLeftTheDisplayPaintsNothing) {
    Start();
    KvEditor::OnPaletteClick(Item(1));
    PointerAtGame(5, 5);
    // Leaving clears the display's pointer position, so the press that follows has no cell to work
    // on and no stroke begins.
    KvEditor::OnGameMouseLeave(gameWindow);
    KvEditor::OnGameLeftDown(gameWindow);
    EXPECT_EQ(BlockCount(), 0);
    EXPECT_EQ(KvEditor::paintMode, KvEditor::kPaintNone);
    // Pressed and dragged past the top-left corner: nothing there either.
    PointerAtGame(5, 5);
    KvEditor::OnGameLeftDown(gameWindow);
    // Client x 30 is 10 pixels left of the display, while y 100 is inside it; one coordinate
    // outside is enough. The count stays at the one block that the press placed.
    PointerAt(30, 100);
    EXPECT_EQ(BlockCount(), 1);
}

// The decision on a button over the display, with a pelbo at (100, 100)
// whose image covers x 92..107 and y 84..99.
TEST_F(EditorTest, ButtonDownDragsPlacesErasesOrDoesNothing) {
    // A drag needs three things at once: nothing selected, edit mode, and the pointer on the
    // player. Either button then starts it and the block stays. In the other cases the right
    // button erases the block, while the left one leaves the count at 1.
    const struct {
        bool selected;
        bool play;
        bool onPlayer;
        i32 button;
        bool drags;
        i32 blocks;     // placed blocks afterwards, one there before in the pointer's cell
    } cases[] = {
        {false, false, true, 1, true, 1},   {false, false, true, 2, true, 1},
        {false, false, false, 1, false, 1}, {false, false, false, 2, false, 0},
        {false, true, true, 1, false, 1},   {false, true, true, 2, false, 0},
        {true, false, true, 1, false, 1},   {true, false, true, 2, false, 0},
        {true, true, false, 2, false, 0},
    };
    Start(kAllGlobals);
    KvCharacter* player = Spawn(kPelbo, 100, 100);
    ASSERT_NE(player, nullptr);
    for (const auto& c : cases) {
        // Each case starts afresh. Without the release, PointerAtGame below would carry on the
        // drag or stroke of the case before.
        KvEditor::FreePlacements();
        KvEditor::OnGameLeftUp(gameWindow);
        KvEditor::selection = c.selected ? 2 : 0;    // "brick": not in this game, paints nothing
        TheApp()->runFlag = c.play ? 1 : 0;
        // (95, 90) lies inside the player's image, x 92..107 and y 84..99; (60, 60) lies clear of
        // it.
        const i32 gx = c.onPlayer ? 95 : 60;
        const i32 gy = c.onPlayer ? 90 : 60;
        KvEditor::AddPlacedBlock(Level(), gx, gy, 0);
        // Cleared for each case, so a 1 found afterwards was written by this press and not by an
        // earlier one.
        std::memset(KvGlobals::StorageOf(&host, u"forceRecenter", KvScriptType::Float, KvScriptType::Void), 0, 8);
        PointerAtGame(gx, gy);
        if (c.button == 1) {
            KvEditor::OnGameLeftDown(gameWindow);
        } else {
            KvEditor::OnGameRightDown(gameWindow);
        }
        const std::string what = std::string(c.selected ? "selected " : "") + (c.play ? "play " : "edit ") +
                                 (c.onPlayer ? "on the player " : "") + "button " + std::to_string(c.button);
        EXPECT_EQ(KvEditor::dragging, c.drags ? 1 : 0) << what;
        EXPECT_EQ(BlockCount(), c.blocks) << what;
        if (c.drags) {
            EXPECT_EQ(Global(u"forceRecenter"), Fx(1)) << what;
            // The offset is the player's position less the pointer: 100 - 95 = 5 and 100 - 90 =
            // 10. Keeping it stops the player from jumping to the pointer when the drag begins.
            EXPECT_EQ(KvEditor::dragOffsetX, 5) << what;
            EXPECT_EQ(KvEditor::dragOffsetY, 10) << what;
        }
    }
}

TEST_F(EditorTest, DraggingMovesThePlayerUntilTheLeftButtonIsReleased) {
    Start();
    KvCharacter* player = Spawn(kPelbo, 100, 100);
    PointerAtGame(95, 90);
    KvEditor::OnGameLeftDown(gameWindow);
    ASSERT_EQ(KvEditor::dragging, 1);
    // The stored offset (5, 10) is added to the pointer, so (150, 60) puts the player at (155,
    // 70).
    PointerAtGame(150, 60);
    EXPECT_EQ(KvCharacter::GetPosition(player), (KvVector{Fx(155), Fx(70)}));
    KvEditor::OnGameRightUp(gameWindow);
    PointerAtGame(151, 60);
    EXPECT_EQ(KvCharacter::GetPosition(player), (KvVector{Fx(156), Fx(70)})) << "the right button does not end it";
    KvEditor::OnGameLeftUp(gameWindow);
    PointerAtGame(10, 10);
    EXPECT_EQ(KvCharacter::GetPosition(player), (KvVector{Fx(156), Fx(70)}));
}

TEST_F(EditorTest, TheCursorShowsSizeAllOverThePlayerInEditModeWithoutASelection) {
    Start();
    Spawn(kPelbo, 100, 100);
    const struct {
        i32 hx, hy, selection, run, kind;
    } cases[] = {{190, 180, 0, 0, 2}, {230, 180, 0, 0, 0}, {190, 180, 1, 0, 0}, {190, 180, 0, 1, 0}};
    for (const auto& c : cases) {
        // The hit position is in the display's own pixels: (190, 180) at scale 2 is game pixel
        // (95, 90), on the player, while x 230 is game pixel 115, past the image's last column at
        // 107.
        KvTweakGui::hitX = c.hx;
        KvTweakGui::hitY = c.hy;
        KvEditor::selection = c.selection;
        TheApp()->runFlag = c.run;
        // A value that no case expects, so a result of 0 proves that the callback wrote it.
        KvTweakGui::cursorKind = 7;
        KvEditor::GetGameCursorKind(gameWindow);
        EXPECT_EQ(KvTweakGui::cursorKind, c.kind) << c.hx << " " << c.selection << " " << c.run;
    }
}

// ---- Settings ----

TEST_F(EditorTest, CommittingClampsCutsAndStoresTheValue) {
    Start(kAllGlobals);
    // The typed text is read as a number, held to the box's range and cut to two decimals; the box
    // and the variable then get the same value. gvt1 runs from 0 to 5000 and gvt0 from -1000 to
    // -10, so "abc", read as 0, becomes -10 in gvt0. Leading blanks and trailing letters are
    // ignored. The words "nan" and "inf" count as 0, but "1e999" is a number too large and ends at
    // the upper limit.
    const struct {
        const char16_t* box;
        const char16_t* typed;
        const char* shown;
        KvFixed stored;
    } cases[] = {
        {u"gvt1", u"6000", "5000.0", Fx(5000)},
        {u"gvt1", u"abc", "0.0", Fx(0)},
        {u"gvt1", u"12.345", "12.34", FixedParse(u"12.34")},
        {u"gvt1", u"  7.5xyz", "7.5", FixedParse(u"7.5")},
        {u"gvt1", u"-3", "0.0", Fx(0)},
        {u"gvt0", u"abc", "-10.0", Fx(-10)},
        {u"gvt0", u"-5000", "-1000.0", Fx(-1000)},
        {u"gvt0", u"nan", "-10.0", Fx(-10)},
        {u"gvt1", u"inf", "0.0", Fx(0)},
        {u"gvt1", u"1e999", "5000.0", Fx(5000)},
    };
    for (const auto& c : cases) {
        TweakTextBox* box = static_cast<TweakTextBox*>(Find(c.box));
        KvTweakText::Set(&box->text, c.typed);
        KvEditor::CommitTuningBox(box);
        EXPECT_EQ(Text(c.box), c.shown) << Narrow16(c.typed);
        // The fourth character of the box name is its number, which selects the variable to check.
        const char16_t* variable = c.box[3] == u'0' ? u"jumpBurst" : u"jumpGrav";
        EXPECT_EQ(Global(variable), c.stored) << Narrow16(c.typed);
    }
}

TEST_F(EditorTest, MissingVariablesAreLeftAloneAndResetRestoresDefaults) {
    // jumpBurst is left out so that its box has no variable behind it, and decel has three
    // decimals so that the cut on reset can be seen.
    Start({{"jumpGrav", "1200"}, {"decel", "0.125"}});
    TweakTextBox* grav = static_cast<TweakTextBox*>(Find(u"gvt1"));
    TweakTextBox* burst = static_cast<TweakTextBox*>(Find(u"gvt0"));
    KvTweakText::Set(&grav->text, u"300");
    KvEditor::CommitTuningBox(grav);
    KvTweakText::Set(&burst->text, u"-50");
    KvEditor::CommitTuningBox(burst);
    EXPECT_EQ(Text(u"gvt0"), "-50.0") << "shown even without its variable";
    EXPECT_EQ(Global(u"jumpGrav"), Fx(300));
    // The null argument shows that the reset does not need the button that was clicked.
    KvEditor::OnResetClick(nullptr);
    // With no variable there is no default, so the box returns to 0.0, although a typed value
    // would be held to -10 or less.
    EXPECT_EQ(Text(u"gvt0"), "0.0");
    EXPECT_EQ(Text(u"gvt1"), "1200.0");
    EXPECT_EQ(Text(u"gvt5"), "0.12");
    EXPECT_EQ(Global(u"jumpGrav"), Fx(1200));
    // Reset stores the value as shown, so the variable ends at 0.12 and not at the declared 0.125.
    EXPECT_EQ(Global(u"decel"), FixedParse(u"0.12"));
}

TEST_F(EditorTest, ResetRespawnsThePlacedCharacters) {
    Start(kAllGlobals);
    KvEditor::AddPlacedCharacter(Level(), 32, 48, 8, 15, u"snorv");
    KvCharacter* c = L::characterHead->placement.spawned;
    ASSERT_NE(c, nullptr);
    // Moves the character away from its placement, so finding it at (32 + 8, 48 + 15) = (40, 63)
    // afterwards proves a respawn.
    KvCharacter::SetVector(c, KvCharacterSlot::kPosition, {Fx(200), Fx(5)});
    KvEditor::OnResetClick(nullptr);
    // Read again from the placement, because the pointer taken before the reset may no longer
    // refer to a live character.
    ASSERT_NE(L::characterHead->placement.spawned, nullptr);
    EXPECT_EQ(KvCharacter::GetPosition(L::characterHead->placement.spawned), (KvVector{Fx(40), Fx(63)}));
}

TEST_F(EditorTest, ScrollSwitchesToggleTheirVariableAndForceARecenter) {
    Start(kAllGlobals);
    TweakWindow* settings = Find(u"setWin");
    TweakButton* right = nullptr;
    for (i32 i = 0; i < settings->children.count; ++i) {
        TweakWindow* w = settings->children.data[i];
        // The switch is found by its place in the window, as in the test of the defaults; the one
        // at y 260 belongs to scrollR.
        if (w->x == 166 && w->y == 260) right = static_cast<TweakButton*>(w);
    }
    ASSERT_NE(right, nullptr);
    ASSERT_EQ(right->icon, 18);
    KvEditor::OnScrollRightClick(right);
    EXPECT_EQ(right->icon, -1);
    EXPECT_EQ(Global(u"scrollR"), Fx(0));
    // The switch also asks the game to recenter.
    EXPECT_EQ(Global(u"forceRecenter"), Fx(1));
    KvEditor::OnScrollRightClick(right);
    EXPECT_EQ(right->icon, 18);
    EXPECT_EQ(Global(u"scrollR"), Fx(1));
}

TEST_F(EditorTest, ExactlyOneTextureSetButtonIsLatched) {
    Start();
    KvGraphics* graphics = TheApp()->graphics;
    TweakButton* sets[3];
    for (i32 i = 0; i < 3; ++i) {
        sets[i] = static_cast<TweakButton*>(Find((u"texset" + std::u16string(1, u'0' + i)).c_str()));
    }
    KvEditor::OnTextureSetClick(sets[2]);
    // The second click on the same button must leave it latched. These buttons choose one of three
    // sets and do not toggle like the palette items.
    KvEditor::OnTextureSetClick(sets[2]);
    EXPECT_EQ((std::vector<i32>{sets[0]->latched, sets[1]->latched, sets[2]->latched}), (std::vector<i32>{0, 0, 1}));
    EXPECT_EQ(graphics->currentTextureSet, 2);
    i32 loaded = 0;
    for (i32 i = 0; i < graphics->textureCount; ++i) {
        const KvGraphicsResource* r = graphics->textureTable[i].resource;
        // Table entries without a resource are skipped. Counting the rest lets the check after the
        // loop prove that the comparison ran at least once.
        if (r == nullptr) continue;
        ++loaded;
        EXPECT_EQ(r->textureSetInUse, 2);
    }
    EXPECT_GT(loaded, 0);
    KvEditor::OnTextureSetClick(sets[1]);
    EXPECT_EQ((std::vector<i32>{sets[0]->latched, sets[1]->latched, sets[2]->latched}), (std::vector<i32>{0, 1, 0}));
    EXPECT_EQ(graphics->currentTextureSet, 1);
}

// ---- Slide ----

// One GUI frame of dt seconds for "setWin".
void SlideFrame(float dt) {
    // The slide advances by frameDt, so the tests control time exactly. The update is called for
    // the settings window alone, yet it moves the palette as well.
    KvTweakGui::frameDt = dt;
    KvEditor::UpdatePanelSlide(KvTweakGui::FindWindow(u"setWin"));
}

TEST_F(EditorTest, HidingAndShowingSlideThePanels) {
    Start();
    TweakWindow* palette = Find(u"palWin");
    TweakWindow* settings = Find(u"setWin");
    TweakButton* arrow = static_cast<TweakButton*>(Find(u"showHideBtn"));
    KvEditor::OnShowHideClick(arrow);
    ASSERT_EQ(KvEditor::slideState, KvEditor::kSlideHiding);
    KvEditor::OnShowHideClick(arrow);
    EXPECT_EQ(KvEditor::slideState, KvEditor::kSlideHiding) << "a second click during a slide is ignored";

    // Times exact in binary; positions worked out by hand from the cosines.
    // t = 0.125: p = 0.5 - 0.5 cos 75deg = 0.3706, 85 px left; q = 0.5 - 0.5 cos 37.5deg = 0.1033.
    SlideFrame(0.125f);
    // Positions are cut to whole pixels. They fit a full travel of 230 px for the palette and 60
    // px up and 329 px shorter for setWin: 0.3706 * 230 = 85.2 gives 85, 0.1033 * 60 = 6.2 gives
    // 6, and 0.1033 * 329 = 33.99 gives 33.
    EXPECT_EQ((std::vector<i32>{palette->x, settings->y, settings->height}), (std::vector<i32>{26 - 85, 62, 351}));
    EXPECT_EQ(desktop->children.data[1], palette) << "not yet switched";
    // t = 0.25: p = 0.9330, 214 px left.
    SlideFrame(0.125f);
    EXPECT_EQ(palette->x, 26 - 214);
    EXPECT_EQ(arrow->icon, 16);
    // t = 0.375: the switch, the palette behind the game display, the arrow
    // down; p = 0.5 + 0.5 cos 45deg = 0.8536, 196 px left.
    SlideFrame(0.125f);
    EXPECT_EQ(KvEditor::panelState, KvEditor::kPanelHidden);
    EXPECT_EQ(desktop->children.data[0], palette);
    EXPECT_EQ(arrow->icon, 17);
    EXPECT_EQ(palette->x, 26 - 196);
    // t = 0.625: finished; the palette home, setWin keeps this frame's
    // q = 0.5 + 0.5 cos 7.5deg = 0.9957: 59 px up, 327 px shorter.
    SlideFrame(0.25f);
    EXPECT_EQ(KvEditor::slideState, KvEditor::kSlideIdle);
    EXPECT_EQ((std::vector<i32>{palette->x, settings->y, settings->height}), (std::vector<i32>{26, 9, 57}));
    SlideFrame(0.25f);
    EXPECT_EQ(settings->y, 9) << "no slide, no change";

    // Showing: back home exactly, palette in front, arrow up.
    KvEditor::OnShowHideClick(arrow);
    EXPECT_EQ(KvEditor::slideState, KvEditor::kSlideShowing);
    // The settings angle turns 37.5 degrees in 0.125 s, so its 180 degrees take 0.6 s. Seven
    // frames make 0.7 s and surely pass the end.
    for (i32 i = 0; i < 7; ++i) SlideFrame(0.1f);
    EXPECT_EQ(KvEditor::slideState, KvEditor::kSlideIdle);
    EXPECT_EQ(KvEditor::panelState, KvEditor::kPanelShown);
    EXPECT_EQ(desktop->children.data[desktop->children.count - 1], palette);
    EXPECT_EQ(arrow->icon, 16);
    // Showing ends on the exact home values, even though hiding left setWin at a position taken
    // from its last frame.
    EXPECT_EQ((std::vector<i32>{palette->x, settings->y, settings->height}), (std::vector<i32>{26, 68, 384}));
}

TEST_F(EditorTest, AFrameThatJumpsPastTheMiddleStillSwitchesThePanels) {
    Start();
    KvEditor::OnShowHideClick(Find(u"showHideBtn"));
    // The first frame stays before the middle at 0.3 s and the second lands beyond the end at 0.6
    // s. That one frame must both switch the panels and finish the slide; a switch tied to a frame
    // inside the second half would be missed.
    SlideFrame(0.1f);
    SlideFrame(1.0f);
    EXPECT_EQ(KvEditor::slideState, KvEditor::kSlideIdle);
    EXPECT_EQ(KvEditor::panelState, KvEditor::kPanelHidden);
    EXPECT_EQ(static_cast<TweakButton*>(Find(u"showHideBtn"))->icon, 17);
}

// ---- Run/stop ----

TEST_F(EditorTest, RunStopSwitchesModeKeysIconAndHidesThePanelsOnce) {
    Start();
    // A zeroed manager is enough, as both its pause and its resume are faked. It lives on this
    // test's stack, so the app's pointer to it is cleared before the test ends.
    KvSoundManager sound = {};
    TheApp()->sound = &sound;
    // The list is global to the program and is emptied so that only this test's calls are
    // compared.
    resumedSounds.clear();
    TweakButton* button = static_cast<TweakButton*>(Find(u"runWin")->children.data[0]);
    KvEditor::OnRunStopClick(button);
    EXPECT_EQ(resumedSounds, (std::vector<std::string>{"lv1-1"}));
    EXPECT_EQ(IdeLinkFakes().soundPauses, 0);
    EXPECT_EQ(TheApp()->runFlag, 1);
    EXPECT_EQ(button->icon, 20);
    // In play the camera keys are switched off and the aliases of "left" and "right" removed, so
    // those keys no longer stand for the camera. The next click must restore both.
    EXPECT_EQ(Key(u"camLeft")->enabled, 0);
    EXPECT_EQ(Key(u"camRight")->enabled, 0);
    EXPECT_EQ(Narrow16(Key(u"left")->alias), "");
    EXPECT_EQ(Narrow16(Key(u"right")->alias), "");
    EXPECT_EQ(KvEditor::slideState, KvEditor::kSlideHiding) << "play hides the panels";
    // Runs the slide to its end, as the checks below need the panels fully hidden and the state
    // idle before the next clicks.
    for (i32 i = 0; i < 7; ++i) SlideFrame(0.1f);
    ASSERT_EQ(KvEditor::panelState, KvEditor::kPanelHidden);

    KvEditor::OnRunStopClick(button);
    EXPECT_EQ(IdeLinkFakes().soundPauses, 1);
    EXPECT_EQ(TheApp()->runFlag, 0);
    EXPECT_EQ(button->icon, 19);
    EXPECT_EQ(Key(u"camLeft")->enabled, 1);
    EXPECT_EQ(Narrow16(Key(u"left")->alias), "camLeft");
    EXPECT_EQ(Narrow16(Key(u"right")->alias), "camRight");
    EXPECT_EQ(KvEditor::slideState, KvEditor::kSlideIdle) << "edit mode does not show them again";
    // A third click enters play again, this time with the panels already hidden. Starting a slide
    // here without looking at panelState would bring them back.
    KvEditor::OnRunStopClick(button);
    EXPECT_EQ(KvEditor::slideState, KvEditor::kSlideIdle) << "hidden panels stay hidden in play";
    EXPECT_EQ(KvEditor::panelState, KvEditor::kPanelHidden);
    TheApp()->sound = nullptr;
}

}
}
