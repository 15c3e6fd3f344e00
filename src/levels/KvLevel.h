#pragma once
// The one level object, reused for every level: the running level's
// definition and everything the level needs while it runs. Around the local
// player's viewport each layer keeps a window, a ring of cells three screens
// wide and three screens high into which the tiles of the block instances
// are stamped as the viewport moves, so that drawing and tile lookups never
// walk the whole level. Lookups outside the window go through a 64-entry
// cache of 3 x 3 tile areas filled from a grid of at most 2 x 1 buckets of
// block instances.
//
// Positions are game pixels; a tile coordinate is pixel >> log2(tile_size),
// so that positions above or left of the level give negative tiles. All
// level data is General Pool memory with tag 3 (the level); the object
// itself lives for the whole run.

#include "core/KvFixed.h"
#include "core/KvStringPool.h"
#include "core/KvTypes.h"
#include "levels/KvLevelDef.h"

#include <cstddef>

struct KvLevelDrawer;
struct KvLevelListEntry;

// The mouse's collision-tag record, owned by the root object.
struct KvMouseTag {
    u32 usesMouse;      // 1 when a loaded script handles the tag "mouse"
    u32 tagId;          // id of "mouse" in the running level's collision-tag table
};
static_assert(sizeof(KvMouseTag) == 8, "mouse tag");

// A viewport's top-left corner in game pixels.
struct KvViewportPos {
    i32 x;
    i32 y;
};
static_assert(sizeof(KvViewportPos) == 8, "viewport position");

// One block cell stamped into a window cell.
struct KvTileEntry {
    i32 tagCount;
    const u8* tags;         // the block's u32 tag ids (unaligned: read with KvLevelDef::TagAt)
    KvBlock* block;
    i32 tileIndex;          // row x block width + column, after the instance's mirroring
    i32 flip;               // the instance's flags & 3
};
static_assert(sizeof(void*) != 4 || sizeof(KvTileEntry) == 20, "tile entry");

// A window cell: its entries in stamping order, the last one on top.
struct KvTileCell {
    static constexpr u32 kMaxEntries = 4;
    u32 count;
    KvTileEntry entries[kMaxEntries];
};
static_assert(sizeof(void*) != 4 || sizeof(KvTileCell) == 84, "tile cell");

// A 3 x 3 tile area read straight from the grid, for lookups outside the window.
struct KvTileCacheEntry {
    static constexpr i32 kEmpty = -99;
    i32 left;               // tile column and row of the area's top-left tile; kEmpty when unused
    i32 top;
    KvFixed lastUse;        // total game time of the last lookup it answered
    KvTileEntry records[9]; // row by row; only the tag count and tags are filled
};
static_assert(sizeof(void*) != 4 || sizeof(KvTileCacheEntry) == 196, "tile cache entry");

// A grid bucket: the block instances that overlap it, in instance order.
struct KvBlockBucket {
    i32 count;
    KvBlockInst** instances;
};
static_assert(sizeof(void*) != 4 || sizeof(KvBlockBucket) == 8, "grid bucket");

// The result of a tag query: distinct tag ids in the order met, each with
// the whole tag list of the tile entry it was first met in.
struct KvTileTagSet {
    static constexpr i32 kMaxTags = 16;
    i32 count;
    u32 ids[kMaxTags];
    i32 listCounts[kMaxTags];
    const u8* lists[kMaxTags];      // u32 tag ids, read with KvLevelDef::TagAt
};
static_assert(sizeof(void*) != 4 || sizeof(KvTileTagSet) == 196, "tile tag set");

// The bounds of a character type's initial animation, relative to the
// position, right and bottom exclusive.
struct KvAnimationBounds {
    i32 left;
    i32 right;
    i32 top;
    i32 bottom;
};

struct KvLevel {
    static constexpr i32 kMaxPlayers = 4;
    static constexpr i32 kCacheEntries = 64;
    static constexpr i32 kHistoryFrames = 60;
    static constexpr u32 kNoTag = 0xFFFFFFFF;      // the id of a tag interned after level start: matches nothing

    i32 screenColumns;                  // Wt = ceil(W / tile_size)
    i32 screenRows;                     // Ht
    i32 windowColumns;                  // 3 x Wt
    i32 windowRows;                     // 3 x Ht
    i32* originX;                       // per layer: the left tile column of its window
    i32* originY;
    KvTileCell** cells;                 // per layer: its ring of windowRows x windowColumns cells
    KvViewportPos* targetViewports[kMaxPlayers];    // per player, per layer: where scripts want the view
    KvViewportPos* appliedViewports[kMaxPlayers];   // per player, per layer: what the windows follow
    KvFixed blockAnimationSpeed;        // 1.0 after reset
    i32 bucketCount;
    i32 extentWidth;                    // tiles, of all block instances
    i32 extentHeight;
    KvBlockBucket* buckets;             // rows outer, columns inner
    i32 bucketWidth;                    // tiles
    i32 bucketHeight;
    i32 bucketColumns;
    i32 bucketRows;
    i32 pendingLevelIndex;              // level list index to change to; -1 none
    KvTileCacheEntry* tileCache;        // kCacheEntries
    KvCharacterInst* activePlacements;  // head of the active placement list
    KvFixed networkViewDelay;           // seconds the local picture lags in network play
    i32 viewHistoryCounter;
    KvViewportPos* viewHistoryPositions;    // kHistoryFrames x layer count, or null
    KvFixed* viewHistoryFrameTimes;     // kHistoryFrames, or null
    KvStringPool tagTable;              // the collision tags while the level starts
    i32 tagTableOpen;                   // 1 from the table's creation until it is frozen
    char16_t* tagNames;                 // the frozen table: the name of id n starts at unit n
    i32 levelMusicUid;                  // -1 none
    i32 spawningDisabled;
    const char16_t* currentLevelName;   // into the level list's strings
    i32 requestedStartUid;              // the -level uid of the command line
    i32 firstLevelUid;                  // the game description's first_level_uid
    KvLevelDef* definition;             // null while no level is loaded
    u32 definitionBytes;                // the definition block's size
    // The definition's string pool where it can be read as UTF-16: the pool
    // itself, or a copy when it starts at an odd address.
    const char16_t* strings;
    char16_t* stringsCopy;              // that copy, or null

    // ---- Life ----
    // Zeroes the object; pending index and music uid -1, animation speed 1.0.
    static void Reset(KvLevel* level);
    static bool IsLoaded(const KvLevel* level);
    // Loads the level of that name from the level list and starts it; an
    // unknown name does nothing.
    static void LoadLevelByName(KvLevel* level, const char16_t* name);
    // Reads the entry's level XML (or its packed block) and ends in Start.
    // A level that cannot be loaded raises the engine's fatal error and
    // leaves no level loaded.
    static void LoadLevelDef(KvLevel* level, const KvLevelListEntry* entry);
    // Turns the loaded definition into a running level; blocks on the IDE
    // (message 2, then its message 8) while the IDE link is enabled.
    static void Start(KvLevel* level);
    // Frees everything the level holds but the object.
    static void Unload(KvLevel* level);
    static void ComputePlacementBoxes(KvLevel* level);
    static void ResolveColorSwapTargets(KvLevel* level);

    // ---- Grid, windows and viewports ----
    static void BuildBlockGrid(KvLevel* level);
    static void FillWindows(KvLevel* level);
    // Applies a local viewport position to one layer's window.
    static void RecenterWindow(KvLevel* level, i32 layer, i32 x, i32 y);
    static void StreamOtherPlayerWindow(KvLevel* level, i32 player);
    // Right and bottom exclusive, in pixels: whether the rectangle's tiles
    // meet the player's window on the layer.
    static i32 IsRectInPlayerWindow(const KvLevel* level, i32 player, i32 layer, i32 left, i32 right, i32 top,
                                    i32 bottom);
    static KvViewportPos GetDrawViewport(const KvLevel* level, i32 player, i32 layer, bool delayed);
    // Stamps the inclusive tile range of one instance into a layer's ring.
    static void StampBlock(KvLevel* level, const KvBlockInst* instance, i32 x0, i32 y0, i32 x1, i32 y1,
                           KvTileCell* cells);
    // The ring cell of tile (x, y) of a layer.
    static KvTileCell* CellAt(const KvLevel* level, i32 layer, i32 x, i32 y);
    static void CreateViewHistory(KvLevel* level);

    // ---- Update and drawing ----
    static void Update(KvLevel* level, KvFixed dt);
    static void AdvanceBlockAnimations(KvLevel* level, KvFixed dt);
    static void PrepareDraw(KvLevel* level, KvFixed dt);
    static void DrawLayer(KvLevel* level, i32 layer);
    // Exact, case-sensitive; -1 for null or an unknown name.
    static i32 FindLayer(const KvLevel* level, const char16_t* name);
    // Null for an index outside the layers.
    static const char16_t* GetLayerName(const KvLevel* level, i32 index);
    // The level definition's string at a pool offset.
    static const char16_t* String(const KvLevel* level, u32 offset);

    // ---- Collision tags ----
    // The tag's id in the level's table while the level starts; once the
    // table is frozen every name gets kNoTag, which matches no tag.
    static u32 InternCollisionTag(KvLevel* level, const char16_t* name);
    // The name of a tag id of the frozen table; null for kNoTag.
    static const char16_t* CollisionTagName(const KvLevel* level, u32 id);
    static void CollectTagsAtTile(KvLevel* level, i32 layer, i32 x, i32 y, KvTileTagSet* out);
    // Right and bottom exclusive, in pixels.
    static void CollectTagsInRect(KvLevel* level, i32 layer, i32 left, i32 right, i32 top, i32 bottom,
                                  KvTileTagSet* out);

    // ---- Tile lookup ----
    // The tile's collision tags: the top entry of its window cell, or a
    // cache record read from the grid outside the window. Valid until the
    // next lookup or window move.
    static const KvTileEntry* GetTileEntry(KvLevel* level, i32 layer, i32 x, i32 y);
    static void AllocTileCache(KvLevel* level);
    // The entry holding the tile, or -1 with the least recently used entry's index in *lru.
    static i32 FindTileCacheEntry(const KvLevel* level, i32 x, i32 y, i32* lru);
    static void FillTileCacheEntry(KvLevel* level, i32 x, i32 y, i32 entry);

    // ---- Placements (spawning comes with the characters) ----
    static void ActivateInstance(KvLevel* level, KvCharacterInst* placement);
    static void SpawnLevelLoads(KvLevel* level);
    static void UpdateOnScreenSpawn(KvLevel* level, KvCharacterInst* placement);
    static void DespawnOutOfWindow(KvLevel* level);
    // The placements of a layer whose tile lies in the inclusive tile range
    // are activated; viewCheck gives each the view check too.
    static void ActivateInRange(KvLevel* level, i32 layer, i32 x0, i32 y0, i32 x1, i32 y1, bool viewCheck);
};

// Sets the target viewport of one layer (null or empty name: every layer) for a player.
void SetViewportPosition(KvLevel* level, KvVector position, const char16_t* layer, i32 player);
void SetSpawningEnabled(KvLevel* level, i32 enabled);
// The level-music routine: stops the level's music and starts the named sound (null: none).
void PlayLevelMusic(KvLevel* level, const char16_t* name);
// The name of the level's song; null without one.
const char16_t* GetDefaultLevelMusic(const KvLevel* level);
// The bounds of the initial animation of a placement's character type:
// false while the type has none (the box is then the placement's position).
bool GetPlacementBounds(const KvCharacterInst* placement, KvAnimationBounds* bounds);
// The drawer the game view draws the running level with.
const KvLevelDrawer* LevelsDrawer();
