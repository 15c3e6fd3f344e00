// The GUI's start-up in the running engine: the root object's graphics and
// input, the UI textures, and the windows around the game view. Only the
// runtime links it; the widgets themselves run without the root object.

#include "tweak/KvTweakGui.h"

#include "engine/KvApp.h"
#include "tweak/KvUiText.h"
#include "tweak/TweakGameDisp.h"
#include "tweak/TweakWindow.h"

namespace {

constexpr u32 kDesktopFill = 0xFF89C4FEu;

}

void KvTweakGui::BuildEditor() {
    KvApp* app = TheApp();
    graphics = app->graphics;
    input = app->input;
    KvUiTextures::LoadAll();

    i32 cw;
    i32 ch;
    ClientSize(&cw, &ch);
    TweakWindow* desktop = new TweakWindow();
    KvTweakText::Set(&desktop->name, u"desktop");
    desktop->width = cw;
    desktop->height = ch;
    desktop->fillColour = kDesktopFill;
    AddTopLevel(desktop);

    TweakGameDisp* game = new TweakGameDisp();
    KvTweakText::Set(&game->name, u"game");
    PlaceGameDisplay(game, cw, ch);
    game->framed = 1;
    desktop->AddChild(game);
}
