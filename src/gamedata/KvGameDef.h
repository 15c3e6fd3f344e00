#pragma once
// The game description (*.kvgame.xml) as one relocatable block in the
// General Pool: the 120-byte header, the global variables, the keys, the six
// resource lists (levels, character types, scripts, textures, sounds, data
// tables) and a pool of interned UTF-16 strings. Strings are named by their
// offset in units from the pool's start, so only the nine pointers depend on
// where the block lies; a packed game stores the block as it is and
// FixPointers rebuilds them.

#include "core/KvTypes.h"

#include <cstddef>

struct KvFileSystem;

struct KvGlobalVarDef {
    u32 name;           // string offsets
    u32 type;
    u32 subType;
    u32 defaultValue;
};
static_assert(sizeof(KvGlobalVarDef) == 16, "global variable record");

struct KvKeyDef {
    u32 name;           // string offset
    u32 vkeyCode;       // Windows virtual-key code
};
static_assert(sizeof(KvKeyDef) == 8, "key record");

struct KvResourceRef {
    u32 name;           // string offset
    u32 file;           // string offset: the XML path, relative to the game's folder (".\...")
    u32 uid;
};
static_assert(sizeof(KvResourceRef) == 12, "resource record");

// The six resource lists, in the order of the block (and of the packed game's directories).
enum class KvResourceKind : u32 {
    Levels = 0,
    Characters = 1,
    Scripts = 2,
    Textures = 3,
    Sounds = 4,
    Tables = 5,
};

struct KvGameDef {
    u32 name;                       // string offset: the game's name, the main window's title
    u32 firstLevelUid;
    u32 viewWidth;                  // game pixels
    u32 viewHeight;
    u32 breakOnWarning;             // non-zero: a script warning breaks into the IDE debugger
    u32 breakOnError;
    u32 stackSize;                  // bytes (the file gives KiB)
    u32 dynHeapSize;                // bytes
    u32 glbHeapSize;                // bytes
    u32 maxScriptExecTime;          // ms
    u32 totalMemSize;               // bytes
    u32 leaderboardEnabled;
    u32 leaderboardCount;
    u32 globalVarCount;
    KvGlobalVarDef* globalVars;
    u32 keyCount;
    KvKeyDef* keys;
    u32 levelCount;
    KvResourceRef* levels;
    u32 characterCount;
    KvResourceRef* characters;
    u32 scriptCount;
    KvResourceRef* scripts;
    u32 textureCount;
    KvResourceRef* textures;
    u32 soundCount;
    KvResourceRef* sounds;
    u32 tableCount;
    KvResourceRef* tables;
    char16_t* strings;              // the pool, after the last list

    static constexpr u32 kHeaderSize = 120;
    static constexpr u32 kResourceKindCount = 6;
    // Most items a list is read with, whatever its count attribute says.
    static constexpr u32 kMaxListCount = 65535;

    // Rebuilds the nine pointers from the counts: the first array right after
    // the header, each next one after the previous, the pool after the last list.
    static void FixPointers(KvGameDef* def);
    // Whether size bytes at block hold a whole description: the arrays the
    // counts call for, a pool whose last unit is 0, and every string offset
    // inside the pool. A block from outside (the packed game) is checked so
    // before FixPointers.
    static bool IsValidBlock(const void* block, u32 size);
    // Bytes of a block with these counts and a pool of poolUnits units.
    static u64 BlockSize(u32 globalVars, u32 keys, u64 resources, u64 poolUnits);

    static const char16_t* String(const KvGameDef* def, u32 offset);
    // The list of one resource kind: count and records.
    static u32 ResourceCount(const KvGameDef* def, KvResourceKind kind);
    static const KvResourceRef* Resources(const KvGameDef* def, KvResourceKind kind);
};
static_assert(sizeof(void*) != 4 || sizeof(KvGameDef) == 120, "game description header");
static_assert(offsetof(KvGameDef, leaderboardCount) == 48, "game description settings");
static_assert(sizeof(void*) != 4 || offsetof(KvGameDef, globalVarCount) == 52, "global variables pair");
static_assert(sizeof(void*) != 4 || offsetof(KvGameDef, levelCount) == 68, "levels pair");
static_assert(sizeof(void*) != 4 || offsetof(KvGameDef, tableCount) == 108, "tables pair");
static_assert(sizeof(void*) != 4 || offsetof(KvGameDef, strings) == 116, "string pool pointer");

// Loads the description at path into a new block from the General Pool's low
// end (tag 1) and stores its address in *out (null first). Working arrays,
// the string pool and the document come from the high end and are freed.
// Returns false when the file cannot be read; *out then holds a block of
// empty values. The block is freed with KvHeap::FreePtr. size, when given,
// receives the block's bytes (what a packed game stores).
bool LoadGameDescription(const char16_t* path, KvGameDef** out, KvFileSystem* fs, u32* size = nullptr);
