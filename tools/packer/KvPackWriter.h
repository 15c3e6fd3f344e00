#pragma once
// Builds the packed game's two resources from loaded blocks: 300, the
// 16-byte pack info, and 301, the header, the six directories and the zlib
// streams (the game description's first, each on a multiple of 4). Test and
// build tooling: it runs on the host, 32-bit like the engine, so the blocks
// it is given have the engine's layout.

#include "core/KvTypes.h"
#include "engine/KvPackedGame.h"

#include <vector>

struct KvPackWriterEntry {
    u32 uid;
    std::vector<u8> block;       // as the kind's loader builds it
};

struct KvPackWriter {
    std::vector<u8> gameDescription;
    std::vector<KvPackWriterEntry> entries[KvGameDef::kResourceKindCount];

    // The description block; its nine pointers are stored as 0, since the
    // engine rebuilds them.
    static void SetGameDescription(KvPackWriter* writer, const KvGameDef* def, u32 size);
    static void Add(KvPackWriter* writer, KvResourceKind kind, u32 uid, const void* block, u32 size);
    // Resource 301; false when zlib fails or the data would pass 4 GiB.
    static bool BuildData(const KvPackWriter* writer, std::vector<u8>* out);
    // Resource 300: {packed, pool bytes, game id low, game id high}.
    static std::vector<u8> BuildInfo(u32 packed, u32 poolSize, u32 gameIdLow, u32 gameIdHigh);
};
