// The movie blob's layout byte by byte, the checks that refuse damaged
// movies, the upload packet and the game id text.

#include "leaderboard/KvMovieBlob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Builds one small movie from fixed parts and compares it with bytes worked out by hand, then
// damages copies of that blob, or of the upload packet wrapped round it, and expects Parse or
// Decode to refuse them. The fixed offsets in the damage cases, such as 87 for the headline, hold
// only while SampleParts stays as it is. Buffers returned by the two Build functions and by Decode
// are released here with std::free. The last test edits blobs at random and checks the bounds of
// those that Parse still accepts.
std::vector<u8> Build(const KvMovieBlob::Parts& parts) {
    u32 size = 0;
    u8* blob = KvMovieBlob::Build(&parts, &size);
    std::vector<u8> out(blob, blob + size);
    std::free(blob);
    return out;
}

const u8 kToggle[] = {0x18, 0x70, 0x05};
// The literal's own terminator closes the second string, so the array holds five units: a, NUL, b,
// c, NUL.
const char16_t kData[] = u"a\0bc";

// The pointers refer to static arrays and literals, so the returned copy stays usable. Fields not
// set here are zero from the initializer, which is how the sample comes to have no mouse stream.
KvMovieBlob::Parts SampleParts() {
    KvMovieBlob::Parts p = {};
    p.score = -7;
    p.seed = 0xCAFEF00D;
    p.inputCount = 6;
    p.frameCount = 321;
    p.levelName = u"lv1";
    p.toggle = kToggle;
    p.toggleBytes = 3;
    // 20 bits need (20 + 7) / 8 = 3 bytes, which is just what toggleBytes gives; 25 bits would
    // need a fourth.
    p.toggleBits = 20;
    p.headline = u"Hi";
    p.dataStrings = kData;
    // Counts 16-bit units with both terminators, so the strings take 10 bytes in the blob.
    p.dataUnits = 5;
    p.dataStringCount = 2;
    return p;
}

// The index counts words while ReadWord takes a byte offset, hence the factor of 4.
u32 Word(const std::vector<u8>& b, u32 index) {
    return KvMovieBlob::ReadWord(b.data(), 4 * index);
}

TEST(KvMovieBlob, LayoutIsByteExact) {
    const std::vector<u8> blob = Build(SampleParts());
    // 76 header + "lv1" 8 + toggles 3 + no mouse + "Hi" 6 + "a","bc" 10.
    ASSERT_EQ(blob.size(), 103u);
    // The offsets are running sums from the 19 header words: 76 + 8 = 84, + 3 = 87, + 0 = 87, + 6
    // = 93, + 10 = 103. The empty mouse stream still gets the running offset. Nothing is padded,
    // so the headline's 16-bit text starts at the odd byte 87. The 120 is not among the parts;
    // Build supplies it.
    const u32 expected[KvMovieBlob::kWordCount] = {
        1, 0xFFFFFFF9u, 0xCAFEF00D, 6, 321, 120, 2, 20, 0,   // version .. mouse bits
        76, 8,                                                // level name
        84, 3,                                                // toggles
        87, 0,                                                // no mouse stream
        87, 6,                                                // headline
        93, 10,                                               // data strings
    };
    for (u32 i = 0; i < KvMovieBlob::kWordCount; ++i) EXPECT_EQ(Word(blob, i), expected[i]) << "word " << i;
    EXPECT_EQ(blob[0], 1);   // little-endian
    EXPECT_EQ(blob[8], 0x0D);
    EXPECT_EQ(std::vector<u8>(blob.begin() + 76, blob.begin() + 84),
              (std::vector<u8>{'l', 0, 'v', 0, '1', 0, 0, 0}));
    EXPECT_EQ(std::vector<u8>(blob.begin() + 84, blob.begin() + 87), (std::vector<u8>{0x18, 0x70, 0x05}));
    EXPECT_EQ(std::vector<u8>(blob.begin() + 93, blob.end()),
              (std::vector<u8>{'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0}));
    u32 words[KvMovieBlob::kWordCount];
    EXPECT_TRUE(KvMovieBlob::Parse(blob.data(), static_cast<u32>(blob.size()), words));
}

struct DamageCase {
    const char* name;
    std::function<void(std::vector<u8>&)> damage;
};

// Writes in place without growing the vector, so the blob must still contain the whole word.
void SetWord(std::vector<u8>& b, u32 index, u32 value) {
    KvMovieBlob::WriteWord(b.data(), 4 * index, value);
}

TEST(KvMovieBlob, ParseRefusesDamagedMovies) {
    using B = KvMovieBlob;
    // Worked numbers: data strings 93 + 12 = 105 pass the 103-byte end; toggle offset 0xFFFFFFFE +
    // 3 is 1 in 32 bits; toggle offset 8 lies within the blob but below the 76-byte header; 25
    // toggle bits need 4 bytes and there are 3. Byte 101 is the low half of the last terminator,
    // since the ten data bytes start at 93.
    const DamageCase kCases[] = {
        {"version 2", [](std::vector<u8>& b) { SetWord(b, B::kVersionWord, 2); }},
        {"header cut short", [](std::vector<u8>& b) { b.resize(75); }},
        {"data strings past the end", [](std::vector<u8>& b) { SetWord(b, B::kDataBytes, 12); }},
        {"offset past the end", [](std::vector<u8>& b) { SetWord(b, B::kHeadlineOffset, 200); }},
        {"offset wraps in 32 bits", [](std::vector<u8>& b) { SetWord(b, B::kToggleOffset, 0xFFFFFFFEu); }},
        {"offset inside the header", [](std::vector<u8>& b) { SetWord(b, B::kToggleOffset, 8); }},
        {"odd level name bytes", [](std::vector<u8>& b) { SetWord(b, B::kLevelNameBytes, 7); }},
        {"level name without its terminator", [](std::vector<u8>& b) { SetWord(b, B::kLevelNameBytes, 6); }},
        {"no level name", [](std::vector<u8>& b) { SetWord(b, B::kLevelNameBytes, 0); }},
        {"headline with a NUL inside", [](std::vector<u8>& b) { b[87] = 0; }},
        {"more data strings than present", [](std::vector<u8>& b) { SetWord(b, B::kDataStringCount, 3); }},
        {"fewer data strings than present", [](std::vector<u8>& b) { SetWord(b, B::kDataStringCount, 1); }},
        {"last data string unterminated", [](std::vector<u8>& b) { b[101] = 'd'; }},
        {"toggle bytes short of the bits", [](std::vector<u8>& b) { SetWord(b, B::kToggleBits, 25); }},
        {"mouse bits without bytes", [](std::vector<u8>& b) { SetWord(b, B::kMouseBits, 1); }},
        {"too many inputs", [](std::vector<u8>& b) { SetWord(b, B::kInputCount, 259); }},
    };
    for (const DamageCase& c : kCases) {
        std::vector<u8> blob = Build(SampleParts());
        c.damage(blob);
        // A block of exactly the damaged size, so that any read past it is caught.
        std::vector<u8> exact(blob);
        u32 words[KvMovieBlob::kWordCount];
        EXPECT_FALSE(KvMovieBlob::Parse(exact.data(), static_cast<u32>(exact.size()), words)) << c.name;
    }
    std::vector<u8> blob = Build(SampleParts());
    // The accepted side of the input limit: with 258 the same blob parses, so the 259 case above
    // is refused for its count alone.
    SetWord(blob, KvMovieBlob::kInputCount, 258);
    u32 words[KvMovieBlob::kWordCount];
    EXPECT_TRUE(KvMovieBlob::Parse(blob.data(), static_cast<u32>(blob.size()), words)) << "255 keys + 3 buttons";
}

TEST(KvUploadPacket, RoundTripAndHeader) {
    const std::vector<u8> blob = Build(SampleParts());
    u32 size = 0;
    // The low half of the game id is passed before the high half, and the packet keeps that order
    // at bytes 8 and 12.
    u8* packet = KvUploadPacket::Build(blob.data(), static_cast<u32>(blob.size()), 42, 0x89abcdef, 0x01234567, &size);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(KvMovieBlob::ReadWord(packet, 0), 1u);
    EXPECT_EQ(KvMovieBlob::ReadWord(packet, 4), 42u);
    EXPECT_EQ(KvMovieBlob::ReadWord(packet, 8), 0x89abcdefu);
    EXPECT_EQ(KvMovieBlob::ReadWord(packet, 12), 0x01234567u);
    // The word at 16 counts the compressed bytes that follow the 24-byte header; the word at 20 is
    // the movie's size once inflated.
    EXPECT_EQ(KvMovieBlob::ReadWord(packet, 16) + 24, size);
    EXPECT_EQ(KvMovieBlob::ReadWord(packet, 20), blob.size());
    EXPECT_TRUE(KvUploadPacket::IsValid(packet, size));
    u32 blobSize = 0;
    u8* back = KvUploadPacket::Decode(packet, size, &blobSize);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<u8>(back, back + blobSize), blob);
    std::free(back);
    std::free(packet);
}

TEST(KvUploadPacket, DecodeRefusesBadPackets) {
    const std::vector<u8> blob = Build(SampleParts());
    u32 size = 0;
    u8* built = KvUploadPacket::Build(blob.data(), static_cast<u32>(blob.size()), 1, 0, 0, &size);
    // A vector copy lets the malloc'd packet go at once and gives each case an undamaged start.
    const std::vector<u8> good(built, built + size);
    std::free(built);

    struct Case {
        const char* name;
        std::function<void(std::vector<u8>&)> damage;
    };
    // The size word must match the packet length exactly, so one byte more or less is refused. 23
    // bytes is one short of the header. Bytes 26 and 30 lie behind the header, so garbling them
    // leaves the header words intact and the refusal has to come from the compressed data.
    const Case kCases[] = {
        {"first word 2", [](std::vector<u8>& p) { KvMovieBlob::WriteWord(p.data(), 0, 2); }},
        {"one byte more than the size word", [](std::vector<u8>& p) { p.push_back(0); }},
        {"one byte less", [](std::vector<u8>& p) { p.pop_back(); }},
        // 0xFFFFFFF0 + 24 wraps to 8 in 32 bits: an 8-byte reply must not pass.
        {"size word wraps", [](std::vector<u8>& p) {
             // The word must be written before the resize, because offset 16 lies outside an
             // 8-byte packet.
             KvMovieBlob::WriteWord(p.data(), 16, 0xFFFFFFF0u);
             p.resize(8);
         }},
        {"shorter than the header", [](std::vector<u8>& p) { p.resize(23); }},
        {"movie bytes one more than inflated", [](std::vector<u8>& p) {
             KvMovieBlob::WriteWord(p.data(), 20, KvMovieBlob::ReadWord(p.data(), 20) + 1);
         }},
        {"movie bytes one less", [](std::vector<u8>& p) {
             KvMovieBlob::WriteWord(p.data(), 20, KvMovieBlob::ReadWord(p.data(), 20) - 1);
         }},
        {"movie bytes huge", [](std::vector<u8>& p) { KvMovieBlob::WriteWord(p.data(), 20, 0xFFFFFFFFu); }},
        {"compressed bytes garbled", [](std::vector<u8>& p) { p[26] ^= 0x5A; p[30] ^= 0xFF; }},
    };
    for (const Case& c : kCases) {
        std::vector<u8> p(good);
        c.damage(p);
        std::vector<u8> exact(p);
        // Starts non-zero so that the check for 0 shows Decode clearing the size when it refuses.
        u32 blobSize = 77;
        u8* out = KvUploadPacket::Decode(exact.data(), static_cast<u32>(exact.size()), &blobSize);
        EXPECT_EQ(out, nullptr) << c.name;
        EXPECT_EQ(blobSize, 0u) << c.name;
        // Does nothing for the expected null, and releases the buffer if a case is wrongly
        // accepted.
        std::free(out);
    }
}

TEST(KvUploadPacket, GameIdTextIsHighWordFirst) {
    // Sixteen hex digits and the terminator.
    char16_t text[17];
    FormatGameId(0x89abcdef, 0x01234567, text);
    EXPECT_EQ(std::u16string(text), u"0123456789abcdef");
    FormatGameId(5, 0, text);
    EXPECT_EQ(std::u16string(text), u"0000000000000005");
}

}  // namespace

namespace {

// Random damage to a good movie: every read stays inside the bytes given
// (the sanitizers watch), and what Parse accepts keeps its parts inside.
TEST(KvMovieBlob, RandomDamageNeverReadsOutside) {
    const std::vector<u8> good = Build(SampleParts());
    // A fixed seed repeats the same rounds on each run, so a failure can be reproduced.
    u32 state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after very few steps (bit 0 simply
        // alternates), so they are dropped before the small remainders are taken.
        return state >> 8;
    };
    for (i32 round = 0; round < 3000; ++round) {
        std::vector<u8> blob(good);
        const u32 edits = 1 + next() % 4;
        for (u32 e = 0; e < edits; ++e) {
            const u32 at = next() % blob.size();
            // Header words get small values often, so offsets land nearby.
            blob[at] = at < KvMovieBlob::kHeaderBytes && next() % 2 == 0 ? static_cast<u8>(next() % 120)
                                                                         : static_cast<u8>(next());
        }
        // The + 1 makes the full length possible as well as 0, so the range is 0 to 103 bytes.
        if (next() % 4 == 0) blob.resize(next() % (blob.size() + 1));
        // Shrinking a vector keeps its old block, where a read of the cut-off tail could go
        // unnoticed; the copy has a block of its own.
        std::vector<u8> exact(blob);
        u32 w[KvMovieBlob::kWordCount];
        if (KvMovieBlob::Parse(exact.empty() ? nullptr : exact.data(), static_cast<u32>(exact.size()), w)) {
            // Sums are made in 64 bits, since two 32-bit header words could wrap and look small.
            const u64 size = exact.size();
            EXPECT_LE(static_cast<u64>(w[KvMovieBlob::kLevelNameOffset]) + w[KvMovieBlob::kLevelNameBytes], size);
            EXPECT_LE(static_cast<u64>(w[KvMovieBlob::kDataOffset]) + w[KvMovieBlob::kDataBytes], size);
            EXPECT_LE((static_cast<u64>(w[KvMovieBlob::kToggleBits]) + 7) / 8, w[KvMovieBlob::kToggleBytes]);
        }
    }
}

}  // namespace
