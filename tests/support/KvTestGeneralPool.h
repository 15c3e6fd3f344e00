#pragma once
// A General Pool for tests: an arena from the C runtime heap, installed as
// the General Pool for a scope or for one test (see KvPoolTest).

#include "core/KvHeap.h"

#include <cstdlib>

// Makes pool an arena of `bytes` and installs it; returns the pool it replaces.
inline KvHeap* InstallTestPool(KvHeap* pool, u32 bytes) {
    KvHeap::Init(pool, std::malloc(bytes), bytes, nullptr);
    KvHeap* previous = GeneralPool();
    SetGeneralPool(pool);
    return previous;
}

// Installs previous again and frees the arena of pool.
inline void RemoveTestPool(KvHeap* pool, KvHeap* previous) {
    SetGeneralPool(previous);
    KvHeap::ReleaseMemory(pool);
}

// A General Pool installed while the object lives.
struct KvTestGeneralPool {
    explicit KvTestGeneralPool(u32 bytes = 32u << 20) : previous(InstallTestPool(&heap, bytes)) {}
    ~KvTestGeneralPool() { RemoveTestPool(&heap, previous); }
    KvTestGeneralPool(const KvTestGeneralPool&) = delete;
    KvTestGeneralPool& operator=(const KvTestGeneralPool&) = delete;

    KvHeap heap;
    KvHeap* previous;
};
