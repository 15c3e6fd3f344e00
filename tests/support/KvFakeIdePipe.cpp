// The fake IDE behind the IDE link's platform seam.

#include "support/KvFakeIdePipe.h"

#include "ide/KvIdePlatform.h"

#include <cstring>

namespace {

// A read that still lacks bytes after this many pumps has starved.
constexpr int kPumpsBeforeStarving = 8;

// Handles are just distinct non-null values.
int writeEnd;
// Only the address matters. BytesWaiting and ReadPipe accept this handle alone, so passing the
// write end to them fails.
int readEnd;

// Copied with memcpy because a message may start at an unaligned offset. The caller makes sure
// that four bytes are present at that place.
u32 WordAt(const std::vector<u8>& bytes, size_t at) {
    u32 value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    return value;
}

void AppendWord(std::vector<u8>* bytes, u32 value) {
    const u8* p = reinterpret_cast<const u8*>(&value);
    bytes->insert(bytes->end(), p, p + 4);
}

}

KvFakeIdePipe& FakeIdePipe() {
    static KvFakeIdePipe pipe;
    return pipe;
}

void ResetFakeIdePipe() {
    FakeIdePipe() = KvFakeIdePipe();
}

void KvFakeIdePipe::Send(u32 type, const std::vector<u8>& payload) {
    std::vector<u8> bytes;
    // The size field counts its own 8-byte header: SendWord carries a 4-byte payload and so queues
    // 12 bytes with size 12.
    AppendWord(&bytes, static_cast<u32>(8 + payload.size()));
    AppendWord(&bytes, type);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    SendRaw(bytes);
}

void KvFakeIdePipe::SendWord(u32 type, u32 word) {
    std::vector<u8> payload;
    AppendWord(&payload, word);
    Send(type, payload);
}

void KvFakeIdePipe::SendRaw(const std::vector<u8>& bytes) {
    toEngine.insert(toEngine.end(), bytes.begin(), bytes.end());
}

std::vector<KvFakeIdeMessage> KvFakeIdePipe::Messages() const {
    std::vector<KvFakeIdeMessage> out;
    size_t at = 0;
    while (at + 8 <= fromEngine.size()) {
        const u32 size = WordAt(fromEngine, at);
        // A size below 8 cannot cover its header, and a size of 0 would keep the loop on the same
        // spot forever. A size running past the end means an incomplete message. Either one ends
        // the split, and the remaining bytes are left out.
        if (size < 8 || at + size > fromEngine.size()) {
            break;
        }
        out.push_back({size, WordAt(fromEngine, at + 4),
                       std::vector<u8>(fromEngine.begin() + at, fromEngine.begin() + at + size)});
        at += size;
    }
    return out;
}

std::vector<u32> KvFakeIdePipe::Types() const {
    std::vector<u32> types;
    for (const KvFakeIdeMessage& message : Messages()) {
        types.push_back(message.type);
    }
    return types;
}

namespace KvIdePlatform {

i64 PerformanceCounter() {
    KvFakeIdePipe& pipe = FakeIdePipe();
    const i64 now = pipe.counter;
    pipe.counter += pipe.counterStep;
    return now;
}

bool OpenPipes(u32 ideWindow, void** writePipe, void** readPipe) {
    KvFakeIdePipe& pipe = FakeIdePipe();
    // Recorded before the answer is chosen, so a test can see the window even when the open is
    // refused.
    pipe.openedWindow = ideWindow;
    if (!pipe.opens) {
        *writePipe = nullptr;
        *readPipe = nullptr;
        return false;
    }
    *writePipe = &writeEnd;
    *readPipe = &readEnd;
    return true;
}

bool WritePipe(void* handle, const void* data, u32 bytes) {
    KvFakeIdePipe& pipe = FakeIdePipe();
    if (handle != &writeEnd || pipe.broken || pipe.writesFail) {
        return false;
    }
    const u8* p = static_cast<const u8*>(data);
    pipe.fromEngine.insert(pipe.fromEngine.end(), p, p + bytes);
    // The bytes are already in fromEngine when the hook runs, and the hook may queue a reply with
    // Send before this write returns. Each write of at least 8 bytes is handed over as one
    // message.
    if (pipe.onMessage && bytes >= 8) {
        KvFakeIdeMessage message;
        std::memcpy(&message.size, p, 4);
        std::memcpy(&message.type, p + 4, 4);
        message.bytes.assign(p, p + bytes);
        pipe.onMessage(message);
    }
    return true;
}

i64 BytesWaiting(void* handle) {
    KvFakeIdePipe& pipe = FakeIdePipe();
    if (handle != &readEnd || pipe.broken) {
        // Failure is -1, which keeps it apart from 0, an open pipe with nothing waiting.
        return -1;
    }
    return static_cast<i64>(pipe.toEngine.size());
}

bool ReadPipe(void* handle, void* buffer, u32 bytes, void (*pump)(void* context), void* context) {
    KvFakeIdePipe& pipe = FakeIdePipe();
    if (handle != &readEnd) {
        return false;
    }
    // Each pump gives the engine a turn, during which bytes may arrive or the pipe may break, so
    // both are checked again before the next one. With enough bytes queued, no pump runs.
    for (int i = 0; i < kPumpsBeforeStarving && pipe.toEngine.size() < bytes && !pipe.broken; ++i) {
        pump(context);
    }
    if (pipe.broken) {
        return false;
    }
    // A starved read takes nothing: the bytes that did arrive stay queued for a later read.
    if (pipe.toEngine.size() < bytes) {
        pipe.starvedReads += 1;
        return false;
    }
    u8* out = static_cast<u8*>(buffer);
    for (u32 i = 0; i < bytes; ++i) {
        out[i] = pipe.toEngine.front();
        pipe.toEngine.pop_front();
    }
    return true;
}

void ClosePipe(void* handle) {
    // Counts calls for either handle, so closing both ends adds 2.
    FakeIdePipe().closes += 1;
}

}
