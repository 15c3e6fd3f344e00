// The character type loader: character XML into one KvCharacterDef block,
// the check of a block from outside, and relocation.
//
// The XML is read once into working arrays, one per record kind, and a
// working string pool; since the nested lists are read in document order,
// each array already holds its records in block order (the chunks of cell 0,
// then of cell 1, ...). The block is then the header, the arrays and the
// pool copied one after the other, with every pointer set by Relocate.

#include "characters/KvCharacterDef.h"

#include "core/KvArray.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "core/KvStringPool.h"
#include "gamedata/KvXmlDoc.h"
#include "gamedata/KvXmlFields.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

// More warnings than this from one file are counted, not shown.
constexpr i32 kMaxWarnings = 32;
// The tags of one bound a contact can carry.
constexpr i32 kMaxBoundTags = 16;

// Pairs the spelling of a runtime value's name in the data with its kind. FindRuntimeValueKind
// scans these entries from the top.
struct KindName {
    const char16_t* name;
    KvRuntimeValueKind kind;
};

const KindName kKindNames[] = {
    {u"Visible", KvRuntimeValueKind::Visible},     {u"Tangible", KvRuntimeValueKind::Tangible},
    {u"Velocity", KvRuntimeValueKind::Velocity},   {u"Acceleration", KvRuntimeValueKind::Acceleration},
    {u"Max Speed", KvRuntimeValueKind::MaxSpeed},  {u"Friction", KvRuntimeValueKind::Friction},
    {u"Animation", KvRuntimeValueKind::Animation}, {u"Anim Speed", KvRuntimeValueKind::AnimSpeed},
    {u"Priority", KvRuntimeValueKind::Priority},   {u"Physical", KvRuntimeValueKind::Physical},
    {u"Thinking", KvRuntimeValueKind::Thinking},
};
// Ties the table's length to the kind range, so a kind added to the enum's range without a name
// here is caught once this count is updated with it.
static_assert(sizeof(kKindNames) / sizeof(kKindNames[0]) == 11, "kinds 3 to 13");

using KvXmlFields::Child;
using KvXmlFields::Number;
using KvXmlFields::Text;

// The low 16 bits of a number, as the 16-bit fields keep them.
i16 Short(const KvXmlNode* node, const char16_t* name) {
    // The value wraps instead of clamping: 65535 becomes -1 and 70000 becomes 4464 (70000 -
    // 65536).
    return static_cast<i16>(static_cast<u16>(Number(node, name)));
}

// The working state of one load. The arrays are flat: a nested list leaves only its count in the
// parent record, and Relocate later finds the children by adding up those counts. A new array has
// to be added to InitArrays, FreeArrays, BlockBytes, Write, Relocate and IsValidBlock alike.
struct Loader {
    const char16_t* path;
    const KvCharacterLoadReport* report;
    // Counts the suppressed warnings too, and is kept when the arrays are reset for a type that is
    // too large.
    i32 warningCount;
    // Records hold offsets into this pool, not pointers, so their strings need no fixing when the
    // block is written or moved.
    KvStringPool pool;
    KvArray textures;       // KvCharacterTexture
    KvArray values;         // KvRuntimeValue
    KvArray properties;     // KvScriptPropertyValue
    KvArray swaps;          // KvColorSwapDefault
    KvArray cells;          // KvCell
    KvArray chunks;         // KvChunk
    KvArray animations;     // KvAnimation
    KvArray insts;          // KvCellInst
    KvArray bounds;         // KvBound
    KvArray tags;           // u32
};

void Warn(Loader* loader, const char16_t* format, ...) {
    // Counted before the early return, so the total is right even with no report or past the
    // limit. The 32nd warning is still shown; the 33rd is only counted.
    loader->warningCount += 1;
    const KvCharacterLoadReport* report = loader->report;
    if (report == nullptr || report->warn == nullptr || loader->warningCount > kMaxWarnings) {
        return;
    }
    char16_t text[KvCharacterLoadReport::kTextLength];
    const i32 prefix = FormatW(text, KvCharacterLoadReport::kTextLength, u"Character file '%s': ", loader->path);
    va_list args;
    va_start(args, format);
    // The message is formatted right behind the prefix, in what is left of the same buffer.
    FormatArgsW(text + prefix, KvCharacterLoadReport::kTextLength - prefix, format, args);
    va_end(args);
    report->warn(report->context, text);
}

u32 Intern(Loader* loader, const char16_t* text) {
    return KvStringPool::Intern(&loader->pool, text, -1);
}

// Counted lists, their warnings in this file's name.
void WarnLine(void* loader, const char16_t* text) {
    // The text goes through "%s" because a percent sign in it would otherwise be read as a format
    // specifier.
    Warn(static_cast<Loader*>(loader), u"%s", text);
}

// Returns the item count and sets first to the first item. Callers step through next exactly that
// many times, so the count must not exceed the number of linked items.
u32 ListItems(Loader* loader, const KvXmlNode* parent, const char16_t* name, const KvXmlNode** first) {
    return KvXmlFields::ListItems(parent, name, first, WarnLine, loader);
}

// The caller must name the type the array was initialised with; nothing checks it. The pointer is
// fetched for each lookup, as a later Push may move the data.
template <typename T>
T* Records(const KvArray* array) {
    return static_cast<T*>(array->data);
}

template <typename T>
void Push(KvArray* array, const T& record) {
    KvArray::Push(array, &record);
}

// Text that matches none of the names, empty text included, gives Never without a warning.
// DestructionPolicyOf does the same.
KvSpawnPolicy SpawnPolicyOf(const char16_t* text) {
    if (EqualW(text, u"Enter Player View")) return KvSpawnPolicy::EnterPlayerView;
    if (EqualW(text, u"Enter Player Area")) return KvSpawnPolicy::EnterPlayerArea;
    if (EqualW(text, u"Level Loads")) return KvSpawnPolicy::LevelLoads;
    return KvSpawnPolicy::Never;
}

KvDestructionPolicy DestructionPolicyOf(const char16_t* text) {
    if (EqualW(text, u"Leave Player View")) return KvDestructionPolicy::LeavePlayerView;
    if (EqualW(text, u"Leave Player Area")) return KvDestructionPolicy::LeavePlayerArea;
    return KvDestructionPolicy::Never;
}

// ---- Reading ----

void ReadTextures(Loader* loader, const KvXmlNode* root) {
    const KvXmlNode* item = nullptr;
    const u32 count = ListItems(loader, root, u"textures", &item);
    for (u32 i = 0; i < count; ++i, item = item->next) {
        // The pointer starts null; only the uid comes from the file.
        Push(&loader->textures, KvCharacterTexture{ParseUnsignedW(KvXmlNode::TextOf(item), nullptr, 10), nullptr});
    }
}

// Reads three independent lists into their own arrays. Names, values and targets are stored as
// pool offsets, still as text: nothing is converted or matched to a kind here.
void ReadValues(Loader* loader, const KvXmlNode* root) {
    const KvXmlNode* item = nullptr;
    u32 count = ListItems(loader, root, u"runtime_init_values", &item);
    for (u32 i = 0; i < count; ++i, item = item->next) {
        const u32 name = Intern(loader, Text(item, u"name"));
        Push(&loader->values, KvRuntimeValue{name, Intern(loader, Text(item, u"value")), 0});
    }
    count = ListItems(loader, root, u"script_property_values", &item);
    for (u32 i = 0; i < count; ++i, item = item->next) {
        const i32 uid = static_cast<i32>(Number(item, u"variable_uid"));
        Push(&loader->properties, KvScriptPropertyValue{uid, Intern(loader, Text(item, u"variable_value"))});
    }
    count = ListItems(loader, root, u"color_swap_defaults", &item);
    for (u32 i = 0; i < count; ++i, item = item->next) {
        const u32 uid = Number(item, u"swap_uid");
        // Only the uid and the target come from the file; the null, 0 and -1 are starting values.
        Push(&loader->swaps, KvColorSwapDefault{uid, nullptr, Intern(loader, Text(item, u"target")), 0, -1});
    }
}

// The index of a texture uid in the type's list (first match), -1 when absent.
i32 TextureIndex(const Loader* loader, u32 uid) {
    const KvCharacterTexture* textures = Records<KvCharacterTexture>(&loader->textures);
    for (i32 i = 0; i < loader->textures.count; ++i) {
        if (textures[i].uid == uid) {
            return i;
        }
    }
    return -1;
}

// Appends the chunks of each cell to the one chunk array and keeps only their number in the cell.
// It needs the textures read already, and must itself run before ReadAnimations, which looks cells
// up by name.
void ReadCells(Loader* loader, const KvXmlNode* root) {
    const KvXmlNode* item = nullptr;
    const u32 count = ListItems(loader, root, u"cells", &item);
    for (u32 i = 0; i < count; ++i, item = item->next) {
        const u32 name = Intern(loader, Text(item, u"name"));
        const KvXmlNode* chunk = nullptr;
        const u32 chunks = ListItems(loader, item, u"chunks", &chunk);
        for (u32 k = 0; k < chunks; ++k, chunk = chunk->next) {
            KvChunk record;
            record.x = Short(chunk, u"x");
            record.y = Short(chunk, u"y");
            record.width = Short(chunk, u"width");
            record.height = Short(chunk, u"height");
            record.destX = Short(chunk, u"dest_x");
            record.destY = Short(chunk, u"dest_y");
            record.flags = static_cast<i32>(Number(chunk, u"flags"));
            const u32 uid = Number(chunk, u"texture");
            // The chunk keeps a list index instead of the uid. With texture uids 40, 7, 40, a
            // chunk naming 40 gets index 0 and one naming 7 gets index 1.
            record.texture = TextureIndex(loader, uid);
            // The chunk is stored all the same, with -1, so that the cell's chunk count still fits
            // the array. IsValidBlock accepts -1 for this case.
            if (record.texture < 0) {
                Warn(loader, u"chunk %u of cell '%s' names texture %u, which is not among the type's textures; it "
                             u"draws nothing",
                     k, Text(item, u"name"), uid);
            }
            Push(&loader->chunks, record);
        }
        // The count must equal the number of chunks just pushed; one too many or too few would
        // shift the chunks of every later cell.
        Push(&loader->cells, KvCell{name, static_cast<i32>(chunks), nullptr});
    }
}

// The index of the first cell with the interned name, kNoCell when none.
u32 CellIndex(const Loader* loader, u32 name) {
    // Comparing offsets is enough because interning gives equal texts the same offset. Of two
    // cells with one name, the first is found.
    const KvCell* cells = Records<KvCell>(&loader->cells);
    for (i32 i = 0; i < loader->cells.count; ++i) {
        if (cells[i].name == name) {
            return static_cast<u32>(i);
        }
    }
    return KvCellInst::kNoCell;
}

// Appends the bounds of one cell instance and their tags, and sets boundCount in the caller's
// record. The animation name serves only the warning.
void ReadBounds(Loader* loader, const KvXmlNode* inst, const char16_t* animationName, KvCellInst* record) {
    const KvXmlNode* bound = nullptr;
    const u32 count = ListItems(loader, inst, u"bounds", &bound);
    for (u32 b = 0; b < count; ++b, bound = bound->next) {
        KvBound out = {Short(bound, u"x"), Short(bound, u"y"), Short(bound, u"w"), Short(bound, u"h"), 0, nullptr};
        const KvXmlNode* tag = nullptr;
        const u32 tags = ListItems(loader, bound, u"collision_tags", &tag);
        // This only warns: all the tags are still stored, so a bound with 20 tags has a tagCount
        // of 20.
        if (tags > static_cast<u32>(kMaxBoundTags)) {
            Warn(loader, u"a bound of animation '%s' has %u collision tags; contacts carry its first %d", animationName,
                 tags, kMaxBoundTags);
        }
        for (u32 t = 0; t < tags; ++t, tag = tag->next) {
            Push(&loader->tags, Intern(loader, KvXmlNode::TextOf(tag)));
        }
        out.tagCount = static_cast<i32>(tags);
        // Pushed once its tag count is known, since the array takes a copy of the record.
        Push(&loader->bounds, out);
    }
    record->boundCount = static_cast<i32>(count);
}

// Reads animations, their cell instances and, through ReadBounds, the bounds and tags. Each level
// goes to its own array in document order, which is the order in which Relocate hands them out
// again.
void ReadAnimations(Loader* loader, const KvXmlNode* root) {
    const KvXmlNode* item = nullptr;
    const u32 count = ListItems(loader, root, u"animations", &item);
    for (u32 i = 0; i < count; ++i, item = item->next) {
        const char16_t* animationName = Text(item, u"name");
        KvAnimation animation = {Intern(loader, animationName), static_cast<i32>(Number(item, u"loop_target")), 0,
                                 nullptr};
        const KvXmlNode* inst = nullptr;
        const u32 insts = ListItems(loader, item, u"cell_insts", &inst);
        for (u32 k = 0; k < insts; ++k, inst = inst->next) {
            const char16_t* cellName = Text(inst, u"cell");
            // The cell name is interned before the lookup, so a name that no cell has still takes
            // room in the pool.
            KvCellInst record = {CellIndex(loader, Intern(loader, cellName)),
                                 static_cast<i32>(Number(inst, u"duration")),
                                 static_cast<i32>(Number(inst, u"script_call_uid")), 0, nullptr};
            if (record.cell == KvCellInst::kNoCell) {
                Warn(loader, u"animation '%s' names the cell '%s', which the type does not have; it shows nothing",
                     animationName, cellName);
            }
            // The negative duration is reported but stored unchanged.
            if (record.duration < 0) {
                Warn(loader, u"animation '%s' has a cell of duration %d; it lasts no time", animationName,
                     record.duration);
            }
            ReadBounds(loader, inst, animationName, &record);
            // Comes after ReadBounds, which fills in boundCount; pushed earlier, the stored copy
            // would keep 0 and the bounds would belong to no instance.
            Push(&loader->insts, record);
        }
        // An animation without cells shows cell 0 for 15/60 s with a one-pixel bound.
        if (insts == 0) {
            // With no cells at all, index 0 would be out of range and IsValidBlock would reject
            // the block, so the marker for no cell is used.
            const u32 cell = loader->cells.count > 0 ? 0 : KvCellInst::kNoCell;
            // The 1 is the boundCount and has to go with the single bound pushed next; the -1
            // stands where other instances have their script call uid.
            Push(&loader->insts, KvCellInst{cell, 15, -1, 1, nullptr});
            Push(&loader->bounds, KvBound{0, 0, 1, 1, 0, nullptr});
        }
        // Counts the made-up instance, so a loaded animation has at least one.
        animation.cellInstCount = insts == 0 ? 1 : static_cast<i32>(insts);
        Push(&loader->animations, animation);
    }
    if (count == 0) {
        Warn(loader, u"the type has no animations; its characters show nothing and have no bounds");
    }
}

// ---- Writing ----

u64 BlockBytes(const Loader* loader) {
    // Summed in 64 bits so that large counts cannot wrap before the size limit is tested. The
    // literal sizes must equal the sizeof values used by Write and Relocate. One texture, one cell
    // with one chunk, one animation with one instance and one untagged bound, and 10 pool units
    // give 8 + 12 + 20 + 16 + 20 + 16 + 20 = 112 bytes after the header.
    return KvCharacterDef::kHeaderSize + 8ull * loader->textures.count + 12ull * loader->values.count +
           8ull * loader->properties.count + 20ull * loader->swaps.count + 12ull * loader->cells.count +
           20ull * loader->chunks.count + 16ull * loader->animations.count + 20ull * loader->insts.count +
           16ull * loader->bounds.count + 4ull * loader->tags.count + 2ull * static_cast<u32>(loader->pool.length);
}

// Returns the position just behind the copied bytes, where the next array goes.
u8* CopyArray(u8* at, const KvArray* array) {
    const size_t bytes = static_cast<size_t>(array->count) * static_cast<size_t>(array->elementSize);
    // An empty array may have no data, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (bytes != 0) {
        std::memcpy(at, array->data, bytes);
    }
    return at + bytes;
}

// Fills a block of at least BlockBytes bytes. The header supplies the name, uids and policies; the
// counts come from the arrays. Chunks, instances, bounds and tags have no count in the header, as
// their parents carry them.
void Write(const Loader* loader, KvCharacterDef* def, const KvCharacterDef* header) {
    *def = *header;
    def->textureCount = loader->textures.count;
    def->runtimeValueCount = loader->values.count;
    def->scriptPropertyCount = loader->properties.count;
    def->colorSwapCount = loader->swaps.count;
    def->cellCount = loader->cells.count;
    def->animationCount = loader->animations.count;
    u8* at = reinterpret_cast<u8*>(def) + KvCharacterDef::kHeaderSize;
    // This order is the block's layout. Relocate and IsValidBlock walk the same sequence, so a
    // change here needs the same change in both.
    for (const KvArray* array : {&loader->textures, &loader->values, &loader->properties, &loader->swaps,
                                 &loader->cells, &loader->chunks, &loader->animations, &loader->insts,
                                 &loader->bounds, &loader->tags}) {
        at = CopyArray(at, array);
    }
    // The pool comes last because its 2-byte units need no more alignment than the 4-byte records
    // before it leave, and its length may be odd.
    std::memcpy(at, loader->pool.characters, static_cast<size_t>(loader->pool.length) * 2);
    // Needs the counts and all records in place, because it reads the nested counts out of the
    // block itself.
    KvCharacterDef::Relocate(def);
}

// The element sizes given here are what CopyArray multiplies by, so each must be the size of the
// type pushed into that array.
void InitArrays(Loader* loader) {
    KvStringPool::Init(&loader->pool);
    KvArray::Init(&loader->textures, 0, sizeof(KvCharacterTexture));
    KvArray::Init(&loader->values, 0, sizeof(KvRuntimeValue));
    KvArray::Init(&loader->properties, 0, sizeof(KvScriptPropertyValue));
    KvArray::Init(&loader->swaps, 0, sizeof(KvColorSwapDefault));
    KvArray::Init(&loader->cells, 0, sizeof(KvCell));
    KvArray::Init(&loader->chunks, 0, sizeof(KvChunk));
    KvArray::Init(&loader->animations, 0, sizeof(KvAnimation));
    KvArray::Init(&loader->insts, 0, sizeof(KvCellInst));
    KvArray::Init(&loader->bounds, 0, sizeof(KvBound));
    KvArray::Init(&loader->tags, 0, sizeof(u32));
}

// Leaves the loader unusable until InitArrays runs again, which is what the path for a type that
// is too large does.
void FreeArrays(Loader* loader) {
    for (KvArray* array : {&loader->textures, &loader->values, &loader->properties, &loader->swaps, &loader->cells,
                           &loader->chunks, &loader->animations, &loader->insts, &loader->bounds, &loader->tags}) {
        KvArray::Free(array);
    }
    KvStringPool::Free(&loader->pool);
}

// ---- Checking a block ----

// A forward reader over the block that never leaves its size.
struct Reader {
    // at never exceeds size: it starts at kHeaderSize, which the caller has compared with size,
    // and Take moves it only when the records fit.
    const u8* base;
    u64 size;
    u64 at;

    // The next count records of recordSize bytes; false when they do not fit.
    bool Take(i64 count, u32 recordSize, u64* start) {
        // Counts come from the block as signed numbers; a negative one would turn into a huge
        // unsigned value below.
        if (count < 0) {
            return false;
        }
        *start = at;
        // Multiplied in 64 bits: even 2147483647 records of 20 bytes give 42949672940, which does
        // not wrap.
        const u64 bytes = static_cast<u64>(count) * recordSize;
        // Compared with the remaining bytes instead of adding to at, so the test itself cannot
        // overflow.
        if (bytes > size - at) {
            return false;
        }
        at += bytes;
        return true;
    }
    template <typename T>
    T Record(u64 offset) const {
        // Copies the record out and checks nothing, so the offset must lie in a range that Take
        // has already accepted.
        T value;
        std::memcpy(&value, base + offset, sizeof(T));
        return value;
    }
};

}

// ---- Kinds ----

KvRuntimeValueKind FindRuntimeValueKind(const char16_t* name) {
    // A name that is not in the table gives None.
    for (const KindName& entry : kKindNames) {
        if (EqualW(entry.name, name)) {
            return entry.kind;
        }
    }
    return KvRuntimeValueKind::None;
}

// ---- Loading ----

bool LoadCharacterTypeXml(const char16_t* path, KvCharacterDef** out, KvFileSystem* fs,
                          const KvCharacterLoadReport* report, u32* size) {
    *out = nullptr;
    // Whenever the function returns false, out still receives a block: one with no records, made
    // by the same path as a full one. The caller owns the block in either case.
    KvXmlDoc doc;
    const bool read = KvXmlDoc::Load(&doc, fs, path);
    const KvXmlNode* root = KvXmlDoc::Root(&doc);

    Loader loader = {};
    loader.path = path;
    loader.report = report;
    InitArrays(&loader);
    KvCharacterDef header = {};
    if (!read) {
        Warn(&loader, u"the file cannot be read; the type is empty");
    }
    // These five reads also run after a failed load, so Text and Number have to cope with whatever
    // Root gives then.
    header.name = Intern(&loader, Text(root, u"name"));
    header.scriptUid = static_cast<i32>(Number(root, u"script_uid"));
    header.initialStateUid = static_cast<i32>(Number(root, u"initial_state_uid"));
    header.destructionPolicy = DestructionPolicyOf(Text(root, u"destruction_policy"));
    header.spawnPolicy = SpawnPolicyOf(Text(root, u"spawn_policy"));
    // The order matters: chunks look up textures, and cell instances look up cells.
    if (read) {
        ReadTextures(&loader, root);
        ReadValues(&loader, root);
        ReadCells(&loader, root);
        ReadAnimations(&loader, root);
    }

    u64 bytes = BlockBytes(&loader);
    bool ok = read;
    if (bytes > KvCharacterDef::kMaxBlockBytes) {
        Warn(&loader, u"the type is too large; it is read as an empty type");
        // Everything read so far is dropped and only an empty pool is set up again. The uids and
        // policies in the header stay, as they take no extra room.
        FreeArrays(&loader);
        InitArrays(&loader);
        // The old name offset pointed into the freed pool, so the name has to be interned anew.
        header.name = Intern(&loader, u"");
        bytes = BlockBytes(&loader);
        ok = false;
    }
    // Reported directly and not through Warn, which would suppress it. After 40 warnings, 32 have
    // been shown and this line says 8 more.
    if (loader.warningCount > kMaxWarnings && report != nullptr && report->warn != nullptr) {
        char16_t text[KvCharacterLoadReport::kTextLength];
        FormatW(text, KvCharacterLoadReport::kTextLength, u"Character file '%s': %d more warnings", path,
                loader.warningCount - kMaxWarnings);
        report->warn(report->context, text);
    }
    KvCharacterDef* def = static_cast<KvCharacterDef*>(
        KvHeap::Alloc(GeneralPool(), static_cast<u32>(bytes), 0, KvAllocTag::Characters, 4, 1));
    Write(&loader, def, &header);
    FreeArrays(&loader);
    KvXmlDoc::Free(&doc);
    *out = def;
    if (size != nullptr) {
        *size = static_cast<u32>(bytes);
    }
    return ok;
}

// ---- Relocation ----

void KvCharacterDef::Relocate(KvCharacterDef* def) {
    // Sets the pointers from the block's address and the stored counts alone and reads no old
    // pointer, so it can run again after the block has been moved. It does no range checks: a
    // block from outside must have passed IsValidBlock first. The cell index of an instance is
    // left as it is.
    u8* at = reinterpret_cast<u8*>(def) + kHeaderSize;
    // Hands out the next count records and moves on. The calls below must follow the block's
    // layout exactly, since one skipped or swapped run shifts everything after it.
    auto take = [&at](i32 count, u32 recordSize) {
        u8* start = at;
        at += static_cast<u32>(count) * recordSize;
        return start;
    };
    def->textures = reinterpret_cast<KvCharacterTexture*>(take(def->textureCount, sizeof(KvCharacterTexture)));
    def->runtimeValues = reinterpret_cast<KvRuntimeValue*>(take(def->runtimeValueCount, sizeof(KvRuntimeValue)));
    def->scriptProperties =
        reinterpret_cast<KvScriptPropertyValue*>(take(def->scriptPropertyCount, sizeof(KvScriptPropertyValue)));
    def->colorSwaps = reinterpret_cast<KvColorSwapDefault*>(take(def->colorSwapCount, sizeof(KvColorSwapDefault)));
    def->cells = reinterpret_cast<KvCell*>(take(def->cellCount, sizeof(KvCell)));
    // The cells' own place is set by now, so their chunk counts can be read while the chunks are
    // handed out.
    for (i32 c = 0; c < def->cellCount; ++c) {
        def->cells[c].chunks = reinterpret_cast<KvChunk*>(take(def->cells[c].chunkCount, sizeof(KvChunk)));
    }
    def->animations = reinterpret_cast<KvAnimation*>(take(def->animationCount, sizeof(KvAnimation)));
    for (i32 a = 0; a < def->animationCount; ++a) {
        KvAnimation* animation = &def->animations[a];
        animation->cellInsts = reinterpret_cast<KvCellInst*>(take(animation->cellInstCount, sizeof(KvCellInst)));
    }
    // Bounds need a second pass because the instances of all animations come before the first
    // bound. With animations A (two instances) and B (one), the block holds A0 A1 B0, then the
    // bounds of A0, A1 and B0. Merging this loop with the one above would place bounds on top of
    // B0.
    for (i32 a = 0; a < def->animationCount; ++a) {
        const KvAnimation* animation = &def->animations[a];
        for (i32 i = 0; i < animation->cellInstCount; ++i) {
            KvCellInst* inst = &animation->cellInsts[i];
            inst->bounds = reinterpret_cast<KvBound*>(take(inst->boundCount, sizeof(KvBound)));
        }
    }
    // A third pass for the same reason: tags start only after the last bound of the last
    // animation.
    for (i32 a = 0; a < def->animationCount; ++a) {
        const KvAnimation* animation = &def->animations[a];
        for (i32 i = 0; i < animation->cellInstCount; ++i) {
            const KvCellInst* inst = &animation->cellInsts[i];
            for (i32 b = 0; b < inst->boundCount; ++b) {
                inst->bounds[b].tags = reinterpret_cast<u32*>(take(inst->bounds[b].tagCount, 4));
            }
        }
    }
    // Whatever follows the last tag is the pool; the header stores no length for it.
    def->pool = reinterpret_cast<char16_t*>(at);
}

void RelocateCharacterDef(KvCharacterDef* def) {
    KvCharacterDef::Relocate(def);
}

KvCell* KvCharacterDef::CellOf(const KvCellInst* inst) {
    // Takes the cell field as an address. The loader stores an index there and Relocate does not
    // change it, so this call is valid only after the index has been replaced by the cell's
    // address.
    return reinterpret_cast<KvCell*>(static_cast<uintptr_t>(inst->cell));
}

// Walks the block in layout order with Reader, first proving that each run of records fits, then
// checking indexes and string offsets. It goes by counts and offsets and does not use the stored
// pointers, so it can run before Relocate. Cell fields must still be indexes at that point.
bool KvCharacterDef::IsValidBlock(const void* block, u32 size) {
    // The header is read in place below, so the block must be 4-byte aligned and hold at least a
    // whole header.
    if (block == nullptr || size < kHeaderSize || (reinterpret_cast<uintptr_t>(block) & 3) != 0) {
        return false;
    }
    const KvCharacterDef* def = static_cast<const KvCharacterDef*>(block);
    // The unsigned casts make one comparison cover both ends: a negative value becomes a large one
    // and fails.
    if (static_cast<u32>(def->spawnPolicy) > static_cast<u32>(KvSpawnPolicy::LevelLoads) ||
        static_cast<u32>(def->destructionPolicy) > static_cast<u32>(KvDestructionPolicy::LeavePlayerArea)) {
        return false;
    }
    Reader r = {static_cast<const u8*>(block), size, kHeaderSize};
    u64 textures, values, properties, swaps, cells, animations;
    if (!r.Take(def->textureCount, sizeof(KvCharacterTexture), &textures) ||
        !r.Take(def->runtimeValueCount, sizeof(KvRuntimeValue), &values) ||
        !r.Take(def->scriptPropertyCount, sizeof(KvScriptPropertyValue), &properties) ||
        !r.Take(def->colorSwapCount, sizeof(KvColorSwapDefault), &swaps) ||
        !r.Take(def->cellCount, sizeof(KvCell), &cells)) {
        return false;
    }
    // Every string offset is checked once the pool's place is known.
    u64 chunkStart = r.at;
    // The cell records were taken above, so reading their chunk counts stays inside the block even
    // while the chunks are still being measured.
    for (i32 c = 0; c < def->cellCount; ++c) {
        u64 start;
        if (!r.Take(r.Record<KvCell>(cells + 12ull * c).chunkCount, sizeof(KvChunk), &start)) {
            return false;
        }
    }
    const u64 chunkEnd = r.at;
    if (!r.Take(def->animationCount, sizeof(KvAnimation), &animations)) {
        return false;
    }
    const u64 instStart = r.at;
    for (i32 a = 0; a < def->animationCount; ++a) {
        u64 start;
        if (!r.Take(r.Record<KvAnimation>(animations + 16ull * a).cellInstCount, sizeof(KvCellInst), &start)) {
            return false;
        }
    }
    const u64 instEnd = r.at;
    const u64 boundStart = r.at;
    // Two positions move here: at steps over the instances already taken, while r.at advances
    // through the bounds that follow them. The next loop does the same with bounds and tags.
    for (u64 at = instStart; at < instEnd; at += sizeof(KvCellInst)) {
        const KvCellInst inst = r.Record<KvCellInst>(at);
        // With 3 cells, 0 to 2 and kNoCell pass and 3 fails.
        if (inst.cell != KvCellInst::kNoCell && inst.cell >= static_cast<u32>(def->cellCount)) {
            return false;
        }
        u64 start;
        if (!r.Take(inst.boundCount, sizeof(KvBound), &start)) {
            return false;
        }
    }
    const u64 boundEnd = r.at;
    const u64 tagStart = r.at;
    for (u64 at = boundStart; at < boundEnd; at += sizeof(KvBound)) {
        u64 start;
        if (!r.Take(r.Record<KvBound>(at).tagCount, 4, &start)) {
            return false;
        }
    }
    const u64 tagEnd = r.at;

    // The pool: whole units, ending with a terminator.
    const u64 poolBytes = size - r.at;
    // The length is tested first, so reading the last unit cannot start before the pool. The
    // closing zero means that a string starting at any offset in the pool ends inside the block.
    if (poolBytes < 2 || (poolBytes & 1) != 0 || r.Record<u16>(size - 2) != 0) {
        return false;
    }
    const u32 units = static_cast<u32>(poolBytes / 2);
    // A pool of 10 bytes has 5 units, so offsets 0 to 4 pass; offset 4 is the final terminator and
    // reads as an empty string.
    auto inPool = [units](u32 offset) { return offset < units; };
    if (!inPool(def->name)) {
        return false;
    }
    for (i32 i = 0; i < def->runtimeValueCount; ++i) {
        const KvRuntimeValue v = r.Record<KvRuntimeValue>(values + 12ull * i);
        if (!inPool(v.name) || !inPool(v.value)) return false;
    }
    for (i32 i = 0; i < def->scriptPropertyCount; ++i) {
        if (!inPool(r.Record<KvScriptPropertyValue>(properties + 8ull * i).value)) return false;
    }
    for (i32 i = 0; i < def->colorSwapCount; ++i) {
        if (!inPool(r.Record<KvColorSwapDefault>(swaps + 20ull * i).target)) return false;
    }
    for (i32 c = 0; c < def->cellCount; ++c) {
        if (!inPool(r.Record<KvCell>(cells + 12ull * c).name)) return false;
    }
    for (u64 at = chunkStart; at < chunkEnd; at += sizeof(KvChunk)) {
        const i32 texture = r.Record<KvChunk>(at).texture;
        // -1 marks a chunk whose texture was not found. Other values must index the type's texture
        // list.
        if (texture < -1 || texture >= def->textureCount) return false;
    }
    for (i32 a = 0; a < def->animationCount; ++a) {
        if (!inPool(r.Record<KvAnimation>(animations + 16ull * a).name)) return false;
    }
    // The tags of all bounds form one run of offsets, so they are checked without going through
    // their bounds.
    for (u64 at = tagStart; at < tagEnd; at += 4) {
        if (!inPool(r.Record<u32>(at))) return false;
    }
    return true;
}
