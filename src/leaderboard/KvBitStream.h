#pragma once
// Variable-length unsigned integers packed into a bit stream, as replay
// movies store their input toggles (groups of 4 bits) and mouse movement
// (groups of 3 bits). A value is cut into groups of w - 1 payload bits, least
// significant group first; each group is stored as w bits with a
// continuation bit on top, set when another group follows. Groups are packed
// into bytes least significant bit first.
//
// One record serves as writer while a run is recorded (bytes go into a list
// of chunks on the C heap) and as reader while a movie plays (over bytes the
// caller owns).

#include "core/KvTypes.h"

struct KvBitChunk {
    static constexpr u32 kCapacity = 8192;

    KvBitChunk* next;
    u8* data;                   // kCapacity bytes, C heap
    u32 capacity;
    u32 bytesUsed;
    u32 bitsStored;             // 8 per full byte; the flushed last byte counts its bits exactly
};

struct KvBitStream {
    KvBitChunk* firstChunk;     // writer: head of the chunk list; null when released
    KvBitChunk* currentChunk;   // writer: the chunk being filled
    u32 accumulator;            // bits not yet stored (writer) or fetched but not consumed (reader), lowest first
    i32 bitsHeld;
    i32 width;                  // bits per group: 4 toggles, 3 mouse
    i32 bytePosition;           // reader: next byte of data to fetch
    i32 bitsRead;               // reader: bits consumed so far
    i32 endFlag;                // reader: 1 once bits read reached the total, or the data ran out
    const u8* data;             // reader: the stored stream, owned by the caller
    i32 byteCount;
    i32 totalBits;
};

struct KvBitWriter {
    // A new empty first chunk that is also the current one; width w (2..8).
    static void Begin(KvBitStream* stream, i32 width);
    static void WriteVarUInt(KvBitStream* stream, u32 value);
    // Appends the low w bits of one group.
    static void WriteBits(KvBitStream* stream, u32 group);
    // Stores the bits still held as one last byte that counts only those
    // bits; nothing when no bits are held.
    static void Flush(KvBitStream* stream);
    // Frees every chunk; the record is left empty.
    static void Release(KvBitStream* stream);
    // Bits stored over all chunks.
    static u32 TotalBits(const KvBitStream* stream);
    // Bytes used over all chunks.
    static u32 TotalBytes(const KvBitStream* stream);
    // Copies the chunks' used bytes in list order to out (TotalBytes bytes).
    static void CopyBytes(const KvBitStream* stream, u8* out);
};

struct KvBitReader {
    // Reads byteCount bytes at data, of which totalBits are the stream.
    static void Open(KvBitStream* stream, const u8* data, i32 byteCount, i32 totalBits, i32 width);
    // The next value. Reading past the stream, a value cut short by the end
    // of the data or a value of more groups than 32 bits need (damaged data)
    // gives no value: false, and the end flag is set.
    static bool Read(KvBitStream* stream, u32* value);
    // The next value without consuming it; false, with the end flag set, when
    // the stream is at its end or the value is damaged.
    static bool Peek(KvBitStream* stream, u32* value);
    // Read with 0 for no value.
    static u32 ReadVarUInt(KvBitStream* stream);
};
