// The network platform services for the native build: BSD sockets, C++
// threads and an event made of a flag, a condition variable and a pipe (so
// a transfer can wait for its socket and its cancel event at once).

#include "net/KvNetPlatform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace {

// Opaque handles carry the state between calls: a socket is its descriptor widened to an integer,
// an event is a pointer to this struct, and a thread is a pointer to a heap std::thread. One event
// serves two kinds of waiter: WaitQuitEvent sleeps on the condition variable, while Transfer goes
// through WaitFor, which polls the read end of the pipe beside the socket. Transfer connects,
// sends and receives in that order, with each wait bounded by the idle time-out and by one
// deadline for the whole run. StartHttpWorker puts the event and the thread into the slot, and
// StopHttpWorker must run afterwards to set, join and free them.
struct PosixEvent {
    std::mutex lock;
    std::condition_variable changed;
    bool set = false;
    int pipe[2] = {-1, -1};     // written once when set, so poll sees it
};

// The caller owns the result and gives it back through FreeEvent. When no pipe can be made the
// half-built event is deleted here, so null leaves nothing to free.
PosixEvent* NewEvent() {
    PosixEvent* event = new PosixEvent;
    if (::pipe(event->pipe) != 0) {
        delete event;
        return nullptr;
    }
    return event;
}

// The flag changes under the lock, so a waiter that has just tested it cannot miss the
// notification. Nothing reads the byte back, so the pipe stays readable and later polls see the
// event as set too. A second call writes no further byte.
void SetEvent(PosixEvent* event) {
    std::lock_guard<std::mutex> hold(event->lock);
    if (!event->set) {
        event->set = true;
        const char one = 1;
        (void)!::write(event->pipe[1], &one, 1);
    }
    event->changed.notify_all();
}

// No thread may still wait on the event or set it, because the descriptors and the mutex go away
// here. StopHttpWorker therefore joins its worker first.
void FreeEvent(PosixEvent* event) {
    ::close(event->pipe[0]);
    ::close(event->pipe[1]);
    delete event;
}

int Fd(std::uintptr_t socket) {
    return static_cast<int>(socket);
}

// Both values are stored as they come, so the caller passes them in network byte order. Port 80,
// for example, is the word 0x5000 on a little-endian machine. The upper half of portWord is
// dropped.
sockaddr_in Address(u32 address, u32 portWord) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = static_cast<u16>(portWord);
    return a;
}

u64 NowMs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// Waits until fd is ready for events or the cancel event is set, at most
// timeoutMs and never past the transfer's deadline.
enum class Wait { Ready, Cancelled, TimedOut };
Wait WaitFor(int fd, short events, PosixEvent* cancel, u32 timeoutMs, u64 deadline) {
    const u64 now = NowMs();
    if (now >= deadline) {
        return Wait::TimedOut;
    }
    // The shorter of the two limits wins: with 2000 ms left to the deadline and a time-out of
    // 30000 ms, poll waits 2000 ms. The test above has ruled out a deadline in the past, so the
    // unsigned subtraction cannot wrap.
    const u64 wait = deadline - now < timeoutMs ? deadline - now : timeoutMs;
    // poll ignores an entry with a negative descriptor, so without a cancel event the same
    // two-entry call waits for the socket alone.
    pollfd fds[2] = {{fd, events, 0}, {cancel != nullptr ? cancel->pipe[0] : -1, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(wait));
    if (n == 0) {
        return Wait::TimedOut;
    }
    if (n < 0 || (fds[1].revents & POLLIN) != 0) {
        return Wait::Cancelled;
    }
    // This is also reached when poll reports an error or a hang-up on fd without the requested
    // event. The caller's next socket call then brings out the actual error.
    return Wait::Ready;
}

}

namespace KvNetPlatform {

// ---- UDP ----

bool OpenUdp(std::uintptr_t* socket, bool bind, u32 portWord, bool nonBlocking) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        return false;
    }
    if (bind) {
        sockaddr_in a = Address(htonl(INADDR_ANY), portWord);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            ::close(fd);
            return false;
        }
    }
    if (nonBlocking) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    *socket = static_cast<std::uintptr_t>(fd);
    return true;
}

// The largest UDP payload over IPv4: 65535 bytes less 20 for the IP header and 8 for the UDP
// header. The socket itself is not asked.
u32 MaxMessageSize(std::uintptr_t socket) {
    return 65507;
}

i32 HasLocalName(std::uintptr_t socket) {
    sockaddr_in a = {};
    socklen_t size = sizeof(a);
    if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        return errno == EINVAL ? 0 : -1;
    }
    // getsockname can succeed on an unbound socket and give port 0, so the port decides whether
    // there is a name yet. A bind or a first send assigns one.
    return a.sin_port != 0 ? 1 : 0;
}

// A result of 0 is an empty datagram, not an error; the error codes are negative. The sender is
// written on success only, in the byte order SendTo expects, so a reply can use the two values
// unchanged.
i32 ReceiveFrom(std::uintptr_t socket, u8* buffer, u32 capacity, u32* fromAddress, u32* fromPort) {
    sockaddr_in a = {};
    socklen_t size = sizeof(a);
    const ssize_t n = ::recvfrom(Fd(socket), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&a), &size);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return kWouldBlock;
        }
        return errno == ECONNREFUSED ? kConnReset : kFailed;
    }
    *fromAddress = a.sin_addr.s_addr;
    *fromPort = a.sin_port;
    return static_cast<i32>(n);
}

bool SendTo(std::uintptr_t socket, const u8* data, u32 size, u32 address, u32 portWord) {
    sockaddr_in a = Address(address, portWord);
    // A datagram counts as sent when the system took its full size; an error gives -1, which
    // matches no size.
    return ::sendto(Fd(socket), data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == static_cast<ssize_t>(size);
}

void CloseSocket(std::uintptr_t socket) {
    // A blocking read on another thread ends once the socket is shut down.
    ::shutdown(Fd(socket), SHUT_RDWR);
    ::close(Fd(socket));
}

void CleanupSockets() {}

// ---- Threads, events, clock ----

void* CreateQuitEvent() {
    return NewEvent();
}

void SetQuitEvent(void* event) {
    SetEvent(static_cast<PosixEvent*>(event));
}

bool WaitQuitEvent(void* event, u32 milliseconds) {
    PosixEvent* e = static_cast<PosixEvent*>(event);
    std::unique_lock<std::mutex> hold(e->lock);
    // The predicate is tested before sleeping and after each wake-up. An event set earlier returns
    // true at once, a spurious wake-up goes back to waiting, and 0 milliseconds merely tests the
    // flag.
    return e->changed.wait_for(hold, std::chrono::milliseconds(milliseconds), [e] { return e->set; });
}

void CloseQuitEvent(void* event) {
    FreeEvent(static_cast<PosixEvent*>(event));
}

void* StartPeerThread(void (*body)(KvPeer*), KvPeer* peer) {
    return new std::thread(body, peer);
}

// The join has to come before the delete, since destroying a std::thread that is still joinable
// terminates the program. The pointer is dead afterwards, so a thread is joined once.
void JoinThread(void* thread) {
    std::thread* t = static_cast<std::thread*>(thread);
    t->join();
    delete t;
}

u64 CounterNow() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

u64 CounterFrequency() {
    return 1000000000ull;
}

void SleepMs(u32 milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---- HTTP ----

bool StartHttpWorker(KvHttpRequest* slot, void (*worker)(KvHttpRequest*)) {
    PosixEvent* cancel = NewEvent();
    if (cancel == nullptr) {
        return false;
    }
    // Stored before the thread starts, because the worker may read it at once. The thread field is
    // filled only after the start, so the worker cannot count on finding it set.
    slot->cancelEvent = cancel;
    slot->thread = new std::thread(worker, slot);
    return true;
}

// The event wakes a worker that is waiting inside Transfer, the join then waits until it has
// returned, and only after that is the event freed. The slot must have been started; its null
// fields afterwards show that it holds neither handle.
void StopHttpWorker(KvHttpRequest* slot) {
    SetEvent(static_cast<PosixEvent*>(slot->cancelEvent));
    JoinThread(slot->thread);
    FreeEvent(static_cast<PosixEvent*>(slot->cancelEvent));
    slot->thread = nullptr;
    slot->cancelEvent = nullptr;
}

KvHttpStatus Transfer(const char* host, u16 port, const KvHttpPart* parts, u32 partCount, void* cancelEvent,
                      u32 idleTimeoutMs, u8** received, u32* length) {
    *received = nullptr;
    *length = 0;
    // Taken before the name lookup, so the time the lookup uses counts against the transfer's
    // total.
    const u64 deadline = NowMs() + KvHttp::kMaxTransferMs;
    PosixEvent* cancel = static_cast<PosixEvent*>(cancelEvent);
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    char service[8];
    std::snprintf(service, sizeof(service), "%u", static_cast<unsigned>(port));
    if (::getaddrinfo(host, service, &hints, &found) != 0 || found == nullptr) {
        return KvHttpStatus::Failed;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        ::freeaddrinfo(found);
        return KvHttpStatus::Failed;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    KvHttpStatus result = KvHttpStatus::Failed;
    KvHttpReceive reply = {};
    int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (rc != 0 && errno == EINPROGRESS) {
        const Wait w = WaitFor(fd, POLLOUT, cancel, idleTimeoutMs, deadline);
        if (w == Wait::Cancelled) {
            ::close(fd);
            return KvHttpStatus::Cancelled;
        }
        // Writability only says that the connection attempt has ended; SO_ERROR says how. Starting
        // from 1 keeps a value that was never filled in from passing as success.
        int error = 1;
        socklen_t size = sizeof(error);
        rc = (w == Wait::Ready && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) ? 0 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return KvHttpStatus::Failed;
    }
    // Send every part, in order.
    for (u32 i = 0; i < partCount; ++i) {
        u32 sent = 0;
        while (sent < parts[i].size) {
            const Wait w = WaitFor(fd, POLLOUT, cancel, idleTimeoutMs, deadline);
            if (w != Wait::Ready) {
                ::close(fd);
                return w == Wait::Cancelled ? KvHttpStatus::Cancelled : KvHttpStatus::Failed;
            }
            // MSG_NOSIGNAL turns a write to a connection the server has closed into an error
            // return instead of a SIGPIPE, which would end the process by default.
            const ssize_t n = ::send(fd, parts[i].data + sent, parts[i].size - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN) {
                ::close(fd);
                return KvHttpStatus::Failed;
            }
            // A partial send moves the offset on and the loop waits again: if 600 of 1000 bytes go
            // out, the next call starts at byte 600. EAGAIN adds nothing and simply waits once
            // more.
            sent += n > 0 ? static_cast<u32>(n) : 0;
        }
    }
    for (;;) {
        // There must be free space before each recv, because a zero-length read also returns 0 and
        // would be taken for the end of the reply.
        if (!KvHttpReceive::MakeRoom(&reply)) {
            result = KvHttpStatus::Failed;
            break;
        }
        const Wait w = WaitFor(fd, POLLIN, cancel, idleTimeoutMs, deadline);
        if (w != Wait::Ready) {
            result = w == Wait::Cancelled ? KvHttpStatus::Cancelled : KvHttpStatus::Failed;
            break;
        }
        const ssize_t n = ::recv(fd, reply.data + reply.used, KvHttpReceive::Room(&reply), 0);
        if (n == 0) {
            // The close by the server is what marks the reply as complete; no length in the data
            // is looked at here.
            result = KvHttpStatus::Done;
            break;
        }
        if (n < 0 && errno != EAGAIN) {
            result = KvHttpStatus::Failed;
            break;
        }
        reply.used += n > 0 ? static_cast<u32>(n) : 0;
    }
    ::close(fd);
    return KvHttpReceive::Finish(&reply, result, received, length);
}

// Units below 0x100 keep their value as one byte and others become '?', so a surrogate pair gives
// two question marks. On -1 the buffer may hold a part of the text without a terminator.
i32 ToAnsi(const char16_t* text, char* out, u32 capacity) {
    u32 n = 0;
    for (; text[n] != 0; ++n) {
        // Keeps one byte back for the terminator. "abc" fits a capacity of 4 and returns 3; with a
        // capacity of 3 the test at n = 2 finds 3 >= 3 and gives up.
        if (n + 1 >= capacity) {
            return -1;
        }
        out[n] = text[n] < 0x100 ? static_cast<char>(text[n]) : '?';
    }
    // An empty text skips the loop and its check, so a zero capacity has to be caught here before
    // the terminator is written.
    if (capacity == 0) {
        return -1;
    }
    out[n] = 0;
    return static_cast<i32>(n);
}

// Each byte becomes the unit of the same value, and calloc has already zeroed the terminator. A
// length of 0 still yields a buffer, holding the terminator alone, with *units set to 1. The
// caller releases it with free.
char16_t* FromAnsi(const u8* bytes, u32 length, u32* units) {
    char16_t* text = static_cast<char16_t*>(std::calloc(static_cast<size_t>(length) + 1, sizeof(char16_t)));
    if (text == nullptr) {
        return nullptr;
    }
    for (u32 i = 0; i < length; ++i) {
        text[i] = bytes[i];
    }
    *units = length + 1;
    return text;
}

}
