// The editor's lists of placed blocks and placed characters: adding,
// querying, erasing and respawning their nodes in the running level.

#include "tweak/KvEditor.h"

#include "characters/KvCharacter.h"
#include "characters/KvCharacterManager.h"
#include "characters/KvCharacterType.h"
#include "core/KvFixed.h"
#include "core/KvString.h"
#include "engine/KvApp.h"
#include "levels/KvLevel.h"
#include "script/runtime/KvScriptLog.h"

#include <cstdlib>

namespace {

using P = KvCharacterInst;
using L = KvEditorPlacements;

// Cleared by Deactivate when a placement leaves play. The other bits of flags stay as they are
// there; RespawnPlacedCharacters clears those itself.
constexpr u32 kRunFlags = P::kActive | P::kInView | P::kDeferred;

// The tile of a pixel position: division toward zero by the tile size.
bool TileOf(const KvLevel* level, i32 x, i32 y, i32* tx, i32* ty) {
    // The tile size is a divisor, so zero or less is refused together with a missing level or
    // definition. On false the outputs are not written, and callers must return before reading
    // them.
    if (level == nullptr || level->definition == nullptr || level->definition->tileSize <= 0) {
        return false;
    }
    *tx = x / level->definition->tileSize;
    *ty = y / level->definition->tileSize;
    // Several pixel positions share one tile: with a tile size of 32, x = 32 and x = 48 both give
    // tile 1, so they name the same placed block.
    return true;
}

// Layer 0's window filled again, now with every placed block: its origin
// is moved a whole window away so that the recentring on the local view
// finds every column exposed.
void RefillFirstLayer(KvLevel* level) {
    // originX and appliedViewports[0] are read without further tests below, so a level whose
    // window is not set up yet is left alone.
    if (level->definition == nullptr || level->definition->layerCount <= 0 || level->originX == nullptr ||
        level->appliedViewports[0] == nullptr) {
        return;
    }
    level->originX[0] += level->windowColumns;
    const KvViewportPos view = level->appliedViewports[0][0];
    KvLevel::RecenterWindow(level, 0, view.x, view.y);
}

// Out of the level's active list, with its run-time flags cleared.
void Deactivate(KvLevel* level, P* placement) {
    // The walk is skipped for a placement without kActive. The flags must therefore still be
    // intact on entry; clearing them first would leave the record linked in the level's list.
    if ((placement->flags & P::kActive) != 0) {
        // Placements are packed records at any byte address: the list is
        // walked with the previous record, never through the address of a link.
        P* previous = nullptr;
        for (P* p = level->activePlacements; p != nullptr; previous = p, p = p->nextActive) {
            if (p == placement) {
                if (previous != nullptr) {
                    previous->nextActive = placement->nextActive;
                } else {
                    level->activePlacements = placement->nextActive;
                }
                break;
            }
        }
    }
    placement->flags &= ~kRunFlags;
    placement->nextActive = nullptr;
}

// Marks the character and reaps at once, so that it is gone on return and the caller may free or
// reuse its placement. The pointer must not be used afterwards. Null does nothing.
void DestroyNow(KvCharacter* c) {
    if (c == nullptr) {
        return;
    }
    c->destroyed = 1;
    KvCharacterManager::ReapDestroyed(TheApp()->characters);
}

// The removal loops unlink nodes without tracking the tail, so it is found again from the head.
// Without this the next append could write through a freed node. An empty list gives a null tail.
template <typename Node>
void FixTail(Node* head, Node** tail) {
    *tail = head;
    while (*tail != nullptr && (*tail)->next != nullptr) {
        *tail = (*tail)->next;
    }
}

}

// ---- Adding ----

void KvEditor::AddPlacedBlock(KvLevel* level, i32 x, i32 y, i32 blockIndex) {
    i32 tx;
    i32 ty;
    // These tests cover what InstanceIn checks too, which is why its result can be ignored further
    // down. Whether the tile is already taken is not tested here; IsCellOccupied answers that.
    if (!TileOf(level, x, y, &tx, &ty) || blockIndex < 0 || blockIndex >= level->definition->blockCount) {
        return;
    }
    // Zeroed memory leaves next null, so the node ends the list as soon as it is linked.
    // RemovePlacedBlocksAt or FreePlacements frees it.
    KvPlacedBlock* node = static_cast<KvPlacedBlock*>(std::calloc(1, sizeof(KvPlacedBlock)));
    if (node == nullptr) {
        std::abort();
    }
    node->blockIndex = blockIndex;
    // Block instances are positioned in tiles, not pixels: x = 40 with a tile size of 16 is stored
    // as 2.
    node->inst.x = tx;
    node->inst.y = ty;
    node->inst.flags = 0;
    node->inst.layer = 0;
    L::InstanceIn(node, level->definition);
    if (L::blockTail != nullptr) {
        L::blockTail->next = node;
    } else {
        L::blockHead = node;
    }
    L::blockTail = node;
    // Comes after the linking, because the refill takes the placed blocks from the list.
    RefillFirstLayer(level);
}

void KvEditor::AddPlacedCharacter(KvLevel* level, i32 cellX, i32 cellY, i32 offsetX, i32 offsetY,
                                  const char16_t* typeName) {
    if (level == nullptr || level->definition == nullptr) {
        return;
    }
    // A negative index means an unknown name. This is settled before anything is allocated, so a
    // failed lookup leaves the list and the serial unchanged.
    const i32 typeIndex = FindCharacterTypeIndex(typeName);
    const KvCharacterTypeEntry* entry =
        typeIndex >= 0 ? &kvCharacterTypes.entries[typeIndex] : nullptr;
    if (entry == nullptr) {
        KvScriptLog::Format(KvScriptLog::kWarn, u"Unknown character type: '%s'", typeName != nullptr ? typeName : u"");
        return;
    }
    KvPlacedCharacter* node = static_cast<KvPlacedCharacter*>(std::calloc(1, sizeof(KvPlacedCharacter)));
    if (node == nullptr) {
        std::abort();
    }
    // The cell is kept apart from the placement's position, which has the offset added.
    // IsCellOccupied compares the cell, so the offset cannot make a painted cell look free.
    node->cellX = cellX;
    node->cellY = cellY;
    P* placement = &node->placement;
    placement->typeUid = entry->uid;
    placement->x = cellX + offsetX;
    placement->y = cellY + offsetY;
    // The empty text: the terminator of the pool's first string.
    placement->instanceTag = static_cast<u32>(LengthW(level->strings));
    // Numbering continues after the level's own placements: with 40 of them and a serial of 2 the
    // number is 42, plus the marker bit. The serial is not lowered on removal, so an erased
    // character's number is not handed out again in that level.
    placement->instanceId =
        (static_cast<u32>(level->definition->placementCount) + L::characterSerial) | P::kInstanceIdBit;
    L::characterSerial += 1;

    // In the order left, right, top, bottom, with right and bottom exclusive. This single pixel
    // stands when the type has no record or its animation gives an empty box.
    KvAnimationBounds bounds = {0, 1, 0, 1};
    const KvCharacterType* type = entry->type;
    if (type != nullptr) {
        const KvBoundsUnion u =
            KvCharacterType::GetAnimationBounds(type, KvCharacterType::GetInitialAnimation(type, placement));
        if (u.right > u.left && u.bottom > u.top) {
            bounds = {u.left, u.right, u.top, u.bottom};
        }
    }
    // The exclusive right and bottom edges become inclusive ones: x = 100 with bounds -8 to 8
    // gives 92 to 107, and the default bounds give 100 to 100.
    placement->boxLeft = placement->x + bounds.left;
    placement->boxRight = placement->x + bounds.right - 1;
    placement->boxTop = placement->y + bounds.top;
    placement->boxBottom = placement->y + bounds.bottom - 1;

    if (L::characterTail != nullptr) {
        L::characterTail->next = node;
    } else {
        L::characterHead = node;
    }
    L::characterTail = node;
    // Last, since the level works on this very record, not on the locals: type, position, id and
    // box must be filled in by now. The node must stay at its address while it is active.
    KvLevel::ActivateInstance(level, placement);
}

// ---- Queries ----

bool KvEditor::HasPlacedBlockAt(const KvLevel* level, i32 x, i32 y) {
    i32 tx;
    i32 ty;
    if (!TileOf(level, x, y, &tx, &ty)) {
        return false;
    }
    // Compared in tiles, so any pixel inside a block's tile finds it, not just the corner it was
    // painted at.
    for (const KvPlacedBlock* n = L::blockHead; n != nullptr; n = n->next) {
        if (n->inst.x == tx && n->inst.y == ty) {
            return true;
        }
    }
    return false;
}

bool KvEditor::IsCellOccupied(i32 cellX, i32 cellY) {
    if (HasPlacedBlockAt(TheApp()->level, cellX, cellY)) {
        return true;
    }
    // Characters match by the exact cell they were painted in. One that has since walked away
    // still occupies that cell, and the cell it walked to does not count as taken.
    for (const KvPlacedCharacter* n = L::characterHead; n != nullptr; n = n->next) {
        if (n->cellX == cellX && n->cellY == cellY) {
            return true;
        }
    }
    return false;
}

// ---- Removing ----

void KvEditor::RemovePlacedBlocksAt(KvLevel* level, i32 x, i32 y) {
    i32 tx;
    i32 ty;
    if (!TileOf(level, x, y, &tx, &ty)) {
        return;
    }
    bool removed = false;
    // link points at the pointer leading to the current node, either the head or a next field, so
    // removing the first node needs no special case.
    for (KvPlacedBlock** link = &L::blockHead; *link != nullptr;) {
        KvPlacedBlock* n = *link;
        if (n->inst.x == tx && n->inst.y == ty) {
            *link = n->next;
            // link stays put after a removal, because it already leads to the following node.
            // Several blocks on one tile all go in one pass.
            std::free(n);
            removed = true;
        } else {
            link = &n->next;
        }
    }
    FixTail(L::blockHead, &L::blockTail);
    // The refill redoes the whole window of layer 0, so it is skipped when nothing was removed.
    if (removed) {
        RefillFirstLayer(level);
    }
}

void KvEditor::RemovePlacedCharactersAt(KvLevel* level, i32 x, i32 y) {
    if (level == nullptr) {
        return;
    }
    // Hits are tested against the live character's present position, not its cell. A placement
    // with no spawned character cannot be hit and stays in the list.
    for (KvPlacedCharacter** link = &L::characterHead; *link != nullptr;) {
        KvPlacedCharacter* n = *link;
        KvCharacter* c = n->placement.spawned;
        KvPixelBox box;
        bool hit = false;
        if (c != nullptr && KvCharacter::GetCellChunkBounds(c, &box)) {
            const KvVector position = KvCharacter::GetPosition(c);
            const i32 cx = position.x.whole;
            const i32 cy = position.y.whole;
            // Left and top are inclusive, right and bottom exclusive: at position 100 a box from
            // -8 to 8 is hit from 92 to 107.
            hit = cx + box.left <= x && x < cx + box.right && cy + box.top <= y && y < cy + box.bottom;
        }
        if (!hit) {
            link = &n->next;
            continue;
        }
        *link = n->next;
        // The level's active list links straight to this record, so it must be taken out before
        // the node is freed.
        Deactivate(level, &n->placement);
        // The reap clears the placement's link to its character before the node goes.
        DestroyNow(c);
        std::free(n);
    }
    FixTail(L::characterHead, &L::characterTail);
}

// Blocks are looked up by cell and characters by the exact pointer point, since a character can
// stand anywhere across cells. One call can remove both. Both removals return early on a null
// level.
void KvEditor::EraseAt(i32 cellX, i32 cellY, i32 pointX, i32 pointY) {
    KvLevel* level = TheApp()->level;
    RemovePlacedBlocksAt(level, cellX, cellY);
    RemovePlacedCharactersAt(level, pointX, pointY);
}

// ---- Respawning ----

void KvEditor::RespawnPlacedCharacters(KvLevel* level) {
    if (level == nullptr || level->definition == nullptr) {
        return;
    }
    for (KvPlacedCharacter* n = L::characterHead; n != nullptr; n = n->next) {
        P* placement = &n->placement;
        // Read before Deactivate, which clears the flag.
        const bool wasActive = (placement->flags & P::kActive) != 0;
        Deactivate(level, placement);
        KvCharacter* c = placement->spawned;
        // The stored pointer may outlast its character, so the manager is asked whether it still
        // holds it before anything is written through it.
        if (c != nullptr && KvCharacterManager::Contains(TheApp()->characters, c)) {
            DestroyNow(c);
        }
        placement->flags = 0;
        placement->spawned = nullptr;
        placement->nextActive = nullptr;
        // Placements that were not active are reset but not started here.
        if (!wasActive) {
            continue;
        }
        KvLevel::ActivateInstance(level, placement);
    }
}

// ---- Freeing ----

void KvEditor::FreePlacements() {
    // Frees the nodes alone: active lists and spawned characters are not touched, so no level may
    // use these records any more. The head moves on before each free.
    while (L::blockHead != nullptr) {
        KvPlacedBlock* n = L::blockHead;
        L::blockHead = n->next;
        std::free(n);
    }
    while (L::characterHead != nullptr) {
        KvPlacedCharacter* n = L::characterHead;
        L::characterHead = n->next;
        std::free(n);
    }
    // With null tails a later add starts a new list instead of appending to freed memory.
    L::blockTail = nullptr;
    L::characterTail = nullptr;
}
