// One data table: its block, loading from XML and from the packed game,
// the selection filters and the returns.

#include "tables/KvDataTable.h"

#include "core/KvHeap.h"
#include "core/KvNameHash.h"
#include "core/KvString.h"
#include "core/KvStringPool.h"
#include "engine/KvPackedGame.h"
#include "gamedata/KvGameDef.h"
#include "gamedata/KvXmlDoc.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"
#include "tables/KvTableMemory.h"

#include <cstring>

namespace {

using T = KvScriptType;

using KvTableMemory::AllocTables;
using KvTableMemory::FreeAndClear;

// Copies the four bytes out instead of casting the pointer, so at need not be a multiple of 4. It
// does no bounds check: IsValidBlock must have made sure that at + 4 lies within the block.
u32 ReadU32(const u8* bytes, u32 at) {
    u32 v;
    std::memcpy(&v, bytes + at, 4);
    return v;
}

// The first count children of a list element, whatever their names; fewer when it has fewer.
u32 CountChildren(const KvXmlNode* list, u32 count) {
    u32 n = 0;
    for (const KvXmlNode* c = list != nullptr ? list->child : nullptr; c != nullptr && n < count; c = c->next) ++n;
    return n;
}

// The declared count of a list, limited to the children it holds, so that
// a count above them reads only what is there (and a negative one, which
// reads as a huge unsigned number, the same).
u32 ListCount(const KvXmlNode* list) {
    if (list == nullptr) return 0;
    const char16_t* text = KvXmlNode::GetAttribute(list, u"count");
    const u32 declared = ParseUnsignedW(text != nullptr ? text : u"", nullptr, 10);
    return CountChildren(list, declared);
}

// A cell's value compared with a filter's value by the operator.
template <typename V>
bool Compare(V a, V b, KvTableOperator op) {
    // The operator is picked anew for each cell. Query turns Unknown away before it gets here, so
    // the default only keeps the function total. Text orderings also come through here, as the
    // result of CompareW against 0.
    switch (op) {
    case KvTableOperator::Equal: return a == b;
    case KvTableOperator::NotEqual: return a != b;
    case KvTableOperator::Greater: return a > b;
    case KvTableOperator::GreaterEqual: return a >= b;
    case KvTableOperator::Less: return a < b;
    case KvTableOperator::LessEqual: return a <= b;
    default: return false;
    }
}

// The index returned serves twice: as the position of the field's description and as the column of
// its cells in every record. The search stops at the first match, so of two fields with the same
// name only the earlier one can be reached.
i32 FindField(const KvTableBlock* block, const char16_t* name) {
    for (u32 f = 0; f < block->fieldCount; ++f) {
        if (EqualW(KvTableBlock::String(block, block->fields[f].name), name)) return static_cast<i32>(f);
    }
    return -1;
}



}  // namespace

// ---- The block ----

u64 KvTableBlock::BlockSize(u64 fields, u64 records, u64 strings, u64 characters) {
    // The field descriptions are as large as one row of cells, hence records + 1. For 2 fields, 3
    // records, 4 strings and 10 characters this is 28 + 8 * (4 * 2 + 4) + 2 * 10 = 144 bytes.
    return kHeaderSize + 8 * ((records + 1) * fields + strings) + 2 * characters;
}

bool KvTableBlock::IsValidBlock(const void* block, u32 size) {
    // The whole header must be there before the counts in it may be read.
    if (block == nullptr || size < kHeaderSize) return false;
    const u8* bytes = static_cast<const u8*>(block);
    // The counts stand at 0, 8 and 16, between 4-byte pointer fields. Those pointers are not
    // looked at, because FixPointers overwrites them.
    const u64 f = ReadU32(bytes, 0);
    const u64 r = ReadU32(bytes, 8);
    const u64 s = ReadU32(bytes, 16);
    // Each count within the bytes first, so that (R + 1) x F cannot wrap.
    if (f > size / 8 || r > size / 8 || s > size / 8) return false;
    const u64 fixedPart = kHeaderSize + 8 * ((r + 1) * f + s);
    // What follows the fixed part is text, so it must be a whole number of 2-byte units. With 2
    // fields, 3 records and 4 strings the fixed part is 124 bytes, and a block of 144 bytes leaves
    // 20 bytes, or 10 units.
    if (fixedPart > size || (size - fixedPart) % 2 != 0) return false;
    const u64 units = (size - fixedPart) / 2;
    const u8* characters = bytes + fixedPart;
    if (units == 0) {
        // No text at all: nothing may name a string.
        if (f != 0 || s != 0) return false;
        return true;
    }
    // Checking the last unit alone is enough: a text that starts at any offset below units then
    // meets a terminator before the block ends. The offset checks below rely on this.
    u16 last;
    std::memcpy(&last, characters + 2 * (units - 1), 2);
    if (last != 0) return false;
    const u8* fields = bytes + kHeaderSize;
    for (u64 i = 0; i < f; ++i) {
        if (ReadU32(fields, static_cast<u32>(8 * i)) >= units) return false;
    }
    // The string index comes after the field descriptions and all cells. In each entry the offset
    // is the second number, hence the + 4; the hash before it is not checked.
    const u8* index = fields + 8 * f + 8 * r * f;
    for (u64 i = 0; i < s; ++i) {
        if (ReadU32(index, static_cast<u32>(8 * i + 4)) >= units) return false;
    }
    const u8* cells = fields + 8 * f;
    for (u64 field = 0; field < f; ++field) {
        // Only string cells hold offsets. The cells of other types may hold any number, so testing
        // them against units would refuse good tables. Going field by field lets one look at the
        // type settle a whole column.
        if (ReadU32(fields, static_cast<u32>(8 * field + 4)) != static_cast<u32>(T::String)) continue;
        for (u64 record = 0; record < r; ++record) {
            if (ReadU32(cells, static_cast<u32>(8 * (record * f + field))) >= units) return false;
        }
    }
    return true;
}

// Works from the counts alone, so they must be set first, and lays the parts out in the order
// BlockSize adds them up. With 2 fields, 3 records and 4 strings the fields start at byte 28, the
// cells at 44, the string index at 92 and the characters at 124.
void KvTableBlock::FixPointers(KvTableBlock* block) {
    u8* at = reinterpret_cast<u8*>(block) + kHeaderSize;
    block->fields = reinterpret_cast<KvTableField*>(at);
    at += 8u * block->fieldCount;
    block->cells = reinterpret_cast<KvTableCell*>(at);
    // This product is taken in 32 bits. It fits because the callers have already bounded the whole
    // block, by IsValidBlock or by kMaxBlockBytes.
    at += 8u * block->recordCount * block->fieldCount;
    block->strings = reinterpret_cast<KvTableString*>(at);
    at += 8u * block->stringCount;
    block->characters = reinterpret_cast<char16_t*>(at);
}

// Does not check the offset, which must come from this same block. The pointer leads into the
// block and is good only until the table is freed.
const char16_t* KvTableBlock::String(const KvTableBlock* block, u32 offset) {
    return block->characters + offset;
}

// Cells lie record after record: with 3 fields, field 1 of record 2 is cell 2 * 3 + 1 = 7. Neither
// index is checked here.
const KvTableCell* KvTableBlock::Cell(const KvTableBlock* block, u32 record, u32 field) {
    return &block->cells[record * block->fieldCount + field];
}

// ---- Loading ----

void KvDataTable::Load(KvDataTable* table, u32 uid, const char16_t* path, KvFileSystem* fs, const KvPackedGame* pack) {
    // Only one source is used: with a pack, fs and path are not touched, and the XML file is no
    // fallback for a bad resource.
    if (pack != nullptr) {
        void* block = nullptr;
        const u32 size = KvPackedGame::LoadPackedResourceOfKind(pack, KvResourceKind::Tables, uid, &block);
        // A block that is not a whole table fails as a damaged stream does.
        if (!KvTableBlock::IsValidBlock(block, size)) {
            KvHeap::FreePtr(GeneralPool(), block);
            char16_t text[64];
            FormatW(text, 64, u"Failure uncompressing resource: %d", static_cast<i32>(uid));
            ReportPackFailure(text);
        }
        // The table takes over the loaded block, and Free releases it later. FixPointers trusts
        // the counts, so it may run only after the check above.
        table->block = static_cast<KvTableBlock*>(block);
        table->blockBytes = size;
        KvTableBlock::FixPointers(table->block);
    } else {
        // The result can be ignored, because LoadXml sets a block even when it fails; that block
        // just has no records, so the lines below can still read its count.
        LoadXml(table, fs, path);
    }
    const u32 records = table->block->recordCount;
    table->selection = static_cast<u8*>(AllocTables(records, 0, 1));
    table->scratch = static_cast<u8*>(AllocTables(records, 0, 1));
}

// Gathers fields, cells and texts in temporary storage first, since the number of distinct strings
// and their length are known only once every value has been read. Then it allocates one block of
// the exact size and copies the parts in. Failures do not return early: they carry on with zero
// counts, so that a block is still built and all the temporary storage is freed.
bool KvDataTable::LoadXml(KvDataTable* table, KvFileSystem* fs, const char16_t* path) {
    KvXmlDoc doc = {};
    bool read = KvXmlDoc::Load(&doc, fs, path);
    if (!read) {
        KvScriptLog::Format(KvScriptLog::kError, u"Data table file '%s' cannot be read", path);
    }
    const KvXmlNode* root = KvXmlDoc::Root(&doc);
    const KvXmlNode* fieldList = KvXmlNode::FindChild(root, u"fields");
    const KvXmlNode* recordList = KvXmlNode::FindChild(root, u"records");
    u32 fieldCount = ListCount(fieldList);
    u32 recordCount = ListCount(recordList);

    // The cells can outgrow the file (many fields times many records with
    // few values written): refuse a block the arena's 32-bit sizes cannot hold.
    if (KvTableBlock::BlockSize(fieldCount, recordCount, 0, 0) > KvTableBlock::kMaxBlockBytes) {
        KvScriptLog::Format(KvScriptLog::kError, u"Data table file '%s' is too large", path);
        read = false;
        // With both counts at 0 the loops below do nothing, and an empty block comes out at the
        // end.
        fieldCount = 0;
        recordCount = 0;
    }

    KvStringPool pool;
    KvStringPool::Init(&pool);
    KvTableField* fields = static_cast<KvTableField*>(AllocTables(8ull * fieldCount, 1, 1));
    const KvXmlNode* item = fieldList != nullptr ? fieldList->child : nullptr;
    // ListCount never gives more than the children present, so item is not null inside the loop.
    for (u32 f = 0; f < fieldCount; ++f, item = item->next) {
        fields[f].name = KvStringPool::Intern(&pool, KvXmlNode::TextOf(KvXmlNode::FindChild(item, u"name")), -1);
        const char16_t* typeName = KvXmlNode::TextOf(KvXmlNode::FindChild(item, u"type"));
        fields[f].type = static_cast<u32>(ScriptTypeFromName(typeName, false, nullptr));
    }

    const u64 cellCount = static_cast<u64>(recordCount) * fieldCount;
    KvTableCell* cells = static_cast<KvTableCell*>(AllocTables(8 * cellCount, 1, 1));
    item = recordList != nullptr ? recordList->child : nullptr;
    for (u32 r = 0; r < recordCount; ++r, item = item->next) {
        // A record without values, or with fewer values than fields, leaves
        // the missing cells as the empty value of their type.
        const KvXmlNode* values = KvXmlNode::FindChild(item, u"field_values");
        const KvXmlNode* value = values != nullptr ? values->child : nullptr;
        for (u32 f = 0; f < fieldCount; ++f) {
            KvTableCell* cell = &cells[static_cast<u64>(r) * fieldCount + f];
            const char16_t* text = KvXmlNode::TextOf(value);
            switch (static_cast<T>(fields[f].type)) {
            case T::Int:
                // Negative numbers are kept as their unsigned bit pattern, -1 as 0xFFFFFFFF. Query
                // and GetValues cast the cell back to a signed number.
                cell->first = ParseUnsignedW(text, nullptr, 10);
                break;
            case T::Float: {
                // The two halves of the 32.32 number go into the two halves of the cell: 2.5 gives
                // first = 2 and second = 0x80000000.
                const KvFixed v = FixedParse(text);
                cell->first = static_cast<u32>(v.whole);
                cell->second = v.fraction;
                break;
            }
            case T::String:
                // A missing value is interned too and not just left at 0, because offset 0 names
                // whichever text stands at the start of the pool.
                cell->first = KvStringPool::Intern(&pool, text, -1);
                break;
            default:
                break;
            }
            // Once the values run out, value stays null for the remaining fields of the record.
            if (value != nullptr) value = value->next;
        }
    }

    u32 stringCount = static_cast<u32>(pool.index.count);
    u32 units = static_cast<u32>(pool.length);
    u64 size = KvTableBlock::BlockSize(fieldCount, recordCount, stringCount, units);
    // The check above could count only fields and cells. The text is known now, so the complete
    // size is tested before anything is allocated.
    if (size > KvTableBlock::kMaxBlockBytes) {
        KvScriptLog::Format(KvScriptLog::kError, u"Data table file '%s' is too large", path);
        read = false;
        // All counts go to 0 together, so that the header, the size and the copies below agree;
        // size becomes that of the bare header, 28 bytes.
        fieldCount = recordCount = stringCount = units = 0;
        size = KvTableBlock::BlockSize(0, 0, 0, 0);
    }
    KvTableBlock* block = static_cast<KvTableBlock*>(AllocTables(size, 0, 1));
    block->fieldCount = fieldCount;
    block->recordCount = recordCount;
    block->stringCount = stringCount;
    // Must come after the counts are stored and before the copies, which write through the
    // pointers it sets.
    KvTableBlock::FixPointers(block);
    if (fieldCount != 0) std::memcpy(block->fields, fields, 8ull * fieldCount);
    // cellCount still holds the product from before a reset for size. The tests on the counts are
    // what keeps those cells from being copied into a block of only 28 bytes.
    if (fieldCount != 0 && recordCount != 0) std::memcpy(block->cells, cells, 8 * cellCount);
    // Copies the pool's index as it stands, so the pool's entries must keep the 8-byte layout of
    // KvTableString, hash first and offset second.
    if (stringCount != 0) std::memcpy(block->strings, pool.index.data, 8ull * stringCount);
    if (units != 0) std::memcpy(block->characters, pool.characters, 2ull * units);
    table->block = block;
    table->blockBytes = static_cast<u32>(size);

    KvHeap::FreePtr(GeneralPool(), cells);
    KvHeap::FreePtr(GeneralPool(), fields);
    KvStringPool::Free(&pool);
    KvXmlDoc::Free(&doc);
    return read;
}

// The table itself goes too, so the caller must drop its pointer, as UnloadAll does by clearing
// the entry.
void KvDataTable::Free(KvDataTable* table) {
    FreeAndClear(table->scratch);
    FreeAndClear(table->selection);
    FreeAndClear(table->block);
    KvHeap::FreePtr(GeneralPool(), table);
}

// ---- Queries ----

KvTableOperator ParseTableOperator(const char16_t* text) {
    static const struct {
        const char16_t* text;
        KvTableOperator op;
    } kOperators[] = {
        {u"==", KvTableOperator::Equal},   {u"!=", KvTableOperator::NotEqual},
        {u">", KvTableOperator::Greater},  {u">=", KvTableOperator::GreaterEqual},
        {u"<", KvTableOperator::Less},     {u"<=", KvTableOperator::LessEqual},
    };
    // Whole texts are compared, so ">" does not match ">=" and the order of the rows does not
    // matter. An operator with a space around it is Unknown.
    for (const auto& row : kOperators) {
        if (EqualW(row.text, text)) return row.op;
    }
    return KvTableOperator::Unknown;
}

// The hash weeds out most entries cheaply, and the text comparison then rules out two texts that
// share a hash. The result is an offset into the characters, the same number string cells hold,
// and not a position in the index.
i32 KvDataTable::FindString(const KvDataTable* table, const char16_t* text) {
    const KvTableBlock* block = table->block;
    const u32 hash = NameHash(text);
    for (u32 i = 0; i < block->stringCount; ++i) {
        const KvTableString& s = block->strings[i];
        if (s.hash == hash && EqualW(KvTableBlock::String(block, s.offset), text)) return static_cast<i32>(s.offset);
    }
    return -1;
}

// Works in two passes: the matches go into scratch, then scratch is merged into the selection.
// Every check comes before the first write, so a refused filter changes neither.
void KvDataTable::Query(KvDataTable* table, const char16_t* fieldName, const char16_t* op, const KvTableValue* value,
                        KvScriptType type, KvTableCombine combine) {
    const KvTableBlock* block = table->block;
    const i32 field = FindField(block, fieldName);
    if (field < 0) {
        KvScriptLog::Format(KvScriptLog::kWarn, u"Unknown field: '%s'", fieldName);
        return;
    }
    if (block->fields[field].type != static_cast<u32>(type)) {
        KvScriptLog::Format(KvScriptLog::kWarn, u"Field '%s' is not of type '%s'", fieldName, ScriptTypeName(type));
        return;
    }
    const KvTableOperator code = ParseTableOperator(op);
    if (code == KvTableOperator::Unknown) {
        KvScriptLog::Format(KvScriptLog::kWarn, u"Unknown operator: '%s'", op);
        return;
    }
    const u32 records = block->recordCount;
    const u32 stride = block->fieldCount;
    // Starts at the field's cell in record 0 and moves on by a whole record each time: field 1 of
    // 3 visits cells 1, 4 and 7.
    const KvTableCell* cell = block->cells + field;
    u8* scratch = table->scratch;
    switch (type) {
    case T::Int:
        for (u32 r = 0; r < records; ++r, cell += stride) {
            scratch[r] = Compare(static_cast<i32>(cell->first), value->integer, code) ? 1 : 0;
        }
        break;
    case T::Float: {
        // Equality compares whole parts, so "== 2.5" takes 2.0 to 2.99...;
        // the orderings compare the whole 32.32 values.
        const bool equality = code == KvTableOperator::Equal || code == KvTableOperator::NotEqual;
        const i64 whole = value->number.whole;
        const i64 raw = FixedToRaw(value->number);
        for (u32 r = 0; r < records; ++r, cell += stride) {
            const KvFixed v = {static_cast<i32>(cell->first), cell->second};
            // As a result, a cell of 2.5 passes both "== 2.0" and "> 2.0", and fails "!= 2.0".
            scratch[r] = (equality ? Compare<i64>(v.whole, whole, code) : Compare(FixedToRaw(v), raw, code)) ? 1 : 0;
        }
        break;
    }
    case T::String: {
        const char16_t* text = value->text != nullptr ? value->text : u"";
        if (code == KvTableOperator::Equal || code == KvTableOperator::NotEqual) {
            // Interned texts: equal strings have equal offsets, and a text the
            // table does not hold (-1) equals no cell.
            const i64 offset = FindString(table, text);
            for (u32 r = 0; r < records; ++r, cell += stride) {
                // Compared in 64 bits, so that -1 stays apart from every unsigned offset. For a
                // text the table lacks, "==" therefore matches no record and "!=" matches all of
                // them.
                scratch[r] = Compare<i64>(cell->first, offset, code) ? 1 : 0;
            }
        } else {
            for (u32 r = 0; r < records; ++r, cell += stride) {
                // Offsets say nothing about alphabetical order, so the orderings must compare the
                // texts themselves, record by record.
                scratch[r] = Compare(CompareW(KvTableBlock::String(block, cell->first), text), 0, code) ? 1 : 0;
            }
        }
        break;
    }
    default:
        // Leaves before the merge, because scratch still holds the matches of an earlier filter.
        return;
    }
    u8* selection = table->selection;
    if (combine == KvTableCombine::And) {
        // Both arrays hold only 0 and 1, so bitwise operators do. Selection 1, 1, 0 with matches
        // 1, 0, 1 becomes 1, 0, 0 by And and 1, 1, 1 by Or.
        for (u32 r = 0; r < records; ++r) selection[r] &= scratch[r];
    } else {
        for (u32 r = 0; r < records; ++r) selection[r] |= scratch[r];
    }
}

i32 KvDataTable::SelectedCount(const KvDataTable* table) {
    i32 n = 0;
    for (u32 r = 0; r < table->block->recordCount; ++r) n += table->selection[r] != 0 ? 1 : 0;
    return n;
}

void KvDataTable::GetValues(KvDataTable* table, const char16_t* fieldName, KvScriptType type, u8* dest, i32 start,
                            i32 count) {
    const KvTableBlock* block = table->block;
    const i32 field = FindField(block, fieldName);
    if (field < 0) {
        KvScriptLog::Format(KvScriptLog::kError, u"Unknown field: '%s'", fieldName);
        return;
    }
    if (block->fields[field].type != static_cast<u32>(type)) {
        KvScriptLog::Format(KvScriptLog::kError, u"Field '%s' is not of type '%s'", fieldName, ScriptTypeName(type));
        return;
    }
    const i32 selected = SelectedCount(table);
    if (count == -1) count = selected;
    // In 64 bits: start + count must not wrap for large script values.
    if (start < 0 || static_cast<i64>(start) + count > selected) {
        KvScriptLog::Format(KvScriptLog::kError, u"Range error: %d, %d", start, count);
        return;
    }
    // Comes after the checks, so a wrong field name or range is logged even when the result is
    // thrown away.
    if (dest == nullptr || KvScriptVm::IsDummy(dest)) return;
    const KvScriptList* list = KvSlot::Ptr<KvScriptList>(dest);
    // The list must hold items of the field's type; the compiler gives the
    // destination that element type.
    if (list == nullptr || list->elementType != type) return;
    i32 skipped = 0;
    i32 appended = 0;
    for (u32 r = 0; r < block->recordCount && appended != count; ++r) {
        if (table->selection[r] == 0) continue;
        // start counts selected records, not records of the table: with records 1, 4 and 6
        // selected, start 1 begins at record 4.
        if (skipped < start) {
            ++skipped;
            continue;
        }
        const KvTableCell* cell = KvTableBlock::Cell(block, r, static_cast<u32>(field));
        u8 slot[kScriptSlotBytes] = {};
        switch (type) {
        case T::Int:
            KvSlot::SetInt(slot, static_cast<i32>(cell->first));
            KvScriptList::AppendValue(dest, slot);
            break;
        case T::Float:
            KvSlot::SetFixed(slot, KvFixed{static_cast<i32>(cell->first), cell->second});
            KvScriptList::AppendValue(dest, slot);
            break;
        case T::String: {
            const char16_t* text = KvTableBlock::String(block, cell->first);
            // A string cell holds only an offset, so the text is looked up in the block and handed
            // over with its length instead of through a slot.
            KvScriptList::AppendNewString(dest, text, LengthW(text));
            break;
        }
        default:
            return;
        }
        ++appended;
    }
}

