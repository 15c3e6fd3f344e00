#pragma once
// Parses the engine's XML dialect from UTF-16 text into the bytes of a cache
// file (the layout described in KvXmlDoc.h).
//
// The dialect: the first element is the root; element text is decoded (the
// entities &br; &gt; &lt; &amp; &tab; and the dropping of raw line breaks and
// tabs), attribute values are kept as written; only the nesting depth is
// counted, closing names are not compared; a tag whose last non-blank
// character is '/' closes itself, and a name runs to the first blank, so
// <b/> is named "b/". Declarations (<?...?>), comments (<!--...-->) and other
// <!...> tags are skipped. Text after the root's end is ignored; a text that
// ends inside an element, or inside a tag, ends the tree there.

#include "core/KvArray.h"
#include "core/KvTypes.h"
#include "gamedata/KvXmlStringTable.h"

struct KvXmlDoc;

struct KvXmlBuilder {
    KvXmlDoc* doc;                 // its node area grows while building
    KvXmlStringTable strings;
    KvArray open;                  // KvXmlOpenElement, innermost last
    const char16_t* cursor;
    const char16_t* end;

    // Builds the cache file bytes for text[0, length) (a 0 unit ends the text
    // early) with the given revision. Returns a General Pool block (high end,
    // tag 1) of *bytes bytes, owned by the caller. The doc's node area is used
    // and freed again.
    static u8* BuildCacheImage(KvXmlDoc* doc, const char16_t* text, u32 length, u32 revision, u32* bytes);

    // The revision written in the root's start tag: the decimal number in
    // the first revision="..." before the tag's '>' (declarations and
    // comments in front are passed over); 0 without one. *found tells
    // whether the text held the whole start tag, that is whether a longer
    // text could still change the answer.
    static u32 ReadRevision(const char16_t* text, u32 length, bool* found);
};
