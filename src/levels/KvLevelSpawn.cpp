// The placements' side of the level: activation by the windows, the view
// check, despawning and the spawning switch. Placements spawn characters of
// their types by the types' spawn policies; until the character types exist
// no placement has a policy, so none is activated, and a placement's box is
// the pixel at its position.

#include "levels/KvLevel.h"

void KvLevel::ActivateInstance(KvLevel* level, KvCharacterInst* placement) {}

void KvLevel::SpawnLevelLoads(KvLevel* level) {}

void KvLevel::UpdateOnScreenSpawn(KvLevel* level, KvCharacterInst* placement) {}

void KvLevel::DespawnOutOfWindow(KvLevel* level) {}

void KvLevel::ActivateInRange(KvLevel* level, i32 layer, i32 x0, i32 y0, i32 x1, i32 y1, bool viewCheck) {}

void SetSpawningEnabled(KvLevel* level, i32 enabled) {
    level->spawningDisabled = enabled == 0 ? 1 : 0;
}

bool GetPlacementBounds(const KvCharacterInst* placement, KvAnimationBounds* bounds) {
    return false;
}
