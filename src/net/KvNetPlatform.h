#pragma once
// The platform services of the network layer: UDP sockets, threads, events
// and the performance counter for the peer layer, and the TCP transfer,
// worker threads and code-page conversions of the HTTP client. win32/
// implements them with Winsock and Win32; posix/ stands in for the native
// build, where no transfer ever reaches a network.

#include "core/KvTypes.h"
#include "net/KvHttp.h"

#include <cstdint>

struct KvPeer;

namespace KvNetPlatform {

// ---- UDP (peer layer) ----
constexpr i32 kWouldBlock = -1;     // ReceiveFrom: nothing waiting
constexpr i32 kConnReset = -2;      // ReceiveFrom: an earlier send was refused
constexpr i32 kFailed = -3;         // ReceiveFrom: any other error

// A UDP socket, bound to any local address at the port word when bind is
// set, non-blocking when nonBlocking is set; false (nothing left open) on failure.
bool OpenUdp(std::uintptr_t* socket, bool bind, u32 portWord, bool nonBlocking);
// The socket's maximum message size, 0 when it cannot be read.
u32 MaxMessageSize(std::uintptr_t socket);
// 1 when the socket has a local name, 0 when it has none yet, -1 on another error.
i32 HasLocalName(std::uintptr_t socket);
// Bytes received (the sender in *fromAddress and *fromPort) or one of the codes above.
i32 ReceiveFrom(std::uintptr_t socket, u8* buffer, u32 capacity, u32* fromAddress, u32* fromPort);
bool SendTo(std::uintptr_t socket, const u8* data, u32 size, u32 address, u32 portWord);
void CloseSocket(std::uintptr_t socket);
// The end of the socket library (WSACleanup).
void CleanupSockets();

// ---- Threads, events, clock ----
void* CreateQuitEvent();                        // manual reset, not set; null on failure
void SetQuitEvent(void* event);
// Waits up to milliseconds; true when the event is set.
bool WaitQuitEvent(void* event, u32 milliseconds);
void CloseQuitEvent(void* event);
// Starts body(peer) at one step above normal priority; null on failure.
void* StartPeerThread(void (*body)(KvPeer*), KvPeer* peer);
// Waits for the thread to end and closes its handle.
void JoinThread(void* thread);
u64 CounterNow();
u64 CounterFrequency();
void SleepMs(u32 milliseconds);

// ---- HTTP ----
// Creates the slot's cancel event and starts worker(slot) on a thread of its
// own; false (nothing left behind) on failure.
bool StartHttpWorker(KvHttpRequest* slot, void (*worker)(KvHttpRequest*));
// Sets the cancel event, waits for the worker and closes both handles.
void StopHttpWorker(KvHttpRequest* slot);
// Connects to host:port, sends the parts in one gather-write and reads until
// the server closes. Done hands out *received (C heap, length + 1 bytes, the
// last one 0) and *length; other results hand out nothing. A reply past
// KvHttp::kMaxReplyBytes, any step that waits longer than idleTimeoutMs
// and a transfer longer than KvHttp::kMaxTransferMs fail.
KvHttpStatus Transfer(const char* host, u16 port, const KvHttpPart* parts, u32 partCount, void* cancelEvent,
                      u32 idleTimeoutMs, u8** received, u32* length);
// UTF-16 to the ANSI code page, terminated, in out of capacity bytes;
// returns the bytes before the terminator, or -1 when it does not fit.
i32 ToAnsi(const char16_t* text, char* out, u32 capacity);
// The ANSI code page to UTF-16: a new C-heap buffer of the converted units
// and a terminator (*units counts the terminator); null on failure.
char16_t* FromAnsi(const u8* bytes, u32 length, u32* units);

}
