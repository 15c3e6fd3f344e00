// Loading an XML file through its binary cache, and searching the loaded tree.

#include "gamedata/KvXmlDoc.h"

#include "core/KvCorePlatform.h"
#include "core/KvFileSystem.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "gamedata/KvXmlBuilder.h"
#include "gamedata/KvXmlPlatform.h"

#include <cstring>

namespace {

// The in-place relocation turns 32-bit offsets into pointers of the same size.
static_assert(sizeof(void*) == 4, "the cache image is relocated in place over 32-bit offsets");

// Bytes of the file read first: enough for the root's start tag, whose
// revision decides whether the cache can be used without reading the rest.
constexpr u32 kHeadBytes = 4096;
// The smallest cache: the header, one node and one empty string.
constexpr u32 kMinimumCacheBytes = KvXmlCacheHeader::kNodeAreaOffset + KvXmlNode::kHeaderSize + 2;

char16_t intermediateFolder[KvXmlDoc::kIntermediateFolderLength];

struct ChildCursor {
    const KvXmlNode* parent;
    u32 index;
    const KvXmlNode* child;
};
ChildCursor childCursor;

void* AllocHigh(u64 bytes, u32 zeroFill) {
    if (bytes > 0xFFFFFFFFu) {
        ReportPoolExhausted(GeneralPool());
    }
    return KvHeap::Alloc(GeneralPool(), static_cast<u32>(bytes), 1, KvAllocTag::General, 4, zeroFill);
}

u32 GetU32(const u8* p) {
    u32 value;
    std::memcpy(&value, p, 4);
    return value;
}

// ---- Text ----

// Turns the raw file bytes (a block of bytes + 2, zero-padded) into UTF-16:
// a UTF-16 LE byte-order mark is dropped; when the text's second byte is
// not 0 the file is 8-bit text in the ANSI code page and is converted into
// a new block (raw is then freed). Returns the text, terminated, and its units.
char16_t* DecodeText(u8* raw, u32 bytes, u32* units) {
    if (bytes >= 2 && raw[0] == 0xFF && raw[1] == 0xFE) {
        std::memmove(raw, raw + 2, bytes);    // the two padding zeros move along
        bytes -= 2;
    }
    if (raw[1] != 0) {
        char16_t* wide = static_cast<char16_t*>(AllocHigh(static_cast<u64>(bytes) * 2 + 2, 1));
        const u32 n = KvXmlPlatform::AnsiToWide(raw, bytes, wide, bytes);
        wide[n] = 0;
        KvHeap::FreePtr(GeneralPool(), raw);
        *units = n;
        return wide;
    }
    char16_t* text = reinterpret_cast<char16_t*>(raw);
    *units = bytes / 2;
    text[*units] = 0;
    return text;
}

// Reads up to bytes bytes from the slot into a new zero-padded block.
u8* ReadRaw(KvFileSystem* fs, i32 slot, u32 bytes, u32* got) {
    u8* raw = static_cast<u8*>(AllocHigh(static_cast<u64>(bytes) + 2, 1));
    *got = KvFileSystem::Read(fs, slot, raw, bytes);
    return raw;
}

// ---- Cache image ----

bool Marked(const u32* bits, u32 offset) {
    return (bits[offset >> 7] >> ((offset >> 2) & 31)) & 1;
}

// Checks a cache file image of size bytes and relocates it in place. Every
// node must lie inside the node area, every string offset inside the string
// area (whose last unit is 0, so every string is terminated), a first child
// must follow its parent directly and a next sibling must be a later node,
// as document pre-order gives: the tree then has no cycles and no pointer
// leaves the image. False (the image is then unusable) when any check fails.
bool Relocate(u8* image, u32 size) {
    if (size < kMinimumCacheBytes || GetU32(image + 4) != KvXmlCacheHeader::kNodeAreaOffset) {
        return false;
    }
    const u32 stringOffset = GetU32(image + 8);
    if (stringOffset < KvXmlCacheHeader::kNodeAreaOffset + KvXmlNode::kHeaderSize || stringOffset > size - 2 ||
        stringOffset % 4 != 0 || (size - stringOffset) % 2 != 0) {
        return false;
    }
    const u32 nodeBytes = stringOffset - KvXmlCacheHeader::kNodeAreaOffset;
    const u32 units = (size - stringOffset) / 2;
    u8* nodes = image + KvXmlCacheHeader::kNodeAreaOffset;
    char16_t* strings = reinterpret_cast<char16_t*>(image + stringOffset);
    if (strings[units - 1] != 0) {
        return false;
    }

    // First pass: sizes and strings, and where the nodes start.
    u32* starts = static_cast<u32*>(AllocHigh(static_cast<u64>(nodeBytes / 128 + 1) * 4, 1));
    bool valid = true;
    for (u32 at = 0; at < nodeBytes && valid;) {
        if (nodeBytes - at < KvXmlNode::kHeaderSize) {
            valid = false;
            break;
        }
        const u8* node = nodes + at;
        const u32 count = GetU32(node + 16);
        if (count > (nodeBytes - at - KvXmlNode::kHeaderSize) / KvXmlNode::kPairSize) {
            valid = false;
            break;
        }
        valid = GetU32(node + 8) < units && GetU32(node + 12) < units;
        for (u32 i = 0; i < 2 * count && valid; ++i) {
            valid = GetU32(node + KvXmlNode::kHeaderSize + 4 * i) < units;
        }
        starts[at >> 7] |= 1u << ((at >> 2) & 31);
        at += KvXmlNode::kHeaderSize + KvXmlNode::kPairSize * count;
    }

    // Second pass: links, then every field becomes a pointer.
    for (u32 at = 0; at < nodeBytes && valid;) {
        u8* p = nodes + at;
        const u32 next = GetU32(p);
        const u32 child = GetU32(p + 4);
        const u32 count = GetU32(p + 16);
        const u32 size = KvXmlNode::kHeaderSize + KvXmlNode::kPairSize * count;
        if ((next != 0 && (next <= at || next >= nodeBytes || !Marked(starts, next))) ||
            (child != 0 && (child != at + size || child >= nodeBytes))) {
            valid = false;
            break;
        }
        KvXmlNode* node = reinterpret_cast<KvXmlNode*>(p);
        const u32 name = GetU32(p + 8);
        const u32 text = GetU32(p + 12);
        node->next = next != 0 ? reinterpret_cast<KvXmlNode*>(nodes + next) : nullptr;
        node->child = child != 0 ? reinterpret_cast<KvXmlNode*>(nodes + child) : nullptr;
        node->name = strings + name;
        node->text = strings + text;
        u32* pair = reinterpret_cast<u32*>(p + KvXmlNode::kHeaderSize);
        KvXmlAttribute* attribute = reinterpret_cast<KvXmlAttribute*>(pair);
        for (u32 i = 0; i < count; ++i) {
            const u32 attributeName = GetU32(p + KvXmlNode::kHeaderSize + 8 * i);
            const u32 value = GetU32(p + KvXmlNode::kHeaderSize + 8 * i + 4);
            attribute[i].name = strings + attributeName;
            attribute[i].value = strings + value;
        }
        at += size;
    }
    KvHeap::FreePtr(GeneralPool(), starts);
    if (!valid) {
        return false;
    }
    KvXmlImage* header = reinterpret_cast<KvXmlImage*>(image);
    header->nodes = reinterpret_cast<KvXmlNode*>(nodes);
    header->strings = strings;
    return true;
}

// The cache image for revision when the file at cachePath holds a valid one
// written for that revision; null otherwise. A valid cache is never larger
// than this multiple of its XML file's bytes (10 node bytes and 4 string
// bytes per unit of text at most), so a larger file is not even read.
constexpr u64 kCacheBytesPerXmlByte = 16;

KvXmlImage* ReadCache(KvFileSystem* fs, const char16_t* cachePath, u32 revision, u32 xmlBytes) {
    const i32 slot = KvFileSystem::OpenRead(fs, cachePath);
    if (slot == 0) {
        return nullptr;
    }
    const u32 size = KvFileSystem::Size(fs, slot);
    if (size < kMinimumCacheBytes || size > kCacheBytesPerXmlByte * xmlBytes + 64) {
        KvFileSystem::Close(fs, slot);
        return nullptr;
    }
    // The header first: a cache of another revision is not read further.
    u8 header[sizeof(KvXmlCacheHeader)];
    if (KvFileSystem::Read(fs, slot, header, sizeof(header)) != sizeof(header) || GetU32(header) != revision) {
        KvFileSystem::Close(fs, slot);
        return nullptr;
    }
    u8* image = static_cast<u8*>(AllocHigh(size, 0));
    std::memcpy(image, header, sizeof(header));
    const u32 got = sizeof(header) + KvFileSystem::Read(fs, slot, image + sizeof(header), size - sizeof(header));
    KvFileSystem::Close(fs, slot);
    if (got != size || !Relocate(image, size)) {
        KvHeap::FreePtr(GeneralPool(), image);
        return nullptr;
    }
    return reinterpret_cast<KvXmlImage*>(image);
}

// Writes the image under a temporary name and renames it over the cache
// file, so that a cache file is either the old one or the whole new one.
bool WriteCache(KvFileSystem* fs, const char16_t* cachePath, const u8* image, u32 bytes) {
    constexpr i32 kLength = KvFileSystem::kPathLength;
    char16_t temporary[kLength];
    CopyW(temporary, cachePath, kLength);
    if (LengthW(temporary) + 4 >= kLength) {
        return false;
    }
    AppendW(temporary, kLength, u".tmp");
    char16_t from[kLength];
    char16_t to[kLength];
    CopyW(from, ResolvePath(temporary, fs), kLength);
    CopyW(to, ResolvePath(cachePath, fs), kLength);

    const i32 slot = KvFileSystem::OpenWrite(fs, temporary);
    if (slot == 0) {
        return false;
    }
    const u32 written = KvFileSystem::Write(fs, slot, image, bytes);
    KvFileSystem::Close(fs, slot);
    if (written != bytes || !KvCorePlatform::FileRenameReplacing(from, to)) {
        KvCorePlatform::FileRemove(from);
        return false;
    }
    return true;
}

// A document of one empty root, for a file that cannot be read.
KvXmlImage* EmptyImage(KvXmlDoc* doc) {
    u32 bytes = 0;
    u8* image = KvXmlBuilder::BuildCacheImage(doc, u"", 0, 0, &bytes);
    Relocate(image, bytes);
    return reinterpret_cast<KvXmlImage*>(image);
}

// Appends the escaped relative path to out (count units); false when it does not fit.
bool AppendEscaped(char16_t* out, i32 count, const char16_t* relative) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    i32 n = LengthW(out);
    for (const char16_t* p = relative; *p != 0; ++p) {
        const char16_t c = *p;
        const bool escape = c < 0x20 || c == u'_' || c == u'%' || c == u':' || c == u'/' || c == u'*' ||
                            c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|';
        const i32 need = escape ? 3 : 1;
        if (n + need > count - 1) {
            return false;
        }
        if (c == u'\\') {
            out[n++] = u'_';
        } else if (escape) {
            out[n++] = u'%';
            out[n++] = kHex[(c >> 4) & 15];
            out[n++] = kHex[c & 15];
        } else {
            out[n++] = c;
        }
    }
    out[n] = 0;
    return true;
}

}

// ---- Searching ----

const KvXmlAttribute* KvXmlNode::Attributes(const KvXmlNode* node) {
    return reinterpret_cast<const KvXmlAttribute*>(node + 1);
}

const KvXmlNode* KvXmlNode::FindChild(const KvXmlNode* node, const char16_t* name) {
    if (node == nullptr) {
        return nullptr;
    }
    for (const KvXmlNode* child = node->child; child != nullptr; child = child->next) {
        if (EqualW(child->name, name)) {
            return child;
        }
    }
    return nullptr;
}

const char16_t* KvXmlNode::GetAttribute(const KvXmlNode* node, const char16_t* name) {
    if (node == nullptr) {
        return nullptr;
    }
    const KvXmlAttribute* attributes = Attributes(node);
    for (u32 i = 0; i < node->attributeCount; ++i) {
        if (EqualW(attributes[i].name, name)) {
            return attributes[i].value;
        }
    }
    return nullptr;
}

const KvXmlNode* KvXmlNode::ChildAt(const KvXmlNode* parent, u32 index) {
    const KvXmlNode* child;
    if (parent != nullptr && parent == childCursor.parent && index == childCursor.index + 1 &&
        childCursor.child != nullptr) {
        child = childCursor.child->next;
    } else {
        child = parent != nullptr ? parent->child : nullptr;
        for (u32 i = 0; i < index && child != nullptr; ++i) {
            child = child->next;
        }
    }
    childCursor = {parent, index, child};
    return child;
}

void KvXmlNode::ResetChildCursor() {
    childCursor = {nullptr, 0, nullptr};
}

const char16_t* KvXmlNode::TextOf(const KvXmlNode* node) {
    return node != nullptr ? node->text : u"";
}

// ---- Loading ----

bool KvXmlDoc::Load(KvXmlDoc* doc, KvFileSystem* fs, const char16_t* path) {
    KvXmlNode::ResetChildCursor();
    doc->text = nullptr;
    doc->nodeArea = nullptr;
    doc->nodeAreaCapacity = 0;
    doc->nodeAreaUsed = 0;
    doc->cacheImage = nullptr;
    doc->fileSystem = fs;

    const i32 slot = KvFileSystem::OpenRead(fs, path);
    if (slot == 0) {
        doc->cacheImage = EmptyImage(doc);
        return false;
    }
    const u32 size = KvFileSystem::Size(fs, slot);

    char16_t cachePath[KvFileSystem::kPathLength];
    const bool cached = CachePath(fs, path, cachePath, KvFileSystem::kPathLength);

    // The start of the file first: when the root's start tag lies in it and
    // the cache holds that revision, the rest of the file is never read.
    u32 bytes = 0;
    u8* raw = ReadRaw(fs, slot, size < kHeadBytes ? size : kHeadBytes, &bytes);
    const bool whole = bytes < kHeadBytes || bytes >= size;
    bool triedCache = false;
    if (cached && !whole) {
        u8* copy = static_cast<u8*>(AllocHigh(static_cast<u64>(bytes) + 2, 1));
        std::memcpy(copy, raw, bytes);
        u32 units = 0;
        char16_t* text = DecodeText(copy, bytes, &units);
        bool found = false;
        const u32 revision = KvXmlBuilder::ReadRevision(text, units, &found);
        KvHeap::FreePtr(GeneralPool(), text);
        triedCache = found;
        KvXmlImage* image = found ? ReadCache(fs, cachePath, revision, size) : nullptr;
        if (image != nullptr) {
            KvFileSystem::Close(fs, slot);
            KvHeap::FreePtr(GeneralPool(), raw);
            doc->cacheImage = image;
            return true;
        }
    }
    if (!whole) {
        u8* all = static_cast<u8*>(AllocHigh(static_cast<u64>(size) + 2, 1));
        std::memcpy(all, raw, bytes);
        bytes += KvFileSystem::Read(fs, slot, all + bytes, size - bytes);
        KvHeap::FreePtr(GeneralPool(), raw);
        raw = all;
    }
    KvFileSystem::Close(fs, slot);
    u32 units = 0;
    doc->text = DecodeText(raw, bytes, &units);
    bool found = false;
    const u32 revision = KvXmlBuilder::ReadRevision(doc->text, units, &found);
    if (cached && !triedCache) {
        KvXmlImage* image = ReadCache(fs, cachePath, revision, size);
        if (image != nullptr) {
            KvHeap::FreePtr(GeneralPool(), doc->text);
            doc->text = nullptr;
            doc->cacheImage = image;
            return true;
        }
    }

    DebugPrintW(u"Rebuilding XML binary: %s\n", cached ? cachePath : ResolvePath(path, fs));
    u8* fileBytes = nullptr;
    u32 imageBytes = 0;
    fileBytes = KvXmlBuilder::BuildCacheImage(doc, doc->text, units, revision, &imageBytes);
    KvHeap::FreePtr(GeneralPool(), doc->text);
    doc->text = nullptr;
    if (cached) {
        WriteCache(fs, cachePath, fileBytes, imageBytes);
    }
    Relocate(fileBytes, imageBytes);
    doc->cacheImage = reinterpret_cast<KvXmlImage*>(fileBytes);
    return true;
}

const KvXmlNode* KvXmlDoc::Root(const KvXmlDoc* doc) {
    return doc->cacheImage != nullptr ? doc->cacheImage->nodes : nullptr;
}

void KvXmlDoc::Free(KvXmlDoc* doc) {
    KvHeap::FreePtr(GeneralPool(), doc->cacheImage);
    doc->cacheImage = nullptr;
    KvXmlNode::ResetChildCursor();
}

// ---- Cache files ----

bool KvXmlDoc::SetIntermediateFolder(const char16_t* baseFolder) {
    constexpr i32 kLength = kIntermediateFolderLength;
    const i32 baseLength = LengthW(baseFolder);
    intermediateFolder[0] = 0;
    // A folder cut short would name some other place: then there is no cache.
    if (baseLength + LengthW(u"intermediate\\") > kLength - 1) {
        return false;
    }
    CopyW(intermediateFolder, baseFolder, kLength);
    AppendW(intermediateFolder, kLength, u"intermediate\\");
    return true;
}

const char16_t* KvXmlDoc::IntermediateFolder() {
    return intermediateFolder;
}

bool KvXmlDoc::CachePath(KvFileSystem* fs, const char16_t* path, char16_t* out, i32 count) {
    if (count <= 0) {
        return false;
    }
    out[0] = 0;
    if (intermediateFolder[0] == 0) {
        return false;
    }
    constexpr i32 kLength = KvFileSystem::kPathLength;
    char16_t resolved[kLength];
    CopyW(resolved, ResolvePath(path, fs), kLength);
    // The part below the base folder; a path elsewhere is taken whole.
    i32 common = 0;
    while (fs->baseFolder[common] != 0 && fs->baseFolder[common] == resolved[common]) {
        ++common;
    }
    const char16_t* relative = fs->baseFolder[common] == 0 ? resolved + common : resolved;
    CopyW(out, intermediateFolder, count);
    if (!AppendEscaped(out, count - 3, relative)) {
        out[0] = 0;
        return false;
    }
    AppendW(out, count, u"bin");
    return true;
}
