// Growable array of fixed-size elements in the General Pool's high end.

#include "core/KvArray.h"

#include "core/KvHeap.h"

#include <cassert>
#include <cstring>

namespace {

// Byte counts beyond 32 bits cannot be met by any arena: asking for the
// largest size reports the exhaustion instead of wrapping into a small block.
u32 ByteCount(i64 elements, i32 elementSize) {
    const u64 bytes = static_cast<u64>(elements) * static_cast<u64>(elementSize);
    // For example, 65,536 elements of 65,536 bytes make 2^32 bytes, which 32-bit arithmetic would
    // turn into 0; the 64-bit product is clamped to 0xFFFFFFFF instead.
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(bytes);
}

void* AllocData(i64 elements, i32 elementSize) {
    assert(GeneralPool() != nullptr);
    return KvHeap::Alloc(GeneralPool(), ByteCount(elements, elementSize), 1, KvAllocTag::General, 4, 0);
}

}

void KvArray::Init(KvArray* array, i32 capacity, i32 elementSize) {
    assert(capacity >= 0 && elementSize >= 0);
    array->count = 0;
    // Where asserts are compiled out, a negative capacity or element size is stored as 0, so later
    // size arithmetic never sees a negative value.
    array->capacity = capacity > 0 ? capacity : 0;
    array->elementSize = elementSize > 0 ? elementSize : 0;
    array->data = array->capacity > 0 ? AllocData(array->capacity, array->elementSize) : nullptr;
}

void* KvArray::PushSlot(KvArray* array) {
    if (array->count + 1 > array->capacity) {
        // Capacity 0 starts at 1, since doubling 0 would loop forever. The 64-bit type lets
        // 0x40000000 double to 0x80000000 without signed overflow, so the range check below can
        // see it.
        i64 capacity = array->capacity > 0 ? array->capacity : 1;
        while (capacity < static_cast<i64>(array->count) + 1) {
            capacity *= 2;
        }
        // An array of more than 2^31 elements cannot exist in a 32-bit arena.
        if (capacity > 0x7FFFFFFF) {
            ReportPoolExhausted(GeneralPool());
        }
        void* data = AllocData(capacity, array->elementSize);
        if (array->data != nullptr && array->count > 0) {
            std::memcpy(data, array->data, static_cast<size_t>(array->count) * static_cast<size_t>(array->elementSize));
        }
        // The old block is released only after its elements are copied, so the pool must hold both
        // blocks during growth.
        KvHeap::FreePtr(GeneralPool(), array->data);
        array->data = data;
        array->capacity = static_cast<i32>(capacity);
    }
    return static_cast<u8*>(array->data) + static_cast<size_t>(array->count) * static_cast<size_t>(array->elementSize);
}

void KvArray::Push(KvArray* array, const void* element) {
    // Growth frees the old block before element is read, so element must lie outside the array's
    // own data.
    void* slot = PushSlot(array);
    if (array->elementSize > 0) {
        std::memcpy(slot, element, static_cast<size_t>(array->elementSize));
    }
    array->count += 1;
}

void KvArray::RemoveAt(KvArray* array, i32 index, void* out) {
    assert(index >= 0 && index < array->count);
    if (index < 0 || index >= array->count) {
        return;
    }
    u8* bytes = static_cast<u8*>(array->data);
    const size_t elementSize = static_cast<size_t>(array->elementSize);
    if (out != nullptr) {
        std::memcpy(out, bytes + index * elementSize, elementSize);
    }
    // The ranges overlap, hence memmove. With count 5 and index 1, three elements move down;
    // removing the last one moves zero bytes. The size uses the old count, so the decrement comes
    // after.
    std::memmove(bytes + index * elementSize, bytes + (index + 1) * elementSize,
                 static_cast<size_t>(array->count - index - 1) * elementSize);
    array->count -= 1;
}

void KvArray::Free(KvArray* array) {
    if (array->data != nullptr) {
        KvHeap::FreePtr(GeneralPool(), array->data);
    }
    array->count = 0;
    array->capacity = 0;
    // With element size 0 a later push would advance the count but store nothing, so Init must run
    // again before reuse.
    array->elementSize = 0;
    array->data = nullptr;
}
