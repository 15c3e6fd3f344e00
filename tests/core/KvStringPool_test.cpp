// The name hash and the interned string pool.

#include "core/KvStringPool.h"

#include "core/KvString.h"
#include "KvCoreTestPool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Pins the name hash to worked values and then takes string pools through Init, Intern and Free.
// Intern stores a text with its terminator in one shared character buffer and returns its offset
// in 16-bit units, or the earlier offset if the same text is already there. An index of hash and
// offset entries backs the lookup, and the tests include different texts with equal hashes.
TEST(NameHash, WorkedValues) {
    struct Case {
        const char16_t* text;
        u32 hash;
    };
    // Worked by hand from h = ror(h, 6) ^ (u16)(c - 'A'); the names also in an
    // independent script.
    const Case kCases[] = {
        {u"", 0},
        {u"A", 0},
        {u"B", 1},
        {u"AB", 1},
        {u"BA", 0x04000000},
        {u"0", 0x0000FFEF},            // below 'A': a 16-bit value, not sign-extended
        {u"frame", 0xB20C6524},
        {u"empty", 0xCEFB2438},
        {u"lev2levBase", 0x8675E739},
        {u"snd", 0xB7200023},
    };
    // In "BA" the B gives 1, rotating right by 6 moves that bit to 0x04000000, and the A adds
    // nothing. In "AB" the leading A leaves 0, so only the 1 of B remains.
    for (const Case& c : kCases) {
        EXPECT_EQ(NameHash(c.text), c.hash) << std::u16string(c.text).size() << " units";
    }
    EXPECT_EQ(NameHash(u"frameXYZ", 5), 0xB20C6524u);
    EXPECT_EQ(NameHash(u"ab", 10), NameHash(u"ab")) << "a terminator ends the count early";
    EXPECT_EQ(NameHash(nullptr), 0u);
}

using KvStringPoolTest = KvCoreTestPool;

const char16_t* At(const KvStringPool& p, u32 offset) {
    // Goes through the current characters pointer on each call, so an offset stays usable after
    // the pool has grown.
    return p.characters + offset;
}

TEST_F(KvStringPoolTest, EqualStringsShareOneOffset) {
    KvStringPool p;
    KvStringPool::Init(&p);
    EXPECT_EQ(p.capacity, 1);
    EXPECT_EQ(p.length, 0);
    EXPECT_EQ(KvStringPool::Intern(&p, u"abc", -1), 0u);
    // "abc" takes four units with its terminator, so the next text starts at 4 and the length
    // reaches 8.
    EXPECT_EQ(KvStringPool::Intern(&p, u"abd", -1), 4u);
    EXPECT_EQ(KvStringPool::Intern(&p, u"abc", -1), 0u);
    EXPECT_EQ(p.length, 8);
    EXPECT_EQ(p.index.count, 2);
    EXPECT_EQ(KvStringPool::Intern(&p, u"abcdef", 3), 0u) << "the first three characters are abc";
    EXPECT_TRUE(EqualW(At(p, 4), u"abd"));
    KvStringPool::Free(&p);
    EXPECT_EQ(p.characters, nullptr);
    EXPECT_EQ(p.capacity, 0);
    EXPECT_EQ(p.length, 0);
}

TEST_F(KvStringPoolTest, ThePrefixOfAStoredStringIsItsOwnString) {
    KvStringPool p;
    KvStringPool::Init(&p);
    // "AA", "A" and "" all hash to 0; only the whole text may match.
    const u32 aa = KvStringPool::Intern(&p, u"AA", -1);
    const u32 a = KvStringPool::Intern(&p, u"AB", 1);
    const u32 empty = KvStringPool::Intern(&p, u"", -1);
    const u32 none = KvStringPool::Intern(&p, u"AAA", 0);
    EXPECT_EQ(aa, 0u);
    // "A" gets its own copy behind "AA" (units 0 to 2) instead of pointing at that string's tail;
    // the empty string follows at 5 as a lone terminator.
    EXPECT_EQ(a, 3u);
    EXPECT_TRUE(EqualW(At(p, a), u"A"));
    EXPECT_EQ(empty, 5u);
    EXPECT_EQ(none, empty) << "zero characters are the empty string";
    EXPECT_EQ(KvStringPool::Intern(&p, u"A", -1), a);
    EXPECT_EQ(p.length, 6);
    const KvStringPoolEntry* entries = static_cast<const KvStringPoolEntry*>(p.index.data);
    EXPECT_EQ(entries[2].hash, 0u);
    EXPECT_EQ(entries[2].offset, 5u);
    KvStringPool::Free(&p);
}

TEST_F(KvStringPoolTest, ACountBeyondTheTextStopsAtItsEnd) {
    KvStringPool p;
    KvStringPool::Init(&p);
    // Exactly sized, so that a read past the terminator is caught by the address sanitizer.
    std::unique_ptr<char16_t[]> text(new char16_t[3]{u'a', u'b', 0});
    const u32 offset = KvStringPool::Intern(&p, text.get(), 10);
    EXPECT_EQ(p.length, 3);
    // The stored text is "ab" with one terminator, not ten units, so interning it by its full
    // length finds the same entry.
    EXPECT_EQ(KvStringPool::Intern(&p, u"ab", -1), offset);
    KvStringPool::Free(&p);
}

TEST_F(KvStringPoolTest, OffsetsSurviveGrowth) {
    KvStringPool p;
    KvStringPool::Init(&p);
    std::vector<std::u16string> texts;
    std::vector<u32> offsets;
    i32 expectedLength = 0;
    for (int i = 0; i < 300; ++i) {
        char16_t name[32];
        FormatW(name, 32, u"name%d_%s", i, i % 2 ? u"odd" : u"even");
        texts.push_back(name);
        offsets.push_back(KvStringPool::Intern(&p, name, -1));
        // Texts lie end to end: "name0_even" has 10 characters, so the second name starts at 11.
        EXPECT_EQ(offsets.back(), static_cast<u32>(expectedLength));
        expectedLength += LengthW(name) + 1;
    }
    EXPECT_EQ(p.length, expectedLength);
    EXPECT_GE(p.capacity, p.length);
    EXPECT_EQ(p.capacity & (p.capacity - 1), 0) << "the capacity doubles from 1";
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(EqualW(At(p, offsets[i]), texts[i].c_str())) << i;
        // Interning again after the growth shows that the index still leads to the old offsets.
        EXPECT_EQ(KvStringPool::Intern(&p, texts[i].c_str(), -1), offsets[i]);
    }
    EXPECT_EQ(p.length, expectedLength) << "nothing added twice";
    KvStringPool::Free(&p);
}

}
