#pragma once
// A character type as one relocatable block, which is also what a packed
// game stores: the 72-byte header, then with no gaps the textures, runtime
// values, script property values, colour-swap defaults, cells, the chunks of
// every cell, animations, the cell instances of every animation, the bounds
// of every cell instance, the tags of every bound, and last the UTF-16
// string pool. Strings are offsets in UTF-16 units into the pool; equal
// strings share one offset. Every record is a multiple of 4 bytes, so the
// whole block stays 4-byte aligned.
//
// A cell instance's cell index and a bound's tags are rewritten in place
// when the type is resolved (into a cell pointer and level tag ids), so the
// block assumes 4-byte pointers.
//
// Character XML (the root's name is free; lists carry count and their items
// are the first count children, whatever their names):
//   name, textures: texture uids, script_uid, initial_state_uid,
//   destruction_policy, spawn_policy,
//   runtime_init_values {name, value}, script_property_values
//   {variable_uid, variable_value}, color_swap_defaults {swap_uid, target},
//   cells {name, chunks {x, y, width, height, dest_x, dest_y, flags, texture}},
//   animations {name, loop_target, cell_insts {cell, duration,
//   script_call_uid, bounds {x, y, w, h, collision_tags: texts}}}

#include "core/KvTypes.h"

#include <cstddef>

struct KvFileSystem;
struct KvGraphicsResource;

static_assert(sizeof(void*) == 4, "character blocks hold 32-bit pointers, some rewritten from indices in place");

enum class KvSpawnPolicy : u32 {
    Never = 0,
    EnterPlayerView = 1,
    EnterPlayerArea = 2,
    LevelLoads = 3,
};

enum class KvDestructionPolicy : u32 {
    Never = 0,
    LeavePlayerView = 1,
    LeavePlayerArea = 2,
};

// What a runtime value (or a placement's runtime-property override) sets,
// by its name; None for a name that sets nothing.
enum class KvRuntimeValueKind : u32 {
    None = 0,
    Visible = 3,
    Tangible = 4,
    Velocity = 5,
    Acceleration = 6,
    MaxSpeed = 7,           // terminalVelocity
    Friction = 8,
    Animation = 9,          // the initial animation, by name
    AnimSpeed = 10,
    Priority = 11,
    Physical = 12,
    Thinking = 13,
};

struct KvCharacterTexture {
    u32 uid;
    KvGraphicsResource* resource;   // from resolve; null when the game has no texture of the uid
};

struct KvRuntimeValue {
    u32 name;                       // pool offsets
    u32 value;
    u32 kind;                       // a KvRuntimeValueKind, from resolve
};

struct KvScriptPropertyValue {
    i32 variableUid;
    u32 value;                      // pool offset of the text
};

struct KvColorSwapDefault {
    u32 swapUid;
    const char16_t* swapName;       // from resolve: the set's name in the texture data; null when no texture has it
    u32 target;                     // pool offset: an option name, or "<default>"
    u32 targetColour;               // ARGB, from resolve
    i32 textureIndex;               // from resolve; -1 when no texture of the type has the set
};

struct KvChunk {
    static constexpr i32 kMirror = 1;
    static constexpr i32 kFlip = 2;

    i16 x;                          // source rectangle, game pixels of the texture (read unsigned)
    i16 y;
    i16 width;
    i16 height;
    i16 destX;                      // offset of the top-left corner from the position
    i16 destY;
    i32 flags;                      // kMirror, kFlip
    i32 texture;                    // index in the type's textures; -1 when its uid is not among them
};

struct KvCell {
    u32 name;                       // pool offset
    i32 chunkCount;
    KvChunk* chunks;
};

struct KvBound {
    i16 x;                          // relative to the position, unmirrored
    i16 y;
    i16 w;
    i16 h;
    i32 tagCount;
    u32* tags;                      // pool offsets; level collision-tag ids after resolve
};

struct KvCellInst {
    static constexpr u32 kNoCell = 0xFFFFFFFFu;

    u32 cell;                       // index in the cells (kNoCell for an unknown name); a KvCell* after resolve (0: none)
    i32 duration;                   // 1/60 s
    i32 scriptCallUid;              // a function uid of the type's script; -1 none
    i32 boundCount;
    KvBound* bounds;
};

struct KvAnimation {
    u32 name;                       // pool offset
    i32 loopTarget;                 // a cell instance index; -1 hold the last cell; -2 hold it and destroy
    i32 cellInstCount;
    KvCellInst* cellInsts;
};

static_assert(sizeof(KvCharacterTexture) == 8, "character texture");
static_assert(sizeof(KvRuntimeValue) == 12, "runtime value");
static_assert(sizeof(KvScriptPropertyValue) == 8, "script property value");
static_assert(sizeof(KvColorSwapDefault) == 20, "colour-swap default");
static_assert(sizeof(KvChunk) == 20 && offsetof(KvChunk, flags) == 12, "chunk");
static_assert(sizeof(KvCell) == 12, "cell");
static_assert(sizeof(KvBound) == 16 && offsetof(KvBound, tagCount) == 8, "bound");
static_assert(sizeof(KvCellInst) == 20, "cell instance");
static_assert(sizeof(KvAnimation) == 16, "animation");

struct KvCharacterDef {
    static constexpr u32 kHeaderSize = 72;
    static constexpr u64 kMaxBlockBytes = 0x7FFFFFFF;

    u32 name;                       // pool offset: the type's name
    i32 textureCount;
    KvCharacterTexture* textures;
    i32 scriptUid;                  // negative: no script
    i32 initialStateUid;            // negative: the script's initial state
    KvSpawnPolicy spawnPolicy;
    KvDestructionPolicy destructionPolicy;
    i32 runtimeValueCount;
    KvRuntimeValue* runtimeValues;
    i32 scriptPropertyCount;
    KvScriptPropertyValue* scriptProperties;
    i32 colorSwapCount;
    KvColorSwapDefault* colorSwaps;
    i32 cellCount;
    KvCell* cells;
    i32 animationCount;
    KvAnimation* animations;
    char16_t* pool;

    // Rebuilds every array pointer of a block that now lies at a new address
    // from its counts; the block must be valid (IsValidBlock).
    static void Relocate(KvCharacterDef* def);
    // Whether size bytes at block hold a whole type: every count within the
    // bytes, every cell index and chunk texture index in range (or -1), and
    // every string offset inside a pool that ends with a terminator. A block
    // from outside (the packed game) is checked so before Relocate.
    static bool IsValidBlock(const void* block, u32 size);

    static const char16_t* String(const KvCharacterDef* def, u32 offset) { return def->pool + offset; }
    // The cell of a cell instance, after resolve; null for an unknown cell.
    static KvCell* CellOf(const KvCellInst* inst);
};
static_assert(sizeof(KvCharacterDef) == KvCharacterDef::kHeaderSize, "character type header");
static_assert(offsetof(KvCharacterDef, scriptUid) == 12 && offsetof(KvCharacterDef, runtimeValueCount) == 28,
              "character type header fields");
static_assert(offsetof(KvCharacterDef, cellCount) == 52 && offsetof(KvCharacterDef, pool) == 68,
              "character type header lists");

// Where the loader reports: warnings about names and uids that match
// nothing, counts cut to the items present, and files that cannot be read.
struct KvCharacterLoadReport {
    static constexpr i32 kTextLength = 256;         // UTF-16 units, terminator included

    void (*warn)(void* context, const char16_t* text);  // null: warnings are dropped
    void* context;
};

// The kind of a runtime value's name ("Visible" ... "Thinking"); None for any other text.
KvRuntimeValueKind FindRuntimeValueKind(const char16_t* name);

// Reads the character XML at path (through the XML cache) into one new block
// from the General Pool's low end (tag 2) in *out; working buffers come from
// the high end and are released. A file that cannot be read gives the block
// of an empty type and false. size (when not null) receives the block's bytes.
bool LoadCharacterTypeXml(const char16_t* path, KvCharacterDef** out, KvFileSystem* fs,
                          const KvCharacterLoadReport* report, u32* size = nullptr);
// The same as KvCharacterDef::Relocate, under the name the type loader uses.
void RelocateCharacterDef(KvCharacterDef* def);
