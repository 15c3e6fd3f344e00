// Animation clocks, frame selection, loop targets and the cells' script
// calls; script states and calls of a character's script functions.

#include "characters/KvCharacter.h"

#include "characters/KvCharacterParts.h"
#include "core/KvString.h"
#include "script/runtime/KvScriptDef.h"

using KvCharacterParts::CurrentAnimation;
using KvCharacterParts::Error;
using KvCharacterParts::Host;
using KvCharacterParts::RunEvent;
using KvCharacterParts::ScriptOf;
using KvCharacterParts::Warn;

namespace {

// The end time of a cell that stays until the next change of animation.
constexpr KvFixed kHoldEnd = {99999, 0};

// Setting the clock back to zero together with the far end time makes the loop in AdvanceAnimation
// stop. At a speed of 1 the cell then stays for 99999 seconds, more than 27 hours.
void HoldLastCell(KvCharacter* c) {
    c->animClock = kFixedZero;
    c->cellEnd = kHoldEnd;
}

i32 CellCount(const KvCharacter* c) {
    const KvAnimation* animation = CurrentAnimation(c);
    return animation != nullptr ? animation->cellInstCount : 0;
}

// Index of the first function of the script with that uid; -1 when none.
i32 FunctionOfUid(const KvScriptDef* def, i32 uid) {
    for (u32 k = 0; k < def->functionCount; ++k) {
        // The cast would turn a negative uid into a large unsigned one, so the caller tests for
        // negative uids before it gets here.
        if (def->functions[k].uid == static_cast<u32>(uid)) {
            return static_cast<i32>(k);
        }
    }
    return -1;
}

}

// ---- Animation ----

bool KvCharacter::SetAnimationFrame(KvCharacter* c, i32 cell, bool restartClock) {
    const KvAnimation* animation = CurrentAnimation(c);
    // This test comes before any write, so a refused index leaves the cell, the clock and the end
    // time as they were.
    if (animation == nullptr || cell < 0 || cell >= animation->cellInstCount) {
        return false;
    }
    const KvCellInst* inst = &animation->cellInsts[cell];
    c->cell = cell;
    // Without a restart the new cell's time is added to the end of the previous one, so time by
    // which the clock overran that end is not lost. With a restart the cell gets its full duration
    // from now.
    if (restartClock) {
        c->animClock = kFixedZero;
        c->cellEnd = kFixedZero;
    }
    // A negative duration lasts no time.
    const i32 duration = inst->duration > 0 ? inst->duration : 0;
    // Durations count sixtieths of a second: 30 adds half a second to the end time.
    c->cellEnd = FixedAdd(c->cellEnd, FixedDiv(FixedFromInt(duration), FixedFromInt(60)));
    const KvScript* script = ScriptOf(c);
    // The cell's function runs last, when the new cell and its end time are already in place,
    // because it may itself change the animation or the frame. It needs a state to have been
    // entered. An unknown uid is reported, but the frame change still counts as done.
    if (script != nullptr && c->state >= 0 && inst->scriptCallUid >= 0) {
        const i32 k = FunctionOfUid(script->definition, inst->scriptCallUid);
        if (k >= 0) {
            KvScriptHost::RunFunction(Host(), c, static_cast<u32>(k), nullptr, 0, nullptr);
        } else {
            Error(u"Bad animation function call");
        }
    }
    return true;
}

void KvCharacter::AdvanceAnimation(KvCharacter* c, KvFixed dt) {
    c->animClock = FixedAdd(c->animClock, FixedMul(dt, Fixed(c, KvCharacterSlot::kAnimSpeed)));
    // Where the last loop back happened: a whole cycle that adds no time
    // would never catch up with the clock.
    i32 wrapAnimation = -1;
    KvFixed wrapEnd = kFixedZero;
    // One call can pass several cells. With cells of 6 sixtieths and the clock at 0.25, the ends
    // 0.1 and 0.2 are passed and the third cell, ending at 0.3, stays. Each cell passed still runs
    // its script call, so the animation is looked up afresh on every turn.
    while (FixedLessEqual(c->cellEnd, c->animClock)) {
        const KvAnimation* animation = CurrentAnimation(c);
        if (animation == nullptr) {
            HoldLastCell(c);
            return;
        }
        if (c->cell + 1 < animation->cellInstCount) {
            SetAnimationFrame(c, c->cell + 1, false);
        } else if (animation->loopTarget >= 0) {
            // A target outside the animation cannot be shown. The second test catches a cycle of
            // zero-length cells: the first loop back notes the end time, and the next one finds it
            // unchanged and holds.
            if (animation->loopTarget >= animation->cellInstCount ||
                (wrapAnimation == c->animation && c->cellEnd == wrapEnd)) {
                HoldLastCell(c);
                return;
            }
            wrapAnimation = c->animation;
            // The end time is noted before the target's duration is added, so both loop backs are
            // compared at the same point of the cycle.
            wrapEnd = c->cellEnd;
            SetAnimationFrame(c, animation->loopTarget, false);
        } else {
            // Without a loop target the last cell is held, which also ends the loop. A target of
            // -2 marks the character for removal as well.
            HoldLastCell(c);
            if (animation->loopTarget == -2) {
                c->destroyed = 1;
            }
        }
    }
}

void KvCharacter::PlayAnimation(KvCharacter* c, const char16_t* name) {
    const i32 found = KvCharacterType::FindAnimation(c->type, name);
    if (found < 0) {
        Warn(u"Unknown animation: '%s'", name);
        return;
    }
    // The clock and end time are cleared here, not through restartClock, because SetAnimationFrame
    // returns before its own reset when the animation has no cells. Playing the animation that is
    // already running starts it again.
    c->animClock = kFixedZero;
    c->animation = found;
    c->cellEnd = kFixedZero;
    SetAnimationFrame(c, 0, false);
}

void KvCharacter::CutToAnimation(KvCharacter* c, const char16_t* name) {
    const i32 found = KvCharacterType::FindAnimation(c->type, name);
    if (found < 0) {
        Warn(u"Unknown animation: '%s'", name);
        return;
    }
    // The cell index, clock and end time carry over to the new animation, so equal cell counts are
    // what keep the index in range. The cell shown after the cut does not run its script call.
    if (c->type->def->animations[found].cellInstCount != CellCount(c)) {
        Warn(u"Attempt to cut between 2 animations of different cell count");
        return;
    }
    c->animation = found;
}

// ---- States ----

void KvCharacter::ChangeState(KvCharacter* c, const char16_t* name) {
    const KvScript* script = ScriptOf(c);
    if (script == nullptr) {
        Warn(u"Tried change to state '%s' on a character with no script", name);
        return;
    }
    const KvScriptDef* def = script->definition;
    const i32 next = KvScriptDef::FindState(def, name);
    if (next < 0) {
        Warn(u"Unknown state: '%s'", name);
        return;
    }
    const char16_t* nextName = KvScriptDef::String(def, def->states[next].name);
    // ExitState runs while the old state is still in force and is given the name of the next one.
    // A character without a state yet, at -1, gets no ExitState.
    if (c->state >= 0) {
        RunEvent(c, u"ExitState", nextName);
    }
    // The old name is read only after ExitState has run, since that handler can change the state
    // itself.
    const char16_t* previous = c->state >= 0 && static_cast<u32>(c->state) < def->stateCount
                                   ? KvScriptDef::String(def, def->states[c->state].name)
                                   : u"";
    // The state is set before EnterState, so the handler already runs in the new one.
    c->state = next;
    RunEvent(c, u"EnterState", previous);
}

// ---- Script functions ----

i32 KvCharacter::FindFunction(const KvCharacter* c, const char16_t* name, KvScriptType returnType,
                              const KvScriptType* paramTypes, u32 paramCount) {
    const KvScript* script = ScriptOf(c);
    if (script == nullptr) {
        return -1;
    }
    const KvScriptDef* def = script->definition;
    for (u32 k = 0; k < def->functionCount; ++k) {
        const KvScriptSignature& sig = def->functions[k].sig;
        // The counts must agree before the types below are compared, as that loop reads paramCount
        // entries of both arrays.
        if (sig.returnType != returnType || sig.paramCount != paramCount || !EqualW(sig.name, name)) {
            continue;
        }
        bool same = true;
        for (u32 i = 0; i < paramCount && same; ++i) {
            // Types must be equal, with no conversion: a function taking a float is not found for
            // an int argument.
            same = sig.paramTypes[i] == paramTypes[i];
        }
        if (same) {
            return static_cast<i32>(k);
        }
    }
    return -1;
}

void KvCharacter::CallScriptFunction(KvCharacter* c, const char16_t* name, KvScriptType returnType,
                                     const KvScriptType* paramTypes, u32 paramCount, u8* const* args, u8* result) {
    // FindFunction also gives -1 without a script. Testing for that first lets the message tell a
    // missing script from a missing function.
    if (ScriptOf(c) == nullptr) {
        Error(u"Tried to call function '%s' on a character with no script", name);
        return;
    }
    const i32 k = FindFunction(c, name, returnType, paramTypes, paramCount);
    if (k < 0) {
        Error(u"A function '%s' was not found that matches the signature provided", name);
        return;
    }
    KvScriptHost::RunFunction(Host(), c, static_cast<u32>(k), args, paramCount, result);
}
