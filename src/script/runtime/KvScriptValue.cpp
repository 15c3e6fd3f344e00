// Script value operations: typed copy, release, reset, initialisation from
// default text, and growth and appending of the list and string objects.

#include "script/runtime/KvScriptValue.h"

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "script/runtime/KvScriptLog.h"

namespace {

using T = KvScriptType;

constexpr u32 kListHeaderBytes = sizeof(KvScriptList);
constexpr u32 kStringHeaderBytes = sizeof(KvScriptString);

// Item types whose values fit one slot and own nothing.
bool IsPlainItemType(KvScriptType t) {
    // For these a bitwise copy of the slot is a complete copy. A string item needs its own object,
    // and the remaining types are not stored as items.
    return t == T::Int || t == T::Float || t == T::Character;
}

// Length and capacity both count the terminator, so an empty string has length 1 and capacity must
// be at least 1. Only the first unit of the text is set here.
KvScriptString* NewString(KvHeap* heap, i32 capacity) {
    KvScriptString* s = static_cast<KvScriptString*>(
        KvHeap::Alloc(heap, kStringHeaderBytes + static_cast<u32>(capacity) * 2, 0, KvAllocTag::ScriptStrings, 4, 0));
    s->length = 1;
    s->capacity = capacity;
    s->heap = heap;
    KvScriptString::Text(s)[0] = 0;
    return s;
}

// An object with a null heap is not owned by the slot that points to it. The operations below
// leave such objects as they are: they are not written, grown or freed.
void FreeString(KvScriptString* s) {
    if (s != nullptr && s->heap != nullptr) KvHeap::FreePtr(s->heap, s);
}

// Fixed-point numbers of a comma-separated default text, each parsed on its
// own: "1, 2.5" is (1.0, 2.5). Missing numbers are 0.0.
void ParseFixedList(const char16_t* text, KvFixed* out, u32 count) {
    // Zeroed first, because the loop below returns at the first number without a comma after it.
    for (u32 i = 0; i < count; ++i) out[i] = kFixedZero;
    const char16_t* p = text != nullptr ? text : u"";
    for (u32 i = 0; i < count; ++i) {
        char16_t part[64];
        i32 n = 0;
        while (p[n] != 0 && p[n] != u',') ++n;
        // A part is cut to 63 units and a terminator, but the step to the next number uses the
        // full n, so a long part does not shift the ones after it. For "1, 2.5" the first n is 1
        // and p moves on by 2, past the comma.
        CopyW(part, p, n + 1 < 64 ? n + 1 : 64);
        out[i] = FixedParse(part);
        if (p[n] != u',') return;
        p += n + 1;
    }
}

}  // namespace

void ReportMissingObject() {
    KvScriptLog::Write(KvScriptLog::kError, u"Script Error:\r\nAccess to a list or string that does not exist");
}

// ---- Lists ----

KvScriptList* KvScriptList::Create(KvHeap* heap, KvScriptType elementType, i32 capacity) {
    // Appending grows a list by doubling, which would stay at 0 forever from a capacity of 0.
    if (capacity < 1) capacity = 1;
    KvScriptList* list = static_cast<KvScriptList*>(
        KvHeap::Alloc(heap, kListHeaderBytes + static_cast<u32>(capacity) * kScriptSlotBytes, 0,
                      KvAllocTag::ScriptLists, 4, 1));
    list->count = 0;
    list->capacity = capacity;
    list->elementType = elementType;
    list->heap = heap;
    return list;
}

// Takes the slot rather than the list because the block moves. Any list pointer read before the
// call is stale afterwards and must be read from the slot again.
void KvScriptList::Grow(u8* listSlot, i32 newCapacity) {
    KvScriptList* old = KvSlot::Ptr<KvScriptList>(listSlot);
    if (old == nullptr || old->heap == nullptr || newCapacity < 1) return;
    KvScriptList* list = static_cast<KvScriptList*>(
        KvHeap::Alloc(old->heap, kListHeaderBytes + static_cast<u32>(newCapacity) * kScriptSlotBytes, 0,
                      KvAllocTag::ScriptLists, 4, 1));
    const i32 keep = old->capacity < newCapacity ? old->capacity : newCapacity;
    // The copy brings the header along with the items, so count, element type and heap carry over
    // and only the capacity has to be corrected.
    std::memcpy(list, old, kListHeaderBytes + static_cast<u32>(keep) * kScriptSlotBytes);
    list->capacity = newCapacity;
    if (list->count > newCapacity) list->count = newCapacity;
    // Only the block is freed. The string objects of the items have passed to the new block and
    // must not be released here.
    KvHeap::FreePtr(old->heap, old);
    KvSlot::SetPtr(listSlot, list);
}

void KvScriptList::AppendValue(u8* listSlot, const u8* value) {
    KvScriptList* list = KvSlot::Ptr<KvScriptList>(listSlot);
    if (list == nullptr || list->heap == nullptr) return;
    // A string item is a new object with a copy of the text, so the list never shares one with the
    // variable the value came from.
    if (list->elementType == T::String) {
        const char16_t* text = SlotText(value);
        AppendNewString(listSlot, text, LengthW(text));
        return;
    }
    // Values of other types are dropped without a message.
    if (!IsPlainItemType(list->elementType)) return;
    if (list->count >= list->capacity) {
        Grow(listSlot, list->capacity * 2);
        // Grow has freed the old block, so the list is read again before its items are addressed.
        list = KvSlot::Ptr<KvScriptList>(listSlot);
    }
    u8* item = Items(list) + static_cast<u32>(list->count) * kScriptSlotBytes;
    KvScriptValue::Assign(item, value, list->elementType);
    ++list->count;
}

void KvScriptList::AppendNewString(u8* listSlot, const char16_t* text, i32 length) {
    KvScriptList* list = KvSlot::Ptr<KvScriptList>(listSlot);
    if (list == nullptr || list->heap == nullptr) return;
    if (list->count >= list->capacity) {
        // Growing moves only the item pointers, not the string objects, so text taken from one of
        // this list's own strings is still in place for the copy below.
        Grow(listSlot, list->capacity * 2);
        list = KvSlot::Ptr<KvScriptList>(listSlot);
    }
    KvScriptString* s = KvScriptString::Create(list->heap, text, length, length + 1);
    KvSlot::SetPtr(Items(list) + static_cast<u32>(list->count) * kScriptSlotBytes, s);
    ++list->count;
}

// Leaves the count and the dead pointers in place. The caller must then free the list, set its
// count or overwrite the items before anything reads them.
void ReleaseListItems(KvScriptList* list) {
    if (list == nullptr || list->elementType != T::String) return;
    u8* items = KvScriptList::Items(list);
    for (i32 i = 0; i < list->count; ++i) FreeString(KvSlot::Ptr<KvScriptString>(items + i * kScriptSlotBytes));
}

void ListRemove(u8* listSlot, i32 index) {
    KvScriptList* list = KvSlot::Ptr<KvScriptList>(listSlot);
    if (list == nullptr || list->heap == nullptr || index < 0 || index >= list->count) {
        KvScriptLog::Format(KvScriptLog::kWarn, u"List index out of range: %d", index);
        return;
    }
    u8* items = KvScriptList::Items(list);
    // Freed before the move, which overwrites this pointer.
    if (list->elementType == T::String) FreeString(KvSlot::Ptr<KvScriptString>(items + index * kScriptSlotBytes));
    // Removing index 1 of 4 items moves 4 - 1 - 1 = 2 of them down by one; removing the last item
    // moves nothing. The slot after the new end keeps its old bits but lies outside the count.
    std::memmove(items + index * kScriptSlotBytes, items + (index + 1) * kScriptSlotBytes,
                 static_cast<u32>(list->count - index - 1) * kScriptSlotBytes);
    --list->count;
}

// ---- Strings ----

KvScriptString* KvScriptString::Create(KvHeap* heap, const char16_t* text, i32 length, i32 capacity) {
    // The length argument leaves out the terminator while the stored one includes it: "abc" with
    // length 3 and capacity 2 gets a capacity of 4 and a stored length of 4.
    if (capacity < length + 1) capacity = length + 1;
    KvScriptString* s = NewString(heap, capacity);
    if (length > 0) std::memcpy(Text(s), text, static_cast<u32>(length) * 2);
    Text(s)[length] = 0;
    s->length = length + 1;
    return s;
}

// The string object moves, so pointers to it or to its text are stale after this; the slot
// receives the new one.
void KvScriptString::Grow(u8* stringSlot, i32 newCapacity) {
    KvScriptString* old = KvSlot::Ptr<KvScriptString>(stringSlot);
    if (old == nullptr || old->heap == nullptr || newCapacity < 1) return;
    KvScriptString* s = NewString(old->heap, newCapacity);
    const i32 keep = old->capacity < newCapacity ? old->capacity : newCapacity;
    std::memcpy(Text(s), Text(old), static_cast<u32>(keep) * 2);
    s->length = old->length <= newCapacity ? old->length : newCapacity;
    // Puts the terminator back when the text was cut. "hello" has length 6; with a new capacity of
    // 4, "hell" is copied, the length becomes 4 and the last unit is cleared, which leaves "hel".
    Text(s)[s->length > 0 ? s->length - 1 : 0] = 0;
    KvHeap::FreePtr(old->heap, old);
    KvSlot::SetPtr(stringSlot, s);
}

void KvScriptString::Assign(u8* stringSlot, const char16_t* text) {
    AssignN(stringSlot, text, LengthW(text));
}

void KvScriptString::AssignN(u8* stringSlot, const char16_t* text, i32 length) {
    // Null text empties the string, whatever length was passed.
    AssignUnits(stringSlot, text, text != nullptr ? length : 0);
}

void KvScriptString::AssignUnits(u8* stringSlot, const void* text, i32 length) {
    KvScriptString* s = KvSlot::Ptr<KvScriptString>(stringSlot);
    if (s == nullptr) {
        ReportMissingObject();
        return;
    }
    // A missing object is reported above, but one without a heap is skipped silently.
    if (s->heap == nullptr) return;
    if (text == nullptr || length < 0) length = 0;
    if (s->capacity < length + 1) {
        // A new block of exactly the size needed; the old text is not kept, and
        // the new one never lies in the old block (its own text is never longer).
        KvScriptString* grown = NewString(s->heap, length + 1);
        std::memcpy(Text(grown), text, static_cast<u32>(length) * 2);
        Text(grown)[length] = 0;
        grown->length = length + 1;
        KvHeap::FreePtr(s->heap, s);
        KvSlot::SetPtr(stringSlot, grown);
        return;
    }
    // The text may be part of this same string, so the ranges can overlap. The terminator is
    // written after the move, since it could otherwise overwrite units still to be read.
    if (length > 0) std::memmove(Text(s), text, static_cast<u32>(length) * 2);
    Text(s)[length] = 0;
    s->length = length + 1;
}

void KvScriptString::Concat(u8* stringSlot, const char16_t* a, i32 aLength, const char16_t* b, i32 bLength) {
    KvScriptString* s = KvSlot::Ptr<KvScriptString>(stringSlot);
    if (s == nullptr) {
        ReportMissingObject();
        return;
    }
    if (s->heap == nullptr) return;
    // Both lengths leave out their terminators; one unit is added for the result's own.
    const i32 length = aLength + bLength;
    if (s->capacity < length + 1) {
        // Build into the new block while both texts are still in place.
        KvScriptString* grown = NewString(s->heap, length + 1);
        std::memcpy(Text(grown), a, static_cast<u32>(aLength) * 2);
        std::memcpy(Text(grown) + aLength, b, static_cast<u32>(bLength) * 2);
        Text(grown)[length] = 0;
        grown->length = length + 1;
        // Freed only now, since a or b may be the text of the old block.
        KvHeap::FreePtr(s->heap, s);
        KvSlot::SetPtr(stringSlot, grown);
        return;
    }
    // b first: it may be this string's text, which a would overwrite.
    std::memmove(Text(s) + aLength, b, static_cast<u32>(bLength) * 2);
    // If a is this string's own text, it fills the first aLength units, which the move above did
    // not touch. With "cd" in the string, putting "ab" in front first moves "cd" to offset 2 and
    // then writes "ab" at 0.
    std::memmove(Text(s), a, static_cast<u32>(aLength) * 2);
    Text(s)[length] = 0;
    s->length = length + 1;
}

// ---- Values ----

void KvScriptValue::Assign(u8* dest, const u8* source, KvScriptType type) {
    switch (type) {
    case T::Int:
    case T::Character:
        // A character is copied as a plain reference; no slot owns it and Release has nothing to
        // do for it.
        std::memcpy(dest, source, 4);
        return;
    case T::Float:
        std::memmove(dest, source, 8);
        return;
    case T::Vector:
        std::memmove(dest, source, 16);
        return;
    case T::Box:
        std::memmove(dest, source, 32);
        return;
    case T::String: {
        const KvScriptString* from = KvSlot::Ptr<const KvScriptString>(source);
        // Both slots point to one object, so it already holds the result. Two null slots go on and
        // are reported as missing.
        if (from != nullptr && from == KvSlot::Ptr<const KvScriptString>(dest)) return;
        KvScriptString::AssignN(dest, SlotText(source), SlotTextLength(source));
        return;
    }
    case T::List: {
        KvScriptList* to = KvSlot::Ptr<KvScriptList>(dest);
        const KvScriptList* from = KvSlot::Ptr<const KvScriptList>(source);
        if (to == nullptr) {
            ReportMissingObject();
            return;
        }
        // Assigning a list to itself has to stop here, because the release below would free the
        // very strings that are to be copied.
        if (to == from || to->heap == nullptr) return;
        // Must come before the element type changes, as that decides whether there are strings to
        // free. The dead pointers left behind are overwritten by the copy or fall outside the new
        // count.
        ReleaseListItems(to);
        i32 n = from != nullptr ? from->count : 0;
        // A missing source empties the list, which then keeps its own element type.
        const KvScriptType elementType = from != nullptr ? from->elementType : to->elementType;
        // Items that would share an object are never copied; such lists are always empty.
        if (!IsPlainItemType(elementType) && elementType != T::String) n = 0;
        if (to->capacity < n) {
            // Grows to exactly n, without the doubling used for appending.
            KvScriptList::Grow(dest, n);
            to = KvSlot::Ptr<KvScriptList>(dest);
        }
        if (n > 0) {
            std::memcpy(KvScriptList::Items(to), KvScriptList::Items(const_cast<KvScriptList*>(from)),
                        static_cast<u32>(n) * kScriptSlotBytes);
        }
        to->count = n;
        to->elementType = elementType;
        if (elementType == T::String) {
            u8* items = KvScriptList::Items(to);
            // After the bitwise copy both lists point to the same strings. Each pointer is
            // replaced by a fresh copy on the destination's heap, so that releasing one list
            // leaves the other whole: three copied pointers end as three new strings.
            for (i32 i = 0; i < n; ++i) {
                u8* item = items + i * kScriptSlotBytes;
                const i32 length = SlotTextLength(item);
                KvSlot::SetPtr(item, KvScriptString::Create(to->heap, SlotText(item), length, length + 1));
            }
        }
        return;
    }
    case T::Collision: {
        using C = KvCollisionSlots;
        auto at = [](u32 slot) { return slot * kScriptSlotBytes; };
        // Copied field by field because the direction and the two tag lists are owned objects; a
        // bitwise copy would leave two collisions releasing the same ones.
        Assign(dest + at(C::kDirection), source + at(C::kDirection), T::String);
        Assign(dest + at(C::kMyBox), source + at(C::kMyBox), T::Box);
        Assign(dest + at(C::kMyTags), source + at(C::kMyTags), T::List);
        Assign(dest + at(C::kYou), source + at(C::kYou), T::Character);
        Assign(dest + at(C::kSafePosition), source + at(C::kSafePosition), T::Vector);
        Assign(dest + at(C::kYourBox), source + at(C::kYourBox), T::Box);
        Assign(dest + at(C::kYourTags), source + at(C::kYourTags), T::List);
        Assign(dest + at(C::kInitialCollision), source + at(C::kInitialCollision), T::Int);
        return;
    }
    default:
        return;
    }
}

// Does not clear the slot, which keeps a dead pointer. It must be initialised again or its storage
// given up before the next use.
void KvScriptValue::Release(u8* slot, KvScriptType type) {
    switch (type) {
    case T::List: {
        KvScriptList* list = KvSlot::Ptr<KvScriptList>(slot);
        if (list == nullptr || list->heap == nullptr) return;
        // The items go first, since their pointers lie inside the block freed next.
        ReleaseListItems(list);
        KvHeap::FreePtr(list->heap, list);
        return;
    }
    case T::String:
        FreeString(KvSlot::Ptr<KvScriptString>(slot));
        return;
    case T::Collision:
        // These three fields are the only ones in a collision that own memory.
        Release(slot + KvCollisionSlots::kDirection * kScriptSlotBytes, T::String);
        Release(slot + KvCollisionSlots::kMyTags * kScriptSlotBytes, T::List);
        Release(slot + KvCollisionSlots::kYourTags * kScriptSlotBytes, T::List);
        return;
    default:
        return;
    }
}

// Unlike Release, this keeps a list's or string's object and capacity and only empties it, so the
// slot stays usable for Assign.
void KvScriptValue::Reset(u8* slot, KvScriptType type) {
    switch (type) {
    case T::Int:
    case T::Character:
        std::memset(slot, 0, 4);
        return;
    case T::Float:
        std::memset(slot, 0, 8);
        return;
    case T::Vector:
        std::memset(slot, 0, 16);
        return;
    case T::Box:
        std::memset(slot, 0, 32);
        return;
    case T::List: {
        KvScriptList* list = KvSlot::Ptr<KvScriptList>(slot);
        if (list == nullptr || list->heap == nullptr) return;
        ReleaseListItems(list);
        // Cleared after the strings are freed, so nothing reads their dead pointers. The element
        // type stays.
        list->count = 0;
        return;
    }
    case T::String: {
        KvScriptString* s = KvSlot::Ptr<KvScriptString>(slot);
        if (s == nullptr || s->heap == nullptr) return;
        KvScriptString::Text(s)[0] = 0;
        s->length = 1;
        return;
    }
    default:
        return;
    }
}

// Writes over the slot without releasing what it held, so it is meant for fresh or already
// released storage. Lists and strings are created on the given heap and belong to the slot until
// Release. Only a list uses elementType.
void KvScriptValue::InitFromText(KvScriptType type, u8* slot, KvScriptType elementType, KvHeap* heap,
                                 const char16_t* text) {
    if (text == nullptr) text = u"";
    switch (type) {
    case T::Int:
        KvSlot::SetInt(slot, static_cast<i32>(ParseUnsignedW(text, nullptr, 10)));
        return;
    case T::Float:
        KvSlot::SetFixed(slot, FixedParse(text));
        return;
    case T::Vector: {
        KvFixed v[2];
        // Missing components stay zero: "3" gives (3.0, 0.0).
        ParseFixedList(text, v, 2);
        std::memcpy(slot, v, sizeof v);
        return;
    }
    case T::Box: {
        KvFixed v[4];
        ParseFixedList(text, v, 4);
        std::memcpy(slot, v, sizeof v);
        return;
    }
    case T::List:
        // A list always starts empty; its default text is not read.
        KvSlot::SetPtr(slot, KvScriptList::Create(heap, elementType, KvScriptList::kNewCapacity));
        return;
    case T::Character:
        // Clears the whole slot, where Assign and Reset touch only its first 4 bytes.
        std::memset(slot, 0, kScriptSlotBytes);
        return;
    case T::String: {
        const i32 length = LengthW(text);
        // Room for at least 4 units: the empty text gets a capacity of 4, "abcde" gets 6.
        KvSlot::SetPtr(slot, KvScriptString::Create(heap, text, length, length + 1 > 4 ? length + 1 : 4));
        return;
    }
    case T::Collision: {
        // The neutral collision: no direction, no contact, two empty tag lists.
        std::memset(slot, 0, KvCollisionSlots::kCount * kScriptSlotBytes);
        InitFromText(T::String, slot + KvCollisionSlots::kDirection * kScriptSlotBytes, T::Void, heap, u"");
        InitFromText(T::List, slot + KvCollisionSlots::kMyTags * kScriptSlotBytes, T::String, heap, u"");
        InitFromText(T::List, slot + KvCollisionSlots::kYourTags * kScriptSlotBytes, T::String, heap, u"");
        return;
    }
    default:
        return;
    }
}
