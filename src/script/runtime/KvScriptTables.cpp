// The script table and the global variables: built from the game
// description, looked up by uid and by name.

#include "script/runtime/KvScriptTables.h"

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "core/KvStringPool.h"
#include "gamedata/KvGameDef.h"
#include "script/runtime/KvScriptHost.h"
#include "script/runtime/KvScriptValue.h"

#include <cstring>

namespace {

// The size arrives in 64 bits and is clamped, so an oversized table asks for almost 4 GB instead
// of wrapping round to a small block that the fill loops would overrun. Zero bytes give null,
// which suits a table whose count is 0.
void* AllocTable(u64 bytes) {
    if (bytes == 0) return nullptr;
    return KvHeap::Alloc(GeneralPool(), bytes > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<u32>(bytes), 0,
                         KvAllocTag::Scripts, 4, 1);
}

void FreeTable(void* p) {
    if (p != nullptr) KvHeap::FreePtr(GeneralPool(), p);
}

// Valid only between KvGlobals::Init and KvGlobals::Free: Init sets firstSlot, and globalStorage
// is null outside that span.
u8* SlotOf(const KvScriptHost* host, const KvGlobalVar* var) {
    return host->globalStorage + static_cast<u64>(var->firstSlot) * kScriptSlotBytes;
}

// Values of these types are made from the default text; any other type has
// no slots, or (collision) the neutral value.
bool HasValue(KvScriptType type) {
    return ScriptTypeSlotCount(type) != 0;
}

}  // namespace

// ---- Building ----

void KvScriptHost::BuildScriptTables(const KvGameDef* def, KvScriptHost* host) {
    // A game without scripts and global variables has empty tables and no blocks.
    if (def->scriptCount == 0 && def->globalVarCount == 0) return;
    // The pool is temporary. Rows store offsets rather than pointers, so they stay valid when the
    // characters are copied into the host's own block below and the pool is freed.
    KvStringPool pool;
    KvStringPool::Init(&pool);
    KvStringPool::Intern(&pool, u"", -1);

    const u32 scriptCount = def->scriptCount;
    host->scripts = static_cast<KvScriptEntry*>(AllocTable(static_cast<u64>(scriptCount) * sizeof(KvScriptEntry)));
    host->scriptCount = scriptCount;
    for (u32 i = 0; i < scriptCount; ++i) {
        const KvResourceRef& ref = def->scripts[i];
        KvScriptEntry* row = &host->scripts[i];
        row->uid = ref.uid;
        row->name = KvStringPool::Intern(&pool, KvGameDef::String(def, ref.name), -1);
        row->file = KvStringPool::Intern(&pool, KvGameDef::String(def, ref.file), -1);
        // A row exists before its script does, so FindCompiledScript gives null for a known uid
        // until this is filled in.
        row->script = nullptr;
    }

    const u32 globalCount = def->globalVarCount;
    host->globals = static_cast<KvGlobalVar*>(AllocTable(static_cast<u64>(globalCount) * sizeof(KvGlobalVar)));
    host->globalCount = globalCount;
    for (u32 i = 0; i < globalCount; ++i) {
        const KvGlobalVarDef& g = def->globalVars[i];
        KvGlobalVar* row = &host->globals[i];
        row->name = KvStringPool::Intern(&pool, KvGameDef::String(def, g.name), -1);
        row->defaultText = KvStringPool::Intern(&pool, KvGameDef::String(def, g.defaultValue), -1);
        row->type = ScriptTypeFromName(KvGameDef::String(def, g.type), true, nullptr);
        row->elementType = ScriptTypeFromName(KvGameDef::String(def, g.subType), true, nullptr);
        // A placeholder; the real index depends on the slot counts of the rows before it and is
        // set by KvGlobals::Init.
        row->firstSlot = 0;
    }

    // pool.length counts 16-bit units, hence the factor of 2. Name, file and default text offsets
    // are added straight to this block.
    host->strings = static_cast<char16_t*>(AllocTable(static_cast<u64>(pool.length) * 2));
    std::memcpy(host->strings, pool.characters, static_cast<size_t>(pool.length) * 2);
    KvStringPool::Free(&pool);
}

// Null means either an unknown uid or a script that is not loaded; the caller cannot tell which.
// With duplicate uids the first row answers.
KvScript* FindCompiledScript(const KvScriptHost* host, u32 uid) {
    for (u32 i = 0; i < host->scriptCount; ++i) {
        if (host->scripts[i].uid == uid) return host->scripts[i].script;
    }
    return nullptr;
}

// ---- Global variables ----

namespace KvGlobals {

// Runs after BuildScriptTables, since it needs the rows and the string block, and needs
// host->globalHeap for the lists and strings it creates. The first pass sizes the storage, the
// second hands out the slots.
void Init(KvScriptHost* host) {
    u64 slots = 0;
    for (u32 i = 0; i < host->globalCount; ++i) slots += ScriptTypeSlotCount(host->globals[i].type);
    // Cleared, so that a slot no default text fills reads as the neutral value.
    host->globalStorage = static_cast<u8*>(AllocTable(slots * kScriptSlotBytes));
    u32 next = 0;
    for (u32 i = 0; i < host->globalCount; ++i) {
        KvGlobalVar* var = &host->globals[i];
        // Rows whose types take 1, 2, 0 and 1 slots get firstSlot 0, 1, 3 and 3 in a storage of 4.
        // A row without slots shares its index with the next one, so HasValue must be asked before
        // its slot is touched.
        var->firstSlot = next;
        if (HasValue(var->type)) {
            KvScriptValue::InitFromText(var->type, SlotOf(host, var), var->elementType, host->globalHeap,
                                        host->strings + var->defaultText);
        }
        next += ScriptTypeSlotCount(var->type);
    }
}

// The slots hold only pointers to lists and strings, so those objects go first, while the storage
// can still be read. A second call finds null and does nothing.
void Free(KvScriptHost* host) {
    if (host->globalStorage != nullptr) {
        for (u32 i = 0; i < host->globalCount; ++i) {
            const KvGlobalVar* var = &host->globals[i];
            if (HasValue(var->type)) KvScriptValue::Release(SlotOf(host, var), var->type);
        }
    }
    FreeTable(host->globalStorage);
    host->globalStorage = nullptr;
}

// A row of the same name but another type or element type is passed over and the search goes on.
// The storage is not needed.
bool Has(const KvScriptHost* host, const char16_t* name, KvScriptType type, KvScriptType elementType) {
    for (u32 i = 0; i < host->globalCount; ++i) {
        const KvGlobalVar* var = &host->globals[i];
        if (var->type == type && var->elementType == elementType && EqualW(Name(host, var), name)) return true;
    }
    return false;
}

u8* StorageOf(const KvScriptHost* host, const char16_t* name, KvScriptType type, KvScriptType elementType) {
    if (host->globalStorage == nullptr) return nullptr;
    for (u32 i = 0; i < host->globalCount; ++i) {
        const KvGlobalVar* var = &host->globals[i];
        if (var->type == type && var->elementType == elementType && EqualW(Name(host, var), name)) {
            // A matching variable without slots gives null, because its firstSlot belongs to the
            // next variable or lies past the end.
            return ScriptTypeSlotCount(type) != 0 ? SlotOf(host, var) : nullptr;
        }
    }
    return nullptr;
}

// Compares the name alone, so with several variables of one name it can answer for a different row
// than StorageOf. The text belongs to the host's string block.
const char16_t* DefaultText(const KvScriptHost* host, const char16_t* name) {
    for (u32 i = 0; i < host->globalCount; ++i) {
        if (EqualW(Name(host, &host->globals[i]), name)) return host->strings + host->globals[i].defaultText;
    }
    return nullptr;
}

const char16_t* Name(const KvScriptHost* host, const KvGlobalVar* var) {
    return host->strings + var->name;
}

}  // namespace KvGlobals
