// The tuning GUI's images as the packer stores them: the demo's "ui\" files
// decoded into {width, height, pixels} in load order, and a game folder that
// lacks one, or holds one that does not decode, refused with its name.

#include "KvPackUi.h"

#include "gamedata/KvTestGame.h"
#include "graphics/KvUiImageFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

const std::filesystem::path kDemo = std::filesystem::path(KV_SOURCE_DIR) / "PelboClone";

u32 U32At(const std::vector<u8>& bytes, size_t at) {
    u32 value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Width and height from a TGA file's own header (bytes 12 and 14).
void TgaSize(const std::filesystem::path& path, u32* width, u32* height) {
    std::ifstream in(path, std::ios::binary);
    u8 header[18] = {};
    in.read(reinterpret_cast<char*>(header), sizeof(header));
    *width = header[12] | (header[13] << 8);
    *height = header[14] | (header[15] << 8);
}

class PackUiTest : public kvtest::PoolFixture {
protected:
    // A game folder whose ui\ is a copy of the demo's.
    void CopyDemoUi() {
        std::filesystem::copy(kDemo / "ui", std::filesystem::path(game.Native("ui")),
                              std::filesystem::copy_options::recursive);
    }

    kvtest::TempGame game;
    std::vector<std::vector<u8>> images;
    std::vector<std::string> messages;
};

TEST_F(PackUiTest, TheDemosImagesPackInLoadOrder) {
    ASSERT_TRUE(KvPackUi::Collect(kDemo, &images, &messages));
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(images.size(), static_cast<size_t>(KvUiImageFiles::kCount));
    for (int i = 0; i < KvUiImageFiles::kCount; ++i) {
        std::u16string relative(KvUiImageFiles::kPaths[i]);
        std::string name(relative.begin() + 3, relative.end());   // after "ui\"
        u32 width = 0;
        u32 height = 0;
        TgaSize(kDemo / "ui" / name, &width, &height);
        SCOPED_TRACE(name);
        ASSERT_GE(images[i].size(), 8u);
        EXPECT_EQ(U32At(images[i], 0), width);
        EXPECT_EQ(U32At(images[i], 4), height);
        EXPECT_EQ(images[i].size(), 8 + static_cast<size_t>(width) * height * 4);
    }
    ExpectHighEndEmpty();
}

TEST_F(PackUiTest, AMissingOrBrokenImageIsNamed) {
    CopyDemoUi();
    std::filesystem::remove(game.Native("ui/block5.tga"));
    game.WriteBytes("ui/check.tga", {1, 2, 3});
    EXPECT_FALSE(KvPackUi::Collect(std::filesystem::path(game.Native("")), &images, &messages));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("check.tga: the UI image does not decode"), std::string::npos) << messages[0];
    EXPECT_NE(messages[1].find("block5.tga: the UI image is missing"), std::string::npos) << messages[1];
    EXPECT_EQ(images.size(), static_cast<size_t>(KvUiImageFiles::kCount - 2));
    ExpectHighEndEmpty();
}

}
