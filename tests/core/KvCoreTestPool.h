#pragma once
// A General Pool for tests of the code that allocates from it: a fresh arena
// per test, checked empty (nothing leaked) at the end.

#include "support/KvPoolTest.h"

class KvCoreTestPool : public KvPoolTest {
protected:
    static constexpr u32 kPoolSize = 1u << 20;

    KvCoreTestPool() : KvPoolTest(kPoolSize) {}

    void TearDown() override {
        ExpectPoolEmpty();
        KvPoolTest::TearDown();
    }
};
