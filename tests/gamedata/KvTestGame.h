#pragma once
// Test scaffolding for loaders: a General Pool of its own, and a temporary
// game folder (with or without its "intermediate" folder) whose files are
// written in the encodings the engine reads.

#include "core/KvFileSystem.h"
#include "core/KvString.h"
#include "support/KvPoolTest.h"
#include "support/KvTextUtf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kvtest {

// UTF-8 to UTF-16 (BMP only, which is all the fixtures use).
inline std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(c);
            i += 1;
        } else if (c < 0xE0) {
            out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (text[i + 1] & 0x3F)));
            i += 2;
        } else {
            out.push_back(static_cast<char16_t>(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F)));
            i += 3;
        }
    }
    return out;
}

using ::Utf8;

// A General Pool for one test; the test checks that everything went back.
class PoolFixture : public KvPoolTest {
protected:
    static constexpr u32 kPoolBytes = 64u << 20;

    PoolFixture() : KvPoolTest(kPoolBytes) {}

    void ExpectHighEndEmpty() {
        EXPECT_EQ(pool.highCursor, pool.base + pool.size);
    }
};

// A temporary game folder: base folder set in fs (engine form, '\' separators).
class TempGame {
public:
    explicit TempGame(bool withIntermediate = true) {
        std::random_device random;
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        do {
            root_ = (temp / ("kvgame-" + std::to_string(random()))).string();
        } while (!std::filesystem::create_directory(root_));
        if (withIntermediate) {
            std::filesystem::create_directory(root_ + "/intermediate");
        }
        KvFileSystem::Init(&fs);
        CopyW(fs.baseFolder, Utf16(Engine(root_) + "\\").c_str(), KvFileSystem::kPathLength);
    }
    ~TempGame() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempGame(const TempGame&) = delete;
    TempGame& operator=(const TempGame&) = delete;

    KvFileSystem fs;

    const std::string& Root() const { return root_; }
    // Native path of a name relative to the game folder, '\' or '/' separated.
    std::string Native(const std::string& relative) const {
        std::string path = root_ + "/" + relative;
        for (char& c : path) {
            if (c == '\\') {
                c = '/';
            }
        }
        return path;
    }
    static std::string Engine(std::string path) {
        for (char& c : path) {
            if (c == '/') {
                c = '\\';
            }
        }
        return path;
    }

    void WriteBytes(const std::string& relative, const std::vector<u8>& bytes) const {
        const std::filesystem::path path = Native(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // UTF-16 little-endian, with or without the byte-order mark.
    void WriteUtf16(const std::string& relative, const std::string& text, bool bom = true) const {
        WriteBytes(relative, Utf16Bytes(text, bom));
    }
    // 8-bit text: the bytes as given (ASCII in the fixtures).
    void WriteAnsi(const std::string& relative, const std::string& text) const {
        WriteBytes(relative, std::vector<u8>(text.begin(), text.end()));
    }
    static std::vector<u8> Utf16Bytes(const std::string& text, bool bom) {
        std::vector<u8> bytes;
        if (bom) {
            bytes = {0xFF, 0xFE};
        }
        for (char16_t c : Utf16(text)) {
            bytes.push_back(static_cast<u8>(c & 0xFF));
            bytes.push_back(static_cast<u8>(c >> 8));
        }
        return bytes;
    }
    std::vector<u8> ReadBytes(const std::string& relative) const {
        std::ifstream in(Native(relative), std::ios::binary);
        return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(Native(relative)); }
    std::vector<std::string> List(const std::string& relative) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Native(relative))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

private:
    std::string root_;
};

}
