#pragma once
// A sound's record: its volume multiplier, its loop points and the whole Ogg
// Vorbis file, in one relocatable block of the General Pool (low end, tag 6).
// The packed game stores the same block with stale pointers; FixPointers
// rebuilds them from the counts.
//
//   +0   volume multiplier (KvFixed)
//   +8   loop count n
//   +12  loops, = block + 24
//   +16  Ogg byte count (0 = no asset)
//   +20  Ogg data, = block + 24 + 16 n when the byte count is positive, else null
//   +24  n KvSoundLoop records, then the Ogg Vorbis file

#include "core/KvFixed.h"
#include "core/KvTypes.h"

#include <cstddef>

struct KvFileSystem;

// A loop point, in sample frames of the decoded stream.
struct KvSoundLoop {
    i32 position;       // frame at which playback jumps
    i32 count;          // how many times it jumps; -1 (any negative) for ever, 0 never
    i32 remaining;      // jumps left; starts as count
    i32 target;         // frame it jumps to
};
static_assert(sizeof(KvSoundLoop) == 16, "sound loop record");

struct KvSoundRecord {
    KvFixed volumeMult;
    i32 loopCount;
    KvSoundLoop* loops;
    i32 oggBytes;
    u8* oggData;

    static constexpr u32 kHeaderSize = 24;
    static constexpr u32 kLoopSize = 16;
    // Most loop records a sound uses: the XML is read with at most this many,
    // whatever its count attribute says, and a packed record's further loops
    // are ignored (each jump scans the loops, so their number bounds its cost).
    static constexpr u32 kMaxLoops = 256;
    // Largest Ogg file a sound takes; a bigger one counts as no asset.
    static constexpr u32 kMaxOggBytes = 0x40000000;

    // Bytes of a block with these counts.
    static u64 BlockSize(i32 loopCount, i32 oggBytes);
    // Whether size bytes at block hold a whole record: counts that are not
    // negative and a block exactly as long as they call for. A block from
    // outside (the packed game) is checked so before FixPointers.
    static bool IsValidBlock(const void* block, u32 size);
    static void FixPointers(KvSoundRecord* record);
};
static_assert(sizeof(void*) != 4 || sizeof(KvSoundRecord) == 24, "sound record header");
static_assert(offsetof(KvSoundRecord, loopCount) == 8, "loop count");
static_assert(sizeof(void*) != 4 || offsetof(KvSoundRecord, oggBytes) == 16, "Ogg byte count");
static_assert(sizeof(void*) != 4 || offsetof(KvSoundRecord, oggData) == 20, "Ogg data pointer");

// Reads the sound XML at path (volume_mult, loops, encoded_file) into a new
// record. The Ogg file named by encoded_file is read whole; a missing or
// empty name, or a file that cannot be opened, gives an Ogg byte count of 0.
// size, when given, receives the block's bytes (what a packed game stores).
// The block is freed with KvHeap::FreePtr.
KvSoundRecord* LoadSoundXml(const char16_t* path, KvFileSystem* fs, u32* size = nullptr);
