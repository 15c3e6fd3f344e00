// The bit-stream writer over a chunk list and the bounded reader.

#include "leaderboard/KvBitStream.h"

#include <cstdlib>
#include <cstring>

namespace {

// Packs unsigned integers into groups of a chosen width and reads them back. WriteVarUInt cuts a
// value into groups, WriteBits gathers them in the accumulator, and StoreByte moves each full byte
// into the chunk list, which grows on demand. A writer goes through Begin, writes, one Flush, the
// totals and CopyBytes, then Release. The reader runs the same packing backwards over the caller's
// bytes and stops for good once endFlag is set.
KvBitChunk* NewChunk() {
    KvBitChunk* chunk = static_cast<KvBitChunk*>(std::calloc(1, sizeof(KvBitChunk)));
    if (chunk == nullptr) {
        return nullptr;
    }
    chunk->data = static_cast<u8*>(std::malloc(KvBitChunk::kCapacity));
    if (chunk->data == nullptr) {
        std::free(chunk);
        return nullptr;
    }
    chunk->capacity = KvBitChunk::kCapacity;
    return chunk;
}

// The chunk the next byte goes to: the current one, or a new one linked after
// it when it is full. Null when the C heap is exhausted (the byte is lost).
KvBitChunk* ChunkWithRoom(KvBitStream* stream) {
    KvBitChunk* chunk = stream->currentChunk;
    if (chunk == nullptr) {
        return nullptr;
    }
    if (chunk->bytesUsed == chunk->capacity) {
        KvBitChunk* next = NewChunk();
        if (next == nullptr) {
            return nullptr;
        }
        chunk->next = next;
        stream->currentChunk = next;
        chunk = next;
    }
    return chunk;
}

// Stores the accumulator's low byte but does not shift it out; WriteBits and Flush do that. bits
// is 8 for a full byte and less for the last one.
void StoreByte(KvBitStream* stream, u32 bits) {
    KvBitChunk* chunk = ChunkWithRoom(stream);
    if (chunk != nullptr) {
        chunk->data[chunk->bytesUsed] = static_cast<u8>(stream->accumulator & 0xFF);
        chunk->bytesUsed += 1;
        chunk->bitsStored += bits;
    }
}

// The low width - 1 bits: 7 for width 4, 3 for width 3. Width 1 would leave no payload.
u32 PayloadMask(i32 width) {
    return (1u << (width - 1)) - 1;
}

// Groups a value of 32 bits can take at most.
i32 MaxGroups(i32 width) {
    // 32 / (width - 1) rounded up: 11 groups for width 4, 16 for width 3.
    return (32 + width - 2) / (width - 1);
}

}  // namespace

void KvBitWriter::Begin(KvBitStream* stream, i32 width) {
    // Clears the record without freeing, so chunks of an earlier recording must be released first.
    std::memset(stream, 0, sizeof(*stream));
    stream->firstChunk = NewChunk();
    stream->currentChunk = stream->firstChunk;
    stream->width = width;
}

void KvBitWriter::WriteVarUInt(KvBitStream* stream, u32 value) {
    const i32 w = stream->width;
    // Zero still needs one group, hence the test at the end. With width 4, the value 10 becomes
    // the groups 1010 (payload 2, more follows) and 0001, which pack into the byte 0x1A.
    do {
        u32 group = value & PayloadMask(w);
        value >>= w - 1;
        if (value != 0) {
            group |= 1u << (w - 1);
        }
        WriteBits(stream, group);
    } while (value != 0);
}

void KvBitWriter::WriteBits(KvBitStream* stream, u32 group) {
    const i32 w = stream->width;
    stream->accumulator |= (group & ((1u << w) - 1)) << stream->bitsHeld;
    stream->bitsHeld += w;
    // Fewer than 8 bits are held on entry and a group adds at most 8, so the accumulator holds no
    // more than 15 bits.
    while (stream->bitsHeld >= 8) {
        StoreByte(stream, 8);
        stream->accumulator >>= 8;
        stream->bitsHeld -= 8;
    }
}

void KvBitWriter::Flush(KvBitStream* stream) {
    if (stream->bitsHeld <= 0) {
        return;
    }
    // The unused high bits of this byte are zero but not counted: three groups of 4 bits end as 2
    // bytes and 12 bits. Nothing may be written afterwards, as it would start behind the padding.
    StoreByte(stream, static_cast<u32>(stream->bitsHeld));
    stream->accumulator = 0;
    stream->bitsHeld = 0;
}

void KvBitWriter::Release(KvBitStream* stream) {
    KvBitChunk* chunk = stream->firstChunk;
    while (chunk != nullptr) {
        // The link is read before the chunk that holds it is freed.
        KvBitChunk* next = chunk->next;
        std::free(chunk->data);
        std::free(chunk);
        chunk = next;
    }
    stream->firstChunk = nullptr;
    stream->currentChunk = nullptr;
    stream->accumulator = 0;
    stream->bitsHeld = 0;
}

u32 KvBitWriter::TotalBits(const KvBitStream* stream) {
    u32 bits = 0;
    for (const KvBitChunk* chunk = stream->firstChunk; chunk != nullptr; chunk = chunk->next) {
        bits += chunk->bitsStored;
    }
    return bits;
}

u32 KvBitWriter::TotalBytes(const KvBitStream* stream) {
    u32 bytes = 0;
    for (const KvBitChunk* chunk = stream->firstChunk; chunk != nullptr; chunk = chunk->next) {
        bytes += chunk->bytesUsed;
    }
    return bytes;
}

void KvBitWriter::CopyBytes(const KvBitStream* stream, u8* out) {
    for (const KvBitChunk* chunk = stream->firstChunk; chunk != nullptr; chunk = chunk->next) {
        std::memcpy(out, chunk->data, chunk->bytesUsed);
        out += chunk->bytesUsed;
    }
}

// ---- Reader ----

void KvBitReader::Open(KvBitStream* stream, const u8* data, i32 byteCount, i32 totalBits, i32 width) {
    // The bytes are borrowed, so they must outlive the reading. A total of 0 bits makes the first
    // Read fail.
    std::memset(stream, 0, sizeof(*stream));
    stream->data = data;
    stream->byteCount = data != nullptr && byteCount > 0 ? byteCount : 0;
    stream->totalBits = totalBits > 0 ? totalBits : 0;
    stream->width = width;
}

bool KvBitReader::Read(KvBitStream* stream, u32* value) {
    *value = 0;
    if (stream->endFlag != 0) {
        return false;
    }
    const i32 w = stream->width;
    u32 result = 0;
    i32 shift = 0;
    for (i32 groups = 0;; ++groups) {
        // A group must lie inside the stream's bits and its bytes; a value
        // whose groups go on beyond 32 bits is damaged.
        if (groups == MaxGroups(w) || stream->bitsRead > stream->totalBits - w) {
            stream->endFlag = 1;
            return false;
        }
        while (stream->bitsHeld < w) {
            if (stream->bytePosition >= stream->byteCount) {
                stream->endFlag = 1;
                return false;
            }
            stream->accumulator |= static_cast<u32>(stream->data[stream->bytePosition]) << stream->bitsHeld;
            stream->bytePosition += 1;
            stream->bitsHeld += 8;
        }
        const u32 group = stream->accumulator & ((1u << w) - 1);
        stream->bitsRead += w;
        stream->bitsHeld -= w;
        stream->accumulator >>= w;
        result |= (group & PayloadMask(w)) << shift;
        shift += w - 1;
        if ((group >> (w - 1)) == 0) {
            break;
        }
    }
    // The last value is still returned as a success while the end flag is already set, so callers
    // must go by the result and not by the flag.
    if (stream->bitsRead >= stream->totalBits) {
        stream->endFlag = 1;
    }
    *value = result;
    return true;
}

bool KvBitReader::Peek(KvBitStream* stream, u32* value) {
    *value = 0;
    if (stream->endFlag != 0) {
        return false;
    }
    if (stream->bitsRead >= stream->totalBits) {
        stream->endFlag = 1;
        return false;
    }
    // Restoring the whole record also undoes an end flag set by peeking at the last value;
    // otherwise the Read that follows would refuse it.
    const KvBitStream saved = *stream;
    const bool ok = Read(stream, value);
    *stream = saved;
    if (!ok) {
        stream->endFlag = 1;
    }
    return ok;
}

u32 KvBitReader::ReadVarUInt(KvBitStream* stream) {
    u32 value = 0;
    Read(stream, &value);
    return value;
}
