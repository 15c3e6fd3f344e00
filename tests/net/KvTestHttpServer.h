#pragma once
// A loopback HTTP server for the client's tests, on a thread of its own: it
// reads each request (headers, then Content-Length bytes) and answers with
// scripted bytes, byte by byte, or never.

#include "net/KvTestSockets.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct KvTestHttpServer {
    enum class Mode { Reply, Dribble, Hang };

    // Listens on 127.0.0.1 at a free port and serves until Stop.
    bool Start(Mode mode, const std::string& reply);
    void Stop();
    std::vector<std::string> Requests();
    int Connections() const { return connections.load(); }

    u16 port = 0;
    Mode mode = Mode::Reply;
    std::string reply;
    KvTestSockets::Socket listener = KvTestSockets::kNone;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    std::mutex lock;
    std::vector<std::string> requests;
    std::vector<KvTestSockets::Socket> held;    // hung connections, closed by Stop
    std::thread thread;

    ~KvTestHttpServer() { Stop(); }

private:
    void Serve();
    void Answer(KvTestSockets::Socket s);
};
