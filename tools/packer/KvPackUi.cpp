/*
 * Turns the game's UI image files into resource blobs for a packed game. Collect walks a fixed
 * list of relative paths, resolves each against the game folder, reads the file whole, decodes it
 * and appends width, height and raw pixels as one blob. A failed file adds a message and the walk
 * goes on, so one run reports them all.
 */
#include "KvPackUi.h"

#include "graphics/KvImage.h"
#include "graphics/KvUiImageFiles.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t kMaxFileBytes = 64u << 20;

// "ui\name.tga" as a path below folder, whatever the host's separator.
std::filesystem::path FilePath(const std::filesystem::path& folder, const char16_t* relative) {
    std::filesystem::path path = folder;
    std::u16string part;
    // The terminator is handled like a backslash, so the last component is appended too:
    // "ui\name.tga" adds ui, then name.tga.
    for (const char16_t* p = relative;; ++p) {
        if (*p == u'\\' || *p == 0) {
            path /= std::filesystem::path(part);
            part.clear();
            if (*p == 0) {
                break;
            }
        } else {
            part.push_back(*p);
        }
    }
    return path;
}

void PutU32(std::vector<u8>* out, u32 value) {
    u8 bytes[4];
    std::memcpy(bytes, &value, 4);
    out->insert(out->end(), bytes, bytes + 4);
}

}

namespace KvPackUi {

bool Collect(const std::filesystem::path& gameFolder, std::vector<std::vector<u8>>* images,
             std::vector<std::string>* messages) {
    images->clear();
    bool ok = true;
    // A failed image leaves no slot and later ones move up, so indexes match kPaths only when the
    // result is true.
    for (const char16_t* relative : KvUiImageFiles::kPaths) {
        const std::filesystem::path path = FilePath(gameFolder, relative);
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open()) {
            messages->push_back(path.string() + ": the UI image is missing");
            ok = false;
            continue;
        }
        const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        KvImage image = {};
        // The size test runs first, so the cast to i32 never sees more than 64 MiB.
        if (bytes.size() > kMaxFileBytes ||
            DecodeImage(bytes.data(), static_cast<i32>(bytes.size()), 0, &image) != KvImageError::None) {
            messages->push_back(path.string() + ": the UI image does not decode");
            KvImage::Free(&image);
            ok = false;
            continue;
        }
        std::vector<u8> resource;
        resource.reserve(8 + static_cast<size_t>(image.byteSize));
        PutU32(&resource, static_cast<u32>(image.width));
        PutU32(&resource, static_cast<u32>(image.height));
        const u8* pixels = reinterpret_cast<const u8*>(image.pixels);
        resource.insert(resource.end(), pixels, pixels + image.byteSize);
        images->push_back(std::move(resource));
        KvImage::Free(&image);
    }
    return ok;
}

}
