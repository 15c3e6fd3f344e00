// Tile lookup: inside a layer's window the cell's top entry; outside it a
// cache of 64 areas of 3 x 3 tiles read straight from the grid, replaced
// least recently used first by the engine's total game time. The cache
// reads frame 0 and plane 0 of each block and does not tell layers or
// mirroring apart.

#include "levels/KvLevel.h"

#include "core/KvHeap.h"
#include "engine/KvApp.h"
#include "levels/KvLevelParts.h"

#include <cstring>

namespace {

// Returned in place of null, so callers can read the tag count without a test. It is shared and
// has no tags.
const KvTileEntry kNoEntry = {};

bool OlderThan(KvFixed a, KvFixed b) {
    return FixedToRaw(a) < FixedToRaw(b);
}

}

const KvTileEntry* KvLevel::GetTileEntry(KvLevel* level, i32 layer, i32 x, i32 y) {
    const KvLevelDef* def = level->definition;
    if (def == nullptr || level->tileCache == nullptr) {
        return &kNoEntry;
    }
    if (layer >= 0 && layer < def->layerCount) {
        // The origin is the window's first tile. Its cells are a ring holding nothing for tiles
        // outside, so the range is tested before CellAt.
        const i32 ox = level->originX[layer];
        const i32 oy = level->originY[layer];
        if (x >= ox && x < ox + level->windowColumns && y >= oy && y < oy + level->windowRows) {
            const KvTileCell* cell = CellAt(level, layer, x, y);
            return cell->count > 0 ? &cell->entries[cell->count - 1] : &kNoEntry;
        }
    }
    const KvFixed now = TheApp()->totalGameTime;
    i32 lru = 0;
    i32 entry = FindTileCacheEntry(level, x, y, &lru);
    if (entry < 0) {
        entry = lru;
        FillTileCacheEntry(level, x, y, entry);
    }
    KvTileCacheEntry* cached = &level->tileCache[entry];
    // Hits and fresh fills are both stamped, which keeps an area in use from being the next one
    // replaced.
    cached->lastUse = now;
    // In an area with left 9 and top 19, tile (11, 20) is record 1 * 3 + 2 = 5. The pointer is
    // good until the area is refilled, so callers should not keep it across lookups.
    return &cached->records[(y - cached->top) * 3 + (x - cached->left)];
}

void KvLevel::AllocTileCache(KvLevel* level) {
    level->tileCache = static_cast<KvTileCacheEntry*>(
        KvHeap::Alloc(GeneralPool(), kCacheEntries * sizeof(KvTileCacheEntry), 0, KvAllocTag::Level, 4, 1));
    for (i32 i = 0; i < kCacheEntries; ++i) {
        // Marks the area as unused. A plain zero would pass for the area at tile (0, 0) and answer
        // with empty records.
        level->tileCache[i].left = KvTileCacheEntry::kEmpty;
        level->tileCache[i].top = KvTileCacheEntry::kEmpty;
    }
}

// Returns the first area that contains the tile, or -1. The lru result matters only after a miss,
// since a hit ends the scan early. On equal times the lowest index is replaced.
i32 KvLevel::FindTileCacheEntry(const KvLevel* level, i32 x, i32 y, i32* lru) {
    i32 oldest = 0;
    for (i32 i = 0; i < kCacheEntries; ++i) {
        const KvTileCacheEntry& entry = level->tileCache[i];
        if (x >= entry.left && x < entry.left + 3 && y >= entry.top && y < entry.top + 3) {
            *lru = oldest;
            return i;
        }
        if (OlderThan(entry.lastUse, level->tileCache[oldest].lastUse)) {
            oldest = i;
        }
    }
    *lru = oldest;
    return -1;
}

void KvLevel::FillTileCacheEntry(KvLevel* level, i32 x, i32 y, i32 entry) {
    KvTileCacheEntry* cached = &level->tileCache[entry];
    // The area is centred on the tile asked for, so its direct neighbours are answered by the same
    // fill.
    const i32 left = x - 1;
    const i32 top = y - 1;
    std::memset(cached->records, 0, sizeof(cached->records));
    // Neighbouring buckets overlap so that one bucket holds a whole window. With buckets 100 wide
    // and windows of 60 the step is 41: a window starting at column 40 ends at 99. An area is 3
    // wide and a window never narrower, so one bucket is enough here too.
    const i32 stepX = level->bucketWidth - level->windowColumns + 1;
    const i32 stepY = level->bucketHeight - level->windowRows + 1;
    i32 column = stepX > 0 ? left / stepX : 0;
    i32 row = stepY > 0 ? top / stepY : 0;
    column = column < 0 ? 0 : column >= level->bucketColumns ? level->bucketColumns - 1 : column;
    row = row < 0 ? 0 : row >= level->bucketRows ? level->bucketRows - 1 : row;
    const KvBlockBucket* bucket = &level->buckets[row * level->bucketColumns + column];
    for (i32 i = 0; i < bucket->count; ++i) {
        const KvBlockInst* instance = bucket->instances[i];
        const KvBlock* block = KvLevelParts::InstanceBlock(instance);
        // A block without tiles has no plane 0 to read.
        if (block->planeCount == 0 || block->frameCount == 0) {
            continue;
        }
        // Cuts the instance down to the area, both ends inclusive: an instance on columns 10 to 13
        // and an area from 12 leave columns 12 and 13. Without overlap the end lies before the
        // start and the loops do nothing.
        const i32 c0 = instance->x > left ? instance->x : left;
        const i32 c1 = instance->x + instance->width - 1 < left + 2 ? instance->x + instance->width - 1 : left + 2;
        const i32 r0 = instance->y > top ? instance->y : top;
        const i32 r1 = instance->y + instance->height - 1 < top + 2 ? instance->y + instance->height - 1 : top + 2;
        for (i32 r = r0; r <= r1; ++r) {
            for (i32 c = c0; c <= c1; ++c) {
                const i32 t = (r - instance->y) * block->width + (c - instance->x);
                if (block->tiles[t].present != 0) {
                    // A later instance overwrites an earlier one, so the last in the bucket wins.
                    // Just the tags are filled in; block, tile index and flip stay zero, so a
                    // cached record cannot be drawn.
                    KvTileEntry& record = cached->records[(r - top) * 3 + (c - left)];
                    record.tagCount = block->tagCount;
                    record.tags = block->tags;
                }
            }
        }
    }
    cached->left = left;
    cached->top = top;
}
