// The HTTP client end to end against a loopback server started by the test:
// request bytes on the wire, reply forms, slow and silent servers, cancel,
// time-out, the reply cap and the slot limit.

#include "net/KvTestHttpServer.h"
#include "net/KvHttp.h"
#include "net/KvNet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Runs real requests over loopback against a server owned by the fixture. A test calls Serve to
// start it and point the client at it, builds a target with Url, starts a request, polls with Wait
// and reads the result with Body or Reply. Url must follow Serve, because it copies the origin
// Serve has just set. Each test gets a new KvNet, so slot numbers begin at 1, but the server
// address and idle time-out are static KvHttp settings that outlive a test and must be put back.
class KvHttpTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        KvTestSockets::Startup();
        net.reset(new KvNet{});
        KvHttp::SetIdleTimeout(0);
    }
    void TearDown() override {
        // Slots are numbered from 1 and freeing an unused one does nothing, so the loop need not
        // know what the test started. It runs first because a request may still be waiting on the
        // server, and FreeSlot cancels it while net and the sockets still exist.
        for (u32 n = 1; n <= KvHttp::kSlotCount; ++n) {
            KvHttp::FreeSlot(net.get(), n);
        }
        server.Stop();
        KvHttp::SetIdleTimeout(0);
        KvHttp::SetServer(KvHttp::kDefaultServer);
        KvTestSockets::Cleanup();
    }
    // Start has to come first, since the port put into the address is read from the started
    // server.
    void Serve(KvTestHttpServer::Mode mode, const std::string& reply) {
        ASSERT_TRUE(server.Start(mode, reply));
        ASSERT_TRUE(KvHttp::SetServer(("127.0.0.1:" + std::to_string(server.port)).c_str()));
    }
    // Polls like the main thread until the request has finished.
    KvHttpStatus Wait(u32 request, u32 seconds = 20) {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
        KvHttpStatus status = KvHttp::Status(net.get(), request);
        // The deadline keeps a stuck request from hanging the run: Wait then returns Running,
        // which fails the caller's comparison with Done or Failed.
        while (status == KvHttpStatus::Running && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            status = KvHttp::Status(net.get(), request);
        }
        return status;
    }
    std::u16string Url(const char* path) {
        char16_t origin[96];
        KvHttp::ServerOrigin(origin, 96);
        std::u16string url(origin);
        for (const char* p = path; *p != 0; ++p) {
            url += static_cast<char16_t>(*p);
        }
        return url;
    }
    // Uses the reported size, so zero bytes in a reply survive. The marker text keeps a null reply
    // apart from an empty one. Meant for GET, since a POST reply comes back as UTF-16.
    std::string Body(u32 request) {
        u32 size = 0;
        const void* reply = KvHttp::Reply(net.get(), request, &size);
        return reply != nullptr ? std::string(static_cast<const char*>(reply), size) : std::string("<none>");
    }

    std::unique_ptr<KvNet> net;
    KvTestHttpServer server;
};

TEST_F(KvHttpTransfer, PostSendsTheMultipartUploadAndTakesTheTextReply) {
    Serve(KvTestHttpServer::Mode::Reply, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nok");
    const u8 upload[5] = {1, 0, 0xFF, '\r', '\n'};
    const u32 n = KvHttp::StartPost(net.get(), upload, sizeof(upload));
    ASSERT_EQ(n, 1u);
    ASSERT_EQ(Wait(n), KvHttpStatus::Done);
    u32 size = 0;
    const char16_t* text = static_cast<const char16_t*>(KvHttp::Reply(net.get(), n, &size));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, 6u);        // two letters and the terminator
    EXPECT_EQ(std::u16string(text), u"ok");
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    char header[512];
    // Passing header and the call that fills it together works in either evaluation order: the
    // string copies the bytes only after both arguments are known.
    const std::string expected = std::string(header, KvHttp::BuildPostHeader("/highscore.php", 5, header, 512)) +
                                 KvHttp::FormPartOpening() + std::string(reinterpret_cast<const char*>(upload), 5) +
                                 KvHttp::FormPartClosing();
    EXPECT_EQ(requests[0], expected);
    EXPECT_NE(requests[0].find("Content-Length: 219\r\n"), std::string::npos);
}

TEST_F(KvHttpTransfer, PostReplyTextEndsAtItsFirstZeroByte) {
    // The explicit 41 keeps the embedded zero: 19 bytes of header and separator, 17 of text, the
    // zero and 4 of junk. The size expected below is 17 characters plus a terminator at 2 bytes
    // each, 36.
    Serve(KvTestHttpServer::Mode::Reply, std::string("HTTP/1.0 200 OK\r\n\r\n~KvUploadReply~:1\0junk", 41));
    const u32 n = KvHttp::StartPost(net.get(), nullptr, 0);
    ASSERT_EQ(Wait(n), KvHttpStatus::Done);
    u32 size = 0;
    const char16_t* text = static_cast<const char16_t*>(KvHttp::Reply(net.get(), n, &size));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"~KvUploadReply~:1");
    EXPECT_EQ(size, 36u);
    EXPECT_NE(server.Requests()[0].find("Content-Length: 214\r\n"), std::string::npos);
}

TEST_F(KvHttpTransfer, GetSendsTheAbsoluteUrlAndKeepsZeroBytes) {
    Serve(KvTestHttpServer::Mode::Reply, std::string("HTTP/1.0 200 OK\r\n\r\nA\0B\0", 23));
    const std::u16string url = Url("/hiscore/0123456789abcdef/movie_7");
    const u32 n = KvHttp::StartGet(net.get(), url.c_str());
    ASSERT_EQ(Wait(n), KvHttpStatus::Done);
    u32 size = 0;
    const u8* body = static_cast<const u8*>(KvHttp::Reply(net.get(), n, &size));
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(body, "A\0B\0\0", 5), 0);     // and the added 0 after them
    EXPECT_EQ(server.Requests()[0], "GET http://127.0.0.1:" + std::to_string(server.port) +
                                        "/hiscore/0123456789abcdef/movie_7 HTTP/1.0\r\n"
                                        "User-Agent: ZarnokGameEngine\r\n\r\n");
}

TEST_F(KvHttpTransfer, ReplyFormsTable) {
    struct Case {
        const char* what;
        std::string reply;
        KvHttpStatus status;
        std::string body;
    };
    // Done means that the exchange finished, not that it succeeded: a 500 is Done, and so is a
    // reply without a separator, though it has no body to give. Failed is for broken framing, such
    // as 5 bytes where Content-Length promised 50.
    const Case cases[] = {
        {"server error keeps its body", "HTTP/1.0 500 Internal Error\r\n\r\n~END", KvHttpStatus::Done, "~END"},
        {"no separator: no reply", "HTTP/1.0 200 OK\r\nServer: x\r\n", KvHttpStatus::Done, "<none>"},
        {"nothing at all", "", KvHttpStatus::Done, "<none>"},
        {"closed before Content-Length bytes", "HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nshort", KvHttpStatus::Failed,
         "<none>"},
        {"bytes past Content-Length", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n12345", KvHttpStatus::Done, "12"},
        {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n",
         KvHttpStatus::Done, "abc"},
        {"broken chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", KvHttpStatus::Failed, "<none>"},
    };
    for (const Case& c : cases) {
        server.Stop();
        server.stopping = false;
        Serve(KvTestHttpServer::Mode::Reply, c.reply);
        // Built inside the loop because the port may change with each Start.
        const std::u16string url = Url("/hiscore/x/index");
        const u32 n = KvHttp::StartGet(net.get(), url.c_str());
        ASSERT_EQ(n, 1u) << c.what;
        EXPECT_EQ(Wait(n), c.status) << c.what;
        EXPECT_EQ(Body(n), c.body) << c.what;
        KvHttp::FreeSlot(net.get(), n);
    }
}

TEST_F(KvHttpTransfer, SlowServerReplyArrivesWholeAndInOrder) {
    std::string body;
    for (int i = 0; i < 3000; ++i) {
        // The letter follows from the position, so pieces that are swapped or lost change the
        // text.
        body += static_cast<char>('a' + i % 26);
    }
    Serve(KvTestHttpServer::Mode::Dribble, "HTTP/1.0 200 OK\r\n\r\n" + body);
    const std::u16string url = Url("/hiscore/x/index");
    const u32 n = KvHttp::StartGet(net.get(), url.c_str());
    ASSERT_EQ(Wait(n), KvHttpStatus::Done);
    EXPECT_EQ(Body(n), body);
}

TEST_F(KvHttpTransfer, RefusedConnectionFails) {
    ASSERT_TRUE(KvHttp::SetServer(("127.0.0.1:" + std::to_string(KvTestSockets::UnusedPort())).c_str()));
    const std::u16string url = Url("/hiscore/x/index");
    const u32 n = KvHttp::StartGet(net.get(), url.c_str());
    EXPECT_EQ(Wait(n), KvHttpStatus::Failed);
    EXPECT_EQ(Body(n), "<none>");
}

TEST_F(KvHttpTransfer, FreeSlotCancelsASilentServerPromptly) {
    Serve(KvTestHttpServer::Mode::Hang, "");
    const std::u16string url = Url("/hiscore/x/index");
    const u32 n = KvHttp::StartGet(net.get(), url.c_str());
    // Wait until the server holds the connection, so the worker is reading.
    for (int i = 0; i < 400 && server.Connections() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A counted connection does not prove that the worker has reached its read yet, so this pause
    // gives it time to block there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(KvHttp::Status(net.get(), n), KvHttpStatus::Running);
    const Clock::time_point start = Clock::now();
    KvHttp::FreeSlot(net.get(), n);
    // The server sends nothing, so a prompt return shows that FreeSlot breaks off the wait.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(net->http[0].inUse, 0u);
    // The slot is free again.
    EXPECT_EQ(KvHttp::StartGet(net.get(), url.c_str()), 1u);
}

TEST_F(KvHttpTransfer, SilentServerTimesOut) {
    Serve(KvTestHttpServer::Mode::Hang, "");
    KvHttp::SetIdleTimeout(300);
    const std::u16string url = Url("/hiscore/x/index");
    const u32 n = KvHttp::StartGet(net.get(), url.c_str());
    const Clock::time_point start = Clock::now();
    // Wait may take twice the limit checked below, so a request that does not time out ends as
    // Running here.
    EXPECT_EQ(Wait(n, 10), KvHttpStatus::Failed);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(KvHttpTransfer, NinthRequestFindsNoSlot) {
    Serve(KvTestHttpServer::Mode::Hang, "");
    const std::u16string url = Url("/hiscore/x/index");
    // The silent server keeps the requests open, so the slots run out and 0 reports that none is
    // left. GET and POST share the same slots.
    for (u32 i = 1; i <= 8; ++i) {
        EXPECT_EQ(KvHttp::StartGet(net.get(), url.c_str()), i);
    }
    EXPECT_EQ(KvHttp::StartGet(net.get(), url.c_str()), 0u);
    EXPECT_EQ(KvHttp::StartPost(net.get(), "x", 1), 0u);
    KvHttp::FreeSlot(net.get(), 5);
    EXPECT_EQ(KvHttp::StartPost(net.get(), "x", 1), 5u);
}

TEST_F(KvHttpTransfer, ReplyPastTheCapFails) {
    std::string reply = "HTTP/1.0 200 OK\r\n\r\n";
    // The body alone is as large as the cap, so the 19 header bytes push the whole reply past it.
    reply.append(KvHttp::kMaxReplyBytes, 'z');
    Serve(KvTestHttpServer::Mode::Reply, reply);
    const std::u16string url = Url("/hiscore/x/index");
    const u32 n = KvHttp::StartGet(net.get(), url.c_str());
    EXPECT_EQ(Wait(n, 60), KvHttpStatus::Failed);
    EXPECT_EQ(Body(n), "<none>");
}

}
