// The image decoders on fixtures built in the tests: the decoded pixels,
// the colour key, and the damaged, truncated and unsupported files that
// must give an empty image without touching memory outside the data.

#include "graphics/KvImage.h"

#include "graphics/KvGraphicsTestPool.h"
#include "graphics/KvImageFixtures.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace {

using kvimg::Bytes;

// Opaque ARGB values; alpha is part of the comparison in the tests below.
constexpr u32 kRed = 0xFFFF0000;
constexpr u32 kBlue = 0xFF0000FF;
constexpr u32 kMagenta = 0xFFFF00FF;

// Holds one decoded image at a time. Decode releases the previous one first, so a test can decode
// repeatedly, and a HighEndInUse of 0 after a failure shows that the failed decode kept no memory.
class ImageTest : public kvgfx::GraphicsTest {
protected:
    // Decodes a copy that ends exactly at the data's end, so ASan sees any over-read.
    KvImageError Decode(const Bytes& bytes, u32 key = 0) {
        std::vector<u8> exact(bytes);
        // Empty input is passed as a null pointer with size 0.
        const u8* data = exact.empty() ? nullptr : exact.data();
        // This must come before decoding, which fills the same image and would otherwise lose the
        // old pixel pointer.
        KvImage::Free(&image);
        return DecodeImage(data, static_cast<i32>(exact.size()), key, &image);
    }
    std::vector<u32> Pixels() const {
        // Reads width * height values as one block, with no padding between rows.
        return std::vector<u32>(image.pixels, image.pixels + image.width * image.height);
    }
    void TearDown() override {
        // Releases the last image before the base fixture is torn down, so a test need not free it
        // itself.
        KvImage::Free(&image);
        GraphicsTest::TearDown();
    }
    KvImage image{};
};

// The bytes are laid out here rather than by Bmp24, so a row flip made both in the builder and in
// the decoder could not cancel out. The file size and plane count stay zero, and the decode must
// succeed all the same.
TEST_F(ImageTest, Bmp24StoresRowsBottomUpWithFourBytePadding) {
    // Stored rows: blue, blue then red, red; each row 6 bytes padded to 8.
    Bytes bmp(54 + 16, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    kvimg::PutU32(bmp, 10, 54);
    kvimg::PutU32(bmp, 14, 40);
    kvimg::PutU32(bmp, 18, 2);
    kvimg::PutU32(bmp, 22, 2);
    kvimg::PutU16(bmp, 28, 24);
    // Each pixel is blue, green, red, so FF 00 00 is blue. The padding bytes 11 22 and 33 44 are
    // non-zero, so reading them as pixel data changes the result.
    const u8 rows[16] = {0xFF, 0, 0, 0xFF, 0, 0, 0x11, 0x22, 0, 0, 0xFF, 0, 0, 0xFF, 0x33, 0x44};
    std::memcpy(bmp.data() + 54, rows, 16);
    ASSERT_EQ(Decode(bmp), KvImageError::None);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    // Two by two pixels at four bytes each; the source's row padding is not counted.
    EXPECT_EQ(image.byteSize, 16);
    // Red comes first because it was stored last.
    EXPECT_EQ(Pixels(), (std::vector<u32>{kRed, kRed, kBlue, kBlue}));
}

TEST_F(ImageTest, BmpOddWidthsAndPalettes) {
    // 3 x 1 at 8 bits: a stride of 4; 1 x 1 at 24 bits: a stride of 4.
    ASSERT_EQ(Decode(kvimg::Bmp8(3, 1, {0x102030, 0x405060, 0x708090}, {2, 0, 1})), KvImageError::None);
    // Indices 2, 0, 1 pick the third, first and second entries, and each gets alpha 0xFF.
    EXPECT_EQ(Pixels(), (std::vector<u32>{0xFF708090, 0xFF102030, 0xFF405060}));
    ASSERT_EQ(Decode(kvimg::Bmp24(1, 1, {0xFFABCDEF})), KvImageError::None);
    EXPECT_EQ(Pixels(), std::vector<u32>{0xFFABCDEF});
    // 3 x 2 at 24 bits: 9 bytes a row padded to 12.
    const std::vector<u32> six = {0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C, 0xFF0D0E0F, 0xFF101112};
    ASSERT_EQ(Decode(kvimg::Bmp24(3, 2, six)), KvImageError::None);
    EXPECT_EQ(Pixels(), six);
}

TEST_F(ImageTest, Bmp8ReadsThePaletteAfterAnyHeaderVersion) {
    // A 124-byte (version 5) information header puts the palette at 138, not 54.
    ASSERT_EQ(Decode(kvimg::Bmp8(2, 1, {0x00FF00, 0x0000FF}, {1, 0}, 124)), KvImageError::None);
    // A palette read at 54 would fall on the long header's zero bytes and give black for both
    // pixels.
    EXPECT_EQ(Pixels(), (std::vector<u32>{0xFF0000FF, 0xFF00FF00}));
}

TEST_F(ImageTest, Bmp8IndexPastAShortPaletteAtTheEndOfTheDataIsBlack) {
    // Two palette entries, the pixel byte right after them, nothing beyond:
    // entry 200 would lie past the end of the file.
    Bytes bmp = kvimg::Bmp8(1, 1, {0x123456, 0x654321}, {200});
    // The file shrinks from 54 + 8 + 4 = 66 bytes to 63, while entry 200 would start at 54 + 4 *
    // 200 = 854. The decode must also accept a last row without its padding.
    bmp.resize(bmp.size() - 3);      // drop the row's padding: the file ends after the index
    ASSERT_EQ(Decode(bmp), KvImageError::None);
    EXPECT_EQ(Pixels(), std::vector<u32>{0xFF000000});
    // With the padding gone, the last byte is the pixel's index; 1 is within the palette.
    bmp.back() = 1;
    ASSERT_EQ(Decode(bmp), KvImageError::None);
    EXPECT_EQ(Pixels(), std::vector<u32>{0xFF654321});
}

TEST_F(ImageTest, DamagedOrUnsupportedBmpDecodesEmptyWithoutAllocating) {
    const Bytes good = kvimg::Bmp24(4, 4, std::vector<u32>(16, kRed));
    struct Case {
        const char* what;
        size_t at;           // where to write the value, or the size to cut to with cut set
        u32 value;
        bool cut;
        bool u16;
        KvImageError error;
    };
    // The good file has 54 + 4 * 12 = 102 bytes. Cutting it to 53 leaves the headers one byte
    // short; cutting 13 bytes leaves 89, which removes the fourth stored row and the last byte of
    // the third.
    const Case kCases[] = {
        {"header cut", 53, 0, true, false, KvImageError::Truncated},
        {"last row cut", good.size() - 13, 0, true, false, KvImageError::Truncated},
        {"data offset past the end", 10, 0xFFFFFF00u, false, false, KvImageError::Truncated},
        {"width 2^16 x height 2^16", 18, 0x10000, false, false, KvImageError::TooLarge},
        {"width 0", 18, 0, false, false, KvImageError::TooLarge},
        {"negative width", 18, 0xFFFFFFFCu, false, false, KvImageError::TooLarge},
        {"top-down (negative height)", 22, 0xFFFFFFFCu, false, false, KvImageError::Unsupported},
        {"16 bits", 28, 16, false, true, KvImageError::Unsupported},
        {"32 bits", 28, 32, false, true, KvImageError::Unsupported},
        {"1 bit", 28, 1, false, true, KvImageError::Unsupported},
        {"RLE compression", 30, 1, false, false, KvImageError::Unsupported},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Bytes bmp = good;
        if (c.cut) {
            bmp.resize(c.at);
        } else if (c.u16) {
            // The bit count at 28 is two bytes wide; a 32-bit write would run into the compression
            // field at 30.
            kvimg::PutU16(bmp, c.at, c.value);
        } else {
            kvimg::PutU32(bmp, c.at, c.value);
            // Height is raised along with width because 2^16 * 2^16 = 2^32 wraps to 0 in 32 bits,
            // which a limit tested on the wrapped product would let through.
            if (c.at == 18 && c.value == 0x10000) {
                kvimg::PutU32(bmp, 22, 0x10000);
            }
        }
        EXPECT_EQ(Decode(bmp), c.error);
        // A failure must leave the image empty as well as return the error.
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        EXPECT_EQ(HighEndInUse(), 0u);
    }
}

TEST_F(ImageTest, TgaTakesRowsBottomUpSkipsTheIdFieldAndKeepsAlpha) {
    const std::vector<u32> pixels = {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC};
    // Five ID bytes sit between the 18-byte header and the pixels, so the pixels start at 23.
    ASSERT_EQ(Decode(kvimg::Tga(2, 2, 24, pixels, 5)), KvImageError::None);
    EXPECT_EQ(Pixels(), pixels);
    // The builder declares no alpha bits in the descriptor, yet the stored alpha must come
    // through, and the pixel with alpha 0 must keep its colour.
    const std::vector<u32> alpha = {0x00112233, 0x80445566, 0xFF778899, 0x01AABBCC};
    ASSERT_EQ(Decode(kvimg::Tga(2, 2, 32, alpha)), KvImageError::None);
    EXPECT_EQ(Pixels(), alpha);
}

TEST_F(ImageTest, TgaOriginBitDoesNotFlipTheRows) {
    Bytes tga = kvimg::Tga(1, 2, 24, {kRed, kBlue});
    // Only the flag changes; the bottom row is still stored first, so the expected order is the
    // same as without it.
    tga[17] = 0x20;     // "top-left origin"
    ASSERT_EQ(Decode(tga), KvImageError::None);
    EXPECT_EQ(Pixels(), (std::vector<u32>{kRed, kBlue}));
}

TEST_F(ImageTest, TgaOutsideTheAcceptedKindsOrTruncatedIsEmpty) {
    const Bytes good = kvimg::Tga(4, 2, 32, std::vector<u32>(8, kRed));
    struct Case {
        const char* what;
        size_t at;
        u32 value;          // a byte, or a 16-bit field at offsets 12 and 14
        KvImageError error;
    };
    // TGA has no signature at its start, so a header outside the accepted values is reported as an
    // unknown format, not as too large or unsupported. Width 0 gets past that check and fails on
    // size. An ID length of 255 puts the pixels at 18 + 255 = 273 in a 50-byte file.
    const Case kCases[] = {
        {"width 2048", 12, 2048, KvImageError::UnknownFormat},
        {"height 2048", 14, 2048, KvImageError::UnknownFormat},
        {"run-length encoded (type 10)", 2, 10, KvImageError::UnknownFormat},
        {"colour-mapped", 1, 1, KvImageError::UnknownFormat},
        {"16 bits", 16, 16, KvImageError::UnknownFormat},
        {"width 0", 12, 0, KvImageError::TooLarge},
        {"ID field past the end", 0, 255, KvImageError::Truncated},
        {"one pixel short", 99, 0, KvImageError::Truncated},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Bytes tga = good;
        if (c.at == 12 || c.at == 14) {
            kvimg::PutU16(tga, c.at, c.value);
        } else if (c.at == 99) {
            tga.pop_back();
        } else {
            tga[c.at] = static_cast<u8>(c.value);
        }
        EXPECT_EQ(Decode(tga), c.error);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(HighEndInUse(), 0u);
    }
    // 2047 x 1 is still a TGA.
    EXPECT_EQ(Decode(kvimg::Tga(2047, 1, 24, std::vector<u32>(2047, kBlue))), KvImageError::None);
}

TEST_F(ImageTest, ColourKeyComparesAllFourBytes) {
    const std::vector<u32> pixels = {kMagenta, kRed, kMagenta, kBlue};
    // A matching pixel becomes 0 as a whole, colour and alpha. 24-bit sources get alpha 0xFF
    // before the comparison, so a key meant for them must carry 0xFF too.
    const std::vector<u32> keyed = {0, kRed, 0, kBlue};
    ASSERT_EQ(Decode(kvimg::Bmp24(2, 2, pixels), kMagenta), KvImageError::None);
    EXPECT_EQ(Pixels(), keyed);
    ASSERT_EQ(Decode(kvimg::Tga(2, 2, 24, pixels), kMagenta), KvImageError::None);
    EXPECT_EQ(Pixels(), keyed);
    ASSERT_EQ(Decode(kvimg::PngFromArgb(2, 2, pixels, false), kMagenta), KvImageError::None);
    EXPECT_EQ(Pixels(), keyed);
    // Magenta at alpha 0x80 is not the key.
    ASSERT_EQ(Decode(kvimg::Tga(1, 1, 32, {0x80FF00FF}), kMagenta), KvImageError::None);
    EXPECT_EQ(Pixels(), std::vector<u32>{0x80FF00FF});
}

TEST_F(ImageTest, PngKindsDecodeToArgb) {
    struct Case {
        const char* what;
        kvimg::PngPicture picture;
        std::vector<u32> expected;
    };
    // The 16-bit case tells cutting from rounding: 0x12FF must give 0x12, while rounding to 8 bits
    // would give 0x13. In the transparency case two alpha values serve three entries, so the third
    // is opaque. Grey values are copied to all three colour channels, and a 1-bit grey of 1
    // becomes 255.
    const Case kCases[] = {
        {"RGB 8", {2, 1, 8, PNG_COLOR_TYPE_RGB, false, {1, 2, 3, 250, 251, 252}, {}, {}}, {0xFF010203, 0xFFFAFBFC}},
        {"RGBA 8", {2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, {1, 2, 3, 0, 9, 8, 7, 0x80}, {}, {}},
         {0x00010203, 0x80090807}},
        {"RGB 16 strips to the high bytes",
         {1, 1, 16, PNG_COLOR_TYPE_RGB, false, {0x12FF, 0x3400, 0x5680}, {}, {}}, {0xFF123456}},
        {"palette 1 bit", {3, 1, 1, PNG_COLOR_TYPE_PALETTE, false, {1, 0, 1}, {0x000000, 0xFFEEDD}, {}},
         {0xFFFFEEDD, 0xFF000000, 0xFFFFEEDD}},
        {"palette 2 bit", {3, 1, 2, PNG_COLOR_TYPE_PALETTE, false, {3, 2, 1}, {0x10, 0x20, 0x30, 0x40}, {}},
         {0xFF000040, 0xFF000030, 0xFF000020}},
        {"palette 4 bit", {2, 1, 4, PNG_COLOR_TYPE_PALETTE, false, {15, 0},
                           {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xABCDEF}, {}},
         {0xFFABCDEF, 0xFF0000A0}},
        {"palette 8 bit with transparency",
         {3, 1, 8, PNG_COLOR_TYPE_PALETTE, false, {0, 1, 2}, {0xFF0000, 0x00FF00, 0x0000FF}, {0x00, 0x7F}},
         {0x00FF0000, 0x7F00FF00, 0xFF0000FF}},
        {"grey 8 becomes RGB", {2, 1, 8, PNG_COLOR_TYPE_GRAY, false, {0x40, 0xC0}, {}, {}}, {0xFF404040, 0xFFC0C0C0}},
        {"grey 1 bit expands to 0 and 255", {2, 1, 1, PNG_COLOR_TYPE_GRAY, false, {1, 0}, {}, {}},
         {0xFFFFFFFF, 0xFF000000}},
        {"grey with alpha", {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, {0x33, 0x44}, {}, {}}, {0x44333333}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Decode(kvimg::Png(c.picture)), KvImageError::None);
        EXPECT_EQ(image.width, c.picture.width);
        EXPECT_EQ(image.height, c.picture.height);
        EXPECT_EQ(Pixels(), c.expected);
    }
}

TEST_F(ImageTest, InterlacedPngDecodesAsTheSameImage) {
    std::vector<u32> pixels;
    for (u32 i = 0; i < 81; ++i) {
        // The 81 pixels all differ, and no channel overflows into the next: the last is 80 *
        // 0x030201 = 0xF0A050.
        pixels.push_back(0xFF000000 | i * 0x030201);
    }
    const Bytes plain = kvimg::PngFromArgb(9, 9, pixels, false);
    // Adam7 works on 8 x 8 blocks, so a 9 x 9 picture also exercises the partial blocks at the
    // right and bottom edges.
    kvimg::PngPicture picture{9, 9, 8, PNG_COLOR_TYPE_RGB, true, {}, {}, {}};
    for (u32 p : pixels) {
        picture.samples.insert(picture.samples.end(), {static_cast<u16>(p >> 16 & 0xFF), static_cast<u16>(p >> 8 & 0xFF),
                                                 static_cast<u16>(p & 0xFF)});
    }
    ASSERT_EQ(Decode(kvimg::Png(picture)), KvImageError::None);
    EXPECT_EQ(Pixels(), pixels);
    ASSERT_EQ(Decode(plain), KvImageError::None);
    EXPECT_EQ(Pixels(), pixels);
}

TEST_F(ImageTest, DamagedPngIsEmptyAndTheNextOneStillDecodes) {
    const Bytes good = kvimg::PngFromArgb(4, 4, std::vector<u32>(16, kBlue), true);
    Bytes flipped = good;
    // The last 12 bytes are IEND and the 4 before them are the IDAT checksum, so size - 20 lands
    // in the last four bytes of the compressed data.
    flipped[good.size() - 20] ^= 0x5A;      // inside IDAT: its CRC no longer matches
    Bytes huge = kvimg::Png({1, 1, 8, PNG_COLOR_TYPE_RGB, false, {1, 2, 3}, {}, {}});
    // IHDR width 5000 (big-endian), with its CRC made right again: only the
    // size limit can refuse it.
    kvimg::PutU32(huge, 16, 0x88130000);
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
    // stored at 12 + 17 = 29, high byte first. The swapped constant above lands as 00 00 13 88,
    // which is 5000.
    const u32 crc = static_cast<u32>(crc32(0, huge.data() + 12, 17));
    for (int i = 0; i < 4; ++i) {
        huge[29 + i] = static_cast<u8>(crc >> (24 - 8 * i));
    }
    const Bytes cases[] = {
        Bytes(good.begin(), good.begin() + 8),                  // the signature alone
        Bytes(good.begin(), good.begin() + 30),                 // inside IHDR
        Bytes(good.begin(), good.begin() + good.size() / 2),    // inside IDAT
        Bytes(good.begin(), good.end() - 12),                   // without IEND
        flipped,
        huge,
    };
    for (const Bytes& png : cases) {
        SCOPED_TRACE(png.size());
        const KvImageError error = Decode(png);
        // A PNG without IEND may still give its pixels; anything else must fail.
        if (png.size() != good.size() - 12) {
            // The signature is intact in all the cases, so the data is recognised as PNG and the
            // failure is reported as damage, even for the oversized width.
            EXPECT_EQ(error, KvImageError::Damaged);
        }
        if (error != KvImageError::None) {
            EXPECT_EQ(image.pixels, nullptr);
            EXPECT_EQ(HighEndInUse(), 0u);
        }
        // A good file is decoded after each bad one to show that an aborted decode leaves nothing
        // behind that spoils the next.
        ASSERT_EQ(Decode(good), KvImageError::None);
        EXPECT_EQ(Pixels(), std::vector<u32>(16, kBlue));
    }
}

TEST_F(ImageTest, TooShortOrUnknownDataIsEmpty) {
    // The two letters BM are enough to be recognised as a BMP, which is then too short, hence
    // Truncated. Three bytes of the PNG signature are not enough, and 17 zero bytes are one short
    // of a TGA header.
    const Bytes cases[] = {
        {},
        {'B'},
        {'B', 'M'},
        {0x89, 'P', 'N'},
        {'G', 'I', 'F', '8', '9', 'a'},
        Bytes(17, 0),
    };
    const KvImageError expected[] = {KvImageError::UnknownFormat, KvImageError::UnknownFormat,
                                     KvImageError::Truncated,     KvImageError::UnknownFormat,
                                     KvImageError::UnknownFormat, KvImageError::UnknownFormat};
    // The two arrays are matched by index, so a new case needs its expected error at the same
    // place.
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Decode(cases[i]), expected[i]);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(image.byteSize, 0);
    }
}

}
