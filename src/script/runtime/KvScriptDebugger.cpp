// Breakpoints in compiled code and the watch records of a debugger break.

#include "script/runtime/KvScriptDebugger.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/KvFixed.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "script/compiler/KvCompiler.h"
#include "script/compiler/KvScriptCode.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptHost.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"

namespace {

using T = KvScriptType;
constexpr i32 kValueUnits = KvScriptDebugger::kValueUnits;

// The data bytes of the live block of the tag on heap whose data is p; 0 when there is none.
u32 LiveBlockOn(const KvHeap* heap, const void* p, KvAllocTag tag) {
    // A null heap here is an entry of services.heaps that was left empty, or a frame without a
    // heap; it holds nothing, so the answer is 0.
    if (heap == nullptr || heap->base == nullptr) return 0;
    const u8* at = static_cast<const u8*>(p);
    // The range test comes first, so FindBlock is asked only about addresses within this heap's
    // own bytes. The end is exclusive.
    if (at < heap->base || at >= heap->base + heap->size) return 0;
    const KvHeapBlock* block = KvHeap::FindBlock(heap, p);
    // The tag has to match too: a live block of another kind at the same address would be read
    // with the wrong layout. The callers take 0 as "must not be read".
    return block != nullptr && block->size != 0 && block->tag == static_cast<u32>(tag) ? block->size : 0;
}

// Bytes that may be read at a list or string object: the machine's stand-in
// values, or a live block of its kind on the run's heap or a script heap; 0
// for anything else (nothing is read there).
u64 ReadableBytes(const void* p, KvAllocTag tag) {
    if (p == nullptr) return 0;
    const u8* at = static_cast<const u8*>(p);
    if (KvScriptVm::IsDummy(at)) return static_cast<u64>(KvScriptVm::dummyEnd - at);
    const KvScriptFrame* frame = KvScriptVm::currentFrame;
    // The heap of the current run is tried first, then the shared heaps. With no run in progress
    // only services.heaps can make an object readable.
    if (frame != nullptr) {
        if (const u32 bytes = LiveBlockOn(frame->heap, p, tag)) return bytes;
    }
    for (const KvHeap* heap : KvScriptDebugger::services.heaps) {
        if (const u32 bytes = LiveBlockOn(heap, p, tag)) return bytes;
    }
    return 0;
}

// The list in slot; null without one, and for an object that cannot be read
// (*unreadable set).
const KvScriptList* ReadableList(const u8* slot, bool* unreadable) {
    *unreadable = false;
    const KvScriptList* list = KvSlot::Ptr<const KvScriptList>(slot);
    if (list == nullptr) return nullptr;
    const u64 bytes = ReadableBytes(list, KvAllocTag::ScriptLists);
    // The order of these tests matters: the header must fit the block before capacity and count
    // are read from it. After that the whole capacity has to fit, not just the used part, so a
    // list of capacity 10 needs its header plus ten slots even when count is 2.
    if (bytes < sizeof(KvScriptList) || list->capacity < 0 || list->count < 0 || list->count > list->capacity ||
        sizeof(KvScriptList) + static_cast<u64>(list->capacity) * kScriptSlotBytes > bytes) {
        *unreadable = true;
        return nullptr;
    }
    return list;
}

// The text of the string in slot, cut to fit units - 1; false when the slot
// holds an object that cannot be read.
bool StringText(const u8* slot, char16_t* out, i32 units) {
    out[0] = 0;
    const KvScriptString* s = KvSlot::Ptr<const KvScriptString>(slot);
    // A null pointer is an empty string and not a failure, so the result is true with out already
    // terminated above.
    if (s == nullptr) return true;
    const u64 bytes = ReadableBytes(s, KvAllocTag::ScriptStrings);
    // As in ReadableList, the header size is tested before the fields are read; then capacity, at
    // two bytes for each UTF-16 unit, has to fit the block. When this fails, out stays the empty
    // text.
    if (bytes < sizeof(KvScriptString) || s->capacity < 1 || s->length > s->capacity ||
        sizeof(KvScriptString) + static_cast<u64>(s->capacity) * 2 > bytes) {
        return false;
    }
    CopyW(out, KvScriptString::Text(s), s->length < units ? s->length : units);
    return true;
}

KvFixed SlotFixed(const u8* value, u32 slot) {
    return KvSlot::Fixed(value + slot * kScriptSlotBytes);
}

// The caller's buffer must hold 64 units, the limit handed to FixedToText. Only the Box summary
// trims; Float and Vector texts keep their trailing zeros.
void FixedText(KvFixed v, char16_t* out, bool trim) {
    FixedToText(v, out, 64);
    if (trim) TrimTrailingZeros(out);
}

u32 Intern(KvWatchSet* set, const char16_t* text) {
    return KvStringPool::Intern(&set->text, text, -1);
}

// Tested before each Push, in Add and in AddCharacter, which keeps a set at kMaxWatches records or
// fewer.
bool Full(const KvWatchSet* set) {
    return set->records.count >= static_cast<i32>(KvScriptDebugger::kMaxWatches);
}

// A record holds pool offsets instead of pointers, so the callers may pass names and values from
// stack buffers that are gone once they return.
void Push(KvWatchSet* set, u32 depth, const char16_t* name, const char16_t* value, T type, u32 id) {
    const KvWatch record = {depth, Intern(set, name), Intern(set, value), Intern(set, ScriptTypeName(type)), id};
    KvArray::Push(&set->records, &record);
}

// The counter is a pointer because one running id is shared by the whole tree under a local; every
// recursive call moves the same number on.
struct Walk {
    KvWatchSet* set;
    u32* counter;
};

void Add(Walk* w, const char16_t* name, T type, u32 depth, const u8* value, bool readable);

// Before each child the counter moves on; children past the deepest level are
// not added but still use up their ids.
void Child(Walk* w, const char16_t* name, T type, u32 depth, const u8* value, bool readable = true) {
    ++*w->counter;
    // From depth 8 a child is still added at depth 9; from depth 9 only the counter moves, and the
    // recursion ends.
    if (depth + 1 <= KvScriptDebugger::kMaxWatchDepth) Add(w, name, type, depth + 1, value, readable);
}

void AddMembers(Walk* w, T type, u32 depth, const u8* value) {
    u32 count = 0;
    const KvScriptMember* members = ScriptTypeMembers(type, &count);
    // A member's address comes from its slot offset and not from its index, since a member before
    // it may take more than one slot.
    for (u32 i = 0; i < count; ++i) {
        Child(w, members[i].name, members[i].type, depth,
              value + ScriptMemberSlotOffset(type, i) * kScriptSlotBytes);
    }
}

void AddCharacter(Walk* w, u32 depth, const KvCharacter* c) {
    const char16_t* typeName = KvScriptDebugger::services.typeNameOf != nullptr
                                   ? KvScriptDebugger::services.typeNameOf(c)
                                   : nullptr;
    if (typeName == nullptr) typeName = u"";
    // The type's name shows as a string member of its own.
    ++*w->counter;
    // The counter has already moved, so leaving this record out does not shift the ids of the
    // members that follow.
    if (depth + 1 <= KvScriptDebugger::kMaxWatchDepth && !Full(w->set)) {
        char16_t text[kValueUnits];
        FormatW(text, kValueUnits, u"\"%s\"", typeName);
        Push(w->set, depth + 1, u"name", text, T::String, *w->counter);
    }
    // The character's values lie characterSlotOffset bytes into the object: first the built-in
    // members, then the variables of its script, starting at slot kCharacterMemberSlots.
    const u8* slots = reinterpret_cast<const u8*>(c) + KvScriptVm::characterSlotOffset;
    AddMembers(w, T::Character, depth, slots);
    const KvScript* script = KvScriptDebugger::services.scriptOf != nullptr ? KvScriptDebugger::services.scriptOf(c)
                                                                             : nullptr;
    if (script == nullptr || script->definition == nullptr) return;
    const KvScriptDef* def = script->definition;
    // Variables are packed in definition order, each taking the slots of its type. With a type of
    // two slots between two of one slot, the three start 0, 1 and 3 slots past the built-in
    // members, so this sum has to include every variable, shown or not.
    u32 slot = KvScriptTypes::kCharacterMemberSlots;
    for (u32 i = 0; i < def->variableCount; ++i) {
        const KvScriptVariable& var = def->variables[i];
        char16_t name[KvScriptDef::kNameUnits];
        CopyW(name, var.name, KvScriptDef::kNameUnits);
        Child(w, name, var.type, depth, slots + slot * kScriptSlotBytes);
        slot += ScriptTypeSlotCount(var.type);
    }
}

void Add(Walk* w, const char16_t* name, T type, u32 depth, const u8* value, bool readable) {
    KvWatchSet* set = w->set;
    // In a full set nothing deeper is visited, because children are reached only after the Push
    // below. Together with the depth limit this ends the walk through characters that refer to
    // each other.
    if (Full(set)) return;
    char16_t text[kValueUnits];
    text[0] = 0;
    // The children are only noted here and walked after the Push, since the depth-first order
    // needs a record to stand before its members.
    enum class Children { None, Vector, Box, List, Character, Collision } children = Children::None;
    const KvScriptList* list = nullptr;
    const KvCharacter* character = nullptr;
    KvFixed length = {};
    if (!readable) {
        CopyW(text, u"~", kValueUnits);
    } else {
        switch (type) {
        case T::Int:
            FormatW(text, kValueUnits, u"%d", KvSlot::Int(value));
            break;
        case T::Float:
            FixedText(KvSlot::Fixed(value), text, false);
            break;
        case T::Vector: {
            char16_t x[64], y[64];
            FixedText(SlotFixed(value, 0), x, false);
            FixedText(SlotFixed(value, 1), y, false);
            FormatW(text, kValueUnits, u"%s, %s", x, y);
            length = VectorLength(KvSlot::Vector(value));
            children = Children::Vector;
            break;
        }
        case T::Box: {
            char16_t left[64], top[64];
            FixedText(SlotFixed(value, 0), left, true);
            FixedText(SlotFixed(value, 1), top, true);
            FormatW(text, kValueUnits, u"{ left=%s, top=%s... }", left, top);
            children = Children::Box;
            break;
        }
        case T::List: {
            bool unreadable = false;
            // An empty slot and an unreadable object both give null; the flag tells them apart.
            // The first shows as "{ 0 item(s) }", the second as "~" without children.
            list = ReadableList(value, &unreadable);
            if (unreadable) {
                CopyW(text, u"~", kValueUnits);
            } else {
                FormatW(text, kValueUnits, u"{ %d item(s) }", list != nullptr ? list->count : 0);
                children = Children::List;
            }
            break;
        }
        case T::Character:
            character = KvSlot::Ptr<const KvCharacter>(value);
            if (character == nullptr) {
                CopyW(text, u"{ unassigned character }", kValueUnits);
            } else {
                const char16_t* typeName = KvScriptDebugger::services.typeNameOf != nullptr
                                               ? KvScriptDebugger::services.typeNameOf(character)
                                               : nullptr;
                FormatW(text, kValueUnits, u"{ '%s' instance }", typeName != nullptr ? typeName : u"");
                children = Children::Character;
            }
            break;
        case T::String: {
            char16_t s[kValueUnits];
            // The text is cut two units short of the buffer, which leaves room for the quotes put
            // around it.
            if (StringText(value, s, kValueUnits - 2)) FormatW(text, kValueUnits, u"\"%s\"", s);
            else CopyW(text, u"~", kValueUnits);
            break;
        }
        case T::Collision: {
            char16_t direction[kValueUnits];
            // The cut at 200 units leaves room in the 256-unit text for the 19 characters around
            // the direction. An unreadable direction shows as empty, and the other members are
            // still listed.
            if (!StringText(value + KvCollisionSlots::kDirection * kScriptSlotBytes, direction, 200)) direction[0] = 0;
            FormatW(text, kValueUnits, u"{ direction=\"%s\"... }", direction);
            children = Children::Collision;
            break;
        }
        default:
            CopyW(text, u"~", kValueUnits);
            break;
        }
    }
    Push(set, depth, name, text, type, *w->counter);

    switch (children) {
    case Children::None:
        break;
    case Children::Vector: {
        // The length is computed, not stored in the vector, so it gets a temporary slot in order
        // to pass through Child like a real member. The slot is needed only until Child returns,
        // because the record keeps the text.
        u8 lengthSlot[kScriptSlotBytes];
        KvSlot::SetFixed(lengthSlot, length);
        AddMembers(w, T::Vector, depth, value);
        Child(w, u"length", T::Float, depth, lengthSlot);
        break;
    }
    case Children::Box:
    case Children::Collision:
        AddMembers(w, type, depth, value);
        break;
    case Children::List:
        if (list != nullptr) {
            // Every item takes one slot: an element type of more slots cannot be shown.
            const bool itemsReadable = ScriptTypeSlotCount(list->elementType) <= 1;
            const u8* items = KvScriptList::Items(const_cast<KvScriptList*>(list));
            for (i32 i = 0; i < list->count; ++i) {
                char16_t itemName[16];
                FormatW(itemName, 16, u"[%d]", i);
                Child(w, itemName, list->elementType, depth, items + static_cast<u32>(i) * kScriptSlotBytes,
                      itemsReadable);
            }
        }
        break;
    case Children::Character:
        AddCharacter(w, depth, character);
        break;
    }
}

// The name of a local, read within the debug name pool (which ends where the
// local records begin), cut to fit.
void LocalName(const KvScriptCode* unit, u32 offset, char16_t* out, i32 units) {
    out[0] = 0;
    if (unit->debugNames == nullptr || unit->locals == nullptr || unit->locals <= unit->debugNames) return;
    const u64 poolUnits = static_cast<u64>(unit->locals - unit->debugNames) / 2;
    i32 n = 0;
    // Stops at the terminator, at the end of the pool or when out is full. An offset past the pool
    // never enters the loop and gives an empty name.
    for (u64 at = offset; at < poolUnits && n < units - 1; ++at) {
        char16_t c;
        // Copied bytewise, as the pool is addressed in bytes and this needs no alignment for
        // char16_t.
        std::memcpy(&c, unit->debugNames + at * 2, 2);
        if (c == 0) break;
        out[n++] = c;
    }
    out[n] = 0;
}

KvBreakpoint* FindNode(const KvScriptCode* unit, u32 codeOffset) {
    for (KvBreakpoint* node = unit->breakpoints; node != nullptr; node = node->next) {
        if (node->codeOffset == codeOffset) return node;
    }
    return nullptr;
}

}  // namespace

KvWatchServices KvScriptDebugger::services = {};

// ---- Breakpoints ----

i32 KvScriptCode::ToggleBreakpoint(KvScriptCode* unit, i32 line) {
    if (unit == nullptr || line < 0 || static_cast<u32>(line) >= unit->lineCount) return -1;
    // The first line from here whose first instruction lies inside the code.
    i32 used = -1;
    u32 offset = 0;
    for (u32 l = static_cast<u32>(line); l < unit->lineCount; ++l) {
        const i32 entry = LineEntry(unit, l);
        if (entry >= 0 && static_cast<u32>(entry) < unit->codeSize) {
            used = static_cast<i32>(l);
            offset = static_cast<u32>(entry);
            break;
        }
    }
    if (used < 0) return -1;
    // link addresses the pointer that leads to node, be it the list head or the previous node's
    // next, so a node is unlinked the same way wherever it stands.
    KvBreakpoint** link = &unit->breakpoints;
    for (KvBreakpoint* node = unit->breakpoints; node != nullptr; link = &node->next, node = node->next) {
        if (node->codeOffset == offset) {
            unit->code[offset] = node->savedOpcode;
            *link = node->next;
            std::free(node);
            return used;
        }
    }
    KvBreakpoint* node = static_cast<KvBreakpoint*>(std::malloc(sizeof(KvBreakpoint)));
    // Tested before the code byte is touched, so a failed allocation leaves the unit as it was.
    if (node == nullptr) return -1;
    node->codeOffset = offset;
    // The byte has to be saved before it is overwritten below. The loop above found no node at
    // this offset, so each offset has one node at most, and the saved byte is the opcode as
    // compiled.
    node->savedOpcode = unit->code[offset];
    node->next = unit->breakpoints;
    unit->breakpoints = node;
    unit->code[offset] = static_cast<u8>(KvOpcode::Breakpoint);
    return used;
}

void KvScriptDebugger::ListBreakpointLines(const KvScriptCode* unit, KvArray* lines) {
    if (unit == nullptr) return;
    for (const KvBreakpoint* node = unit->breakpoints; node != nullptr; node = node->next) {
        const i32 line = KvScriptVm::LineOf(unit, node->codeOffset);
        KvArray::Push(lines, &line);
    }
}

i32 KvScriptDebugger::SavedOpcode(const KvScriptCode* unit, u32 codeOffset) {
    const KvBreakpoint* node = unit != nullptr ? FindNode(unit, codeOffset) : nullptr;
    return node != nullptr ? node->savedOpcode : -1;
}

// ---- Watches ----

void KvScriptDebugger::InitWatches(KvWatchSet* set) {
    KvArray::Init(&set->records, 0, sizeof(KvWatch));
    KvStringPool::Init(&set->text);
}

void KvScriptDebugger::FreeWatches(KvWatchSet* set) {
    KvStringPool::Free(&set->text);
    KvArray::Free(&set->records);
}

// Every local that is live at the current instruction becomes a record at depth 0, followed by the
// tree Add builds under it. The set is initialised before the frame is tested, so FreeWatches can
// be called on it even when nothing runs. A local's range includes both ends: with begin 10 and
// end 20 it shows at offsets 10 to 20.
void KvScriptVm::CollectWatches(KvWatchSet* set) {
    KvScriptDebugger::InitWatches(set);
    KvScriptFrame* frame = currentFrame;
    if (frame == nullptr) return;
    const KvScriptCode* unit = frame->unit;
    const u32 offset = static_cast<u32>(frame->ip - unit->code);
    u8* regs = KvScriptFrame::Registers(frame);
    for (u32 i = 0; i < unit->localCount; ++i) {
        const KvScriptLocal local = KvScriptCode::Local(unit, i);
        // A scope that never closed (end -1) lasts to the end of the code.
        if (offset < local.begin || (local.end >= 0 && offset > static_cast<u32>(local.end))) continue;
        // All slots of the value have to lie in the frame: a local of two slots at register 7
        // needs registers 7 and 8, so it is left out when registerCount is 8.
        if (static_cast<u64>(local.reg) + ScriptTypeSlotCount(local.type) > frame->registerCount) continue;
        char16_t name[KvScriptDebugger::kValueUnits];
        LocalName(unit, local.name, name, KvScriptDebugger::kValueUnits);
        const u8* value = regs + local.reg * kScriptSlotBytes;
        // The id comes from the address of the register, so it repeats as long as the local sits
        // in the same place. Address 0x1000 gives 0x100000 for the local, and its children count
        // on from 0x100001.
        u32 counter = static_cast<u32>(reinterpret_cast<std::uintptr_t>(value)) * 256u;
        AddWatch(set, name, local.type, 0, value, &counter);
    }
}

void KvScriptVm::AddWatch(KvWatchSet* set, const char16_t* name, KvScriptType type, u32 depth, const u8* value,
                          u32* counter) {
    Walk w = {set, counter};
    Add(&w, name, type, depth, value, true);
}
