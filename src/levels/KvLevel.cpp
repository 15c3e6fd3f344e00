// The level object's reset, the grid of block instances with the level
// shift, the tile windows and the viewports.

#include "levels/KvLevel.h"

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "engine/KvApp.h"
#include "graphics/KvGraphics.h"
#include "levels/KvLevelParts.h"
#include "net/KvNet.h"
#include "tweak/KvEditorPlacement.h"

#include <cstring>

using KvLevelParts::FloorMod;
using KvLevelParts::InstanceBlock;
using KvLevelParts::TileShift;

namespace {

// An inclusive tile rectangle; empty when a first bound exceeds its last.
struct TileRect {
    i32 x0;
    i32 y0;
    i32 x1;
    i32 y1;

    bool Empty() const { return x0 > x1 || y0 > y1; }
};

i32 Min(i32 a, i32 b) {
    return a < b ? a : b;
}

i32 Max(i32 a, i32 b) {
    return a > b ? a : b;
}

TileRect Intersect(const TileRect& a, const TileRect& b) {
    // Rectangles that do not meet come out with a first bound above the last, which Empty
    // recognises: columns 0..3 and 5..8 give 5..3. An empty input stays empty, because bounds only
    // ever tighten.
    return {Max(a.x0, b.x0), Max(a.y0, b.y0), Min(a.x1, b.x1), Min(a.y1, b.y1)};
}

TileRect InstanceRect(const KvBlockInst* instance) {
    // The last tile is included, hence the -1: x 4 with width 3 covers tiles 4 to 6.
    return {instance->x, instance->y, instance->x + instance->width - 1, instance->y + instance->height - 1};
}

void* AllocLevel(u64 bytes) {
    return KvHeap::Alloc(GeneralPool(), static_cast<u32>(bytes), 0, KvAllocTag::Level, 4, 1);
}

// Along one axis: the tiles [*first, *last] of a window of `size` tiles
// moved from o to n that it did not cover before (empty when it did not move).
void ExposedSpan(i32 o, i32 n, i32 size, i32* first, i32* last) {
    // With o 10 and size 8, a move to 13 exposes 18..20 and a move to 7 exposes 7..9. A jump to 30
    // exposes the whole new window, 30..37. Without a move the result is 18..17, which is empty.
    if (n < o) {
        *first = n;
        *last = Min(o - 1, n + size - 1);
    } else {
        *first = Max(o + size, n);
        *last = n + size - 1;
    }
}

// The tiles a window at (ox, oy) no longer covers once it moves to (nx, ny):
// a column strip over the new window's rows and a row strip that leaves out
// the column strip's columns, so that no cell lies in both.
void ExposedStrips(i32 ox, i32 oy, i32 nx, i32 ny, i32 columns, i32 rows, TileRect strips[2]) {
    // Together the strips hold the tiles that the window at (nx, ny) covers and the one at (ox,
    // oy) did not. For an 8 x 6 window going from (0, 0) to (2, 1), the column strip is x 8..9, y
    // 1..6 and the row strip is x 2..7, y 6.
    TileRect& column = strips[0];
    TileRect& row = strips[1];
    ExposedSpan(ox, nx, columns, &column.x0, &column.x1);
    column.y0 = ny;
    column.y1 = ny + rows - 1;

    row.x0 = nx;
    row.x1 = nx + columns - 1;
    ExposedSpan(oy, ny, rows, &row.y0, &row.y1);
    // Takes the column strip's columns out of the row strip. A cell in both would be stamped
    // twice, and its see-through tiles would be stacked twice. After a jump of a whole window or
    // more sideways, the row strip ends up empty.
    if (!column.Empty()) {
        if (nx > ox) {
            row.x1 = column.x0 - 1;
        } else if (nx < ox) {
            row.x0 = column.x1 + 1;
        }
    }
}

// The bucket holding every instance a window or area with this top-left tile can meet.
const KvBlockBucket* BucketFor(const KvLevel* level, i32 x, i32 y) {
    // Neighbouring buckets overlap by one tile less than a window, so a window that starts within
    // one step of a bucket's left edge ends inside that bucket. BuildBlockGrid uses the same step
    // when it fills them.
    const i32 stepX = level->bucketWidth - level->windowColumns + 1;
    const i32 stepY = level->bucketHeight - level->windowRows + 1;
    // The step is zero or negative when the level is smaller than the window on this axis. The
    // first bucket then spans the whole level, and the division has to be avoided.
    i32 column = stepX > 0 ? x / stepX : 0;
    i32 row = stepY > 0 ? y / stepY : 0;
    // Windows may start left of or above the level, or run past its end; they use the nearest
    // bucket.
    column = Max(0, Min(column, level->bucketColumns - 1));
    row = Max(0, Min(row, level->bucketRows - 1));
    return &level->buckets[row * level->bucketColumns + column];
}

TileRect WindowOf(const KvLevel* level, i32 layer) {
    const i32 x = level->originX[layer];
    const i32 y = level->originY[layer];
    return {x, y, x + level->windowColumns - 1, y + level->windowRows - 1};
}

}

// ---- Players ----

i32 KvLevelParts::LocalPlayer() {
    const i32 local = TheApp()->net->localPlayer;
    // Callers index per-player arrays with the result, so a number outside them falls back to slot
    // 0.
    return local >= 0 && local < KvLevel::kMaxPlayers ? local : 0;
}

bool KvLevelParts::IsHost() {
    const KvNet* net = TheApp()->net;
    // Compares the numbers as the net object holds them, without the fallback LocalPlayer applies.
    return net->hostPlayer == net->localPlayer;
}

i32 KvLevelParts::PeerCount() {
    const i32 peers = TheApp()->net->peerCount;
    // One slot belongs to the local player, so the peers can fill at most kMaxPlayers - 1.
    return peers < 0 ? 0 : Min(peers, KvLevel::kMaxPlayers - 1);
}

// ---- Life ----

void KvLevel::Reset(KvLevel* level) {
    // This clears the pointers without freeing anything, so arrays the level owns must be released
    // before the call. The non-zero defaults have to follow it.
    std::memset(level, 0, sizeof(*level));
    level->pendingLevelIndex = -1;
    level->levelMusicUid = -1;
    level->blockAnimationSpeed = kFixedOne;
    KvEditorPlacements::ClearRuntimeState();
}

bool KvLevel::IsLoaded(const KvLevel* level) {
    return level->definition != nullptr;
}

const char16_t* KvLevel::String(const KvLevel* level, u32 offset) {
    // The offset counts UTF-16 units, not bytes, and is not checked against the size of the string
    // table.
    return level->strings + offset;
}

// ---- Grid ----

void KvLevel::BuildBlockGrid(KvLevel* level) {
    // Needs the definition, its tile size and the window size to be set, and has to run before
    // FillWindows, which reads the first bucket. The coordinates are changed in the definition
    // itself.
    KvLevelDef* def = level->definition;
    i32 minX = 0;
    i32 minY = 0;
    i32 maxX = 0;
    i32 maxY = 0;
    // A level without block instances keeps its coordinates.
    for (i32 i = 0; i < def->blockInstCount; ++i) {
        const KvBlockInst* instance = &def->blockInsts[i];
        // The first instance sets the bounds. Starting from 0 instead would keep the minimum at 0
        // for a level whose blocks all begin at, say, column 12.
        if (i == 0 || instance->x < minX) {
            minX = instance->x;
        }
        if (i == 0 || instance->y < minY) {
            minY = instance->y;
        }
        // The maximum is one past the last tile, so the extent below is a plain difference.
        if (i == 0 || instance->x + instance->width > maxX) {
            maxX = instance->x + instance->width;
        }
        if (i == 0 || instance->y + instance->height > maxY) {
            maxY = instance->y + instance->height;
        }
    }

    // The first block tile becomes (0, 0); the placements move with it.
    for (i32 i = 0; i < def->blockInstCount; ++i) {
        def->blockInsts[i].x -= minX;
        def->blockInsts[i].y -= minY;
    }
    // Blocks are placed in tiles but placements in finer units, so the shift is scaled. With minX
    // -3 and a tile size of 32, blocks move by 3 tiles and placements by 96, which keeps them
    // lined up.
    const i32 shiftX = minX * def->tileSize;
    const i32 shiftY = minY * def->tileSize;
    for (i32 i = 0; i < def->placementCount; ++i) {
        KvCharacterInst* placement = &def->placements[i];
        placement->x -= shiftX;
        placement->y -= shiftY;
        placement->boxLeft -= shiftX;
        placement->boxRight -= shiftX;
        placement->boxTop -= shiftY;
        placement->boxBottom -= shiftY;
    }

    level->extentWidth = maxX - minX;
    level->extentHeight = maxY - minY;
    // At most 2 x 1 buckets, and at least one even for a level of width 0.
    level->bucketColumns = Max(1, level->extentWidth < 2 ? level->extentWidth : 2);
    level->bucketRows = Max(1, level->extentHeight < 1 ? level->extentHeight : 1);
    const i32 columns = level->bucketColumns;
    const i32 rows = level->bucketRows;
    // The extent plus the overlap between buckets, divided among them and rounded up. An extent of
    // 100 with a 20-tile window and 2 columns gives (100 + 19 + 1) / 2 = 60 and a step of 41, so
    // the buckets cover 0..59 and 41..100. A window at 40 ends at 59 in the first; one at 41 uses
    // the second.
    level->bucketWidth = (level->extentWidth + (columns - 1) * (level->windowColumns - 1) + columns - 1) / columns;
    level->bucketHeight = (level->extentHeight + (rows - 1) * (level->windowRows - 1) + rows - 1) / rows;
    const i32 stepX = level->bucketWidth - level->windowColumns + 1;
    const i32 stepY = level->bucketHeight - level->windowRows + 1;

    level->bucketCount = columns * rows;
    level->buckets =
        static_cast<KvBlockBucket*>(AllocLevel(static_cast<u64>(level->bucketCount) * sizeof(KvBlockBucket)));
    for (i32 r = 0; r < rows; ++r) {
        for (i32 c = 0; c < columns; ++c) {
            KvBlockBucket* bucket = &level->buckets[r * columns + c];
            const TileRect area = {c * stepX, r * stepY, c * stepX + level->bucketWidth - 1,
                                   r * stepY + level->bucketHeight - 1};
            // The first pass counts the instances so that the list can be allocated at its exact
            // size, and the second fills it. An instance in the overlap is listed in both buckets,
            // so the lists only refer to instances and do not own them.
            for (i32 pass = 0; pass < 2; ++pass) {
                i32 count = 0;
                for (i32 i = 0; i < def->blockInstCount; ++i) {
                    KvBlockInst* instance = &def->blockInsts[i];
                    if (Intersect(InstanceRect(instance), area).Empty()) {
                        continue;
                    }
                    if (pass == 1) {
                        // The list keeps the definition's order, which decides what lies on top
                        // when StampBlock stacks tiles.
                        bucket->instances[count] = instance;
                    }
                    count += 1;
                }
                if (pass == 0) {
                    bucket->count = count;
                    if (count > 0) {
                        bucket->instances =
                            static_cast<KvBlockInst**>(AllocLevel(static_cast<u64>(count) * sizeof(KvBlockInst*)));
                    }
                }
            }
        }
    }
}

// ---- Windows ----

KvTileCell* KvLevel::CellAt(const KvLevel* level, i32 layer, i32 x, i32 y) {
    // The window is a ring: a tile's place depends only on its coordinates, so moving the window
    // copies no cells. With 20 columns, tiles 1 and 21 share column 1, but one window never holds
    // both. FloorMod puts tile -1 in column 19.
    const i32 index = FloorMod(y, level->windowRows) * level->windowColumns + FloorMod(x, level->windowColumns);
    return &level->cells[layer][index];
}

void KvLevel::StampBlock(KvLevel* level, const KvBlockInst* instance, i32 x0, i32 y0, i32 x1, i32 y1,
                         KvTileCell* cells) {
    // The caller clips the rectangle to both the instance and the window. A tile outside the
    // window would wrap round and land in the cell of another tile.
    KvBlock* block = InstanceBlock(instance);
    for (i32 y = y0; y <= y1; ++y) {
        const i32 row = (instance->flags & KvBlockInst::kMirrorY) != 0 ? instance->y + instance->height - 1 - y
                                                                        : y - instance->y;
        const i32 ringRow = FloorMod(y, level->windowRows) * level->windowColumns;
        for (i32 x = x0; x <= x1; ++x) {
            // Mirroring counts from the far edge: for an instance at x 10 with width 4, tile 11 is
            // column 1 normally and 10 + 4 - 1 - 11 = 2 when mirrored.
            const i32 column = (instance->flags & KvBlockInst::kMirrorX) != 0 ? instance->x + instance->width - 1 - x
                                                                               : x - instance->x;
            const i32 t = row * block->width + column;
            KvTileCell* cell = &cells[ringRow + FloorMod(x, level->windowColumns)];
            // An opaque tile hides what was stamped before it, so the stack starts again at entry
            // 0. See-through tiles are added on top until the cell is full, and further ones are
            // dropped.
            if (!KvLevelDef::CellSeeThrough(block, t)) {
                cell->count = 0;
            } else if (cell->count == KvTileCell::kMaxEntries) {
                continue;
            }
            KvTileEntry& entry = cell->entries[cell->count];
            entry.tagCount = block->tagCount;
            entry.tags = block->tags;
            entry.block = block;
            entry.tileIndex = t;
            entry.flip = static_cast<i32>(instance->flags & 3);
            cell->count += 1;
        }
    }
}

namespace {

// The blocks painted with the editor, each a single cell at its position
// (the block's first tile), stamped where that cell lies in the tile
// rectangle; they go into every layer's window.
void StampPlacedBlocks(KvLevel* level, const TileRect& area, KvTileCell* cells) {
    for (KvPlacedBlock* node = KvEditorPlacements::blockHead; node != nullptr; node = node->next) {
        const KvBlockInst* instance = KvEditorPlacements::InstanceIn(node, level->definition);
        if (instance != nullptr && instance->x >= area.x0 && instance->x <= area.x1 && instance->y >= area.y0 &&
            instance->y <= area.y1) {
            // Both corners are the instance's own position, so exactly one cell is stamped.
            KvLevel::StampBlock(level, instance, instance->x, instance->y, instance->x, instance->y, cells);
        }
    }
}

}

// Sets up the per-layer arrays and fills each window for a view at (0, 0). It reads the buckets,
// so BuildBlockGrid has to come first.
void KvLevel::FillWindows(KvLevel* level) {
    const KvLevelDef* def = level->definition;
    const u64 layers = static_cast<u64>(def->layerCount);
    level->originX = static_cast<i32*>(AllocLevel(layers * 4));
    level->originY = static_cast<i32*>(AllocLevel(layers * 4));
    level->cells = static_cast<KvTileCell**>(AllocLevel(layers * sizeof(KvTileCell*)));
    for (i32 p = 0; p < kMaxPlayers; ++p) {
        level->targetViewports[p] = static_cast<KvViewportPos*>(AllocLevel(layers * sizeof(KvViewportPos)));
        level->appliedViewports[p] = static_cast<KvViewportPos*>(AllocLevel(layers * sizeof(KvViewportPos)));
    }
    const u64 ringCells = static_cast<u64>(level->windowColumns) * static_cast<u64>(level->windowRows);
    // The starting origins are not positive, which is where BucketFor would also choose the first
    // bucket.
    const KvBlockBucket* bucket = &level->buckets[0];
    for (i32 layer = 0; layer < def->layerCount; ++layer) {
        level->cells[layer] = static_cast<KvTileCell*>(AllocLevel(ringCells * sizeof(KvTileCell)));
        // The window begins one screen before the view, the same origin RecenterWindow works out
        // for position 0.
        level->originX[layer] = -level->screenColumns;
        level->originY[layer] = -level->screenRows;
        const TileRect window = WindowOf(level, layer);
        for (i32 i = 0; i < bucket->count; ++i) {
            const KvBlockInst* instance = bucket->instances[i];
            if (instance->layer != layer) {
                continue;
            }
            const TileRect area = Intersect(InstanceRect(instance), window);
            if (!area.Empty()) {
                StampBlock(level, instance, area.x0, area.y0, area.x1, area.y1, level->cells[layer]);
            }
        }
        // Stamped after the level's own blocks so that painted blocks end up above them.
        StampPlacedBlocks(level, window, level->cells[layer]);
        ActivateInRange(level, layer, window.x0, window.y0, window.x1, window.y1, true);
    }
}

void KvLevel::RecenterWindow(KvLevel* level, i32 layer, i32 x, i32 y) {
    x = Max(x, 0);
    y = Max(y, 0);
    const i32 local = KvLevelParts::LocalPlayer();
    // Stored even when the window stays where it is, because drawing uses the exact position while
    // the cells change only in larger steps.
    level->appliedViewports[local][layer] = {x, y};
    const i32 shift = TileShift(level);
    const i32 nx = (x >> shift) - level->screenColumns;
    const i32 ny = (y >> shift) - level->screenRows;
    const i32 ox = level->originX[layer];
    const i32 oy = level->originY[layer];
    // The window moves only when the wanted origin leaves its 4-tile group,
    // and, on a view narrower or lower than 4 tiles, when the cells under
    // the view would leave the window.
    const bool sameGroup = (nx >> 2) == (ox >> 2) && (ny >> 2) == (oy >> 2);
    // With an origin of 4, wanted origins 4 to 7 share a group and 8 starts the next. The shift
    // rounds down, so -4 to -1 form a group as well. The view itself starts one screen in from the
    // wanted origin, and that span is what has to fit.
    const bool viewInside = nx + level->screenColumns >= ox &&
                            nx + 2 * level->screenColumns <= ox + level->windowColumns - 1 &&
                            ny + level->screenRows >= oy && ny + 2 * level->screenRows <= oy + level->windowRows - 1;
    if (sameGroup && viewInside) {
        return;
    }
    TileRect strips[2];
    ExposedStrips(ox, oy, nx, ny, level->windowColumns, level->windowRows, strips);
    level->originX[layer] = nx;
    level->originY[layer] = ny;
    KvTileCell* cells = level->cells[layer];
    // The ring cells that now stand for the new tiles still hold the tiles that scrolled out.
    // Unless they are emptied first, see-through tiles would be stacked on the old entries. An
    // empty strip runs no iterations.
    for (const TileRect& strip : strips) {
        for (i32 ty = strip.y0; ty <= strip.y1; ++ty) {
            for (i32 tx = strip.x0; tx <= strip.x1; ++tx) {
                CellAt(level, layer, tx, ty)->count = 0;
            }
        }
    }
    // Looked up for the new origin, since both strips lie inside the new window.
    const KvBlockBucket* bucket = BucketFor(level, nx, ny);
    for (i32 i = 0; i < bucket->count; ++i) {
        const KvBlockInst* instance = bucket->instances[i];
        if (instance->layer != layer) {
            continue;
        }
        const TileRect rect = InstanceRect(instance);
        // A large block can reach into both strips. They share no cell, so stamping it once for
        // each adds nothing twice.
        for (const TileRect& strip : strips) {
            const TileRect area = Intersect(rect, strip);
            if (!area.Empty()) {
                StampBlock(level, instance, area.x0, area.y0, area.x1, area.y1, cells);
            }
        }
    }
    // A separate loop after all instances keeps painted blocks on top, as in FillWindows.
    for (const TileRect& strip : strips) {
        if (!strip.Empty()) {
            StampPlacedBlocks(level, strip, cells);
        }
    }
    for (const TileRect& strip : strips) {
        if (!strip.Empty()) {
            ActivateInRange(level, layer, strip.x0, strip.y0, strip.x1, strip.y1, false);
        }
    }
}

// Another player's window has no cells here; moving it only activates what lies in the newly
// covered tiles. Unlike RecenterWindow, it reacts to every change of tile, without the 4-tile
// groups.
void KvLevel::StreamOtherPlayerWindow(KvLevel* level, i32 player) {
    const KvLevelDef* def = level->definition;
    const i32 shift = TileShift(level);
    for (i32 layer = 0; layer < def->layerCount; ++layer) {
        const KvViewportPos applied = level->appliedViewports[player][layer];
        const KvViewportPos target = level->targetViewports[player][layer];
        const i32 ox = (applied.x >> shift) - level->screenColumns;
        const i32 oy = (applied.y >> shift) - level->screenRows;
        const i32 nx = (target.x >> shift) - level->screenColumns;
        const i32 ny = (target.y >> shift) - level->screenRows;
        if (nx != ox || ny != oy) {
            TileRect strips[2];
            ExposedStrips(ox, oy, nx, ny, level->windowColumns, level->windowRows, strips);
            for (const TileRect& strip : strips) {
                if (!strip.Empty()) {
                    ActivateInRange(level, layer, strip.x0, strip.y0, strip.x1, strip.y1, false);
                }
            }
        }
        // The target becomes the starting point of the next call, so the same strip is not
        // activated again.
        level->appliedViewports[player][layer] = target;
    }
}

i32 KvLevel::IsRectInPlayerWindow(const KvLevel* level, i32 player, i32 layer, i32 left, i32 right, i32 top,
                                  i32 bottom) {
    // A null originX means the definition is there but FillWindows has not yet made the windows.
    if (level->definition == nullptr || layer < 0 || layer >= level->definition->layerCount || player < 0 ||
        player >= kMaxPlayers || level->originX == nullptr) {
        return 0;
    }
    const i32 shift = TileShift(level);
    TileRect window;
    if (player == KvLevelParts::LocalPlayer()) {
        window = WindowOf(level, layer);
    } else {
        // Origins are stored for the local windows only, so another player's window is worked out
        // from the viewport last applied.
        const KvViewportPos applied = level->appliedViewports[player][layer];
        window.x0 = (applied.x >> shift) - level->screenColumns;
        window.y0 = (applied.y >> shift) - level->screenRows;
        window.x1 = window.x0 + level->windowColumns - 1;
        window.y1 = window.y0 + level->windowRows - 1;
    }
    TileRect tiles;
    tiles.x0 = left >> shift;
    tiles.y0 = top >> shift;
    // right and bottom are exclusive: with 32-unit tiles, 32 to 64 is tile 1 alone. Max makes a
    // rectangle without width still count as the tile it starts in, and the 64-bit subtraction
    // cannot overflow at the lowest i32.
    tiles.x1 = Max(tiles.x0, static_cast<i32>((static_cast<i64>(right) - 1) >> shift));
    tiles.y1 = Max(tiles.y0, static_cast<i32>((static_cast<i64>(bottom) - 1) >> shift));
    return Intersect(tiles, window).Empty() ? 0 : 1;
}

// ---- Viewports ----

KvViewportPos KvLevel::GetDrawViewport(const KvLevel* level, i32 player, i32 layer, bool delayed) {
    if (level->definition == nullptr || layer < 0 || layer >= level->definition->layerCount || player < 0 ||
        player >= kMaxPlayers || level->appliedViewports[player] == nullptr) {
        return {0, 0};
    }
    // The history holds the local player's views only; others get their current viewport even when
    // a delay is asked for.
    if (delayed && level->viewHistoryPositions != nullptr && player == KvLevelParts::LocalPlayer()) {
        // Back through the recorded frames until their times exceed the
        // delay; beyond the whole history, the oldest frame.
        i64 remaining = FixedToRaw(level->networkViewDelay);
        // Delay 0 takes one step and, after the + 1 below, uses the counter's own slot. With
        // frames of 1/30 s, a delay of 0.05 s takes two steps and uses the slot before it.
        i32 i = level->viewHistoryCounter;
        for (i32 step = 0; step < kHistoryFrames - 1 && remaining >= 0; ++step) {
            i -= 1;
            remaining -= FixedToRaw(level->viewHistoryFrameTimes[FloorMod(i, kHistoryFrames)]);
        }
        const i32 frame = FloorMod(i + 1, kHistoryFrames);
        // All layers of a frame are stored together, so a frame starts at frame * layerCount.
        return level->viewHistoryPositions[frame * level->definition->layerCount + layer];
    }
    return level->appliedViewports[player][layer];
}

// Copies the applied viewports, so FillWindows must have allocated them already.
void KvLevel::CreateViewHistory(KvLevel* level) {
    const i32 layers = level->definition->layerCount;
    level->viewHistoryCounter = 600;
    level->networkViewDelay = kFixedZero;
    level->viewHistoryPositions =
        static_cast<KvViewportPos*>(AllocLevel(static_cast<u64>(kHistoryFrames) * layers * sizeof(KvViewportPos)));
    level->viewHistoryFrameTimes = static_cast<KvFixed*>(AllocLevel(kHistoryFrames * sizeof(KvFixed)));
    const i32 local = KvLevelParts::LocalPlayer();
    for (i32 f = 0; f < kHistoryFrames; ++f) {
        // Every slot starts with a real frame time and the current position, so a delayed view has
        // something to read before any frame is recorded.
        level->viewHistoryFrameTimes[f] = FixedDiv(kFixedOne, FixedFromInt(30));
        for (i32 layer = 0; layer < layers; ++layer) {
            level->viewHistoryPositions[f * layers + layer] = level->appliedViewports[local][layer];
        }
    }
}

// Sets only the target. The applied viewport follows when RecenterWindow or
// StreamOtherPlayerWindow handles the move.
void SetViewportPosition(KvLevel* level, KvVector position, const char16_t* layer, i32 player) {
    KvLevelDef* def = level->definition;
    if (def == nullptr || player < 0 || player >= KvLevel::kMaxPlayers || level->targetViewports[player] == nullptr) {
        return;
    }
    i32 first = 0;
    i32 last = def->layerCount - 1;
    // No name, or an empty one, means every layer; a name that FindLayer cannot find changes
    // nothing.
    if (layer != nullptr && layer[0] != 0) {
        first = KvLevel::FindLayer(level, layer);
        if (first < 0) {
            return;
        }
        last = first;
    }
    if (position.x.whole < 0) {
        position.x = kFixedZero;
    }
    if (position.y.whole < 0) {
        position.y = kFixedZero;
    }
    for (i32 i = first; i <= last; ++i) {
        // The layer keeps the position with its fraction, whichever player it was set for, while
        // the player's target gets the whole part only.
        def->layers[i].viewportX = position.x;
        def->layers[i].viewportY = position.y;
        level->targetViewports[player][i] = {position.x.whole, position.y.whole};
    }
}
