#pragma once
// Texture data with colour-swap sets and no pixels, for the fake textures of
// tests that draw or look up swaps: the header, the sets, their options and
// the name pool, laid out as KvTextureData::FixPointers expects.

#include "core/KvHeap.h"
#include "graphics/KvTextureData.h"

#include <cstring>
#include <string>
#include <vector>

struct KvSwapOptionSpec {
    std::u16string name;
    u32 colour;
};

// A set's uid, name, palette entry, the default colour of that entry and its options.
struct KvSwapSetSpec {
    u32 uid;
    std::u16string name;
    i32 paletteIndex;
    u32 defaultColour;
    std::vector<KvSwapOptionSpec> options;
};

// A General Pool block (tag Graphics) the caller frees like a loaded texture's.
inline KvTextureData* MakeSwapTextureData(const std::vector<KvSwapSetSpec>& sets) {
    u32 options = 0;
    u32 nameUnits = 0;
    for (const KvSwapSetSpec& set : sets) {
        options += static_cast<u32>(set.options.size());
        nameUnits += static_cast<u32>(set.name.size()) + 1;
        for (const KvSwapOptionSpec& option : set.options) {
            nameUnits += static_cast<u32>(option.name.size()) + 1;
        }
    }
    const u32 bytes = KvTextureData::kHeaderSize + static_cast<u32>(sizeof(KvSwapSet) * sets.size()) +
                      static_cast<u32>(sizeof(KvSwapOption)) * options + 2 * nameUnits;
    KvTextureData* data =
        static_cast<KvTextureData*>(KvHeap::Alloc(GeneralPool(), bytes, 0, KvAllocTag::Graphics, 4, 1));
    data->swapSetCount = static_cast<i32>(sets.size());
    KvSwapSet* records = reinterpret_cast<KvSwapSet*>(reinterpret_cast<u8*>(data) + KvTextureData::kHeaderSize);
    for (size_t i = 0; i < sets.size(); ++i) {
        records[i].optionCount = static_cast<i32>(sets[i].options.size());
    }
    KvTextureData::FixPointers(data);
    std::u16string names;
    auto name = [&names](const std::u16string& text) {
        const u32 offset = static_cast<u32>(names.size());
        names += text;
        names.push_back(0);
        return offset;
    };
    data->defaultPaletteCount = KvTextureData::kPaletteSize;
    for (size_t i = 0; i < sets.size(); ++i) {
        KvSwapSet& set = data->swapSets[i];
        set.reserved0 = sets[i].uid;
        set.name = name(sets[i].name);
        set.paletteIndex = sets[i].paletteIndex;
        data->defaultPalette[sets[i].paletteIndex] = sets[i].defaultColour;
        for (size_t k = 0; k < sets[i].options.size(); ++k) {
            set.options[k].name = name(sets[i].options[k].name);
            set.options[k].colour = sets[i].options[k].colour;
        }
    }
    std::memcpy(data->namePool, names.data(), names.size() * 2);
    return data;
}
