// The fake character of the script host's tests.

#include "support/KvFakeScriptCharacter.h"

#include "core/KvString.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptHost.h"
#include "script/runtime/KvScriptVm.h"

#include <cstring>

namespace {

// Null is accepted and gives a null script, just as StateOf answers -1 for it.
KvScript* ScriptOf(const KvCharacter* character) {
    return character != nullptr ? KvFakeScriptCharacter::Of(character)->script : nullptr;
}

i32 StateOf(const KvCharacter* character) {
    return character != nullptr ? KvFakeScriptCharacter::Of(character)->state : -1;
}

// Visits the script's variables in definition order, passing each one's first slot, until f
// returns true. Variables taking 2 slots and 1 slot start at 18 and 20, and the next starts at 21.
template <class F>
void EachVariable(KvFakeScriptCharacter* c, F f) {
    if (c->script == nullptr) return;
    const KvScriptDef* def = c->script->definition;
    u32 slot = KvFakeScriptCharacter::kBuiltinSlots;
    for (u32 i = 0; i < def->variableCount; ++i) {
        const KvScriptVariable* v = &def->variables[i];
        const u32 count = ScriptTypeSlotCount(v->type);
        // A variable that would run past the last slot ends the walk, so it and those after it are
        // neither created, found nor released.
        if (slot + count > KvFakeScriptCharacter::kBuiltinSlots + KvFakeScriptCharacter::kScriptSlots) return;
        if (f(v, c->Slot(slot))) return;
        slot += count;
    }
}

}  // namespace

void KvFakeScriptCharacter::Create(KvScript* s, KvHeap* h) {
    // Clears the slots before any default text is turned into a value in them.
    std::memset(this, 0, sizeof(*this));
    script = s;
    heap = h;
    state = s != nullptr && s->definition->stateCount != 0 ? static_cast<i32>(s->definition->initialState) : -1;
    SetThinking(true);
    EachVariable(this, [this](const KvScriptVariable* v, u8* slot) {
        // A type that takes no slots has no storage of its own to fill.
        if (ScriptTypeSlotCount(v->type) != 0) {
            KvScriptValue::InitFromText(v->type, slot, v->elementType, heap,
                                        KvScriptDef::String(script->definition, v->defaultValue));
        }
        return false;
    });
}

void KvFakeScriptCharacter::Release() {
    // The same walk as in Create, so it reaches the same slots as long as the script is unchanged.
    EachVariable(this, [](const KvScriptVariable* v, u8* slot) {
        KvScriptValue::Release(slot, v->type);
        return false;
    });
}

u8* KvFakeScriptCharacter::Property(const char16_t* name) {
    u8* found = nullptr;
    EachVariable(this, [&](const KvScriptVariable* v, u8* slot) {
        if (!EqualW(v->name, name)) return false;
        found = slot;
        return true;
    });
    return found;
}

void KvFakeScriptCharacter::Install(KvScriptHostServices* services) {
    // Tells the machine where the slots start in this struct.
    KvScriptVm::characterSlotOffset = static_cast<u32>(offsetof(KvFakeScriptCharacter, slots));
    services->scriptOf = ScriptOf;
    services->stateOf = StateOf;
}
