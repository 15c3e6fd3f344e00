// Loading a level by name, the level start's fixed order of steps, and
// unloading: everything the start allocates is General Pool memory with
// tag 3, and Unload gives every byte of it back.

#include "levels/KvLevel.h"

#include "audio/KvLevelMusic.h"
#include "characters/KvCharacterType.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "engine/KvApp.h"
#include "engine/KvPackedGame.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvLevelView.h"
#include "ide/KvIdeLink.h"
#include "levels/KvLevelList.h"
#include "levels/KvLevelParts.h"

#include <cstdint>
#include <cstring>

namespace {

// A placement whose type has no bounds yet covers its position's pixel.
constexpr KvAnimationBounds kPointBounds = {0, 1, 0, 1};

// The text goes through "%s" and is not used as the format itself, so a percent sign in a loader
// warning is printed as it stands.
void WarnToIde(void* context, const char16_t* text) {
    KvIdeLink::Log(TheApp()->ideLink, 1, u"%s", text);
}

// The loader's view of a texture: loaded and kept, without a user of its own.
KvGraphicsResource* LoadTexture(void* context, u32 uid) {
    KvGraphicsResource* resource = KvGraphics::AcquireTexture(TheApp()->graphics, uid);
    if (resource != nullptr) {
        // Takes back the reference counted by the acquire. Start acquires each texture of the
        // level again, and that is the reference Unload releases.
        resource->referenceCount -= 1;
    }
    return resource;
}

void FreeLevel(void* p) {
    KvHeap::FreePtr(GeneralPool(), p);
}

// A null pointer is skipped and a freed one is cleared, so Unload can run on a level that started
// only partly, and a second Unload finds nothing left to free.
template <typename T>
void FreeAndClear(T*& p) {
    if (p != nullptr) {
        FreeLevel(p);
        p = nullptr;
    }
}

// The definition's pool as UTF-16: in place, or copied when it starts at an
// odd address (the bitmaps before it may end at any byte).
void MakeStrings(KvLevel* level) {
    KvLevelDef* def = level->definition;
    const u32 units = KvLevelDef::PoolUnits(def, level->definitionBytes);
    // char16_t reads need an even address. An empty pool also takes this path, so no allocation of
    // zero bytes is made.
    if ((reinterpret_cast<uintptr_t>(def->pool) & 1) == 0 || units == 0) {
        level->strings = reinterpret_cast<const char16_t*>(def->pool);
        return;
    }
    // Kept apart from strings because Unload may free only the copy. When strings points into the
    // definition, that memory goes with the definition.
    level->stringsCopy = static_cast<char16_t*>(
        KvHeap::Alloc(GeneralPool(), units * 2, 0, KvAllocTag::Level, 4, 0));
    std::memcpy(level->stringsCopy, def->pool, static_cast<size_t>(units) * 2);
    level->strings = level->stringsCopy;
}

}

// ---- Loading ----

void KvLevel::LoadLevelByName(KvLevel* level, const char16_t* name) {
    // An unknown name returns before anything is touched, so the current level stays. A known one
    // overwrites the definition pointer without freeing the old level, so Unload has to run first.
    const i32 index = KvLevelList::Find(name);
    if (index < 0) {
        return;
    }
    const KvLevelListEntry* entry = &kvLevelList.entries[index];
    KvApp* app = TheApp();
    app->mouseTag->usesMouse = 0;
    level->currentLevelName = KvLevelList::Name(entry);
    LoadLevelDef(level, entry);
    // The definition is still null after a failed XML load. A level without a song passes null on,
    // which makes PlayLevelMusic just stop what was playing.
    if (level->definition != nullptr && app->runFlag != 0) {
        PlayLevelMusic(level, GetDefaultLevelMusic(level));
    }
}

// Takes the definition from the packed game when there is one and from the level's XML file
// otherwise, then runs the same Start on either. Both branches must set definitionBytes too,
// because MakeStrings derives the length of the string pool from it.
void KvLevel::LoadLevelDef(KvLevel* level, const KvLevelListEntry* entry) {
    KvApp* app = TheApp();
    if (app->packInfo != nullptr && app->packInfo->packed != 0) {
        void* block = nullptr;
        const u32 size =
            KvPackedGame::LoadPackedResourceOfKind(&app->packData, KvResourceKind::Levels, entry->uid, &block);
        // A block that is not a whole level fails as a damaged stream does.
        if (!KvLevelDef::IsValidBlock(block, size)) {
            FreeLevel(block);
            char16_t text[64];
            FormatW(text, 64, u"Failure uncompressing resource: %d", static_cast<i32>(entry->uid));
            ReportPackFailure(text);
        }
        level->definition = static_cast<KvLevelDef*>(block);
        level->definitionBytes = size;
        // Comes after the validity check, so that relocation works on a block already known to be
        // a whole level.
        RelocateLevelDef(level->definition);
    } else {
        KvLevelLoadContext report = {};
        report.texture = LoadTexture;
        report.warn = WarnToIde;
        KvLevelDef* def = nullptr;
        u32 size = 0;
        // A failed load reports the loader's message and leaves without calling Start, so no step
        // of the start ever sees a missing definition.
        if (!LoadLevelXml(KvLevelList::File(entry), &def, app->fileSystem, &report, &size)) {
            KvApp::RaiseFatalError(app, u"%s", report.error);
            return;
        }
        level->definition = def;
        level->definitionBytes = size;
    }
    Start(level);
}

// ---- Start ----

void KvLevel::Start(KvLevel* level) {
    KvApp* app = TheApp();
    KvLevelDef* def = level->definition;

    // Opened before any step that interns a tag: InternCollisionTag answers kNoTag while the table
    // is closed, and the blocks' tags below would all get that id.
    KvStringPool::Init(&level->tagTable);
    level->tagTableOpen = 1;
    // Has to precede the loops below, which look up property and tag names with String.
    MakeStrings(level);

    // Rounds up, so a partly covered tile counts as a whole one: a view 1000 pixels wide with
    // 16-pixel tiles gives 1015 / 16 = 63 columns, and the window is then 189 columns wide.
    const i32 size = def->tileSize;
    level->screenColumns = (KvView::width + size - 1) / size;
    level->screenRows = (KvView::height + size - 1) / size;
    // A view of no pixels still gets a one-tile screen, so the rings are never empty.
    level->screenColumns = level->screenColumns < 1 ? 1 : level->screenColumns;
    level->screenRows = level->screenRows < 1 ? 1 : level->screenRows;
    level->windowColumns = 3 * level->screenColumns;
    level->windowRows = 3 * level->screenRows;

    for (i32 i = 0; i < def->textureCount; ++i) {
        KvLevelTexture* texture = &def->textures[i];
        texture->resource = KvGraphics::AcquireTexture(app->graphics, texture->uid);
        // A texture that could not be acquired keeps a null resource and kNoPalette. PrepareDraw,
        // DrawLayer and Unload each test the resource before using it.
        texture->palette = texture->resource != nullptr ? texture->resource->CreatePalette() : kNoPalette;
    }

    for (i32 i = 0; i < def->placementCount; ++i) {
        const KvCharacterInst& placement = def->placements[i];
        for (i32 k = 0; k < placement.runtimePropCount; ++k) {
            KvRuntimePropOverride& prop = placement.runtimeProps[k];
            // The kind is looked up once from the property's name and stored.
            prop.kind = static_cast<u32>(FindRuntimeValueKind(String(level, prop.name)));
        }
    }

    for (i32 b = 0; b < def->blockCount; ++b) {
        KvBlock* block = &def->blocks[b];
        // Counts the tiles of all planes in all frames: a block of 4 x 2 tiles with 3 frames and 2
        // planes has 48.
        const u32 tiles = static_cast<u32>(block->width) * static_cast<u32>(block->height) *
                          static_cast<u32>(block->frameCount) * static_cast<u32>(block->planeCount);
        for (u32 t = 0; t < tiles; ++t) {
            KvTile& tile = block->tiles[t];
            // A tile naming no texture of the level gets none, and draws nothing.
            const u32 index = tile.texture;
            // The index is overwritten in place by the texture's address, which must fit in 32
            // bits. With 3 textures, index 2 becomes the address of textures[2] and index 3
            // becomes 0. Running this twice on one definition would read addresses as indices.
            tile.texture = index < static_cast<u32>(def->textureCount)
                               ? static_cast<u32>(reinterpret_cast<uintptr_t>(&def->textures[index]))
                               : 0;
        }
        for (i32 k = 0; k < block->tagCount; ++k) {
            const u32 name = KvLevelDef::TagAt(block->tags, k);
            // The pool position of the name is replaced by the interned id, so tags can later be
            // compared as numbers. The same name in two blocks gives the same id.
            KvLevelDef::SetTagAt(block->tags, k, InternCollisionTag(level, String(level, name)));
        }
    }

    for (i32 i = 0; i < def->blockInstCount; ++i) {
        KvBlockInst* instance = &def->blockInsts[i];
        KvBlock* block = &def->blocks[instance->block];
        // As with the tiles, an index becomes an address in the same field, so the block has to be
        // fetched through the index first. InstanceBlock reads the field from here on.
        instance->block = static_cast<u32>(reinterpret_cast<uintptr_t>(block));
        instance->width = block->width;
        instance->height = block->height;
    }

    app->mouseTag->tagId = InternCollisionTag(level, u"mouse");
    // Loads character types and script assets while the tag table is still open. After the close
    // below, a new tag name can no longer get an id.
    ComputePlacementBoxes(level);

    const u32 units = static_cast<u32>(level->tagTable.length);
    // An id is an offset into the table's characters, so a plain copy of them keeps the ids handed
    // out so far valid. CollisionTagName reads this copy once the growing table is gone.
    level->tagNames = static_cast<char16_t*>(KvHeap::Alloc(GeneralPool(), units * 2, 0, KvAllocTag::Level, 4, 0));
    std::memcpy(level->tagNames, level->tagTable.characters, static_cast<size_t>(units) * 2);
    KvStringPool::Free(&level->tagTable);
    level->tagTableOpen = 0;

    KvIdeLink::SendLevelLoaded(app->ideLink);

    ResolveColorSwapTargets(level);
    BuildBlockGrid(level);
    FillWindows(level);
    // Allocated before the characters spawn, since GetTileEntry returns the empty entry for every
    // tile while the cache is null.
    AllocTileCache(level);
    SpawnLevelLoads(level);
    // The song is loaded now and started by LoadLevelByName in play mode.
    if (def->songUid > 0) {
        KvLevelMusic::Load(def->songUid);
    }
    // On the host the history pointers stay null, which PrepareDraw takes as a sign to record
    // nothing.
    if (!KvLevelParts::IsHost()) {
        CreateViewHistory(level);
    }
    for (i32 i = 0; i < def->layerCount; ++i) {
        // The layer's clip window starts as the whole view.
        def->layers[i].windowW = KvView::width;
        def->layers[i].windowH = KvView::height;
    }
    // Set last, when the textures, windows and cells that DrawLayer reads are in place.
    SetLevelDrawer(LevelsDrawer());
}

void KvLevel::ComputePlacementBoxes(KvLevel* level) {
    KvLevelDef* def = level->definition;
    for (i32 i = 0; i < def->placementCount; ++i) {
        KvCharacterInst* placement = &def->placements[i];
        // The type must be loaded before its bounds are asked for in the next step.
        EnsureCharacterTypeLoaded(placement->typeUid);
        KvAnimationBounds bounds;
        // Bounds that hold no pixel would give an inverted box that no view meets.
        if (!GetPlacementBounds(placement, &bounds) || bounds.right <= bounds.left || bounds.bottom <= bounds.top) {
            bounds = kPointBounds;
        }
        // Bounds exclude their right and bottom edge while boxes include it, hence the - 1. A
        // placement at x = 100 with bounds from -8 to 8 gets a box from 92 to 107, which is 16
        // pixels.
        placement->boxLeft = placement->x + bounds.left;
        placement->boxRight = placement->x + bounds.right - 1;
        placement->boxTop = placement->y + bounds.top;
        placement->boxBottom = placement->y + bounds.bottom - 1;
    }
    PreloadReferencedCharacterTypes();
    PreloadScriptSoundsAndTables();
}

void KvLevel::ResolveColorSwapTargets(KvLevel* level) {
    KvLevelDef* def = level->definition;
    for (i32 i = 0; i < def->placementCount; ++i) {
        const KvCharacterInst& placement = def->placements[i];
        for (i32 k = 0; k < placement.colorSwapCount; ++k) {
            // The pointer leads into the level's string storage, so it is good until Unload and
            // must not be freed by itself.
            placement.colorSwaps[k].targetText = String(level, placement.colorSwaps[k].target);
        }
    }
}

// ---- Unload ----

void KvLevel::Unload(KvLevel* level) {
    // The definition holds the texture and layer counts that the loops below need, so it is freed
    // last.
    KvLevelDef* def = level->definition;
    FreeAndClear(level->viewHistoryPositions);
    FreeAndClear(level->viewHistoryFrameTimes);
    if (def != nullptr) {
        for (i32 i = 0; i < def->textureCount; ++i) {
            KvLevelTexture* texture = &def->textures[i];
            if (texture->resource != nullptr) {
                // The palette goes first, while the level's reference still holds the texture it
                // belongs to.
                KvGraphicsResource::DestroyPalette(texture->resource, texture->palette);
                KvGraphics::ReleaseTexture(TheApp()->graphics, texture->resource);
                texture->resource = nullptr;
            }
        }
    }
    if (level->buckets != nullptr) {
        for (i32 i = 0; i < level->bucketCount; ++i) {
            // Each bucket owns its instance array, so these go before the table that points to
            // them.
            FreeAndClear(level->buckets[i].instances);
        }
        FreeAndClear(level->buckets);
    }
    for (i32 p = 0; p < kMaxPlayers; ++p) {
        FreeAndClear(level->targetViewports[p]);
        FreeAndClear(level->appliedViewports[p]);
    }
    FreeAndClear(level->originX);
    FreeAndClear(level->originY);
    if (level->cells != nullptr) {
        // The number of cell arrays is known from the definition's layer count, so without a
        // definition only the outer table is freed.
        for (i32 i = 0; def != nullptr && i < def->layerCount; ++i) {
            FreeAndClear(level->cells[i]);
        }
        FreeAndClear(level->cells);
    }
    FreeAndClear(level->tileCache);
    // Still open only if the start did not get as far as copying the names. After a full start the
    // table has already been freed.
    if (level->tagTableOpen != 0) {
        KvStringPool::Free(&level->tagTable);
        level->tagTableOpen = 0;
    }
    FreeAndClear(level->tagNames);
    FreeAndClear(level->stringsCopy);
    // This is an alias of either the copy or the definition's pool, so it is cleared and not
    // freed.
    level->strings = nullptr;
    FreeAndClear(level->definition);
    level->definitionBytes = 0;
}

// ---- Music ----

void PlayLevelMusic(KvLevel* level, const char16_t* name) {
    // A negative uid means that no music plays. The old song stops before the new name is looked
    // up, so an unknown name ends in silence.
    if (level->levelMusicUid >= 0) {
        KvLevelMusic::Stop(level->levelMusicUid);
        level->levelMusicUid = -1;
    }
    if (name == nullptr) {
        return;
    }
    level->levelMusicUid = KvLevelMusic::FindUid(name);
    if (level->levelMusicUid >= 0) {
        KvLevelMusic::Play(level->levelMusicUid);
    } else {
        KvIdeLink::Log(TheApp()->ideLink, 1, u"Unknown sound: '%s'", name);
    }
}

// Null means that the level has no song, either because no level is loaded or because its song uid
// is 0 or less.
const char16_t* GetDefaultLevelMusic(const KvLevel* level) {
    const KvLevelDef* def = level->definition;
    if (def == nullptr || def->songUid <= 0) {
        return nullptr;
    }
    return KvLevelMusic::Name(def->songUid);
}
