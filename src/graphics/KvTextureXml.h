#pragma once
// A texture of an unpacked game: its texture XML (read through the XML
// reader's binary cache) names the image of texture set 0 and the
// transparency settings; further variants of the image, texture sets 1-7,
// are the files of the same name in the subfolders a to g of the image's
// folder. The result is one KvTextureData block without colour-swap sets.
//
// Texture XML (element names exact; numbers decimal; the root's name is free):
//   use_custom_trans     non-zero: the colour key below applies
//   custom_trans_color   children a, r, g, b, each taken modulo 256
//   color_swaps          ignored
//   trans_tile_map       attributes rows, cols; one child per row whose text
//                        holds cols characters, '0' opaque, any other transparent
//   file                 the image of set 0 (at most 259 characters used)

#include "core/KvTypes.h"

struct KvFileSystem;
struct KvTextureData;

struct KvTextureXml {
    static constexpr i32 kPathLength = 260;         // UTF-16 units, terminator included
    static constexpr u32 kMaxTileMapSide = 1024;    // rows or columns of a tile map
    static constexpr u32 kMaxImageFileBytes = 128u << 20;
};

// Always produces a block (General Pool, low end, tag 4) in *out and its
// bytes in *size (when size is not null). A missing or undecodable image
// gives a block without texture sets of 0 x 0 texels; a tile map beyond
// kMaxTileMapSide is dropped, a short one counts its missing entries as
// transparent; a set image that does not decode or differs in size from
// set 0 ends the set search, which also ends after 8 sets. Each of these
// is logged as a warning.
void LoadTextureXml(const char16_t* xmlPath, KvFileSystem* fs, KvTextureData** out, u32* size);
