// The picture: a UI texture stretched over the window, while visible.

#include "tweak/TweakPicture.h"

#include "graphics/KvGuiDraw.h"
#include "tweak/KvUiText.h"

TweakPicture::~TweakPicture() {}

void TweakPicture::Draw(i32 parentX, i32 parentY) {
    if (visible == 0) {
        return;
    }
    DrawBackground(parentX, parentY);
    if (texture >= 0) {
        const i32 X = x + parentX;
        const i32 Y = y + parentY;
        DrawUiQuad(X, Y, X + width, Y + height, 0, 0xFFFFFFFFu, KvUiTextures::Texture(texture));
    }
    DrawForeground(parentX, parentY);
}
