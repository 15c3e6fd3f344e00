// Opcode 0: argument resolution, the id-to-owner table and the per-subsystem hooks.

#include "script/runtime/KvBuiltinCall.h"

#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvCoreBuiltins.h"
#include "script/runtime/KvScriptVm.h"

namespace {

// Serves opcode 0, the call of a built-in. OpCallBuiltin checks the instruction, fills a
// KvBuiltinCall with resolved addresses and hands it to Dispatch, which looks the id up in the
// owner table. Runtime ids go straight to KvCoreBuiltins::Run, while the rest go through a hook
// that Set has stored for their owner. Where no hook is stored, NeutralResult fills the
// destination by the type ReturnType reports.
constexpr KvBuiltinOwner R = KvBuiltinOwner::Runtime;
constexpr KvBuiltinOwner Tm = KvBuiltinOwner::Timers;
constexpr KvBuiltinOwner C = KvBuiltinOwner::Characters;
constexpr KvBuiltinOwner Lv = KvBuiltinOwner::Levels;
constexpr KvBuiltinOwner In = KvBuiltinOwner::Input;
constexpr KvBuiltinOwner Au = KvBuiltinOwner::Audio;
constexpr KvBuiltinOwner Tb = KvBuiltinOwner::Tables;
constexpr KvBuiltinOwner Lb = KvBuiltinOwner::Leaderboard;

// Owner of each id, in id order.
constexpr KvBuiltinOwner kOwnerOfId[] = {
    C, C, C, C, C, C, R, R, In, In,             // 0-9
    C, C, C, Lv, Lv, Lv, Lv, R, C, C,           // 10-19
    C, C, Au, C, Lv, Lv, C, R, Lv, R,           // 20-29
    R, C, C, R, C, C, C, C, C, R,               // 30-39
    R, R, C, Lv, Lv, Lv, Lv, Lv, C, C,          // 40-49
    C, C, Lv, R, R, In, C, R, R, Lv,            // 50-59
    Au, C, R, C, R, R, R, R, R, R,              // 60-69
    R, R, R, Tm, Tm, Tm, R, C, Lv, Lv,          // 70-79
    Lv, C, C, Lv, Lv, Tb, Tb, Tb, Tb, Tb,       // 80-89
    Tb, Tb, Tb, Tb, Tb, Tb, Tb, Tb, Tb, C,      // 90-99
    C, C, C, R, R, R, R, R, R, R,               // 100-109
    R, R, R, R, R, Lv, Au, Au, C, C,            // 110-119
    C, C, Lv, Lv, Lv, Lv, R, Lb, Lb, Lb,        // 120-129
    Lb, Lb, Lb, Lb, Lb, Lb, Lb, R, R, C,        // 130-139
    C, Lv, Lv, In, In, In, In, In, Lv, Lv,      // 140-149
    Lv, Lv, Lv,                                 // 150-152
};
// Checks the number of entries only, not their order, so a new id needs its owner at exactly its
// own index.
static_assert(sizeof(kOwnerOfId) / sizeof(kOwnerOfId[0]) == KvBuiltins::kIdCount, "one owner per built-in id");

KvBuiltinHook hooks[KvBuiltinHooks::kOwnerCount] = {};

// Stands in for arguments an instruction does not carry: zero, so it reads as
// the neutral value of any type, and write-protected.
u8* const missingArgument = KvScriptVm::DummyFor(KvScriptType::Unestablished);

}  // namespace

i32 KvScriptVm::OpCallBuiltin(const u8* ip) {
    constexpr u32 kMaxArgs = KvBuiltinCall::kMaxArgs;
    const u32 n = ip[2];
    // At most seven arguments, and their type bytes and pairs inside the instruction.
    if (n > kMaxArgs || 5 + 3 * n > ip[1]) return BadInstruction(ip);
    // Layout after the five header bytes: n type bytes, n operand pairs, then the path area. With
    // n = 2 the types sit at 5-6, the pairs at 7-10 and the area starts at 11, the shortest length
    // accepted above.
    KvBuiltinCall call;
    call.id = ip[4];
    call.argCount = n;
    call.argTypes = ip + 5;
    const u8* pairs = ip + 5 + n;
    const u8* area = pairs + 2 * n;
    for (u32 i = 0; i < n; ++i) call.args[i] = ResolveOperand(pairs + 2 * i, area);
    u8* missing = KvBuiltinHooks::MissingArgument();
    // Filling the unused entries lets a body read a parameter without comparing its index to
    // argCount.
    for (u32 i = n; i < kMaxArgs; ++i) call.args[i] = missing;
    call.destRegister = ip[3];
    call.dest = ip[3] == KvScriptCode::kNoResult ? nullptr : registers + ip[3] * kScriptSlotBytes;
    call.frame = currentFrame;
    KvBuiltinHooks::Dispatch(&call);
    return ip[1];
}

u8* KvBuiltinHooks::MissingArgument() {
    return missingArgument;
}

void KvBuiltinHooks::Dispatch(KvBuiltinCall* call) {
    // Must come before the table lookup, which has no entry for such an id; dest keeps its old
    // content.
    if (call->id >= KvBuiltins::kIdCount) return;
    const KvBuiltinOwner owner = kOwnerOfId[call->id];
    if (owner == KvBuiltinOwner::Runtime) {
        KvCoreBuiltins::Run(call);
    } else if (KvBuiltinHook hook = hooks[static_cast<u32>(owner)]; hook != nullptr) {
        hook(call);
    } else {
        NeutralResult(call);
    }
}

KvBuiltinOwner KvBuiltinHooks::OwnerOf(u32 id) {
    return id < KvBuiltins::kIdCount ? kOwnerOfId[id] : KvBuiltinOwner::Runtime;
}

KvBuiltinHook KvBuiltinHooks::Set(KvBuiltinOwner owner, KvBuiltinHook hook) {
    const u32 i = static_cast<u32>(owner);
    // Null is also the answer for a refused owner, so a caller cannot tell that from an empty
    // entry.
    if (owner == KvBuiltinOwner::Runtime || i >= kOwnerCount) return nullptr;
    KvBuiltinHook previous = hooks[i];
    hooks[i] = hook;
    return previous;
}

// Gives null for Runtime too, since Set never fills that entry.
KvBuiltinHook KvBuiltinHooks::Get(KvBuiltinOwner owner) {
    const u32 i = static_cast<u32>(owner);
    return i < kOwnerCount ? hooks[i] : nullptr;
}

KvScriptType KvBuiltinHooks::ReturnType(u32 id) {
    if (id == static_cast<u32>(KvBuiltinId::CharacterName)) return KvScriptType::String;
    const KvBuiltinDesc* desc = KvBuiltins::ById(id);
    return desc != nullptr ? desc->sig.returnType : KvScriptType::Void;
}

void KvBuiltinHooks::NeutralResult(KvBuiltinCall* call) {
    if (call->dest == nullptr || KvScriptVm::IsDummy(call->dest)) return;
    KvScriptValue::Reset(call->dest, ReturnType(call->id));
}
