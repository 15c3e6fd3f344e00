// Loopback test sockets on Winsock.

#include "net/KvTestSockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// Carries out the loopback socket calls on Winsock, with select doing the timed waits before an
// accept or a read. Handles travel as signed integers outside and are cast back to SOCKET at each
// call. Startup has to come before the other calls, which Winsock refuses until then. A bind to
// port 0 leaves the choice to the system, so the socket is asked for its port afterwards.
sockaddr_in Loopback(u16 port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

bool Readable(SOCKET s, u32 timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // select takes seconds and microseconds: 1500 ms becomes 1 and 500000.
    timeval t = {static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
    // Winsock ignores the first argument, which on POSIX is the highest descriptor plus one.
    return select(0, &set, nullptr, nullptr, &t) > 0;
}

u16 PortOf(SOCKET s) {
    sockaddr_in a = {};
    int size = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// INVALID_SOCKET has all bits set, so it and kNone, -1, convert into each other.
SOCKET S(KvTestSockets::Socket s) {
    return static_cast<SOCKET>(s);
}

}

namespace KvTestSockets {

void Startup() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

void Cleanup() {
    WSACleanup();
}

Socket Listen(u16* port) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Loopback(0);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(s, 16) != 0) {
        closesocket(s);
        return kNone;
    }
    *port = PortOf(s);
    return static_cast<Socket>(s);
}

Socket Accept(Socket listener, u32 timeoutMs) {
    if (!Readable(S(listener), timeoutMs)) {
        return kNone;
    }
    const SOCKET s = accept(S(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? kNone : static_cast<Socket>(s);
}

i32 Receive(Socket s, void* buffer, i32 capacity, u32 timeoutMs) {
    if (!Readable(S(s), timeoutMs)) {
        return -1;
    }
    return recv(S(s), static_cast<char*>(buffer), capacity, 0);
}

bool SendAll(Socket s, const void* data, i32 size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // No flag against signals is needed: on Windows a closed peer gives an error return.
        const int n = send(S(s), p, size, 0);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

void Close(Socket s) {
    closesocket(S(s));
}

u16 UnusedPort() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Loopback(0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // Asked before closesocket, since the handle is invalid afterwards.
    const u16 port = PortOf(s);
    closesocket(s);
    return port;
}

Socket OpenUdp(u16* port) {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // *port is read here and overwritten with the bound port on success; a failed bind leaves it
    // as it was.
    sockaddr_in a = Loopback(*port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        closesocket(s);
        return kNone;
    }
    *port = PortOf(s);
    return static_cast<Socket>(s);
}

bool SendUdp(Socket s, const void* data, i32 size, u16 port) {
    sockaddr_in a = Loopback(port);
    return sendto(S(s), static_cast<const char*>(data), size, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == size;
}

i32 ReceiveUdp(Socket s, void* buffer, i32 capacity, u32 timeoutMs, u16* fromPort) {
    if (!Readable(S(s), timeoutMs)) {
        return -1;
    }
    sockaddr_in a = {};
    int size = sizeof(a);
    // A datagram larger than capacity makes recvfrom fail on Windows, so the result is -1 although
    // the buffer has been filled.
    const int n = recvfrom(S(s), static_cast<char*>(buffer), capacity, 0, reinterpret_cast<sockaddr*>(&a), &size);
    if (fromPort != nullptr) {
        *fromPort = ntohs(a.sin_port);
    }
    return n;
}

}
