// The script timer pool and the built-ins SetTimer, GetTimer and CloseTimer.

#include "script/runtime/KvScriptTimers.h"

#include "core/KvNameHash.h"
#include "core/KvString.h"
#include "script/compiler/KvBuiltins.h"
#include "script/compiler/KvScriptTypes.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptHost.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"

#include <cstring>

namespace {

// Not owned. While it is null, SetTimer and CloseTimer do nothing and GetTimer answers 1.
KvScriptHost* builtinHost = nullptr;

// The name as the pool keeps it: its first 15 units, terminated.
struct TimerName {
    char16_t text[KvTimerPool::kNameUnits + 1];
    u32 hash;

    explicit TimerName(const char16_t* name) {
        // Cutting comes before hashing, so names that agree in their first 15 units are one timer:
        // "abcdefghijklmnopq" and "abcdefghijklmnoxy" both become "abcdefghijklmno". Null is taken
        // as the empty name.
        CopyW(text, name != nullptr ? name : u"", KvTimerPool::kNameUnits + 1);
        hash = NameHash(text);
    }
    bool Empty() const { return text[0] == 0; }
};

// Reads the property straight from the character's slot block. A timer without an owner never
// counts as thinking, so Update leaves it standing still.
bool Thinks(const KvCharacter* owner) {
    if (owner == nullptr) return false;
    const u8* slot = reinterpret_cast<const u8*>(owner) + KvScriptVm::characterSlotOffset +
                     KvTimerPool::kThinkingSlot * kScriptSlotBytes;
    return KvSlot::Int(slot) != 0;
}

i32 FindName(const KvScriptHost* host, const KvCharacter* owner, bool anyOwner, const TimerName& name) {
    // The empty name is the mark of a free slot, so it is never looked up.
    if (host->timers == nullptr || name.Empty()) return -1;
    for (u32 i = 0; i < host->timerCount; ++i) {
        const KvTimer* t = &host->timers[i];
        if (!anyOwner && t->owner != owner) continue;
        // The hash rules out most slots cheaply; the text comparison keeps two names with equal
        // hashes apart.
        if (t->nameHash == name.hash && EqualW(t->name, name.text)) return static_cast<i32>(i);
    }
    return -1;
}

i32 FindFree(const KvScriptHost* host) {
    if (host->timers == nullptr) return -1;
    for (u32 i = 0; i < host->timerCount; ++i) {
        // Both fields must be zero, which is how Kill, Clear and ReleaseOwner leave a slot.
        if (host->timers[i].name[0] == 0 && host->timers[i].nameHash == 0) return static_cast<i32>(i);
    }
    return -1;
}

// Counts every period that has passed by the end of the frame: remaining
// is at most 0 on entry, period above 0; afterwards remaining lies in (0, period].
void CatchUp(KvTimer* t) {
    // Negating in unsigned arithmetic gives the overdue amount without signed overflow. With a
    // period of 1.0 and remaining at -2.5, behind is 2.5, periods is 2 + 1 = 3, and remaining
    // becomes 0.5. At exactly 0 one period is counted and remaining is a full period again.
    const u64 behind = 0 - static_cast<u64>(FixedToRaw(t->remaining));
    const u64 period = static_cast<u64>(FixedToRaw(t->period));
    const u64 periods = behind / period + 1;
    t->remaining = FixedFromRaw(static_cast<i64>(static_cast<u64>(FixedToRaw(t->remaining)) + periods * period));
    t->timesFired = static_cast<i32>(static_cast<u32>(t->timesFired) + static_cast<u32>(periods));
}

}  // namespace

namespace KvTimerPool {

void Update(KvScriptHost* host, KvFixed dt) {
    if (host->timers == nullptr) return;
    for (u32 i = 0; i < host->timerCount; ++i) {
        KvTimer* t = &host->timers[i];
        // A remaining time of 0 or less means a one-shot that has fired, or a timer set with a
        // period of 0 or less; neither advances.
        if ((t->flags & kActive) == 0 || !Thinks(t->owner) || !FixedLess(kFixedZero, t->remaining)) continue;
        FixedSub(&t->remaining, dt);
        if (FixedLess(kFixedZero, t->remaining)) continue;
        // The period test also keeps CatchUp from dividing by zero.
        if ((t->flags & kRepeating) != 0 && FixedLess(kFixedZero, t->period)) {
            CatchUp(t);
        } else {
            // A one-shot timer stays in its slot and never fires again until set again.
            t->timesFired += 1;
            t->remaining = FixedFromInt(-1);
        }
    }
}

void Set(KvScriptHost* host, bool repeats, KvCharacter* owner, const char16_t* name, KvFixed period) {
    const TimerName key(name);
    if (key.Empty()) {
        KvScriptLog::Write(KvScriptLog::kWarn, u"Timer name is empty");
        return;
    }
    // The owner's existing timer is looked for first, so setting a name again restarts that timer
    // instead of adding a second one.
    i32 slot = FindName(host, owner, false, key);
    if (slot < 0) slot = FindFree(host);
    if (slot < 0) {
        KvScriptLog::Format(KvScriptLog::kError, u"Timer pool is full while setting '%s'", name);
        return;
    }
    KvTimer* t = &host->timers[slot];
    // A restart drops firings that were not polled yet.
    t->timesFired = 0;
    t->period = period;
    t->flags = kActive | (repeats ? kRepeating : 0);
    // The cut text and its hash are stored together; FindName needs both to match a key made the
    // same way.
    CopyW(t->name, key.text, kNameUnits + 1);
    t->nameHash = key.hash;
    t->owner = owner;
    t->remaining = period;
}

// A null owner here matches only timers set without an owner, not those of every character.
void Kill(KvScriptHost* host, KvCharacter* owner, const char16_t* name) {
    const i32 slot = FindName(host, owner, false, TimerName(name));
    if (slot < 0) {
        KvScriptLog::Format(KvScriptLog::kWarn, u"Timer not found '%s'", name != nullptr ? name : u"");
        return;
    }
    std::memset(&host->timers[slot], 0, sizeof(KvTimer));
}

i32 Find(const KvScriptHost* host, const KvCharacter* owner, const char16_t* name) {
    // Only here does a null owner stand for any owner.
    return FindName(host, owner, owner == nullptr, TimerName(name));
}

i32 Poll(KvScriptHost* host, KvCharacter* owner, const char16_t* name) {
    const i32 slot = FindName(host, owner, false, TimerName(name));
    // A missing timer reads as fired once, and no slot is created for it.
    if (slot < 0) return 1;
    KvTimer* t = &host->timers[slot];
    const i32 fired = t->timesFired;
    // Reading uses up the count: after three firings one poll gives 3 and the next gives 0.
    t->timesFired = 0;
    return fired;
}

void Clear(KvScriptHost* host) {
    if (host->timers != nullptr) std::memset(host->timers, 0, host->timerCount * sizeof(KvTimer));
}

void ReleaseOwner(KvScriptHost* host, const KvCharacter* owner) {
    // Free slots also have a null owner, so a null argument has to stop here. For a real
    // character, clearing its slots keeps Update from reading through the pointer once it is
    // destroyed.
    if (host->timers == nullptr || owner == nullptr) return;
    for (u32 i = 0; i < host->timerCount; ++i) {
        if (host->timers[i].owner == owner) std::memset(&host->timers[i], 0, sizeof(KvTimer));
    }
}

// Takes the name from args[0], the period from args[1] and the repeat flag from args[2]. The owner
// is the frame's own character, so a script reaches only its own timers.
void RunBuiltin(KvBuiltinCall* call) {
    KvScriptHost* host = builtinHost;
    KvCharacter* me = call->frame != nullptr ? call->frame->me : nullptr;
    const char16_t* name = SlotText(call->args[0]);
    switch (static_cast<KvBuiltinId>(call->id)) {
    case KvBuiltinId::SetTimer:
        if (host != nullptr) Set(host, KvSlot::Int(call->args[2]) != 0, me, name, KvSlot::Fixed(call->args[1]));
        return;
    case KvBuiltinId::GetTimer: {
        const i32 fired = host != nullptr ? Poll(host, me, name) : 1;
        // The poll has already cleared the count, even when there is no destination to store it
        // in.
        if (call->dest != nullptr && !KvScriptVm::IsDummy(call->dest)) KvSlot::SetInt(call->dest, fired);
        return;
    }
    case KvBuiltinId::CloseTimer:
        if (host != nullptr) Kill(host, me, name);
        return;
    default:
        KvBuiltinHooks::NeutralResult(call);
        return;
    }
}

void SetBuiltinHost(KvScriptHost* host) {
    builtinHost = host;
}

}  // namespace KvTimerPool
