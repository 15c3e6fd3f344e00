// The engine's own interface art as committed: every UI image decodes with
// the engine's decoder at the size the GUI lays it out for, images drawn
// with the repeat flags have power-of-two sizes, and the cursor and icon
// resources have the layouts Windows reads.

#include "graphics/KvImage.h"

#include "graphics/KvGraphicsTestPool.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<u8> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool PowerOfTwo(i32 n) {
    return n > 0 && (n & (n - 1)) == 0;
}

class UiArtTest : public kvgfx::GraphicsTest {
protected:
    KvImage image{};
    void TearDown() override {
        KvImage::Free(&image);
        GraphicsTest::TearDown();
    }
    // Non-zero alpha anywhere / everywhere.
    bool AnyVisible() const {
        for (i32 i = 0; i < image.width * image.height; ++i) {
            if ((image.pixels[i] >> 24) != 0) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(UiArtTest, EveryUiImageDecodesAtItsSize) {
    struct Entry {
        const char* name;
        i32 width;
        i32 height;
        bool tiled;     // drawn with the repeat flags
    };
    // In the order of the GUI's texture table, entries 1-27.
    const Entry kImages[] = {
        {"border_corner", 16, 16, false},      {"border_vert", 16, 16, true},
        {"border_horz", 16, 16, true},         {"border_shadow_corner", 16, 16, false},
        {"border_shadow_vert", 16, 16, true},  {"border_shadow_horz", 16, 16, true},
        {"button_ul", 8, 8, false},            {"button_uc", 8, 8, true},
        {"button_ur", 8, 8, false},            {"button_cl", 8, 8, true},
        {"button_cr", 8, 8, true},             {"button_bl", 8, 8, false},
        {"button_bc", 8, 8, true},             {"button_br", 8, 8, false},
        {"button_fill", 8, 8, true},           {"arrow_up", 16, 16, false},
        {"arrow_down", 16, 16, false},         {"check", 16, 16, false},
        {"run", 64, 64, false},                {"stop", 64, 64, false},
        {"block_select", 40, 40, false},       {"block1", 32, 32, false},
        {"block6", 32, 32, false},             {"block2", 32, 32, false},
        {"block3", 32, 32, false},             {"block4", 32, 32, false},
        {"block5", 32, 32, false},
    };
    static_assert(sizeof(kImages) / sizeof(kImages[0]) == 27, "27 UI images");
    for (const Entry& e : kImages) {
        SCOPED_TRACE(e.name);
        const std::vector<u8> bytes = ReadFile(std::string(KV_SOURCE_DIR "/PelboClone/ui/") + e.name + ".tga");
        ASSERT_FALSE(bytes.empty());
        // Uncompressed true colour with alpha, rows stored bottom-up.
        EXPECT_EQ(bytes[2], 2);
        EXPECT_EQ(bytes[16], 32);
        EXPECT_EQ(bytes[17] & 0x20, 0);
        ASSERT_EQ(DecodeImage(bytes.data(), static_cast<i32>(bytes.size()), 0, &image), KvImageError::None);
        EXPECT_EQ(image.width, e.width);
        EXPECT_EQ(image.height, e.height);
        if (e.tiled) {
            EXPECT_TRUE(PowerOfTwo(image.width) && PowerOfTwo(image.height));
        }
        EXPECT_TRUE(AnyVisible());
        KvImage::Free(&image);
    }
    // The ground item's grass is at the top: the rows are not upside down.
    const std::vector<u8> ground = ReadFile(KV_SOURCE_DIR "/PelboClone/ui/block1.tga");
    ASSERT_EQ(DecodeImage(ground.data(), static_cast<i32>(ground.size()), 0, &image), KvImageError::None);
    EXPECT_EQ(image.pixels[0] & 0xFF00FF00u, 0xFF00B800u);
    EXPECT_EQ(image.pixels[31 * 32] & 0xFF00FF00u, 0xFF006A00u);
}

TEST_F(UiArtTest, ReplayCursorIsA16By24BitmapOnMagenta) {
    const std::vector<u8> bytes = ReadFile(KV_SOURCE_DIR "/src/graphics/win32/res/KvReplayCursor.bmp");
    ASSERT_EQ(bytes.size(), 54u + 16 * 24 * 3);
    ASSERT_EQ(DecodeImage(bytes.data(), static_cast<i32>(bytes.size()), 0xFFFF00FF, &image), KvImageError::None);
    EXPECT_EQ(image.width, 16);
    EXPECT_EQ(image.height, 24);
    EXPECT_EQ(image.pixels[0], 0xFF000000u);                 // the tip, top-left, outlined in black
    EXPECT_EQ(image.pixels[15], 0u);                         // top-right corner: transparent
    EXPECT_EQ(image.pixels[23 * 16], 0u);                    // bottom-left corner
    EXPECT_EQ(image.pixels[8 * 16 + 3], 0xFFFFFFFFu);        // inside the arrow
    // Nothing but black, white and the key.
    for (i32 i = 0; i < 16 * 24; ++i) {
        EXPECT_TRUE(image.pixels[i] == 0 || image.pixels[i] == 0xFF000000u || image.pixels[i] == 0xFFFFFFFFu) << i;
    }
}

TEST_F(UiArtTest, IconHoldsA32And16PixelImage) {
    const std::vector<u8> ico = ReadFile(KV_SOURCE_DIR "/src/graphics/win32/res/KvEngine.ico");
    ASSERT_GE(ico.size(), 6u + 32);
    auto u16at = [&](size_t at) { return static_cast<u32>(ico[at] | ico[at + 1] << 8); };
    auto u32at = [&](size_t at) { return u16at(at) | u16at(at + 2) << 16; };
    EXPECT_EQ(u16at(0), 0u);
    EXPECT_EQ(u16at(2), 1u);        // an icon
    ASSERT_EQ(u16at(4), 2u);
    const u32 sizes[2] = {32, 16};
    for (u32 i = 0; i < 2; ++i) {
        const size_t entry = 6 + 16 * i;
        EXPECT_EQ(ico[entry], sizes[i]);
        EXPECT_EQ(ico[entry + 1], sizes[i]);
        EXPECT_EQ(u16at(entry + 6), 32u);       // bits per pixel
        const u32 bytes = u32at(entry + 8);
        const u32 offset = u32at(entry + 12);
        const u32 maskStride = ((sizes[i] + 31) / 32) * 4;
        EXPECT_EQ(bytes, 40 + sizes[i] * sizes[i] * 4 + maskStride * sizes[i]);
        ASSERT_LE(static_cast<size_t>(offset) + bytes, ico.size());
        EXPECT_EQ(u32at(offset), 40u);                          // BITMAPINFOHEADER
        EXPECT_EQ(u32at(offset + 8), 2 * sizes[i]);             // image and mask heights
    }
}

}
