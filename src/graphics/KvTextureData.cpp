// The texture block's checks, relocation and unaligned readers.

#include "graphics/KvTextureData.h"

#include <cstring>

namespace {

// Checks a texture block, turns its counts into pointers and reads texels and names from it. The
// order is IsValidBlock, then FixPointers, then the readers, which follow the rebuilt pointers.
// The check and the relocation each walk the same layout from the same counts, so a change to the
// order or size of a part must be made in both.
constexpr u64 kSwapSetBytes = sizeof(KvSwapSet);
constexpr u64 kSwapOptionBytes = sizeof(KvSwapOption);

// Zero when there is no area or no texture set; FixPointers then leaves every plane pointer null
// and the name pool directly follows the tile map.
u64 PlaneBytes(const KvTextureData* data) {
    if (data->width <= 0 || data->height <= 0 || data->textureSetCount <= 0) {
        return 0;
    }
    return static_cast<u64>(data->width) * static_cast<u64>(data->height) * KvTextureData::TexelBytes(data);
}

// Whether a terminated string starts at offset among the pool's units.
bool NameInPool(const u8* pool, u64 poolUnits, u32 offset) {
    // An offset at or past the end of the pool skips the loop and fails. Units are copied out
    // because the pool may start at an odd address.
    for (u64 at = offset; at < poolUnits; ++at) {
        char16_t unit;
        std::memcpy(&unit, pool + 2 * at, 2);
        if (unit == 0) {
            return true;
        }
    }
    return false;
}

}

u32 KvTextureData::TexelBytes(const KvTextureData* data) {
    return data->swapSetCount > 0 ? 1u : 4u;
}

bool KvTextureData::IsValidBlock(const void* block, u32 size) {
    if (block == nullptr || size < kHeaderSize) {
        return false;
    }
    const KvTextureData* data = static_cast<const KvTextureData*>(block);
    const u8* bytes = static_cast<const u8*>(block);
    // The size test above keeps size - kHeaderSize from wrapping, and this bound must hold before
    // the loop below reads any swap set.
    if (data->swapSetCount < 0 || static_cast<u64>(data->swapSetCount) * kSwapSetBytes > size - kHeaderSize) {
        return false;
    }
    if (data->tileMapColumns < 0 || data->tileMapRows < 0 || data->width < 0 || data->height < 0 ||
        data->textureSetCount < 0 || data->textureSetCount > kMaxTextureSets || data->defaultPaletteCount < 0 ||
        data->defaultPaletteCount > kPaletteSize) {
        return false;
    }
    // The swap sets lie inside the block (checked above); read them where
    // they are, without trusting their pointers.
    const u8* sets = bytes + kHeaderSize;
    u64 options = 0;
    for (i32 i = 0; i < data->swapSetCount; ++i) {
        KvSwapSet set;
        std::memcpy(&set, sets + kSwapSetBytes * static_cast<u32>(i), sizeof(set));
        if (set.optionCount < 0 || set.paletteIndex < 0 || set.paletteIndex >= kPaletteSize) {
            return false;
        }
        // Negative counts were rejected just above, so the cast cannot turn one into a huge
        // number.
        options += static_cast<u64>(set.optionCount);
    }
    const u64 optionsStart = kHeaderSize + kSwapSetBytes * static_cast<u64>(data->swapSetCount);
    const u64 tileMapStart = optionsStart + kSwapOptionBytes * options;
    const u64 planesStart =
        tileMapStart + static_cast<u64>(data->tileMapColumns) * static_cast<u64>(data->tileMapRows);
    const u64 poolStart = planesStart + PlaneBytes(data) * static_cast<u64>(data->textureSetCount);
    if (poolStart > size) {
        return false;
    }
    const u8* pool = bytes + poolStart;
    // An odd last byte is not a unit: 7 remaining bytes make 3 units.
    const u64 poolUnits = (size - poolStart) / 2;
    u64 option = 0;
    // Names need a second pass, because the pool's start is known only once all option counts are
    // summed. The option index runs on across sets, as their options are stored back to back.
    for (i32 i = 0; i < data->swapSetCount; ++i) {
        KvSwapSet set;
        std::memcpy(&set, sets + kSwapSetBytes * static_cast<u32>(i), sizeof(set));
        if (!NameInPool(pool, poolUnits, set.name)) {
            return false;
        }
        for (i32 k = 0; k < set.optionCount; ++k, ++option) {
            KvSwapOption entry;
            std::memcpy(&entry, bytes + optionsStart + kSwapOptionBytes * option, sizeof(entry));
            if (!NameInPool(pool, poolUnits, entry.name)) {
                return false;
            }
        }
    }
    return true;
}

void KvTextureData::FixPointers(KvTextureData* data) {
    u8* bytes = reinterpret_cast<u8*>(data);
    data->swapSets = reinterpret_cast<KvSwapSet*>(bytes + kHeaderSize);
    // Each set's options start where the previous set's end: with counts 2 and 3, set 1 begins 16
    // bytes after set 0. swapSets must be assigned first, since the loop reads the counts through
    // it.
    u8* cursor = bytes + kHeaderSize + kSwapSetBytes * static_cast<u32>(data->swapSetCount);
    for (i32 i = 0; i < data->swapSetCount; ++i) {
        data->swapSets[i].options = reinterpret_cast<KvSwapOption*>(cursor);
        cursor += kSwapOptionBytes * static_cast<u32>(data->swapSets[i].optionCount);
    }
    data->tileMap = cursor;
    cursor += static_cast<u32>(data->tileMapColumns) * static_cast<u32>(data->tileMapRows);
    // Clears all eight entries, so those beyond textureSetCount do not keep pointer values stored
    // with the block.
    for (u8*& plane : data->planes) {
        plane = nullptr;
    }
    const u64 planeBytes = PlaneBytes(data);
    if (planeBytes != 0) {
        for (i32 i = 0; i < data->textureSetCount; ++i) {
            data->planes[i] = cursor + planeBytes * static_cast<u32>(i);
        }
        cursor += planeBytes * static_cast<u32>(data->textureSetCount);
    }
    data->namePool = reinterpret_cast<char16_t*>(cursor);
}

u32 KvTextureData::Texel(const KvTextureData* data, i32 set, i32 x, i32 y) {
    const u8* plane = data->planes[set];
    // The caller must keep set, x and y in range. At width 10, texel (3, 2) has index 23: byte 23
    // of a palette plane, byte 92 of an ARGB plane.
    const u32 index = static_cast<u32>(y) * static_cast<u32>(data->width) + static_cast<u32>(x);
    if (TexelBytes(data) == 1) {
        return plane[index];
    }
    u32 texel;
    std::memcpy(&texel, plane + 4 * index, 4);
    return texel;
}

bool KvTextureData::NameEquals(const KvTextureData* data, u32 offset, const char16_t* text) {
    const u8* name = reinterpret_cast<const u8*>(data->namePool) + 2 * static_cast<u64>(offset);
    for (u32 i = 0;; ++i) {
        char16_t unit;
        std::memcpy(&unit, name + 2 * i, 2);
        // Both strings are compared through their terminators, so a mere prefix does not match.
        // The loop ends at the first difference or at a shared terminator, and so never reads text
        // beyond its end.
        const char16_t expected = text != nullptr ? text[i] : 0;
        if (unit != expected) {
            return false;
        }
        if (unit == 0) {
            return true;
        }
    }
}
