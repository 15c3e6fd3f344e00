// Level fixtures: XML text and directly built KvLevelDef blocks.

#include "support/KvLevelBuilder.h"

#include "core/KvHeap.h"
#include "core/KvNameHash.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvTextureData.h"
#include "graphics/KvTextureTable.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelDef.h"
#include "support/KvRecordingRenderer.h"

#include <cstring>
#include <map>

namespace kvlevel {

namespace {

// Turns a LevelBuilder's plain values into level XML or into one packed KvLevelDef block, and
// makes textures whose transparency matches. Build first interns the strings and resolves each
// cell's tile stack, then adds up the sizes, then fills the block with a pointer that moves over
// it part by part. The sizing and the filling must agree byte for byte, so a change to one needs
// the same change in the other. IsTransparent feeds both the block's tiles and the fake textures'
// tile maps, which keeps the two consistent.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Interned strings in first-use order, each followed by a 0.
struct Pool {
    // Offsets into this text count 16-bit units, not bytes; the byte size is twice the unit count.
    std::u16string units;
    std::map<std::u16string, u32> offsets;

    u32 Intern(const std::string& text) {
        const std::u16string wide = Wide(text);
        const auto found = offsets.find(wide);
        if (found != offsets.end()) {
            return found->second;
        }
        // The offset is taken before the text is appended. Interning "ab" and then "c" gives 0 and
        // 3, and "ab" again gives 0 without growing the pool.
        const u32 offset = static_cast<u32>(units.size());
        units += wide;
        units.push_back(0);
        offsets[wide] = offset;
        return offset;
    }
};

// A block's tiles per frame and cell, bottom first.
using Stacks = std::vector<std::vector<std::vector<KvTile>>>;

std::string Element(const char* name, long long value) {
    return "<" + std::string(name) + ">" + std::to_string(value) + "</" + name + ">";
}

// Text with the dialect's entities for the characters markup uses.
std::string Element(const char* name, const std::string& text) {
    std::string escaped;
    for (char c : text) {
        // Each character is escaped on its own, so the & of an entity just written is not escaped
        // a second time.
        escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    }
    return "<" + std::string(name) + ">" + escaped + "</" + name + ">";
}

}

i32 LevelBuilder::AddFilledBlock(i32 w, i32 h, i32 xTile, i32 yTile, std::vector<std::string> tags, u32 uid) {
    BuilderBlock block;
    block.width = w;
    block.height = h;
    block.tags = std::move(tags);
    block.frames.emplace_back();
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            // The texture column and row advance with the cell: xTile 4 and yTile 2 give cell (1,
            // 0) the source (5, 2) and cell (0, 1) the source (4, 3).
            block.frames[0].push_back({x, y, xTile + x, yTile + y, 0, uid});
        }
    }
    blocks.push_back(block);
    return static_cast<i32>(blocks.size()) - 1;
}

void LevelBuilder::AddInst(i32 block, i32 x, i32 y, u32 flags, i32 layer) {
    insts.push_back({block, x, y, flags, layer});
}

void LevelBuilder::SetTransparent(i32 xTile, i32 yTile, u32 uid) {
    transparentCells.insert({uid, xTile, yTile});
}

bool LevelBuilder::IsTransparent(u32 uid, i32 xTile, i32 yTile) const {
    return transparentCells.count({uid, xTile, yTile}) != 0;
}

std::string LevelBuilder::Xml(i32 revision) const {
    // Each list carries a count attribute taken from the same vector its elements are written
    // from, so the two cannot disagree. Values go out as the builder holds them, without the
    // adjustments Build makes.
    std::string x = "<level revision=\"" + std::to_string(revision) + "\">";
    x += Element("tile_size", tileSize) + Element("song_uid", songUid);
    x += "<bg_color>" + Element("r", red) + Element("g", green) + Element("b", blue) + "</bg_color>";
    x += "<textures count=\"" + std::to_string(textures.size()) + "\">";
    for (u32 uid : textures) {
        x += Element("t", uid);
    }
    x += "</textures><layers count=\"" + std::to_string(layers.size()) + "\">";
    for (const std::string& name : layers) {
        x += Element("l", name);
    }
    x += "</layers><blocks count=\"" + std::to_string(blocks.size()) + "\">";
    for (const BuilderBlock& block : blocks) {
        x += "<b>" + Element("width", block.width) + Element("height", block.height) +
             Element("frame_rate", block.frameRate);
        x += "<collision_tags count=\"" + std::to_string(block.tags.size()) + "\">";
        for (const std::string& tag : block.tags) {
            x += Element("t", tag);
        }
        x += "</collision_tags><frames count=\"" + std::to_string(block.frames.size()) + "\">";
        for (const std::vector<BuilderTile>& frame : block.frames) {
            x += "<f><tiles count=\"" + std::to_string(frame.size()) + "\">";
            for (const BuilderTile& t : frame) {
                x += "<t>" + Element("xPos", t.x) + Element("yPos", t.y) + Element("xTile", t.xTile) +
                     Element("yTile", t.yTile) + Element("flags", t.flags) + Element("texture_uid", t.textureUid) +
                     "</t>";
            }
            x += "</tiles></f>";
        }
        x += "</frames></b>";
    }
    x += "</blocks><block_insts count=\"" + std::to_string(insts.size()) + "\">";
    for (const BuilderInst& inst : insts) {
        x += "<i>" + Element("block", inst.block) + Element("x", inst.x) + Element("y", inst.y) +
             Element("flags", inst.flags) + Element("layer", inst.layer) + "</i>";
    }
    x += "</block_insts><character_insts count=\"" + std::to_string(placements.size()) + "\">";
    for (const BuilderPlacement& p : placements) {
        x += "<c>" + Element("uid", p.typeUid) + Element("x", p.x) + Element("y", p.y) + Element("flags", p.flags) +
             Element("layer", p.layer) + Element("instance_tag", p.tag);
        x += "<runtime_prop_overrides count=\"" + std::to_string(p.props.size()) + "\">";
        for (const auto& prop : p.props) {
            x += "<o>" + Element("name", prop.first) + Element("value", prop.second) + "</o>";
        }
        x += "</runtime_prop_overrides><script_var_overrides count=\"" + std::to_string(p.vars.size()) + "\">";
        for (const auto& var : p.vars) {
            x += "<o>" + Element("var_uid", var.first) + Element("var_value", var.second) + "</o>";
        }
        x += "</script_var_overrides><color_swap_overrides count=\"" + std::to_string(p.swaps.size()) + "\">";
        for (const auto& swap : p.swaps) {
            x += "<o>" + Element("swap_uid", swap.first) + Element("swap_target", swap.second) + "</o>";
        }
        x += "</color_swap_overrides></c>";
    }
    x += "</character_insts></level>";
    return x;
}

KvLevelDef* LevelBuilder::Build(u32* size) const {
    // Offsets depend on the order of interning: layer names, then the tags block by block, then
    // for each placement its tag, property names and values, variable values and swap targets.
    // Interning in another order moves the strings and changes the block's bytes.
    Pool pool;
    std::vector<u32> layerNames;
    for (const std::string& name : layers) {
        layerNames.push_back(pool.Intern(name));
    }
    std::vector<std::vector<u32>> tagNames;
    std::vector<Stacks> stacks;
    std::vector<i32> planes;
    for (const BuilderBlock& block : blocks) {
        std::vector<u32> tags;
        for (const std::string& tag : block.tags) {
            tags.push_back(pool.Intern(tag));
        }
        tagNames.push_back(tags);
        const size_t cells = static_cast<size_t>(block.width) * static_cast<size_t>(block.height);
        Stacks frames(block.frames.size(), std::vector<std::vector<KvTile>>(cells));
        i32 deepest = 0;
        for (size_t f = 0; f < block.frames.size(); ++f) {
            for (const BuilderTile& t : block.frames[f]) {
                KvTile tile = {};
                tile.present = 1;
                tile.transparent = IsTransparent(t.textureUid, t.xTile, t.yTile) ? 1 : 0;
                // Source positions are in pixels: xTile 3 with a tile size of 16 gives 48. The
                // product has to fit in 16 bits.
                tile.sourceX = static_cast<u16>(t.xTile * tileSize);
                tile.sourceY = static_cast<u16>(t.yTile * tileSize);
                tile.flags = t.flags;
                // The tile stores an index into the builder's texture list, not the uid. All bits
                // set remains when the uid is not listed; if a uid is listed twice, the first
                // index wins.
                tile.texture = 0xFFFFFFFFu;
                for (size_t i = 0; i < textures.size(); ++i) {
                    if (textures[i] == t.textureUid) {
                        tile.texture = static_cast<u32>(i);
                        break;
                    }
                }
                // Cells are numbered row by row, so x 1, y 2 in a block 4 wide is cell 9. A tile's
                // x and y must lie inside the block.
                std::vector<KvTile>& stack = frames[f][static_cast<size_t>(t.y) * block.width + t.x];
                // An opaque tile hides whatever lies under it, so the stack restarts with it.
                // Transparent, opaque, transparent leaves two tiles, the opaque one at the bottom.
                if (tile.transparent == 0) {
                    stack.clear();
                }
                stack.push_back(tile);
                // This keeps the greatest height a stack reached on the way, not its final height.
                // Three transparent tiles followed by an opaque one leave one tile in the cell but
                // still give the block three planes.
                deepest = stack.size() > static_cast<size_t>(deepest) ? static_cast<i32>(stack.size()) : deepest;
            }
        }
        stacks.push_back(frames);
        planes.push_back(deepest);
    }
    std::vector<u32> tagOffsets;
    std::vector<std::vector<u32>> propStrings;
    std::vector<std::vector<u32>> varStrings;
    std::vector<std::vector<u32>> swapStrings;
    for (const BuilderPlacement& p : placements) {
        tagOffsets.push_back(pool.Intern(p.tag));
        std::vector<u32> props;
        for (const auto& prop : p.props) {
            props.push_back(pool.Intern(prop.first));
            props.push_back(pool.Intern(prop.second));
        }
        propStrings.push_back(props);
        std::vector<u32> vars;
        for (const auto& var : p.vars) {
            // Only the value is text; the variable's uid is a number and is copied straight into
            // the block later. The swaps below work the same way.
            vars.push_back(pool.Intern(var.second));
        }
        varStrings.push_back(vars);
        std::vector<u32> swaps;
        for (const auto& swap : p.swaps) {
            swaps.push_back(pool.Intern(swap.second));
        }
        swapStrings.push_back(swaps);
    }

    // Sizes, part by part.
    u64 bytes = KvLevelDef::kHeaderSize + 12 * textures.size() + 68 * layers.size() + 52 * blocks.size();
    for (size_t b = 0; b < blocks.size(); ++b) {
        const u64 cells = static_cast<u64>(blocks[b].width) * blocks[b].height;
        // The last term is one bit per cell, rounded up to whole bytes. A 3 x 3 block with two
        // tags, one frame and one plane takes 8 + 144 + 2 = 154 bytes here.
        bytes += 4 * blocks[b].tags.size() + 16 * cells * blocks[b].frames.size() * planes[b] + (cells + 7) / 8;
    }
    bytes += 28 * insts.size() + 84 * placements.size();
    for (const BuilderPlacement& p : placements) {
        bytes += 12 * p.props.size() + 8 * p.vars.size() + 12 * p.swaps.size();
    }
    bytes += 2 * pool.units.size();
    // The fill ORs bits into the bitmaps and layer flags and skips tile slots that have no tile,
    // so it relies on this memory starting out as zeros.
    u8* block = static_cast<u8*>(KvHeap::Alloc(GeneralPool(), static_cast<u32>(bytes), 0, KvAllocTag::Level, 4, 1));
    *size = static_cast<u32>(bytes);

    KvLevelDef* def = reinterpret_cast<KvLevelDef*>(block);
    def->tileSize = tileSize;
    def->songUid = songUid;
    // The first byte is a fixed 255 and the colour follows as red, green and blue, each cut to its
    // low 8 bits.
    def->bgColor[0] = 255;
    def->bgColor[1] = static_cast<u8>(red);
    def->bgColor[2] = static_cast<u8>(green);
    def->bgColor[3] = static_cast<u8>(blue);
    // From here on, at marks the first byte not yet given to a part. Each part takes its address
    // from it and then moves it by the part's size, so the order of these steps is the layout of
    // the block.
    u8* at = block + KvLevelDef::kHeaderSize;
    def->textureCount = static_cast<i32>(textures.size());
    def->textures = reinterpret_cast<KvLevelTexture*>(at);
    for (size_t i = 0; i < textures.size(); ++i) {
        def->textures[i].uid = textures[i];
    }
    at += 12 * textures.size();
    def->layerCount = static_cast<i32>(layers.size());
    def->layers = reinterpret_cast<KvLayer*>(at);
    for (size_t i = 0; i < layers.size(); ++i) {
        def->layers[i].name = layerNames[i];
        def->layers[i].visible = 1;
    }
    at += 68 * layers.size();
    def->blockCount = static_cast<i32>(blocks.size());
    def->blocks = reinterpret_cast<KvBlock*>(at);
    at += 52 * blocks.size();
    for (size_t b = 0; b < blocks.size(); ++b) {
        KvBlock* out = &def->blocks[b];
        const BuilderBlock& in = blocks[b];
        const size_t cells = static_cast<size_t>(in.width) * in.height;
        out->width = in.width;
        out->height = in.height;
        out->tagCount = static_cast<i32>(in.tags.size());
        out->tags = at;
        for (size_t t = 0; t < in.tags.size(); ++t) {
            // The copy works at any alignment, which matters because the bitmap of the block
            // before may end off a 4-byte boundary: 9 cells take 2 bytes.
            std::memcpy(at, &tagNames[b][t], 4);
            at += 4;
        }
        // A rate below 1 is stored as 1, while Xml writes the builder's number unchanged.
        out->frameRate = in.frameRate < 1 ? 1 : in.frameRate;
        out->frameCount = static_cast<i32>(in.frames.size());
        out->planeCount = planes[b];
        out->tiles = reinterpret_cast<KvTile*>(at);
        out->currentFrameTiles = out->tiles;
        for (size_t f = 0; f < in.frames.size(); ++f) {
            for (i32 p = 0; p < planes[b]; ++p) {
                for (size_t cell = 0; cell < cells; ++cell) {
                    const std::vector<KvTile>& stack = stacks[b][f][cell];
                    if (static_cast<size_t>(p) < stack.size()) {
                        // Tiles are ordered by frame, then plane, then cell. With 2 planes and 4
                        // cells, frame 1, plane 1, cell 2 is entry (1 * 2 + 1) * 4 + 2 = 14. Cells
                        // with fewer tiles than planes leave their upper entries untouched.
                        out->tiles[(f * planes[b] + p) * cells + cell] = stack[p];
                    }
                }
            }
        }
        at += 16 * cells * in.frames.size() * planes[b];
        out->bitmap = at;
        for (size_t cell = 0; cell < cells; ++cell) {
            bool seeThrough = false;
            for (size_t f = 0; f < in.frames.size(); ++f) {
                const std::vector<KvTile>& stack = stacks[b][f][cell];
                // Looking at the bottom tile is enough, since an opaque tile always ends up at the
                // bottom of its stack. One frame with an empty cell or a transparent bottom tile
                // marks the cell for the whole block.
                seeThrough = seeThrough || stack.empty() || stack[0].transparent != 0;
            }
            if (seeThrough) {
                // Bits fill each byte from the lowest up: cell 10 sets bit 2 of byte 1, the mask
                // 4.
                at[cell / 8] |= static_cast<u8>(1u << (cell % 8));
            }
        }
        at += (cells + 7) / 8;
    }
    def->blockInstCount = static_cast<i32>(insts.size());
    def->blockInsts = reinterpret_cast<KvBlockInst*>(at);
    for (size_t i = 0; i < insts.size(); ++i) {
        KvBlockInst* inst = &def->blockInsts[i];
        inst->block = static_cast<u32>(insts[i].block);
        inst->x = insts[i].x;
        inst->y = insts[i].y;
        inst->flags = insts[i].flags;
        inst->layer = insts[i].layer;
        // The layer learns here that it has block instances, so an instance's layer must be a
        // valid index into the builder's layers.
        def->layers[insts[i].layer].flags |= KvLayer::kHasBlockInstances;
    }
    at += 28 * insts.size();
    def->placementCount = static_cast<i32>(placements.size());
    def->placements = reinterpret_cast<KvCharacterInst*>(at);
    // Moving past the whole array first makes room for the override lists, which lie behind all
    // the placements and not between them.
    at += 84 * placements.size();
    for (size_t i = 0; i < placements.size(); ++i) {
        KvCharacterInst* out = &def->placements[i];
        const BuilderPlacement& in = placements[i];
        out->typeUid = in.typeUid;
        out->x = in.x;
        out->y = in.y;
        out->flags = in.flags;
        out->layer = in.layer;
        out->instanceTag = tagOffsets[i];
        out->tagHash = NameHash(Wide(in.tag).c_str());
        // The id is the placement's index with a marker bit added, so ids follow the order in
        // which placements were added and are unique within the level.
        out->instanceId = static_cast<u32>(i) | KvCharacterInst::kInstanceIdBit;
        out->runtimePropCount = static_cast<i32>(in.props.size());
        out->runtimeProps = reinterpret_cast<KvRuntimePropOverride*>(at);
        for (size_t k = 0; k < in.props.size(); ++k) {
            // Names and values alternate in the flat list: property 1 has its name at index 2 and
            // its value at index 3.
            out->runtimeProps[k].name = propStrings[i][2 * k];
            out->runtimeProps[k].value = propStrings[i][2 * k + 1];
        }
        at += 12 * in.props.size();
    }
    // Variables and swaps get loops of their own because the block holds the properties of all
    // placements first, then all variables, then all swaps. Merging the loops would interleave the
    // lists and change the layout.
    for (size_t i = 0; i < placements.size(); ++i) {
        KvCharacterInst* out = &def->placements[i];
        out->scriptVarCount = static_cast<i32>(placements[i].vars.size());
        out->scriptVars = reinterpret_cast<KvScriptVarOverride*>(at);
        for (size_t k = 0; k < placements[i].vars.size(); ++k) {
            out->scriptVars[k].uid = placements[i].vars[k].first;
            out->scriptVars[k].value = varStrings[i][k];
        }
        at += 8 * placements[i].vars.size();
    }
    for (size_t i = 0; i < placements.size(); ++i) {
        KvCharacterInst* out = &def->placements[i];
        out->colorSwapCount = static_cast<i32>(placements[i].swaps.size());
        out->colorSwaps = reinterpret_cast<KvColorSwapOverride*>(at);
        for (size_t k = 0; k < placements[i].swaps.size(); ++k) {
            out->colorSwaps[k].uid = placements[i].swaps[k].first;
            out->colorSwaps[k].target = swapStrings[i][k];
        }
        at += 12 * placements[i].swaps.size();
    }
    // The string pool comes last, and the names and values stored above are offsets from this
    // address.
    def->pool = at;
    std::memcpy(at, pool.units.data(), 2 * pool.units.size());
    return def;
}

void LevelBuilder::Start(KvLevel* level) const {
    u32 size = 0;
    level->definition = Build(&size);
    level->definitionBytes = size;
    // The definition and its size must be in place before this call, as the level is started from
    // them.
    KvLevel::Start(level);
}

// ---- Fake textures ----

KvGraphicsResource* MakeFakeTexture(const LevelBuilder& builder, u32 uid) {
    // The texture is as large as the highest source cell in use, plus one. Starting from 1 gives a
    // uid that no tile uses a texture of one cell.
    i32 columns = 1;
    i32 rows = 1;
    for (const BuilderBlock& block : builder.blocks) {
        for (const std::vector<BuilderTile>& frame : block.frames) {
            for (const BuilderTile& t : frame) {
                if (t.textureUid == uid) {
                    columns = t.xTile + 1 > columns ? t.xTile + 1 : columns;
                    rows = t.yTile + 1 > rows ? t.yTile + 1 : rows;
                }
            }
        }
    }
    // Cells marked transparent count too, even if no tile shows them, so that the map can answer
    // for them.
    for (const auto& cell : builder.transparentCells) {
        if (std::get<0>(cell) == uid) {
            columns = std::get<1>(cell) + 1 > columns ? std::get<1>(cell) + 1 : columns;
            rows = std::get<2>(cell) + 1 > rows ? std::get<2>(cell) + 1 : rows;
        }
    }
    // This is the number of map entries along one side of a source cell: a 16 pixel tile with 8
    // pixel map cells gives 2, so each source cell covers 2 x 2 entries.
    const i32 n = builder.tileSize / KvGraphicsResource::kTileMapCellPixels;
    const i32 mapColumns = columns * n;
    const i32 mapRows = rows * n;
    KvFakeGraphicsResource* resource = KvFakeGraphicsResource::Create(("tex" + std::to_string(uid)).c_str());
    KvTextureData* data = static_cast<KvTextureData*>(
        KvHeap::Alloc(GeneralPool(), KvTextureData::kHeaderSize + static_cast<u32>(mapColumns * mapRows), 0,
                      KvAllocTag::Graphics, 4, 1));
    data->tileMapColumns = mapColumns;
    data->tileMapRows = mapRows;
    // The map lies in the same allocation, behind the header, so the pointers are fixed up before
    // tileMap is written through.
    KvTextureData::FixPointers(data);
    for (i32 r = 0; r < mapRows; ++r) {
        for (i32 c = 0; c < mapColumns; ++c) {
            // Dividing by n leads back to the source cell: with n 2, map columns 4 and 5 both ask
            // about source column 2.
            data->tileMap[r * mapColumns + c] = builder.IsTransparent(uid, c / n, r / n) ? 1 : 0;
        }
    }
    resource->data = data;
    return resource;
}

void InstallFakeTextures(KvGraphics* graphics, const LevelBuilder& builder) {
    // The old table goes first, since its pointer and count are overwritten below. The graphics
    // object must therefore hold a valid table or a count of 0.
    FreeFakeTextureTable(graphics);
    // The builder's own textures keep their order, so their row numbers match the texture indices
    // Build stores in tiles. Uids named only by tiles follow, once each, in order of first use.
    std::vector<u32> uids = builder.textures;
    for (const BuilderBlock& block : builder.blocks) {
        for (const std::vector<BuilderTile>& frame : block.frames) {
            for (const BuilderTile& t : frame) {
                bool known = false;
                for (u32 uid : uids) {
                    known = known || uid == t.textureUid;
                }
                if (!known) {
                    uids.push_back(t.textureUid);
                }
            }
        }
    }
    const u32 count = static_cast<u32>(uids.size());
    graphics->textureTable = static_cast<KvTextureSlot*>(
        KvHeap::Alloc(GeneralPool(), count * sizeof(KvTextureSlot), 0, KvAllocTag::Graphics, 4, 1));
    // One empty path: a row emptied by its last release loads nothing again.
    graphics->texturePathPool =
        static_cast<char16_t*>(KvHeap::Alloc(GeneralPool(), 4, 0, KvAllocTag::Graphics, 4, 1));
    graphics->textureCount = static_cast<i32>(count);
    for (u32 i = 0; i < count; ++i) {
        graphics->textureTable[i].uid = uids[i];
        graphics->textureTable[i].pathOffset = 0;
        graphics->textureTable[i].resource = MakeFakeTexture(builder, uids[i]);
    }
}

void FreeFakeTextureTable(KvGraphics* graphics) {
    for (i32 i = 0; i < graphics->textureCount; ++i) {
        KvGraphicsResource* resource = graphics->textureTable[i].resource;
        if (resource != nullptr) {
            // The data is released through the resource, so this must precede freeing the resource
            // itself. The table is freed last because the loop reads the resources from it.
            KvGraphicsResource::ReleaseData(resource);
            KvHeap::FreePtr(GeneralPool(), resource);
        }
    }
    KvTextureTable::Free(graphics);
}

}
