#pragma once
// One data table: records with named, typed fields, and its selection, one
// byte per record, shared by every script until the table is unloaded.
//
// A table's data is one block (General Pool, tag 8), which is also what a
// packed game stores, its four pointer fields stale:
//   +0  u32 field count F       +4  fields
//   +8  u32 record count R      +12 cells
//   +16 u32 string count S      +20 string index   +24 string characters
//   +28 F fields {name offset, type id}
//   then R x F cells of 8 bytes, record after record (record r, field f at r x F + f)
//   then S string index entries {name hash, offset}
//   then the UTF-16 characters, each string terminated
// String offsets count UTF-16 units from the characters. Field names and
// string values share the pool and every distinct text is stored once, so
// equal strings have equal offsets.
//
// Data table XML (the root's name is free; list items are taken by position):
//   fields count=F: F items {name, type (a script type name)}
//   records count=R: R items, each with field_values whose children are the
//   value texts in field order.
// A count above the items present reads the items present; a missing name,
// type or value reads as empty (the name "", type 0, the value 0 or "").
// Only int, float and string fields carry values; any other type reads as 0.

#include "core/KvFixed.h"
#include "core/KvTypes.h"
#include "script/compiler/KvScriptTypes.h"

#include <cstddef>

struct KvFileSystem;
struct KvPackedGame;
struct KvDataTables;

struct KvTableField {
    u32 name;           // string offset
    u32 type;           // KvScriptType id; 0 for an unknown type name
};
static_assert(sizeof(KvTableField) == 8, "table field");

// int: the signed value in `first`; float: KvFixed {whole = first, fraction
// = second}; string: the text's offset in `first`; other types: zero.
struct KvTableCell {
    u32 first;
    u32 second;
};
static_assert(sizeof(KvTableCell) == 8, "table cell");

struct KvTableString {
    u32 hash;           // NameHash of the text
    u32 offset;
};
static_assert(sizeof(KvTableString) == 8, "table string index entry");

struct KvTableBlock {
    static constexpr u32 kHeaderSize = 28;
    // The largest block a table XML may build; anything above is refused.
    static constexpr u64 kMaxBlockBytes = 0x7FFFFFFF;

    u32 fieldCount;
    KvTableField* fields;
    u32 recordCount;
    KvTableCell* cells;
    u32 stringCount;
    KvTableString* strings;
    char16_t* characters;

    // Bytes of a block with these counts and characters UTF-16 units of text.
    static u64 BlockSize(u64 fields, u64 records, u64 strings, u64 characters);
    // Whether size bytes at block hold a whole table: the parts the counts
    // call for inside the bytes, characters ending in a terminator, and every
    // field name, string index entry and string cell naming an offset inside
    // them. A block from outside (the packed game) is checked so before
    // FixPointers.
    static bool IsValidBlock(const void* block, u32 size);
    // Rebuilds the four pointers from the counts, for a block at a new address.
    static void FixPointers(KvTableBlock* block);
    static const char16_t* String(const KvTableBlock* block, u32 offset);
    static const KvTableCell* Cell(const KvTableBlock* block, u32 record, u32 field);
};
static_assert(sizeof(void*) != 4 || sizeof(KvTableBlock) == 28, "table block header");
static_assert(sizeof(void*) != 4 || offsetof(KvTableBlock, cells) == 12, "table block cells");
static_assert(sizeof(void*) != 4 || offsetof(KvTableBlock, characters) == 24, "table block characters");

// The operator codes of a filter.
enum class KvTableOperator : u32 {
    Unknown = 0,
    Equal = 1,
    NotEqual = 2,
    Greater = 3,
    GreaterEqual = 4,
    Less = 5,
    LessEqual = 6,
};

enum class KvTableCombine : u32 {
    And = 0,
    Or = 1,
};

// A filter's value, by the filter's type.
struct KvTableValue {
    i32 integer;            // int
    KvFixed number;         // float: equality compares whole parts, orderings whole values
    const char16_t* text;   // string
};

// A loaded table (General Pool, tag 8).
struct KvDataTable {
    KvTableBlock* block;
    u8* selection;      // recordCount bytes: 1 for a selected record
    u8* scratch;        // recordCount bytes: the latest filter's matches
    u32 blockBytes;

    // Fills a zeroed table: the block from the packed game when pack is not
    // null (a block that is not a whole table ends the run as a damaged
    // resource does), else from the XML file at path; then the selection and
    // scratch bytes, zeroed, so nothing is selected.
    static void Load(KvDataTable* table, u32 uid, const char16_t* path, KvFileSystem* fs, const KvPackedGame* pack);
    // Builds table->block (and blockBytes) from the table's XML file. An
    // unreadable file, or one that would build a block above kMaxBlockBytes,
    // gives a table with no fields and no records (with an error logged) and
    // returns false.
    static bool LoadXml(KvDataTable* table, KvFileSystem* fs, const char16_t* path);
    // Narrows (And) or widens (Or) the selection by the records whose field
    // compares true with the value. type is Int, Float or String. Logs a
    // warning and leaves the selection as it was for an unknown field, a
    // field of another type or an unknown operator.
    static void Query(KvDataTable* table, const char16_t* fieldName, const char16_t* op, const KvTableValue* value,
                      KvScriptType type, KvTableCombine combine);
    // Appends the field's value of the selected records, in record order,
    // skipping the first start of them and stopping after count (-1: all
    // selected records), to the list held by dest (no list: nothing).
    static void GetValues(KvDataTable* table, const char16_t* fieldName, KvScriptType type, u8* dest, i32 start,
                          i32 count);
    // The offset of the text in the block's pool; -1 when the table has no such string.
    static i32 FindString(const KvDataTable* table, const char16_t* text);
    static i32 SelectedCount(const KvDataTable* table);
    // Frees the selection, scratch and block, and the table itself.
    static void Free(KvDataTable* table);

    // TableQueryGetSize: the selected records of the named table of the
    // list; 0 (with an error logged) for an unknown or unloaded table.
    static i32 CountSelected(KvDataTables* tables, const char16_t* tableName);
};

KvTableOperator ParseTableOperator(const char16_t* text);
