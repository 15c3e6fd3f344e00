// Loads one generated level-sized XML file (UTF-16 with a byte-order mark,
// as the editor writes them) through the XML reader cold (parse and write
// the cache) and warm (load the cache), and parses the same file with
// pugixml, several times each; prints the best times and their ratios.
//
//   kv_xml_bench [tiles] [runs]      (defaults 80000 and 7)

#include "core/KvFileSystem.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "gamedata/KvXmlDoc.h"
#include "support/KvTestGeneralPool.h"

#include <pugixml.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// 512 shifted left by 20 bits is 536,870,912 bytes, or 512 MB; the unsigned literal keeps the
// shift in unsigned arithmetic.
constexpr u32 kPoolBytes = 512u << 20;

// The text is plain ASCII, which lets WriteUtf16 widen it byte by byte. Integer division spreads
// the tiles over four layers, so 80000 gives 20000 in each, while 10 gives 2 in each and 8
// altogether. The fixed seed makes repeated runs of one build parse the same content.
std::string Level(int tiles) {
    std::string text = "<level revision=\"1\">\r\n  <name>bench</name>\r\n  <layers count=\"4\">\r\n";
    unsigned seed = 12345;
    // A linear congruential step that relies on unsigned wrap-around. The low bits of such a
    // generator repeat quickly, so eight are dropped before the remainder is taken; range must not
    // be zero.
    auto next = [&seed](unsigned range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    for (int layer = 0; layer < 4; ++layer) {
        text += "    <layer>\r\n      <name>layer" + std::to_string(layer) + "</name>\r\n      <tiles count=\"" +
                std::to_string(tiles / 4) + "\">\r\n";
        for (int i = 0; i < tiles / 4; ++i) {
            // Tiles fill rows of 512, so index 1000 becomes x 488, y 1.
            text += "        <t x=\"" + std::to_string(i % 512) + "\" y=\"" + std::to_string(i / 512) + "\" tile=\"" +
                    std::to_string(next(256)) + "\" flags=\"" + std::to_string(next(4)) + "\" />\r\n";
        }
        text += "      </tiles>\r\n    </layer>\r\n";
    }
    const int characters = tiles / 8;
    text += "  </layers>\r\n  <characters count=\"" + std::to_string(characters) + "\">\r\n";
    for (int i = 0; i < characters; ++i) {
        text += "    <c>\r\n      <type>enemy" + std::to_string(next(12)) + "</type>\r\n      <x>" +
                std::to_string(next(40000)) + "." + std::to_string(next(100)) + "</x>\r\n      <y>" +
                std::to_string(next(4000)) + ".5</y>\r\n      <script>patrol &amp; chase</script>\r\n    </c>\r\n";
    }
    text += "  </characters>\r\n</level>\r\n";
    return text;
}

// A zero high byte after each input byte gives little-endian UTF-16, matching the FF FE mark. This
// holds for ASCII input only.
void WriteUtf16(const std::string& path, const std::string& text) {
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + text.size() * 2);
    for (char c : text) {
        bytes.push_back(c);
        bytes.push_back(0);
    }
    // The temporary stream closes at the end of this statement, so the file is complete when main
    // asks for its size.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each char is widened by itself, so the path must be ASCII.
std::u16string Engine(const std::string& path) {
    std::u16string out;
    for (char c : path) {
        out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    }
    return out;
}

// Keeps the fastest run, because other load on the machine can only add time. With runs at zero or
// below, work is not called and 1e30 comes back.
template <typename Work>
double BestMs(int runs, Work work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return best;
}

// Drops debug messages, so printing them does not enter the timings.
void QuietTrace(const char16_t*) {}

}

int main(int argc, char** argv) {
    const int tiles = argc > 1 ? std::atoi(argv[1]) : 80000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    const std::string folder = (std::filesystem::temp_directory_path() / ("kv-xml-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder + "/intermediate");
    const std::string file = folder + "/bench.kvlevel.xml";
    const std::string cache = folder + "/intermediate/bench.kvlevel.xmlbin";
    WriteUtf16(file, Level(tiles));
    const auto fileBytes = std::filesystem::file_size(file);

    // Declared before fs, so it is destroyed after it.
    KvTestGeneralPool pool(kPoolBytes);  // the General Pool until main returns
    SetDebugOutputHook(QuietTrace);
    KvFileSystem fs;
    KvFileSystem::Init(&fs);
    CopyW(fs.baseFolder, (Engine(folder) + u"\\").c_str(), KvFileSystem::kPathLength);
    KvXmlDoc::SetIntermediateFolder(fs.baseFolder);

    size_t nodes = 0;
    const double cold = BestMs(runs, [&] {
        // Without this, runs after the first would find the cache written by the one before. A
        // missing file is no error here, and the removal counts in the measured time.
        std::filesystem::remove(cache);
        KvXmlDoc doc;
        KvXmlDoc::Load(&doc, &fs, u".\\bench.kvlevel.xml");
        nodes = 0;
        const KvXmlNode* layers = KvXmlNode::FindChild(KvXmlDoc::Root(&doc), u"layers");
        for (const KvXmlNode* layer = layers->child; layer != nullptr; layer = layer->next) {
            for (const KvXmlNode* t = KvXmlNode::FindChild(layer, u"tiles")->child; t != nullptr; t = t->next) {
                ++nodes;
            }
        }
        KvXmlDoc::Free(&doc);
    });
    const auto cacheBytes = std::filesystem::file_size(cache);
    // The last cold run left its cache behind, which these runs load; no tile walk is timed here.
    const double warm = BestMs(runs, [&] {
        KvXmlDoc doc;
        KvXmlDoc::Load(&doc, &fs, u".\\bench.kvlevel.xml");
        KvXmlDoc::Free(&doc);
    });
    size_t pugiNodes = 0;
    const double pugi = BestMs(runs, [&] {
        pugi::xml_document doc;
        // load_file detects the encoding from the byte-order mark, so it reads the same UTF-16
        // file.
        const pugi::xml_parse_result result = doc.load_file(file.c_str());
        if (!result) {
            std::fprintf(stderr, "pugixml: %s\n", result.description());
            std::exit(1);
        }
        pugiNodes = 0;
        for (pugi::xml_node layer : doc.child("level").child("layers").children()) {
            pugiNodes += static_cast<size_t>(std::distance(layer.child("tiles").begin(), layer.child("tiles").end()));
        }
    });

    std::printf("file %s: %.1f MB UTF-16, %zu tiles (pugixml %zu); cache %.1f MB\n", file.c_str(), fileBytes / 1e6,
                nodes, pugiNodes, cacheBytes / 1e6);
    std::printf("best of %d runs:\n", runs);
    std::printf("  cold (parse + write cache) %8.2f ms\n", cold);
    std::printf("  warm (cache load)          %8.2f ms\n", warm);
    std::printf("  pugixml load_file          %8.2f ms\n", pugi);
    // The ratios point in opposite ways: 30 ms cold against 20 for pugixml gives 1.50, where lower
    // is better, and 20 against 1 ms warm gives 20.0, where higher is better.
    std::printf("cold / pugixml = %.2f (goal <= 2)\n", cold / pugi);
    std::printf("pugixml / warm = %.1f (goal >= 10)\n", pugi / warm);

    std::filesystem::remove_all(folder);
    return 0;
}
