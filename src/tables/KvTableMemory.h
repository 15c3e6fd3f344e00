#pragma once
// The data tables' blocks: all on the general pool under the DataTables tag.

#include "core/KvHeap.h"
#include "core/KvTypes.h"

namespace KvTableMemory {

// bytes on the general pool, 4-aligned; highEnd places the block at the
// pool's top end, zeroFill clears it.
inline void* AllocTables(u64 bytes, u32 highEnd = 0, u32 zeroFill = 1) {
    return KvHeap::Alloc(GeneralPool(), static_cast<u32>(bytes), highEnd, KvAllocTag::DataTables, 4, zeroFill);
}

// Frees p's block, if any, and clears p.
template <typename P>
void FreeAndClear(P*& p) {
    if (p != nullptr) {
        KvHeap::FreePtr(GeneralPool(), p);
        p = nullptr;
    }
}

}  // namespace KvTableMemory
