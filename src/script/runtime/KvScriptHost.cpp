// The script host: its arenas, the reference-counted scripts and the three
// runners that bind a body's implicit parameters and run it.

#include "script/runtime/KvScriptHost.h"

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "engine/KvPackedGame.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvCoreBuiltins.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/KvScriptTables.h"
#include "script/runtime/KvScriptTimers.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using T = KvScriptType;

// Carves one arena out of the General Pool's low end.
void CarveArena(KvHeap* heap, u32 size) {
    void* block = KvHeap::Alloc(GeneralPool(), size, 0, KvAllocTag::Scripts, 4, 0);
    KvHeap::Init(heap, block, size, GeneralPool());
}

i32 AddressWord(const void* p) {
    return static_cast<i32>(reinterpret_cast<std::uintptr_t>(p));
}

KvScriptEntry* RowOf(KvScriptHost* host, u32 uid) {
    for (u32 i = 0; i < host->scriptCount; ++i) {
        if (host->scripts[i].uid == uid) return &host->scripts[i];
    }
    return nullptr;
}

// A state index that the script's definition holds; an error otherwise.
bool ValidState(const KvScript* script, i32 stateIndex) {
    if (stateIndex >= 0 && static_cast<u32>(stateIndex) < script->definition->stateCount) return true;
    KvScriptLog::Format(KvScriptLog::kError, u"Script Error:\r\nState index %d is not a state of script %d",
                        stateIndex, static_cast<i32>(script->uid));
    return false;
}

bool ListHolds(const KvScriptDef* def, const u32* names, u32 count, const char16_t* name) {
    for (u32 i = 0; i < count; ++i) {
        if (EqualW(KvScriptDef::String(def, names[i]), name)) return true;
    }
    return false;
}

bool TagsHold(const u32* tags, u32 count, u32 tag) {
    for (u32 i = 0; i < count; ++i) {
        if (tags[i] == tag) return true;
    }
    return false;
}

// Index of the handler for the tag in the state: the first state-specific
// one listing both, else the last global one listing the tag; -1 for none.
i32 ChooseHandler(const KvScriptDef* def, u32 tag, const char16_t* stateName) {
    i32 chosen = -1;
    for (u32 i = 0; i < def->handlerCount; ++i) {
        const KvScriptHandler* h = &def->handlers[i];
        if (!TagsHold(h->tags, h->tagCount, tag)) continue;
        if (h->global != 0) {
            chosen = static_cast<i32>(i);
        } else if (ListHolds(def, h->stateNames, h->stateCount, stateName)) {
            return static_cast<i32>(i);
        }
    }
    return chosen;
}

// A tag list of the collision value: one new string per tag id, on the run's heap.
void MakeTagList(u8* slot, KvHeap* heap, const u32* tags, u32 count, const char16_t* (*tagText)(u32)) {
    if (count > KvCollisionRecord::kMaxTags) count = KvCollisionRecord::kMaxTags;
    KvSlot::SetPtr(slot, KvScriptList::Create(heap, T::String, static_cast<i32>(count)));
    for (u32 i = 0; i < count; ++i) {
        const char16_t* text = tagText != nullptr ? tagText(tags[i]) : nullptr;
        if (text == nullptr) text = u"";
        KvScriptList::AppendNewString(slot, text, LengthW(text));
    }
}

// Runs nest on the native stack as well as on the Script Stack: a script
// function calling itself, a state change made from EnterState, a cell
// function playing its own animation, a character created from EnterState
// whose EnterState creates the next. Each level costs native stack besides its frame (about
// 0.5 KiB for a plain recursive function and 0.9 KiB for a state change in
// the release exe, two to three times that in the sanitized build), so a
// large Script Stack would let the native stack overflow first. Nesting that
// takes more native stack than this below the outermost run ends the game as
// an exhausted Script Stack does. The exe reserves 8 MiB for the main thread
// (src/engine/CMakeLists.txt); the rest is room for the code the outermost
// run was called from and for the fatal report itself (a message box).
constexpr std::uintptr_t kNestingStackBudget = 4u << 20;

u32 runDepth = 0;                   // active runs
std::uintptr_t outermostMark = 0;   // native frame address of the outermost run's start

// Every run of the host starts here.
void RunUnit(KvScriptHost* host, const KvScriptCode* unit, u8* const* args, KvCharacter* me,
             KvScriptPosition* position, u8* resultSlot) {
    const std::uintptr_t mark = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (runDepth == 0) {
        outermostMark = mark;
    } else if (mark < outermostMark && outermostMark - mark > kNestingStackBudget) {
        ReportPoolExhausted(host->stack);
    }
    ++runDepth;
    KvScriptVm::Run(unit, args, host->stack, me, position, resultSlot);
    --runDepth;
}

// The VM's opcode 35 and the built-in hooks reach the host through these.
void CallFunctionHook(void* context, KvCharacter* me, u32 index, u8* const* args, u32 argCount, u8* resultSlot) {
    KvScriptHost::RunFunction(static_cast<KvScriptHost*>(context), me, index, args, argCount, resultSlot);
}

u8* GlobalStorageHook(void* context, const char16_t* name, KvScriptType type, KvScriptType elementType) {
    return KvGlobals::StorageOf(static_cast<const KvScriptHost*>(context), name, type, elementType);
}

}  // namespace

// ---- Life ----

void KvScriptHost::Construct(KvScriptHost* host) {
    std::memset(host, 0, sizeof(*host));
    host->globalHeap = static_cast<KvHeap*>(std::calloc(1, sizeof(KvHeap)));
    host->objectHeap = static_cast<KvHeap*>(std::calloc(1, sizeof(KvHeap)));
    host->stack = static_cast<KvHeap*>(std::calloc(1, sizeof(KvHeap)));
    host->stackSize = kDefaultHeapSize;
    host->objectHeapSize = kDefaultHeapSize;
    host->globalHeapSize = kDefaultHeapSize;
    host->maxScriptExecTime = kFixedOne;
}

void KvScriptHost::Destroy(KvScriptHost* host) {
    std::free(host->globalHeap);
    std::free(host->objectHeap);
    std::free(host->stack);
    host->globalHeap = nullptr;
    host->objectHeap = nullptr;
    host->stack = nullptr;
}

void KvScriptHost::Init(KvScriptHost* host) {
    CarveArena(host->globalHeap, host->globalHeapSize);
    CarveArena(host->objectHeap, host->objectHeapSize);
    CarveArena(host->stack, host->stackSize);
    KvScriptVm::Init();
    host->timers = static_cast<KvTimer*>(
        KvHeap::Alloc(GeneralPool(), KvTimerPool::kTimerCount * sizeof(KvTimer), 0, KvAllocTag::Scripts, 4, 1));
    host->timerCount = KvTimerPool::kTimerCount;
    KvGlobals::Init(host);

    KvScriptVm::runFunction = CallFunctionHook;
    KvScriptVm::resolveFunction = FunctionUnit;
    KvScriptVm::runFunctionContext = host;
    KvCoreBuiltins::globalStorage = GlobalStorageHook;
    KvCoreBuiltins::globalContext = host;
    KvTimerPool::SetBuiltinHost(host);
    KvBuiltinHooks::Set(KvBuiltinOwner::Timers, KvTimerPool::RunBuiltin);
}

void KvScriptHost::Shutdown(KvScriptHost* host) {
    if (KvScriptVm::runFunctionContext == host) {
        KvScriptVm::runFunction = nullptr;
        KvScriptVm::resolveFunction = nullptr;
        KvScriptVm::runFunctionContext = nullptr;
    }
    if (KvCoreBuiltins::globalContext == host) {
        KvCoreBuiltins::globalStorage = nullptr;
        KvCoreBuiltins::globalContext = nullptr;
    }
    KvTimerPool::SetBuiltinHost(nullptr);
    KvBuiltinHooks::Set(KvBuiltinOwner::Timers, nullptr);

    if (host->globals != nullptr) KvGlobals::Free(host);
    KvHeap::ReleaseMemory(host->globalHeap);
    KvHeap::ReleaseMemory(host->objectHeap);
    KvHeap::ReleaseMemory(host->stack);
    if (host->timers != nullptr) KvHeap::FreePtr(GeneralPool(), host->timers);
    host->timers = nullptr;
    host->timerCount = 0;
    if (host->strings != nullptr) KvHeap::FreePtr(GeneralPool(), host->strings);
    if (host->globals != nullptr) KvHeap::FreePtr(GeneralPool(), host->globals);
    if (host->scripts != nullptr) KvHeap::FreePtr(GeneralPool(), host->scripts);
    host->strings = nullptr;
    host->globals = nullptr;
    host->globalCount = 0;
    host->scripts = nullptr;
    host->scriptCount = 0;
}

// ---- Scripts ----

KvScript* KvScriptHost::AcquireScript(KvScriptHost* host, u32 uid) {
    KvScriptEntry* row = RowOf(host, uid);
    if (row == nullptr) {
        KvScriptLog::Format(KvScriptLog::kError, u"Script Error:\r\nScript %d is not in the game's script list",
                            static_cast<i32>(uid));
        return nullptr;
    }
    if (row->script == nullptr) {
        KvScript* script =
            static_cast<KvScript*>(KvHeap::Alloc(GeneralPool(), sizeof(KvScript), 0, KvAllocTag::Scripts, 4, 1));
        const KvScriptHostServices& s = host->services;
        if (s.packed != nullptr) {
            void* block = nullptr;
            const u32 bytes = KvPackedGame::LoadPackedResourceOfKind(s.packed, KvResourceKind::Scripts, uid, &block);
            script->definition = static_cast<KvScriptDef*>(block);
            if (!KvScriptDef::FixupPointers(script->definition, bytes)) {
                char16_t text[64];
                FormatW(text, 64, u"Failure uncompressing resource: %d", static_cast<i32>(uid));
                ReportPackFailure(text);
            }
        } else {
            KvScriptDef::LoadFromXml(host->strings + row->file, s.fileSystem, &script->definition);
        }
        KvScriptDef::RegisterWithLevel(script->definition, s.internTag, s.mouseUsed);
        script->uid = row->uid;
        row->script = script;
    }
    row->script->refCount += 1;
    return row->script;
}

void KvScriptHost::ReleaseScript(KvScriptHost* host, KvScript* script) {
    if (script == nullptr) return;
    script->refCount -= 1;
    if (script->refCount > 0) return;
    for (u32 i = 0; i < host->scriptCount; ++i) {
        if (host->scripts[i].script == script) host->scripts[i].script = nullptr;
    }
    KvScriptDef::Free(script->definition);
    KvHeap::FreePtr(GeneralPool(), script);
}

// ---- Runs ----

void KvScriptHost::RunEventHandler(KvScriptHost* host, KvScript* script, i32 stateIndex, const char16_t* eventName,
                                   KvCharacter* me, const char16_t* text) {
    if (script == nullptr || !ValidState(script, stateIndex)) return;
    const KvScriptDef* def = script->definition;
    const KvScriptState* state = &def->states[stateIndex];
    i32 eventIndex = -1;
    for (u32 i = 0; i < state->eventCount; ++i) {
        if (EqualW(KvScriptDef::String(def, state->events[i].name), eventName)) {
            eventIndex = static_cast<i32>(i);
            break;
        }
    }
    if (eventIndex < 0) return;
    const KvScriptCode* unit = state->events[eventIndex].code;
    if (unit == nullptr) return;

    u8 meSlot[kScriptSlotBytes] = {};
    KvSlot::SetPtr(meSlot, me);
    u8 stepSlot[kScriptSlotBytes] = {};
    KvSlot::SetFixed(stepSlot, host->services.frameStep != nullptr ? *host->services.frameStep : kFixedZero);
    u8 textSlot[kScriptSlotBytes] = {};
    bool madeText = false;
    u8* args[KvScriptCode::kMaxParams] = {};
    for (u32 i = 0; i < unit->paramCount && i < KvScriptCode::kMaxParams; ++i) {
        switch (KvScriptCode::Param(unit, i).fieldCode) {
        case KvParamField::Me:
            args[i] = meSlot;
            break;
        case KvParamField::TimeStep:
            args[i] = stepSlot;
            break;
        case KvParamField::PrevState:
        case KvParamField::NextState:
            if (!madeText) {
                KvScriptValue::InitFromText(T::String, textSlot, T::Void, host->stack, text != nullptr ? text : u"");
                madeText = true;
            }
            args[i] = textSlot;
            break;
        default:
            break;
        }
    }
    KvScriptPosition position = {AddressWord(script), static_cast<i32>(script->uid), stateIndex, eventIndex, -1, -1};
    RunUnit(host, unit, args, me, &position, nullptr);
    if (madeText) KvScriptValue::Release(textSlot, T::String);
}

void KvScriptHost::RunCollisionHandler(KvScriptHost* host, KvScript* script, u32 tag, i32 stateIndex,
                                       const KvCollisionRecord* record) {
    if (script == nullptr || record == nullptr || !ValidState(script, stateIndex)) return;
    const KvScriptDef* def = script->definition;
    const char16_t* stateName = KvScriptDef::String(def, def->states[stateIndex].name);
    const i32 chosen = ChooseHandler(def, tag, stateName);
    if (chosen < 0) return;
    const KvScriptCode* unit = def->handlers[chosen].code;
    if (unit == nullptr) return;

    using C = KvCollisionSlots;
    u8 info[C::kCount * kScriptSlotBytes] = {};
    auto at = [&info](u32 slot) { return info + slot * kScriptSlotBytes; };
    KvScriptValue::InitFromText(T::String, at(C::kDirection), T::Void, host->stack,
                                record->direction != nullptr ? record->direction : u"");
    KvSlot::SetVector(at(C::kSafePosition), record->safePosition);
    KvSlot::SetPtr(at(C::kYou), record->you);
    KvSlot::SetBox(at(C::kMyBox), record->myBox);
    KvSlot::SetBox(at(C::kYourBox), record->yourBox);
    MakeTagList(at(C::kMyTags), host->stack, record->myTags, record->myTagCount, host->services.tagText);
    MakeTagList(at(C::kYourTags), host->stack, record->yourTags, record->yourTagCount, host->services.tagText);
    KvSlot::SetInt(at(C::kInitialCollision), record->initialCollision != 0 ? 1 : 0);

    u8 meSlot[kScriptSlotBytes] = {};
    KvSlot::SetPtr(meSlot, record->me);
    u8* args[KvScriptCode::kMaxParams] = {};
    for (u32 i = 0; i < unit->paramCount && i < KvScriptCode::kMaxParams; ++i) {
        const KvParamField field = KvScriptCode::Param(unit, i).fieldCode;
        if (field == KvParamField::Me) args[i] = meSlot;
        else if (field == KvParamField::Info) args[i] = info;
    }
    KvScriptPosition position = {AddressWord(script), static_cast<i32>(script->uid), -1, -1, chosen, -1};
    RunUnit(host, unit, args, record->me, &position, nullptr);
    KvScriptValue::Release(info, T::Collision);
}

namespace {

// The unit script function k of me's script runs (a variant for me's state
// where the script has one), with the function actually run in *run; null
// when there is none.
const KvScriptCode* ResolveFunction(KvScriptHost* host, KvCharacter* me, u32 k, KvScript** scriptOut, u32* run) {
    KvScript* script = host->services.scriptOf != nullptr ? host->services.scriptOf(me) : nullptr;
    if (script == nullptr) return nullptr;
    const KvScriptDef* def = script->definition;
    if (k >= def->functionCount) {
        KvScriptLog::Format(KvScriptLog::kError, u"Script Error:\r\nFunction %d is not a function of script %d",
                            static_cast<i32>(k), static_cast<i32>(script->uid));
        return nullptr;
    }
    // A character without a valid state runs the global function itself.
    const i32 state = host->services.stateOf != nullptr ? host->services.stateOf(me) : -1;
    if (state >= 0 && static_cast<u32>(state) < def->stateCount) {
        const char16_t* stateName = KvScriptDef::String(def, def->states[state].name);
        for (u32 j = k + 1; j < def->functionCount; ++j) {
            const KvScriptFunction* f = &def->functions[j];
            if (f->global != 0) break;
            if (KvScriptDef::SameSignature(&def->functions[k], f) &&
                ListHolds(def, f->stateNames, f->stateCount, stateName)) {
                k = j;
                break;
            }
        }
    }
    *scriptOut = script;
    *run = k;
    return def->functions[k].code;
}

}  // namespace

const KvScriptCode* KvScriptHost::FunctionUnit(void* context, KvCharacter* me, u32 k, KvHeap** heap) {
    KvScriptHost* host = static_cast<KvScriptHost*>(context);
    KvScript* script = nullptr;
    u32 run = k;
    const KvScriptCode* unit = ResolveFunction(host, me, k, &script, &run);
    *heap = host->stack;
    return unit;
}

void KvScriptHost::RunFunction(KvScriptHost* host, KvCharacter* me, u32 k, u8* const* args, u32 argCount,
                               u8* resultSlot) {
    KvScript* script = nullptr;
    const KvScriptCode* unit = ResolveFunction(host, me, k, &script, &k);
    if (unit == nullptr) return;

    u8 meSlot[kScriptSlotBytes] = {};
    KvSlot::SetPtr(meSlot, me);
    // Arguments bind in order; a parameter the caller gave none for keeps the
    // neutral value of its type.
    u8* bound[KvScriptCode::kMaxParams];
    KvScriptVm::BindArguments(unit, meSlot, args, argCount, bound);
    KvScriptPosition position = {AddressWord(script), static_cast<i32>(script->uid), -1, -1, -1, static_cast<i32>(k)};
    RunUnit(host, unit, bound, me, &position, resultSlot);
}
