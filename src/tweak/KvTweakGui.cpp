// Tuning GUI entry points. With no window in the tree there is nothing to
// draw, update, lay out or route to.

#include "tweak/KvTweakGui.h"

void KvTweakGui::BuildEditor() {}

void KvTweakGui::Draw() {}

void KvTweakGui::Update(float dt) {}

void KvTweakGui::Shutdown() {}

void KvTweakGui::OnResize() {}

void KvTweakGui::OnSetCursor(i32 x, i32 y) {}

void KvTweakGui::OnKeyDown(u32 virtualKey) {}

void KvTweakGui::OnChar(u32 code) {}

void KvTweakGui::OnLeftButtonDown(i32 x, i32 y) {}

void KvTweakGui::OnRightButtonDown(i32 x, i32 y) {}

void KvTweakGui::OnDoubleClick(i32 x, i32 y) {}
