// The game display: the game view on the window's rectangle with the level
// drawn into it.

#include "tweak/TweakGameDisp.h"

#include "graphics/KvGraphics.h"
#include "graphics/KvRendererD3D.h"
#include "tweak/KvTweakGui.h"

TweakGameDisp::~TweakGameDisp() {}

void TweakGameDisp::Draw(i32 parentX, i32 parentY) {
    DrawBackground(parentX, parentY);
    KvGraphics* graphics = KvTweakGui::graphics;
    KvRendererD3D::BeginGameView(x + parentX, y + parentY, width, height,
                                 graphics != nullptr ? graphics->renderer : nullptr);
    KvGraphics::RenderLevel(graphics);
    if (onDraw != nullptr) {
        onDraw(this);
    }
    KvTweakGui::SetViewportToClient();
    DrawForeground(parentX, parentY);
}
