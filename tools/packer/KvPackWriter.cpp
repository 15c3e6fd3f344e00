// Writing the packed game's resources.

#include "KvPackWriter.h"

#include <zlib.h>

#include <cstring>

namespace {

bool Compress(const std::vector<u8>& block, std::vector<u8>* stream) {
    // compressBound gives the worst case, so a block that does not shrink still fits; compress
    // then overwrites length with the real size, to which the stream is trimmed.
    uLongf length = compressBound(static_cast<uLong>(block.size()));
    stream->resize(length);
    // data() of an empty vector may be null, so an empty block passes a real address with length
    // 0.
    const u8 none = 0;
    const Bytef* source = block.empty() ? &none : block.data();
    if (compress(stream->data(), &length, source, static_cast<uLong>(block.size())) != Z_OK) {
        return false;
    }
    stream->resize(length);
    return true;
}

void PutU32(std::vector<u8>* out, u64 offset, u32 value) {
    std::memcpy(out->data() + offset, &value, 4);
}

// Adding 3 and clearing the low two bits rounds up: 5 becomes 8, and 8 stays 8.
u64 AlignUp4(u64 n) {
    return (n + 3) & ~static_cast<u64>(3);
}

}

void KvPackWriter::SetGameDescription(KvPackWriter* writer, const KvGameDef* def, u32 size) {
    const u8* bytes = reinterpret_cast<const u8*>(def);
    writer->gameDescription.assign(bytes, bytes + size);
    // Only the writer's copy loses its pointers; def keeps its own, which Pack still needs to list
    // the resources. size must cover a whole KvGameDef.
    KvGameDef* copy = reinterpret_cast<KvGameDef*>(writer->gameDescription.data());
    copy->globalVars = nullptr;
    copy->keys = nullptr;
    copy->levels = nullptr;
    copy->characters = nullptr;
    copy->scripts = nullptr;
    copy->textures = nullptr;
    copy->sounds = nullptr;
    copy->tables = nullptr;
    copy->strings = nullptr;
}

// Copies the block, so the caller may free it right after. The order of calls within a kind
// becomes the order of its directory.
void KvPackWriter::Add(KvPackWriter* writer, KvResourceKind kind, u32 uid, const void* block, u32 size) {
    const u8* bytes = static_cast<const u8*>(block);
    writer->entries[static_cast<u32>(kind)].push_back({uid, std::vector<u8>(bytes, bytes + size)});
}

bool KvPackWriter::BuildData(const KvPackWriter* writer, std::vector<u8>* out) {
    // Layout: header, the directories' arrays in header order, then the
    // streams, the description's first.
    u64 at = sizeof(KvPackHeader);
    u64 directoryOffsets[KvGameDef::kResourceKindCount];
    for (u32 kind = 0; kind < KvGameDef::kResourceKindCount; ++kind) {
        directoryOffsets[kind] = at;
        at += writer->entries[kind].size() * sizeof(KvPackEntry);
    }

    struct Stream {
        u64 entryOffset;
        u32 id;
        u32 uncompressedSize;
        std::vector<u8> data;
    };
    std::vector<Stream> streams;
    // The description's entry sits inside the header but takes the same four words as a directory
    // entry, so the last loop fills both alike; its id is 0.
    streams.push_back({offsetof(KvPackHeader, gameDescription), 0,
                       static_cast<u32>(writer->gameDescription.size()), {}});
    if (!Compress(writer->gameDescription, &streams.back().data)) {
        return false;
    }
    for (u32 kind = 0; kind < KvGameDef::kResourceKindCount; ++kind) {
        for (size_t i = 0; i < writer->entries[kind].size(); ++i) {
            const KvPackWriterEntry& entry = writer->entries[kind][i];
            streams.push_back({directoryOffsets[kind] + i * sizeof(KvPackEntry), entry.uid,
                               static_cast<u32>(entry.block.size()), {}});
            if (!Compress(entry.block, &streams.back().data)) {
                return false;
            }
        }
    }
    // Must round exactly as the writing pass below does. With directories ending at 100, streams
    // of 5 and 6 bytes start at 100 and 108, and the total is 114.
    u64 total = AlignUp4(at);
    for (const Stream& s : streams) {
        total = AlignUp4(total) + s.data.size();
    }
    // Checked on the 64-bit sum, before the offsets are narrowed to u32.
    if (total > 0xFFFFFFFFu) {
        return false;
    }

    // The zero fill also supplies the padding between streams.
    out->assign(static_cast<size_t>(total), 0);
    for (u32 kind = 0; kind < KvGameDef::kResourceKindCount; ++kind) {
        // Each kind has an 8-byte pair at the header's start, offset then count: kind 2 writes at
        // bytes 16 and 20.
        PutU32(out, 8 * kind, static_cast<u32>(directoryOffsets[kind]));
        PutU32(out, 8 * kind + 4, static_cast<u32>(writer->entries[kind].size()));
    }
    u64 data = AlignUp4(at);
    for (const Stream& s : streams) {
        data = AlignUp4(data);
        PutU32(out, s.entryOffset, s.id);
        PutU32(out, s.entryOffset + 4, static_cast<u32>(data));
        PutU32(out, s.entryOffset + 8, static_cast<u32>(s.data.size()));
        PutU32(out, s.entryOffset + 12, s.uncompressedSize);
        std::memcpy(out->data() + data, s.data.data(), s.data.size());
        data += s.data.size();
    }
    return true;
}

std::vector<u8> KvPackWriter::BuildInfo(u32 packed, u32 poolSize, u32 gameIdLow, u32 gameIdHigh) {
    const u32 words[4] = {packed, poolSize, gameIdLow, gameIdHigh};
    std::vector<u8> info(sizeof(words));
    std::memcpy(info.data(), words, sizeof(words));
    return info;
}
