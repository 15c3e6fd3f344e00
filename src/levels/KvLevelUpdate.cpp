// The level's frame: block animation and the windows following the target
// viewports; drawing a layer's tiles; the collision-tag table and the tag
// queries over tiles; layers by name; and the drawer the game view uses.

#include "levels/KvLevel.h"

#include "characters/KvCharacterManager.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "engine/KvApp.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvLevelView.h"
#include "graphics/KvRendererBase.h"
#include "levels/KvLevelParts.h"

using KvLevelParts::TileShift;
using KvLevelParts::TileTexture;

namespace {

// The period of one animation frame, frame_rate / 60 s, as a raw fixed-point count.
i64 FramePeriod(const KvBlock* block) {
    // A frameRate of 6 keeps each frame for a tenth of a second, and 60 keeps it for a whole
    // second, so a larger value animates more slowly.
    return FixedToRaw(FixedDiv(FixedFromInt(block->frameRate), FixedFromInt(60)));
}

// Adds the entry's tags to the set, each id once. When the set is full, further new ids are
// dropped without notice.
void AddTag(KvTileTagSet* out, const KvTileEntry* entry) {
    for (i32 k = 0; k < entry->tagCount; ++k) {
        const u32 id = KvLevelDef::TagAt(entry->tags, k);
        bool known = false;
        for (i32 j = 0; j < out->count && !known; ++j) {
            known = out->ids[j] == id;
        }
        if (!known && out->count < KvTileTagSet::kMaxTags) {
            out->ids[out->count] = id;
            out->listCounts[out->count] = entry->tagCount;
            // Keeps the list of the first entry found with this id. The pointer is to the block's
            // own list and not to the entry, so it survives when the tile cache reuses that entry.
            out->lists[out->count] = entry->tags;
            out->count += 1;
        }
    }
}

}

// ---- Update ----

void KvLevel::AdvanceBlockAnimations(KvLevel* level, KvFixed dt) {
    KvLevelDef* def = level->definition;
    const KvFixed step = FixedMul(dt, level->blockAnimationSpeed);
    for (i32 b = 0; b < def->blockCount; ++b) {
        KvBlock* block = &def->blocks[b];
        // A block with one frame has nothing to advance, and its clock is left alone.
        if (block->frameCount <= 1) {
            continue;
        }
        const i64 period = FramePeriod(block);
        i64 clock = FixedToRaw(FixedAdd(block->clock, step));
        // However fast the animation runs, the frames it passes are counted
        // at once, not one loop turn each.
        if (clock >= period) {
            // With a period of 100 and a clock of 350, 3 frames pass and 50 stays on the clock.
            // From frame 2 of 4 the block moves to (2 + 3) % 4 = 1.
            const i64 frames = clock / period;
            clock -= frames * period;
            block->currentFrame =
                static_cast<i32>((block->currentFrame + frames % block->frameCount) % block->frameCount);
            // DrawLayer reads tiles through this pointer, so it has to change together with
            // currentFrame.
            block->currentFrameTiles = KvLevelDef::FrameTiles(block, block->currentFrame);
        }
        // The remainder carries over to the next update, so uneven frame times do not slow the
        // animation down.
        block->clock = FixedFromRaw(clock);
    }
}

// Advances the blocks, then moves the local player's windows, then on the host those of the other
// players. Despawning comes last, after the windows have moved.
void KvLevel::Update(KvLevel* level, KvFixed dt) {
    KvLevelDef* def = level->definition;
    if (def == nullptr) {
        return;
    }
    AdvanceBlockAnimations(level, dt);
    const i32 local = KvLevelParts::LocalPlayer();
    for (i32 layer = 0; layer < def->layerCount; ++layer) {
        const KvViewportPos applied = level->appliedViewports[local][layer];
        const KvViewportPos target = level->targetViewports[local][layer];
        // A layer whose viewport did not move keeps its window, which saves the work of recentring
        // it.
        if (applied.x != target.x || applied.y != target.y) {
            RecenterWindow(level, layer, target.x, target.y);
        }
    }
    if (KvLevelParts::IsHost()) {
        // The bound is inclusive because the players are the peers and one more: with 2 peers the
        // loop visits players 0, 1 and 2. The local player was handled above.
        for (i32 player = 0; player <= KvLevelParts::PeerCount(); ++player) {
            if (player != local) {
                StreamOtherPlayerWindow(level, player);
            }
        }
    }
    DespawnOutOfWindow(level);
}

// ---- Drawing ----

void KvLevel::PrepareDraw(KvLevel* level, KvFixed dt) {
    KvLevelDef* def = level->definition;
    if (def == nullptr) {
        return;
    }
    for (i32 i = 0; i < def->textureCount; ++i) {
        KvLevelTexture* texture = &def->textures[i];
        if (texture->resource != nullptr) {
            // Uploaded once per draw, ahead of the layers, for every texture that could be
            // acquired.
            texture->resource->UploadPalette(texture->palette);
        }
    }
    if (level->viewHistoryPositions != nullptr) {
        const i32 local = KvLevelParts::LocalPlayer();
        // The slot that was current gets its duration now that it is over. The counter then moves
        // on, and the new slot starts with a time of zero and the viewports applied now.
        level->viewHistoryFrameTimes[level->viewHistoryCounter % kHistoryFrames] = dt;
        level->viewHistoryCounter += 1;
        const i32 frame = level->viewHistoryCounter % kHistoryFrames;
        level->viewHistoryFrameTimes[frame] = kFixedZero;
        for (i32 layer = 0; layer < def->layerCount; ++layer) {
            // Each frame stores one position per layer in a row: with 3 layers, layer 1 of frame 2
            // is at 2 * 3 + 1 = 7.
            level->viewHistoryPositions[frame * def->layerCount + layer] = level->appliedViewports[local][layer];
        }
    }
}

void KvLevel::DrawLayer(KvLevel* level, i32 layer) {
    KvLevelDef* def = level->definition;
    KvRendererBase* renderer = TheApp()->graphics->renderer;
    // Scripts and the view may ask for any layer number, so one out of range draws nothing.
    if (def == nullptr || renderer == nullptr || layer < 0 || layer >= def->layerCount) {
        return;
    }
    const KvLayer& record = def->layers[layer];
    renderer->SetTint(record.tintAmount, record.tintColour, record.channelMask);
    if (record.windowMasksBlocks != 0) {
        renderer->SetClipWindow(record.windowX, record.windowY, record.windowW, record.windowH, record.windowInverted);
    }
    const KvViewportPos view = GetDrawViewport(level, KvLevelParts::LocalPlayer(), layer, true);
    const i32 size = def->tileSize;
    const i32 shift = TileShift(level);
    // Works as a remainder because the tile size is a power of two. With 16-pixel tiles and view.x
    // = 37, the offset is 5 and the first column is 2, drawn at -5. For view.x = -3 they are 13
    // and -1, so negative positions work as well.
    const i32 offsetX = view.x & (size - 1);
    const i32 offsetY = view.y & (size - 1);
    // One row and one column more than a screen, because a view that starts inside a tile shows
    // part of an extra one at the far edge.
    for (i32 r = 0; r <= level->screenRows; ++r) {
        for (i32 c = 0; c <= level->screenColumns; ++c) {
            const KvTileCell* cell = CellAt(level, layer, (view.x >> shift) + c, (view.y >> shift) + r);
            // Later entries are drawn over earlier ones, which is why GetTileEntry takes the last
            // entry as the top.
            for (u32 e = 0; e < cell->count; ++e) {
                const KvTileEntry& entry = cell->entries[e];
                const KvBlock* block = entry.block;
                const u32 planeTiles = static_cast<u32>(block->width) * static_cast<u32>(block->height);
                // Every plane of the block at most: a cell full in all of
                // them must not run on into the next frame's tiles.
                for (i32 p = 0; p < block->planeCount; ++p) {
                    // Planes follow each other within a frame: in a block of 4 x 2 tiles, tile 5
                    // of plane 1 is at 1 * 8 + 5 = 13.
                    const KvTile& tile = block->currentFrameTiles[static_cast<size_t>(p) * planeTiles +
                                                                  static_cast<u32>(entry.tileIndex)];
                    // The first absent tile ends the stack, so planes above a gap are not drawn. A
                    // missing texture below skips just its own plane.
                    if (tile.present == 0) {
                        break;
                    }
                    // A tile whose texture is not among the level's, or not in the game, draws nothing.
                    const KvLevelTexture* texture = TileTexture(&tile);
                    if (texture == nullptr || texture->resource == nullptr) {
                        continue;
                    }
                    // Mirroring the tile and mirroring its instance cancel out: tile flags 1 with
                    // an entry flip of 3 leave 2. Bit 0 and bit 1 are passed on as the two flip
                    // arguments.
                    const i32 flip = static_cast<i32>(tile.flags) ^ entry.flip;
                    renderer->SetAlphaBlend(tile.transparent);
                    renderer->DrawSprite(c * size - offsetX, r * size - offsetY, size, size, tile.sourceX,
                                         tile.sourceY, flip & 1, flip & 2, texture->resource, texture->palette);
                }
            }
        }
    }
    // Blending and clipping outlast this call in the renderer, so both are put back for whatever
    // is drawn next.
    renderer->SetAlphaBlend(1);
    renderer->SetClipWindow(0, 0, KvView::width, KvView::height, 0);
}

// ---- Layers ----

i32 KvLevel::FindLayer(const KvLevel* level, const char16_t* name) {
    // Compares with the definition's pool directly and so does not need level->strings. If two
    // layers share a name, the first one is found.
    const KvLevelDef* def = level->definition;
    if (def == nullptr || name == nullptr) {
        return -1;
    }
    for (i32 i = 0; i < def->layerCount; ++i) {
        if (KvLevelDef::PoolTextEquals(def, def->layers[i].name, name)) {
            return i;
        }
    }
    return -1;
}

// The returned text belongs to the level and is gone after Unload.
const char16_t* KvLevel::GetLayerName(const KvLevel* level, i32 index) {
    const KvLevelDef* def = level->definition;
    if (def == nullptr || level->strings == nullptr || index < 0 || index >= def->layerCount) {
        return nullptr;
    }
    return String(level, def->layers[index].name);
}

// ---- Collision tags ----

u32 KvLevel::InternCollisionTag(KvLevel* level, const char16_t* name) {
    // The table is open only during Start, so a name first met later gets kNoTag even if it was
    // interned before.
    if (level->tagTableOpen != 0) {
        return KvStringPool::Intern(&level->tagTable, name, -1);
    }
    return kNoTag;
}

// The id is an offset in UTF-16 units. Until Start has copied the names, the answer is null for
// any id.
const char16_t* KvLevel::CollisionTagName(const KvLevel* level, u32 id) {
    if (level->tagNames == nullptr || id == kNoTag) {
        return nullptr;
    }
    return level->tagNames + id;
}

void KvLevel::CollectTagsInRect(KvLevel* level, i32 layer, i32 left, i32 right, i32 top, i32 bottom,
                                KvTileTagSet* out) {
    out->count = 0;
    if (level->definition == nullptr) {
        return;
    }
    const i32 shift = TileShift(level);
    i32 x0 = left >> shift;
    i32 y0 = top >> shift;
    // The right and bottom edges are exclusive. With 16-pixel tiles, left 16 and right 32 cover
    // column 1 alone, and right 33 adds column 2. The wider type keeps the - 1 from overflowing at
    // the smallest i32.
    i32 x1 = static_cast<i32>((static_cast<i64>(right) - 1) >> shift);
    i32 y1 = static_cast<i32>((static_cast<i64>(bottom) - 1) >> shift);
    // An empty or inverted rectangle still tests the tile at its left and top edge.
    x1 = x1 < x0 ? x0 : x1;
    y1 = y1 < y0 ? y0 : y1;
    // Clamped after the step above, so a rectangle wholly left of the level, say columns -2 to -2,
    // becomes 0 to -2 and scans nothing.
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    // No block lies beyond the level's extent, so the scan stops there:
    // a script's huge rectangle costs no more than the level's size.
    x1 = x1 >= level->extentWidth ? level->extentWidth - 1 : x1;
    y1 = y1 >= level->extentHeight ? level->extentHeight - 1 : y1;
    for (i32 y = y0; y <= y1; ++y) {
        for (i32 x = x0; x <= x1; ++x) {
            AddTag(out, GetTileEntry(level, layer, x, y));
        }
    }
}

void KvLevel::CollectTagsAtTile(KvLevel* level, i32 layer, i32 x, i32 y, KvTileTagSet* out) {
    out->count = 0;
    // No tile lies at a negative position, so the set stays empty without a lookup.
    if (level->definition == nullptr || x < 0 || y < 0) {
        return;
    }
    AddTag(out, GetTileEntry(level, layer, x, y));
}

// ---- The game view's drawer ----

namespace {

void PrepareLevel() {
    KvLevel::PrepareDraw(TheApp()->level, TheApp()->dt);
}

// Without a level there are zero layers to draw.
i32 LayerCount() {
    const KvLevelDef* def = TheApp()->level->definition;
    return def != nullptr ? def->layerCount : 0;
}

bool LayerVisible(i32 layer) {
    const KvLevelDef* def = TheApp()->level->definition;
    return def != nullptr && layer >= 0 && layer < def->layerCount && def->layers[layer].visible != 0;
}

void PrepareCharacters() {
    KvCharacterManager::PrepareDraw(TheApp()->characters);
}

void DrawCharacters(i32 layer, i32 pass) {
    KvCharacterManager::DrawLayer(TheApp()->characters, layer, pass);
}

void DrawTiles(i32 layer) {
    KvLevel::DrawLayer(TheApp()->level, layer);
}

// The top byte is forced to opaque and bgColor[0] is not used: bytes 0, 0x20, 0x40, 0x60 give
// 0xFF204060. Without a level the background is black.
u32 BackgroundColour() {
    const KvLevelDef* def = TheApp()->level->definition;
    if (def == nullptr) {
        return 0xFF000000u;
    }
    return 0xFF000000u | static_cast<u32>(def->bgColor[1]) << 16 | static_cast<u32>(def->bgColor[2]) << 8 |
           def->bgColor[3];
}

// The initialiser is positional, so the functions must stay in the order of the struct's members.
const KvLevelDrawer kDrawer = {
    PrepareCharacters, PrepareLevel, LayerCount, LayerVisible, DrawCharacters, DrawTiles, BackgroundColour,
};

}

// The table holds no level of its own. Its functions look up the current one on each call, so the
// same pointer serves level after level.
const KvLevelDrawer* LevelsDrawer() {
    return &kDrawer;
}
