#pragma once
// Argument reads and typed result stores for the bodies of built-ins. A
// result goes nowhere when the call keeps none or its destination is one of
// the machine's dummy slots (an unset character's property, a list item out
// of range).

#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"

namespace KvBuiltinArgs {

inline const char16_t* TextArg(const KvBuiltinCall* call, u32 i) {
    return SlotText(call->args[i]);
}

inline i32 IntArg(const KvBuiltinCall* call, u32 i) {
    return KvSlot::Int(call->args[i]);
}

inline bool HasDest(const KvBuiltinCall* call) {
    return call->dest != nullptr && !KvScriptVm::IsDummy(call->dest);
}

inline void ResultInt(KvBuiltinCall* call, i32 v) {
    if (HasDest(call)) KvSlot::SetInt(call->dest, v);
}

inline void ResultFixed(KvBuiltinCall* call, KvFixed v) {
    if (HasDest(call)) KvSlot::SetFixed(call->dest, v);
}

inline void ResultVector(KvBuiltinCall* call, KvVector v) {
    if (HasDest(call)) KvSlot::SetVector(call->dest, v);
}

inline void ResultCharacter(KvBuiltinCall* call, KvCharacter* c) {
    if (HasDest(call)) KvSlot::SetPtr(call->dest, c);
}

inline void ResultString(KvBuiltinCall* call, const char16_t* text) {
    if (HasDest(call)) KvScriptString::Assign(call->dest, text);
}

// Appends a character to the list held by dest.
inline void AppendCharacter(KvBuiltinCall* call, KvCharacter* c) {
    if (!HasDest(call)) return;
    u8 slot[kScriptSlotBytes] = {};
    KvSlot::SetPtr(slot, c);
    KvScriptList::AppendValue(call->dest, slot);
}

// The character the running frame runs for; null outside a frame.
inline KvCharacter* Me(const KvBuiltinCall* call) {
    return call->frame != nullptr ? call->frame->me : nullptr;
}

}
