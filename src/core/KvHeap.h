#pragma once
// Two-ended arena over one memory block. Finished loaded data grows up from
// the low end, working buffers grow down from the high end. Every block
// carries a tag whose byte counter feeds the IDE's memory report.
//
// Alloc never returns null for a non-zero size: when a request cannot be met
// the arena calls ReportPoolExhausted, which does not return.

#include "core/KvTypes.h"

#include <cstddef>

enum class KvAllocTag : u32 {
    All = 0,             // only as BytesInUse's argument: every tag
    General = 1,         // game description, arrays, string pools, XML, input, compiler, IDE
    Characters = 2,
    Level = 3,
    Graphics = 4,        // textures
    Scripts = 5,
    Sound = 6,
    Network = 7,         // send buffers
    DataTables = 8,      // also song and sound stubs of character types
    ScriptFrames = 9,
    ScriptLists = 10,
    ScriptStrings = 11,
};

// Header in front of every allocation. Header, alignment gap and data are
// contiguous; a block extends to the next header of its list, or to the end
// of its end's region for the last block (the low cursor for the low end,
// base + size for the high end).
struct KvHeapBlock {
    KvHeapBlock* prev;   // previous header of the same end, null for the first
    KvHeapBlock* next;   // next header of the same end, null for the last
    void* data;          // null while free
    u32 size;            // data bytes, a multiple of 4; 0 = free
    u32 tag;             // a KvAllocTag value
};
static_assert(sizeof(void*) != 4 || sizeof(KvHeapBlock) == 20, "block header");
static_assert(sizeof(void*) != 4 || offsetof(KvHeapBlock, size) == 12, "block header size field");

struct KvHeapMark {
    u32 hash;            // NameHash of the mark's name; 0 = free slot
    u8* lowCursor;
    u8* highCursor;
};
static_assert(sizeof(void*) != 4 || sizeof(KvHeapMark) == 12, "heap mark");

struct KvHeap {
    static constexpr int kTagCount = 13;       // tags 0-12; 0 and 12 have no user
    static constexpr int kMarkCount = 4;
    static constexpr u32 kHeaderSize = 20;
    static constexpr u32 kSplitSlack = 28;     // a hole is split only when more than this is left over

    u8* base;                    // first byte of the block; null after ReleaseMemory
    u8* lowCursor;               // first byte above the low-end blocks
    u8* highCursor;              // first high-end header (the lowest); base + size while the high end is empty
    u32 size;                    // bytes in the block
    u32 tagBytes[kTagCount];     // per tag: sum of the rounded data sizes of its live blocks
    KvHeap* owner;               // arena the block came from; null for the C runtime heap (std::malloc)
    KvHeapMark marks[kMarkCount];
    i32 peak;                    // largest (low cursor - base) + (base + size - high cursor) after an allocation

    // Makes an empty arena over block (size bytes). block comes from owner's
    // Alloc, or from std::malloc when owner is null; ReleaseMemory gives it back.
    static void Init(KvHeap* heap, void* block, u32 size, KvHeap* owner);

    // size in bytes (rounded up to 4); highEnd 0 = low end, else high end;
    // align a power of two; zeroFill non-zero clears the rounded size.
    // Returns null only for size 0; never returns on exhaustion.
    static void* Alloc(KvHeap* heap, u32 size, u32 highEnd, KvAllocTag tag, u32 align, u32 zeroFill);
    // Frees the block whose data pointer is p; null or a pointer no block carries does nothing.
    static void FreePtr(KvHeap* heap, void* p);
    // The block whose data is p, in the region p lies in; null when there is none.
    static KvHeapBlock* FindBlock(const KvHeap* heap, const void* p);
    static void FreeBlock(KvHeap* heap, KvHeapBlock* block);
    // Returns the block to the owner (or the C runtime heap) and sets base to null;
    // cursors, size and counters are left as they are.
    static void ReleaseMemory(KvHeap* heap);
    // Bytes spanned by the used blocks of tag (All = every tag), headers and gaps included, both ends.
    static u32 BytesInUse(const KvHeap* heap, KvAllocTag tag);
    // Records both cursors under the name's hash (reusing the slot of an equal hash).
    static void SetMark(KvHeap* heap, const char16_t* name);
};
static_assert(sizeof(void*) != 4 || sizeof(KvHeap) == 124, "arena record");

// The engine's General Pool, where arrays, string pools and most loaded data
// live. Set by the shell when the pool is created (and by tests).
KvHeap* GeneralPool();
void SetGeneralPool(KvHeap* heap);

// Arena exhaustion. The engine shell installs a hook that pauses sound, shows
// the arena's message, says goodbye to the IDE and ends the process with exit
// code 1. Without a hook, or when the hook returns, the process ends with
// exit code 1 at once; so does an exhaustion raised while one is reported.
using KvPoolExhaustedHook = void (*)(KvHeap* heap);
KvPoolExhaustedHook SetPoolExhaustedHook(KvPoolExhaustedHook hook);   // returns the previous hook
[[noreturn]] void ReportPoolExhausted(KvHeap* heap);
