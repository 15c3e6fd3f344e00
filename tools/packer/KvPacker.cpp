// Packing a game folder through the engine's loaders.

#include "KvPacker.h"

#include "core/KvFileSystem.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "gamedata/KvXmlDoc.h"

#include <string>

namespace {

// The General Pool of a game whose description names no size.
constexpr u32 kDefaultPoolSize = 1048576;

// A kind gets its loader here once the engine can build its blocks.
const KvPackKindSource kSources[] = {
    {KvResourceKind::Levels, "levels", nullptr},
    {KvResourceKind::Characters, "character types", nullptr},
    {KvResourceKind::Scripts, "scripts", nullptr},
    {KvResourceKind::Textures, "textures", nullptr},
    {KvResourceKind::Sounds, "sounds", nullptr},
    {KvResourceKind::Tables, "data tables", nullptr},
};
static_assert(sizeof(kSources) / sizeof(kSources[0]) == KvGameDef::kResourceKindCount, "one source per kind");

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) {
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return out;
}

}

const KvPackKindSource* KvPacker::Sources() {
    return kSources;
}

KvPackResult KvPacker::Pack(const char16_t* gamePath, u32 poolSize, u32 gameIdLow, u32 gameIdHigh) {
    KvPackResult result;
    result.ok = true;
    KvFileSystem fs;
    KvFileSystem::Init(&fs);
    SetWorkingDirectoryFromPath(gamePath, &fs);
    KvXmlDoc::SetIntermediateFolder(fs.baseFolder);
    // As the engine names it: relative to the base folder, now the game's folder.
    std::u16string name = u".\\";
    name += FileNamePart(gamePath);

    KvGameDef* def = nullptr;
    u32 size = 0;
    if (!LoadGameDescription(name.c_str(), &def, &fs, &size)) {
        result.messages.push_back("cannot read the game description " + Narrow(gamePath));
        result.ok = false;
        KvHeap::FreePtr(GeneralPool(), def);
        return result;
    }
    KvPackWriter writer;
    KvPackWriter::SetGameDescription(&writer, def, size);

    for (const KvPackKindSource& source : kSources) {
        const u32 count = KvGameDef::ResourceCount(def, source.kind);
        const KvResourceRef* resources = KvGameDef::Resources(def, source.kind);
        if (count == 0) {
            continue;
        }
        if (source.load == nullptr) {
            result.messages.push_back(std::string(source.name) + ": " + std::to_string(count) +
                                      " listed, none packed (no loader for this kind yet)");
            continue;
        }
        for (u32 i = 0; i < count; ++i) {
            void* block = nullptr;
            u32 bytes = 0;
            if (!source.load(def, &resources[i], &fs, &block, &bytes)) {
                result.messages.push_back(std::string(source.name) + ": cannot load " +
                                          Narrow(KvGameDef::String(def, resources[i].file)));
                result.ok = false;
                continue;
            }
            KvPackWriter::Add(&writer, source.kind, resources[i].uid, block, bytes);
            KvHeap::FreePtr(GeneralPool(), block);
        }
    }

    const u32 pool = poolSize != 0 ? poolSize : def->totalMemSize != 0 ? def->totalMemSize : kDefaultPoolSize;
    result.info = KvPackWriter::BuildInfo(1, pool, gameIdLow, gameIdHigh);
    if (!KvPackWriter::BuildData(&writer, &result.data)) {
        result.messages.push_back("the pack data cannot be built");
        result.ok = false;
    }
    KvHeap::FreePtr(GeneralPool(), def);
    return result;
}

std::vector<u8> UnpackedInfo() {
    return KvPackWriter::BuildInfo(0, 0, 0, 0);
}
