// The bit streams against hand-packed bytes, round trips, the chunk boundary
// and damaged data.

#include "leaderboard/KvBitStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Packs lists of values with the writer, checks the bytes and the exact bit count, and feeds
// packed data to the reader, which must return the values or fail cleanly at the end. A value is
// cut into groups of width bits, lowest payload first, and the top bit of a group says that
// another follows; width 3 thus carries two payload bits and width 4 three. Write runs the whole
// writer sequence and returns a Written. The bit count travels with the bytes because zero padding
// in the last byte would otherwise read as further zeros.
struct Written {
    std::vector<u8> bytes;
    u32 bits;
};

Written Write(i32 width, const std::vector<u32>& values) {
    KvBitStream s;
    KvBitWriter::Begin(&s, width);
    for (u32 v : values) KvBitWriter::WriteVarUInt(&s, v);
    // Whole bytes leave the accumulator during writing, so only a part byte can remain. Width 4
    // with {8} makes exactly 8 bits and needs no flush; width 3 with {3} leaves 3 bits that would
    // be missing from the copy.
    if (s.bitsHeld > 0) KvBitWriter::Flush(&s);
    Written w;
    w.bits = KvBitWriter::TotalBits(&s);
    // CopyBytes gets only a pointer, so the room must be made first. Release comes last because it
    // drops the chunks the bytes are copied from.
    w.bytes.resize(KvBitWriter::TotalBytes(&s));
    KvBitWriter::CopyBytes(&s, w.bytes.data());
    KvBitWriter::Release(&s);
    return w;
}

struct EncodeCase {
    const char* name;
    i32 width;
    std::vector<u32> values;
    std::vector<u8> bytes;
    u32 bits;
};

TEST(KvBitStream, EncodesHandPackedGroups) {
    // Groups fill each byte from bit 0 upwards. At width 3, 5 splits into payloads 01 and 01,
    // giving 101 and then 001, which together are 001101 or 0x0D. At width 4, 32 payload bits need
    // eleven groups of three, hence 44 bits in 6 bytes.
    const EncodeCase kCases[] = {
        {"w4 0: one group 0000", 4, {0}, {0x00}, 4},
        {"w4 7: one group 0111", 4, {7}, {0x07}, 4},
        {"w4 8: 1000 then 0001", 4, {8}, {0x18}, 8},
        // Ten groups 1111, then 0011 for bits 30 and 31.
        {"w4 0xFFFFFFFF", 4, {0xFFFFFFFFu}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03}, 44},
        {"w4 8, 0, 7", 4, {8, 0, 7}, {0x18, 0x70}, 16},
        {"w3 5: 101 then 001", 3, {5}, {0x0D}, 6},
        {"w3 3: one group 011", 3, {3}, {0x03}, 3},
        {"w3 4: 100 then 001", 3, {4}, {0x0C}, 6},
        // 001, 010, 011 packed from bit 0: 0xD1 and one more bit 0.
        {"w3 1, 2, 3 across a byte", 3, {1, 2, 3}, {0xD1, 0x00}, 9},
        // 2^31 at w3: fifteen groups 100 (payload 0), then 010 -> 48 bits.
        {"w3 2^31", 3, {0x80000000u}, {0x24, 0x49, 0x92, 0x24, 0x49, 0x52}, 48},
    };
    for (const EncodeCase& c : kCases) {
        const Written w = Write(c.width, c.values);
        EXPECT_EQ(w.bytes, c.bytes) << c.name;
        // Padding is not counted: 1, 2, 3 at width 3 fill two bytes but report 9 bits.
        EXPECT_EQ(w.bits, c.bits) << c.name;
    }
}

TEST(KvBitStream, RoundTripsAndEndsAfterTheLastValue) {
    // The values lie on both sides of the points where a group is added: 3 and 4 at width 3, 7 and
    // 8 or 63 and 64 at width 4. The 0 after the longest value shows that the reader stops at the
    // right bit.
    const std::vector<u32> kValues = {0, 1, 2, 3, 4, 7, 8, 63, 64, 12345, 0x80000000u, 0xFFFFFFFFu, 0, 5};
    for (i32 width : {3, 4}) {
        const Written w = Write(width, kValues);
        KvBitStream r;
        KvBitReader::Open(&r, w.bytes.data(), static_cast<i32>(w.bytes.size()), static_cast<i32>(w.bits), width);
        for (size_t i = 0; i < kValues.size(); ++i) {
            EXPECT_EQ(r.endFlag, 0) << "width " << width << " before value " << i;
            u32 v = 0;
            ASSERT_TRUE(KvBitReader::Read(&r, &v)) << "width " << width << " value " << i;
            EXPECT_EQ(v, kValues[i]) << "width " << width << " value " << i;
        }
        // Reading the last value raises the flag itself, so a caller can loop on it without a
        // failed read first.
        EXPECT_EQ(r.endFlag, 1) << width;
        u32 v = 99;
        EXPECT_FALSE(KvBitReader::Read(&r, &v));
        // A failed read clears the output, here from 99 to 0.
        EXPECT_EQ(v, 0u);
    }
}

TEST(KvBitStream, OneValueZeroIsFourBitsInOneByte) {
    const Written w = Write(4, {0});
    ASSERT_EQ(w.bytes.size(), 1u);
    KvBitStream r;
    // One byte, 4 valid bits, width 4. With 8 valid bits the upper half would count as a second
    // value 0.
    KvBitReader::Open(&r, w.bytes.data(), 1, 4, 4);
    EXPECT_EQ(KvBitReader::ReadVarUInt(&r), 0u);
    EXPECT_EQ(r.endFlag, 1);
}

TEST(KvBitStream, FlushCountsOnlyTheHeldBits) {
    KvBitStream s;
    KvBitWriter::Begin(&s, 3);
    KvBitWriter::WriteVarUInt(&s, 5);
    EXPECT_EQ(s.bitsHeld, 6);
    EXPECT_EQ(s.accumulator, 0x0Du);
    KvBitWriter::Flush(&s);
    EXPECT_EQ(s.firstChunk->bytesUsed, 1u);
    // The byte is stored whole, but the count grows by 6 and not 8, which lets a reader stop
    // before the two padding bits.
    EXPECT_EQ(s.firstChunk->bitsStored, 6u);
    EXPECT_EQ(s.bitsHeld, 0);
    // Copied out now, because Release frees the chunk that holds it.
    const u8 byte = s.firstChunk->data[0];
    KvBitWriter::Release(&s);
    EXPECT_EQ(s.firstChunk, nullptr);

    KvBitStream r;
    KvBitReader::Open(&r, &byte, 1, 6, 3);
    EXPECT_EQ(KvBitReader::ReadVarUInt(&r), 5u);
    EXPECT_EQ(r.endFlag, 1);
}

TEST(KvBitStream, ExactlyOneChunkFullThenASecond) {
    KvBitStream s;
    KvBitWriter::Begin(&s, 4);
    // Two values of 7 make one byte 0x77.
    for (u32 i = 0; i < 2 * KvBitChunk::kCapacity; ++i) KvBitWriter::WriteVarUInt(&s, 7);
    EXPECT_EQ(s.firstChunk->bytesUsed, KvBitChunk::kCapacity);
    // A full chunk does not bring a new one with it; the next is added when a byte has to be
    // stored.
    EXPECT_EQ(s.firstChunk->next, nullptr);
    KvBitWriter::WriteVarUInt(&s, 1);
    EXPECT_EQ(s.firstChunk->next, nullptr);   // 4 bits held, no byte yet
    KvBitWriter::WriteVarUInt(&s, 2);
    ASSERT_NE(s.firstChunk->next, nullptr);
    EXPECT_EQ(s.currentChunk, s.firstChunk->next);
    EXPECT_EQ(s.currentChunk->bytesUsed, 1u);
    // The last write completed a byte, so nothing is held and the totals are right without a
    // flush.
    EXPECT_EQ(KvBitWriter::TotalBits(&s), 8u * (KvBitChunk::kCapacity + 1));

    std::vector<u8> bytes(KvBitWriter::TotalBytes(&s));
    ASSERT_EQ(bytes.size(), KvBitChunk::kCapacity + 1);
    KvBitWriter::CopyBytes(&s, bytes.data());
    EXPECT_EQ(bytes[0], 0x77);
    EXPECT_EQ(bytes[KvBitChunk::kCapacity - 1], 0x77);
    // The first value takes the low half: 1 and then 2 give 0x21.
    EXPECT_EQ(bytes[KvBitChunk::kCapacity], 0x21);
    KvBitWriter::Release(&s);
}

struct DamageCase {
    const char* name;
    i32 width;
    std::vector<u8> bytes;
    i32 totalBits;
};

TEST(KvBitStream, DamagedDataEndsWithoutReadingPastIt) {
    // A 32-bit value needs at most 11 groups at width 4 and 16 at width 3. The 64 bits of the
    // endless cases hold 16 and 21 whole groups, so the chain runs past that limit before the data
    // ends.
    const DamageCase kCases[] = {
        // 1000 then 1000: the value goes on past the stream's 8 bits.
        {"cut short inside the bits", 4, {0x88}, 8},
        // The total claims more bits than the one byte holds.
        {"total beyond the bytes", 4, {0x88}, 16},
        // Continuation bits for ever: more groups than 32 bits need.
        {"endless continuation w4", 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 64},
        {"endless continuation w3", 3, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 64},
        {"no data at all", 4, {}, 12},
    };
    for (const DamageCase& c : kCases) {
        // The bytes sit in a block of their own size so that a read past
        // them is caught.
        std::vector<u8> data(c.bytes);
        KvBitStream r;
        KvBitReader::Open(&r, data.empty() ? nullptr : data.data(), static_cast<i32>(data.size()), c.totalBits,
                          c.width);
        u32 v = 1;
        EXPECT_FALSE(KvBitReader::Read(&r, &v)) << c.name;
        // Failure must raise the flag even where claimed bits remain, as with 16 bits over one
        // byte; a loop on the flag would otherwise not end.
        EXPECT_EQ(r.endFlag, 1) << c.name;
        EXPECT_LE(r.bytePosition, static_cast<i32>(data.size())) << c.name;
        EXPECT_FALSE(KvBitReader::Read(&r, &v)) << c.name;
    }
}

TEST(KvBitStream, PeekLeavesTheReaderWhereItWas) {
    // 9 takes two groups, 1001 and 0001, so a peek has to restore the position across more than
    // one group.
    const Written w = Write(4, {9, 3});
    KvBitStream r;
    KvBitReader::Open(&r, w.bytes.data(), static_cast<i32>(w.bytes.size()), static_cast<i32>(w.bits), 4);
    u32 v = 0;
    ASSERT_TRUE(KvBitReader::Peek(&r, &v));
    EXPECT_EQ(v, 9u);
    ASSERT_TRUE(KvBitReader::Peek(&r, &v));
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(KvBitReader::ReadVarUInt(&r), 9u);
    ASSERT_TRUE(KvBitReader::Peek(&r, &v));
    EXPECT_EQ(v, 3u);
    // Peeking at the last value leaves the flag down; only the read that consumes it raises the
    // flag.
    EXPECT_EQ(r.endFlag, 0);
    EXPECT_EQ(KvBitReader::ReadVarUInt(&r), 3u);
    EXPECT_FALSE(KvBitReader::Peek(&r, &v));
    EXPECT_EQ(r.endFlag, 1);

    // An empty stream is at its end at the first peek.
    KvBitStream empty;
    KvBitReader::Open(&empty, nullptr, 0, 0, 4);
    EXPECT_FALSE(KvBitReader::Peek(&empty, &v));
    EXPECT_EQ(empty.endFlag, 1);
}

}  // namespace
