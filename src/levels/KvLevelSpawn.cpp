// The placements' side of the level: activation by the windows and at level
// start, the view check, despawning and the spawning switch. A placement
// spawns a character of its type by the type's spawn policy; its character
// then lives until the type's destruction policy (or a script) removes it.

#include "levels/KvLevel.h"

#include "characters/KvCharacterManager.h"
#include "characters/KvCharacterType.h"
#include "engine/KvApp.h"
#include "graphics/KvGraphics.h"
#include "levels/KvLevelParts.h"
#include "tweak/KvEditorPlacement.h"

namespace {

KvSpawnPolicy PolicyOf(const KvCharacterInst* placement) {
    return GetCharacterTypeSpawnPolicy(placement->typeUid);
}

void SpawnOrDefer(KvLevel* level, KvCharacterInst* placement) {
    if (level->spawningDisabled != 0) {
        placement->flags |= KvCharacterInst::kDeferred;
    } else {
        KvCharacterManager::SpawnForPlacement(TheApp()->characters, placement);
    }
}

// The players whose windows and views count: every player on the host, the
// local one on a client.
i32 FirstPlayer() {
    return KvLevelParts::IsHost() ? 0 : KvLevelParts::LocalPlayer();
}

i32 LastPlayer() {
    return KvLevelParts::IsHost() ? KvLevelParts::PeerCount() : KvLevelParts::LocalPlayer();
}

bool InPlayerView(const KvLevel* level, const KvCharacterInst* placement, i32 player) {
    if (level->appliedViewports[player] == nullptr || placement->layer < 0 ||
        placement->layer >= level->definition->layerCount) {
        return false;
    }
    const KvViewportPos v = level->appliedViewports[player][placement->layer];
    const i64 w = KvView::width;
    const i64 h = KvView::height;
    return placement->boxRight >= v.x && placement->boxLeft < v.x + w && placement->boxBottom >= v.y &&
           placement->boxTop < v.y + h;
}

}

void KvLevel::ActivateInstance(KvLevel* level, KvCharacterInst* placement) {
    if ((placement->flags & KvCharacterInst::kActive) != 0) {
        return;
    }
    placement->nextActive = level->activePlacements;
    level->activePlacements = placement;
    placement->flags |= KvCharacterInst::kActive;
    const KvSpawnPolicy policy = PolicyOf(placement);
    if (policy == KvSpawnPolicy::EnterPlayerArea || policy == KvSpawnPolicy::LevelLoads) {
        SpawnOrDefer(level, placement);
    }
}

void KvLevel::SpawnLevelLoads(KvLevel* level) {
    KvLevelDef* def = level->definition;
    for (i32 i = 0; i < def->placementCount; ++i) {
        KvCharacterInst* placement = &def->placements[i];
        if (PolicyOf(placement) == KvSpawnPolicy::LevelLoads) {
            ActivateInstance(level, placement);
        }
    }
}

void KvLevel::UpdateOnScreenSpawn(KvLevel* level, KvCharacterInst* placement) {
    bool inView = false;
    for (i32 p = FirstPlayer(); p <= LastPlayer() && !inView; ++p) {
        inView = InPlayerView(level, placement, p);
    }
    if (!inView) {
        placement->flags &= ~(KvCharacterInst::kInView | KvCharacterInst::kDeferred);
        return;
    }
    if ((placement->flags & KvCharacterInst::kInView) == 0) {
        SpawnOrDefer(level, placement);
        placement->flags |= KvCharacterInst::kInView;
    }
}

void KvLevel::DespawnOutOfWindow(KvLevel* level) {
    // Placements are packed records that may lie at any byte address, so the
    // list is walked with the previous record rather than the address of its link.
    KvCharacterInst* previous = nullptr;
    KvCharacterInst* placement = level->activePlacements;
    while (placement != nullptr) {
        KvCharacterInst* next = placement->nextActive;
        const KvSpawnPolicy policy = PolicyOf(placement);
        bool inWindow = policy == KvSpawnPolicy::LevelLoads;
        for (i32 p = FirstPlayer(); p <= LastPlayer() && !inWindow; ++p) {
            inWindow = IsRectInPlayerWindow(level, p, placement->layer, placement->x, placement->x, placement->y,
                                            placement->y) != 0;
        }
        if (inWindow) {
            if (policy == KvSpawnPolicy::EnterPlayerView) {
                UpdateOnScreenSpawn(level, placement);
            }
            previous = placement;
            placement = next;
            continue;
        }
        if (previous != nullptr) {
            previous->nextActive = next;
        } else {
            level->activePlacements = next;
        }
        placement->nextActive = nullptr;
        placement->flags &= ~(KvCharacterInst::kActive | KvCharacterInst::kInView | KvCharacterInst::kDeferred);
        placement = next;
    }
}

namespace {

// One placement whose tile may lie in the tile range: the first fill gives
// every placement in the window the view check; a window move activates
// only those not active yet.
void ActivateIfInRange(KvLevel* level, KvCharacterInst* placement, i32 shift, i32 x0, i32 y0, i32 x1, i32 y1,
                       bool viewCheck) {
    if (PolicyOf(placement) == KvSpawnPolicy::Never) {
        return;
    }
    const i32 x = placement->x >> shift;
    const i32 y = placement->y >> shift;
    if (x < x0 || x > x1 || y < y0 || y > y1) {
        return;
    }
    if (viewCheck) {
        KvLevel::ActivateInstance(level, placement);
        KvLevel::UpdateOnScreenSpawn(level, placement);
    } else if ((placement->flags & KvCharacterInst::kActive) == 0) {
        KvLevel::ActivateInstance(level, placement);
    }
}

}

void KvLevel::ActivateInRange(KvLevel* level, i32 layer, i32 x0, i32 y0, i32 x1, i32 y1, bool viewCheck) {
    KvLevelDef* def = level->definition;
    const i32 shift = KvLevelParts::TileShift(level);
    for (i32 i = 0; i < def->placementCount; ++i) {
        KvCharacterInst* placement = &def->placements[i];
        if (placement->layer == layer) {
            ActivateIfInRange(level, placement, shift, x0, y0, x1, y1, viewCheck);
        }
    }
    // The editor's placed characters count on every layer's window.
    for (KvPlacedCharacter* node = KvEditorPlacements::characterHead; node != nullptr; node = node->next) {
        ActivateIfInRange(level, &node->placement, shift, x0, y0, x1, y1, viewCheck);
    }
}

void SetSpawningEnabled(KvLevel* level, i32 enabled) {
    if (level->spawningDisabled != 0 && enabled != 0) {
        for (KvCharacterInst* placement = level->activePlacements; placement != nullptr;
             placement = placement->nextActive) {
            if ((placement->flags & KvCharacterInst::kDeferred) != 0) {
                KvCharacterManager::SpawnForPlacement(TheApp()->characters, placement);
                placement->flags &= ~KvCharacterInst::kDeferred;
            }
        }
    }
    level->spawningDisabled = enabled == 0 ? 1 : 0;
}

bool GetPlacementBounds(const KvCharacterInst* placement, KvAnimationBounds* bounds) {
    const KvCharacterTypeEntry* entry = FindCharacterTypeEntry(placement->typeUid);
    if (entry == nullptr || entry->type == nullptr) {
        return false;
    }
    const KvBoundsUnion u =
        KvCharacterType::GetAnimationBounds(entry->type, KvCharacterType::GetInitialAnimation(entry->type, placement));
    *bounds = {u.left, u.right, u.top, u.bottom};
    return true;
}
