// The texture XML reader and the texture-set search.

#include "graphics/KvTextureXml.h"

#include "core/KvFileSystem.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "gamedata/KvXmlDoc.h"
#include "graphics/KvGraphicsHost.h"
#include "graphics/KvImage.h"
#include "graphics/KvTextureData.h"

#include <cstring>

namespace {

// Builds a texture block from an XML description and the image files it leads to. LoadTextureXml
// gathers everything in temporary storage first: header fields, tile map, the named image, then
// sibling images from lettered subfolders until one is missing, unreadable or of another size.
// Only then is the block's size known, so it is allocated, given its header, relocated with
// FixPointers and filled. The temporaries are freed before the finished block is handed to the
// caller.
constexpr i32 kWarning = 1;

// Null text is replaced before parsing, so callers can pass on a lookup result without testing it.
u32 ReadNumber(const char16_t* text) {
    return ParseUnsignedW(text != nullptr ? text : u"", nullptr, 10);
}

u32 ReadChildNumber(const KvXmlNode* node, const char16_t* name) {
    return ReadNumber(KvXmlNode::TextOf(KvXmlNode::FindChild(node, name)));
}

// Reads the whole file at path (the file system resolves it) and decodes it.
// False when the file cannot be opened (or no handle slot is free); a file
// that opens but does not decode gives true with an empty image and a
// warning.
bool ReadImageFile(KvFileSystem* fs, const char16_t* xmlPath, const char16_t* path, u32 key, KvImage* image) {
    // Emptied before anything can fail, so every early return leaves an image whose null pixels
    // tell the caller that nothing was loaded.
    image->width = 0;
    image->height = 0;
    image->pixels = nullptr;
    image->byteSize = 0;
    if (fs == nullptr) {
        return false;
    }
    const i32 slot = KvFileSystem::OpenRead(fs, path);
    // Slot 0 means that nothing was opened, so there is nothing to close on this path.
    if (slot == 0) {
        return false;
    }
    const u32 fileBytes = KvFileSystem::Size(fs, slot);
    // The size is tested before the buffer is allocated. The result is still true because the file
    // did open; the caller tells this case by the null pixels.
    if (fileBytes == 0 || fileBytes > KvTextureXml::kMaxImageFileBytes) {
        KvFileSystem::Close(fs, slot);
        KvGraphicsServices::Log(kWarning, u"Texture '%s': image file '%s' has %u bytes", xmlPath, path, fileBytes);
        return true;
    }
    u8* buffer = static_cast<u8*>(KvHeap::Alloc(GeneralPool(), fileBytes, 1, KvAllocTag::Graphics, 4, 0));
    const u32 read = KvFileSystem::Read(fs, slot, buffer, fileBytes);
    KvFileSystem::Close(fs, slot);
    // The decoder gets the number of bytes actually read, not the file size, so after a short read
    // it does not take the unfilled rest of the buffer for image data.
    const KvImageError error = DecodeImage(buffer, static_cast<i32>(read), key, image);
    KvHeap::FreePtr(GeneralPool(), buffer);
    if (error != KvImageError::None) {
        KvGraphicsServices::Log(kWarning, u"Texture '%s': image '%s' not loaded: %s", xmlPath, path,
                                ImageErrorText(error));
    }
    return true;
}

// The tile map into a working buffer (General Pool, high end) of rows x
// columns bytes; null for an empty map. Missing rows and characters count
// as transparent, as any character other than '0' does.
u8* ReadTileMap(const KvXmlNode* root, const char16_t* xmlPath, u32* rows, u32* columns) {
    const KvXmlNode* map = KvXmlNode::FindChild(root, u"trans_tile_map");
    *rows = ReadNumber(KvXmlNode::GetAttribute(map, u"rows"));
    *columns = ReadNumber(KvXmlNode::GetAttribute(map, u"cols"));
    // An oversized map is dropped whole, not cropped. The test comes before the two sides are
    // multiplied for the allocation.
    if (*rows > KvTextureXml::kMaxTileMapSide || *columns > KvTextureXml::kMaxTileMapSide) {
        KvGraphicsServices::Log(kWarning, u"Texture '%s': tile map of %u x %u entries ignored", xmlPath, *columns,
                                *rows);
        *rows = 0;
        *columns = 0;
    }
    if (*rows == 0 || *columns == 0) {
        return nullptr;
    }
    u8* entries = static_cast<u8*>(KvHeap::Alloc(GeneralPool(), *rows * *columns, 1, KvAllocTag::Graphics, 4, 0));
    bool shortMap = false;
    // The reset takes no node, so the cursor is shared by all child lookups; it is reset before
    // the rows are walked and again afterwards.
    KvXmlNode::ResetChildCursor();
    for (u32 r = 0; r < *rows; ++r) {
        const KvXmlNode* row = KvXmlNode::ChildAt(map, r);
        const char16_t* text = KvXmlNode::TextOf(row);
        shortMap = shortMap || row == nullptr;
        bool ended = false;
        for (u32 c = 0; c < *columns; ++c) {
            // Once the terminator is met, ended stays set and text is not indexed again, so a
            // short row is never read past its end. With 5 columns the text "010" gives 0, 1, 0,
            // 1, 1. Characters beyond the last column are ignored.
            ended = ended || text[c] == 0;
            entries[r * *columns + c] = ended ? 1 : (text[c] == u'0' ? 0 : 1);
        }
        shortMap = shortMap || ended;
    }
    KvXmlNode::ResetChildCursor();
    if (shortMap) {
        KvGraphicsServices::Log(kWarning, u"Texture '%s': tile map shorter than %u x %u; the rest counts as transparent",
                                xmlPath, *columns, *rows);
    }
    return entries;
}

// D\x\N for the image path D\N and the letter x; without a folder part, x\N.
void SetPath(const char16_t* imagePath, char16_t letter, char16_t* out) {
    const char16_t* name = FileNamePart(imagePath);
    // For gfx\hero.png this is 4, the separator included, so the letter a gives gfx\a\hero.png.
    // Without a folder it is 0 and the path starts with the letter.
    const i32 folderUnits = static_cast<i32>(name - imagePath);     // D and its separator
    i32 at = 0;
    for (i32 i = 0; i < folderUnits && at < KvTextureXml::kPathLength - 1; ++i) {
        out[at++] = imagePath[i];
    }
    // Needs room for the letter, the separator and the terminator together; otherwise neither
    // character is written.
    if (at < KvTextureXml::kPathLength - 3) {
        out[at++] = letter;
        out[at++] = u'\\';
    }
    // The text must be terminated here, because AppendW continues from its end.
    out[at] = 0;
    AppendW(out, KvTextureXml::kPathLength, name);
}

}

// The caller receives a General Pool block through out and owns it. If no image can be loaded the
// block is still made, with zero texture sets, zero width and height and null planes. The size
// pointer may be null.
void LoadTextureXml(const char16_t* xmlPath, KvFileSystem* fs, KvTextureData** out, u32* size) {
    KvXmlDoc doc;
    KvXmlDoc::Load(&doc, fs, xmlPath);
    const KvXmlNode* root = KvXmlDoc::Root(&doc);

    KvTextureData header;
    // Zeroing sets swapSetCount to 0, which is what makes the planes 4 bytes per texel in
    // FixPointers and in the size computed below.
    std::memset(&header, 0, sizeof(header));
    if (ReadChildNumber(root, u"use_custom_trans") != 0) {
        const KvXmlNode* colour = KvXmlNode::FindChild(root, u"custom_trans_color");
        // Each component is cut to its low byte before shifting, so it cannot spill into its
        // neighbour: 256 counts as 0. The values a 255, r 255, g 0, b 255 give 0xFFFF00FF.
        header.customTransparentColour = (ReadChildNumber(colour, u"a") & 0xFF) << 24 |
                                         (ReadChildNumber(colour, u"r") & 0xFF) << 16 |
                                         (ReadChildNumber(colour, u"g") & 0xFF) << 8 |
                                         (ReadChildNumber(colour, u"b") & 0xFF);
    }
    // color_swaps is not read: textures from XML have no colour-swap sets.

    u32 rows = 0;
    u32 columns = 0;
    u8* tileMap = ReadTileMap(root, xmlPath, &rows, &columns);
    header.tileMapRows = static_cast<i32>(rows);
    header.tileMapColumns = static_cast<i32>(columns);

    char16_t imagePath[KvTextureXml::kPathLength];
    // The path is copied out because the document, which owns the node text, is freed before the
    // images are read.
    CopyW(imagePath, KvXmlNode::TextOf(KvXmlNode::FindChild(root, u"file")), KvTextureXml::kPathLength);
    KvXmlDoc::Free(&doc);

    // All eight start empty, so the final loop can pass each one to KvImage::Free, whether or not
    // it was used.
    KvImage images[KvTextureData::kMaxTextureSets] = {};
    i32 sets = 0;
    if (imagePath[0] != 0) {
        if (ReadImageFile(fs, xmlPath, imagePath, header.customTransparentColour, &images[0]) &&
            images[0].pixels != nullptr) {
            sets = 1;
        }
    }
    char16_t setPath[KvTextureXml::kPathLength];
    // Here sets is both the number accepted so far and the next index, so each break leaves the
    // right count. Index 1 uses folder a and index 7 folder g; without a first image the loop does
    // not start.
    for (; sets > 0 && sets < KvTextureData::kMaxTextureSets; ++sets) {
        SetPath(imagePath, static_cast<char16_t>(u'a' + sets - 1), setPath);
        KvImage* image = &images[sets];
        if (!ReadImageFile(fs, xmlPath, setPath, header.customTransparentColour, image)) {
            break;
        }
        if (image->pixels == nullptr) {
            break;
        }
        // The header has one width and height for all planes, so an image of another size cannot
        // become a set.
        if (image->width != images[0].width || image->height != images[0].height) {
            KvGraphicsServices::Log(kWarning, u"Texture '%s': '%s' is %d x %d, not %d x %d; texture sets end here",
                                    xmlPath, setPath, image->width, image->height, images[0].width,
                                    images[0].height);
            KvImage::Free(image);
            break;
        }
    }
    // With eight sets loaded the next letter is h. That file is only opened and closed again, to
    // warn that it exists; it is not decoded.
    if (sets == KvTextureData::kMaxTextureSets && fs != nullptr) {
        SetPath(imagePath, static_cast<char16_t>(u'a' + sets - 1), setPath);
        const i32 slot = KvFileSystem::OpenRead(fs, setPath);
        if (slot != 0) {
            KvFileSystem::Close(fs, slot);
            KvGraphicsServices::Log(kWarning, u"Texture '%s': more than %d texture sets; '%s' and later are ignored",
                                    xmlPath, KvTextureData::kMaxTextureSets, setPath);
        }
    }
    header.textureSetCount = sets;
    header.width = sets > 0 ? images[0].width : 0;
    header.height = sets > 0 ? images[0].height : 0;

    // Rows or columns of zero give 0 here, matching the null tile map, so the copy below is
    // skipped.
    const u32 mapBytes = rows * columns;
    // Must equal the plane stride FixPointers uses. Two 16 x 16 sets with a 2 x 2 tile map take
    // 1100 + 4 + 2 * 1024 = 3152 bytes.
    const u32 planeBytes = static_cast<u32>(header.width) * static_cast<u32>(header.height) * 4u;
    const u64 blockBytes = static_cast<u64>(KvTextureData::kHeaderSize) + mapBytes +
                           static_cast<u64>(planeBytes) * static_cast<u32>(sets);
    // Eight sets of the largest images stay far below 4 GiB; the arena
    // reports a request it cannot meet.
    u8* block = static_cast<u8*>(
        KvHeap::Alloc(GeneralPool(), static_cast<u32>(blockBytes), 0, KvAllocTag::Graphics, 4, 1));
    KvTextureData* data = reinterpret_cast<KvTextureData*>(block);
    // The header goes in before FixPointers, which derives the pointers from its counts; the null
    // pointers copied along are replaced there. Only afterwards do tileMap and planes point into
    // the block for the copies below.
    std::memcpy(data, &header, sizeof(header));
    KvTextureData::FixPointers(data);
    if (mapBytes != 0) {
        std::memcpy(data->tileMap, tileMap, mapBytes);
    }
    for (i32 i = 0; i < sets; ++i) {
        std::memcpy(data->planes[i], images[i].pixels, planeBytes);
    }

    // The block now holds its own copies, so the decoded images and the working tile map can go.
    for (KvImage& image : images) {
        KvImage::Free(&image);
    }
    if (tileMap != nullptr) {
        KvHeap::FreePtr(GeneralPool(), tileMap);
    }
    *out = data;
    if (size != nullptr) {
        *size = static_cast<u32>(blockBytes);
    }
}
