// The XML dialect parser that rebuilds a cache image.

#include "gamedata/KvXmlBuilder.h"

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "gamedata/KvXmlDoc.h"

#include <cstring>

namespace {

// An element whose start tag has been read and whose end tag has not.
struct KvXmlOpenElement {
    // An offset rather than a pointer, because Reserve may move the node area while the element is
    // open.
    u32 node;        // node-area offset
    u32 lastChild;   // node-area offset of its last child so far; 0 = none (the root is never a child)
};
static_assert(sizeof(KvXmlOpenElement) == 8, "open element");

// What ReadTag met: the end of the text, something to pass over, or a tag with content to read.
enum class TagKind : u32 { None = 0, Skipped = 1, Element = 2 };

inline bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

const char16_t* SkipBlanks(const char16_t* p, const char16_t* end) {
    while (p < end && IsBlank(*p)) {
        ++p;
    }
    return p;
}

const char16_t* FindUnit(const char16_t* p, const char16_t* end, char16_t c) {
    while (p < end && *p != c) {
        ++p;
    }
    return p < end ? p : nullptr;
}

// The first occurrence of the n units of pattern in [p, end), or null.
const char16_t* FindText(const char16_t* p, const char16_t* end, const char16_t* pattern, u32 n) {
    while (end - p >= static_cast<ptrdiff_t>(n)) {
        // The search stops n - 1 units early, so a hit has all n units of the pattern's length
        // before end and memcmp cannot read past it.
        p = FindUnit(p, end - (n - 1), pattern[0]);
        if (p == nullptr) {
            return nullptr;
        }
        if (std::memcmp(p, pattern, n * 2) == 0) {
            return p;
        }
        ++p;
    }
    return nullptr;
}

bool StartsWith(const char16_t* p, const char16_t* end, const char16_t* pattern, u32 n) {
    // The length test comes first and keeps memcmp inside the text.
    return end - p >= static_cast<ptrdiff_t>(n) && std::memcmp(p, pattern, n * 2) == 0;
}

// Reads the tag at or after p: the content between '<' and '>' of an
// element tag, or a declaration or comment passed over whole. *next is
// where scanning goes on. None when the text ends first, also inside a tag.
TagKind ReadTag(const char16_t* p, const char16_t* end, const char16_t** content, const char16_t** contentEnd,
                const char16_t** next) {
    const char16_t* lt = FindUnit(p, end, u'<');
    if (lt == nullptr) {
        return TagKind::None;
    }
    const char16_t* q = lt + 1;
    const char16_t* close = nullptr;
    if (StartsWith(q, end, u"!--", 3)) {
        // The search starts after the opening mark, so the dashes of "<!-->" do not also count as
        // its close.
        close = FindText(q + 3, end, u"-->", 3);
        if (close == nullptr) {
            return TagKind::None;
        }
        *next = close + 3;
        return TagKind::Skipped;
    }
    if (q < end && *q == u'?') {
        close = FindText(q + 1, end, u"?>", 2);
        if (close == nullptr) {
            return TagKind::None;
        }
        *next = close + 2;
        return TagKind::Skipped;
    }
    // The first '>' ends the tag even between quotes, so an attribute value cannot hold a bare
    // one.
    close = FindUnit(q, end, u'>');
    if (close == nullptr) {
        return TagKind::None;
    }
    *next = close + 1;
    // Finding a '>' at or after q proves that q lies inside the text, so it can be read here.
    if (*q == u'!') {
        return TagKind::Skipped;
    }
    *content = q;
    *contentEnd = close;
    return TagKind::Element;
}

// ---- Node area ----

void* AllocZeroed(u64 bytes) {
    // Sizes arrive in 64 bits so that one too large is reported here before the cast can shorten
    // it.
    if (bytes > 0xFFFFFFFFu) {
        ReportPoolExhausted(GeneralPool());
    }
    return KvHeap::Alloc(GeneralPool(), static_cast<u32>(bytes), 1, KvAllocTag::General, 4, 1);
}

// Reserves bytes (20 or 8) at the end of the node area, zeroed; returns their offset.
u32 Reserve(KvXmlDoc* doc, u32 bytes) {
    // A full area is replaced by one of at least twice the size, which may move it: offsets stay
    // good, but pointers into it do not. The new space must be zero because CreateNode leaves the
    // next and child fields unwritten, and 0 there means none.
    if (doc->nodeAreaUsed + bytes > doc->nodeAreaCapacity) {
        u64 capacity = doc->nodeAreaCapacity;
        while (doc->nodeAreaUsed + bytes > capacity) {
            capacity *= 2;
        }
        u8* area = static_cast<u8*>(AllocZeroed(capacity));
        std::memcpy(area, doc->nodeArea, doc->nodeAreaUsed);
        KvHeap::FreePtr(GeneralPool(), doc->nodeArea);
        doc->nodeArea = area;
        doc->nodeAreaCapacity = static_cast<u32>(capacity);
    }
    const u32 offset = doc->nodeAreaUsed;
    doc->nodeAreaUsed += bytes;
    return offset;
}

void PutU32(KvXmlDoc* doc, u32 offset, u32 value) {
    std::memcpy(doc->nodeArea + offset, &value, 4);
}

// Field offsets within a node of the file.
constexpr u32 kNextField = 0;
constexpr u32 kChildField = 4;
constexpr u32 kNameField = 8;
constexpr u32 kTextField = 12;
// The attribute pairs start right after this field, at 20, so a node with 2 attributes takes 20 +
// 16 = 36 bytes.
constexpr u32 kCountField = 16;

u32 Limited(const char16_t* begin, const char16_t* stop) {
    // Cuts element names, attribute names and attribute values alike to the limit; the text of an
    // element does not pass through here.
    const ptrdiff_t n = stop - begin;
    return static_cast<u32>(n > KvXmlDoc::kNameLimit ? KvXmlDoc::kNameLimit : n);
}

// Creates a node from a start tag's content [p, end).
u32 CreateNode(KvXmlBuilder* b, const char16_t* p, const char16_t* end) {
    // The node is reserved before its attributes, and nothing else reserves room until they are
    // read, so the pairs follow it directly.
    const u32 node = Reserve(b->doc, KvXmlNode::kHeaderSize);

    p = SkipBlanks(p, end);
    const char16_t* name = p;
    while (p < end && !IsBlank(*p)) {
        ++p;
    }
    PutU32(b->doc, node + kNameField, KvXmlStringTable::Intern(&b->strings, name, Limited(name, p)));
    // Gives the node a text offset from the start; TextRun replaces it if the element turns out to
    // hold text.
    PutU32(b->doc, node + kTextField, KvXmlStringTable::Intern(&b->strings, u"", 0));

    u32 count = 0;
    for (;;) {
        p = SkipBlanks(p, end);
        // A slash where an attribute would begin ends the list.
        if (p >= end || *p == u'/') {
            break;
        }
        const char16_t* attribute = p;
        while (p < end && !IsBlank(*p) && *p != u'=') {
            ++p;
        }
        const u32 attributeLength = Limited(attribute, p);
        p = SkipBlanks(p, end);
        if (p < end && *p == u'=') {
            p = SkipBlanks(p + 1, end);
        }
        // The equals sign may be missing, but a value without its opening quote ends the list.
        // Pairs read before it are kept.
        if (p >= end || *p != u'"') {
            break;
        }
        const char16_t* value = p + 1;
        const char16_t* quote = FindUnit(value, end, u'"');
        if (quote == nullptr) {
            break;
        }
        const u32 nameOffset = KvXmlStringTable::Intern(&b->strings, attribute, attributeLength);
        const u32 valueOffset = KvXmlStringTable::Intern(&b->strings, value, Limited(value, quote));
        // Only a whole pair takes room, so the 20 + 8N walk stays in step.
        const u32 pair = Reserve(b->doc, KvXmlNode::kPairSize);
        PutU32(b->doc, pair, nameOffset);
        PutU32(b->doc, pair + 4, valueOffset);
        ++count;
        p = quote + 1;
    }
    // Written last because the number of whole pairs is known only after the loop.
    PutU32(b->doc, node + kCountField, count);
    return node;
}

// Needs an open element. The first child goes into the parent's child field, later ones into the
// next field of the child before: for children at 40 and 80, the parent points to 40 and node 40
// to 80. Remembering the last child saves walking the chain.
void AddChild(KvXmlBuilder* b, u32 node) {
    KvXmlOpenElement* parent = static_cast<KvXmlOpenElement*>(b->open.data) + (b->open.count - 1);
    if (parent->lastChild == 0) {
        PutU32(b->doc, parent->node + kChildField, node);
    } else {
        PutU32(b->doc, parent->lastChild + kNextField, node);
    }
    parent->lastChild = node;
}

void Push(KvXmlBuilder* b, u32 node) {
    const KvXmlOpenElement element = {node, 0};
    KvArray::Push(&b->open, &element);
}

// ---- Text ----

// Decodes the run [p, end) into out; returns the units written (at most end - p).
u32 DecodeRun(const char16_t* p, const char16_t* end, char16_t* out) {
    // Each step writes at most one unit for the one or more it reads, so room for the raw length
    // is enough: the 6 units of "a&lt;b" become the 3 of "a<b".
    char16_t* o = out;
    while (p < end) {
        const char16_t c = *p;
        // Decoded output is not read again, so "&amp;lt;" gives "&lt;" and not "<". An ampersand
        // that starts none of the five known names is kept as it stands.
        if (c == u'&') {
            if (StartsWith(p, end, u"&br;", 4)) {
                *o++ = u'\n';
                p += 4;
            } else if (StartsWith(p, end, u"&gt;", 4)) {
                *o++ = u'>';
                p += 4;
            } else if (StartsWith(p, end, u"&lt;", 4)) {
                *o++ = u'<';
                p += 4;
            } else if (StartsWith(p, end, u"&amp;", 5)) {
                *o++ = u'&';
                p += 5;
            } else if (StartsWith(p, end, u"&tab;", 5)) {
                *o++ = u'\t';
                p += 5;
            } else {
                *o++ = c;
                ++p;
            }
        } else if (c == u'\r') {
            // Both units of a CR LF pair are dropped, while a lone CR is kept.
            if (p + 1 < end && p[1] == u'\n') {
                p += 2;
            } else {
                *o++ = c;
                ++p;
            }
        } else if (c == u'\n' || c == u'\t') {
            // Bare line feeds and tabs are taken as layout of the file and dropped; text that
            // needs them writes &br; and &tab;.
            ++p;
        } else {
            *o++ = c;
            ++p;
        }
    }
    return static_cast<u32>(o - out);
}

// The text from the cursor to the next '<': when it holds more than blanks,
// it becomes the innermost open element's text. The cursor stops at the '<'.
void TextRun(KvXmlBuilder* b) {
    const char16_t* p = b->cursor;
    const char16_t* end = b->end;
    bool solid = false;
    while (p < end && *p != u'<') {
        solid = solid || !IsBlank(*p);
        ++p;
    }
    // A run of blanks leaves the element's text alone, but a later solid run replaces an earlier
    // one: "a", a child and then "c" leaves "c".
    if (solid) {
        const u32 raw = static_cast<u32>(p - b->cursor);
        // Nothing may be interned between this and CommitTail, since the decoded units are written
        // straight into the table's tail.
        char16_t* tail = KvXmlStringTable::ReserveTail(&b->strings, raw);
        const u32 n = DecodeRun(b->cursor, p, tail);
        const u32 text = KvXmlStringTable::CommitTail(&b->strings, n);
        const KvXmlOpenElement* inner = static_cast<const KvXmlOpenElement*>(b->open.data) + (b->open.count - 1);
        PutU32(b->doc, inner->node + kTextField, text);
    }
    b->cursor = p;
}

// Stops at the first 0 unit, so a terminator counted in length does not become part of the text.
u32 TextLength(const char16_t* text, u32 length) {
    u32 n = 0;
    while (n < length && text[n] != 0) {
        ++n;
    }
    return n;
}

}

// Parses the text in one pass into two growing areas, nodes and strings, tied together by offsets,
// then copies both behind a header into one new block, which the caller receives. The document
// serves as working space: its node area is allocated here, and is freed and cleared before the
// return.
u8* KvXmlBuilder::BuildCacheImage(KvXmlDoc* doc, const char16_t* text, u32 length, u32 revision, u32* bytes) {
    KvXmlBuilder builder;
    KvXmlBuilder* b = &builder;
    b->doc = doc;
    b->cursor = text;
    b->end = text + TextLength(text, length);
    doc->nodeArea = static_cast<u8*>(AllocZeroed(KvXmlDoc::kNodeAreaStart));
    doc->nodeAreaCapacity = KvXmlDoc::kNodeAreaStart;
    // Starting at 0 puts the root at offset 0, which is why 0 can stand for no child or sibling.
    doc->nodeAreaUsed = 0;
    KvXmlStringTable::Init(&b->strings);
    KvArray::Init(&b->open, 16, sizeof(KvXmlOpenElement));

    // The root: the first element tag, or an empty element when there is none.
    const char16_t* content = b->end;
    const char16_t* contentEnd = b->end;
    for (;;) {
        const char16_t* next = b->end;
        const TagKind kind = ReadTag(b->cursor, b->end, &content, &contentEnd, &next);
        b->cursor = next;
        if (kind != TagKind::Skipped) {
            if (kind == TagKind::None) {
                // Empty content makes CreateNode build a node without name or attributes, so the
                // image has a root even for an empty text.
                content = contentEnd = b->end;
            }
            break;
        }
    }
    Push(b, CreateNode(b, content, contentEnd));

    // Ends when an end tag closes the root, leaving anything after it unread, or when the text
    // runs out. Elements still open then need no repair, because their links were written as they
    // were met.
    while (b->open.count > 0) {
        TextRun(b);
        const char16_t* next = b->end;
        const TagKind kind = ReadTag(b->cursor, b->end, &content, &contentEnd, &next);
        if (kind == TagKind::None) {
            break;
        }
        b->cursor = next;
        if (kind == TagKind::Skipped) {
            continue;
        }
        const char16_t* first = SkipBlanks(content, contentEnd);
        if (first < contentEnd && *first == u'/') {
            // An end tag closes the innermost open element; its name is not compared.
            --b->open.count;
            continue;
        }
        const char16_t* last = contentEnd;
        while (last > first && IsBlank(last[-1])) {
            --last;
        }
        // Blanks before the '>' were trimmed, so "<a / >" counts too. The length test keeps
        // last[-1] inside the tag when its content is empty.
        const bool selfClosing = last - first > 1 && last[-1] == u'/';
        const u32 node = CreateNode(b, content, contentEnd);
        // Must come before the push, or the node would be on top of the stack and become its own
        // child.
        AddChild(b, node);
        if (!selfClosing) {
            Push(b, node);
        }
    }

    const u32 nodeBytes = doc->nodeAreaUsed;
    const u64 stringBytes = static_cast<u64>(b->strings.length) * 2;
    // Added up in 64 bits, so that AllocZeroed sees the true total. The string length counts
    // units, hence the doubling.
    const u64 total = KvXmlCacheHeader::kNodeAreaOffset + static_cast<u64>(nodeBytes) + stringBytes;
    u8* image = static_cast<u8*>(AllocZeroed(total));
    // The strings start right where the nodes end: 100 bytes of nodes put them 100 past the node
    // area's offset.
    const KvXmlCacheHeader header = {revision, KvXmlCacheHeader::kNodeAreaOffset,
                                     KvXmlCacheHeader::kNodeAreaOffset + nodeBytes};
    std::memcpy(image, &header, sizeof(header));
    std::memcpy(image + KvXmlCacheHeader::kNodeAreaOffset, doc->nodeArea, nodeBytes);
    std::memcpy(image + header.stringAreaOffset, b->strings.characters, static_cast<size_t>(stringBytes));
    *bytes = static_cast<u32>(total);

    KvArray::Free(&b->open);
    KvXmlStringTable::Free(&b->strings);
    KvHeap::FreePtr(GeneralPool(), doc->nodeArea);
    doc->nodeArea = nullptr;
    doc->nodeAreaCapacity = 0;
    doc->nodeAreaUsed = 0;
    return image;
}

// Scans only as far as the first element tag and builds nothing. A result of 0 has two meanings
// that found tells apart: no element at all, or one without a readable revision.
u32 KvXmlBuilder::ReadRevision(const char16_t* text, u32 length, bool* found) {
    const char16_t* p = text;
    const char16_t* end = text + TextLength(text, length);
    *found = false;
    for (;;) {
        const char16_t* content = nullptr;
        const char16_t* contentEnd = nullptr;
        const char16_t* next = end;
        const TagKind kind = ReadTag(p, end, &content, &contentEnd, &next);
        if (kind == TagKind::None) {
            return 0;
        }
        if (kind == TagKind::Skipped) {
            // Moving past the skipped tag also keeps a revision written inside a comment out of
            // the search below.
            p = next;
            continue;
        }
        *found = true;
        // The search runs from after the passed-over declarations up to the tag's '>'.
        const char16_t* key = FindText(p, contentEnd, u"revision=\"", 10);
        if (key == nullptr) {
            return 0;
        }
        const char16_t* number = key + 10;
        // The value must be closed before the tag's '>': revision="12" gives 12, while an unclosed
        // one gives 0.
        if (FindUnit(number, contentEnd, u'"') == nullptr) {
            return 0;
        }
        // Read as wcstoul reads it; the closing quote stops the digits.
        return ParseUnsignedW(number, nullptr, 10);
    }
}
