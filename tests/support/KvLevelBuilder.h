#pragma once
// Level fixtures for tests and benchmarks. A LevelBuilder describes a level
// as plain C++ values and gives it either as level XML text or as the
// KvLevelDef block itself, laid out part by part the way the loader lays it
// out. The block is built by its own, simpler rules (a cell's tiles form a
// stack that an opaque tile empties first), so comparing it with what the
// loader makes of the XML checks the loader.
//
// Which source cells have transparency is the builder's set; fake textures
// made from it (MakeFakeTexture) answer CellHasTransparency the same way.

#include "core/KvTypes.h"

#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

struct KvGraphics;
struct KvGraphicsResource;
struct KvLevel;
struct KvLevelDef;

namespace kvlevel {

struct BuilderTile {
    i32 x;                  // cell in the block
    i32 y;
    i32 xTile;              // source cell in the texture, tiles
    i32 yTile;
    u32 flags = 0;
    u32 textureUid = 1;
};

struct BuilderBlock {
    i32 width = 1;
    i32 height = 1;
    i32 frameRate = 1;
    std::vector<std::string> tags;
    std::vector<std::vector<BuilderTile>> frames;
};

struct BuilderInst {
    i32 block;
    i32 x;
    i32 y;
    u32 flags = 0;
    i32 layer = 0;
};

struct BuilderPlacement {
    u32 typeUid = 1;
    i32 x = 0;
    i32 y = 0;
    u32 flags = 0;
    i32 layer = 0;
    std::string tag;
    std::vector<std::pair<std::string, std::string>> props;
    std::vector<std::pair<u32, std::string>> vars;
    std::vector<std::pair<u32, std::string>> swaps;
};

class LevelBuilder {
public:
    i32 tileSize = 16;
    i32 songUid = 0;
    i32 red = 0;
    i32 green = 0;
    i32 blue = 0;
    std::vector<u32> textures{1};
    std::vector<std::string> layers{"base"};
    std::vector<BuilderBlock> blocks;
    std::vector<BuilderInst> insts;
    std::vector<BuilderPlacement> placements;
    // (texture uid, xTile, yTile) of the source cells with transparency; the rest are opaque.
    std::set<std::tuple<u32, i32, i32>> transparentCells;

    // A block of w x h cells whose single frame fills every cell from the
    // source row yTile, columns xTile, xTile + 1, ...; returns its index.
    i32 AddFilledBlock(i32 w, i32 h, i32 xTile, i32 yTile, std::vector<std::string> tags = {}, u32 uid = 1);
    void AddInst(i32 block, i32 x, i32 y, u32 flags = 0, i32 layer = 0);
    void SetTransparent(i32 xTile, i32 yTile, u32 uid = 1);
    bool IsTransparent(u32 uid, i32 xTile, i32 yTile) const;

    // The level XML (8-bit text, no declaration).
    std::string Xml(i32 revision = 1) const;
    // The block, from the General Pool's low end with tag 3; its bytes in *size.
    KvLevelDef* Build(u32* size) const;
    // Build, then the level object takes the block and starts it.
    void Start(KvLevel* level) const;
};

// A texture of the builder's transparency for uid, as a General Pool block
// (tag 4) the texture table can own: its tile map has one entry per 8 x 8
// game pixels, over every source cell the builder's tiles use.
KvGraphicsResource* MakeFakeTexture(const LevelBuilder& builder, u32 uid);
// Fills the graphics object's texture table with a fake texture for each
// of the builder's textures (and for each uid its tiles name), replacing
// the table.
void InstallFakeTextures(KvGraphics* graphics, const LevelBuilder& builder);
void FreeFakeTextureTable(KvGraphics* graphics);

}
