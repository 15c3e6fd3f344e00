// Input entry points. Without key tables there is nothing to poll.

#include "input/KvInput.h"

void KvInput::Reset(KvInput* input) {
    input->mouseX = -1;
    input->mouseY = -1;
}

void KvInput::Create(KvInput* input, const KvGameDef* game) {}

void KvInput::PollKeys(KvInput* input) {}

void KvInput::ApplyRemoteKeys(KvInput* input) {}

void KvInput::PollMouse(KvInput* input) {}

KvKeyTable* KvInput::KeyTable(KvInput* input, i32 player) {
    return nullptr;
}

void KvInput::Destroy(KvInput* input) {}
