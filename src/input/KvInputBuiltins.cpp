// Built-ins 8 IsKeyDown, 9 IsKeyPressed, 55 SetInputEnabled and 143-147 of
// the mouse and the replay cursor.

#include "input/KvInputBuiltins.h"

#include "core/KvFixed.h"
#include "graphics/KvGraphics.h"
#include "input/KvInput.h"
#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinArgs.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"

namespace {

using namespace KvBuiltinArgs;

// Routes script calls about keys, mouse and cursor to the one installed input. Install stores that
// input and registers Run as the hook; Run then picks the query by the call's id, passes on its
// arguments and puts the answer into the call. Key queries are asked for the player who owns the
// calling character, which ownerPlayer supplies. While no input is installed, Run gives a neutral
// result.
KvInput* builtinInput = nullptr;

i32 RunningPlayer(const KvBuiltinCall* call) {
    const KvCharacter* me = call->frame != nullptr ? call->frame->me : nullptr;
    // Calls without a character, or made before ownerPlayer is set, count as player 0.
    if (me == nullptr || KvInputBuiltins::ownerPlayer == nullptr) return 0;
    return KvInputBuiltins::ownerPlayer(me);
}

}  // namespace

namespace KvInputBuiltins {

i32 (*ownerPlayer)(const KvCharacter* me) = nullptr;

void Install(KvInput* input) {
    builtinInput = input;
    KvBuiltinHooks::Set(KvBuiltinOwner::Input, Run);
}

void Uninstall(KvInput* input) {
    // Only the installed input can remove the hook, so destroying an earlier input leaves a later
    // one in service.
    if (builtinInput != input) return;
    builtinInput = nullptr;
    KvBuiltinHooks::Set(KvBuiltinOwner::Input, nullptr);
}

void Run(KvBuiltinCall* call) {
    KvInput* input = builtinInput;
    if (input == nullptr) {
        KvBuiltinHooks::NeutralResult(call);
        return;
    }
    KvGraphics* graphics = input->graphics;
    switch (static_cast<KvBuiltinId>(call->id)) {
    case KvBuiltinId::IsKeyDown:
        ResultInt(call, KvInput::IsKeyDown(input, SlotText(call->args[0]), RunningPlayer(call)));
        return;
    case KvBuiltinId::IsKeyPressed:
        ResultInt(call, KvInput::WasKeyPressed(input, SlotText(call->args[0]), RunningPlayer(call)));
        return;
    case KvBuiltinId::SetInputEnabled:
        // The script passes "enabled" and the input stores "ignore", so the value is inverted: 0
        // stores 1, and any other number stores 0.
        input->ignoreKeyboard = KvSlot::Int(call->args[0]) == 0 ? 1 : 0;
        return;
    case KvBuiltinId::GetMousePosition:
        // Set before the destination test, so a call whose result is dropped still marks the mouse
        // as used.
        input->movie.mouseUsed = 1;
        if (HasDest(call)) {
            KvSlot::SetVector(call->dest, KvVector{FixedFromInt(input->mouseX), FixedFromInt(input->mouseY)});
        }
        return;
    case KvBuiltinId::IsMouseButtonDown:
        ResultInt(call, KvInput::IsMouseButtonDown(input, KvSlot::Int(call->args[0])));
        return;
    case KvBuiltinId::IsMouseButtonPressed:
        ResultInt(call, KvInput::WasMouseButtonPressed(input, KvSlot::Int(call->args[0])));
        return;
    case KvBuiltinId::SetMouseVisible:
        // Stores the number as given; GetMouseVisible folds it to 0 or 1. Without graphics the
        // setter does nothing and the getter gives 0.
        if (graphics != nullptr) graphics->replayCursorVisible = KvSlot::Int(call->args[0]);
        return;
    case KvBuiltinId::GetMouseVisible:
        ResultInt(call, graphics != nullptr && graphics->replayCursorVisible != 0 ? 1 : 0);
        return;
    default:
        KvBuiltinHooks::NeutralResult(call);
        return;
    }
}

}  // namespace KvInputBuiltins
