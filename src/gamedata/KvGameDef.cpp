// Loading the game description from its XML into one relocatable block.

#include "gamedata/KvGameDef.h"

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "core/KvStringPool.h"
#include "gamedata/KvXmlDoc.h"

#include <cstring>

namespace {

// The settings, in header order; each is the text of the root's child of that name.
const char16_t* const kSettingNames[] = {
    u"name",
    u"first_level_uid",
    u"view_width",
    u"view_height",
    u"break_on_warning",
    u"break_on_error",
    u"stack_size",
    u"dyn_heap_size",
    u"glb_heap_size",
    u"max_script_exec_time",
    u"total_mem_size",
    u"leaderboard_enabled",
    u"leaderboard_count",
};
constexpr u32 kSettingCount = sizeof(kSettingNames) / sizeof(kSettingNames[0]);
// The 13 settings fill the header's first 52 bytes without a gap, which lets LoadGameDescription
// copy them in one memcpy. The check catches a wrong number of names but not a wrong order.
static_assert(kSettingCount * 4 == offsetof(KvGameDef, globalVarCount), "one setting per header word");

// Settings given in KiB and stored in bytes.
bool InKibibytes(u32 setting) {
    // The indexes are places in kSettingNames: stack, dynamic heap, global heap and total memory.
    // Index 9 between them is a time and stays as it is, so a setting inserted earlier shifts
    // these numbers.
    return setting == 6 || setting == 7 || setting == 8 || setting == 10;
}

// In block order, which is KvResourceKind order.
const char16_t* const kResourceListNames[] = {
    u"levels", u"characters", u"scripts", u"textures", u"sounds", u"tables",
};
static_assert(sizeof(kResourceListNames) / sizeof(kResourceListNames[0]) == KvGameDef::kResourceKindCount,
              "one name per resource kind");

u32 ReadNumber(const KvXmlNode* node) {
    return ParseUnsignedW(KvXmlNode::TextOf(node), nullptr, 10);
}

u32 Intern(KvStringPool* pool, const KvXmlNode* node) {
    return KvStringPool::Intern(pool, KvXmlNode::TextOf(node), -1);
}

// KiB to bytes; a value past 4 GiB keeps the largest size rather than wrapping to a small one.
u32 KibibytesToBytes(u32 kib) {
    // 4194303 KiB is the last value multiplied, giving 4294966272 bytes; 4194304 would wrap to 0
    // and gives 0xFFFFFFFF instead.
    return kib > 0xFFFFFFFFu / 1024 ? 0xFFFFFFFFu : kib * 1024;
}

// The items a list element is read with: its count attribute, bounded.
u32 ListCount(const KvXmlNode* list) {
    const char16_t* count = KvXmlNode::GetAttribute(list, u"count");
    if (count == nullptr) {
        return 0;
    }
    const u32 n = ParseUnsignedW(count, nullptr, 10);
    return n < KvGameDef::kMaxListCount ? n : KvGameDef::kMaxListCount;
}

// The product cannot wrap: ListCount stops at 65535, and the largest record is 16 bytes, so a
// request is at most 1048560 bytes.
void* AllocWorking(u32 count, u32 recordSize) {
    return KvHeap::Alloc(GeneralPool(), count * recordSize, 1, KvAllocTag::General, 4, 1);
}

u32 CountAt(const u8* block, u32 offset) {
    u32 value;
    std::memcpy(&value, block + offset, 4);
    return value;
}

// Where the count of each of the eight lists lies in the header.
constexpr u32 kCountOffsets[] = {52, 60, 68, 76, 84, 92, 100, 108};

// The counts come in block order: globals, keys, then the six resource lists. They are summed in
// 64 bits because the counts of a block from outside may be anything up to the 32-bit limit.
u64 ArrayBytes(const u32 counts[8]) {
    u64 resources = 0;
    for (u32 i = 2; i < 8; ++i) {
        resources += counts[i];
    }
    return KvGameDef::BlockSize(counts[0], counts[1], resources, 0) - KvGameDef::kHeaderSize;
}

}

// ---- Block layout ----

u64 KvGameDef::BlockSize(u32 globalVars, u32 keys, u64 resources, u64 poolUnits) {
    // Each count is widened before it is multiplied, so the result is exact and callers can
    // compare it with a 32-bit size. For 2 globals, 1 key, 3 resources and 10 units it is 120 + 32
    // + 8 + 36 + 20 = 216.
    return kHeaderSize + static_cast<u64>(globalVars) * sizeof(KvGlobalVarDef) +
           static_cast<u64>(keys) * sizeof(KvKeyDef) + resources * sizeof(KvResourceRef) + poolUnits * 2;
}

// Reads only the counts, so they must be in place first, and whatever the pointers held before is
// overwritten. With 2 globals, 1 key and 3 resources the globals lie at 120, the keys at 152, the
// first list at 160 and the strings at 196. An empty list gets the address of whatever follows it,
// not null.
void KvGameDef::FixPointers(KvGameDef* def) {
    u8* p = reinterpret_cast<u8*>(def) + kHeaderSize;
    def->globalVars = reinterpret_cast<KvGlobalVarDef*>(p);
    p += static_cast<size_t>(def->globalVarCount) * sizeof(KvGlobalVarDef);
    def->keys = reinterpret_cast<KvKeyDef*>(p);
    p += static_cast<size_t>(def->keyCount) * sizeof(KvKeyDef);
    const u32 counts[kResourceKindCount] = {def->levelCount,   def->characterCount, def->scriptCount,
                                            def->textureCount, def->soundCount,     def->tableCount};
    // Must name the lists in the same order as the counts above, since each pair advances p
    // together.
    KvResourceRef** lists[kResourceKindCount] = {&def->levels,   &def->characters, &def->scripts,
                                                 &def->textures, &def->sounds,     &def->tables};
    for (u32 i = 0; i < kResourceKindCount; ++i) {
        *lists[i] = reinterpret_cast<KvResourceRef*>(p);
        p += static_cast<size_t>(counts[i]) * sizeof(KvResourceRef);
    }
    def->strings = reinterpret_cast<char16_t*>(p);
}

// Works on raw bytes and passes over the pointer fields, which are stale until FixPointers has
// run.
bool KvGameDef::IsValidBlock(const void* block, u32 size) {
    const u8* bytes = static_cast<const u8*>(block);
    if (block == nullptr || size < kHeaderSize) {
        return false;
    }
    u32 counts[8];
    for (u32 i = 0; i < 8; ++i) {
        counts[i] = CountAt(bytes, kCountOffsets[i]);
    }
    const u64 arrays = ArrayBytes(counts);
    // The 2 bytes are the least a pool can have, its closing 0. This test comes first so that the
    // subtraction in the second cannot go below zero; the second refuses a pool that ends in half
    // a unit.
    if (kHeaderSize + arrays + 2 > size || (size - kHeaderSize - arrays) % 2 != 0) {
        return false;
    }
    // The arrays are now known to fit within size, so the cast loses nothing.
    const u32 poolStart = static_cast<u32>(kHeaderSize + arrays);
    const u32 units = (size - poolStart) / 2;
    u16 last;
    std::memcpy(&last, bytes + size - 2, 2);
    // A final 0 ends any string that starts inside the pool, so checking start offsets is enough.
    // The offset at byte 0 is the game's name.
    if (last != 0 || CountAt(bytes, 0) >= units) {
        return false;
    }
    // Every string offset of the records: all four fields of a global, the
    // first of a key, the first two of a resource.
    u32 at = kHeaderSize;
    // The position runs on through all three loops, so they must follow the block's order. The
    // reads stay inside the block because the arrays were found to fit.
    for (u32 i = 0; i < counts[0]; ++i, at += sizeof(KvGlobalVarDef)) {
        for (u32 field = 0; field < 4; ++field) {
            if (CountAt(bytes, at + 4 * field) >= units) {
                return false;
            }
        }
    }
    for (u32 i = 0; i < counts[1]; ++i, at += sizeof(KvKeyDef)) {
        if (CountAt(bytes, at) >= units) {
            return false;
        }
    }
    // The six lists lie back to back with the same record, so one loop up to the pool covers them
    // all. The third word is the uid, a plain number that needs no range.
    for (; at < poolStart; at += sizeof(KvResourceRef)) {
        if (CountAt(bytes, at) >= units || CountAt(bytes, at + 4) >= units) {
            return false;
        }
    }
    return true;
}

// The offset is not checked here, and the pointer is good only after FixPointers.
const char16_t* KvGameDef::String(const KvGameDef* def, u32 offset) {
    return def->strings + offset;
}

u32 KvGameDef::ResourceCount(const KvGameDef* def, KvResourceKind kind) {
    const u32 counts[kResourceKindCount] = {def->levelCount,   def->characterCount, def->scriptCount,
                                            def->textureCount, def->soundCount,     def->tableCount};
    // The kind is used directly as an index, so it must be one of the six enumerators.
    return counts[static_cast<u32>(kind)];
}

const KvResourceRef* KvGameDef::Resources(const KvGameDef* def, KvResourceKind kind) {
    const KvResourceRef* lists[kResourceKindCount] = {def->levels,   def->characters, def->scripts,
                                                      def->textures, def->sounds,     def->tables};
    return lists[static_cast<u32>(kind)];
}

// ---- Loading ----

bool LoadGameDescription(const char16_t* path, KvGameDef** out, KvFileSystem* fs, u32* size) {
    *out = nullptr;
    KvXmlDoc doc;
    // A failed read does not stop the work: the block is still built from what the document gives,
    // and the failure is only reported by the return value.
    const bool read = KvXmlDoc::Load(&doc, fs, path);
    const KvXmlNode* root = KvXmlDoc::Root(&doc);
    KvStringPool pool;
    KvStringPool::Init(&pool);

    KvGameDef header;
    std::memset(&header, 0, sizeof(header));
    u32 settings[kSettingCount];
    for (u32 i = 0; i < kSettingCount; ++i) {
        const KvXmlNode* node = KvXmlNode::FindChild(root, kSettingNames[i]);
        if (i == 0) {
            // Setting 0, the name, is the only text among them and is stored as a pool offset; the
            // others are numbers.
            settings[i] = Intern(&pool, node);
        } else {
            settings[i] = ReadNumber(node);
            if (InKibibytes(i)) {
                settings[i] = KibibytesToBytes(settings[i]);
            }
        }
    }
    std::memcpy(&header, settings, sizeof(settings));

    const KvXmlNode* list = KvXmlNode::FindChild(root, u"global_variables");
    header.globalVarCount = ListCount(list);
    KvGlobalVarDef* globals = static_cast<KvGlobalVarDef*>(AllocWorking(header.globalVarCount, sizeof(KvGlobalVarDef)));
    // The count attribute, not the number of children, decides how many records are read, so
    // children beyond it are ignored.
    for (u32 i = 0; i < header.globalVarCount; ++i) {
        const KvXmlNode* item = KvXmlNode::ChildAt(list, i);
        globals[i].name = Intern(&pool, KvXmlNode::FindChild(item, u"name"));
        globals[i].type = Intern(&pool, KvXmlNode::FindChild(item, u"type"));
        globals[i].subType = Intern(&pool, KvXmlNode::FindChild(item, u"sub_type"));
        globals[i].defaultValue = Intern(&pool, KvXmlNode::FindChild(item, u"default_value"));
    }

    list = KvXmlNode::FindChild(root, u"keys");
    header.keyCount = ListCount(list);
    KvKeyDef* keys = static_cast<KvKeyDef*>(AllocWorking(header.keyCount, sizeof(KvKeyDef)));
    for (u32 i = 0; i < header.keyCount; ++i) {
        const KvXmlNode* item = KvXmlNode::ChildAt(list, i);
        keys[i].name = Intern(&pool, KvXmlNode::FindChild(item, u"name"));
        keys[i].vkeyCode = ReadNumber(KvXmlNode::FindChild(item, u"vkey_code"));
    }

    u32 counts[KvGameDef::kResourceKindCount];
    KvResourceRef* resources[KvGameDef::kResourceKindCount];
    u64 resourceTotal = 0;
    for (u32 kind = 0; kind < KvGameDef::kResourceKindCount; ++kind) {
        list = KvXmlNode::FindChild(root, kResourceListNames[kind]);
        counts[kind] = ListCount(list);
        resourceTotal += counts[kind];
        resources[kind] = static_cast<KvResourceRef*>(AllocWorking(counts[kind], sizeof(KvResourceRef)));
        for (u32 i = 0; i < counts[kind]; ++i) {
            const KvXmlNode* item = KvXmlNode::ChildAt(list, i);
            resources[kind][i].name = Intern(&pool, KvXmlNode::FindChild(item, u"name"));
            resources[kind][i].file = Intern(&pool, KvXmlNode::FindChild(item, u"file"));
            resources[kind][i].uid = ReadNumber(KvXmlNode::FindChild(item, u"uid"));
        }
    }
    header.levelCount = counts[0];
    header.characterCount = counts[1];
    header.scriptCount = counts[2];
    header.textureCount = counts[3];
    header.soundCount = counts[4];
    header.tableCount = counts[5];

    // The size can be worked out only now: interning adds to the pool until the last resource is
    // read.
    const u64 bytes = KvGameDef::BlockSize(header.globalVarCount, header.keyCount, resourceTotal,
                                           static_cast<u64>(pool.length));
    // Must come before the cast below, which would cut the size down to a block too small for the
    // copies.
    if (bytes > 0xFFFFFFFFu) {
        ReportPoolExhausted(GeneralPool());
    }
    KvGameDef* def = static_cast<KvGameDef*>(
        KvHeap::Alloc(GeneralPool(), static_cast<u32>(bytes), 0, KvAllocTag::General, 4, 0));
    // The header brings the counts that FixPointers works from, and FixPointers sets the addresses
    // that the copies below write to, so the three steps keep this order.
    std::memcpy(def, &header, sizeof(header));
    KvGameDef::FixPointers(def);
    if (header.globalVarCount > 0) {
        std::memcpy(def->globalVars, globals, header.globalVarCount * sizeof(KvGlobalVarDef));
    }
    if (header.keyCount > 0) {
        std::memcpy(def->keys, keys, header.keyCount * sizeof(KvKeyDef));
    }
    for (u32 kind = 0; kind < KvGameDef::kResourceKindCount; ++kind) {
        if (counts[kind] > 0) {
            std::memcpy(const_cast<KvResourceRef*>(KvGameDef::Resources(def, static_cast<KvResourceKind>(kind))),
                        resources[kind], counts[kind] * sizeof(KvResourceRef));
        }
    }
    // The pool is copied whole and in order, so the offsets already stored in the records stay
    // right.
    std::memcpy(def->strings, pool.characters, static_cast<size_t>(pool.length) * 2);

    // The records are in the block by now. The working memory is given back in the reverse of the
    // order it was taken.
    for (u32 kind = KvGameDef::kResourceKindCount; kind-- > 0;) {
        KvHeap::FreePtr(GeneralPool(), resources[kind]);
    }
    KvHeap::FreePtr(GeneralPool(), keys);
    KvHeap::FreePtr(GeneralPool(), globals);
    KvStringPool::Free(&pool);
    KvXmlDoc::Free(&doc);
    *out = def;
    if (size != nullptr) {
        *size = static_cast<u32>(bytes);
    }
    return read;
}
