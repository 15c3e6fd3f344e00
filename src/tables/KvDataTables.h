#pragma once
// The game's data tables. The game description lists every table (name,
// file, uid); a table's data loads when a loaded script needs it and is
// dropped at every level change. Scripts query the tables through the
// built-ins this list serves.

#include "core/KvTypes.h"
#include "script/compiler/KvScriptTypes.h"
#include "tables/KvDataTable.h"

#include <cstddef>

struct KvBuiltinCall;
struct KvFileSystem;
struct KvGameDef;
struct KvPackedGame;

struct KvTableEntry {
    u32 uid;
    u32 name;           // UTF-16 units into the tables' names
    u32 file;
    KvDataTable* table; // null while not loaded
};
static_assert(sizeof(void*) != 4 || sizeof(KvTableEntry) == 16, "table entry");

// The root object's list of the game's tables.
struct KvDataTables {
    char16_t* names;                // names and file paths (General Pool, tag 8)
    u32 count;
    KvTableEntry* entries;          // General Pool, tag 8; in the description's order
    KvFileSystem* fileSystem;       // where table XML files are read from
    const KvPackedGame* pack;       // the packed game; null when the game is read from XML

    // One entry per item of the description's tables list, none loaded, and
    // the query built-ins served by this list.
    static void BuildTable(KvDataTables* tables, const KvGameDef* game);
    // Drops any table still loaded, then frees the names and entries (exit).
    static void Shutdown(KvDataTables* tables);
    // Index of the first entry of exactly that name; -1 when none.
    static i32 FindTable(const KvDataTables* tables, const char16_t* name);
    // Index of the first entry with the uid; -1 when none.
    static i32 FindUid(const KvDataTables* tables, u32 uid);
    // Loads the entry's table when it is not loaded yet.
    static void EnsureLoaded(KvDataTables* tables, i32 index);
    // For the script preloaders: loads the table of that uid or name when the
    // game has one and it is not loaded; true when the game has such a table.
    static bool LoadByUid(KvDataTables* tables, u32 uid);
    static bool LoadByName(KvDataTables* tables, const char16_t* name);
    // Loads every table named in a code unit's table-name pool (units UTF-16
    // units of terminated names, at any byte address); names the game has
    // no table for are passed over.
    static void LoadNamedTables(KvDataTables* tables, const u8* pool, u32 units);
    // Drops every loaded table (level change and exit).
    static void UnloadAll(KvDataTables* tables);
    static const char16_t* Name(const KvDataTables* tables, const KvTableEntry* entry);
    static const char16_t* File(const KvDataTables* tables, const KvTableEntry* entry);

    // The bodies of the query built-ins; each first resolves the table name
    // (an unknown or unloaded table is logged and nothing else happens).
    static void QueryBegin(KvDataTables* tables, const char16_t* tableName);
    static void QueryFilter(KvDataTables* tables, const char16_t* tableName, const char16_t* fieldName,
                            const char16_t* op, const KvTableValue* value, KvScriptType type, KvTableCombine combine);
    static void QueryReturn(KvDataTables* tables, const char16_t* tableName, const char16_t* fieldName,
                            KvScriptType type, u8* dest, i32 start, i32 count);

    // The built-in hook of the query built-ins, served by the list BuildTable installed.
    static void RunBuiltin(KvBuiltinCall* call);
};
