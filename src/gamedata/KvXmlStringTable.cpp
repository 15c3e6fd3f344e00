// Hashed string interning for the XML cache rebuild.

#include "gamedata/KvXmlStringTable.h"

#include "core/KvHeap.h"

#include <cstring>

namespace {

// Interns UTF-16 text by appending each new string to one growing character buffer and indexing it
// through an open-address hash with linear probing. Intern copies outside text in; ReserveTail and
// CommitTail instead let a caller write straight into the unused tail and then keep or drop it.
// Both routes hash the units, ask Find for a slot, and call Add only when that slot is empty.
// Callers hold offsets, which stay valid when the buffer moves, while pointers into it do not.
// Init must run before the other calls.
constexpr u32 kInitialCharacters = 1024;
constexpr u32 kInitialSlots = 256;

// FNV-1a, but mixing in a whole 16-bit unit per step instead of a byte. Zero units yield the
// starting value.
u32 HashUnits(const char16_t* text, u32 n) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < n; ++i) {
        h = (h ^ text[i]) * 16777619u;
    }
    return h;
}

void* AllocHigh(u64 bytes) {
    // Checked in 64 bits, because the narrowing below would otherwise wrap a huge request into a
    // small one.
    if (bytes > 0xFFFFFFFFu) {
        ReportPoolExhausted(GeneralPool());
    }
    return KvHeap::Alloc(GeneralPool(), static_cast<u32>(bytes), 1, KvAllocTag::General, 4, 0);
}

KvXmlStringSlot* AllocSlots(u32 count) {
    KvXmlStringSlot* slots = static_cast<KvXmlStringSlot*>(AllocHigh(static_cast<u64>(count) * sizeof(KvXmlStringSlot)));
    std::memset(slots, 0, static_cast<size_t>(count) * sizeof(KvXmlStringSlot));
    return slots;
}

void EnsureCharacters(KvXmlStringTable* table, u64 needed) {
    if (needed <= table->capacity) {
        return;
    }
    // Doubling needs a nonzero start, which Init provides: 1024 units with 1025 needed become
    // 2048.
    u64 capacity = table->capacity;
    while (capacity < needed) {
        capacity *= 2;
    }
    // This limit keeps the byte count, twice the units, within 32 bits.
    if (capacity > 0x7FFFFFFFu) {
        ReportPoolExhausted(GeneralPool());
    }
    char16_t* characters = static_cast<char16_t*>(AllocHigh(capacity * 2));
    std::memcpy(characters, table->characters, static_cast<size_t>(table->length) * 2);
    KvHeap::FreePtr(GeneralPool(), table->characters);
    table->characters = characters;
    table->capacity = static_cast<u32>(capacity);
}

void GrowSlots(KvXmlStringTable* table) {
    const u32 oldCount = table->slotMask + 1;
    const u32 newCount = oldCount * 2;
    KvXmlStringSlot* slots = AllocSlots(newCount);
    const u32 mask = newCount - 1;
    for (u32 i = 0; i < oldCount; ++i) {
        const KvXmlStringSlot slot = table->slots[i];
        if (slot.offsetPlusOne == 0) {
            continue;
        }
        // The stored hash spares reading the characters again. With hash 0x1F3, growing from 256
        // to 512 slots moves the home slot from 0xF3 to 0x1F3. Entries are already distinct, so
        // the first empty slot will do.
        u32 at = slot.hash & mask;
        while (slots[at].offsetPlusOne != 0) {
            at = (at + 1) & mask;
        }
        slots[at] = slot;
    }
    KvHeap::FreePtr(GeneralPool(), table->slots);
    table->slots = slots;
    table->slotMask = mask;
}

// The slot holding the string equal to text[0, n), or the empty slot where it belongs.
KvXmlStringSlot* Find(KvXmlStringTable* table, const char16_t* text, u32 n, u32 hash) {
    u32 at = hash & table->slotMask;
    // Ends because Add keeps at least half of the slots empty.
    for (;;) {
        KvXmlStringSlot* slot = &table->slots[at];
        if (slot->offsetPlusOne == 0) {
            return slot;
        }
        if (slot->hash == hash) {
            const u32 offset = slot->offsetPlusOne - 1;
            // The stored string must end exactly after n units.
            if (static_cast<u64>(offset) + n < table->length && table->characters[offset + n] == 0 &&
                std::memcmp(table->characters + offset, text, static_cast<size_t>(n) * 2) == 0) {
                return slot;
            }
        }
        at = (at + 1) & table->slotMask;
    }
}

// Records the string already written at the tail (n units) under slot.
u32 Add(KvXmlStringTable* table, KvXmlStringSlot* slot, u32 n, u32 hash) {
    const u32 offset = table->length;
    table->characters[offset + n] = 0;
    table->length += n + 1;
    slot->hash = hash;
    slot->offsetPlusOne = offset + 1;
    ++table->count;
    // Keep the index at most half full.
    if (table->count * 2 > table->slotMask + 1) {
        GrowSlots(table);
    }
    return offset;
}

}

void KvXmlStringTable::Init(KvXmlStringTable* table) {
    table->characters = static_cast<char16_t*>(AllocHigh(kInitialCharacters * 2));
    table->capacity = kInitialCharacters;
    table->length = 0;
    table->slots = AllocSlots(kInitialSlots);
    table->slotMask = kInitialSlots - 1;
    table->count = 0;
}

u32 KvXmlStringTable::Intern(KvXmlStringTable* table, const char16_t* text, u32 n) {
    const u32 hash = HashUnits(text, n);
    KvXmlStringSlot* slot = Find(table, text, n, hash);
    if (slot->offsetPlusOne != 0) {
        return slot->offsetPlusOne - 1;
    }
    // The text never lies inside the characters, so growing cannot move it.
    EnsureCharacters(table, static_cast<u64>(table->length) + n + 1);
    std::memcpy(table->characters + table->length, text, static_cast<size_t>(n) * 2);
    // The slot found earlier is still valid, since EnsureCharacters replaces only the characters.
    return Add(table, slot, n, hash);
}

// Leaves length unchanged, so an abandoned reservation needs no undo.
char16_t* KvXmlStringTable::ReserveTail(KvXmlStringTable* table, u32 n) {
    EnsureCharacters(table, static_cast<u64>(table->length) + n + 1);
    return table->characters + table->length;
}

// Requires n to be no more than was reserved, as Add writes the terminator without checking
// capacity.
u32 KvXmlStringTable::CommitTail(KvXmlStringTable* table, u32 n) {
    const char16_t* tail = table->characters + table->length;
    const u32 hash = HashUnits(tail, n);
    KvXmlStringSlot* slot = Find(table, tail, n, hash);
    if (slot->offsetPlusOne != 0) {
        // Length was not advanced, so the next string overwrites this duplicate.
        return slot->offsetPlusOne - 1;
    }
    return Add(table, slot, n, hash);
}

void KvXmlStringTable::Free(KvXmlStringTable* table) {
    KvHeap::FreePtr(GeneralPool(), table->slots);
    KvHeap::FreePtr(GeneralPool(), table->characters);
    table->slots = nullptr;
    table->characters = nullptr;
    table->capacity = 0;
    table->length = 0;
    table->slotMask = 0;
    table->count = 0;
}
