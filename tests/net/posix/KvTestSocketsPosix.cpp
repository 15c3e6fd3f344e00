// Loopback test sockets on BSD sockets.

#include "net/KvTestSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Gives the network tests loopback sockets whose accepts and reads are timed: each first polls the
// descriptor for the caller's timeout and touches it only once something has happened there.
// Addresses are built on the loopback host, so test traffic stays on the machine. After a bind to
// port 0 the system has picked the port, which is read back from the socket and handed to the
// caller.
sockaddr_in Loopback(u16 port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// poll also returns above zero for a hang-up or a socket error, so true does not promise bytes;
// the call that follows tells which it was.
bool Readable(int fd, u32 timeoutMs) {
    pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeoutMs)) > 0;
}

u16 PortOf(int fd) {
    sockaddr_in a = {};
    socklen_t size = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

}

namespace KvTestSockets {

void Startup() {}
void Cleanup() {}

Socket Listen(u16* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = Loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return kNone;
    }
    *port = PortOf(fd);
    return fd;
}

Socket Accept(Socket listener, u32 timeoutMs) {
    if (!Readable(static_cast<int>(listener), timeoutMs)) {
        return kNone;
    }
    const int fd = ::accept(static_cast<int>(listener), nullptr, nullptr);
    return fd < 0 ? kNone : fd;
}

i32 Receive(Socket s, void* buffer, i32 capacity, u32 timeoutMs) {
    if (!Readable(static_cast<int>(s), timeoutMs)) {
        return -1;
    }
    return static_cast<i32>(::recv(static_cast<int>(s), buffer, capacity, 0));
}

bool SendAll(Socket s, const void* data, i32 size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // send may take just a part, so the loop moves on by what went out. MSG_NOSIGNAL turns a
        // closed peer into an error return; without it SIGPIPE would by default end the test
        // process.
        const ssize_t n = ::send(static_cast<int>(s), p, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<i32>(n);
    }
    return true;
}

void Close(Socket s) {
    ::close(static_cast<int>(s));
}

// The port is free when it is returned, but nothing holds it after the close.
u16 UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    const u16 port = PortOf(fd);
    ::close(fd);
    return port;
}

Socket OpenUdp(u16* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // *port is input and output: 0 asks for a free port, and the bound one replaces it.
    sockaddr_in a = Loopback(*port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return kNone;
    }
    *port = PortOf(fd);
    return fd;
}

bool SendUdp(Socket s, const void* data, i32 size, u16 port) {
    sockaddr_in a = Loopback(port);
    return ::sendto(static_cast<int>(s), data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == size;
}

i32 ReceiveUdp(Socket s, void* buffer, i32 capacity, u32 timeoutMs, u16* fromPort) {
    if (!Readable(static_cast<int>(s), timeoutMs)) {
        return -1;
    }
    sockaddr_in a = {};
    socklen_t size = sizeof(a);
    // A datagram larger than capacity is cut to it, and the rest is lost.
    const ssize_t n = ::recvfrom(static_cast<int>(s), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&a), &size);
    if (fromPort != nullptr) {
        *fromPort = ntohs(a.sin_port);
    }
    return static_cast<i32>(n);
}

}
