#pragma once
// The engine's XML dialect, read through a binary cache. Each XML file of an
// unpacked game has a cache file in the game's intermediate folder holding
// its parsed tree; the cache is rebuilt when the root's revision attribute
// differs from the revision stored in it (or when it is missing or damaged).
// A loaded document is the relocated cache image: a node area followed by a
// string area of interned UTF-16 strings.
//
// Cache file (little-endian, offsets u32):
//   +0   revision of the XML file when the cache was written
//   +4   node area offset from the file start, always 12
//   +8   string area offset from the file start, 12 + node area bytes
//   +12  the nodes in document pre-order, the root first; each 20 + 8N bytes:
//        next sibling, first child (byte offsets within the node area, 0 = none),
//        name, text (offsets in UTF-16 units within the string area),
//        attribute count N, then N {name, value} string offsets
//   then the strings, each followed by a 0 unit, each distinct string once.

#include "core/KvTypes.h"

#include <cstddef>

struct KvFileSystem;

struct KvXmlCacheHeader {
    u32 revision;
    u32 nodeAreaOffset;      // always kNodeAreaOffset
    u32 stringAreaOffset;    // kNodeAreaOffset + node area bytes
    static constexpr u32 kNodeAreaOffset = 12;
};
static_assert(sizeof(KvXmlCacheHeader) == 12, "XML cache header");

struct KvXmlAttribute {
    const char16_t* name;
    const char16_t* value;   // as written between the quotes; no entities decoded
};
static_assert(sizeof(void*) != 4 || sizeof(KvXmlAttribute) == 8, "XML attribute pair");

// A node of a loaded document; attributeCount KvXmlAttribute pairs follow it.
struct KvXmlNode {
    KvXmlNode* next;          // next sibling; null for the last
    KvXmlNode* child;         // first child; null when none
    const char16_t* name;
    const char16_t* text;     // decoded element text; empty when the element has none
    u32 attributeCount;

    static constexpr u32 kHeaderSize = 20;
    static constexpr u32 kPairSize = 8;

    static const KvXmlAttribute* Attributes(const KvXmlNode* node);
    // The first child element whose name equals name exactly (case-sensitive); null when none.
    static const KvXmlNode* FindChild(const KvXmlNode* node, const char16_t* name);
    // The value of the first attribute whose name equals name exactly; null when none.
    static const char16_t* GetAttribute(const KvXmlNode* node, const char16_t* name);
    // Child index of parent in document order, whatever its name; null past the
    // last. The loaders walk lists with rising indices through one shared cursor,
    // so each next index costs one step.
    static const KvXmlNode* ChildAt(const KvXmlNode* parent, u32 index);
    static void ResetChildCursor();
    // The node's text, or the empty text for a null node (a missing element).
    static const char16_t* TextOf(const KvXmlNode* node);
};
static_assert(sizeof(void*) != 4 || sizeof(KvXmlNode) == 20, "XML node header");
static_assert(sizeof(void*) != 4 || offsetof(KvXmlNode, attributeCount) == 16, "XML node attribute count");

// The relocated cache image: the header's two offsets are now pointers.
struct KvXmlImage {
    u32 revision;
    KvXmlNode* nodes;         // the root is the first node
    char16_t* strings;
};
static_assert(sizeof(void*) != 4 || sizeof(KvXmlImage) == 12, "XML cache image header");

// One per load, owned by the loader that reads it.
struct KvXmlDoc {
    char16_t* text;             // the file's UTF-16 text while loading; freed before Load returns
    u8* nodeArea;               // only while the cache is rebuilt
    u32 nodeAreaCapacity;       // bytes
    u32 nodeAreaUsed;           // bytes
    KvXmlImage* cacheImage;     // General Pool block; the loader frees it (Free or KvHeap::FreePtr)
    KvFileSystem* fileSystem;

    static constexpr i32 kIntermediateFolderLength = 260;   // UTF-16 units, terminator included
    static constexpr u32 kNodeAreaStart = 1024;             // bytes; doubles while rebuilding
    static constexpr i32 kNameLimit = 255;                  // units kept of a name or attribute value

    // Reads the XML file at path (resolved against the file system's base
    // folder), rebuilds its cache when needed and leaves the relocated image in
    // doc->cacheImage. Returns false when the file cannot be opened; the
    // document then holds an empty root, so that every value reads as empty.
    static bool Load(KvXmlDoc* doc, KvFileSystem* fs, const char16_t* path);
    static const KvXmlNode* Root(const KvXmlDoc* doc);
    // Frees the cache image (General Pool).
    static void Free(KvXmlDoc* doc);

    // The folder of the cache files: the base folder followed by
    // "intermediate\". It is never created here. A folder that does not fit
    // (or none) leaves it empty, and without it no cache file is read or
    // written: every load parses its file.
    static bool SetIntermediateFolder(const char16_t* baseFolder);
    static const char16_t* IntermediateFolder();
    // The cache file path of an XML file into out (count units): the
    // intermediate folder, the path relative to the base folder with '\'
    // written as '_', and "bin". '_', '%', ':' and the other characters a file
    // name cannot hold are written as %XX, so that no two paths share a cache
    // and no name leaves the folder. False when there is no intermediate
    // folder or the path does not fit.
    static bool CachePath(KvFileSystem* fs, const char16_t* path, char16_t* out, i32 count);
};
