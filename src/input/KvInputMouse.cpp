// The mouse: three buttons polled like keys, the pointer's position in game
// pixels of the main window's client area, and their replay-movie record.

#include "input/KvInput.h"

#include "graphics/KvGraphics.h"
#include "graphics/KvRendererBase.h"
#include "input/KvInputPlatform.h"
#include "script/runtime/KvScriptLog.h"

namespace {

// Samples the three mouse buttons and the pointer on each PollMouse call and answers the button
// queries from the state and previousState that call leaves behind. While a movie plays, both come
// from the input's movie record; otherwise they come from the platform table and, while recording,
// are also written to the movie. The queries read the last poll, so PollMouse has to run before
// them in a frame.
bool ValidButton(i32 button) {
    if (button < 0 || button >= KvInput::kMouseButtons) {
        KvScriptLog::Format(KvScriptLog::kError, u"invalid mouse button index: %d", button);
        return false;
    }
    return true;
}

// A signed step as the mouse stream stores it: 2v for v >= 0, 2|v| + 1 below.
u32 FoldSign(i64 v) {
    return v >= 0 ? static_cast<u32>(2 * v) : static_cast<u32>(2 * -v + 1);
}

}  // namespace

void KvInput::PollMouse(KvInput* input) {
    const bool playing = MoviePlaying(input);
    const bool blocked = !playing && LocalInputBlocked(input);
    const KvInputPlatform* platform = Platform(input);
    for (i32 i = 0; i < kMouseButtons; ++i) {
        KvMouseButton& button = input->buttons[i];
        // Mouse buttons sit behind the keys in the movie's input numbering: with keyCount 100 they
        // are inputs 100, 101 and 102.
        const u32 inputIndex = static_cast<u32>(input->keyCount + i);
        button.previousState = button.state;
        i32 state = 0;
        if (playing) {
            state = PlayedState(input, inputIndex);
        } else {
            // Blocked input is recorded as released too, so a replay sees what the game saw and
            // not what was held.
            state = !blocked && platform->keyHeld(static_cast<u32>(button.virtualKey)) ? 1 : 0;
            RecordState(input, inputIndex, state);
        }
        button.state = static_cast<i16>(state);
    }

    if (playing) {
        input->mouseX = input->movie.mouseX;
        input->mouseY = input->movie.mouseY;
        return;
    }

    void* window = input->graphics != nullptr ? input->graphics->mainWindow : nullptr;
    i32 x = 0;
    i32 y = 0;
    i32 width = 0;
    i32 height = 0;
    // The pointer may lie outside the client area, where x can be negative; outside, or without a
    // pointer, both coordinates become -1.
    if (platform->cursorInClient(window, &x, &y, &width, &height) && x >= 0 && x < width && y >= 0 && y < height) {
        const i32 scale = Scale(input);
        input->mouseX = x / scale;
        input->mouseY = y / scale;
    } else {
        input->mouseX = -1;
        input->mouseY = -1;
    }

    if (MovieRecording(input)) {
        KvInputMovie& movie = input->movie;
        if (movie.writeVarUInt != nullptr) {
            // Steps are taken from the last recorded position in 64 bits, so the subtraction
            // cannot overflow. From -1 to 10 the step is 11, stored as 22; from 10 to 7 it is -3,
            // stored as 7.
            movie.writeVarUInt(movie.mouseStream, FoldSign(static_cast<i64>(input->mouseX) - movie.mouseX));
            movie.writeVarUInt(movie.mouseStream, FoldSign(static_cast<i64>(input->mouseY) - movie.mouseY));
        }
        movie.mouseX = input->mouseX;
        movie.mouseY = input->mouseY;
    }
}

i32 KvInput::IsMouseButtonDown(KvInput* input, i32 button) {
    if (!ValidButton(button)) {
        return 0;
    }
    return input->buttons[button].state != 0 ? 1 : 0;
}

i32 KvInput::WasMouseButtonPressed(KvInput* input, i32 button) {
    if (!ValidButton(button)) {
        return 0;
    }
    const KvMouseButton& b = input->buttons[button];
    // True just for the poll in which the button went from released to held.
    return b.state != 0 && b.previousState == 0 ? 1 : 0;
}

i32 KvInput::Scale(const KvInput* input) {
    // A tool-mode window can be shorter than one view height plus the margin.
    KvRendererBase* renderer = input->graphics != nullptr ? input->graphics->renderer : nullptr;
    const i32 scale = renderer != nullptr ? renderer->GetScale() : 1;
    return scale < 1 ? 1 : scale;
}
