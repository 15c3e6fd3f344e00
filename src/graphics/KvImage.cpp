// The image decoders. Each one checks the whole extent it will read against
// the data's size before it allocates, so a damaged file can only give an
// empty image.

#include "graphics/KvImage.h"

#include "core/KvHeap.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

// Turns BMP, PNG and TGA bytes into top-down ARGB pixels. DecodeImage clears the output, picks one
// decoder by the leading bytes and returns its verdict. That decoder validates the header, has
// AllocPixels make the buffer and passes every pixel through KeyOut. The BMP and TGA decoders
// report their errors before allocating, so they have nothing to undo; DecodePng calls
// KvImage::Free after any error. The caller owns the pixels of a successful decode.
constexpr u32 kOpaque = 0xFF000000u;

// Little-endian: bytes 0x34, 0x12 give 0x1234. Neither reader checks bounds, so callers compare
// the size first.
u32 ReadU16(const u8* bytes, u32 offset) {
    return static_cast<u32>(bytes[offset]) | static_cast<u32>(bytes[offset + 1]) << 8;
}

// Copied with memcpy because header fields sit at offsets such as 10 and 18, which need not be
// aligned for a 32-bit load.
u32 ReadU32(const u8* bytes, u32 offset) {
    u32 value;
    std::memcpy(&value, bytes + offset, 4);
    return value;      // the engine runs on little-endian machines only
}

u32 Rgb(u32 r, u32 g, u32 b) {
    return kOpaque | r << 16 | g << 8 | b;
}

// Alpha takes part in the comparison: a key of 0xFFFF00FF clears opaque magenta but leaves
// 0x80FF00FF, and a key with alpha 0 cannot match a 24-bit pixel, whose alpha is 0xFF.
u32 KeyOut(u32 pixel, u32 transparentColour) {
    return pixel == transparentColour ? 0 : pixel;
}

// The output buffer of a width x height image; the caller has checked the size.
void AllocPixels(KvImage* out, i32 width, i32 height) {
    // The largest size the decoders let through, 4096 x 4096, needs 67,108,864 bytes, so neither
    // the u32 product nor the i32 byteSize overflows.
    const u32 bytes = static_cast<u32>(width) * static_cast<u32>(height) * 4u;
    out->pixels = static_cast<u32*>(KvHeap::Alloc(GeneralPool(), bytes, 1, KvAllocTag::Graphics, 4, 0));
    out->width = width;
    out->height = height;
    out->byteSize = static_cast<i32>(bytes);
}

// Takes 64-bit values so that libpng's unsigned sizes and a BMP's negative width both compare
// correctly. The limit itself is allowed.
bool DimensionsFit(i64 width, i64 height, i64 limit) {
    return width > 0 && height > 0 && width <= limit && height <= limit;
}

// ---- BMP ----

constexpr u32 kBmpFileHeaderSize = 14;
constexpr u32 kBmpInfoHeaderSize = 40;     // the smallest information header read here
constexpr u32 kBmpPaletteEntries = 256;

KvImageError DecodeBmp(const u8* bytes, u32 size, u32 transparentColour, KvImage* out) {
    // These 54 bytes cover every fixed header field read below; the last one ends at byte 34.
    if (size < kBmpFileHeaderSize + kBmpInfoHeaderSize) {
        return KvImageError::Truncated;
    }
    const u32 dataOffset = ReadU32(bytes, 10);
    const u32 infoSize = ReadU32(bytes, 14);
    const i32 width = static_cast<i32>(ReadU32(bytes, 18));
    const i32 height = static_cast<i32>(ReadU32(bytes, 22));
    const u32 bits = ReadU16(bytes, 28);
    const u32 compression = ReadU32(bytes, 30);
    if (bits != 8 && bits != 24) {
        return KvImageError::Unsupported;
    }
    // BI_RGB only; a negative height (rows stored top-down) is not taken either.
    if (compression != 0 || height < 0) {
        return KvImageError::Unsupported;
    }
    if (!DimensionsFit(width, height, KvImage::kMaxDimension)) {
        return KvImageError::TooLarge;
    }
    // A 24-bit row of width 5 has 15 pixel bytes and a stride of 16; three rows at offset 54 end
    // at 54 + 2 x 16 + 15 = 101. The sums are 64-bit so that a huge dataOffset from the file
    // cannot wrap past the check, and height is at least 1 here, so height - 1 is not negative.
    const u64 rowBytes = static_cast<u64>(width) * bits / 8;
    const u64 stride = (rowBytes + 3) & ~static_cast<u64>(3);
    // Every row's pixels must lie in the data; the last row's padding may be missing.
    const u64 end = static_cast<u64>(dataOffset) + stride * static_cast<u64>(height - 1) + rowBytes;
    if (end > size) {
        return KvImageError::Truncated;
    }

    // The palette follows the information header, whatever its version.
    u32 palette[kBmpPaletteEntries];
    // Filled for 8-bit images only; the 24-bit path leaves the table uninitialised and does not
    // read it. An index is one byte, so it cannot pass the 256 entries.
    if (bits == 8) {
        const u64 paletteOffset = static_cast<u64>(kBmpFileHeaderSize) + infoSize;
        for (u32 i = 0; i < kBmpPaletteEntries; ++i) {
            // infoSize comes unchecked from the file, so the offset is 64-bit and each entry is
            // tested on its own. Entries are blue, green, red and a fourth byte that is ignored
            // and may be missing.
            const u64 at = paletteOffset + 4u * i;
            // An entry beyond the data (a file with a short palette) reads as black.
            palette[i] = at + 3 <= size ? Rgb(bytes[at + 2], bytes[at + 1], bytes[at]) : kOpaque;
        }
    }

    AllocPixels(out, width, height);
    for (i32 stored = 0; stored < height; ++stored) {
        const u8* src = bytes + dataOffset + stride * static_cast<u64>(stored);
        // Flips the rows: with height 3, stored row 0 lands in output row 2.
        u32* dst = out->pixels + static_cast<u32>(height - 1 - stored) * static_cast<u32>(width);
        for (i32 x = 0; x < width; ++x) {
            const u32 pixel = bits == 24 ? Rgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]) : palette[src[x]];
            dst[x] = KeyOut(pixel, transparentColour);
        }
    }
    return KvImageError::None;
}

// ---- PNG ----

struct PngSource {
    const u8* data;
    u32 size;
    // Stays at or below size, which keeps the subtraction in ReadPngBytes from wrapping.
    u32 position;
};

void ReadPngBytes(png_structp png, png_bytep destination, png_size_t length) {
    PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // libpng expects exactly length bytes, so a short read must fail. png_error does not return:
    // it goes through FailPng to the setjmp in DecodePngRows.
    if (length > source->size - source->position) {
        png_error(png, "read past the end of the data");
    }
    std::memcpy(destination, source->data + source->position, length);
    source->position += static_cast<u32>(length);
}

// libpng reports errors by longjmp back into the function that called
// setjmp, so that function holds no object with a destructor and every
// value it reads after a jump was set before the setjmp.
KvImageError DecodePngRows(png_structp png, png_infop info, u32 transparentColour, KvImage* out) {
    // The jump target is valid only while this function is running, so libpng calls that may fail
    // while reading belong below this line, not in DecodePng.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return KvImageError::Damaged;
    }
    // Set before reading so that libpng refuses an oversized header before it allocates rows.
    png_set_user_limits(png, KvImage::kMaxDimension, KvImage::kMaxDimension);
    // The transforms bring every colour type to 8 bits per channel in the order blue, green, red,
    // with alpha fourth if present; palette and grey images become colour. The copy loop relies on
    // this layout.
    png_read_png(png, info,
                 PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_PACKING | PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_BGR |
                     PNG_TRANSFORM_GRAY_TO_RGB,
                 nullptr);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const u32 channels = png_get_channels(png, info);
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    // The rows belong to info and go away with png_destroy_read_struct, so they are copied out
    // before returning.
    png_bytepp rows = png_get_rows(png, info);
    if (!DimensionsFit(width, height, KvImage::kMaxDimension)) {
        return KvImageError::TooLarge;
    }
    if ((channels != 3 && channels != 4) || rowBytes < static_cast<png_size_t>(width) * channels || rows == nullptr) {
        return KvImageError::Damaged;
    }
    AllocPixels(out, static_cast<i32>(width), static_cast<i32>(height));
    for (png_uint_32 y = 0; y < height; ++y) {
        const u8* src = rows[y];
        u32* dst = out->pixels + y * width;
        for (png_uint_32 x = 0; x < width; ++x, src += channels) {
            const u32 alpha = channels == 4 ? src[3] : 0xFFu;
            dst[x] = KeyOut(alpha << 24 | static_cast<u32>(src[2]) << 16 | static_cast<u32>(src[1]) << 8 | src[0],
                            transparentColour);
        }
    }
    return KvImageError::None;
}

void IgnorePngWarning(png_structp, png_const_charp) {}

// Must not return, since libpng does not continue after an error handler. The 1 makes setjmp yield
// non-zero.
void FailPng(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

KvImageError DecodePng(const u8* bytes, u32 size, u32 transparentColour, KvImage* out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, FailPng, IgnorePngWarning);
    if (png == nullptr) {
        return KvImageError::Damaged;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return KvImageError::Damaged;
    }
    // Lives in this frame because libpng keeps its address and reads through it during
    // DecodePngRows.
    PngSource source = {bytes, size, 0};
    png_set_read_fn(png, &source, ReadPngBytes);
    const KvImageError error = DecodePngRows(png, info, transparentColour, out);
    png_destroy_read_struct(&png, &info, nullptr);
    // Free looks at out->pixels, so this relies on DecodeImage having cleared the output first.
    if (error != KvImageError::None) {
        KvImage::Free(out);
    }
    return error;
}

// ---- TGA ----

constexpr u32 kTgaHeaderSize = 18;

// TGA has no signature at its start, so header fields stand in for one: no colour map, type 2, a
// plausible size and depth. A zero width or height passes here and is rejected by DecodeTga.
bool IsTga(const u8* bytes, u32 size) {
    if (size < kTgaHeaderSize || bytes[1] != 0 || bytes[2] != 2) {
        return false;
    }
    const u32 width = ReadU16(bytes, 12);
    const u32 height = ReadU16(bytes, 14);
    return width < KvImage::kMaxTgaDimension && height < KvImage::kMaxTgaDimension &&
           (bytes[16] == 24 || bytes[16] == 32);
}

// Call only after IsTga accepted the bytes: that guarantees the 18-byte header and a pixel size of
// 3 or 4 bytes.
KvImageError DecodeTga(const u8* bytes, u32 size, u32 transparentColour, KvImage* out) {
    const i32 width = static_cast<i32>(ReadU16(bytes, 12));
    const i32 height = static_cast<i32>(ReadU16(bytes, 14));
    const u32 bytesPerPixel = bytes[16] / 8u;
    if (width == 0 || height == 0) {
        return KvImageError::TooLarge;
    }
    // Byte 0 is the length of an ID field after the header; a length of 10 puts the pixels at
    // offset 28. Rows have no padding, so rowBytes is also the stride.
    const u32 dataOffset = kTgaHeaderSize + bytes[0];
    const u64 rowBytes = static_cast<u64>(width) * bytesPerPixel;
    if (dataOffset + rowBytes * static_cast<u64>(height) > size) {
        return KvImageError::Truncated;
    }
    AllocPixels(out, width, height);
    // Rows are taken as stored bottom-up, whatever the descriptor's origin bit says.
    for (i32 stored = 0; stored < height; ++stored) {
        const u8* src = bytes + dataOffset + rowBytes * static_cast<u64>(stored);
        u32* dst = out->pixels + static_cast<u32>(height - 1 - stored) * static_cast<u32>(width);
        for (i32 x = 0; x < width; ++x, src += bytesPerPixel) {
            const u32 alpha = bytesPerPixel == 4 ? src[3] : 0xFFu;
            dst[x] = KeyOut(alpha << 24 | static_cast<u32>(src[2]) << 16 | static_cast<u32>(src[1]) << 8 | src[0],
                            transparentColour);
        }
    }
    return KvImageError::None;
}

}

// May be called twice, as the pointer is nulled. The KvImage itself stays the caller's.
void KvImage::Free(KvImage* image) {
    if (image->pixels != nullptr) {
        KvHeap::FreePtr(GeneralPool(), image->pixels);
    }
    image->width = 0;
    image->height = 0;
    image->pixels = nullptr;
    image->byteSize = 0;
}

const char16_t* ImageErrorText(KvImageError error) {
    switch (error) {
    case KvImageError::None:
        return u"no error";
    case KvImageError::UnknownFormat:
        return u"not a BMP, PNG or TGA image";
    case KvImageError::Truncated:
        return u"truncated image data";
    case KvImageError::Unsupported:
        return u"unsupported BMP (only uncompressed bottom-up 8 and 24 bit)";
    case KvImageError::TooLarge:
        return u"image size out of range";
    case KvImageError::Damaged:
        return u"damaged PNG data";
    }
    return u"unknown image error";
}

KvImageError DecodeImage(const u8* bytes, i32 size, u32 transparentColour, KvImage* out) {
    out->width = 0;
    out->height = 0;
    out->pixels = nullptr;
    out->byteSize = 0;
    // Sizes below 0 must stop here: as u32, -1 would become 4294967295 and defeat the decoders'
    // bounds checks.
    if (bytes == nullptr || size <= 0) {
        return KvImageError::UnknownFormat;
    }
    const u32 length = static_cast<u32>(size);
    // A matching signature is final: if that decoder fails, no other is tried. The weaker TGA test
    // comes last.
    if (length >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        return DecodeBmp(bytes, length, transparentColour, out);
    }
    if (length >= 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') {
        return DecodePng(bytes, length, transparentColour, out);
    }
    if (IsTga(bytes, length)) {
        return DecodeTga(bytes, length, transparentColour, out);
    }
    return KvImageError::UnknownFormat;
}
