#pragma once
// The blocks and characters painted with the in-game editor. They are not
// written into the level's data: they live in two engine-wide lists whose
// nodes carry the records the level uses for its own block instances and
// placements, so that the level stamps and spawns them like its own. The
// lists outlive level changes; nodes come from the C runtime heap, one by
// one, and are owned by their list. The operations on them are KvEditor's
// (tweak/KvEditor.h); this header is only the data, so that the level can
// read the lists without the GUI.
//
// A placed block keeps the index of its block in the level it was painted
// in; the block record is looked up again in the running level whenever it
// is stamped (InstanceIn), so that a level change never leaves a node
// pointing into an unloaded level.

#include "core/KvTypes.h"
#include "levels/KvLevelDef.h"

#include <cstddef>
#include <cstdint>

struct KvPlacedBlock {
    KvPlacedBlock* next;
    KvBlockInst inst;               // block = the KvBlock* (as the level's own after start); layer 0, flags 0
    i32 blockIndex;                 // index of the block in the level's block table
};
static_assert(sizeof(void*) != 4 || offsetof(KvPlacedBlock, inst) == 4, "placed block node");

struct KvPlacedCharacter {
    KvPlacedCharacter* next;
    KvCharacterInst placement;
    i32 cellX;                      // the editor cell it was painted in, game pixels, before its offset
    i32 cellY;
};
static_assert(sizeof(void*) != 4 || offsetof(KvPlacedCharacter, placement) == 4, "placed character node");

struct KvEditorPlacements {
    static inline KvPlacedBlock* blockHead = nullptr;
    static inline KvPlacedBlock* blockTail = nullptr;
    static inline KvPlacedCharacter* characterHead = nullptr;
    static inline KvPlacedCharacter* characterTail = nullptr;
    // Placed characters ever added; makes every placed character's instance id distinct.
    static inline u32 characterSerial = 0;

    // The block instance to stamp for a node in the running level, its block
    // record and size taken from that level's block table by the node's
    // index; null when the level has no block of that index.
    static const KvBlockInst* InstanceIn(KvPlacedBlock* node, const KvLevelDef* def) {
        if (def == nullptr || node->blockIndex < 0 || node->blockIndex >= def->blockCount) {
            return nullptr;
        }
        const KvBlock* block = &def->blocks[node->blockIndex];
        node->inst.block = static_cast<u32>(reinterpret_cast<uintptr_t>(block));
        node->inst.width = block->width;
        node->inst.height = block->height;
        return &node->inst;
    }

    // A level reset: every placed character becomes a fresh placement (its
    // run-time flags, spawned character and active-list link cleared).
    static void ClearRuntimeState() {
        for (KvPlacedCharacter* n = characterHead; n != nullptr; n = n->next) {
            n->placement.flags = 0;
            n->placement.spawned = nullptr;
            n->placement.nextActive = nullptr;
        }
    }
};
