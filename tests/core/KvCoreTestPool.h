#pragma once
// A General Pool for tests of the code that allocates from it: a fresh arena
// per test, checked empty (nothing leaked) at the end.

#include "core/KvHeap.h"

#include <gtest/gtest.h>

#include <cstdlib>

class KvCoreTestPool : public ::testing::Test {
protected:
    static constexpr u32 kPoolSize = 1u << 20;

    void SetUp() override {
        KvHeap::Init(&pool, std::malloc(kPoolSize), kPoolSize, nullptr);
        previousPool = GeneralPool();
        SetGeneralPool(&pool);
    }

    void TearDown() override {
        EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::All), 0u) << "blocks left in the General Pool";
        EXPECT_EQ(pool.lowCursor, pool.base);
        EXPECT_EQ(pool.highCursor, pool.base + pool.size);
        SetGeneralPool(previousPool);
        KvHeap::ReleaseMemory(&pool);
    }

    KvHeap pool;
    KvHeap* previousPool = nullptr;
};
