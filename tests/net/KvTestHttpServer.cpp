// The loopback HTTP server of the client's tests.

#include "net/KvTestHttpServer.h"

#include <chrono>
#include <cstdlib>

// Plays the same scripted bytes to each loopback connection, one at a time on a background thread,
// or leaves the connection hanging. Start sets mode, reply and listener before the thread exists,
// so the thread reads them without a lock; the request list is shared while it runs and goes
// through the mutex. Stop raises a flag, joins, and only then closes the sockets, so the serving
// thread has let go of them first.
bool KvTestHttpServer::Start(Mode serveMode, const std::string& replyBytes) {
    mode = serveMode;
    reply = replyBytes;
    listener = KvTestSockets::Listen(&port);
    if (listener == KvTestSockets::kNone) {
        return false;
    }
    thread = std::thread([this] { Serve(); });
    return true;
}

void KvTestHttpServer::Stop() {
    if (!thread.joinable()) {
        return;
    }
    stopping = true;
    thread.join();
    for (KvTestSockets::Socket s : held) {
        KvTestSockets::Close(s);
    }
    held.clear();
    KvTestSockets::Close(listener);
}

std::vector<std::string> KvTestHttpServer::Requests() {
    std::lock_guard<std::mutex> hold(lock);
    return requests;
}

void KvTestHttpServer::Serve() {
    while (!stopping) {
        // The 50 ms limit bounds how long an idle loop takes to see the flag set by Stop.
        const KvTestSockets::Socket s = KvTestSockets::Accept(listener, 50);
        if (s == KvTestSockets::kNone) {
            continue;
        }
        ++connections;
        if (mode == Mode::Hang) {
            held.push_back(s);
            continue;
        }
        Answer(s);
        KvTestSockets::Close(s);
    }
}

void KvTestHttpServer::Answer(KvTestSockets::Socket s) {
    std::string request;
    size_t needed = std::string::npos;
    char buffer[4096];
    while (needed == std::string::npos || request.size() < needed) {
        const i32 n = KvTestSockets::Receive(s, buffer, sizeof(buffer), 5000);
        // What has arrived by a close, an error or 5 seconds of silence is still recorded and
        // answered.
        if (n <= 0) {
            break;
        }
        request.append(buffer, static_cast<size_t>(n));
        const size_t end = request.find("\r\n\r\n");
        if (needed == std::string::npos && end != std::string::npos) {
            const size_t at = request.find("Content-Length: ");
            // The 16 skips the header's name, colon and blank. With the blank line found at 60 and
            // a length of 5, needed is 60 + 4 + 5 = 69.
            const size_t length = at != std::string::npos && at < end ? std::strtoul(request.c_str() + at + 16, nullptr, 10) : 0;
            needed = end + 4 + length;
        }
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        requests.push_back(request);
    }
    if (mode == Mode::Dribble) {
        for (char c : reply) {
            KvTestSockets::SendAll(s, &c, 1);
        }
    } else {
        KvTestSockets::SendAll(s, reply.data(), static_cast<i32>(reply.size()));
    }
}
