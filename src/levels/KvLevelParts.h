#pragma once
// Helpers the level object's source files share: tile arithmetic, the
// pointers level start writes over indices, and the players the level
// serves.

#include "core/KvTypes.h"
#include "levels/KvLevel.h"

#include <cstdint>

namespace KvLevelParts {

// log2(tile_size): tile = pixel >> shift rounds towards minus infinity.
inline i32 TileShift(const KvLevel* level) {
    return __builtin_ctz(static_cast<u32>(level->definition->tileSize));
}

// The block of an instance, after level start.
inline KvBlock* InstanceBlock(const KvBlockInst* instance) {
    return reinterpret_cast<KvBlock*>(static_cast<uintptr_t>(instance->block));
}

// The texture record of a tile, after level start; null for none.
inline KvLevelTexture* TileTexture(const KvTile* tile) {
    return reinterpret_cast<KvLevelTexture*>(static_cast<uintptr_t>(tile->texture));
}

inline i32 FloorMod(i32 value, i32 modulus) {
    const i32 r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// The network layer's players: this engine's index, and whether it is the host.
i32 LocalPlayer();
bool IsHost();
i32 PeerCount();

}
