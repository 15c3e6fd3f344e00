#pragma once
// A fake IDE at the other end of the IDE link's pipes, for native tests: it
// records every byte the engine writes, feeds scripted bytes to the engine's
// reads, can answer each whole message the engine sends, and can break the
// connection. A read that finds too few bytes even after the engine pumped
// its window eight times fails like a broken pipe (and counts as starved),
// so no test can hang. Also fakes the performance counter.

#include "core/KvTypes.h"

#include <deque>
#include <functional>
#include <vector>

struct KvFakeIdeMessage {
    u32 size;
    u32 type;
    std::vector<u8> bytes;      // the whole message, header included
};

struct KvFakeIdePipe {
    bool opens = true;              // OpenPipes' answer
    u32 openedWindow = 0;
    bool broken = false;            // reads, writes and the waiting count fail
    bool writesFail = false;
    std::vector<u8> fromEngine;     // every byte written, in order
    std::deque<u8> toEngine;        // bytes the engine will read
    i32 starvedReads = 0;
    i32 closes = 0;
    i64 counter = 0;                // the performance counter
    i64 counterStep = 0;            // added after each reading
    // Called for each whole message the engine writes.
    std::function<void(const KvFakeIdeMessage& message)> onMessage;

    // Queues one message for the engine: size and type, then the payload.
    void Send(u32 type, const std::vector<u8>& payload = {});
    void SendWord(u32 type, u32 word);
    // Queues raw bytes (for broken framing).
    void SendRaw(const std::vector<u8>& bytes);
    // The messages the engine wrote, split by their size fields.
    std::vector<KvFakeIdeMessage> Messages() const;
    std::vector<u32> Types() const;
};

KvFakeIdePipe& FakeIdePipe();
void ResetFakeIdePipe();
