// The two-ended arena: first-fit allocation with splitting at either end,
// freeing with merging of free neighbours, counters and marks.

#include "core/KvHeap.h"

#include "core/KvNameHash.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

KvHeap* generalPool = nullptr;
KvPoolExhaustedHook poolExhaustedHook = nullptr;
bool reportingExhaustion = false;

u8* Bytes(KvHeapBlock* block) {
    return reinterpret_cast<u8*>(block);
}

u8* HighRegionEnd(const KvHeap* heap) {
    return heap->base + heap->size;
}

// Bytes needed after the header to bring the data to a multiple of align.
u32 AlignGap(const u8* header, u32 align) {
    const uintptr_t dataAddress = reinterpret_cast<uintptr_t>(header) + KvHeap::kHeaderSize;
    return static_cast<u32>((align - (dataAddress & (align - 1))) & (align - 1));
}

u32 TagIndex(KvAllocTag tag) {
    const u32 index = static_cast<u32>(tag);
    assert(index < static_cast<u32>(KvHeap::kTagCount));
    return index < static_cast<u32>(KvHeap::kTagCount) ? index : 0;
}

// Extent of a block: up to the next header, or to its region's end.
u8* BlockEnd(KvHeapBlock* block, u8* regionEnd) {
    return block->next != nullptr ? Bytes(block->next) : regionEnd;
}

void TakeBlock(KvHeap* heap, KvHeapBlock* block, u8* data, u32 size, KvAllocTag tag) {
    block->data = data;
    block->size = size;
    block->tag = static_cast<u32>(tag);
    heap->tagBytes[TagIndex(tag)] += size;
}

// Takes the free block for size bytes when it has room, splitting off the
// rest when more than kSplitSlack is left over. Null when it is too small.
u8* TakeIfRoom(KvHeap* heap, KvHeapBlock* block, u8* regionEnd, u32 size, KvAllocTag tag, u32 align) {
    const u32 overhead = KvHeap::kHeaderSize + AlignGap(Bytes(block), align);
    const u32 room = static_cast<u32>(BlockEnd(block, regionEnd) - Bytes(block));
    if (room < overhead || room - overhead < size) {
        return nullptr;
    }
    const u32 need = overhead + size;
    u8* data = Bytes(block) + overhead;
    TakeBlock(heap, block, data, size, tag);
    if (room - need > KvHeap::kSplitSlack) {
        KvHeapBlock* rest = reinterpret_cast<KvHeapBlock*>(Bytes(block) + need);
        rest->prev = block;
        rest->next = block->next;
        rest->data = nullptr;
        rest->size = 0;
        rest->tag = 0;
        if (block->next != nullptr) {
            block->next->prev = rest;
        }
        block->next = rest;
    }
    return data;
}

// Low end: the first free block with room, else a new block at the low cursor.
[[gnu::always_inline]] inline u8* AllocLow(KvHeap* heap, u32 size, KvAllocTag tag, u32 align) {
    u8* const regionEnd = heap->lowCursor;
    KvHeapBlock* last = nullptr;
    if (regionEnd != heap->base) {
        for (KvHeapBlock* block = reinterpret_cast<KvHeapBlock*>(heap->base); block != nullptr && Bytes(block) < regionEnd;
             block = block->next) {
            last = block;
            if (block->size == 0) {
                if (u8* data = TakeIfRoom(heap, block, regionEnd, size, tag, align); data != nullptr) {
                    return data;
                }
            }
        }
    }
    u8* header = regionEnd;
    const u32 overhead = KvHeap::kHeaderSize + AlignGap(header, align);
    const u32 between = static_cast<u32>(heap->highCursor - regionEnd);
    if (between < overhead || between - overhead < size) {
        ReportPoolExhausted(heap);
    }
    KvHeapBlock* block = reinterpret_cast<KvHeapBlock*>(header);
    block->prev = last;
    block->next = nullptr;
    if (last != nullptr) {
        last->next = block;
    }
    u8* data = header + overhead;
    TakeBlock(heap, block, data, size, tag);
    heap->lowCursor = data + size;
    return data;
}

// High end: the first free block with room, else a new block below the high cursor.
[[gnu::always_inline]] inline u8* AllocHigh(KvHeap* heap, u32 size, KvAllocTag tag, u32 align) {
    u8* const regionEnd = HighRegionEnd(heap);
    KvHeapBlock* first = heap->highCursor != regionEnd ? reinterpret_cast<KvHeapBlock*>(heap->highCursor) : nullptr;
    for (KvHeapBlock* block = first; block != nullptr && Bytes(block) < regionEnd; block = block->next) {
        if (block->size == 0) {
            if (u8* data = TakeIfRoom(heap, block, regionEnd, size, tag, align); data != nullptr) {
                return data;
            }
        }
    }
    // The data goes as high as it can: the m spare bytes of alignment lie after it.
    const u32 m = static_cast<u32>(reinterpret_cast<uintptr_t>(heap->highCursor) - size) & (align - 1);
    const u32 overhead = KvHeap::kHeaderSize + m;
    const u32 between = static_cast<u32>(heap->highCursor - heap->lowCursor);
    if (between < overhead || between - overhead < size) {
        ReportPoolExhausted(heap);
    }
    KvHeapBlock* block = reinterpret_cast<KvHeapBlock*>(heap->highCursor - overhead - size);
    block->prev = nullptr;
    block->next = first;
    if (first != nullptr) {
        first->prev = block;
    }
    u8* data = Bytes(block) + KvHeap::kHeaderSize;
    TakeBlock(heap, block, data, size, tag);
    heap->highCursor = Bytes(block);
    return data;
}

void DefaultPoolExhausted(KvHeap*) {
    std::exit(1);
}

}

// ---- Creation ----

void KvHeap::Init(KvHeap* heap, void* block, u32 size, KvHeap* owner) {
    std::memset(heap, 0, sizeof(*heap));
    heap->base = static_cast<u8*>(block);
    heap->lowCursor = heap->base;
    heap->highCursor = heap->base + size;
    heap->size = size;
    heap->owner = owner;
}

// ---- Allocation ----

void* KvHeap::Alloc(KvHeap* heap, u32 size, u32 highEnd, KvAllocTag tag, u32 align, u32 zeroFill) {
    if (size == 0) {
        return nullptr;
    }
    assert(align != 0 && (align & (align - 1)) == 0);
    // Every caller of the engine passes 4.
    if (align != 4 && (align == 0 || (align & (align - 1)) != 0)) {
        align = 4;
    }
    // A request larger than the whole arena fits neither a hole nor the gap
    // (sizes from 0xFFFFFFFD on would round past 32 bits). Below that every
    // sum is checked without wrapping.
    const u32 rounded = (size + 3) & ~3u;
    if (rounded < size || rounded > heap->size) {
        ReportPoolExhausted(heap);
    }
    u8* data = highEnd == 0 ? AllocLow(heap, rounded, tag, align) : AllocHigh(heap, rounded, tag, align);

    // The two spans together never exceed the arena's size. A peak beyond the
    // i32 range reads as negative and is not raised any further.
    const u32 used = static_cast<u32>(heap->lowCursor - heap->base) + static_cast<u32>(HighRegionEnd(heap) - heap->highCursor);
    if (heap->peak >= 0 && used > static_cast<u32>(heap->peak)) {
        heap->peak = static_cast<i32>(used);
    }
    if (zeroFill != 0) {
        std::memset(data, 0, rounded);
    }
    return data;
}

// ---- Freeing ----

KvHeapBlock* KvHeap::FindBlock(const KvHeap* heap, const void* p) {
    if (p == nullptr || heap->base == nullptr) {
        return nullptr;
    }
    KvHeapBlock* block;
    u8* regionEnd;
    if (static_cast<const u8*>(p) < heap->lowCursor) {
        block = heap->lowCursor != heap->base ? reinterpret_cast<KvHeapBlock*>(heap->base) : nullptr;
        regionEnd = heap->lowCursor;
    } else {
        block = heap->highCursor != HighRegionEnd(heap) ? reinterpret_cast<KvHeapBlock*>(heap->highCursor) : nullptr;
        regionEnd = HighRegionEnd(heap);
    }
    for (; block != nullptr && Bytes(block) < regionEnd; block = block->next) {
        if (block->data == p) {
            return block;
        }
    }
    return nullptr;
}

void KvHeap::FreePtr(KvHeap* heap, void* p) {
    if (KvHeapBlock* block = FindBlock(heap, p); block != nullptr) {
        FreeBlock(heap, block);
    }
}

void KvHeap::FreeBlock(KvHeap* heap, KvHeapBlock* block) {
    if (block == nullptr || block->data == nullptr) {
        return;
    }
    heap->tagBytes[TagIndex(static_cast<KvAllocTag>(block->tag))] -= block->size;
    block->size = 0;
    block->data = nullptr;
    block->tag = 0;

    KvHeapBlock* start = block;
    while (start->prev != nullptr && start->prev->size == 0) {
        start = start->prev;
    }
    KvHeapBlock* stop = block->next;
    const bool inLowList = Bytes(block) < heap->lowCursor;
    u8* regionEnd = inLowList ? heap->lowCursor : HighRegionEnd(heap);
    while (stop != nullptr && Bytes(stop) < regionEnd && stop->size == 0) {
        stop = stop->next;
    }
    if (stop != nullptr && Bytes(stop) >= regionEnd) {
        stop = nullptr;
    }
    start->next = stop;
    if (stop != nullptr) {
        stop->prev = start;
    }

    if (stop == nullptr && inLowList) {
        // The free tail goes back to the gap between the ends.
        if (start->prev != nullptr) {
            start->prev->next = nullptr;
        }
        heap->lowCursor = Bytes(start);
    }
    if (Bytes(start) == heap->highCursor) {
        if (stop != nullptr) {
            stop->prev = nullptr;
            heap->highCursor = Bytes(stop);
        } else {
            heap->highCursor = HighRegionEnd(heap);
        }
    }
}

void KvHeap::ReleaseMemory(KvHeap* heap) {
    if (heap->base == nullptr) {
        return;
    }
    if (heap->owner != nullptr) {
        FreePtr(heap->owner, heap->base);
    } else {
        std::free(heap->base);
    }
    heap->base = nullptr;
}

// ---- Reports and marks ----

u32 KvHeap::BytesInUse(const KvHeap* heap, KvAllocTag tag) {
    if (heap->base == nullptr) {
        return 0;
    }
    const u32 wanted = static_cast<u32>(tag);
    u64 total = 0;
    auto sum = [&](KvHeapBlock* block, u8* regionEnd) {
        for (; block != nullptr && Bytes(block) < regionEnd; block = block->next) {
            if (block->size != 0 && (wanted == 0 || block->tag == wanted)) {
                total += static_cast<u64>(BlockEnd(block, regionEnd) - Bytes(block));
            }
        }
    };
    if (heap->lowCursor != heap->base) {
        sum(reinterpret_cast<KvHeapBlock*>(heap->base), heap->lowCursor);
    }
    if (heap->highCursor != HighRegionEnd(heap)) {
        sum(reinterpret_cast<KvHeapBlock*>(heap->highCursor), HighRegionEnd(heap));
    }
    return static_cast<u32>(total);
}

void KvHeap::SetMark(KvHeap* heap, const char16_t* name) {
    const u32 hash = NameHash(name, -1);
    KvHeapMark* slot = nullptr;
    for (KvHeapMark& mark : heap->marks) {
        if (mark.hash == hash) {
            slot = &mark;
            break;
        }
    }
    if (slot == nullptr) {
        for (KvHeapMark& mark : heap->marks) {
            if (mark.hash == 0) {
                slot = &mark;
                break;
            }
        }
    }
    // A fifth distinct name finds no slot and is not recorded; the engine records two.
    if (slot == nullptr) {
        return;
    }
    slot->hash = hash;
    slot->lowCursor = heap->lowCursor;
    slot->highCursor = heap->highCursor;
}

// ---- General Pool and exhaustion ----

KvHeap* GeneralPool() {
    return generalPool;
}

void SetGeneralPool(KvHeap* heap) {
    generalPool = heap;
}

KvPoolExhaustedHook SetPoolExhaustedHook(KvPoolExhaustedHook hook) {
    const KvPoolExhaustedHook previous = poolExhaustedHook;
    poolExhaustedHook = hook;
    return previous;
}

void ReportPoolExhausted(KvHeap* heap) {
    // The report itself must not allocate; if it does and fails, end at once.
    if (reportingExhaustion) {
        std::exit(1);
    }
    reportingExhaustion = true;
    (poolExhaustedHook != nullptr ? poolExhaustedHook : DefaultPoolExhausted)(heap);
    std::exit(1);
}
