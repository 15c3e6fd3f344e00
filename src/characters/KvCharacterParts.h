#pragma once
// Helpers the characters' source files share: the script of a character,
// running its events, and the engine objects the characters work with.

#include "characters/KvCharacter.h"
#include "characters/KvCharacterManager.h"
#include "characters/KvCharacterType.h"
#include "core/KvTypes.h"
#include "engine/KvApp.h"
#include "script/runtime/KvScriptHost.h"

struct KvAnimation;
struct KvMouseTag;

namespace KvCharacterParts {

inline KvScript* ScriptOf(const KvCharacter* c) {
    return c->type != nullptr ? c->type->script : nullptr;
}

inline KvScriptHost* Host() {
    return TheApp()->scriptHost;
}

// Runs an event of c's current state; nothing without a script or a state.
inline void RunEvent(KvCharacter* c, const char16_t* event, const char16_t* text) {
    KvScript* script = ScriptOf(c);
    KvScriptHost* host = Host();
    if (script != nullptr && c->state >= 0 && host != nullptr) {
        KvScriptHost::RunEventHandler(host, script, c->state, event, c, text);
    }
}

// The current animation, or null when the type has none at that index.
const KvAnimation* CurrentAnimation(const KvCharacter* c);

// One character's motion and collision for the frame.
void MoveCharacter(KvCharacter* c, const KvMouseTag* mouseTag, KvFixed dt);

// The log lines of the character built-ins and operations.
void Error(const char16_t* format, ...);
void Warn(const char16_t* format, ...);

}
