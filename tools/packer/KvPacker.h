#pragma once
// Packs a game folder: loads the game description and each listed resource
// through the engine's own loaders and collects their blocks into the two
// resources of a packed executable.

#include "KvPackWriter.h"

#include <string>
#include <vector>

struct KvFileSystem;

// One resource kind's loader: builds the block of one listed resource, as
// the engine's XML loader does, into a General Pool block (*block, *size).
// False when the resource cannot be loaded.
using KvPackLoader = bool (*)(const KvGameDef* def, const KvResourceRef* resource, KvFileSystem* fs, void** block,
                              u32* size);

struct KvPackKindSource {
    KvResourceKind kind;
    const char* name;           // for messages
    KvPackLoader load;          // null while the kind has no loader: its directory stays empty
};

struct KvPackResult {
    std::vector<u8> info;       // resource 300
    std::vector<u8> data;       // resource 301
    std::vector<std::string> messages;   // one line each: what was left out
    bool ok;
};

struct KvPacker {
    // The loaders of each kind, in resource-kind order.
    static const KvPackKindSource* Sources();
    // Packs the game whose description is at gamePath (resolved as the
    // engine resolves it: the base folder and current directory become the
    // game's folder). poolSize 0 takes the description's total_mem_size.
    // Needs a General Pool.
    static KvPackResult Pack(const char16_t* gamePath, u32 poolSize, u32 gameIdLow, u32 gameIdHigh);
};

// The resources of an unpacked executable: resource 300 with the packed flag 0.
std::vector<u8> UnpackedInfo();
