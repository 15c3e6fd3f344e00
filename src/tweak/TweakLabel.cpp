// The label: its text in a box as high as the window.

#include "tweak/TweakLabel.h"

#include "tweak/KvUiText.h"

TweakLabel::~TweakLabel() {
    KvTweakText::Free(&text);
}

void TweakLabel::Draw(i32 parentX, i32 parentY) {
    DrawBackground(parentX, parentY);
    DrawUiText(KvTweakText::Get(&text), x + parentX, y + parentY, width, fontFace, fontHeight, textColour, bold, italic,
               height);
    DrawForeground(parentX, parentY);
}
