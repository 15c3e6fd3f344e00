// Building and checking movie blobs and upload packets.

#include "leaderboard/KvMovieBlob.h"

#include "core/KvString.h"

#include <cstdlib>
#include <cstring>
#include <zlib.h>

namespace {

// Counts the terminator, so "ab" gives (2 + 1) * 2 = 6 bytes and an empty text still gives 2. A
// text part is therefore never zero bytes long, which Parse relies on.
u32 TextBytes(const char16_t* text) {
    return static_cast<u32>(LengthW(text) + 1) * 2;
}

// A part of bytes at offset lies inside a blob of size bytes.
bool Inside(u64 offset, u64 bytes, u64 size) {
    // Compares against what is left after offset instead of adding offset and bytes. With size 100
    // and offset 90, at most 10 bytes pass.
    return offset <= size && bytes <= size - offset;
}

u16 UnitAt(const u8* bytes, u32 offset) {
    // Puts the unit together from single bytes, low byte first, because a part may start at an odd
    // offset in the blob.
    return static_cast<u16>(bytes[offset] | (bytes[offset + 1] << 8));
}

// A UTF-16 text of an even, non-zero byte count whose last unit is its
// only terminator.
bool OneTerminatedText(const u8* blob, u32 offset, u32 bytes) {
    // The length tests come first: with fewer than 2 bytes, the offset of the last unit would
    // point before the text. The caller must already have checked that the range lies inside the
    // blob.
    if (bytes < 2 || bytes % 2 != 0 || UnitAt(blob, offset + bytes - 2) != 0) {
        return false;
    }
    for (u32 at = offset; at < offset + bytes - 2; at += 2) {
        if (UnitAt(blob, at) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

u32 KvMovieBlob::ReadWord(const u8* bytes, u32 offset) {
    // Each byte is widened to u32 before its shift. As a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<u32>(bytes[offset]) | static_cast<u32>(bytes[offset + 1]) << 8 |
           static_cast<u32>(bytes[offset + 2]) << 16 | static_cast<u32>(bytes[offset + 3]) << 24;
}

void KvMovieBlob::WriteWord(u8* bytes, u32 offset, u32 value) {
    bytes[offset] = static_cast<u8>(value);
    bytes[offset + 1] = static_cast<u8>(value >> 8);
    bytes[offset + 2] = static_cast<u8>(value >> 16);
    bytes[offset + 3] = static_cast<u8>(value >> 24);
}

u8* KvMovieBlob::Build(const Parts* parts, u32* size) {
    *size = 0;
    const u32 nameBytes = TextBytes(parts->levelName);
    // Without a mouse pointer, the byte count and, further down, the bit count are both stored as
    // 0, whatever parts says, so the header describes an empty stream.
    const u32 mouseBytes = parts->mouse != nullptr ? parts->mouseBytes : 0;
    const u32 headlineBytes = TextBytes(parts->headline);
    const u32 dataBytes = parts->dataUnits * 2;
    // The first operand is 64 bits wide, so the whole sum is, and it is compared with kMaxBytes
    // before being narrowed for the allocation.
    const u64 total = static_cast<u64>(kHeaderBytes) + nameBytes + parts->toggleBytes + mouseBytes + headlineBytes +
                      dataBytes;
    if (total > kMaxBytes) {
        return nullptr;
    }
    u8* blob = static_cast<u8*>(std::calloc(1, static_cast<size_t>(total)));
    if (blob == nullptr) {
        return nullptr;
    }
    u32 words[kWordCount] = {};
    words[kVersionWord] = kVersion;
    words[kScore] = static_cast<u32>(parts->score);
    words[kSeed] = parts->seed;
    words[kInputCount] = parts->inputCount;
    words[kFrameCount] = parts->frameCount;
    words[kFrameRateWord] = kFrameRate;
    words[kDataStringCount] = parts->dataStringCount;
    words[kToggleBits] = parts->toggleBits;
    words[kMouseBits] = mouseBytes != 0 ? parts->mouseBits : 0;

    u32 at = kHeaderBytes;
    // Appends one part at the running offset and records where it went. The order of the calls
    // below is the order in the blob: a level name "ab" lands at 76 with 6 bytes, so the toggle
    // stream starts at 82.
    auto place = [&](Word offsetWord, Word bytesWord, const void* data, u32 bytes) {
        words[offsetWord] = at;
        words[bytesWord] = bytes;
        // An empty part still gets an offset, but its data pointer may be null and must not reach
        // memcpy.
        if (bytes != 0) {
            std::memcpy(blob + at, data, bytes);
        }
        at += bytes;
    };
    place(kLevelNameOffset, kLevelNameBytes, parts->levelName != nullptr ? parts->levelName : u"", nameBytes);
    place(kToggleOffset, kToggleBytes, parts->toggle, parts->toggleBytes);
    place(kMouseOffset, kMouseBytes, parts->mouse, mouseBytes);
    place(kHeadlineOffset, kHeadlineBytes, parts->headline != nullptr ? parts->headline : u"", headlineBytes);
    place(kDataOffset, kDataBytes, parts->dataStrings, dataBytes);
    // The header is written last because place fills in the offsets and byte counts as it goes.
    for (u32 i = 0; i < kWordCount; ++i) {
        WriteWord(blob, 4 * i, words[i]);
    }
    *size = static_cast<u32>(total);
    return blob;
}

// Goes from the outside in: total size, header, part ranges, then contents, each step relying on
// the one before. words is filled early, so its values mean something only when the result is
// true.
bool KvMovieBlob::Parse(const u8* blob, u32 size, u32 words[kWordCount]) {
    if (blob == nullptr || size < kHeaderBytes || size > kMaxBytes) {
        return false;
    }
    for (u32 i = 0; i < kWordCount; ++i) {
        words[i] = ReadWord(blob, 4 * i);
    }
    if (words[kVersionWord] != kVersion || words[kInputCount] > kMaxInputs) {
        return false;
    }
    const Word kParts[][2] = {{kLevelNameOffset, kLevelNameBytes},
                              {kToggleOffset, kToggleBytes},
                              {kMouseOffset, kMouseBytes},
                              {kHeadlineOffset, kHeadlineBytes},
                              {kDataOffset, kDataBytes}};
    for (const auto& part : kParts) {
        // An empty part may carry any offset, since nothing is read from it. Any other part must
        // start behind the header.
        if (words[part[1]] != 0 && (words[part[0]] < kHeaderBytes || !Inside(words[part[0]], words[part[1]], size))) {
            return false;
        }
    }
    // A level name or headline of zero bytes got through the range loop but fails here; both need
    // at least a terminator.
    if (!OneTerminatedText(blob, words[kLevelNameOffset], words[kLevelNameBytes]) ||
        !OneTerminatedText(blob, words[kHeadlineOffset], words[kHeadlineBytes])) {
        return false;
    }
    // Stream bytes hold at least their bits; the reader never fetches past them.
    if ((static_cast<u64>(words[kToggleBits]) + 7) / 8 > words[kToggleBytes] ||
        (static_cast<u64>(words[kMouseBits]) + 7) / 8 > words[kMouseBytes] || words[kToggleBits] > 0x7FFFFFFFu ||
        words[kMouseBits] > 0x7FFFFFFFu) {
        return false;
    }
    // The data strings: every string terminated, as many as the count says.
    const u32 dataOffset = words[kDataOffset];
    const u32 dataBytes = words[kDataBytes];
    if (dataBytes % 2 != 0) {
        return false;
    }
    // Counts terminators: "a" and "bc" back to back take 5 units, or 10 bytes, and give 2 strings.
    // An empty block gives 0, so its count word must be 0 too.
    u32 strings = 0;
    for (u32 at = 0; at < dataBytes; at += 2) {
        if (UnitAt(blob, dataOffset + at) == 0) {
            ++strings;
        }
    }
    // Text after the last terminator would not show up in the count, so the block has to end on
    // one.
    if (dataBytes != 0 && UnitAt(blob, dataOffset + dataBytes - 2) != 0) {
        return false;
    }
    return strings == words[kDataStringCount];
}

// ---- Upload packet ----

u8* KvUploadPacket::Build(const u8* blob, u32 blobSize, i32 score, u32 gameIdLow, u32 gameIdHigh, u32* size) {
    *size = 0;
    // bound goes into compress as the room available, worst case, and comes out as the bytes
    // really used. The header can only be written after that.
    uLongf bound = compressBound(blobSize);
    u8* packet = static_cast<u8*>(std::malloc(kHeaderBytes + bound));
    if (packet == nullptr) {
        return nullptr;
    }
    if (compress(packet + kHeaderBytes, &bound, blob, blobSize) != Z_OK) {
        std::free(packet);
        return nullptr;
    }
    KvMovieBlob::WriteWord(packet, 0, kVersion);
    KvMovieBlob::WriteWord(packet, 4, static_cast<u32>(score));
    KvMovieBlob::WriteWord(packet, 8, gameIdLow);
    KvMovieBlob::WriteWord(packet, 12, gameIdHigh);
    KvMovieBlob::WriteWord(packet, 16, static_cast<u32>(bound));
    KvMovieBlob::WriteWord(packet, 20, blobSize);
    *size = kHeaderBytes + static_cast<u32>(bound);
    return packet;
}

bool KvUploadPacket::IsValid(const u8* packet, u32 size) {
    if (packet == nullptr || size < kHeaderBytes) {
        return false;
    }
    const u64 compressed = KvMovieBlob::ReadWord(packet, 16);
    return KvMovieBlob::ReadWord(packet, 0) == kVersion && compressed + kHeaderBytes == size;
}

u8* KvUploadPacket::Decode(const u8* packet, u32 size, u32* blobSize) {
    *blobSize = 0;
    if (!IsValid(packet, size)) {
        return nullptr;
    }
    const u32 movieBytes = KvMovieBlob::ReadWord(packet, 20);
    // This size comes from the packet itself, so it is limited before it decides how much to
    // allocate.
    if (movieBytes == 0 || movieBytes > KvMovieBlob::kMaxBytes) {
        return nullptr;
    }
    u8* blob = static_cast<u8*>(std::malloc(movieBytes));
    if (blob == nullptr) {
        return nullptr;
    }
    uLongf length = movieBytes;
    // length goes in as the room in blob and comes out as the bytes inflated. A shorter movie is
    // refused as well, so no part of the block is left unwritten.
    if (uncompress(blob, &length, packet + kHeaderBytes, size - kHeaderBytes) != Z_OK || length != movieBytes) {
        std::free(blob);
        return nullptr;
    }
    *blobSize = movieBytes;
    // The caller frees the block. Only its length was checked here; the contents still have to go
    // through KvMovieBlob::Parse.
    return blob;
}

void FormatGameId(u32 gameIdLow, u32 gameIdHigh, char16_t text[17]) {
    // High word 0x1 and low word 0xAB give "00000001000000ab".
    FormatW(text, 17, u"%08x%08x", gameIdHigh, gameIdLow);
}
