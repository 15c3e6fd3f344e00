// The arena: worked edge cases of allocation, splitting and freeing, a
// model-based random test that walks both lists after every step, marks,
// owner heaps and exhaustion through the hook.

#include "core/KvHeap.h"

#include "core/KvNameHash.h"
#include "support/KvPoolExhaustedExit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The tests drive KvHeap through small arenas in which low requests grow up from base, high
// requests grow down from the end, and the gap lies between lowCursor and highCursor. WalkHeap
// follows the block headers of both ends and checks their links, order, merging and coverage, so a
// test can verify the structure after an operation without knowing the exact layout. Exhaustion
// cases run in a child process under EXPECT_EXIT, because the request ends the process. The random
// test keeps its own list of live blocks and compares it with the arena through CheckAgainstModel.
// kHeader has to equal sizeof(KvHeapBlock), which the layout test pins.
constexpr u32 kHeader = 20;

// An arena over a malloc'd block, released at the end of the test.
struct Arena {
    KvHeap heap;
    explicit Arena(u32 size) { KvHeap::Init(&heap, std::malloc(size), size, nullptr); }
    ~Arena() { KvHeap::ReleaseMemory(&heap); }
    // A copy would share base, and both destructors would then release the same block.
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    u8* End() const { return heap.base + heap.size; }
    void* Low(u32 size, KvAllocTag tag = KvAllocTag::General) { return KvHeap::Alloc(&heap, size, 0, tag, 4, 0); }
    void* High(u32 size, KvAllocTag tag = KvAllocTag::General) { return KvHeap::Alloc(&heap, size, 1, tag, 4, 0); }
    // InUse counts whole extents with header, padding and slack, while Counter reads the rounded
    // data sizes alone. A one-byte request therefore shows 24 here and 4 in Counter.
    u32 InUse(KvAllocTag tag = KvAllocTag::All) const { return KvHeap::BytesInUse(&heap, tag); }
    u32 Counter(KvAllocTag tag) const { return heap.tagBytes[static_cast<u32>(tag)]; }
};

// Valid only where the data starts straight after the header, as it does for the alignment-4
// requests it is used on. A larger alignment can put padding in between, so the random test finds
// headers by walking the lists instead.
KvHeapBlock* HeaderOf(void* data) {
    return reinterpret_cast<KvHeapBlock*>(static_cast<u8*>(data) - kHeader);
}

u8* At(KvHeapBlock* block) {
    return reinterpret_cast<u8*>(block);
}

// Collects the blocks of both ends in address order. The two extent sums run over both lists
// together, so WalkHeap can compare them with the total span.
struct ListWalk {
    std::vector<KvHeapBlock*> low;
    std::vector<KvHeapBlock*> high;
    u64 usedExtent = 0;
    u64 freeExtent = 0;
};

// Walks one end's list from first to regionEnd and checks its shape.
::testing::AssertionResult WalkList(KvHeapBlock* first, u8* regionStart, u8* regionEnd, bool lowList,
                                    std::vector<KvHeapBlock*>* blocks, ListWalk* walk) {
    KvHeapBlock* previous = nullptr;
    for (KvHeapBlock* block = first; block != nullptr; block = block->next) {
        const char* end = lowList ? "low" : "high";
        // Bounds the walk should the links never reach null, so that a damaged list fails the test
        // rather than hanging it.
        if (blocks->size() > 100000) {
            return ::testing::AssertionFailure() << end << " list does not end";
        }
        // Has to come before prev, size or data is read, since a stray link would otherwise be
        // dereferenced as a header.
        if (At(block) < regionStart || At(block) + kHeader > regionEnd) {
            return ::testing::AssertionFailure() << end << " header outside its region";
        }
        if (block->prev != previous) {
            return ::testing::AssertionFailure() << end << " list prev link broken at block " << blocks->size();
        }
        // Adding kHeader rejects overlapping headers as well as descending ones.
        if (previous != nullptr && At(block) < At(previous) + kHeader) {
            return ::testing::AssertionFailure() << end << " list not in ascending order";
        }
        // A header stores no total length: a block reaches to the next header, or to the end of
        // the region if it is last. That is how a block can own more bytes than its size says.
        u8* extentEnd = block->next != nullptr ? At(block->next) : regionEnd;
        if (block->next != nullptr && At(block->next) >= regionEnd) {
            return ::testing::AssertionFailure() << end << " list runs past its region";
        }
        const u64 extent = static_cast<u64>(extentEnd - At(block));
        // Size 0 is what marks a block as free, so a used block must never carry it. A free block
        // keeps only its links.
        if (block->size == 0) {
            if (block->data != nullptr || block->tag != 0) {
                return ::testing::AssertionFailure() << end << " free block keeps data or tag";
            }
            if (previous != nullptr && previous->size == 0) {
                return ::testing::AssertionFailure() << end << " two free neighbours not merged";
            }
            walk->freeExtent += extent;
        } else {
            u8* data = static_cast<u8*>(block->data);
            // Data may start later than the header's end because of alignment, and may stop short
            // of the extent's end when a hole was handed out whole. It must still lie inside the
            // block, with a size rounded to 4.
            if (data < At(block) + kHeader || data + block->size > extentEnd || block->size % 4 != 0) {
                return ::testing::AssertionFailure() << end << " data outside its block";
            }
            walk->usedExtent += extent;
        }
        blocks->push_back(block);
        previous = block;
    }
    if (!blocks->empty()) {
        // Free tails of the low end and free heads of the high end go back to the gap.
        KvHeapBlock* edge = lowList ? blocks->back() : blocks->front();
        if (edge->size == 0) {
            return ::testing::AssertionFailure() << (lowList ? "free last low block" : "free first high block");
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WalkHeap(const KvHeap& heap, ListWalk* walk) {
    u8* end = heap.base + heap.size;
    if (!(heap.base <= heap.lowCursor && heap.lowCursor <= heap.highCursor && heap.highCursor <= end)) {
        return ::testing::AssertionFailure() << "cursors out of order";
    }
    // An empty end has no header to read: its cursor sits at the arena's limit. Otherwise the low
    // list starts at base and the high list at highCursor, where the newest high block lies.
    KvHeapBlock* lowFirst = heap.lowCursor != heap.base ? reinterpret_cast<KvHeapBlock*>(heap.base) : nullptr;
    KvHeapBlock* highFirst = heap.highCursor != end ? reinterpret_cast<KvHeapBlock*>(heap.highCursor) : nullptr;
    ::testing::AssertionResult low = WalkList(lowFirst, heap.base, heap.lowCursor, true, &walk->low, walk);
    if (!low) {
        return low;
    }
    ::testing::AssertionResult high = WalkList(highFirst, heap.highCursor, end, false, &walk->high, walk);
    if (!high) {
        return high;
    }
    // Extents run from header to header, so their sum must equal the bytes from base to lowCursor
    // plus those from highCursor to the end. The gap belongs to neither list.
    const u64 spanned = static_cast<u64>(heap.lowCursor - heap.base) + static_cast<u64>(end - heap.highCursor);
    if (walk->usedExtent + walk->freeExtent != spanned) {
        return ::testing::AssertionFailure() << "blocks do not tile the two regions";
    }
    return ::testing::AssertionSuccess();
}

// A snapshot of the arena record and its memory, to show an operation changed nothing.
struct Snapshot {
    KvHeap record;
    std::vector<u8> bytes;
    explicit Snapshot(const KvHeap& heap) : record(heap), bytes(heap.base, heap.base + heap.size) {}
    // Comparing the memory as well as the record matters because the block headers live inside the
    // arena; a changed link would not show in the record alone.
    bool Same(const KvHeap& heap) const {
        return std::memcmp(&record, &heap, sizeof(KvHeap)) == 0 && std::memcmp(bytes.data(), heap.base, heap.size) == 0;
    }
};

TEST(KvHeapLayout, HeaderIsTwentyBytes) {
    // The header carries three pointers, prev, next and data, beside size and tag. Eight-byte
    // pointers alone would take 24 bytes, so this size holds only where pointers are four bytes
    // wide.
    EXPECT_EQ(sizeof(KvHeapBlock), 20u);
    EXPECT_EQ(sizeof(KvHeap), 124u);
}

// One byte is rounded up to 4 and the 20-byte header is added, giving 24. At the low end the data
// starts at base + 20; at the high end the header sits at end - 24 and the data at end - 4.
TEST(KvHeap, OneByteCountsFourAndSpansTwentyFour) {
    for (u32 highEnd : {0u, 1u}) {
        Arena a(1024);
        void* p = KvHeap::Alloc(&a.heap, 1, highEnd, KvAllocTag::Sound, 4, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(a.Counter(KvAllocTag::Sound), 4u) << "highEnd " << highEnd;
        EXPECT_EQ(a.InUse(KvAllocTag::Sound), 24u);
        EXPECT_EQ(a.InUse(KvAllocTag::All), 24u);
        EXPECT_EQ(a.InUse(KvAllocTag::Level), 0u);
        if (highEnd == 0) {
            EXPECT_EQ(p, a.heap.base + kHeader);
            EXPECT_EQ(a.heap.lowCursor, a.heap.base + 24);
        } else {
            EXPECT_EQ(p, a.End() - 4);
            EXPECT_EQ(a.heap.highCursor, a.End() - 24);
        }
        EXPECT_EQ(a.heap.peak, 24);
    }
}

TEST(KvHeap, SizeZeroGivesNullAndChangesNothing) {
    Arena a(256);
    // Puts a real block in the arena, so that the snapshot has links and a counter that a faulty
    // zero-size request could disturb.
    a.Low(8);
    const Snapshot before(a.heap);
    EXPECT_EQ(KvHeap::Alloc(&a.heap, 0, 0, KvAllocTag::General, 4, 1), nullptr);
    EXPECT_EQ(KvHeap::Alloc(&a.heap, 0, 1, KvAllocTag::General, 4, 1), nullptr);
    EXPECT_TRUE(before.Same(a.heap));
}

// A hole of 120 bytes (a freed 100-byte block) at either end, reused by a
// request of need = 120 - slack bytes.
struct SplitCase {
    u32 highEnd;
    u32 size;          // request; need = 20 + size
    bool split;
};
const SplitCase kSplit[] = {
    {0, 72, false},    // need + 28 = room: the whole hole
    {0, 68, true},     // need + 32 = room: a free block of 32 is left
    {1, 72, false},
    {1, 68, true},
};

TEST(KvHeap, HoleIsSplitOnlyWhenMoreThanTwentyEightBytesAreLeft) {
    for (const SplitCase& c : kSplit) {
        SCOPED_TRACE(::testing::Message() << "highEnd " << c.highEnd << " size " << c.size);
        Arena a(4096);
        void* hole = KvHeap::Alloc(&a.heap, 100, c.highEnd, KvAllocTag::Level, 4, 0);
        // Without the guard the first block would be the newest of its end, and freeing it would
        // move the cursor back instead of leaving a hole.
        void* guard = KvHeap::Alloc(&a.heap, 4, c.highEnd, KvAllocTag::General, 4, 0);
        KvHeap::FreePtr(&a.heap, hole);
        EXPECT_EQ(a.Counter(KvAllocTag::Level), 0u);
        // Unmoved cursors prove that the request was served from the hole and not from the gap.
        const u8* lowBefore = a.heap.lowCursor;
        const u8* highBefore = a.heap.highCursor;

        void* p = KvHeap::Alloc(&a.heap, c.size, c.highEnd, KvAllocTag::Sound, 4, 0);
        KvHeapBlock* block = HeaderOf(p);
        EXPECT_EQ(p, static_cast<u8*>(hole)) << "the hole is reused from its low side";
        EXPECT_EQ(a.heap.lowCursor, lowBefore);
        EXPECT_EQ(a.heap.highCursor, highBefore);
        EXPECT_EQ(a.Counter(KvAllocTag::Sound), c.size);
        if (c.split) {
            // 20 + 68 = 88, which leaves 120 - 88 = 32 bytes: room for a header and 12 bytes of
            // data.
            EXPECT_EQ(a.InUse(KvAllocTag::Sound), 88u);
            ASSERT_NE(block->next, nullptr);
            KvHeapBlock* rest = block->next;
            EXPECT_EQ(At(rest), At(block) + 88);
            EXPECT_EQ(rest->size, 0u);
            EXPECT_EQ(rest->data, nullptr);
            EXPECT_EQ(rest->prev, block);
            // At the low end the guard follows the remainder. At the high end the hole was the
            // first block taken, so it touches the arena's end and the remainder has no successor.
            u8* restEnd = rest->next != nullptr ? At(rest->next) : a.End();
            EXPECT_EQ(restEnd - At(rest), 32);
        } else {
            // 20 + 72 = 92, and the 28 bytes left over stay with the block. BytesInUse therefore
            // reports 120 although the tag counter rose by just 72.
            EXPECT_EQ(a.InUse(KvAllocTag::Sound), 120u);
        }
        ListWalk walk;
        EXPECT_TRUE(WalkHeap(a.heap, &walk));
        // Freeing the block joins it with any remainder behind it; freeing the guard then lets the
        // cursor pass over the whole hole to the arena's limit.
        KvHeap::FreePtr(&a.heap, p);
        KvHeap::FreePtr(&a.heap, guard);
        EXPECT_EQ(a.heap.lowCursor, a.heap.base);
        EXPECT_EQ(a.heap.highCursor, a.End());
    }
}

TEST(KvHeap, FreeingTheNewestLowBlockMovesTheCursorBackOverFreeBlocks) {
    Arena a(1024);
    void* first = a.Low(40);
    void* second = a.Low(40);
    void* third = a.Low(40);
    // Three blocks of 20 + 40 = 60 bytes.
    EXPECT_EQ(a.heap.lowCursor, a.heap.base + 180);
    KvHeap::FreePtr(&a.heap, second);
    EXPECT_EQ(a.heap.lowCursor, a.heap.base + 180) << "a hole does not move the cursor";
    KvHeap::FreePtr(&a.heap, third);
    EXPECT_EQ(a.heap.lowCursor, a.heap.base + 60) << "back to the second block's header";
    // The headers of the second and third block now lie in the gap, where new data may overwrite
    // them, so the surviving block must not link to them.
    EXPECT_EQ(HeaderOf(first)->next, nullptr);
    KvHeap::FreePtr(&a.heap, first);
    EXPECT_EQ(a.heap.lowCursor, a.heap.base);
    void* again = a.Low(8);
    EXPECT_EQ(again, a.heap.base + kHeader) << "an emptied low end starts again at base";
}

TEST(KvHeap, FreeingTheNewestHighBlockMovesTheCursorUpOverFreeBlocks) {
    Arena a(1024);
    void* first = a.High(40);
    void* second = a.High(40);
    void* third = a.High(40);
    // High blocks stack downwards: the first header is at end - 60, the second at end - 120 and
    // the third at end - 180. Freeing the third later carries the cursor over the free second
    // block up to the first.
    EXPECT_EQ(a.heap.highCursor, a.End() - 180);
    EXPECT_EQ(At(HeaderOf(third)), a.heap.highCursor) << "the newest block heads the high list";
    KvHeap::FreePtr(&a.heap, second);
    EXPECT_EQ(a.heap.highCursor, a.End() - 180);
    KvHeap::FreePtr(&a.heap, third);
    EXPECT_EQ(a.heap.highCursor, a.End() - 60);
    // The surviving block becomes the head of the high list, so its link to the freed neighbour
    // has to be cut.
    EXPECT_EQ(HeaderOf(first)->prev, nullptr);
    KvHeap::FreePtr(&a.heap, first);
    EXPECT_EQ(a.heap.highCursor, a.End()) << "the last high block leaves the high end empty";
}

TEST(KvHeap, FreeingBetweenTwoFreeNeighboursLeavesOneFreeBlock) {
    for (u32 highEnd : {0u, 1u}) {
        SCOPED_TRACE(highEnd);
        Arena a(1024);
        void* p[5];
        for (void*& q : p) {
            q = KvHeap::Alloc(&a.heap, 40, highEnd, KvAllocTag::Level, 4, 0);
        }
        // p[0] and p[4] stay as guards at both sides.
        KvHeap::FreePtr(&a.heap, p[1]);
        KvHeap::FreePtr(&a.heap, p[3]);
        // The middle block is freed last, so it has to join a free block on each side in one step:
        // three extents of 60 bytes become one of 180.
        KvHeap::FreePtr(&a.heap, p[2]);
        ListWalk walk;
        ASSERT_TRUE(WalkHeap(a.heap, &walk));
        // The high list runs from p[4] down to p[0], the reverse of the low one, yet the merged
        // hole is the middle entry of three in both.
        const std::vector<KvHeapBlock*>& list = highEnd ? walk.high : walk.low;
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[1]->size, 0u);
        EXPECT_EQ(At(list[2]) - At(list[1]), 180);
        // The two guards remain, 2 x 60 bytes of extent but 2 x 40 bytes in the tag counter.
        EXPECT_EQ(a.InUse(), 120u);
        EXPECT_EQ(a.Counter(KvAllocTag::Level), 80u);
    }
}

TEST(KvHeap, FreeingNullAForeignOrAFreedPointerChangesNothing) {
    Arena a(1024);
    void* low = a.Low(40);
    void* high = a.High(40);
    // A newer low block keeps the freed one in the list as a hole; otherwise the cursor would fall
    // back to base and its header would no longer belong to the arena's lists.
    a.Low(16);
    a.High(16);
    KvHeap::FreePtr(&a.heap, low);
    const Snapshot before(a.heap);
    int elsewhere = 0;
    // Five pointers that are not the data of a live block: null, one already freed, one inside a
    // live block's data, one outside the arena, and base, which is a header rather than data.
    for (void* p : {static_cast<void*>(nullptr), low, static_cast<void*>(static_cast<u8*>(high) + 4),
                    static_cast<void*>(&elsewhere), static_cast<void*>(a.heap.base)}) {
        KvHeap::FreePtr(&a.heap, p);
        EXPECT_TRUE(before.Same(a.heap));
    }
    KvHeap::FreeBlock(&a.heap, HeaderOf(low));
    EXPECT_TRUE(before.Same(a.heap)) << "a free header freed again";
}

TEST(KvHeap, FreeBlockTakesTheHeader) {
    Arena a(1024);
    void* p = a.Low(40, KvAllocTag::Characters);
    void* q = a.High(40, KvAllocTag::Characters);
    KvHeap::FreeBlock(&a.heap, HeaderOf(p));
    KvHeap::FreeBlock(&a.heap, HeaderOf(q));
    EXPECT_EQ(a.Counter(KvAllocTag::Characters), 0u);
    EXPECT_EQ(a.heap.lowCursor, a.heap.base);
    EXPECT_EQ(a.heap.highCursor, a.End());
}

TEST(KvHeap, ExactFitBetweenTheCursorsSucceeds) {
    for (u32 highEnd : {0u, 1u}) {
        Arena a(1024);
        // The other end takes 120 bytes, leaving a gap of 904 = 20 + 884.
        KvHeap::Alloc(&a.heap, 100, !highEnd, KvAllocTag::General, 4, 0);
        void* p = KvHeap::Alloc(&a.heap, 884, highEnd, KvAllocTag::General, 4, 1);
        ASSERT_NE(p, nullptr);
        // The cursors may meet. The request takes the gap to its last byte, so both the peak and
        // the bytes in use reach the full 1024.
        EXPECT_EQ(a.heap.lowCursor, a.heap.highCursor);
        EXPECT_EQ(a.heap.peak, 1024);
        EXPECT_EQ(a.InUse(), 1024u);
    }
}

TEST(KvHeap, ZeroFillClearsTheRoundedSize) {
    Arena a(1024);
    // Dirties the memory so that zeros can come only from the fill. It must happen before the
    // first allocation, as it would wipe out block headers afterwards.
    std::memset(a.heap.base, 0xAB, a.heap.size);
    for (u32 highEnd : {0u, 1u}) {
        u8* p = static_cast<u8*>(KvHeap::Alloc(&a.heap, 13, highEnd, KvAllocTag::General, 4, 1));
        // 13 bytes round up to 16, and the three extra bytes have to be cleared too.
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(p[i], 0) << i;
        }
    }
}

TEST(KvHeap, DataIsAlignedAsAsked) {
    Arena a(4096);
    for (u32 align : {4u, 8u, 16u, 32u, 64u}) {
        for (u32 highEnd : {0u, 1u}) {
            // These 24-byte blocks shift both cursors before each request, so the alignment is
            // tried from varying offsets rather than from one convenient address.
            a.Low(4);
            a.High(4);
            void* p = KvHeap::Alloc(&a.heap, 12, highEnd, KvAllocTag::General, align, 0);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << "align " << align << " highEnd " << highEnd;
            ListWalk walk;
            EXPECT_TRUE(WalkHeap(a.heap, &walk));
        }
    }
}

TEST(KvHeap, MarksRecordBothCursorsUnderTheNameHash) {
    Arena a(1024);
    KvHeap::SetMark(&a.heap, u"empty");
    a.Low(40);
    a.High(40);
    KvHeap::SetMark(&a.heap, u"lev2levBase");
    // The same hash values are worked out for these names in the NameHash test of KvStringPool.
    EXPECT_EQ(a.heap.marks[0].hash, 0xCEFB2438u);
    EXPECT_EQ(a.heap.marks[0].lowCursor, a.heap.base);
    EXPECT_EQ(a.heap.marks[0].highCursor, a.End());
    EXPECT_EQ(a.heap.marks[1].hash, 0x8675E739u);
    // One block of 20 + 40 bytes at each end lies between the first mark and this one.
    EXPECT_EQ(a.heap.marks[1].lowCursor, a.heap.base + 60);
    EXPECT_EQ(a.heap.marks[1].highCursor, a.End() - 60);

    // The same name again overwrites its slot.
    a.Low(40);
    KvHeap::SetMark(&a.heap, u"empty");
    EXPECT_EQ(a.heap.marks[0].lowCursor, a.heap.base + 120);
    EXPECT_EQ(a.heap.marks[1].lowCursor, a.heap.base + 60);
    // The third slot is still unused, so repeating a name took no new one.
    EXPECT_EQ(a.heap.marks[2].hash, 0u);

    // Four slots; a fifth distinct name is not recorded.
    KvHeap::SetMark(&a.heap, u"third");
    KvHeap::SetMark(&a.heap, u"fourth");
    const KvHeap before = a.heap;
    KvHeap::SetMark(&a.heap, u"fifth");
    EXPECT_EQ(std::memcmp(&before, &a.heap, sizeof(KvHeap)), 0);
}

TEST(KvHeap, CarvedArenaGoesBackToItsOwner) {
    Arena owner(8192);
    // The child's whole memory is one high block of the owner. The owner counts it as 2048 bytes
    // under Scripts, whatever the child hands out of it.
    void* block = KvHeap::Alloc(&owner.heap, 2048, 1, KvAllocTag::Scripts, 4, 0);
    KvHeap child;
    KvHeap::Init(&child, block, 2048, &owner.heap);
    void* p = KvHeap::Alloc(&child, 100, 0, KvAllocTag::ScriptLists, 4, 0);
    EXPECT_GE(static_cast<u8*>(p), static_cast<u8*>(block));
    EXPECT_EQ(owner.Counter(KvAllocTag::Scripts), 2048u);
    EXPECT_EQ(owner.Counter(KvAllocTag::ScriptLists), 0u);
    // Counters belong to one arena: the child's 100 bytes appear here and not in the owner.
    EXPECT_EQ(child.tagBytes[static_cast<u32>(KvAllocTag::ScriptLists)], 100u);

    const u8* low = child.lowCursor;
    // Releasing an arena that has an owner frees its block in that owner, which is why the Scripts
    // counter drops to 0 and the owner's high cursor returns to the end.
    KvHeap::ReleaseMemory(&child);
    EXPECT_EQ(child.base, nullptr);
    EXPECT_EQ(child.lowCursor, low) << "cursors are left as they are";
    EXPECT_EQ(child.tagBytes[static_cast<u32>(KvAllocTag::ScriptLists)], 100u);
    EXPECT_EQ(owner.Counter(KvAllocTag::Scripts), 0u);
    EXPECT_EQ(owner.heap.highCursor, owner.End());
}

// ---- Exhaustion ----

class KvHeapExhaustion : public ::testing::Test {
protected:
    // The hook is shared by the whole process, so the fixture keeps the one it replaces and puts
    // it back, leaving later tests unaffected.
    void SetUp() override { previous = SetPoolExhaustedHook(PoolExhaustedExit); }
    void TearDown() override { SetPoolExhaustedHook(previous); }
    KvPoolExhaustedHook previous = nullptr;
};

// The gap is 1024 - 120 = 904 bytes. 885 rounds up to 888 and needs 908 with its header, whereas
// 884 would fit exactly.
TEST_F(KvHeapExhaustion, OneByteMoreThanTheGapReportsThisArena) {
    for (u32 highEnd : {0u, 1u}) {
        Arena a(1024);
        KvHeap::Alloc(&a.heap, 100, !highEnd, KvAllocTag::General, 4, 0);
        EXPECT_EXIT(KvHeap::Alloc(&a.heap, 885, highEnd, KvAllocTag::General, 4, 0), ::testing::ExitedWithCode(1),
                    PoolExhaustedMessage(&a.heap));
    }
}

TEST_F(KvHeapExhaustion, RequestsNearFourGibibytesDoNotWrap) {
    // Rounding 0xFFFFFFFD and up to a multiple of 4 wraps to 0 in 32 bits, and
    // 20 + 0xFFFFFFEC wraps to 0: either would give a block that reads as free.
    const u32 kSizes[] = {0xFFFFFFFFu, 0xFFFFFFFDu, 0xFFFFFFFCu, 0xFFFFFFECu, 0xFFFFFFE9u, 0x80000000u};
    // 0xFFFFFFE9 combines both steps: it rounds to 0xFFFFFFEC, and adding 20 then gives 0.
    // 0xFFFFFFFC needs no rounding but wraps to 16 with the header. 0x80000000 does not wrap, but
    // turns negative if taken as a signed size.
    for (u32 size : kSizes) {
        for (u32 highEnd : {0u, 1u}) {
            Arena a(1024);
            EXPECT_EXIT(KvHeap::Alloc(&a.heap, size, highEnd, KvAllocTag::General, 4, 0), ::testing::ExitedWithCode(1),
                        PoolExhaustedMessage(&a.heap))
                << "size " << size << " highEnd " << highEnd;
        }
    }
}

TEST_F(KvHeapExhaustion, RequestTooBigForAHoleOrTheGapInAFragmentedArena) {
    Arena a(1024);
    // Taken first and pinned by the next low block, so freeing it leaves a hole instead of
    // widening the gap. 201 rounds to 204 and needs 224 bytes, 4 more than the hole has.
    void* hole = a.Low(200);
    a.Low(4);
    a.High(600);
    KvHeap::FreePtr(&a.heap, hole);
    // A hole of 220 and a gap of 1024 - 244 - 620 = 160: 200 fits neither.
    EXPECT_EXIT(a.Low(201), ::testing::ExitedWithCode(1), PoolExhaustedMessage(&a.heap));
    // The exhausted request ran in a child process, so this arena is unchanged. 20 + 200 fills the
    // 220-byte hole exactly.
    EXPECT_NE(a.Low(200), nullptr) << "the hole itself still fits 200";
}

TEST_F(KvHeapExhaustion, CarvedArenaReportsItselfNotItsOwner) {
    Arena owner(8192);
    KvHeap child;
    KvHeap::Init(&child, KvHeap::Alloc(&owner.heap, 256, 1, KvAllocTag::Scripts, 4, 0), 256, &owner.heap);
    // The owner still has thousands of free bytes, but a carved arena never grows into them: the
    // request fails against the child's own 256.
    EXPECT_EXIT(KvHeap::Alloc(&child, 300, 1, KvAllocTag::ScriptStrings, 4, 0), ::testing::ExitedWithCode(1),
                PoolExhaustedMessage(&child));
    // Must run before the owner's destructor, because the child's memory is a block inside the
    // owner's.
    KvHeap::ReleaseMemory(&child);
}

// Stands outside the fixture, whose SetUp would install a hook; this case needs none.
TEST(KvHeapExhaustionDefault, WithoutAHookTheProcessEndsWithCodeOne) {
    const KvPoolExhaustedHook previous = SetPoolExhaustedHook(nullptr);
    Arena a(256);
    EXPECT_EXIT(a.Low(1000), ::testing::ExitedWithCode(1), "");
    SetPoolExhaustedHook(previous);
}

void AllocatingHook(KvHeap* heap) {
    std::fprintf(stderr, "reporting\n");
    // A report that allocates again from the exhausted arena must not recurse.
    KvHeap::Alloc(heap, 100000, 0, KvAllocTag::General, 4, 0);
    // Printed only if the nested allocation returns, which must not happen.
    std::fprintf(stderr, "came back\n");
}

TEST(KvHeapExhaustionReentry, ASecondExhaustionDuringTheReportEndsAtOnce) {
    const KvPoolExhaustedHook previous = SetPoolExhaustedHook(AllocatingHook);
    Arena a(256);
    // The pattern is anchored with $, so the output has to stop after the report; a further line
    // from the hook would fail the match.
    EXPECT_EXIT(a.Low(1000), ::testing::ExitedWithCode(1), "reporting\n$");
    SetPoolExhaustedHook(previous);
}

// ---- Model-based random test ----

struct LiveBlock {
    // What the model remembers of one allocation. The requested size bounds the contents check,
    // while the rounded size is what the header and the tag counter must show.
    u8* data;
    u32 requested;
    u32 rounded;
    u32 tag;
    u32 align;
    u32 highEnd;
    u8 fill;
};

// Checks the arena against the model: lists, ownership of every live block,
// contents, counters, BytesInUse and peak.
void CheckAgainstModel(const KvHeap& heap, const std::vector<LiveBlock>& live, i32 expectedPeak, int step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    ListWalk walk;
    ASSERT_TRUE(WalkHeap(heap, &walk));
    size_t used = 0;
    for (KvHeapBlock* b : walk.low) {
        used += b->size != 0;
    }
    for (KvHeapBlock* b : walk.high) {
        used += b->size != 0;
    }
    // Equal counts, together with each live block being found below, leave no used block that the
    // model does not know of.
    ASSERT_EQ(used, live.size());

    u32 counters[KvHeap::kTagCount] = {};
    for (const LiveBlock& l : live) {
        const std::vector<KvHeapBlock*>& list = l.highEnd ? walk.high : walk.low;
        KvHeapBlock* owner = nullptr;
        for (KvHeapBlock* b : list) {
            if (b->data == l.data) {
                owner = b;
            }
        }
        ASSERT_NE(owner, nullptr) << "a live block is missing from its end's list";
        ASSERT_EQ(owner->size, l.rounded);
        ASSERT_EQ(owner->tag, l.tag);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(l.data) % l.align, 0u);
        // Padding in front of the data stays below the alignment: with align 16 the data starts
        // fewer than 36 bytes after its header.
        ASSERT_LT(static_cast<u32>(l.data - At(owner)), kHeader + l.align);
        // Only the requested bytes carry the pattern; up to three rounding bytes behind them are
        // not the test's to predict.
        for (u32 i = 0; i < l.requested; ++i) {
            ASSERT_EQ(l.data[i], l.fill) << "contents overwritten";
        }
        counters[l.tag] += l.rounded;
    }
    u64 extents[KvHeap::kTagCount] = {};
    for (const std::vector<KvHeapBlock*>* list : {&walk.low, &walk.high}) {
        for (size_t i = 0; i < list->size(); ++i) {
            KvHeapBlock* b = (*list)[i];
            // The last block of a list ends where its region ends: at lowCursor for the low list,
            // at the arena's end for the high one.
            u8* end = i + 1 < list->size() ? At((*list)[i + 1]) : (list == &walk.low ? heap.lowCursor : heap.base + heap.size);
            if (b->size != 0) {
                extents[b->tag] += static_cast<u64>(end - At(b));
            }
        }
    }
    for (u32 t = 0; t < static_cast<u32>(KvHeap::kTagCount); ++t) {
        ASSERT_EQ(heap.tagBytes[t], counters[t]) << "tag " << t;
        // Tag 0, which free blocks carry too, is compared by its counter only.
        if (t != 0) {
            ASSERT_EQ(KvHeap::BytesInUse(&heap, static_cast<KvAllocTag>(t)), extents[t]) << "tag " << t;
        }
    }
    ASSERT_EQ(KvHeap::BytesInUse(&heap, KvAllocTag::All), walk.usedExtent);
    ASSERT_EQ(heap.peak, expectedPeak);
}

u32 TagBytesInUse(const KvHeap& heap, u32 tag) {
    return KvHeap::BytesInUse(&heap, static_cast<KvAllocTag>(tag));
}

TEST(KvHeapModel, RandomAllocationAndFreeingKeepsTheListsAndCounters) {
    const u32 kSeeds[] = {1, 2, 3, 0xC0FFEE, 20240601};
    for (u32 seed : kSeeds) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        // Fixed seeds make a failure repeatable, and the traces name the seed and the step to go
        // back to.
        std::mt19937 rng(seed);
        Arena a(16384);
        std::memset(a.heap.base, 0x5A, a.heap.size);
        std::vector<LiveBlock> live;
        i32 peak = 0;
        u8 nextFill = 1;
        const u32 kAligns[] = {4, 4, 4, 4, 8, 16};

        for (int step = 0; step < 3000; ++step) {
            // About 45 in 100 steps free a block. The last 50 steps of every 500 free whenever
            // something is live, so the arena is also drained and its cursors fall back
            // repeatedly.
            const bool freeing = !live.empty() && (rng() % 100 < 45 || step % 500 >= 450);
            if (!freeing) {
                const u32 choice = rng() % 100;
                // Five percent are empty requests, eighty percent small ones of 1 to 120 bytes,
                // and the rest range up to 1500, so holes of many sizes arise.
                const u32 size = choice < 5 ? 0 : choice < 85 ? 1 + rng() % 120 : 1 + rng() % 1500;
                const u32 highEnd = rng() % 2;
                const u32 tag = rng() % KvHeap::kTagCount;
                const u32 align = kAligns[rng() % 6];
                const u32 zeroFill = rng() % 2;
                const u32 rounded = (size + 3) & ~3u;
                // Only requests that cannot exhaust the arena, whatever the holes.
                if (static_cast<u32>(a.heap.highCursor - a.heap.lowCursor) < kHeader + rounded + align) {
                    // The arena is untouched, so there is nothing to check. The test is stricter
                    // than needed, since a hole might have served the request, but it looks at the
                    // gap alone and so cannot end the process.
                    continue;
                }
                u8* p = static_cast<u8*>(KvHeap::Alloc(&a.heap, size, highEnd, static_cast<KvAllocTag>(tag), align, zeroFill));
                if (size == 0) {
                    ASSERT_EQ(p, nullptr);
                } else {
                    ASSERT_NE(p, nullptr);
                    if (zeroFill) {
                        for (u32 i = 0; i < rounded; ++i) {
                            ASSERT_EQ(p[i], 0);
                        }
                    }
                    const u8 fill = nextFill++;
                    // Skips 0 when the byte wraps after 255, so that a block's pattern can never
                    // be mistaken for cleared memory.
                    nextFill = nextFill == 0 ? 1 : nextFill;
                    std::memset(p, fill, size);
                    live.push_back({p, size, rounded, tag, align, highEnd, fill});
                    // The peak counts everything between the cursors and the arena's limits, holes
                    // included. Sampling after allocations is enough, because freeing can only
                    // shrink that span.
                    const i32 use = static_cast<i32>((a.heap.lowCursor - a.heap.base) + (a.End() - a.heap.highCursor));
                    peak = use > peak ? use : peak;
                }
            } else {
                const size_t index = rng() % live.size();
                const LiveBlock gone = live[index];
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
                // A quarter of the frees go through the header. It is looked up by its data
                // pointer, since alignment padding may separate the two.
                if (rng() % 4 == 0) {
                    ListWalk walk;
                    ASSERT_TRUE(WalkHeap(a.heap, &walk));
                    for (KvHeapBlock* b : gone.highEnd ? walk.high : walk.low) {
                        if (b->data == gone.data) {
                            KvHeap::FreeBlock(&a.heap, b);
                        }
                    }
                } else {
                    KvHeap::FreePtr(&a.heap, gone.data);
                }
                // Freed bytes are dirtied so that zero-fill is really checked.
                std::memset(gone.data, 0xEE, gone.requested);
            }
            CheckAgainstModel(a.heap, live, peak, step);
            // A failed ASSERT leaves only CheckAgainstModel, so the caller has to stop by itself;
            // otherwise the run would go on with a broken arena.
            if (HasFatalFailure()) {
                return;
            }
        }

        while (!live.empty()) {
            const size_t index = rng() % live.size();
            KvHeap::FreePtr(&a.heap, live[index].data);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
            // Step -1 marks the final drain in the failure trace.
            CheckAgainstModel(a.heap, live, peak, -1);
            if (HasFatalFailure()) {
                return;
            }
        }
        EXPECT_EQ(a.heap.lowCursor, a.heap.base);
        EXPECT_EQ(a.heap.highCursor, a.End());
        for (u32 t = 0; t < static_cast<u32>(KvHeap::kTagCount); ++t) {
            EXPECT_EQ(a.heap.tagBytes[t], 0u);
            EXPECT_EQ(TagBytesInUse(a.heap, t), 0u);
        }
        // Guards the test itself: a sequence that never used about half of the 16384 bytes would
        // say little about a fragmented arena.
        EXPECT_GT(peak, 8000) << "the sequence should have filled the arena well";
    }
}

}
