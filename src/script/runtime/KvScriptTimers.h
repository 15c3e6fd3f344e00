#pragma once
// Named timers that belong to a character, in the script host's pool of 256.
// Scripts start them with SetTimer, poll them with GetTimer (how many times
// each fired since the last poll) and remove them with CloseTimer; nothing is
// called back. The main loop advances them once per frame in play mode, for
// owners that think. All arithmetic is exact 32.32 fixed point.

#include "core/KvFixed.h"
#include "core/KvTypes.h"

#include <cstddef>

struct KvBuiltinCall;
struct KvCharacter;
struct KvScriptHost;

// 64 bytes; a free slot is all zeros.
struct KvTimer {
    char16_t name[16];          // at most 15 units and the terminator; empty when free
    u32 nameHash;               // NameHash of the stored name
    KvCharacter* owner;         // the character whose script set it
    KvFixed remaining;          // seconds to the next firing; -1.0 once a one-shot fired
    KvFixed period;             // seconds between firings
    i32 timesFired;             // since the last GetTimer or SetTimer
    u32 flags;                  // kActive, kRepeating
};
static_assert(sizeof(void*) != 4 || sizeof(KvTimer) == 64, "script timer");
static_assert(sizeof(void*) != 4 || (offsetof(KvTimer, nameHash) == 32 && offsetof(KvTimer, remaining) == 40 &&
                                     offsetof(KvTimer, timesFired) == 56 && offsetof(KvTimer, flags) == 60),
              "script timer fields");

namespace KvTimerPool {
constexpr u32 kTimerCount = 256;
constexpr i32 kNameUnits = 15;          // a longer name is cut before it is hashed, stored or compared
constexpr u32 kActive = 1;
constexpr u32 kRepeating = 2;
constexpr u32 kThinkingSlot = 17;       // the owner's `thinking` property

// Advances every active timer of a thinking owner by dt.
void Update(KvScriptHost* host, KvFixed dt);
// Starts or restarts the owner's timer of that name.
void Set(KvScriptHost* host, bool repeats, KvCharacter* owner, const char16_t* name, KvFixed period);
// Frees the owner's timer of that name; WARN when there is none.
void Kill(KvScriptHost* host, KvCharacter* owner, const char16_t* name);
// Slot of the first timer of the name owned by owner (null: any owner), or -1.
i32 Find(const KvScriptHost* host, const KvCharacter* owner, const char16_t* name);
// What GetTimer answers: the firings since the last poll (then 0), or 1
// when the owner has no timer of that name.
i32 Poll(KvScriptHost* host, KvCharacter* owner, const char16_t* name);
// Zeroes every slot (a level change).
void Clear(KvScriptHost* host);
// Zeroes every slot the character owns (its destruction).
void ReleaseOwner(KvScriptHost* host, const KvCharacter* owner);
// The bodies of SetTimer, GetTimer and CloseTimer, for the pool of the host
// last initialised.
void RunBuiltin(KvBuiltinCall* call);
void SetBuiltinHost(KvScriptHost* host);
}
