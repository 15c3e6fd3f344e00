#pragma once
// Interned UTF-16 strings named by their offset in UTF-16 units, so that
// loaded blocks can store 32-bit string references that survive relocation.
// Equal strings share one offset. Storage lives at the General Pool's high
// end under tag 1.

#include "core/KvArray.h"
#include "core/KvNameHash.h"
#include "core/KvTypes.h"

struct KvStringPoolEntry {
    u32 hash;       // NameHash of the string
    u32 offset;     // in UTF-16 units from the start of the characters
};
static_assert(sizeof(KvStringPoolEntry) == 8, "string pool index entry");

struct KvStringPool {
    char16_t* characters;   // each string followed by a 0; moves when the pool grows
    i32 capacity;           // UTF-16 units allocated
    i32 length;             // UTF-16 units used, terminators included
    KvArray index;          // KvStringPoolEntry, in insertion order

    // A buffer of one unit and an index with room for one entry.
    static void Init(KvStringPool* pool);
    // Offset of the string equal to the first n units of text (n < 0: the
    // whole text; the text's terminator ends it early), adding it when absent.
    // Offsets never change; a pointer into the characters is valid only
    // until the next Intern that grows the pool.
    static u32 Intern(KvStringPool* pool, const char16_t* text, i32 n);
    static void Free(KvStringPool* pool);
};
static_assert(sizeof(void*) != 4 || sizeof(KvStringPool) == 28, "string pool");
