// Packing a game folder through the engine's loaders.

#include "KvPacker.h"

#include "audio/KvAudioHost.h"
#include "audio/KvSoundRecord.h"
#include "characters/KvCharacterDef.h"
#include "core/KvFileSystem.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "gamedata/KvXmlDoc.h"
#include "graphics/KvGraphicsHost.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvTextureData.h"
#include "graphics/KvTextureXml.h"
#include "levels/KvLevelDef.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptLog.h"
#include "tables/KvDataTables.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// The General Pool of a game whose description names no size.
constexpr u32 kDefaultPoolSize = 1048576;

std::string Narrow(const char16_t* text);

// What the loaders say while one game is packed: the texture reader's log
// and the level loader's warnings, one line each.
std::vector<std::string> loaderLines;

void CollectGraphicsLog(i32 level, const char16_t* text) {
    loaderLines.push_back(Narrow(text));
}

const KvGraphicsHost kPackerGraphicsHost = {CollectGraphicsLog};
const KvAudioHost kPackerAudioHost = {CollectGraphicsLog, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A texture as the level loader sees it while packing: its data only, for
// the tiles' transparency. No device is ever asked for anything.
struct KvPackTexture : KvGraphicsResource {
    KvPalette* CreatePalette() override { return kNoPalette; }
    void UploadPalette(KvPalette* palette) override {}
    void ReleaseTextures() override {}
    void ReleasePalette(KvPalette* palette) override {}
    void CreateTextures() override {}
    void CreateBlankTexture() override {}
};

// The game's textures the levels of one pack name, each read once.
struct KvPackTextures {
    const KvGameDef* def;
    KvFileSystem* fs;
    std::vector<std::pair<u32, KvPackTexture*>> loaded;

    static void Free(KvPackTextures* textures) {
        for (auto& entry : textures->loaded) {
            if (entry.second != nullptr) {
                KvGraphicsResource::ReleaseData(entry.second);
                delete entry.second;
            }
        }
        textures->loaded.clear();
    }
};

KvPackTextures packTextures = {nullptr, nullptr, {}};

KvGraphicsResource* TextureForLevel(void* context, u32 uid) {
    KvPackTextures* textures = static_cast<KvPackTextures*>(context);
    for (const auto& entry : textures->loaded) {
        if (entry.first == uid) {
            return entry.second;
        }
    }
    KvPackTexture* texture = nullptr;
    const u32 count = KvGameDef::ResourceCount(textures->def, KvResourceKind::Textures);
    const KvResourceRef* list = KvGameDef::Resources(textures->def, KvResourceKind::Textures);
    for (u32 i = 0; i < count && texture == nullptr; ++i) {
        if (list[i].uid == uid) {
            texture = new KvPackTexture();
            texture->data = nullptr;
            texture->palettes = nullptr;
            texture->referenceCount = 0;
            LoadTextureXml(KvGameDef::String(textures->def, list[i].file), textures->fs, &texture->data, nullptr);
        }
    }
    textures->loaded.push_back({uid, texture});
    return texture;
}

void CollectLevelWarning(void* context, const char16_t* text) {
    loaderLines.push_back(Narrow(text));
}

// Levels: the block the engine's level loader builds, its tiles' transparency
// read from the game's texture XML.
bool LoadLevel(const KvGameDef* def, const KvResourceRef* resource, KvFileSystem* fs, void** block, u32* size) {
    packTextures.def = def;
    packTextures.fs = fs;
    KvLevelLoadContext context = {};
    context.texture = TextureForLevel;
    context.warn = CollectLevelWarning;
    context.context = &packTextures;
    KvLevelDef* level = nullptr;
    if (!LoadLevelXml(KvGameDef::String(def, resource->file), &level, fs, &context, size)) {
        loaderLines.push_back(Narrow(context.error));
        return false;
    }
    *block = level;
    return true;
}

// Textures: the block the engine's texture XML reader builds.
bool LoadTexture(const KvGameDef* def, const KvResourceRef* resource, KvFileSystem* fs, void** block, u32* size) {
    KvTextureData* data = nullptr;
    LoadTextureXml(KvGameDef::String(def, resource->file), fs, &data, size);
    *block = data;
    return data != nullptr;
}

// A script's fatal text becomes one of the packer's lines; the script is left out.
void CollectScriptFailure(const char16_t* text) {
    loaderLines.push_back(Narrow(text));
}

// The image the engine's script loader builds, compiled here so that a
// packed game runs its scripts without compiling them.
bool LoadScript(const KvGameDef* def, const KvResourceRef* resource, KvFileSystem* fs, void** block, u32* size) {
    const KvScriptDef::FatalHook previous = KvScriptDef::fatalHook;
    KvScriptDef::fatalHook = CollectScriptFailure;
    KvScriptDef* image = nullptr;
    const bool ok = KvScriptDef::LoadFromXml(KvGameDef::String(def, resource->file), fs, &image, size);
    KvScriptDef::fatalHook = previous;
    if (!ok) {
        KvHeap::FreePtr(GeneralPool(), image);
        return false;
    }
    *block = image;
    return true;
}

// Sounds: the record the engine's sound XML reader builds, with the whole Ogg file.
bool LoadSound(const KvGameDef* def, const KvResourceRef* resource, KvFileSystem* fs, void** block, u32* size) {
    KvSoundRecord* record = LoadSoundXml(KvGameDef::String(def, resource->file), fs, size);
    if (record->oggBytes == 0) {
        loaderLines.push_back(Narrow(KvGameDef::String(def, resource->file)) + " names no Ogg file that can be read");
    }
    *block = record;
    return true;
}

// Character types: the block the engine's character loader builds.
bool LoadCharacter(const KvGameDef* def, const KvResourceRef* resource, KvFileSystem* fs, void** block, u32* size) {
    const KvCharacterLoadReport report = {CollectLevelWarning, nullptr};
    KvCharacterDef* type = nullptr;
    if (!LoadCharacterTypeXml(KvGameDef::String(def, resource->file), &type, fs, &report, size)) {
        KvHeap::FreePtr(GeneralPool(), type);
        return false;
    }
    *block = type;
    return true;
}

// Data tables: the block the engine's table XML reader builds.
// Its log (an unreadable or oversized file) becomes the packer's lines.
void CollectTableLog(u32 level, const char16_t* text) {
    loaderLines.push_back(Narrow(text));
}

bool LoadTable(const KvGameDef* def, const KvResourceRef* resource, KvFileSystem* fs, void** block, u32* size) {
    const KvScriptLog::Sink previous = KvScriptLog::sink;
    KvScriptLog::sink = CollectTableLog;
    KvDataTable table = {};
    const bool read = KvDataTable::LoadXml(&table, fs, KvGameDef::String(def, resource->file));
    KvScriptLog::sink = previous;
    if (!read) {
        KvHeap::FreePtr(GeneralPool(), table.block);
        return false;
    }
    *block = table.block;
    *size = table.blockBytes;
    return true;
}

// A kind gets its loader here once the engine can build its blocks.
const KvPackKindSource kSources[] = {
    {KvResourceKind::Levels, "levels", LoadLevel},
    {KvResourceKind::Characters, "character types", LoadCharacter},
    {KvResourceKind::Scripts, "scripts", LoadScript},
    {KvResourceKind::Textures, "textures", LoadTexture},
    {KvResourceKind::Sounds, "sounds", LoadSound},
    {KvResourceKind::Tables, "data tables", LoadTable},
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
    const KvGraphicsHost* previousHost = SetGraphicsHost(&kPackerGraphicsHost);
    const KvAudioHost* previousAudioHost = SetAudioHost(&kPackerAudioHost);
    loaderLines.clear();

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
            const bool loaded = source.load(def, &resources[i], &fs, &block, &bytes);
            for (const std::string& line : loaderLines) {
                result.messages.push_back(std::string(source.name) + ": " + line);
            }
            loaderLines.clear();
            if (!loaded) {
                result.messages.push_back(std::string(source.name) + ": cannot load " +
                                          Narrow(KvGameDef::String(def, resources[i].file)));
                result.ok = false;
                continue;
            }
            KvPackWriter::Add(&writer, source.kind, resources[i].uid, block, bytes);
            KvHeap::FreePtr(GeneralPool(), block);
        }
    }

    KvPackTextures::Free(&packTextures);
    SetGraphicsHost(previousHost);
    SetAudioHost(previousAudioHost);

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
