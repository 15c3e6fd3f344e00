// The texture table: building it from the game description, and the
// reference-counted acquisition and release of texture resources.

#include "graphics/KvTextureTable.h"

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "core/KvStringPool.h"
#include "gamedata/KvGameDef.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsHost.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvRendererBase.h"
#include "graphics/KvTextureData.h"
#include "graphics/KvTextureXml.h"

#include <cstring>

namespace {

// Keeps the uid-to-resource table held in the graphics object and creates each resource on its
// first acquisition. BuildTextureTable must fill the table before AcquireTexture can find a uid;
// later acquisitions share the row's resource and raise its count. Data comes either from a packed
// block, checked and relocated in place, or from the texture's XML file. ReleaseTexture finds the
// row again by resource pointer and empties it when the count runs out.
constexpr i32 kError = 2;

// Scans in table order, so if a uid occurs twice the first row is used.
KvTextureSlot* FindRow(KvGraphics* graphics, u32 uid) {
    for (i32 i = 0; i < graphics->textureCount; ++i) {
        if (graphics->textureTable[i].uid == uid) {
            return &graphics->textureTable[i];
        }
    }
    return nullptr;
}

// A block of data without texture sets, for a packed block that failed its
// check while no fatal handler ends the process.
KvTextureData* EmptyData() {
    KvTextureData* data = static_cast<KvTextureData*>(
        KvHeap::Alloc(GeneralPool(), KvTextureData::kHeaderSize, 0, KvAllocTag::Graphics, 4, 1));
    KvTextureData::FixPointers(data);
    return data;
}

// On success the loaded block itself becomes the texture data, without a copy, so it must not be
// freed here. On failure it is freed and a header-only block takes its place, because
// AcquireTexture reads the result without a null test.
KvTextureData* LoadPackedData(u32 uid) {
    void* block = nullptr;
    const u32 size = KvGraphicsServices::LoadPackedTexture(uid, &block);
    // The check must precede FixPointers, which trusts the counts. A null block fails here too.
    if (KvTextureData::IsValidBlock(block, size)) {
        KvTextureData* data = static_cast<KvTextureData*>(block);
        KvTextureData::FixPointers(data);
        return data;
    }
    // A damaged block fails as its stream would have.
    char16_t text[64];
    FormatW(text, 64, u"Failure uncompressing resource: %d", static_cast<i32>(uid));
    KvGraphicsServices::Fatal(text, u"KvEngine");
    if (block != nullptr) {
        KvHeap::FreePtr(GeneralPool(), block);
    }
    return EmptyData();
}

}

void KvTextureTable::Free(KvGraphics* graphics) {
    if (graphics->textureTable != nullptr) {
        KvHeap::FreePtr(GeneralPool(), graphics->textureTable);
    }
    if (graphics->texturePathPool != nullptr) {
        KvHeap::FreePtr(GeneralPool(), graphics->texturePathPool);
    }
    // Clearing the fields makes a repeated call harmless, and the zero count keeps FindRow off the
    // freed rows.
    graphics->textureTable = nullptr;
    graphics->texturePathPool = nullptr;
    graphics->textureCount = 0;
}

void KvGraphics::BuildTextureTable(KvGraphics* graphics, const KvGameDef* game) {
    KvTextureTable::Free(graphics);
    const u32 count = KvGameDef::ResourceCount(game, KvResourceKind::Textures);
    const KvResourceRef* textures = KvGameDef::Resources(game, KvResourceKind::Textures);
    KvStringPool paths;
    KvStringPool::Init(&paths);
    KvTextureSlot* table = nullptr;
    if (count != 0) {
        table = static_cast<KvTextureSlot*>(
            KvHeap::Alloc(GeneralPool(), count * sizeof(KvTextureSlot), 0, KvAllocTag::Graphics, 4, 1));
    }
    for (u32 i = 0; i < count; ++i) {
        table[i].uid = textures[i].uid;
        // The row stores an offset rather than a pointer, so it stays valid when the characters
        // are copied to their final block below.
        table[i].pathOffset = KvStringPool::Intern(&paths, KvGameDef::String(game, textures[i].file), -1);
        table[i].resource = nullptr;
    }
    // Copies the collected paths into a block of exactly their length; the temporary pool can be
    // freed only after that.
    const u32 units = static_cast<u32>(paths.length);
    char16_t* pool = nullptr;
    if (units != 0) {
        pool = static_cast<char16_t*>(
            KvHeap::Alloc(GeneralPool(), units * sizeof(char16_t), 0, KvAllocTag::Graphics, 4, 0));
        std::memcpy(pool, paths.characters, units * sizeof(char16_t));
    }
    KvStringPool::Free(&paths);
    graphics->textureTable = table;
    graphics->texturePathPool = pool;
    graphics->textureCount = static_cast<i32>(count);
}

KvGraphicsResource* KvGraphics::AcquireTexture(KvGraphics* graphics, u32 uid) {
    KvTextureSlot* row = FindRow(graphics, uid);
    if (row == nullptr) {
        KvGraphicsServices::Log(kError, u"Unknown texture uid %u", uid);
        return nullptr;
    }
    if (row->resource == nullptr) {
        // Without a renderer the row stays empty and no count changes, so a later call can still
        // create the resource.
        if (graphics->renderer == nullptr) {
            return nullptr;
        }
        KvGraphicsResource* resource = graphics->renderer->CreateGraphicsResource();
        if (KvGraphicsServices::GameIsPacked()) {
            resource->data = LoadPackedData(uid);
        } else {
            LoadTextureXml(graphics->texturePathPool + row->pathOffset, KvGraphicsServices::FileSystem(),
                           &resource->data, nullptr);
        }
        resource->palettes = nullptr;
        // With swap sets the planes hold palette indices instead of colours, so only a blank
        // texture is created here. Data from LoadTextureXml has no swap sets and takes the other
        // branch.
        if (resource->data->swapSetCount > 0) {
            resource->CreateBlankTexture();
        } else {
            resource->CreateTextures();
        }
        row->resource = resource;
    }
    // The first acquisition is counted like the others, so each successful call needs its own
    // ReleaseTexture.
    row->resource->referenceCount += 1;
    return row->resource;
}

void KvGraphics::ReleaseTexture(KvGraphics* graphics, KvGraphicsResource* resource) {
    if (resource == nullptr) {
        return;
    }
    KvTextureSlot* row = nullptr;
    for (i32 i = 0; i < graphics->textureCount && row == nullptr; ++i) {
        if (graphics->textureTable[i].resource == resource) {
            row = &graphics->textureTable[i];
        }
    }
    // Only resources the table handed out are counted here.
    if (row == nullptr) {
        return;
    }
    resource->referenceCount -= 1;
    // After two acquisitions the first release leaves 1 and keeps the resource; the second reaches
    // 0 and frees it.
    if (resource->referenceCount > 0) {
        return;
    }
    // The data goes first, while the resource that refers to it still exists. Emptying the row
    // afterwards makes the next AcquireTexture load afresh instead of returning freed memory.
    KvGraphicsResource::ReleaseData(resource);
    KvHeap::FreePtr(GeneralPool(), resource);
    row->resource = nullptr;
}
