// The character type table, loading and resolving a type, the lookups the
// other subsystems use, preloading what loaded scripts name, and unloading.

#include "characters/KvCharacterType.h"

#include "audio/KvSoundManager.h"

#include "core/KvHeap.h"
#include "core/KvNameHash.h"
#include "core/KvString.h"
#include "core/KvStringPool.h"
#include "engine/KvApp.h"
#include "engine/KvPackedGame.h"
#include "gamedata/KvGameDef.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvTextureData.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelDef.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptHost.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/KvScriptValue.h"
#include "tables/KvDataTables.h"

#include <climits>
#include <cstdint>
#include <cstring>

// Turns the game description's character list into one global table and fills its entries with
// loaded types on demand. BuildCharacterTypeTable has to run first, since loading takes the uid
// and file from an entry and its callers store the result back there. LoadCharacterType gets a
// definition block from the pack or from XML and hands it to Resolve, which replaces indices,
// string offsets and uids in place with pointers, ids and acquired resources. Preloading walks the
// scripts of loaded types and can load further types. Unload gives back what Resolve acquired.
KvCharacterTypeTable kvCharacterTypes = {0, nullptr, nullptr};

namespace {

// Units of a name from a code unit's pool that a warning shows.
constexpr u32 kMaxPoolName = 128;

// Has the shape of the XML loader's report callback; context is unused, so LoadCharacterType
// passes null for it.
void WarnToLog(void* context, const char16_t* text) {
    KvScriptLog::Write(KvScriptLog::kWarn, text);
}

// The bounds union of one animation, grown into u.
void AddAnimationBounds(const KvAnimation* animation, KvBoundsUnion* u) {
    for (i32 i = 0; i < animation->cellInstCount; ++i) {
        const KvCellInst* inst = &animation->cellInsts[i];
        for (i32 b = 0; b < inst->boundCount; ++b) {
            const KvBound& bound = inst->bounds[b];
            u->left = bound.x < u->left ? bound.x : u->left;
            u->top = bound.y < u->top ? bound.y : u->top;
            // Boxes are stored as position and size, but the union keeps edges. Boxes with x -8, w
            // 16 and x 4, w 10 have right edges 8 and 14, so the union runs from left -8 to right
            // 14.
            const i32 right = bound.x + bound.w;
            const i32 bottom = bound.y + bound.h;
            u->right = right > u->right ? right : u->right;
            u->bottom = bottom > u->bottom ? bottom : u->bottom;
        }
    }
}

// The first table entry whose name is the n units at pool (any byte address); -1 when none.
i32 FindPoolName(const u8* pool, u32 n) {
    for (i32 i = 0; i < kvCharacterTypes.count; ++i) {
        const char16_t* name = KvCharacterTypeTable::Name(&kvCharacterTypes.entries[i]);
        // The lengths are compared first, so memcmp never reads past the end of the table's name
        // and a mere prefix does not match. Comparing bytes avoids reading char16_t from an
        // address that may be odd.
        if (static_cast<u32>(LengthW(name)) == n && std::memcmp(name, pool, static_cast<size_t>(n) * 2) == 0) {
            return i;
        }
    }
    return -1;
}

// Calls f with each terminated name of a unit's name pool (units UTF-16
// units at any byte address), copied out; longer names are cut.
template <typename F>
void EachPoolName(const u8* pool, u32 units, F f) {
    // One buffer serves all names, so f must not keep the pointer it is given.
    char16_t name[kMaxPoolName];
    u32 n = 0;
    for (u32 i = 0; pool != nullptr && i < units; ++i) {
        char16_t c;
        std::memcpy(&c, pool + 2 * i, 2);
        if (c != 0) {
            // Units beyond the first 127 are dropped while the scan goes on to the terminator, so
            // the next name still starts at the right place. Units after the last terminator are
            // never passed on.
            if (n < kMaxPoolName - 1) {
                name[n++] = c;
            }
            continue;
        }
        name[n] = 0;
        f(name);
        n = 0;
    }
}

// Every name of a unit's character-name pool (terminated UTF-16 names, one
// after the other, at any byte address): its type is loaded when the table
// has it; a name no type has is warned about.
void EnsureUnitCharacters(const KvScriptCode* unit) {
    u32 start = 0;
    for (u32 i = 0; i < unit->characterNameLength; ++i) {
        char16_t c;
        std::memcpy(&c, unit->characterNames + 2 * i, 2);
        if (c != 0) {
            continue;
        }
        const u8* name = unit->characterNames + 2 * start;
        const u32 n = i - start;
        // start and i count units, not bytes. For "ab", 0, "c", 0 the first terminator at i = 2
        // gives n = 2 and start = 3, and the second at i = 4 gives n = 1. The start moves on
        // before the lookup, so the unknown-name path can simply continue.
        start = i + 1;
        const i32 index = FindPoolName(name, n);
        if (index < 0) {
            char16_t text[kMaxPoolName];
            // Only the logged copy is cut; the lookup above used the name's full length.
            const u32 kept = n < kMaxPoolName - 1 ? n : kMaxPoolName - 1;
            std::memcpy(text, name, static_cast<size_t>(kept) * 2);
            text[kept] = 0;
            KvScriptLog::Format(KvScriptLog::kWarn, u"Unknown character: '%s'", text);
            continue;
        }
        KvCharacterTypeEntry* entry = &kvCharacterTypes.entries[index];
        if (entry->type == nullptr) {
            entry->type = LoadCharacterType(entry->uid, KvCharacterTypeTable::File(entry));
        }
    }
}

// Calls f(def) with the script definition of each loaded type that has a
// script, in table order; the count is read again after every call, since
// f may load more types.
template <typename F>
void EachLoadedScript(F f) {
    // A type that f loads is visited in this same walk if its entry lies further on, but not if it
    // lies earlier. While the script of entry 5 is handled, a newly loaded entry 8 is still
    // reached and entry 2 is not, which is why PreloadReferencedCharacterTypes repeats the walk.
    for (i32 i = 0; i < kvCharacterTypes.count; ++i) {
        const KvCharacterType* type = kvCharacterTypes.entries[i].type;
        if (type != nullptr && type->script != nullptr) {
            f(type->script->definition);
        }
    }
}

// Calls f(unit) with each compiled body of a script definition.
template <typename F>
void EachBodyUnit(const KvScriptDef* def, F f) {
    const u32 bodies = KvScriptDef::BodyCount(def);
    for (u32 b = 0; b < bodies; ++b) {
        const KvScriptCode* unit = KvScriptDef::BodyUnit(def, b);
        if (unit != nullptr) {
            f(unit);
        }
    }
}

}

// ---- The table ----

const char16_t* KvCharacterTypeTable::Name(const KvCharacterTypeEntry* entry) {
    // Entries hold offsets, not pointers, so the result is valid only until the table is freed or
    // rebuilt.
    return kvCharacterTypes.strings + entry->name;
}

const char16_t* KvCharacterTypeTable::File(const KvCharacterTypeEntry* entry) {
    return kvCharacterTypes.strings + entry->file;
}

void BuildCharacterTypeTable(const KvGameDef* game) {
    KvHeap* pool = GeneralPool();
    const u32 count = KvGameDef::ResourceCount(game, KvResourceKind::Characters);
    const KvResourceRef* list = KvGameDef::Resources(game, KvResourceKind::Characters);
    // The old pointers are overwritten without being freed, so an earlier table must have gone
    // through FreeCharacterTypeTable. With an empty list the table stays in this state, and every
    // lookup loop ends at once.
    kvCharacterTypes = {0, nullptr, nullptr};
    if (count == 0) {
        return;
    }
    KvCharacterTypeEntry* entries = static_cast<KvCharacterTypeEntry*>(
        KvHeap::Alloc(pool, count * static_cast<u32>(sizeof(KvCharacterTypeEntry)), 0, KvAllocTag::General, 4, 1));
    // Names and files are gathered in a temporary string pool first, because their total length is
    // not known until all are interned.
    KvStringPool names;
    KvStringPool::Init(&names);
    for (u32 i = 0; i < count; ++i) {
        const char16_t* name = KvGameDef::String(game, list[i].name);
        entries[i].uid = list[i].uid;
        entries[i].name = KvStringPool::Intern(&names, name, -1);
        entries[i].file = KvStringPool::Intern(&names, KvGameDef::String(game, list[i].file), -1);
        entries[i].nameHash = NameHash(name);
        entries[i].type = nullptr;
    }
    // Interned offsets count from the start of the pool's characters, so one block copy into an
    // allocation of the exact size keeps every entry's name and file valid. The temporary pool can
    // then be freed.
    const u32 bytes = static_cast<u32>(names.length) * static_cast<u32>(sizeof(char16_t));
    char16_t* strings = static_cast<char16_t*>(KvHeap::Alloc(pool, bytes, 0, KvAllocTag::General, 4, 0));
    std::memcpy(strings, names.characters, bytes);
    KvStringPool::Free(&names);
    kvCharacterTypes = {static_cast<i32>(count), entries, strings};
}

void FreeCharacterTypeTable() {
    KvHeap* pool = GeneralPool();
    // Without a live heap there is nothing to hand the blocks back to, so the table is only reset.
    // Types still held by entries are not unloaded here, and their pointers are lost.
    if (pool != nullptr && pool->base != nullptr) {
        KvHeap::FreePtr(pool, kvCharacterTypes.entries);
        KvHeap::FreePtr(pool, kvCharacterTypes.strings);
    }
    kvCharacterTypes = {0, nullptr, nullptr};
}

i32 FindCharacterTypeIndex(const char16_t* name) {
    for (i32 i = 0; i < kvCharacterTypes.count; ++i) {
        if (EqualW(KvCharacterTypeTable::Name(&kvCharacterTypes.entries[i]), name)) {
            return i;
        }
    }
    return -1;
}

KvCharacterTypeEntry* FindCharacterTypeEntry(u32 uid) {
    for (i32 i = 0; i < kvCharacterTypes.count; ++i) {
        if (kvCharacterTypes.entries[i].uid == uid) {
            return &kvCharacterTypes.entries[i];
        }
    }
    return nullptr;
}

// The hash rejects most entries cheaply, and the full comparison then rules out a hash collision.
// The first entry with the name decides: if it is not loaded the result is null, even if a later
// entry has the same name.
KvCharacterType* FindCharacterTypeByName(const char16_t* name) {
    const u32 hash = NameHash(name);
    for (i32 i = 0; i < kvCharacterTypes.count; ++i) {
        const KvCharacterTypeEntry* entry = &kvCharacterTypes.entries[i];
        if (entry->nameHash == hash && EqualW(KvCharacterTypeTable::Name(entry), name)) {
            return entry->type;
        }
    }
    return nullptr;
}

KvCharacterType* EnsureCharacterTypeLoaded(u32 uid) {
    KvCharacterTypeEntry* entry = FindCharacterTypeEntry(uid);
    if (entry == nullptr) {
        KvScriptLog::Format(KvScriptLog::kError, u"Character type %u is not in the game's character list", uid);
        return nullptr;
    }
    if (entry->type == nullptr) {
        // LoadCharacterType does not touch the table. Storing the result here is what makes later
        // calls return the same shared type instead of loading a second copy.
        entry->type = LoadCharacterType(uid, KvCharacterTypeTable::File(entry));
    }
    return entry->type;
}

// Never loads anything. An unknown uid and a type that is not loaded give the same answer, so a
// caller cannot tell them apart by the result.
KvSpawnPolicy GetCharacterTypeSpawnPolicy(u32 uid) {
    const KvCharacterTypeEntry* entry = FindCharacterTypeEntry(uid);
    return entry != nullptr && entry->type != nullptr ? entry->type->def->spawnPolicy : KvSpawnPolicy::Never;
}

i32 CountLoadedCharacterTypes() {
    i32 loaded = 0;
    for (i32 i = 0; i < kvCharacterTypes.count; ++i) {
        loaded += kvCharacterTypes.entries[i].type != nullptr ? 1 : 0;
    }
    return loaded;
}

// ---- Loading ----

KvCharacterType* LoadCharacterType(u32 uid, const char16_t* file) {
    KvApp* app = TheApp();
    KvCharacterType* type = static_cast<KvCharacterType*>(
        KvHeap::Alloc(GeneralPool(), sizeof(KvCharacterType), 0, KvAllocTag::Characters, 4, 1));
    type->uid = uid;
    // The packed route finds the block by uid and ignores file, while the XML route reads file and
    // ignores uid.
    if (app->packInfo != nullptr && app->packInfo->packed != 0) {
        void* block = nullptr;
        const u32 size =
            KvPackedGame::LoadPackedResourceOfKind(&app->packData, KvResourceKind::Characters, uid, &block);
        // A block that is not a whole type fails as a damaged stream does.
        if (!KvCharacterDef::IsValidBlock(block, size)) {
            KvHeap::FreePtr(GeneralPool(), block);
            char16_t text[64];
            FormatW(text, 64, u"Failure uncompressing resource: %d", static_cast<i32>(uid));
            ReportPackFailure(text);
        }
        type->def = static_cast<KvCharacterDef*>(block);
        RelocateCharacterDef(type->def);
    } else {
        const KvCharacterLoadReport report = {WarnToLog, nullptr};
        LoadCharacterTypeXml(file, &type->def, app->fileSystem, &report);
    }
    // Both routes leave the block with cell indices, string offsets and resource uids, so the type
    // is not usable until this has run.
    KvCharacterType::Resolve(type);
    return type;
}

// Must run exactly once on a new block, because several fields are overwritten by their own
// resolved values. A second run would take cell addresses for indices and tag ids for string
// offsets.
void KvCharacterType::Resolve(KvCharacterType* type) {
    KvApp* app = TheApp();
    KvCharacterDef* def = type->def;
    for (i32 a = 0; a < def->animationCount; ++a) {
        const KvAnimation* animation = &def->animations[a];
        for (i32 i = 0; i < animation->cellInstCount; ++i) {
            KvCellInst* inst = &animation->cellInsts[i];
            // An unknown cell becomes none: its cell instance shows nothing and has no chunks.
            KvCell* cell = inst->cell < static_cast<u32>(def->cellCount) ? &def->cells[inst->cell] : nullptr;
            // The field that held the cell's index now holds its address. With a cellCount of 4,
            // index 2 becomes the address of cells[2], and index 4 becomes null.
            inst->cell = static_cast<u32>(reinterpret_cast<uintptr_t>(cell));
        }
    }
    for (i32 a = 0; a < def->animationCount; ++a) {
        const KvAnimation* animation = &def->animations[a];
        for (i32 i = 0; i < animation->cellInstCount; ++i) {
            const KvCellInst* inst = &animation->cellInsts[i];
            for (i32 b = 0; b < inst->boundCount; ++b) {
                KvBound& bound = inst->bounds[b];
                for (i32 t = 0; t < bound.tagCount; ++t) {
                    // The tag's string offset is replaced by an id from the current level, so
                    // equal tags can be compared as numbers. The ids belong to the level that was
                    // current when the type was loaded.
                    bound.tags[t] = KvLevel::InternCollisionTag(app->level, KvCharacterDef::String(def, bound.tags[t]));
                }
            }
        }
    }
    for (i32 i = 0; i < def->runtimeValueCount; ++i) {
        KvRuntimeValue& value = def->runtimeValues[i];
        // Names are matched once here, so FindRuntimeValue has only numbers to compare.
        value.kind = static_cast<u32>(FindRuntimeValueKind(KvCharacterDef::String(def, value.name)));
    }
    // Has to come before the colour swaps, since ResolveColorSwap searches the data of these
    // acquired textures.
    for (i32 i = 0; i < def->textureCount; ++i) {
        def->textures[i].resource = KvGraphics::AcquireTexture(app->graphics, def->textures[i].uid);
    }
    // Set to null first, so a negative scriptUid or an absent script host leaves a type that the
    // script queries below treat as having no script.
    type->script = nullptr;
    if (def->scriptUid >= 0 && app->scriptHost != nullptr) {
        type->script = KvScriptHost::AcquireScript(app->scriptHost, static_cast<u32>(def->scriptUid));
    }
    for (i32 i = 0; i < def->colorSwapCount; ++i) {
        KvColorSwapDefault& swap = def->colorSwaps[i];
        // The default is looked up once and kept in the definition. A set that no texture has
        // leaves textureIndex at -1 and swapName null.
        const KvResolvedSwap resolved = ResolveColorSwap(type, swap.swapUid, KvCharacterDef::String(def, swap.target));
        swap.textureIndex = resolved.textureIndex;
        swap.swapName = resolved.swapName;
        swap.targetColour = resolved.colour;
    }
}

// The table entry is not changed, so the caller must clear entry->type or lookups would return
// freed memory. The chain of live instances is not looked at either; the characters must be gone
// before this. Textures are released first because their resource pointers live in the definition
// block freed below.
void KvCharacterType::Unload(KvCharacterType* type) {
    KvApp* app = TheApp();
    KvCharacterDef* def = type->def;
    for (i32 i = 0; def != nullptr && i < def->textureCount; ++i) {
        if (def->textures[i].resource != nullptr) {
            KvGraphics::ReleaseTexture(app->graphics, def->textures[i].resource);
            def->textures[i].resource = nullptr;
        }
    }
    if (type->script != nullptr) {
        KvScriptHost::ReleaseScript(app->scriptHost, type->script);
        type->script = nullptr;
    }
    KvHeap::FreePtr(GeneralPool(), def);
    KvHeap::FreePtr(GeneralPool(), type);
}

// ---- Lookups ----

i32 KvCharacterType::FindAnimation(const KvCharacterType* type, const char16_t* name) {
    const KvCharacterDef* def = type->def;
    for (i32 a = 0; a < def->animationCount; ++a) {
        if (EqualW(KvCharacterDef::String(def, def->animations[a].name), name)) {
            return a;
        }
    }
    return -1;
}

const char16_t* KvCharacterType::FindRuntimeValue(const KvCharacterType* type, KvRuntimeValueKind kind) {
    const KvCharacterDef* def = type->def;
    const char16_t* text = nullptr;
    // There is no early exit, so a later value of the same kind replaces an earlier one. The kinds
    // must already have been set by Resolve.
    for (i32 i = 0; i < def->runtimeValueCount; ++i) {
        if (def->runtimeValues[i].kind == static_cast<u32>(kind)) {
            text = KvCharacterDef::String(def, def->runtimeValues[i].value);
        }
    }
    return text;
}

i32 KvCharacterType::GetInitialAnimation(const KvCharacterType* type, const KvCharacterInst* placement) {
    const char16_t* name = nullptr;
    const KvLevel* level = TheApp()->level;
    // The override's text is an offset into the level's strings, so without them the placement's
    // properties cannot be read and are skipped.
    if (placement != nullptr && level != nullptr && level->strings != nullptr) {
        for (i32 k = 0; k < placement->runtimePropCount; ++k) {
            if (placement->runtimeProps[k].kind == static_cast<u32>(KvRuntimeValueKind::Animation)) {
                name = KvLevel::String(level, placement->runtimeProps[k].value);
            }
        }
    }
    // The type's own value is used only when there is no override. An override naming an animation
    // the type lacks does not fall back to it, but ends at index 0.
    if (name == nullptr) {
        name = FindRuntimeValue(type, KvRuntimeValueKind::Animation);
    }
    const i32 found = name != nullptr ? FindAnimation(type, name) : -1;
    return found < 0 ? 0 : found;
}

KvBoundsUnion KvCharacterType::GetAnimationBounds(const KvCharacterType* type, i32 animation) {
    // The order is left, right, top, bottom, each starting at the extreme that any box will
    // replace. With no boxes, or an index past the last animation, this comes back unchanged, so
    // callers must test right < left before computing a width, as the subtraction would overflow.
    KvBoundsUnion u = {INT_MAX, INT_MIN, INT_MAX, INT_MIN};
    const KvCharacterDef* def = type->def;
    if (animation < 0) {
        for (i32 a = 0; a < def->animationCount; ++a) {
            AddAnimationBounds(&def->animations[a], &u);
        }
    } else if (animation < def->animationCount) {
        AddAnimationBounds(&def->animations[animation], &u);
    }
    return u;
}

KvResolvedSwap KvCharacterType::ResolveColorSwap(const KvCharacterType* type, u32 swapUid, const char16_t* target) {
    const KvCharacterDef* def = type->def;
    for (i32 t = 0; t < def->textureCount; ++t) {
        const KvGraphicsResource* resource = def->textures[t].resource;
        const KvTextureData* data = resource != nullptr ? resource->data : nullptr;
        for (i32 s = 0; data != nullptr && s < data->swapSetCount; ++s) {
            // A set's uid is the first word of its record.
            if (data->swapSets[s].reserved0 == swapUid) {
                // The first texture with the set wins. The name points into that texture's data,
                // so it is valid only while the type holds the texture. The colour is looked up by
                // the set's position s, not by its uid.
                return {t, data->namePool + data->swapSets[s].name, KvGraphicsResource::GetSwapColour(resource, s, target)};
            }
        }
    }
    return {-1, nullptr, 0};
}

u32 KvCharacterType::GetScriptSlotBytes(const KvCharacterType* type) {
    if (type->script == nullptr) {
        return 0;
    }
    const KvScriptDef* def = type->script->definition;
    u32 slots = 0;
    for (u32 i = 0; i < def->variableCount; ++i) {
        // A variable may take more than one slot depending on its type: two variables of 1 and 2
        // slots make 3 slots, or 24 bytes.
        slots += ScriptTypeSlotCount(def->variables[i].type);
    }
    return slots * kScriptSlotBytes;
}

bool KvCharacterType::HasCollisionHandlers(const KvCharacterType* type) {
    return type->script != nullptr && type->script->definition->handlerCount > 0;
}

bool KvCharacterType::UsesMouse(const KvCharacterType* type) {
    return type->script != nullptr && type->script->definition->listensToMouse != 0;
}

// Read from the definition block, whereas FindCharacterTypeByName matches the name in the table
// entry; the two are stored separately.
const char16_t* KvCharacterType::Name(const KvCharacterType* type) {
    return KvCharacterDef::String(type->def, type->def->name);
}

// ---- Preloading ----

void PreloadReferencedCharacterTypes() {
    // Types are only added here, so an unchanged count means the round found nothing new. Starting
    // with 3 types, a round that loads 2 gives 5 and another round follows; if that one also ends
    // at 5, the loop stops. The table's size bounds the number of rounds.
    i32 loaded = CountLoadedCharacterTypes();
    for (;;) {
        EachLoadedScript([](const KvScriptDef* def) {
            EachBodyUnit(def, EnsureUnitCharacters);
            // A dependency is a character type, else a sound, else a data table.
            for (u32 d = 0; d < def->dependencyCount; ++d) {
                const u32 uid = def->dependencies[d];
                KvCharacterTypeEntry* entry = FindCharacterTypeEntry(uid);
                // A uid that belongs to a type ends here even when the type is already loaded, so
                // it is never tried as a sound or a table.
                if (entry != nullptr) {
                    if (entry->type == nullptr) {
                        entry->type = LoadCharacterType(entry->uid, KvCharacterTypeTable::File(entry));
                    }
                    continue;
                }
                KvApp* app = TheApp();
                const i32 sound = app->sound != nullptr ? KvSoundManager::FindSoundByUid(app->sound, uid) : -1;
                // Every round goes through all loaded scripts again, so the same sound or table
                // can be requested more than once. Without a sound manager, a uid that is not a
                // type goes straight to the data tables.
                if (sound >= 0) {
                    KvSoundManager::LoadSound(app->sound, sound);
                } else if (app->dataTables != nullptr) {
                    KvDataTables::LoadByUid(app->dataTables, uid);
                }
            }
        });
        const i32 now = CountLoadedCharacterTypes();
        if (now == loaded) {
            return;
        }
        loaded = now;
    }
}

// Covers only the types loaded at the time of the call, so it belongs after
// PreloadReferencedCharacterTypes. One pass is enough, as it loads no character types itself.
void PreloadScriptSoundsAndTables() {
    KvApp* app = TheApp();
    EachLoadedScript([app](const KvScriptDef* def) {
        EachBodyUnit(def, [app](const KvScriptCode* unit) {
            if (app->sound != nullptr) {
                EachPoolName(unit->soundNames, unit->soundNameLength, [app](const char16_t* name) {
                    const i32 sound = KvSoundManager::FindSound(app->sound, name);
                    // A name the sound manager does not know is skipped without a warning, unlike
                    // an unknown character name.
                    if (sound >= 0) {
                        KvSoundManager::LoadSound(app->sound, sound);
                    }
                });
            }
            if (app->dataTables != nullptr) {
                // The pool of table names is handed over whole rather than split by EachPoolName.
                KvDataTables::LoadNamedTables(app->dataTables, unit->tableNames, unit->tableNameLength);
            }
        });
    });
}
