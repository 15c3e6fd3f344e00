// The native build has no keyboard, mouse or window of its own: nothing is
// held, nothing is in front and there is no pointer.

#include "input/KvInputPlatform.h"

namespace {

bool KeyHeld(u32 virtualKey) {
    return false;
}

bool WindowInFront(void* window) {
    return false;
}

bool CursorInClient(void* window, i32* x, i32* y, i32* clientWidth, i32* clientHeight) {
    return false;
}

bool ButtonsSwapped() {
    return false;
}

const KvInputPlatform kNone = {KeyHeld, WindowInFront, CursorInClient, ButtonsSwapped};

}  // namespace

const KvInputPlatform* SystemInputPlatform() {
    return &kNone;
}
