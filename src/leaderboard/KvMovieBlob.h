#pragma once
// The replay movie as it is stored in local movie files and cache files, and
// the upload packet that carries it, zlib-compressed, to and from the score
// server. Both are little-endian 32-bit words written and read byte by byte;
// movies come from outside the engine, so Parse checks every offset, size and
// string before anything reads them.

#include "core/KvTypes.h"

// The movie blob: a 76-byte header of 19 words, then the level name, the
// toggle stream, the mouse stream, the headline and the data strings.
struct KvMovieBlob {
    static constexpr u32 kHeaderBytes = 76;
    static constexpr u32 kVersion = 1;
    static constexpr u32 kFrameRate = 120;
    // Keys are at most 255, then the three mouse buttons.
    static constexpr u32 kMaxInputs = 258;
    // Larger movies are refused wherever they come from.
    static constexpr u32 kMaxBytes = 16u * 1024u * 1024u;

    // Header words, by index (byte offset = 4 x index).
    enum Word : u32 {
        kVersionWord = 0,
        kScore = 1,
        kSeed = 2,
        kInputCount = 3,
        kFrameCount = 4,
        kFrameRateWord = 5,
        kDataStringCount = 6,
        kToggleBits = 7,
        kMouseBits = 8,
        kLevelNameOffset = 9,
        kLevelNameBytes = 10,
        kToggleOffset = 11,
        kToggleBytes = 12,
        kMouseOffset = 13,
        kMouseBytes = 14,
        kHeadlineOffset = 15,
        kHeadlineBytes = 16,
        kDataOffset = 17,
        kDataBytes = 18,
        kWordCount = 19,
    };
    static_assert(kWordCount * 4 == kHeaderBytes, "movie header: 19 words");

    // What a movie is built from. Texts are UTF-16 and terminated; the data
    // strings are dataStringCount terminated strings back to back in
    // dataUnits units (terminators included).
    struct Parts {
        i32 score;
        u32 seed;
        u32 inputCount;
        u32 frameCount;
        const char16_t* levelName;
        const u8* toggle;
        u32 toggleBytes;
        u32 toggleBits;
        const u8* mouse;            // null without a mouse stream
        u32 mouseBytes;
        u32 mouseBits;
        const char16_t* headline;
        const char16_t* dataStrings;
        u32 dataUnits;
        u32 dataStringCount;
    };

    // A new blob on the C heap, its size in *size; null when it would pass kMaxBytes.
    static u8* Build(const Parts* parts, u32* size);
    // The header words of a well-formed version-1 movie of size bytes, in
    // words; false for anything else: too short or too large, another
    // version, a part outside the blob, a string without its terminator or
    // of an odd byte count, a data-string count that is not the number of
    // strings present, a stream with fewer bytes than its bits need, more
    // inputs than kMaxInputs.
    static bool Parse(const u8* blob, u32 size, u32 words[kWordCount]);
    static u32 ReadWord(const u8* bytes, u32 offset);
    static void WriteWord(u8* bytes, u32 offset, u32 value);
};

// The upload packet: {1, score, game id low word, game id high word,
// compressed bytes, movie bytes}, then the compressed movie.
struct KvUploadPacket {
    static constexpr u32 kHeaderBytes = 24;
    static constexpr u32 kVersion = 1;

    // A new packet on the C heap holding the compressed blob; null when
    // compression fails.
    static u8* Build(const u8* blob, u32 blobSize, i32 score, u32 gameIdLow, u32 gameIdHigh, u32* size);
    // A packet of size bytes is valid when its first word is 1 and its
    // compressed bytes + 24 equal size.
    static bool IsValid(const u8* packet, u32 size);
    // The movie of a valid packet, inflated into a new C-heap block of
    // exactly the packet's movie bytes; null when the packet is not valid,
    // the movie would pass KvMovieBlob::kMaxBytes, or inflation fails or
    // gives another size.
    static u8* Decode(const u8* packet, u32 size, u32* blobSize);
};

// "%08x%08x" of the high, then the low game-id word: 16 digits and a terminator.
void FormatGameId(u32 gameIdLow, u32 gameIdHigh, char16_t text[17]);
