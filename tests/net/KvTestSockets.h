#pragma once
// A few loopback socket calls for the network tests' own servers and
// hostile senders, one implementation per platform.

#include "core/KvTypes.h"

#include <cstdint>

namespace KvTestSockets {

using Socket = std::intptr_t;           // -1: none
constexpr Socket kNone = -1;

// Starts the socket library (once per call; each needs a Cleanup).
void Startup();
void Cleanup();

// ---- TCP ----
// A listening socket on 127.0.0.1 at a free port, written to *port.
Socket Listen(u16* port);
// The next connection, or kNone after timeoutMs.
Socket Accept(Socket listener, u32 timeoutMs);
// Bytes read, 0 when the other side closed, -1 on error or after timeoutMs.
i32 Receive(Socket s, void* buffer, i32 capacity, u32 timeoutMs);
bool SendAll(Socket s, const void* data, i32 size);
void Close(Socket s);
// A 127.0.0.1 port that nothing listens on (bound and closed again).
u16 UnusedPort();

// ---- UDP ----
// A UDP socket bound to 127.0.0.1 (port 0: any free one), its port in *port.
Socket OpenUdp(u16* port);
bool SendUdp(Socket s, const void* data, i32 size, u16 port);
// Bytes of one datagram, -1 after timeoutMs.
i32 ReceiveUdp(Socket s, void* buffer, i32 capacity, u32 timeoutMs, u16* fromPort);

}
