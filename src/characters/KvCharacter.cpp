// A character's properties, its resources and its attachment; the shared
// helpers of the characters' source files.

#include "characters/KvCharacter.h"

#include "characters/KvCharacterParts.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "graphics/KvGraphicsResource.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptLog.h"

#include <cstdarg>

using KvCharacterParts::ScriptOf;

// ---- Shared helpers ----

const KvAnimation* KvCharacterParts::CurrentAnimation(const KvCharacter* c) {
    const KvCharacterDef* def = c->type->def;
    // An index outside the type's animations, such as -1, gives null instead of reading past the
    // array, so callers test the result before they use it.
    return c->animation >= 0 && c->animation < def->animationCount ? &def->animations[c->animation] : nullptr;
}

void KvCharacterParts::Error(const char16_t* format, ...) {
    char16_t text[KvScriptLog::kLineUnits];
    va_list args;
    va_start(args, format);
    FormatArgsW(text, KvScriptLog::kLineUnits, format, args);
    va_end(args);
    KvScriptLog::Write(KvScriptLog::kError, text);
}

void KvCharacterParts::Warn(const char16_t* format, ...) {
    char16_t text[KvScriptLog::kLineUnits];
    va_list args;
    va_start(args, format);
    FormatArgsW(text, KvScriptLog::kLineUnits, format, args);
    va_end(args);
    KvScriptLog::Write(KvScriptLog::kWarn, text);
}

// ---- Properties ----

u8* KvCharacter::GetScriptPropertySlot(KvCharacter* c, u32 k) {
    // k counts slots, not variables. A vector fills two slots, so the variable after it lies two
    // further on.
    return Slot(c, KvCharacterSlot::kBuiltinCount + k);
}

u8* KvCharacter::FindScriptProperty(KvCharacter* c, const char16_t* name, KvScriptType type) {
    const KvScript* script = ScriptOf(c);
    // List variables are refused here because their element type would have to match too, and this
    // search compares only the declared type.
    if (script == nullptr || type == KvScriptType::List) {
        return nullptr;
    }
    const KvScriptDef* def = script->definition;
    u32 slot = 0;
    for (u32 i = 0; i < def->variableCount; ++i) {
        const KvScriptVariable* v = &def->variables[i];
        if (v->type == type && EqualW(v->name, name)) {
            return GetScriptPropertySlot(c, slot);
        }
        // Skipped variables still take up room. With an int, a vector and a float declared in that
        // order, the float is found at script slot 3, which is slot 21 of the block.
        slot += ScriptTypeSlotCount(v->type);
    }
    return nullptr;
}

const KvCellInst* KvCharacter::CurrentCellInst(const KvCharacter* c) {
    const KvAnimation* animation = KvCharacterParts::CurrentAnimation(c);
    if (animation == nullptr || c->cell < 0 || c->cell >= animation->cellInstCount) {
        return nullptr;
    }
    return &animation->cellInsts[c->cell];
}

// ---- Resources ----

void KvCharacter::ReleaseResources(KvCharacter* c) {
    // The pointer is cleared after the free, so a second call does not free the ring again.
    if (c->delayRing != nullptr) {
        KvHeap::FreePtr(GeneralPool(), c->delayRing);
        c->delayRing = nullptr;
    }
    const KvCharacterDef* def = c->type->def;
    for (i32 t = 0; t < def->textureCount; ++t) {
        KvGraphicsResource* resource = def->textures[t].resource;
        // The released marker keeps a palette from being destroyed twice. The word is marked below
        // even when the texture has no resource.
        if (resource != nullptr && c->swapStates[t] != kReleasedPalette) {
            KvGraphicsResource::DestroyPalette(resource, c->swapStates[t]);
        }
        c->swapStates[t] = kReleasedPalette;
    }
    const KvScript* script = ScriptOf(c);
    if (script == nullptr) {
        return;
    }
    const KvScriptDef* scriptDef = script->definition;
    // This walk must step exactly as FindScriptProperty does, or Release would read a slot as the
    // wrong type.
    u32 slot = 0;
    for (u32 i = 0; i < scriptDef->variableCount; ++i) {
        const KvScriptType type = scriptDef->variables[i].type;
        KvScriptValue::Release(GetScriptPropertySlot(c, slot), type);
        slot += ScriptTypeSlotCount(type);
    }
}

// ---- Attachment ----

void KvCharacter::Detach(KvCharacter* c) {
    KvCharacterManager* manager = TheApp()->characters;
    c->attachParent = nullptr;
    c->attachDepth = 0;
    // The children's depths follow from this character having depth 0 now, and the maximum is
    // taken last because it depends on all of these changes.
    KvCharacterManager::SetChildDepths(manager, c, 1);
    KvCharacterManager::RecomputeMaxDepth(manager);
}
