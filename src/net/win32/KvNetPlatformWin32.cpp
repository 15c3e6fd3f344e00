// The network platform services on Winsock 2.2 and Win32: UDP sockets and
// ping threads for the peer layer, overlapped TCP transfers on worker
// threads for the HTTP client.

#include "net/KvNetPlatform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Sockets, events and threads pass through the interface as integers or void pointers that hold
// the Windows handles themselves. Starting a thread hands its entry function a small heap record,
// which the new thread copies and frees. Transfer runs on the HTTP worker: it connects through an
// event selection, then sends and receives with one overlapped operation at a time, and Complete
// settles each before the next begins. The waits in WaitFor share the slot's cancel event and one
// deadline. StartHttpWorker must come first, since it also looks up the resolver that Transfer
// calls, and StopHttpWorker ends what it started.
static_assert(sizeof(wchar_t) == 2, "UTF-16 wide characters");

namespace {

SOCKET Sock(std::uintptr_t socket) {
    return static_cast<SOCKET>(socket);
}

// The address and port go in unchanged and so must already be in network byte order. Only the low
// 16 bits of portWord are kept.
sockaddr_in Address(u32 address, u32 portWord) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = static_cast<u16>(portWord);
    return a;
}

// Carries two values through the single pointer a thread start allows. StartPeerThread allocates
// it; once the thread exists, the thread owns it.
struct PeerThreadStart {
    void (*body)(KvPeer*);
    KvPeer* peer;
};

// Copies the record and frees it before the body runs, so nothing is held on the heap for the life
// of the thread.
DWORD WINAPI PeerThreadEntry(void* argument) {
    PeerThreadStart start = *static_cast<PeerThreadStart*>(argument);
    delete static_cast<PeerThreadStart*>(argument);
    start.body(start.peer);
    return 0;
}

// The same hand-over for the HTTP worker, with the slot in place of the peer.
struct HttpThreadStart {
    void (*worker)(KvHttpRequest*);
    KvHttpRequest* slot;
};

// Has the signature _beginthreadex requires. Returning ends the thread but leaves its handle open
// for StopHttpWorker to wait on and close.
unsigned __stdcall HttpThreadEntry(void* argument) {
    HttpThreadStart start = *static_cast<HttpThreadStart*>(argument);
    delete static_cast<HttpThreadStart*>(argument);
    start.worker(start.slot);
    return 0;
}

// getaddrinfo and freeaddrinfo, looked up once in ws2_32 on the main thread.
using GetAddrInfoFn = int(WSAAPI*)(const char*, const char*, const addrinfo*, addrinfo**);
using FreeAddrInfoFn = void(WSAAPI*)(addrinfo*);
GetAddrInfoFn getAddrInfo;
FreeAddrInfoFn freeAddrInfo;

void LookUpResolver() {
    // getAddrInfo doubles as the mark that the lookup is done. If it could not be found it stays
    // null, and the next StartHttpWorker tries again.
    if (getAddrInfo != nullptr) {
        return;
    }
    HMODULE ws2 = GetModuleHandleW(L"ws2_32.dll");
    if (ws2 == nullptr) {
        ws2 = LoadLibraryW(L"ws2_32.dll");
    }
    if (ws2 != nullptr) {
        // freeaddrinfo is stored first, so once getAddrInfo is non-null the other pointer has been
        // looked up as well.
        freeAddrInfo = reinterpret_cast<FreeAddrInfoFn>(reinterpret_cast<void*>(GetProcAddress(ws2, "freeaddrinfo")));
        getAddrInfo = reinterpret_cast<GetAddrInfoFn>(reinterpret_cast<void*>(GetProcAddress(ws2, "getaddrinfo")));
    }
}

bool IsDottedAddress(const char* host) {
    u32 dots = 0;
    for (const char* p = host; *p != 0; ++p) {
        if (*p == '.') {
            ++dots;
        } else if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return dots == 3;
}

enum class Wait { Ready, Cancelled, TimedOut };

// At most timeoutMs, and never past the transfer's deadline (GetTickCount64).
Wait WaitFor(WSAEVENT event, HANDLE cancel, u32 timeoutMs, u64 deadline) {
    const u64 now = GetTickCount64();
    if (now >= deadline) {
        return Wait::TimedOut;
    }
    // Whichever limit is nearer: with 500 ms left and a time-out of 10000 ms the wait is 500 ms.
    // The early return above keeps the subtraction from wrapping.
    const DWORD wait = static_cast<DWORD>(deadline - now < timeoutMs ? deadline - now : timeoutMs);
    HANDLE set[2] = {event, cancel};
    // With no cancel event the count of 1 leaves the second, null handle out of the wait. If both
    // events are set the lower index is reported, so finished work wins over a cancel.
    const DWORD r = WaitForMultipleObjects(cancel != nullptr ? 2 : 1, set, FALSE, wait);
    if (r == WAIT_OBJECT_0) {
        return Wait::Ready;
    }
    // Any other result, a failed wait included, counts as a time-out, which Complete and Transfer
    // turn into a failure.
    return r == WAIT_OBJECT_0 + 1 ? Wait::Cancelled : Wait::TimedOut;
}

// Waits for one overlapped operation; abandons it (and waits until the
// system no longer touches its buffer) on cancel or time-out. Bytes moved,
// or -1 failed, -3 cancelled.
i64 Complete(SOCKET s, WSAOVERLAPPED* overlapped, HANDLE cancel, u32 timeoutMs, u64 deadline) {
    const Wait w = WaitFor(overlapped->hEvent, cancel, timeoutMs, deadline);
    DWORD bytes = 0;
    DWORD flags = 0;
    if (w != Wait::Ready) {
        // CancelIo reaches operations issued by the calling thread, so Complete has to run on the
        // thread that started the send or receive, as it does in Transfer.
        CancelIo(reinterpret_cast<HANDLE>(s));
        // The TRUE makes this wait until the operation has really ended. The overlapped structure
        // lives on Transfer's stack and the data in its buffers, so returning earlier would let
        // the system write into memory no longer in use. The byte count is discarded, even if the
        // operation finished in the meantime.
        WSAGetOverlappedResult(s, overlapped, &bytes, TRUE, &flags);
        return w == Wait::Cancelled ? -3 : -1;
    }
    // The event is already set here, so this collects the result without a real wait. Zero bytes
    // is a valid outcome, which the send and receive loops each interpret for themselves.
    if (!WSAGetOverlappedResult(s, overlapped, &bytes, TRUE, &flags)) {
        return -1;
    }
    return bytes;
}

}

namespace KvNetPlatform {

// ---- UDP ----

bool OpenUdp(std::uintptr_t* socket, bool bind, u32 portWord, bool nonBlocking) {
    // Winsock must have been started in this process before, or no socket can be created.
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        return false;
    }
    if (bind) {
        sockaddr_in a = Address(htonl(INADDR_ANY), portWord);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            // Closed before the failure return, so *socket is written only for a socket the caller
            // then owns.
            closesocket(s);
            return false;
        }
    }
    if (nonBlocking) {
        u_long on = 1;
        ioctlsocket(s, FIONBIO, &on);
    }
    *socket = static_cast<std::uintptr_t>(s);
    return true;
}

u32 MaxMessageSize(std::uintptr_t socket) {
    unsigned int size = 0;
    int length = sizeof(size);
    if (getsockopt(Sock(socket), SOL_SOCKET, SO_MAX_MSG_SIZE, reinterpret_cast<char*>(&size), &length) != 0) {
        return 0;
    }
    return size;
}

i32 HasLocalName(std::uintptr_t socket) {
    sockaddr_in a = {};
    int size = sizeof(a);
    if (getsockname(Sock(socket), reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        // Winsock answers WSAEINVAL for a socket that has not been bound yet, which is an expected
        // state and not an error.
        return WSAGetLastError() == WSAEINVAL ? 0 : -1;
    }
    return 1;
}

// The sender comes back in the byte order SendTo takes. An empty datagram returns 0, which differs
// from the negative codes.
i32 ReceiveFrom(std::uintptr_t socket, u8* buffer, u32 capacity, u32* fromAddress, u32* fromPort) {
    sockaddr_in a = {};
    int size = sizeof(a);
    const int n = recvfrom(Sock(socket), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0,
                           reinterpret_cast<sockaddr*>(&a), &size);
    if (n == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            return kWouldBlock;
        }
        if (error == WSAEMSGSIZE) {
            // Longer than the buffer: the cut datagram fills it, and the
            // caller's length checks drop it.
            *fromAddress = a.sin_addr.s_addr;
            *fromPort = a.sin_port;
            return static_cast<i32>(capacity);
        }
        return error == WSAECONNRESET ? kConnReset : kFailed;
    }
    *fromAddress = a.sin_addr.s_addr;
    *fromPort = a.sin_port;
    return n;
}

bool SendTo(std::uintptr_t socket, const u8* data, u32 size, u32 address, u32 portWord) {
    sockaddr_in a = Address(address, portWord);
    return sendto(Sock(socket), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
                  reinterpret_cast<sockaddr*>(&a), sizeof(a)) == static_cast<int>(size);
}

void CloseSocket(std::uintptr_t socket) {
    closesocket(Sock(socket));
}

void CleanupSockets() {
    WSACleanup();
}

// ---- Threads, events, clock ----

void* CreateQuitEvent() {
    // Manual reset: once set, the event stays set for later waits, so a thread that looks at it
    // late still sees the request to quit.
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void SetQuitEvent(void* event) {
    SetEvent(static_cast<HANDLE>(event));
}

bool WaitQuitEvent(void* event, u32 milliseconds) {
    return WaitForSingleObject(static_cast<HANDLE>(event), milliseconds) == WAIT_OBJECT_0;
}

void CloseQuitEvent(void* event) {
    CloseHandle(static_cast<HANDLE>(event));
}

void* StartPeerThread(void (*body)(KvPeer*), KvPeer* peer) {
    PeerThreadStart* start = new PeerThreadStart{body, peer};
    HANDLE thread = CreateThread(nullptr, 0, PeerThreadEntry, start, 0, nullptr);
    if (thread == nullptr) {
        // No thread exists to take over the record, so it is freed here. After a successful start
        // this function must not touch it again.
        delete start;
        return nullptr;
    }
    SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
    return thread;
}

// The handle is closed here, so each thread is joined once. The wait has no time limit: whatever
// makes the body return has to be triggered beforehand.
void JoinThread(void* thread) {
    WaitForSingleObject(static_cast<HANDLE>(thread), INFINITE);
    CloseHandle(static_cast<HANDLE>(thread));
}

u64 CounterNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<u64>(now.QuadPart);
}

// Counts per second for CounterNow; a difference of two counter values divided by it gives
// seconds.
u64 CounterFrequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<u64>(frequency.QuadPart);
}

void SleepMs(u32 milliseconds) {
    Sleep(milliseconds);
}

// ---- HTTP ----

bool StartHttpWorker(KvHttpRequest* slot, void (*worker)(KvHttpRequest*)) {
    // Done before the worker exists, so Transfer finds the function pointers already in place.
    LookUpResolver();
    HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (cancel == nullptr) {
        return false;
    }
    // The worker may start running before _beginthreadex returns, so the event has to be in the
    // slot by then. The thread field is set later, and the worker cannot rely on it.
    slot->cancelEvent = cancel;
    HttpThreadStart* start = new HttpThreadStart{worker, slot};
    const uintptr_t thread = _beginthreadex(nullptr, 0, HttpThreadEntry, start, 0, nullptr);
    if (thread == 0) {
        // With no thread to own them, the record and the event are both undone, and the slot's
        // field goes back to null so that no closed handle is left in it.
        delete start;
        CloseHandle(cancel);
        slot->cancelEvent = nullptr;
        return false;
    }
    slot->thread = reinterpret_cast<void*>(thread);
    return true;
}

// The order matters: the event releases a worker waiting in Transfer, the wait lets it finish, and
// the handles are closed once nothing uses them. Both fields must hold live handles on entry.
void StopHttpWorker(KvHttpRequest* slot) {
    SetEvent(static_cast<HANDLE>(slot->cancelEvent));
    WaitForSingleObject(static_cast<HANDLE>(slot->thread), INFINITE);
    CloseHandle(static_cast<HANDLE>(slot->thread));
    CloseHandle(static_cast<HANDLE>(slot->cancelEvent));
    slot->thread = nullptr;
    slot->cancelEvent = nullptr;
}

KvHttpStatus Transfer(const char* host, u16 port, const KvHttpPart* parts, u32 partCount, void* cancelEvent,
                      u32 idleTimeoutMs, u8** received, u32* length) {
    *received = nullptr;
    *length = 0;
    // One end time for the whole transfer, set before the name lookup so that the lookup's
    // duration is included.
    const u64 deadline = GetTickCount64() + KvHttp::kMaxTransferMs;
    HANDLE cancel = static_cast<HANDLE>(cancelEvent);
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) {
        return KvHttpStatus::Failed;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // A numeric host needs no lookup that a cancel could not interrupt.
    hints.ai_flags = IsDottedAddress(host) ? AI_NUMERICHOST : 0;
    char service[8];
    std::snprintf(service, sizeof(service), "%u", static_cast<unsigned>(port));
    addrinfo* found = nullptr;
    // A resolver that could not be looked up is treated like an unknown host, and the transfer
    // fails in the same way.
    const int resolved = getAddrInfo != nullptr ? getAddrInfo(host, service, &hints, &found) : WSAHOST_NOT_FOUND;
    WSASetLastError(resolved);
    if (resolved != 0 || found == nullptr) {
        closesocket(s);
        return KvHttpStatus::Failed;
    }
    WSAEVENT connectEvent = WSACreateEvent();
    WSAEVENT ioEvent = WSACreateEvent();
    KvHttpStatus result = KvHttpStatus::Failed;
    KvHttpReceive reply = {};
    bool connected = false;
    if (connectEvent != WSA_INVALID_EVENT && ioEvent != WSA_INVALID_EVENT &&
        WSAEventSelect(s, connectEvent, FD_CONNECT) == 0) {
        if (connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0) {
            connected = true;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            const Wait w = WaitFor(connectEvent, cancel, idleTimeoutMs, deadline);
            if (w == Wait::Cancelled) {
                result = KvHttpStatus::Cancelled;
            } else if (w == Wait::Ready) {
                WSANETWORKEVENTS events = {};
                // The event being set only shows that something happened. The connection stands if
                // FD_CONNECT was recorded and its error code is 0.
                connected = WSAEnumNetworkEvents(s, connectEvent, &events) == 0 &&
                            (events.lNetworkEvents & FD_CONNECT) != 0 && events.iErrorCode[FD_CONNECT_BIT] == 0;
            }
        }
    }
    if (freeAddrInfo != nullptr) {
        freeAddrInfo(found);
    }
    if (connected) {
        // The connect event serves nothing more; transfers use their own event.
        WSAEventSelect(s, connectEvent, 0);
        WSABUF buffers[4];
        u32 total = 0;
        // buffers holds four entries, so the count is capped there to stay inside the array.
        const u32 count = partCount < 4 ? partCount : 4;
        for (u32 i = 0; i < count; ++i) {
            buffers[i].buf = reinterpret_cast<char*>(const_cast<u8*>(parts[i].data));
            buffers[i].len = parts[i].size;
            total += parts[i].size;
        }
        // One gather-write; a partial send goes on from where it stopped.
        u32 sent = 0;
        bool sendOk = true;
        WSABUF* first = buffers;
        u32 left = count;
        while (sendOk && sent < total) {
            // Steps over leading empty parts, so the send starts at a buffer that has bytes in it.
            // While sent is below total, such a buffer remains.
            while (left > 0 && first->len == 0) {
                ++first, --left;
            }
            WSAOVERLAPPED overlapped = {};
            overlapped.hEvent = ioEvent;
            // WSACreateEvent makes manual-reset events, so this one is still set from the previous
            // operation. Without the reset, Complete would take the new operation for finished.
            WSAResetEvent(ioEvent);
            DWORD bytes = 0;
            // An immediate success and a pending operation take the same path: both set the event,
            // and Complete reads the count. That is why bytes is not used here.
            if (WSASend(s, first, left, &bytes, 0, &overlapped, nullptr) != 0 && WSAGetLastError() != WSA_IO_PENDING) {
                sendOk = false;
                break;
            }
            const i64 moved = Complete(s, &overlapped, cancel, idleTimeoutMs, deadline);
            if (moved < 0) {
                result = moved == -3 ? KvHttpStatus::Cancelled : KvHttpStatus::Failed;
                sendOk = false;
                break;
            }
            sent += static_cast<u32>(moved);
            u32 skip = static_cast<u32>(moved);
            // Drops the buffers that were sent in full and leaves in skip the part sent of the
            // next one. With parts of 10 and 20 bytes and 15 moved, the first is dropped, skip
            // becomes 5, and the second goes on at offset 5 with 15 bytes left.
            while (left > 0 && skip >= first->len) {
                skip -= first->len;
                ++first, --left;
            }
            if (left > 0) {
                first->buf += skip;
                first->len -= skip;
            }
            // A send that moved nothing would repeat without end, so it stops the transfer, with
            // result still at Failed.
            if (moved == 0) {
                sendOk = false;
            }
        }
        while (sendOk) {
            if (!KvHttpReceive::MakeRoom(&reply)) {
                result = KvHttpStatus::Failed;
                break;
            }
            // The free space is described anew for each round, after MakeRoom, so the pointer
            // matches the current buffer and the bytes already used.
            WSABUF space = {KvHttpReceive::Room(&reply), reinterpret_cast<char*>(reply.data + reply.used)};
            WSAOVERLAPPED overlapped = {};
            overlapped.hEvent = ioEvent;
            WSAResetEvent(ioEvent);
            DWORD bytes = 0;
            DWORD flags = 0;
            if (WSARecv(s, &space, 1, &bytes, &flags, &overlapped, nullptr) != 0 &&
                WSAGetLastError() != WSA_IO_PENDING) {
                result = KvHttpStatus::Failed;
                break;
            }
            const i64 moved = Complete(s, &overlapped, cancel, idleTimeoutMs, deadline);
            if (moved < 0) {
                result = moved == -3 ? KvHttpStatus::Cancelled : KvHttpStatus::Failed;
                break;
            }
            // Zero bytes means the server has closed its side, which is what completes the reply.
            if (moved == 0) {
                result = KvHttpStatus::Done;
                break;
            }
            reply.used += static_cast<u32>(moved);
        }
    }
    // Reached with or without a connection, so either event may be invalid. No operation is
    // pending any more, since Complete has settled each one.
    if (connectEvent != WSA_INVALID_EVENT) {
        WSACloseEvent(connectEvent);
    }
    if (ioEvent != WSA_INVALID_EVENT) {
        WSACloseEvent(ioEvent);
    }
    closesocket(s);
    return KvHttpReceive::Finish(&reply, result, received, length);
}

i32 ToAnsi(const char16_t* text, char* out, u32 capacity) {
    // With a capacity of 0 WideCharToMultiByte would return the size it needs and write nothing,
    // which would look like success below.
    if (capacity == 0) {
        return -1;
    }
    const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(text), -1, out,
                                      static_cast<int>(capacity), nullptr, nullptr);
    // The length of -1 above makes the count include the terminator: "abc" gives 4 and returns 3.
    // A result of 0 is a failure, such as a buffer that is too small.
    return n > 0 ? n - 1 : -1;
}

char16_t* FromAnsi(const u8* bytes, u32 length, u32* units) {
    // The first call has no output buffer and just returns the number of units needed. An empty
    // input is kept away from it, because the function treats a length of 0 as an error.
    const int n = length > 0 ? MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes),
                                                   static_cast<int>(length), nullptr, 0)
                             : 0;
    if (length > 0 && n <= 0) {
        return nullptr;
    }
    // The count for an explicit length has no terminator in it, so one unit is added and calloc's
    // zeroing supplies it. Empty input gives a buffer with the terminator alone and *units of 1.
    // The caller frees it.
    char16_t* text = static_cast<char16_t*>(std::calloc(static_cast<size_t>(n) + 1, sizeof(char16_t)));
    if (text == nullptr) {
        return nullptr;
    }
    if (n > 0) {
        MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(length),
                            reinterpret_cast<wchar_t*>(text), n);
    }
    *units = static_cast<u32>(n) + 1;
    return text;
}

}
