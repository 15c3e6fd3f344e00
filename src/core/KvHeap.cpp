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

// First fit in one end's list for size bytes (size fits the arena, so the
// sums below cannot wrap). Returns the data of the block taken, or null; *last
// gets the last header walked, which is the list's last one when nothing fits,
// so that the low end appends without walking the list a second time.
u8* AllocFirstFit(KvHeap* heap, KvHeapBlock* first, u8* regionEnd, u32 size, KvAllocTag tag, u32 align,
                  KvHeapBlock** last) {
    KvHeapBlock* walked = nullptr;
    for (KvHeapBlock* block = first; block != nullptr && Bytes(block) < regionEnd; block = block->next) {
        walked = block;
        if (block->size != 0) {
            continue;
        }
        const u32 overhead = KvHeap::kHeaderSize + AlignGap(Bytes(block), align);
        const u32 room = static_cast<u32>(BlockEnd(block, regionEnd) - Bytes(block));
        if (room < overhead || room - overhead < size) {
            continue;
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
    *last = walked;
    return nullptr;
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
    if (align == 0 || (align & (align - 1)) != 0) {
        align = 4;
    }
    // A request larger than the whole arena fits neither a hole nor the gap.
    // Below that the rounded size fits 32 bits, and every sum is checked
    // without wrapping.
    const u64 roundedWide = (static_cast<u64>(size) + 3) & ~static_cast<u64>(3);
    if (roundedWide > heap->size) {
        ReportPoolExhausted(heap);
    }
    const u32 rounded = static_cast<u32>(roundedWide);
    const u32 between = static_cast<u32>(heap->highCursor - heap->lowCursor);
    u8* data = nullptr;

    if (highEnd == 0) {
        KvHeapBlock* first = heap->lowCursor != heap->base ? reinterpret_cast<KvHeapBlock*>(heap->base) : nullptr;
        KvHeapBlock* last = nullptr;
        data = AllocFirstFit(heap, first, heap->lowCursor, rounded, tag, align, &last);
        if (data == nullptr) {
            u8* header = heap->lowCursor;
            const u32 overhead = kHeaderSize + AlignGap(header, align);
            if (between < overhead || between - overhead < rounded) {
                ReportPoolExhausted(heap);
            }
            KvHeapBlock* block = reinterpret_cast<KvHeapBlock*>(header);
            block->prev = last;
            block->next = nullptr;
            if (last != nullptr) {
                last->next = block;
            }
            data = header + overhead;
            TakeBlock(heap, block, data, rounded, tag);
            heap->lowCursor += overhead + rounded;
        }
    } else {
        KvHeapBlock* first = heap->highCursor != HighRegionEnd(heap) ? reinterpret_cast<KvHeapBlock*>(heap->highCursor) : nullptr;
        KvHeapBlock* last = nullptr;
        data = AllocFirstFit(heap, first, HighRegionEnd(heap), rounded, tag, align, &last);
        if (data == nullptr) {
            // The data goes as high as it can: the m spare bytes of alignment lie after it.
            const u32 m = static_cast<u32>(reinterpret_cast<uintptr_t>(heap->highCursor) - rounded) & (align - 1);
            const u32 overhead = kHeaderSize + m;
            if (between < overhead || between - overhead < rounded) {
                ReportPoolExhausted(heap);
            }
            KvHeapBlock* block = reinterpret_cast<KvHeapBlock*>(heap->highCursor - overhead - rounded);
            block->prev = nullptr;
            block->next = first;
            if (first != nullptr) {
                first->prev = block;
            }
            data = Bytes(block) + kHeaderSize;
            TakeBlock(heap, block, data, rounded, tag);
            heap->highCursor = Bytes(block);
        }
    }

    // The two spans together never exceed the arena's size.
    const u32 used = static_cast<u32>(heap->lowCursor - heap->base) + static_cast<u32>(HighRegionEnd(heap) - heap->highCursor);
    if (static_cast<u64>(used) > static_cast<u64>(heap->peak)) {
        heap->peak = static_cast<i32>(used);
    }
    if (zeroFill != 0) {
        std::memset(data, 0, rounded);
    }
    return data;
}

// ---- Freeing ----

void KvHeap::FreePtr(KvHeap* heap, void* p) {
    if (p == nullptr || heap->base == nullptr) {
        return;
    }
    KvHeapBlock* block;
    u8* regionEnd;
    if (static_cast<u8*>(p) < heap->lowCursor) {
        block = heap->lowCursor != heap->base ? reinterpret_cast<KvHeapBlock*>(heap->base) : nullptr;
        regionEnd = heap->lowCursor;
    } else {
        block = heap->highCursor != HighRegionEnd(heap) ? reinterpret_cast<KvHeapBlock*>(heap->highCursor) : nullptr;
        regionEnd = HighRegionEnd(heap);
    }
    for (; block != nullptr && Bytes(block) < regionEnd; block = block->next) {
        if (block->data == p) {
            FreeBlock(heap, block);
            return;
        }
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
