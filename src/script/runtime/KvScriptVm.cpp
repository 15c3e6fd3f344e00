// The machine's state, operand resolution, the stand-in values that faulty
// accesses are redirected to, and the run loop with the debugger attached.

#include "script/runtime/KvScriptVm.h"

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "script/runtime/KvScriptLog.h"

namespace {

using T = KvScriptType;

// The values an out-of-range list item stands for, in this order. The string
// slot points at the static empty string.
struct KvDummyArea {
    u8 intSlot[8];
    u8 floatSlot[8];
    u8 vectorSlots[16];
    u8 boxSlots[32];
    u8 characterSlot[8];
    u8 stringSlot[8];
    KvScriptString emptyString;     // {1, 1, no heap}
    char16_t emptyText[2];          // ""
};
static_assert(sizeof(void*) != 4 || sizeof(KvDummyArea) == 96, "dummy value area");

// Everything here is write-protected: assignments and list changes whose
// target lies inside are skipped, so every read gives a neutral value.
struct alignas(8) KvProtectedArea {
    KvDummyArea dummy;
    // A neutral collision: direction "", no contact, two empty tag lists.
    u8 collision[KvScriptVm::kDummySlots * kScriptSlotBytes];
    // Zeroes: items of lists whose element type has no value of its own, and
    // script properties reached through an unset character.
    u8 generic[KvScriptVm::kDummySlots * kScriptSlotBytes];
    KvScriptList emptyList;         // {0, 0, string, no heap}
};

KvProtectedArea protectedArea;
alignas(8) u8 spareArea[KvScriptVm::kSpareSlots * kScriptSlotBytes];

struct StartUp {
    StartUp() { KvScriptVm::Init(); }
};
StartUp startUp;

void ReportUnassignedCharacter() {
    KvScriptLog::Write(KvScriptLog::kError, u"Script Error:\r\nAccess to an unassigned character reference");
}

void ReportListIndex(i32 index) {
    KvScriptLog::Format(KvScriptLog::kError, u"Script Error:\r\nList index out of bounds: %d", index);
}

void ReportBadPath() {
    KvScriptLog::Write(KvScriptLog::kError, u"Script Error:\r\nMalformed operand path");
}

// A break of the current run: hands it to the IDE, then takes the step mode from the reply.
void Break(KvScriptFrame* frame, i32 line, u32 flags) {
    const i32 reply = KvScriptVm::debug.requestBreak(frame, line, flags);
    KvScriptVm::stepMode = 0;
    KvScriptVm::lastLine = line;
    KvScriptVm::stepUnit = frame->unit;
    if (reply == 2) KvScriptVm::stepMode = 1;
    else if (reply == 3) KvScriptVm::stepMode = 2;
}

u8* ListItem(u8* listSlot, i32 index, KvScriptType* elementType) {
    KvScriptList* list = KvSlot::Ptr<KvScriptList>(listSlot);
    if (list != nullptr && index >= 0 && index < list->count) {
        return KvScriptList::Items(list) + static_cast<u32>(index) * kScriptSlotBytes;
    }
    ReportListIndex(index);
    *elementType = list != nullptr ? list->elementType : T::Unestablished;
    return KvScriptVm::DummyFor(*elementType);
}

// Extent of the stand-in DummyFor gives for an element type.
u32 DummyBytes(KvScriptType elementType) {
    switch (elementType) {
    case T::Int:
    case T::Float:
    case T::Character:
    case T::String:
        return kScriptSlotBytes;
    case T::Vector:
        return 2 * kScriptSlotBytes;
    case T::Box:
        return 4 * kScriptSlotBytes;
    default:
        return KvScriptVm::kDummySlots * kScriptSlotBytes;
    }
}

}  // namespace

KvScriptFrame* KvScriptVm::currentFrame = nullptr;
u8* KvScriptVm::registers = nullptr;
u32 KvScriptVm::stepMode = 0;
const KvScriptCode* KvScriptVm::stepUnit = nullptr;
i32 KvScriptVm::lastLine = -1;
KvScriptDebugHooks KvScriptVm::debug = {};
u64 KvScriptVm::instructionCount = 0;
u32 KvScriptVm::characterSlotOffset = 0;
KvRunFunctionHook KvScriptVm::runFunction = nullptr;
KvResolveFunctionHook KvScriptVm::resolveFunction = nullptr;
const u8* KvScriptVm::dummyBegin = reinterpret_cast<const u8*>(&protectedArea);
const u8* KvScriptVm::dummyEnd = reinterpret_cast<const u8*>(&protectedArea + 1);
void* KvScriptVm::runFunctionContext = nullptr;

void KvScriptVm::Init() {
    std::memset(&protectedArea, 0, sizeof protectedArea);
    std::memset(spareArea, 0, sizeof spareArea);
    KvDummyArea& d = protectedArea.dummy;
    d.emptyString.length = 1;
    d.emptyString.capacity = 1;
    d.emptyString.heap = nullptr;
    KvSlot::SetPtr(d.stringSlot, &d.emptyString);
    protectedArea.emptyList.elementType = T::String;
    KvSlot::SetPtr(protectedArea.collision + KvCollisionSlots::kDirection * kScriptSlotBytes, &d.emptyString);
    KvSlot::SetPtr(protectedArea.collision + KvCollisionSlots::kMyTags * kScriptSlotBytes, &protectedArea.emptyList);
    KvSlot::SetPtr(protectedArea.collision + KvCollisionSlots::kYourTags * kScriptSlotBytes, &protectedArea.emptyList);
}

// ---- Operands ----

u8* KvScriptVm::WalkPath(const u8* path, u32 count) {
    u8* address = registers;
    // While inside a stand-in (the spare area or a dummy value), slot steps stay
    // inside it; a step that would leave it lands on the zeroed generic dummy.
    const u8* clampBegin = nullptr;
    const u8* clampEnd = nullptr;
    const u8* p = path;
    const u8* end = path + count;
    while (p < end) {
        switch (static_cast<KvPathStep>(p[0])) {
        case KvPathStep::Slot: {
            if (end - p < 2) {
                ReportBadPath();
                return protectedArea.generic;
            }
            address += static_cast<i8>(p[1]) * static_cast<i32>(kScriptSlotBytes);
            if (clampBegin != nullptr && (address < clampBegin || address >= clampEnd)) {
                address = protectedArea.generic;
                clampBegin = protectedArea.generic;
                clampEnd = protectedArea.generic + sizeof protectedArea.generic;
            }
            p += 2;
            break;
        }
        case KvPathStep::Deref: {
            KvCharacter* character = KvSlot::Ptr<KvCharacter>(address);
            if (character != nullptr) {
                address = reinterpret_cast<u8*>(character) + characterSlotOffset;
                clampBegin = clampEnd = nullptr;
            } else {
                ReportUnassignedCharacter();
                address = spareArea;
                clampBegin = spareArea;
                clampEnd = spareArea + sizeof spareArea;
            }
            p += 1;
            break;
        }
        case KvPathStep::ListItem: {
            // {2, offset, m}: the nested path starts offset bytes after the pair.
            if (end - p < 3 || end - (p + 3) < p[1] + p[2]) {
                ReportBadPath();
                return protectedArea.generic;
            }
            const u8* index = ResolveOperand(p + 1, p + 3);
            KvScriptType elementType = T::Void;
            address = ListItem(address, KvSlot::Int(index), &elementType);
            if (IsDummy(address)) {
                clampBegin = address;
                clampEnd = address + DummyBytes(elementType);
            } else {
                clampBegin = clampEnd = nullptr;
            }
            p += 3 + p[1] + p[2];
            break;
        }
        default:
            ReportBadPath();
            return protectedArea.generic;
        }
    }
    return address;
}

u8* KvScriptVm::DummyFor(KvScriptType elementType) {
    KvDummyArea& d = protectedArea.dummy;
    switch (elementType) {
    case T::Int:
        return d.intSlot;
    case T::Float:
        return d.floatSlot;
    case T::Vector:
        return d.vectorSlots;
    case T::Box:
        return d.boxSlots;
    case T::Character:
        return d.characterSlot;
    case T::String:
        return d.stringSlot;
    case T::Collision:
        return protectedArea.collision;
    default:
        return protectedArea.generic;
    }
}

i32 KvScriptVm::LineOf(const KvScriptCode* unit, u32 codeOffset) {
    i32 line = 0;
    for (u32 i = 0; i < unit->lineCount; ++i) {
        const i32 entry = KvScriptCode::LineEntry(unit, i);
        if (entry > static_cast<i32>(codeOffset)) break;
        if (entry >= 0) line = static_cast<i32>(i);
    }
    return line;
}

// ---- List results ----

void KvScriptVm::AppendResultInt(u32 reg, i32 value) {
    u8 slot[kScriptSlotBytes] = {};
    KvSlot::SetInt(slot, value);
    KvScriptList::AppendValue(registers + reg * kScriptSlotBytes, slot);
}

void KvScriptVm::AppendResultFixed(u32 reg, KvFixed value) {
    u8 slot[kScriptSlotBytes];
    KvSlot::SetFixed(slot, value);
    KvScriptList::AppendValue(registers + reg * kScriptSlotBytes, slot);
}

void KvScriptVm::AppendResultString(u32 reg, const char16_t* text) {
    KvScriptList::AppendNewString(registers + reg * kScriptSlotBytes, text, LengthW(text));
}

// ---- Debugger ----

i32 KvScriptVm::OpBreakpoint(const u8* ip) {
    KvScriptFrame* frame = currentFrame;
    const KvScriptCode* unit = frame->unit;
    const u32 offset = static_cast<u32>(ip - unit->code);
    // The saved opcode is taken before the break: the IDE may remove the
    // breakpoint while it waits. The replaced instruction then runs through
    // its own handler without patching the code back and forth.
    const i32 saved = debug.savedOpcode != nullptr ? debug.savedOpcode(unit, offset) : -1;
    if (saved < 0 || saved >= static_cast<i32>(KvScriptCode::kOpcodeCount) ||
        saved == static_cast<i32>(KvOpcode::Breakpoint)) {
        KvScriptLog::Write(KvScriptLog::kError, u"Script Error:\r\nBreakpoint without a saved instruction");
        return 0;
    }
    if (debug.requestBreak != nullptr) Break(frame, LineOf(unit, offset), 0);
    return handlers[saved](ip);
}

void KvScriptVm::RunWithDebugger(KvScriptFrame* frame) {
    const KvScriptCode* unit = frame->unit;
    const KvScriptDebugHooks& debug = KvScriptVm::debug;
    while (frame->stop == 0) {
        const u8* ip = frame->ip;
        const u32 offset = static_cast<u32>(ip - unit->code);
        if (KvScriptVm::stepMode != 0 && KvScriptVm::stepUnit == unit && offset >= unit->bodyStart) {
            const i32 line = KvScriptVm::LineOf(unit, offset);
            if (line != KvScriptVm::lastLine && *ip != static_cast<u8>(KvOpcode::Breakpoint)) Break(frame, line, 0);
        }
        if (debug.bits != nullptr) *debug.bits = 0;
        ++KvScriptVm::instructionCount;
        const i32 step = KvScriptVm::handlers[*ip](ip);
        if (debug.bits != nullptr && debug.breakMask != nullptr) {
            const u32 flags = *debug.bits & *debug.breakMask;
            if (flags != 0) Break(frame, KvScriptVm::LineOf(unit, offset), flags);
        }
        if (step == 0) break;
        frame->ip = ip + step;
    }
}

i32 KvScriptVm::BadInstruction(const u8* ip) {
    const KvScriptFrame* frame = currentFrame;
    const i32 offset = frame != nullptr ? static_cast<i32>(ip - frame->unit->code) : -1;
    KvScriptLog::Format(KvScriptLog::kError, u"Script Error:\r\nInvalid instruction %d at code offset %d", ip[0],
                        offset);
    return 0;
}
