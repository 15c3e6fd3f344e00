#pragma once
// Script values in 8-byte slots, and the two heap objects behind `list` and
// `string` values. A slot of type list or string owns the one object it
// points to; copying a value copies the object's contents, never the pointer.
// An object stays on the heap it was created on for its whole life and grows
// there.
//
// Slots sit in arena blocks, which are only 4-byte aligned, so every slot is
// read and written through memcpy (KvSlot below).

#include <cstring>

#include "core/KvFixed.h"
#include "core/KvTypes.h"
#include "script/compiler/KvScriptTypes.h"

struct KvHeap;
struct KvCharacter;

constexpr u32 kScriptSlotBytes = 8;

// Typed access to one slot. An int uses only the first 4 bytes of its slot.
namespace KvSlot {
inline i32 Int(const u8* slot) {
    i32 v;
    std::memcpy(&v, slot, 4);
    return v;
}
inline void SetInt(u8* slot, i32 v) {
    std::memcpy(slot, &v, 4);
}
inline KvFixed Fixed(const u8* slot) {
    KvFixed v;
    std::memcpy(&v, slot, 8);
    return v;
}
inline void SetFixed(u8* slot, KvFixed v) {
    std::memcpy(slot, &v, 8);
}
inline KvVector Vector(const u8* slot) {
    KvVector v;
    std::memcpy(&v, slot, 16);
    return v;
}
inline void SetVector(u8* slot, KvVector v) {
    std::memcpy(slot, &v, 16);
}
inline KvBox Box(const u8* slot) {
    KvBox v;
    std::memcpy(&v, slot, 32);
    return v;
}
inline void SetBox(u8* slot, KvBox v) {
    std::memcpy(slot, &v, 32);
}
template <class T>
inline T* Ptr(const u8* slot) {
    T* p;
    std::memcpy(&p, slot, sizeof p);
    return p;
}
template <class T>
inline void SetPtr(u8* slot, T* p) {
    std::memcpy(slot, &p, sizeof p);
}
}  // namespace KvSlot

// Slots of the 15-slot `collision` value.
struct KvCollisionSlots {
    static constexpr u32 kDirection = 0;         // string
    static constexpr u32 kSafePosition = 1;      // vector
    static constexpr u32 kYou = 3;               // character
    static constexpr u32 kMyBox = 4;             // box
    static constexpr u32 kYourBox = 8;           // box
    static constexpr u32 kMyTags = 12;           // list of string
    static constexpr u32 kYourTags = 13;         // list of string
    static constexpr u32 kInitialCollision = 14; // int
    static constexpr u32 kCount = 15;
};

// One block on its heap (tag ScriptLists): this header, then capacity item
// slots. Every element type in use takes one slot per item (int, float,
// character, string).
struct KvScriptList {
    i32 count;
    i32 capacity;
    KvScriptType elementType;
    KvHeap* heap;               // the heap the list and its string items live on; null for a static empty list

    static constexpr i32 kNewCapacity = 1;

    static u8* Items(KvScriptList* list) { return reinterpret_cast<u8*>(list + 1); }
    // A new empty list, items cleared.
    static KvScriptList* Create(KvHeap* heap, KvScriptType elementType, i32 capacity);
    // Moves the list in listSlot into a cleared block of newCapacity items on its own heap.
    static void Grow(u8* listSlot, i32 newCapacity);
    // Appends a copy of the value (one slot, the list's element type), doubling when full.
    static void AppendValue(u8* listSlot, const u8* value);
    // Appends a new string (capacity = length) with the first length units of text.
    static void AppendNewString(u8* listSlot, const char16_t* text, i32 length);
};
static_assert(sizeof(void*) != 4 || sizeof(KvScriptList) == 16, "list header");

// One block on its heap (tag ScriptStrings): this header, then capacity UTF-16 units.
struct KvScriptString {
    i32 length;                 // UTF-16 units including the terminator; "" has length 1
    i32 capacity;               // UTF-16 units allocated
    KvHeap* heap;               // null for the static empty string

    static constexpr i32 kNewCapacity = 4;

    static char16_t* Text(KvScriptString* s) { return reinterpret_cast<char16_t*>(s + 1); }
    static const char16_t* Text(const KvScriptString* s) { return reinterpret_cast<const char16_t*>(s + 1); }
    // A new string holding the first length units of text, with room for capacity units (at least length + 1).
    static KvScriptString* Create(KvHeap* heap, const char16_t* text, i32 length, i32 capacity);
    static void Grow(u8* stringSlot, i32 newCapacity);
    // The string in stringSlot := text (null counts as ""); grows to exactly the length needed.
    static void Assign(u8* stringSlot, const char16_t* text);
    static void AssignN(u8* stringSlot, const char16_t* text, i32 length);
    // As AssignN, from length UTF-16 units at any byte address (string
    // constants of a code unit need not be 2-byte aligned).
    static void AssignUnits(u8* stringSlot, const void* units, i32 length);
    // The string in stringSlot := a followed by b, built from both texts as they
    // were before, also when either of them is the string's own text.
    static void Concat(u8* stringSlot, const char16_t* a, i32 aLength, const char16_t* b, i32 bLength);
};
static_assert(sizeof(void*) != 4 || sizeof(KvScriptString) == 12, "string header");

struct KvScriptValue {
    // Typed copy; list and string contents are copied into dest's own objects.
    static void Assign(u8* dest, const u8* source, KvScriptType type);
    // Frees a list (after its string items) or a string, and the parts of a
    // collision; the slot keeps the stale pointer.
    static void Release(u8* slot, KvScriptType type);
    // The neutral value: 0, 0.0, zero vector or box, empty list, "", no character.
    static void Reset(u8* slot, KvScriptType type);
    // A value from default text. list, string and collision create their
    // objects on heap (the slot's previous contents are overwritten).
    static void InitFromText(KvScriptType type, u8* slot, KvScriptType elementType, KvHeap* heap, const char16_t* text);
};

// Frees the list's string items; the count is left to the caller.
void ReleaseListItems(KvScriptList* list);
// Removes item index, freeing a string item; WARN "List index out of range: %d" outside 0..count-1.
void ListRemove(u8* listSlot, i32 index);

// Text of the string held by a slot; "" when the slot holds no object.
inline const char16_t* SlotText(const u8* slot) {
    const KvScriptString* s = KvSlot::Ptr<const KvScriptString>(slot);
    return s != nullptr ? KvScriptString::Text(s) : u"";
}
// Units before the terminator of the string held by a slot; 0 without an object.
inline i32 SlotTextLength(const u8* slot) {
    const KvScriptString* s = KvSlot::Ptr<const KvScriptString>(slot);
    return s != nullptr && s->length > 0 ? s->length - 1 : 0;
}
// Item count of the list held by a slot; 0 without an object.
inline i32 SlotListCount(const u8* slot) {
    const KvScriptList* l = KvSlot::Ptr<const KvScriptList>(slot);
    return l != nullptr ? l->count : 0;
}

// EROR for a write into a slot that holds no list or string object.
void ReportMissingObject();
