#pragma once
// The tuning GUI's own containers: a growable array of plain values and an
// owned UTF-16 text, both on the C runtime heap (the widgets live from
// start-up to shutdown, outside the General Pool and its level changes).
// The capacity doubles, from at least 4, when a push needs room.

#include "core/KvTypes.h"

#include <cstdlib>
#include <cstring>

// Room for needed elements of elementSize bytes at data: a capacity below
// needed doubles (from first when there is none yet) until it holds them.
// Returns the storage, moved or not; aborts when the heap is out.
inline void* KvTweakGrow(void* data, i32* capacity, i32 needed, i32 first, size_t elementSize) {
    if (needed <= *capacity) {
        return data;
    }
    i32 grown = *capacity > 0 ? *capacity * 2 : first;
    while (grown < needed) {
        grown *= 2;
    }
    void* moved = std::realloc(data, elementSize * static_cast<size_t>(grown));
    if (moved == nullptr) {
        std::abort();
    }
    *capacity = grown;
    return moved;
}

// Elements are copied bytewise: only plain values (pointers, words).
template <typename T>
struct KvTweakArray {
    T* data = nullptr;
    i32 count = 0;
    i32 capacity = 0;

    static void Reserve(KvTweakArray* array, i32 needed) {
        array->data = static_cast<T*>(KvTweakGrow(array->data, &array->capacity, needed, 4, sizeof(T)));
    }
    static void Push(KvTweakArray* array, T value) {
        Insert(array, array->count, value);
    }
    // index is cut to [0, count].
    static void Insert(KvTweakArray* array, i32 index, T value) {
        if (index < 0) {
            index = 0;
        }
        if (index > array->count) {
            index = array->count;
        }
        Reserve(array, array->count + 1);
        std::memmove(array->data + index + 1, array->data + index,
                     sizeof(T) * static_cast<size_t>(array->count - index));
        array->data[index] = value;
        array->count += 1;
    }
    // An index outside [0, count) does nothing.
    static void RemoveAt(KvTweakArray* array, i32 index) {
        if (index < 0 || index >= array->count) {
            return;
        }
        std::memmove(array->data + index, array->data + index + 1,
                     sizeof(T) * static_cast<size_t>(array->count - index - 1));
        array->count -= 1;
    }
    // Index of the first element equal to value; -1 when there is none.
    static i32 Find(const KvTweakArray* array, T value) {
        for (i32 i = 0; i < array->count; ++i) {
            if (array->data[i] == value) {
                return i;
            }
        }
        return -1;
    }
    static void Free(KvTweakArray* array) {
        std::free(array->data);
        array->data = nullptr;
        array->count = 0;
        array->capacity = 0;
    }
};

// An owned, always terminated UTF-16 text of any length. Empty texts hold no
// storage; Get never returns null.
struct KvTweakText {
    char16_t* units = nullptr;
    i32 length = 0;             // UTF-16 units, terminator not counted
    i32 capacity = 0;           // units allocated, terminator included

    static const char16_t* Get(const KvTweakText* text);
    // A copy of source (null: empty).
    static void Set(KvTweakText* text, const char16_t* source);
    // count units of source at index (cut to [0, length]).
    static void Insert(KvTweakText* text, i32 index, const char16_t* source, i32 count);
    // Removes the units [from, to), both cut to [0, length].
    static void Erase(KvTweakText* text, i32 from, i32 to);
    static void Free(KvTweakText* text);
};

// One word of a window's user data: float bits, a small integer or a pointer.
union KvTweakWord {
    u32 bits;
    i32 integer;
    float real;
    void* pointer;
};
static_assert(sizeof(void*) != 4 || sizeof(KvTweakWord) == 4, "user data word");
