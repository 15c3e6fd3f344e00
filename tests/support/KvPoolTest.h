#pragma once
// The base of test fixtures that need a General Pool of their own: a fresh
// arena for each test, and the check that every block went back to it.

#include "support/KvTestGeneralPool.h"

#include <gtest/gtest.h>

class KvPoolTest : public ::testing::Test {
protected:
    explicit KvPoolTest(u32 bytes) : poolBytes(bytes) {}

    void SetUp() override { previousPool = InstallTestPool(&pool, poolBytes); }
    void TearDown() override { RemoveTestPool(&pool, previousPool); }

    // Nothing in use, the low end back at the base and the high end at the top.
    void ExpectPoolEmpty() const {
        EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::All), 0u) << "blocks left in the General Pool";
        EXPECT_EQ(pool.lowCursor, pool.base);
        EXPECT_EQ(pool.highCursor, pool.base + pool.size);
    }

    const u32 poolBytes;
    KvHeap pool{};
    KvHeap* previousPool = nullptr;
};
