// Interned UTF-16 strings named by offset, in the General Pool's high end.

#include "core/KvStringPool.h"

#include "core/KvHeap.h"

#include <cassert>
#include <cstring>

namespace {

// Keeps each distinct string once in a growing buffer of UTF-16 units and names it by its offset.
// Intern measures and hashes the text, then scans the index in insertion order; on a miss it grows
// the buffer if needed, appends the text with a terminator and records the hash and offset. Init
// must run before Intern, and the General Pool must be set before either, since the characters are
// allocated there.
char16_t* AllocCharacters(i64 units) {
    assert(GeneralPool() != nullptr);
    const u64 bytes = static_cast<u64>(units) * 2;
    return static_cast<char16_t*>(
        KvHeap::Alloc(GeneralPool(), bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(bytes), 1, KvAllocTag::General, 4, 1));
}

}

void KvStringPool::Init(KvStringPool* pool) {
    pool->characters = AllocCharacters(1);
    pool->capacity = 1;
    pool->length = 0;
    KvArray::Init(&pool->index, 1, sizeof(KvStringPoolEntry));
}

u32 KvStringPool::Intern(KvStringPool* pool, const char16_t* text, i32 n) {
    static const char16_t kEmpty[] = u"";
    // Null is interned as the empty string, which still takes one unit for its terminator.
    if (text == nullptr) {
        text = kEmpty;
    }
    // Never read past the text: a count beyond its terminator is cut there.
    i32 length = 0;
    while ((n < 0 || length < n) && text[length] != 0) {
        ++length;
    }
    const u32 hash = NameHash(text, length);

    // The stored string must end where the text does, or a longer string
    // with the same hash and the same first units would match.
    const KvStringPoolEntry* entries = static_cast<const KvStringPoolEntry*>(pool->index.data);
    for (i32 i = 0; i < pool->index.count; ++i) {
        if (entries[i].hash != hash) {
            continue;
        }
        const char16_t* stored = pool->characters + entries[i].offset;
        if (std::memcmp(stored, text, static_cast<size_t>(length) * 2) == 0 && stored[length] == 0) {
            return entries[i].offset;
        }
    }

    // Summed in 64 bits so it cannot wrap. In a new pool "abc" needs 0 + 3 + 1 = 4 units, so the
    // capacity goes 1, 2, 4.
    const i64 needed = static_cast<i64>(pool->length) + length + 1;
    while (needed > pool->capacity) {
        // A capacity of 0, as Free leaves it, counts as 1, because doubling 0 would never end the
        // loop.
        const i64 capacity = static_cast<i64>(pool->capacity > 0 ? pool->capacity : 1) * 2;
        if (capacity > 0x7FFFFFFF) {
            ReportPoolExhausted(GeneralPool());
        }
        char16_t* characters = AllocCharacters(capacity);
        if (pool->length > 0) {
            std::memcpy(characters, pool->characters, static_cast<size_t>(pool->length) * 2);
        }
        // Freed only after its units are copied; the copy keeps every position, so offsets already
        // handed out still hold.
        KvHeap::FreePtr(GeneralPool(), pool->characters);
        pool->characters = characters;
        pool->capacity = static_cast<i32>(capacity);
    }

    const u32 offset = static_cast<u32>(pool->length);
    std::memcpy(pool->characters + offset, text, static_cast<size_t>(length) * 2);
    pool->characters[offset + length] = 0;
    pool->length += length + 1;

    const KvStringPoolEntry entry = {hash, offset};
    KvArray::Push(&pool->index, &entry);
    return offset;
}

void KvStringPool::Free(KvStringPool* pool) {
    KvArray::Free(&pool->index);
    KvHeap::FreePtr(GeneralPool(), pool->characters);
    pool->characters = nullptr;
    pool->capacity = 0;
    pool->length = 0;
}
