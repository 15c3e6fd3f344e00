// The sound built-ins: each hands its string and float arguments to the
// sound manager, which logs what went wrong.

#include "audio/KvSoundBuiltins.h"

#include "audio/KvSoundManager.h"
#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"

namespace {

// Connects the script runtime's audio calls to one sound manager. Install stores the manager and
// registers Run as the audio hook; Run then picks the manager call by built-in id. The manager is
// not owned here, so it has to outlive the hook or be removed with Install(nullptr).
KvSoundManager* builtinManager = nullptr;

}

void KvSoundBuiltins::Install(KvSoundManager* manager) {
    builtinManager = manager;
    KvBuiltinHooks::Set(KvBuiltinOwner::Audio, manager != nullptr ? Run : nullptr);
}

void KvSoundBuiltins::Run(KvBuiltinCall* call) {
    KvSoundManager* manager = builtinManager;
    if (manager == nullptr) {
        KvBuiltinHooks::NeutralResult(call);
        return;
    }
    // Read before the id is looked at, so every call that gets here needs a first argument slot.
    const char16_t* name = SlotText(call->args[0]);
    switch (static_cast<KvBuiltinId>(call->id)) {
    case KvBuiltinId::PlaySound:
        KvSoundManager::PlayByName(manager, name);
        return;
    case KvBuiltinId::StopSound:
        KvSoundManager::StopByName(manager, name);
        return;
    case KvBuiltinId::SetSoundVolume:
        KvSoundManager::SetVolumeByName(manager, name, KvSlot::Fixed(call->args[1]));
        return;
    case KvBuiltinId::GetSoundVolume: {
        const KvFixed volume = KvSoundManager::GetVolumeByName(manager, name);
        // The volume is written only to a real destination; a null or dummy slot is left alone.
        if (call->dest != nullptr && !KvScriptVm::IsDummy(call->dest)) {
            KvSlot::SetFixed(call->dest, volume);
        }
        return;
    }
    default:
        KvBuiltinHooks::NeutralResult(call);
        return;
    }
}
