#pragma once
// Image files held in memory, decoded into 32-bit ARGB pixels, top row
// first: BMP (24-bit, and 8-bit with a palette), PNG (through libpng) and
// uncompressed true-colour TGA (24 and 32 bits). The format is recognised
// by the first bytes. Every read is checked against the data's size; a file
// that is damaged, truncated, too large or of a kind the decoders do not
// take gives an empty image and says why.

#include "core/KvTypes.h"

struct KvImage {
    i32 width;
    i32 height;
    u32* pixels;        // A8R8G8B8, width x height, top row first; General Pool high end, tag 4; the caller frees
    i32 byteSize;       // width x height x 4

    // The largest width or height a BMP or PNG may have; TGA images stay
    // below 2048 in each direction.
    static constexpr i32 kMaxDimension = 4096;
    static constexpr i32 kMaxTgaDimension = 2048;

    // Frees the pixels (General Pool) and clears the image.
    static void Free(KvImage* image);
};
static_assert(sizeof(void*) != 4 || sizeof(KvImage) == 16, "decoded image");

enum class KvImageError : u32 {
    None = 0,
    UnknownFormat = 1,      // not BMP, PNG or TGA type 2 with 24 or 32 bits below 2048 x 2048
    Truncated = 2,          // the header or the pixels run past the end of the data
    Unsupported = 3,        // a BMP of another depth, compressed or stored top-down
    TooLarge = 4,           // width or height 0, negative or above kMaxDimension
    Damaged = 5,            // libpng rejected the data
};

// The reason as a log text ("truncated image data").
const char16_t* ImageErrorText(KvImageError error);

// Clears out, then decodes size bytes. A pixel whose ARGB value equals the
// transparent colour (all four bytes) becomes 0. On any error the output
// stays empty (no pixels, 0 x 0).
KvImageError DecodeImage(const u8* bytes, i32 size, u32 transparentColour, KvImage* out);
