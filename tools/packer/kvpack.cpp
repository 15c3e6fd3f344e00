// kvpack: packs a game folder into the two resources of a packed executable.
//
//   kvpack -game <game.kvgame.xml> -out <folder> [-pool <bytes>] [-id <low> <high>] [-exe <program.exe>]
//   kvpack -unpacked -out <folder> [-exe <program.exe>]
//
// Writes <folder>/300.bin (pack info), <folder>/301.bin (pack data) and
// <folder>/pack.rc, whose lines
//     300 4096 "300.bin"
//     301 4096 "301.bin"
//     2000 4369 "ui2000.bin"   (... to 2026: the tuning GUI's images from ui\)
// windres compiles into the executable. -unpacked writes the 16-byte pack
// info of an unpacked executable (packed flag 0) and no 301. -exe also
// writes the resources into an existing executable (Windows build only).
// Exit code 0 on success, 1 on failure, 2 on a usage error.

#include "KvPackEmbed.h"
#include "KvPackUi.h"
#include "KvPacker.h"

#include "core/KvHeap.h"
#include "graphics/KvGuiDraw.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr u32 kPackerPoolBytes = 256u << 20;

std::u16string Wide(const char* text) {
    std::u16string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        out.push_back(*p);
    }
    return out;
}

bool WriteFile(const std::filesystem::path& path, const void* data, size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    return static_cast<bool>(out);
}

bool ParseU32(const char* text, u32* value) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 0);
    if (end == text || *end != 0 || n > 0xFFFFFFFFull) {
        return false;
    }
    *value = static_cast<u32>(n);
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: kvpack -game <game.kvgame.xml> -out <folder> [-pool <bytes>] [-id <low> <high>] "
                 "[-exe <program.exe>]\n"
                 "       kvpack -unpacked -out <folder> [-exe <program.exe>]\n");
    return 2;
}

}

int main(int argc, char** argv) {
    const char* game = nullptr;
    const char* out = nullptr;
    const char* exe = nullptr;
    bool unpacked = false;
    u32 pool = 0;
    u32 idLow = 0;
    u32 idHigh = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-game" && i + 1 < argc) {
            game = argv[++i];
        } else if (arg == "-out" && i + 1 < argc) {
            out = argv[++i];
        } else if (arg == "-exe" && i + 1 < argc) {
            exe = argv[++i];
        } else if (arg == "-pool" && i + 1 < argc) {
            if (!ParseU32(argv[++i], &pool)) {
                return Usage();
            }
        } else if (arg == "-id" && i + 2 < argc) {
            if (!ParseU32(argv[i + 1], &idLow) || !ParseU32(argv[i + 2], &idHigh)) {
                return Usage();
            }
            i += 2;
        } else if (arg == "-unpacked") {
            unpacked = true;
        } else {
            return Usage();
        }
    }
    if (out == nullptr || (game == nullptr) == !unpacked) {
        return Usage();
    }
    // Packing moves the current directory into the game's folder.
    const std::filesystem::path folder = std::filesystem::absolute(out);
    const std::filesystem::path program = exe != nullptr ? std::filesystem::absolute(exe) : std::filesystem::path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);

    // The UI images lie beside the description; packing moves the current directory.
    const std::filesystem::path gameFolder =
        game != nullptr ? std::filesystem::absolute(game).parent_path() : std::filesystem::path();
    std::vector<std::vector<u8>> uiImages;
    KvPackResult result;
    if (unpacked) {
        result.info = UnpackedInfo();
        result.ok = true;
    } else {
        KvHeap arena;
        void* memory = std::malloc(kPackerPoolBytes);
        if (memory == nullptr) {
            std::fprintf(stderr, "kvpack: no memory for the pool\n");
            return 1;
        }
        KvHeap::Init(&arena, memory, kPackerPoolBytes, nullptr);
        SetGeneralPool(&arena);
        result = KvPacker::Pack(Wide(game).c_str(), pool, idLow, idHigh);
        result.ok = KvPackUi::Collect(gameFolder, &uiImages, &result.messages) && result.ok;
        SetGeneralPool(nullptr);
        KvHeap::ReleaseMemory(&arena);
    }
    for (const std::string& message : result.messages) {
        std::fprintf(stderr, "kvpack: %s\n", message.c_str());
    }
    if (!result.ok) {
        return 1;
    }

    std::string rc = "300 4096 \"300.bin\"\n";
    bool written = WriteFile(folder / "300.bin", result.info.data(), result.info.size());
    if (!unpacked) {
        written = written && WriteFile(folder / "301.bin", result.data.data(), result.data.size());
        rc += "301 4096 \"301.bin\"\n";
    }
    for (size_t i = 0; i < uiImages.size() && written; ++i) {
        const u32 id = KvGuiDraw::kFirstImageId + static_cast<u32>(i);
        const std::string name = "ui" + std::to_string(id) + ".bin";
        written = WriteFile(folder / name, uiImages[i].data(), uiImages[i].size());
        rc += std::to_string(id) + " " + std::to_string(KvGuiDraw::kImageResourceType) + " \"" + name + "\"\n";
    }
    written = written && WriteFile(folder / "pack.rc", rc.data(), rc.size());
    if (!written) {
        std::fprintf(stderr, "kvpack: cannot write to %s\n", folder.string().c_str());
        return 1;
    }
    if (exe != nullptr) {
        const std::u16string path = program.u16string();
        if (!KvPackEmbed::WriteResources(path.c_str(), result.info, result.data, uiImages)) {
            std::fprintf(stderr, "kvpack: cannot write the resources into %s\n", program.string().c_str());
            return 1;
        }
    }
    return 0;
}
