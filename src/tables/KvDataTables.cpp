// The game's table list and the query built-ins it serves.

#include "tables/KvDataTables.h"

#include "core/KvString.h"
#include "core/KvStringPool.h"
#include "gamedata/KvGameDef.h"
#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinArgs.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"
#include "tables/KvTableMemory.h"

#include <cstring>

namespace {

using namespace KvBuiltinArgs;

using T = KvScriptType;

// The list the query built-ins serve; set by BuildTable.
KvDataTables* builtinTables = nullptr;

using KvTableMemory::AllocTables;
using KvTableMemory::FreeAndClear;

// The loaded table of a name for a built-in; null (logged) when the game
// has no such table or it is not loaded.
KvDataTable* ResolveTable(KvDataTables* tables, const char16_t* name) {
    // A null list, as after Shutdown, is treated like an unknown name. The lookup never loads a
    // table, so a script can query only what was loaded beforehand.
    const i32 index = tables != nullptr ? KvDataTables::FindTable(tables, name) : -1;
    if (index < 0) {
        KvScriptLog::Format(KvScriptLog::kError, u"Unknown data table: '%s'", name);
        return nullptr;
    }
    KvDataTable* table = tables->entries[index].table;
    if (table == nullptr) {
        KvScriptLog::Format(KvScriptLog::kError, u"Data table '%s' is not loaded", name);
    }
    return table;
}

}  // namespace

i32 KvDataTable::CountSelected(KvDataTables* tables, const char16_t* tableName) {
    // Defined in this file because it needs ResolveTable, which is local to it.
    const KvDataTable* table = ResolveTable(tables, tableName);
    return table != nullptr ? SelectedCount(table) : 0;
}

// ---- The table list ----

void KvDataTables::BuildTable(KvDataTables* tables, const KvGameDef* game) {
    // Copies the uid, name and file of each table out of the game definition. No table is loaded
    // yet; EnsureLoaded does that one by one.
    const u32 count = KvGameDef::ResourceCount(game, KvResourceKind::Tables);
    const KvResourceRef* items = KvGameDef::Resources(game, KvResourceKind::Tables);
    tables->count = count;
    tables->entries = static_cast<KvTableEntry*>(AllocTables(static_cast<u64>(count) * sizeof(KvTableEntry)));
    KvStringPool pool;
    KvStringPool::Init(&pool);
    for (u32 i = 0; i < count; ++i) {
        KvTableEntry& entry = tables->entries[i];
        entry.uid = items[i].uid;
        // Names and files are kept as offsets, not pointers, so they stay right for the copy of
        // the characters made below. Equal texts share one offset.
        entry.name = KvStringPool::Intern(&pool, KvGameDef::String(game, items[i].name), -1);
        entry.file = KvStringPool::Intern(&pool, KvGameDef::String(game, items[i].file), -1);
        entry.table = nullptr;
    }
    // One unit at least, so that an empty list still has a terminated text.
    const u32 units = pool.length > 0 ? static_cast<u32>(pool.length) : 1;
    tables->names = static_cast<char16_t*>(AllocTables(2ull * units));
    // The characters are copied unchanged from their start, which is what keeps the offsets in the
    // entries valid once the pool is freed.
    if (pool.length > 0) std::memcpy(tables->names, pool.characters, 2ull * pool.length);
    KvStringPool::Free(&pool);
    // Done last, so that the built-ins only ever see a finished list. If several lists are built,
    // the latest one serves them.
    builtinTables = tables;
    KvBuiltinHooks::Set(KvBuiltinOwner::Tables, RunBuiltin);
}

void KvDataTables::Shutdown(KvDataTables* tables) {
    // Must come first, since it walks the entries that are freed below.
    UnloadAll(tables);
    FreeAndClear(tables->names);
    FreeAndClear(tables->entries);
    // With a count of 0 the lookups find nothing and do not touch the freed entries.
    tables->count = 0;
    // Only the list in service takes the hook away; shutting down an earlier list leaves a later
    // one working.
    if (builtinTables == tables) {
        builtinTables = nullptr;
        KvBuiltinHooks::Set(KvBuiltinOwner::Tables, nullptr);
    }
}

i32 KvDataTables::FindTable(const KvDataTables* tables, const char16_t* name) {
    // Compares whole names in list order, so the first of two equal names wins.
    for (u32 i = 0; i < tables->count; ++i) {
        if (EqualW(Name(tables, &tables->entries[i]), name)) return static_cast<i32>(i);
    }
    return -1;
}

i32 KvDataTables::FindUid(const KvDataTables* tables, u32 uid) {
    for (u32 i = 0; i < tables->count; ++i) {
        if (tables->entries[i].uid == uid) return static_cast<i32>(i);
    }
    return -1;
}

void KvDataTables::EnsureLoaded(KvDataTables* tables, i32 index) {
    // A failed lookup gives -1 and ends here, which lets LoadByUid and LoadByName pass their
    // result on without testing it.
    if (index < 0 || static_cast<u32>(index) >= tables->count) return;
    KvTableEntry& entry = tables->entries[index];
    // A loaded table is left alone, and so is its selection: loading it again does not reset a
    // query in progress.
    if (entry.table != nullptr) return;
    KvDataTable* table = static_cast<KvDataTable*>(AllocTables(sizeof(KvDataTable)));
    KvDataTable::Load(table, entry.uid, File(tables, &entry), tables->fileSystem, tables->pack);
    // Stored only after Load has returned, so an entry never points at a half-filled table.
    entry.table = table;
}

bool KvDataTables::LoadByUid(KvDataTables* tables, u32 uid) {
    const i32 index = FindUid(tables, uid);
    EnsureLoaded(tables, index);
    // Tells whether the uid is in the list, not whether the data could be read: a table whose XML
    // file is unreadable is loaded empty and still gives true.
    return index >= 0;
}

bool KvDataTables::LoadByName(KvDataTables* tables, const char16_t* name) {
    const i32 index = FindTable(tables, name);
    EnsureLoaded(tables, index);
    return index >= 0;
}

// Walks texts that lie one after another, each ended by a zero unit, and tries each as a table
// name. Texts that match no table are passed over silently, since the result of LoadByName is not
// used. Units after the last terminator are not tried.
void KvDataTables::LoadNamedTables(KvDataTables* tables, const u8* pool, u32 units) {
    constexpr u32 kNameUnits = 256;
    char16_t name[kNameUnits];
    u32 length = 0;
    for (u32 i = 0; i < units; ++i) {
        char16_t unit;
        // The pool is given as bytes, so each unit is copied out and the pool need not be aligned
        // for 16-bit reads.
        std::memcpy(&unit, pool + 2 * i, 2);
        if (unit != 0) {
            // A name longer than the buffer cannot name a table of the list.
            if (length < kNameUnits - 1) name[length] = unit;
            // Counts on even when nothing is stored any more, so that the test at the terminator
            // can tell a text that fitted from one that was cut. A text of 255 units is still
            // tried, with its terminator in the last place; one of 256 is skipped.
            ++length;
            continue;
        }
        if (length < kNameUnits) {
            name[length] = 0;
            LoadByName(tables, name);
        }
        length = 0;
    }
}

void KvDataTables::UnloadAll(KvDataTables* tables) {
    for (u32 i = 0; i < tables->count; ++i) {
        KvTableEntry& entry = tables->entries[i];
        if (entry.table != nullptr) {
            KvDataTable::Free(entry.table);
            // Clearing the pointer marks the table as unloaded, so EnsureLoaded can load it again
            // from the entry, which stays in the list.
            entry.table = nullptr;
        }
    }
}

const char16_t* KvDataTables::Name(const KvDataTables* tables, const KvTableEntry* entry) {
    // The text belongs to the list and is gone after Shutdown.
    return tables->names + entry->name;
}

const char16_t* KvDataTables::File(const KvDataTables* tables, const KvTableEntry* entry) {
    return tables->names + entry->file;
}

// ---- Built-ins ----

void KvDataTables::QueryBegin(KvDataTables* tables, const char16_t* tableName) {
    KvDataTable* table = ResolveTable(tables, tableName);
    // Selects every record, which is the starting point for the intersect filters. A union
    // straight after this changes nothing, as all records are already in. Without this call a
    // query goes on from whatever selection the table last had.
    if (table != nullptr && table->block->recordCount != 0) std::memset(table->selection, 1, table->block->recordCount);
}

void KvDataTables::QueryFilter(KvDataTables* tables, const char16_t* tableName, const char16_t* fieldName,
                               const char16_t* op, const KvTableValue* value, KvScriptType type,
                               KvTableCombine combine) {
    KvDataTable* table = ResolveTable(tables, tableName);
    if (table != nullptr) KvDataTable::Query(table, fieldName, op, value, type, combine);
}

void KvDataTables::QueryReturn(KvDataTables* tables, const char16_t* tableName, const char16_t* fieldName,
                               KvScriptType type, u8* dest, i32 start, i32 count) {
    KvDataTable* table = ResolveTable(tables, tableName);
    if (table != nullptr) KvDataTable::GetValues(table, fieldName, type, dest, start, count);
}

// Reached through the hook that BuildTable sets. In every query call args[0] is the table name and
// args[1], where used, the field name. Filters add the operator in args[2] and the value in
// args[3]; the ReturnEx calls have start and count in those places.
void KvDataTables::RunBuiltin(KvBuiltinCall* call) {
    using Id = KvBuiltinId;
    KvDataTables* tables = builtinTables;
    const char16_t* tableName = SlotText(call->args[0]);
    // Only the member that fits the filter's type is filled in below; Query reads no other.
    KvTableValue value = {};
    switch (static_cast<Id>(call->id)) {
    case Id::TableQueryBegin:
        QueryBegin(tables, tableName);
        return;
    case Id::TableQueryIntersectInt:
    case Id::TableQueryUnionInt:
        value.integer = KvSlot::Int(call->args[3]);
        // Intersect and union differ only in how matches are merged, so they share a case and the
        // id picks And or Or.
        QueryFilter(tables, tableName, SlotText(call->args[1]), SlotText(call->args[2]), &value, T::Int,
                    call->id == static_cast<u32>(Id::TableQueryIntersectInt) ? KvTableCombine::And
                                                                             : KvTableCombine::Or);
        return;
    case Id::TableQueryIntersectFloat:
    case Id::TableQueryUnionFloat:
        value.number = KvSlot::Fixed(call->args[3]);
        QueryFilter(tables, tableName, SlotText(call->args[1]), SlotText(call->args[2]), &value, T::Float,
                    call->id == static_cast<u32>(Id::TableQueryIntersectFloat) ? KvTableCombine::And
                                                                               : KvTableCombine::Or);
        return;
    case Id::TableQueryIntersectString:
    case Id::TableQueryUnionString:
        value.text = SlotText(call->args[3]);
        QueryFilter(tables, tableName, SlotText(call->args[1]), SlotText(call->args[2]), &value, T::String,
                    call->id == static_cast<u32>(Id::TableQueryIntersectString) ? KvTableCombine::And
                                                                                : KvTableCombine::Or);
        return;
    case Id::TableQueryReturnI:
        // Start 0 and count -1 ask for all selected records.
        QueryReturn(tables, tableName, SlotText(call->args[1]), T::Int, call->dest, 0, -1);
        return;
    case Id::TableQueryReturnF:
        QueryReturn(tables, tableName, SlotText(call->args[1]), T::Float, call->dest, 0, -1);
        return;
    case Id::TableQueryReturnS:
        QueryReturn(tables, tableName, SlotText(call->args[1]), T::String, call->dest, 0, -1);
        return;
    case Id::TableQueryReturnExI:
        // Start and count come straight from the script; GetValues checks them against the
        // selection.
        QueryReturn(tables, tableName, SlotText(call->args[1]), T::Int, call->dest, KvSlot::Int(call->args[2]),
                    KvSlot::Int(call->args[3]));
        return;
    case Id::TableQueryReturnExF:
        QueryReturn(tables, tableName, SlotText(call->args[1]), T::Float, call->dest, KvSlot::Int(call->args[2]),
                    KvSlot::Int(call->args[3]));
        return;
    case Id::TableQueryReturnExS:
        QueryReturn(tables, tableName, SlotText(call->args[1]), T::String, call->dest, KvSlot::Int(call->args[2]),
                    KvSlot::Int(call->args[3]));
        return;
    case Id::TableQueryGetSize: {
        // Counted even when the script drops the result, so that an unknown or unloaded table is
        // still logged.
        const i32 n = KvDataTable::CountSelected(tables, tableName);
        if (HasDest(call)) KvSlot::SetInt(call->dest, n);
        return;
    }
    default:
        KvBuiltinHooks::NeutralResult(call);
        return;
    }
}
