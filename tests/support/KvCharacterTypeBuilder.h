#pragma once
// Character type fixtures: a CharacterTypeBuilder describes a type as plain
// C++ values and gives it as character XML text, the form the engine's
// loader reads. Defaults make a scriptless type that never spawns by itself,
// with one animation "a" of one cell "c" (one 16 x 16 chunk of texture 1
// anchored at its bottom centre) and one 16 x 16 bound.

#include "core/KvTypes.h"

#include <string>
#include <utility>
#include <vector>

namespace kvchar {

struct ChunkSpec {
    i32 x = 0;                  // source rectangle, game pixels of the texture
    i32 y = 0;
    i32 width = 16;
    i32 height = 16;
    i32 destX = -8;
    i32 destY = -16;
    i32 flags = 0;
    u32 texture = 1;            // a texture uid
};

struct CellSpec {
    std::string name = "c";
    std::vector<ChunkSpec> chunks{ChunkSpec{}};
};

struct BoundSpec {
    i32 x = -8;
    i32 y = -16;
    i32 w = 16;
    i32 h = 16;
    std::vector<std::string> tags;
};

struct CellInstSpec {
    std::string cell = "c";
    i32 duration = 15;          // 1/60 s
    i32 scriptCallUid = -1;
    std::vector<BoundSpec> bounds{BoundSpec{}};
};

struct AnimationSpec {
    std::string name = "a";
    i32 loopTarget = 0;
    std::vector<CellInstSpec> insts{CellInstSpec{}};
};

class CharacterTypeBuilder {
public:
    std::string name = "thing";
    std::vector<u32> textures{1};
    i32 scriptUid = -1;
    i32 initialStateUid = -1;
    std::string destructionPolicy = "Never";
    std::string spawnPolicy = "Never";
    std::vector<std::pair<std::string, std::string>> values;       // runtime_init_values {name, value}
    std::vector<std::pair<i32, std::string>> properties;           // script_property_values
    std::vector<std::pair<u32, std::string>> swaps;                // color_swap_defaults {uid, target}
    std::vector<CellSpec> cells{CellSpec{}};
    std::vector<AnimationSpec> animations{AnimationSpec{}};

    // Every bound of every cell instance gets these tags.
    void TagAllBounds(const std::vector<std::string>& tags);
    // The character XML (8-bit text, no declaration).
    std::string Xml(i32 revision = 1) const;
};

}
