// The growable array in a test General Pool.

#include "core/KvArray.h"

#include "KvCoreTestPool.h"
#include "support/KvPoolExhaustedExit.h"

#include <gtest/gtest.h>

namespace {

using KvArrayTest = KvCoreTestPool;

// Twelve bytes per element, so the address check on the second slot depends on the size given to
// Init and not on a four-byte stride.
struct Item {
    i32 a;
    i32 b;
    i32 c;
};

// Reads data as packed i32 values, so it fits arrays initialised with an element size of 4. The
// index is not checked against count.
i32 ValueAt(const KvArray& array, i32 index) {
    return static_cast<const i32*>(array.data)[index];
}

TEST_F(KvArrayTest, FirstPushIntoAnEmptyArrayMakesRoomForOne) {
    KvArray array;
    KvArray::Init(&array, 0, 4);
    EXPECT_EQ(array.data, nullptr);
    EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::All), 0u);
    const i32 v = 7;
    KvArray::Push(&array, &v);
    EXPECT_EQ(array.capacity, 1);
    EXPECT_EQ(array.count, 1);
    EXPECT_EQ(ValueAt(array, 0), 7);
    // One element of 4 bytes: the growth from nothing takes room for exactly one, not a larger
    // first block.
    EXPECT_EQ(pool.tagBytes[static_cast<u32>(KvAllocTag::General)], 4u);
    EXPECT_EQ(pool.lowCursor, pool.base) << "arrays live at the high end";
    KvArray::Free(&array);
}

TEST_F(KvArrayTest, NinthPushDoublesAFullArrayOfEight) {
    KvArray array;
    KvArray::Init(&array, 8, 4);
    for (i32 i = 0; i < 8; ++i) {
        KvArray::Push(&array, &i);
    }
    EXPECT_EQ(array.capacity, 8);
    const i32 nine = 8;
    KvArray::Push(&array, &nine);
    EXPECT_EQ(array.capacity, 16);
    EXPECT_EQ(array.count, 9);
    for (i32 i = 0; i < 9; ++i) {
        EXPECT_EQ(ValueAt(array, i), i);
    }
    // 16 elements of 4 bytes are 64. Had the old block of 8 * 4 = 32 bytes stayed allocated, the
    // tag would show 96.
    EXPECT_EQ(pool.tagBytes[static_cast<u32>(KvAllocTag::General)], 64u) << "the old block is freed";
    KvArray::Free(&array);
}

TEST_F(KvArrayTest, PushSlotLeavesTheCountToTheCaller) {
    KvArray array;
    KvArray::Init(&array, 1, sizeof(Item));
    Item* first = static_cast<Item*>(KvArray::PushSlot(&array));
    EXPECT_EQ(array.count, 0);
    *first = {1, 2, 3};
    // PushSlot hands out the slot at index count, so this increment is what makes the next call
    // grow the array and return element 1.
    array.count++;
    Item* second = static_cast<Item*>(KvArray::PushSlot(&array));
    EXPECT_EQ(array.capacity, 2);
    EXPECT_EQ(second, static_cast<Item*>(array.data) + 1);
    // Taken from array.data again because the growth moved the elements to a new block; first
    // still points into the old one.
    const Item* items = static_cast<const Item*>(array.data);
    EXPECT_EQ(items[0].c, 3) << "growth copies the filled elements";
    KvArray::Free(&array);
}

TEST_F(KvArrayTest, RemoveAtMovesTheLaterElementsDown) {
    KvArray array;
    KvArray::Init(&array, 2, 4);
    for (i32 v : {10, 11, 12, 13, 14}) {
        KvArray::Push(&array, &v);
    }
    i32 removed = 0;
    KvArray::RemoveAt(&array, 2, &removed);
    EXPECT_EQ(removed, 12);
    EXPECT_EQ(array.count, 4);
    const i32 kAfter[] = {10, 11, 13, 14};
    for (i32 i = 0; i < 4; ++i) {
        EXPECT_EQ(ValueAt(array, i), kAfter[i]);
    }
    // Index 3 is now the last element, so nothing has to move down, but the value must still be
    // copied out.
    KvArray::RemoveAt(&array, 3, &removed);
    EXPECT_EQ(removed, 14);
    EXPECT_EQ(array.count, 3);
    KvArray::Free(&array);
}

TEST_F(KvArrayTest, FreeEmptiesEverything) {
    KvArray array;
    KvArray::Init(&array, 4, 12);
    KvArray::Free(&array);
    EXPECT_EQ(array.count, 0);
    EXPECT_EQ(array.capacity, 0);
    EXPECT_EQ(array.elementSize, 0);
    EXPECT_EQ(array.data, nullptr);
}

TEST_F(KvArrayTest, AByteCountBeyondFourGibibytesIsExhaustionNotAWrap) {
    // Set before EXPECT_EXIT, whose statement runs in a child process that must end with code 1
    // and the pool's message.
    SetPoolExhaustedHook(PoolExhaustedExit);
    KvArray array;
    // 2^26 * 64 = 2^32 bytes would wrap to 0 in 32 bits.
    EXPECT_EXIT(KvArray::Init(&array, 1 << 26, 64), ::testing::ExitedWithCode(1), PoolExhaustedMessage(&pool));
    // The hook outlives the test, so it is cleared for later ones. Init ran in the child alone, so
    // the pool here is still empty and needs no Free.
    SetPoolExhaustedHook(nullptr);
}

}
