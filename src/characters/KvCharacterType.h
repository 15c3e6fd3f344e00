#pragma once
// Character types: the table of every type of the game description, built
// once at start-up, and the loaded types, each the shared read-only
// description its characters are made from. Types are loaded by level start
// (for every placement's type and everything their scripts name) and all
// unloaded at the next level change, which also releases their textures and
// scripts, so each level compiles its scripts again.

#include "characters/KvCharacterDef.h"
#include "core/KvTypes.h"
#include "script/compiler/KvScriptTypes.h"

struct KvCharacter;
struct KvCharacterInst;
struct KvCharacterType;
struct KvGameDef;
struct KvScript;

struct KvCharacterTypeEntry {
    u32 uid;
    u32 name;                       // UTF-16 units into the table's strings
    u32 file;
    u32 nameHash;                   // NameHash of the name
    KvCharacterType* type;          // null while not loaded
};
static_assert(sizeof(void*) != 4 || sizeof(KvCharacterTypeEntry) == 20, "character type entry");

struct KvCharacterTypeTable {
    i32 count;
    KvCharacterTypeEntry* entries;  // General Pool, low end
    char16_t* strings;              // General Pool, low end

    static const char16_t* Name(const KvCharacterTypeEntry* entry);
    static const char16_t* File(const KvCharacterTypeEntry* entry);
};

extern KvCharacterTypeTable kvCharacterTypes;

// A colour-swap set of a type's textures, as ResolveColorSwap finds it.
struct KvResolvedSwap {
    i32 textureIndex;               // -1 when no texture of the type has the set
    const char16_t* swapName;       // the set's name; null with no texture
    u32 colour;                     // the target's ARGB colour
};

// The union of bounds boxes, relative to the position, right and bottom
// exclusive; right < left when there is no bound at all.
struct KvBoundsUnion {
    i32 left;
    i32 right;
    i32 top;
    i32 bottom;
};

// General Pool, low end, tag 2.
struct KvCharacterType {
    u32 uid;
    KvScript* script;               // one reference, or null
    KvCharacter* firstInstance;     // head of the chain of live instances
    KvCharacterDef* def;

    // Cell pointers, tag ids, runtime value kinds, textures, script and
    // colour-swap defaults, in that order.
    static void Resolve(KvCharacterType* type);
    // Index of the first animation of exactly that name; -1 when none.
    static i32 FindAnimation(const KvCharacterType* type, const char16_t* name);
    // The text of the last runtime value of the kind; null when none.
    static const char16_t* FindRuntimeValue(const KvCharacterType* type, KvRuntimeValueKind kind);
    // The placement's last "Animation" override, else the type's value, as an
    // animation index; 0 without one or for a name the type does not have.
    static i32 GetInitialAnimation(const KvCharacterType* type, const KvCharacterInst* placement);
    // Over every bound of every cell instance of the animation (-1: of all animations).
    static KvBoundsUnion GetAnimationBounds(const KvCharacterType* type, i32 animation);
    static KvResolvedSwap ResolveColorSwap(const KvCharacterType* type, u32 swapUid, const char16_t* target);
    // 8 bytes per slot of the script's variables; 0 without a script.
    static u32 GetScriptSlotBytes(const KvCharacterType* type);
    // The type has a script with at least one collision handler.
    static bool HasCollisionHandlers(const KvCharacterType* type);
    // The type's script listens to the tag "mouse".
    static bool UsesMouse(const KvCharacterType* type);
    // The type's own name (from its file).
    static const char16_t* Name(const KvCharacterType* type);
    // Releases its textures and script and frees its block and record.
    static void Unload(KvCharacterType* type);
};
static_assert(sizeof(void*) != 4 || sizeof(KvCharacterType) == 16, "character type record");

// One entry per item of the description's character list, in order; nothing is loaded.
void BuildCharacterTypeTable(const KvGameDef* game);
// Frees the table (shutdown); loaded types must have been unloaded.
void FreeCharacterTypeTable();
// Index of the first entry with exactly that name; -1 when none.
i32 FindCharacterTypeIndex(const char16_t* name);
// The first entry with the uid; null when none.
KvCharacterTypeEntry* FindCharacterTypeEntry(u32 uid);
// The loaded type of that name; null when no entry has it or it is not loaded.
KvCharacterType* FindCharacterTypeByName(const char16_t* name);
// The loaded type of the uid, loaded first when needed; null (with an error
// logged) for a uid the table does not hold.
KvCharacterType* EnsureCharacterTypeLoaded(u32 uid);
// The spawn policy of the loaded type of the uid; Never when it is not loaded.
KvSpawnPolicy GetCharacterTypeSpawnPolicy(u32 uid);
i32 CountLoadedCharacterTypes();
// A new loaded type: its block from the packed game or from its XML, resolved.
KvCharacterType* LoadCharacterType(u32 uid, const char16_t* file);
// Loads every type that the loaded types' scripts name or depend on, round
// by round until a round loads nothing new.
void PreloadReferencedCharacterTypes();
// Loads the sounds and data tables the loaded types' scripts name.
void PreloadScriptSoundsAndTables();
