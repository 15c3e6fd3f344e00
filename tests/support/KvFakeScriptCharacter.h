#pragma once
// A stand-in for the engine's character, as the script host and the virtual
// machine see one: the type's script, the current state, then the 18 slots
// of the built-in properties followed by the script's variables (the script
// properties), each as many slots as its type takes. Install points the
// machine's character slot offset and the host's character services at it.

#include "core/KvTypes.h"
#include "script/runtime/KvScriptValue.h"

#include <cstddef>

struct KvCharacter;
struct KvHeap;
struct KvScript;
struct KvScriptHostServices;

struct KvFakeScriptCharacter {
    static constexpr u32 kBuiltinSlots = 18;
    static constexpr u32 kThinkingSlot = 17;
    static constexpr u32 kScriptSlots = 110;

    KvScript* script;
    i32 state;                  // index into the script's states; -1 none
    KvHeap* heap;               // where the script properties' lists and strings live
    alignas(8) u8 slots[(kBuiltinSlots + kScriptSlots) * kScriptSlotBytes];

    KvCharacter* Ref() { return reinterpret_cast<KvCharacter*>(this); }
    static KvFakeScriptCharacter* Of(const KvCharacter* character) {
        return reinterpret_cast<KvFakeScriptCharacter*>(const_cast<KvCharacter*>(character));
    }
    u8* Slot(u32 k) { return slots + k * kScriptSlotBytes; }

    // A thinking character of the script in its initial state (or state -1
    // without states), its script properties made from their default texts
    // on heap.
    void Create(KvScript* script, KvHeap* heap);
    // Releases the script properties' lists and strings.
    void Release();
    // First slot of the script variable of that name; null when none.
    u8* Property(const char16_t* name);
    i32 Int(const char16_t* name) { return KvSlot::Int(Property(name)); }
    void SetThinking(bool on) { KvSlot::SetInt(Slot(kThinkingSlot), on ? 1 : 0); }

    static void Install(KvScriptHostServices* services);
};
