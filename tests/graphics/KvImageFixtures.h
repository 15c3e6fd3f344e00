/*
 * Turns small pictures into complete image files held in byte vectors. The BMP and TGA builders
 * size a zero-filled buffer first, write header fields at fixed offsets with the little-endian
 * helpers, then copy the rows in reverse; header fields they do not write stay zero. The PNG path
 * takes a PngPicture, packs its samples into rows and lets libpng append the encoded bytes to the
 * result through a callback. Pixel counts are not checked, so the caller must supply values for
 * the whole width times height.
 */
#pragma once
// Image files built byte by byte for the decoder and texture tests: BMP and
// TGA by hand after their layouts, PNG through libpng's writer. Pixels are
// given as ARGB, top row first, so expected values read straight off the
// source.

#include "core/KvTypes.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace kvimg {

using Bytes = std::vector<u8>;

// Stores the low 16 bits, lowest byte first. The buffer is not grown, so at + 1 must already lie
// inside it.
inline void PutU16(Bytes& b, size_t at, u32 v) {
    b[at] = static_cast<u8>(v);
    b[at + 1] = static_cast<u8>(v >> 8);
}

// Lowest byte first: 0x11223344 is stored as 44 33 22 11. A big-endian field, as in PNG, needs its
// value swapped by the caller.
inline void PutU32(Bytes& b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<u8>(v >> (8 * i));
    }
}

// A bottom-up BI_RGB BMP of 24 bits from ARGB pixels (top row first).
inline Bytes Bmp24(int w, int h, const std::vector<u32>& pixels) {
    // BMP rows are padded to a multiple of four bytes: w = 1 gives (3 + 3) & ~3 = 4, and w = 3
    // gives (9 + 3) & ~3 = 12.
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
    Bytes b(54 + stride * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutU32(b, 2, static_cast<u32>(b.size()));
    // The pixels start after 14 bytes of file header and 40 of information header. The compression
    // field at 30 stays zero, which is BI_RGB.
    PutU32(b, 10, 54);
    PutU32(b, 14, 40);
    PutU32(b, 18, static_cast<u32>(w));
    PutU32(b, 22, static_cast<u32>(h));
    PutU16(b, 26, 1);
    PutU16(b, 28, 24);
    for (int stored = 0; stored < h; ++stored) {
        // The first stored row is the bottom one: with h = 3, stored 0 takes row 2.
        const int row = h - 1 - stored;
        for (int x = 0; x < w; ++x) {
            const u32 p = pixels[static_cast<size_t>(row) * w + x];
            const size_t at = 54 + stride * stored + 3 * static_cast<size_t>(x);
            // The bytes go out as blue, green, red; the pixel's alpha is dropped.
            b[at] = static_cast<u8>(p);
            b[at + 1] = static_cast<u8>(p >> 8);
            b[at + 2] = static_cast<u8>(p >> 16);
        }
    }
    return b;
}

// An 8-bit BMP with an information header of infoSize bytes and the palette
// (0x00RRGGBB entries) right after it; indices top row first.
inline Bytes Bmp8(int w, int h, const std::vector<u32>& palette, const std::vector<u8>& indices, u32 infoSize = 40) {
    const size_t stride = (static_cast<size_t>(w) + 3) & ~static_cast<size_t>(3);
    // The palette position follows the header size: 14 + 40 = 54, or 14 + 124 = 138. Bytes of a
    // longer header past the fields written here stay zero.
    const size_t paletteAt = 14 + infoSize;
    const size_t dataAt = paletteAt + 4 * palette.size();
    Bytes b(dataAt + stride * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutU32(b, 2, static_cast<u32>(b.size()));
    PutU32(b, 10, static_cast<u32>(dataAt));
    PutU32(b, 14, infoSize);
    PutU32(b, 18, static_cast<u32>(w));
    PutU32(b, 22, static_cast<u32>(h));
    PutU16(b, 26, 1);
    PutU16(b, 28, 8);
    // The number of colours is stored because the palette may hold fewer than 256 entries.
    PutU32(b, 46, static_cast<u32>(palette.size()));
    for (size_t i = 0; i < palette.size(); ++i) {
        // Entries are blue, green, red and a fourth byte that stays zero.
        b[paletteAt + 4 * i] = static_cast<u8>(palette[i]);
        b[paletteAt + 4 * i + 1] = static_cast<u8>(palette[i] >> 8);
        b[paletteAt + 4 * i + 2] = static_cast<u8>(palette[i] >> 16);
    }
    for (int stored = 0; stored < h; ++stored) {
        const int row = h - 1 - stored;
        for (int x = 0; x < w; ++x) {
            // Indices are copied without comparing them to the palette size, so a test can store
            // one that points past the palette.
            b[dataAt + stride * stored + x] = indices[static_cast<size_t>(row) * w + x];
        }
    }
    return b;
}

// An uncompressed true-colour TGA (type 2), rows stored bottom-up, with an
// ID field of idLength bytes.
inline Bytes Tga(int w, int h, int bits, const std::vector<u32>& pixels, int idLength = 0) {
    // bits must be 24 or 32: the loop below writes at least three bytes a pixel, while the buffer
    // is sized from bpp. TGA rows have no padding.
    const size_t bpp = static_cast<size_t>(bits) / 8;
    Bytes b(18 + idLength + bpp * w * h, 0);
    b[0] = static_cast<u8>(idLength);
    b[2] = 2;
    PutU16(b, 12, static_cast<u32>(w));
    PutU16(b, 14, static_cast<u32>(h));
    // The descriptor byte at 17 stays zero, so the header declares a bottom-left origin and, even
    // at 32 bits, no alpha bits.
    b[16] = static_cast<u8>(bits);
    for (int i = 0; i < idLength; ++i) {
        // Non-zero ID bytes make a decoder that does not skip them produce wrong pixels.
        b[18 + i] = static_cast<u8>('A' + i);
    }
    size_t at = 18 + idLength;
    for (int stored = 0; stored < h; ++stored) {
        const int row = h - 1 - stored;
        for (int x = 0; x < w; ++x) {
            const u32 p = pixels[static_cast<size_t>(row) * w + x];
            b[at++] = static_cast<u8>(p);
            b[at++] = static_cast<u8>(p >> 8);
            b[at++] = static_cast<u8>(p >> 16);
            if (bpp == 4) {
                b[at++] = static_cast<u8>(p >> 24);
            }
        }
    }
    return b;
}

// samples must hold width * height * channels values. For a palette picture each sample is an
// index; paletteAlpha may be shorter than the palette, and the entries it does not reach are
// opaque.
struct PngPicture {
    int width;
    int height;
    int bitDepth;                   // 1, 2, 4, 8 or 16
    int colourType;                 // PNG_COLOR_TYPE_*
    bool interlaced;
    std::vector<u16> samples;       // row after row, channel after channel, at the bit depth
    std::vector<u32> palette;       // 0x00RRGGBB, for PNG_COLOR_TYPE_PALETTE
    std::vector<u8> paletteAlpha;   // tRNS entries
};

// libpng hands over the file in pieces, so each is appended. The I/O pointer is the vector given
// to png_set_write_fn.
inline void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline void FlushPng(png_structp) {}

// A palette picture counts one channel because its samples are indices, not colours. RGB with
// alpha takes the default.
inline int PngChannels(int colourType) {
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// The PNG of a picture, written by libpng.
inline Bytes Png(const PngPicture& picture) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, and the caller then gets an empty vector.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendPng, FlushPng);
    png_set_IHDR(png, info, picture.width, picture.height, picture.bitDepth, picture.colourType,
                 picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    for (u32 c : picture.palette) {
        colours.push_back({static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
    }
    if (!colours.empty()) {
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    }
    std::vector<png_byte> alpha(picture.paletteAlpha.begin(), picture.paletteAlpha.end());
    if (!alpha.empty()) {
        png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    }
    // Pack the samples into rows at the bit depth, most significant bits first.
    const int channels = PngChannels(picture.colourType);
    const size_t rowBits = static_cast<size_t>(picture.width) * channels * picture.bitDepth;
    // Rounded up to whole bytes: three 1-bit samples still need one byte.
    const size_t rowBytes = (rowBits + 7) / 8;
    std::vector<std::vector<png_byte>> rows(picture.height, std::vector<png_byte>(rowBytes, 0));
    for (int y = 0; y < picture.height; ++y) {
        size_t bit = 0;
        for (int i = 0; i < picture.width * channels; ++i) {
            const u32 v = picture.samples[static_cast<size_t>(y) * picture.width * channels + i];
            if (picture.bitDepth == 16) {
                // PNG stores 16-bit samples high byte first.
                rows[y][bit / 8] = static_cast<png_byte>(v >> 8);
                rows[y][bit / 8 + 1] = static_cast<png_byte>(v);
            } else if (picture.bitDepth == 8) {
                rows[y][bit / 8] = static_cast<png_byte>(v);
            } else {
                // Samples fill each byte from the top. At 2 bits, samples 3, 2, 1 are shifted by
                // 6, 4 and 2, giving 0xC0 | 0x20 | 0x04 = 0xE4. A sample wider than the bit depth
                // would spill into its neighbour's bits.
                const int shift = 8 - picture.bitDepth - static_cast<int>(bit % 8);
                rows[y][bit / 8] |= static_cast<png_byte>(v << shift);
            }
            bit += picture.bitDepth;
        }
    }
    // These point into rows, which must stay alive and unresized until png_write_png returns.
    std::vector<png_bytep> pointers;
    for (auto& row : rows) {
        pointers.push_back(row.data());
    }
    png_set_rows(png, info, pointers.data());
    // The rows are already packed, so no transform is asked for. They are whole rows even for an
    // interlaced picture; libpng splits them into passes.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An 8-bit RGB or RGBA PNG from ARGB pixels.
inline Bytes PngFromArgb(int w, int h, const std::vector<u32>& pixels, bool withAlpha) {
    PngPicture picture{w, h, 8, withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, false, {}, {}, {}};
    for (u32 p : pixels) {
        picture.samples.push_back(static_cast<u16>(p >> 16 & 0xFF));
        picture.samples.push_back(static_cast<u16>(p >> 8 & 0xFF));
        picture.samples.push_back(static_cast<u16>(p & 0xFF));
        if (withAlpha) {
            picture.samples.push_back(static_cast<u16>(p >> 24));
        }
    }
    return Png(picture);
}

}
