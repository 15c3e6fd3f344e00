#pragma once
// Growable array of fixed-size elements, used while data is loaded and
// compiled. Its data lives at the General Pool's high end under tag 1; the
// capacity doubles, from at least 1, when a push needs room.

#include "core/KvTypes.h"

struct KvArray {
    i32 count;          // elements in use
    i32 capacity;       // elements allocated
    i32 elementSize;    // bytes
    void* data;         // General Pool block; null while the capacity is 0

    // count 0; room for capacity elements (none for capacity 0).
    static void Init(KvArray* array, i32 capacity, i32 elementSize);
    // The slot at index count, growing first when needed. The count is not
    // changed: the caller fills the slot and increments it. The pointer is
    // valid until the next growth.
    static void* PushSlot(KvArray* array);
    // PushSlot, copy elementSize bytes from element, count + 1.
    static void Push(KvArray* array, const void* element);
    // Copies the element at index to out (when out is not null), moves the
    // later elements down by one, count - 1. An index outside [0, count) does nothing.
    static void RemoveAt(KvArray* array, i32 index, void* out);
    // Frees the data; count, capacity and element size become 0.
    static void Free(KvArray* array);
};
static_assert(sizeof(void*) != 4 || sizeof(KvArray) == 16, "growable array");
