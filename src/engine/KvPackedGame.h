#pragma once
// The packed game: resource 301 of the executable (type 4096) holds every
// resource of the game as a zlib stream, found by uid in one directory per
// kind. Each stream inflates to exactly the block the resource's XML loader
// would build, with stale pointers that the kind's loader rebuilds. The data
// is read in place; every offset and size in it is checked against the
// resource's size before it is used.
//
// Resource 301 (little-endian):
//   +0   KvPackHeader: six directories {offset, count} in resource-kind order
//        (levels, characters, scripts, textures, sounds, tables), then the
//        game description's entry
//   each directory's offset names an array of count KvPackEntry records;
//   each entry names one zlib stream (zlib's compress format) by offset and size.

#include "core/KvHeap.h"
#include "core/KvTypes.h"
#include "gamedata/KvGameDef.h"

struct KvPackDirectory {
    u32 offset;         // bytes from the start of the resource to the entries
    u32 count;
};
static_assert(sizeof(KvPackDirectory) == 8, "pack directory");

struct KvPackEntry {
    u32 id;                 // the resource's uid; 0 for the game description
    u32 offset;             // bytes from the start of the resource to the stream
    u32 compressedSize;     // bytes of the stream
    u32 uncompressedSize;   // bytes of the block it inflates to
};
static_assert(sizeof(KvPackEntry) == 16, "pack entry");

struct KvPackHeader {
    KvPackDirectory directories[KvGameDef::kResourceKindCount];
    KvPackEntry gameDescription;
};
static_assert(sizeof(KvPackHeader) == 64, "pack header");
static_assert(offsetof(KvPackHeader, gameDescription) == 48, "game description entry");

// The pack data as the executable holds it.
struct KvPackedGame {
    const u8* data;     // resource 301; null when the executable has none
    u32 size;           // its bytes

    static constexpr u32 kResourceType = 4096;
    static constexpr u32 kInfoResource = 300;
    static constexpr u32 kDataResource = 301;

    // The allocation tag of each kind's blocks.
    static KvAllocTag TagOf(KvResourceKind kind);
    // A kind's directory; an empty one when the data is shorter than the header.
    static KvPackDirectory Directory(const KvPackedGame* pack, KvResourceKind kind);
    // The game description's entry; an empty one (which fails to unpack) without a header.
    static KvPackEntry GameDescriptionEntry(const KvPackedGame* pack);

    // Finds the first entry with the uid among the count entries at the
    // directory's offset, allocates its uncompressed size from the General
    // Pool's low end with the tag (alignment 4), inflates the entry into it
    // and stores the block in *out; returns the block's bytes. Never returns
    // on failure: "Requested resource (%d) does not exist" when no entry
    // inside the data has the uid, the unpacking failure otherwise.
    static u32 LoadPackedResource(const KvPackedGame* pack, u32 entryCount, u32 directoryOffset, u32 uid,
                                  KvAllocTag tag, void** out);
    // The same for a kind's directory and tag.
    static u32 LoadPackedResourceOfKind(const KvPackedGame* pack, KvResourceKind kind, u32 uid, void** out);
    // Inflates the entry into destination, which holds its uncompressed size.
    // Never returns on failure ("Failure uncompressing resource: %d" with the
    // entry's id): a stream outside the data, a zlib error, or a stream that
    // ends before the stated size.
    static void UnpackResource(const KvPackedGame* pack, void* destination, const KvPackEntry* entry);
    // Start-up's packed game description: unpacked into the General Pool's
    // low end (tag 1), checked and with its pointers rebuilt. A block that is
    // not a whole description fails like a damaged stream.
    static KvGameDef* UnpackGameDescription(const KvPackedGame* pack);
};

// The end of the process on a packed-game failure. The engine shell installs
// a hook that shows text in the "KvEngine" error box and ends the process
// with exit code 1; without one, or when the hook returns, the text goes to
// the debug output and the process ends with exit code 1.
using KvPackFailureHook = void (*)(const char16_t* text);
KvPackFailureHook SetPackFailureHook(KvPackFailureHook hook);   // returns the previous hook
[[noreturn]] void ReportPackFailure(const char16_t* text);
