// Lookup and unpacking of the packed game's entries.

#include "engine/KvPackedGame.h"

#include "core/KvString.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

// Finds entries in the packed game's data by kind and uid, and decompresses them into General Pool
// blocks. A kind leads to its directory, the directory to a table of entries, and the matching
// entry to a compressed stream. Offsets are checked against the data's size before they are read.
// Failures end in ReportPackFailure, which does not return to its caller, so the loaders have no
// error result.
KvPackFailureHook packFailureHook = nullptr;

// Allocation tags in resource-kind order.
const KvAllocTag kTags[] = {
    KvAllocTag::Level,        // levels
    KvAllocTag::Characters,   // character types
    KvAllocTag::Scripts,
    KvAllocTag::Graphics,     // textures
    KvAllocTag::Sound,
    KvAllocTag::DataTables,
};
static_assert(sizeof(kTags) / sizeof(kTags[0]) == KvGameDef::kResourceKindCount, "one tag per resource kind");

// Whether [offset, offset + bytes) lies inside the data.
bool Inside(const KvPackedGame* pack, u64 offset, u64 bytes) {
    // The sum is made in 64 bits so it cannot wrap: 0xFFFFFFFF + 1 stays above a 32-bit size
    // instead of becoming 0.
    return pack->data != nullptr && offset + bytes <= pack->size;
}

[[noreturn]] void FailMissing(u32 uid) {
    char16_t text[64];
    FormatW(text, 64, u"Requested resource (%d) does not exist", static_cast<i32>(uid));
    ReportPackFailure(text);
}

[[noreturn]] void FailUnpacking(u32 id) {
    char16_t text[64];
    FormatW(text, 64, u"Failure uncompressing resource: %d", static_cast<i32>(id));
    ReportPackFailure(text);
}

}

// ---- Directories ----

KvAllocTag KvPackedGame::TagOf(KvResourceKind kind) {
    return kTags[static_cast<u32>(kind)];
}

KvPackDirectory KvPackedGame::Directory(const KvPackedGame* pack, KvResourceKind kind) {
    // Data too short for a header leaves the count at 0, so a lookup ends as a missing resource.
    KvPackDirectory directory = {0, 0};
    if (Inside(pack, 0, sizeof(KvPackHeader))) {
        // Each directory takes 8 bytes, so kind 2 starts 16 bytes into the array. Copying avoids
        // any demand on the data's alignment.
        std::memcpy(&directory, pack->data + offsetof(KvPackHeader, directories) + 8 * static_cast<u32>(kind), 8);
    }
    return directory;
}

KvPackEntry KvPackedGame::GameDescriptionEntry(const KvPackedGame* pack) {
    KvPackEntry entry = {0, 0, 0, 0};
    if (Inside(pack, 0, sizeof(KvPackHeader))) {
        std::memcpy(&entry, pack->data + offsetof(KvPackHeader, gameDescription), sizeof(entry));
    } else {
        // Points past any data, so that unpacking it fails.
        entry.offset = 0xFFFFFFFFu;
        entry.compressedSize = 1;
    }
    return entry;
}

// ---- Loading ----

u32 KvPackedGame::LoadPackedResource(const KvPackedGame* pack, u32 entryCount, u32 directoryOffset, u32 uid,
                                     KvAllocTag tag, void** out) {
    *out = nullptr;
    // Only entries that lie inside the data are looked at.
    for (u32 i = 0; i < entryCount; ++i) {
        const u64 at = static_cast<u64>(directoryOffset) + static_cast<u64>(i) * sizeof(KvPackEntry);
        if (!Inside(pack, at, sizeof(KvPackEntry))) {
            // Later entries lie further on still, so the search can stop here.
            break;
        }
        KvPackEntry entry;
        std::memcpy(&entry, pack->data + at, sizeof(entry));
        // When a uid occurs twice, the first entry is taken.
        if (entry.id != uid) {
            continue;
        }
        // The block passes to the caller through out, which stays null until unpacking has
        // succeeded.
        void* block = KvHeap::Alloc(GeneralPool(), entry.uncompressedSize, 0, tag, 4, 0);
        UnpackResource(pack, block, &entry);
        *out = block;
        return entry.uncompressedSize;
    }
    FailMissing(uid);
}

u32 KvPackedGame::LoadPackedResourceOfKind(const KvPackedGame* pack, KvResourceKind kind, u32 uid, void** out) {
    const KvPackDirectory directory = Directory(pack, kind);
    return LoadPackedResource(pack, directory.count, directory.offset, uid, TagOf(kind), out);
}

void KvPackedGame::UnpackResource(const KvPackedGame* pack, void* destination, const KvPackEntry* entry) {
    if (!Inside(pack, entry->offset, entry->compressedSize)) {
        FailUnpacking(entry->id);
    }
    // uncompress wants somewhere to write even for an empty block.
    u8 none = 0;
    Bytef* target = destination != nullptr ? static_cast<Bytef*>(destination) : &none;
    // Goes in as the room available and comes back as the number of bytes written.
    uLongf length = entry->uncompressedSize;
    const int result = uncompress(target, &length, pack->data + entry->offset, entry->compressedSize);
    // A stream that ends early also reports success: the length must be the stated one.
    if (result != Z_OK || length != entry->uncompressedSize) {
        FailUnpacking(entry->id);
    }
}

KvGameDef* KvPackedGame::UnpackGameDescription(const KvPackedGame* pack) {
    const KvPackEntry entry = GameDescriptionEntry(pack);
    void* block = KvHeap::Alloc(GeneralPool(), entry.uncompressedSize, 0, KvAllocTag::General, 4, 0);
    UnpackResource(pack, block, &entry);
    // The block is checked before FixPointers, which works on its contents in place. The returned
    // description is this same block, so freeing it frees everything unpacked here.
    if (!KvGameDef::IsValidBlock(block, entry.uncompressedSize)) {
        FailUnpacking(entry.id);
    }
    KvGameDef* def = static_cast<KvGameDef*>(block);
    KvGameDef::FixPointers(def);
    return def;
}

// ---- Failure ----

KvPackFailureHook SetPackFailureHook(KvPackFailureHook hook) {
    // Returning the old hook lets a caller put it back afterwards.
    const KvPackFailureHook previous = packFailureHook;
    packFailureHook = hook;
    return previous;
}

void ReportPackFailure(const char16_t* text) {
    if (packFailureHook != nullptr) {
        packFailureHook(text);
    } else {
        DebugPrintW(u"%s\n", text);
    }
    // Reached after the debug text, and also when a hook returns, so the callers' promise not to
    // return holds either way.
    std::exit(1);
}
