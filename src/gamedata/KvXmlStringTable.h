#pragma once
// Interned UTF-16 strings of a cache being rebuilt. Strings are stored in
// first-come order, each once and followed by a 0 unit, and named by their
// offset in units: the same layout KvStringPool gives, so the characters are
// the cache's string area as they stand. Lookup goes through an open-address
// hash index instead of a scan, since a level holds tens of thousands of
// distinct strings. Everything lives at the General Pool's high end, tag 1.

#include "core/KvTypes.h"

struct KvXmlStringSlot {
    u32 hash;
    u32 offsetPlusOne;    // 0 = empty slot
};
static_assert(sizeof(KvXmlStringSlot) == 8, "string index slot");

struct KvXmlStringTable {
    char16_t* characters;
    u32 capacity;             // units allocated
    u32 length;               // units used, terminators included
    KvXmlStringSlot* slots;
    u32 slotMask;             // slot count - 1; the count is a power of two
    u32 count;                // strings stored

    static void Init(KvXmlStringTable* table);
    // Offset of the string equal to the n units of text, adding it when absent.
    static u32 Intern(KvXmlStringTable* table, const char16_t* text, u32 n);
    // Room for a string of up to n units (and its terminator) at the end of
    // the characters, for text that is decoded in place; valid until the next call.
    static char16_t* ReserveTail(KvXmlStringTable* table, u32 n);
    // Interns the n units written at the tail: returns the equal string's
    // offset (the tail is then dropped) or keeps the tail as a new string.
    static u32 CommitTail(KvXmlStringTable* table, u32 n);
    static void Free(KvXmlStringTable* table);
};
