// The HTTP client's request bytes, reply parsing, server setting and slot
// rules, without a network.

#include "net/KvHttp.h"
#include "net/KvNet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Spelled out here a second time, so that a change to KvHttp::kBoundary fails the test instead of
// changing both sides of the comparison: 27 dashes and 16 more characters.
const std::string kBoundary = "---------------------------7e12b3d4c5f60718";

std::string PostHeader(u32 size) {
    char buffer[512];
    const u32 n = KvHttp::BuildPostHeader("/highscore.php", size, buffer, sizeof(buffer));
    return std::string(buffer, n);
}

TEST(KvHttpRequestBytes, PostHeaderAndPartsAreExact) {
    // The part opening is 163 bytes and the closing 51 whatever the digits,
    // so Content-Length is 214 + the upload's size.
    EXPECT_EQ(kBoundary.size(), 43u);
    EXPECT_EQ(std::string(KvHttp::kBoundary), kBoundary);
    EXPECT_EQ(std::string(KvHttp::kBoundary).find_first_not_of('-'), 27u);
    EXPECT_EQ(std::strlen(KvHttp::FormPartOpening()), 163u);
    // CR LF and two dashes, the 43 boundary characters, then two dashes and CR LF: 4 + 43 + 4.
    EXPECT_EQ(std::strlen(KvHttp::FormPartClosing()), 51u);
    EXPECT_EQ(std::string(KvHttp::FormPartOpening()),
              "--" + kBoundary +
                  "\r\nContent-Disposition: form-data; name=\"datchunk\"; filename=\"datchunk.bin\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n");
    EXPECT_EQ(std::string(KvHttp::FormPartClosing()), "\r\n--" + kBoundary + "--\r\n");
    const std::string head = "POST /highscore.php HTTP/1.0\r\nUser-Agent: ZarnokGameEngine\r\n"
                             "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n";
    EXPECT_EQ(PostHeader(0), head + "Content-Length: 214\r\n\r\n");
    EXPECT_EQ(PostHeader(5), head + "Content-Length: 219\r\n\r\n");
    // The sum is 4294967295 + 214; kept in 32 bits it would come out as 213.
    EXPECT_EQ(PostHeader(0xFFFFFFFFu), head + "Content-Length: 4294967509\r\n\r\n");   // no 32-bit wrap
}

TEST(KvHttpRequestBytes, GetRequestAndTooSmallBuffers) {
    char buffer[128];
    const u32 n = KvHttp::BuildGetRequest("http://127.0.0.1/hiscore/0123456789abcdef/index", buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer, n),
              "GET http://127.0.0.1/hiscore/0123456789abcdef/index HTTP/1.0\r\nUser-Agent: ZarnokGameEngine\r\n\r\n");
    // A request that does not fit gives 0, not a cut-off text. This one needs 49 bytes and has 20;
    // the POST header below runs out of its 64 bytes just after the start of the Content-Type
    // line.
    EXPECT_EQ(KvHttp::BuildGetRequest("/x", buffer, 20), 0u);
    EXPECT_EQ(KvHttp::BuildPostHeader("/highscore.php", 0, buffer, 64), 0u);
}

// One reply and what ParseReply should make of it. The last three fields are compared only when
// the result is Body; a statusCode of 0 there means that no valid status line was found.
struct ParseCase {
    const char* what;
    std::string reply;
    KvHttpParse parse;
    std::string body;       // for Body
    u32 statusCode;
    u32 chunked;
};

TEST(KvHttpReply, ParseTable) {
    using P = KvHttpParse;
    // Sized from the limit itself, so the header block stays too long if kMaxHeaderBytes changes.
    const std::string big(KvHttp::kMaxHeaderBytes + 10, 'x');
    // NoSeparator and Malformed are kept apart because a transfer ends as Done for the first and
    // Failed for the second. Content-Length may cut the body but not exceed it: 3 of 6 bytes gives
    // abc, 10 of 3 is Malformed. 4294967296 is 2^32, which would wrap to 0 in 32 bits and pass as
    // an empty body. Equal repeated lengths are accepted, differing ones are not. A chunked body
    // is only flagged and stays encoded, since decoding is left to DecodeChunked.
    const ParseCase cases[] = {
        {"plain", "HTTP/1.0 200 OK\r\nServer: t\r\n\r\nhello", P::Body, "hello", 200, 0},
        {"separator at the start", "\r\n\r\nbody", P::Body, "body", 0, 0},
        {"only the first separator counts", "HTTP/1.1 200 OK\r\n\r\na\r\n\r\nb", P::Body, "a\r\n\r\nb", 200, 0},
        {"no separator", "HTTP/1.0 200 OK\r\nServer: t\r\n", P::NoSeparator, "", 0, 0},
        {"empty", "", P::NoSeparator, "", 0, 0},
        {"error status still has its body", "HTTP/1.0 500 Oops\r\n\r\nerr", P::Body, "err", 500, 0},
        {"status without reason", "HTTP/1.0 404\r\n\r\n", P::Body, "", 404, 0},
        {"not a status line", "HTTP/1.0 20x OK\r\n\r\nz", P::Body, "z", 0, 0},
        {"content length cuts extra bytes", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", P::Body, "abc", 200, 0},
        {"content length, any case and blanks", "HTTP/1.0 200 OK\r\ncontent-length:  2 \r\n\r\nabc", P::Body, "ab", 200, 0},
        {"content length exact", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", P::Body, "abc", 200, 0},
        {"body cut short", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", P::Malformed, "", 0, 0},
        {"content length not a number", "HTTP/1.0 200 OK\r\nContent-Length: 1x\r\n\r\nabc", P::Malformed, "", 0, 0},
        {"content length empty", "HTTP/1.0 200 OK\r\nContent-Length:\r\n\r\nabc", P::Malformed, "", 0, 0},
        {"content length past 32 bits", "HTTP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\n", P::Malformed, "", 0, 0},
        {"negative content length", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", P::Malformed, "", 0, 0},
        {"conflicting lengths", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", P::Malformed, "", 0, 0},
        {"repeated equal lengths", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nab", P::Body, "a", 200, 0},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", P::Body,
         "3\r\nabc\r\n0\r\n\r\n", 200, 1},
        {"unknown coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc", P::Malformed, "", 0, 0},
        {"header block too long", "HTTP/1.0 200 OK\r\nX: " + big + "\r\n\r\nabc", P::Malformed, "", 0, 0},
        {"long reply without separator", "HTTP/1.0 200 OK\r\nX: " + big, P::Malformed, "", 0, 0},
    };
    for (const ParseCase& c : cases) {
        KvHttpReplyView view = {};
        // An exact-size copy, so a read past the reply shows under ASan.
        std::unique_ptr<u8[]> bytes(new u8[c.reply.size() + 1]);
        std::memcpy(bytes.get(), c.reply.data(), c.reply.size());
        const KvHttpParse parse = KvHttp::ParseReply(bytes.get(), static_cast<u32>(c.reply.size()), &view);
        EXPECT_EQ(parse, c.parse) << c.what;
        // The view is read only after a Body result that was also expected; any mismatch has
        // already been reported above.
        if (parse == KvHttpParse::Body && c.parse == KvHttpParse::Body) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()) + view.bodyOffset, view.bodyLength), c.body)
                << c.what;
            EXPECT_EQ(view.statusCode, c.statusCode) << c.what;
            EXPECT_EQ(view.chunked, c.chunked) << c.what;
        }
    }
}

TEST(KvHttpReply, ChunkedTable) {
    struct Case {
        const char* what;
        std::string body;
        i64 length;
        std::string decoded;
    };
    // Length is the decoded size, or -1 for broken framing. Sizes are hexadecimal, so a is 10, and
    // an extension after the semicolon is skipped. The binary case shows that data is taken by
    // count, not by searching for CR LF, and that the blank line after the last chunk may be
    // absent. 100000000 is 2^32 and would wrap to 0, looking like the last chunk; ffffffff would
    // wrap an end offset computed in 32 bits back into the data.
    const Case cases[] = {
        {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 5, "abcde"},
        {"hex size and extension", "a;x=1\r\n0123456789\r\n0\r\n\r\n", 10, "0123456789"},
        {"binary data with CRLF inside", std::string("4\r\n\r\n\0z\r\n0\r\n", 12), 4, std::string("\r\n\0z", 4)},
        {"empty body", "0\r\n\r\n", 0, ""},
        {"no last chunk", "3\r\nabc\r\n", -1, ""},
        {"size past the data", "9\r\nabc\r\n0\r\n", -1, ""},
        {"data not followed by CRLF", "3\r\nabcd\r\n0\r\n", -1, ""},
        {"no size", "\r\nabc", -1, ""},
        {"size of nine hex digits", "100000000\r\n", -1, ""},
        {"size near 2^32", "ffffffff\r\nab\r\n", -1, ""},
        {"cut inside the size line", "3", -1, ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<u8[]> bytes(new u8[c.body.size() + 1]);
        std::memcpy(bytes.get(), c.body.data(), c.body.size());
        // Decodes in place: the result overwrites the front of the buffer, so each case works on
        // its own copy.
        const i64 n = KvHttp::DecodeChunked(bytes.get(), static_cast<u32>(c.body.size()));
        EXPECT_EQ(n, c.length) << c.what;
        if (n >= 0 && n == c.length) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<size_t>(n)), c.decoded) << c.what;
        }
    }
}

TEST(KvHttpSetting, ServerTextTable) {
    struct Case {
        const char* text;
        bool accepted;
        const char16_t* origin;     // after the call
    };
    // The order of the rows matters, because the setting persists: a refused text leaves the
    // previous address in place, so the rows after port 65535 still expect that one. Port 80 is
    // the HTTP default and is dropped from the origin. Line breaks and blanks are refused because
    // the text ends up in the request line. The last row holds only digits, which other rows
    // accept, so it is refused for its length.
    const Case cases[] = {
        {"127.0.0.1", true, u"http://127.0.0.1"},
        {"scores.example-game.net:8080", true, u"http://scores.example-game.net:8080"},
        {"127.0.0.1:80", true, u"http://127.0.0.1"},
        {"127.0.0.1:65535", true, u"http://127.0.0.1:65535"},
        {"127.0.0.1:65536", false, u"http://127.0.0.1:65535"},
        {"127.0.0.1:0", false, u"http://127.0.0.1:65535"},
        {"127.0.0.1:", false, u"http://127.0.0.1:65535"},
        {":80", false, u"http://127.0.0.1:65535"},
        {"evil.host/\r\nX: y", false, u"http://127.0.0.1:65535"},
        {"a b", false, u"http://127.0.0.1:65535"},
        {"", false, u"http://127.0.0.1:65535"},
        {"1234567890123456789012345678901234567890123456789012345678901234", false, u"http://127.0.0.1:65535"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KvHttp::SetServer(c.text), c.accepted) << c.text;
        char16_t origin[96];
        KvHttp::ServerOrigin(origin, 96);
        EXPECT_EQ(std::u16string(origin), std::u16string(c.origin)) << c.text;
    }
    EXPECT_FALSE(KvHttp::SetServer(nullptr));
    char16_t cut[8];
    // Room for 8 means 7 characters and the terminator; the result counts what was written, not
    // the full length.
    EXPECT_EQ(KvHttp::ServerOrigin(cut, 8), 7);
    EXPECT_EQ(std::u16string(cut), u"http://");
    // The setting is shared by the whole process, so the default is put back for later tests.
    EXPECT_TRUE(KvHttp::SetServer(KvHttp::kDefaultServer));
    EXPECT_EQ(KvHttp::ServerPort(), 80);
}

TEST(KvHttpSlots, UnsafeTargetFailsAtOnceAndFreeingIsChecked) {
    std::unique_ptr<KvNet> net(new KvNet{});
    // A target that would add a header line never reaches the network.
    const u32 n = KvHttp::StartGet(net.get(), u"http://127.0.0.1/a\r\nX-Evil: 1");
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(KvHttp::Status(net.get(), n), KvHttpStatus::Failed);
    // No thread shows that the target was refused before a worker started. The request still
    // occupies its slot, so the caller learns of the failure through Status and has to free it as
    // usual.
    EXPECT_EQ(net->http[0].thread, nullptr);
    const u32 blank = KvHttp::StartGet(net.get(), u"/a b");
    EXPECT_EQ(blank, 2u);
    EXPECT_EQ(KvHttp::Status(net.get(), blank), KvHttpStatus::Failed);
    EXPECT_EQ(KvHttp::StartGet(net.get(), u""), 3u);
    EXPECT_EQ(KvHttp::Status(net.get(), 3), KvHttpStatus::Failed);
    // Starts at a wrong value to show that Reply sets the size even when it returns null.
    u32 size = 99;
    EXPECT_EQ(KvHttp::Reply(net.get(), n, &size), nullptr);
    EXPECT_EQ(size, 0u);
    // Numbers that name no slot in use are ignored.
    for (u32 bad : {0u, 9u, 4u, 0xFFFFFFFFu}) {
        KvHttp::FreeSlot(net.get(), bad);
        EXPECT_EQ(KvHttp::Status(net.get(), bad), KvHttpStatus::Failed);
    }
    EXPECT_EQ(net->http[1].inUse, 1u);
    for (u32 i = 1; i <= 3; ++i) {
        KvHttp::FreeSlot(net.get(), i);
    }
    // A freed slot must match an untouched one byte for byte, so nothing of the old request is
    // left behind.
    const u8 zero[sizeof(KvHttpRequest)] = {};
    for (const KvHttpRequest& slot : net->http) {
        EXPECT_EQ(std::memcmp(&slot, zero, sizeof(zero)), 0);
    }
}

// Filling the room MakeRoom gives, as a transfer does: 32 bytes first, then
// doubling, one byte kept for the terminator, and no growth past the limit.
TEST(KvHttpReceive, GrowsByDoublingUpToTheReplyLimit) {
    KvHttpReceive receive = {};
    ASSERT_TRUE(KvHttpReceive::MakeRoom(&receive));
    EXPECT_EQ(receive.capacity, 32u);
    EXPECT_EQ(KvHttpReceive::Room(&receive), 31u);
    std::memset(receive.data, 'a', 31);
    receive.used = 31;
    ASSERT_TRUE(KvHttpReceive::MakeRoom(&receive));
    EXPECT_EQ(receive.capacity, 64u);
    EXPECT_EQ(receive.data[30], 'a');
    while (receive.capacity < KvHttp::kMaxReplyBytes) {
        // Only the count is moved, without writing data: a buffer with no room left is what makes
        // MakeRoom double it.
        receive.used = receive.capacity - 1;
        ASSERT_TRUE(KvHttpReceive::MakeRoom(&receive));
    }
    EXPECT_EQ(receive.capacity, KvHttp::kMaxReplyBytes);
    // With capacity at the limit, one free byte is enough and nothing grows; with none left, the
    // call below has to fail.
    receive.used = KvHttp::kMaxReplyBytes - 2;
    EXPECT_TRUE(KvHttpReceive::MakeRoom(&receive)) << "one byte of room left";
    receive.used = KvHttp::kMaxReplyBytes - 1;
    EXPECT_FALSE(KvHttpReceive::MakeRoom(&receive)) << "a reply past the limit fails";
    u8* received = nullptr;
    u32 length = 7;
    // On any status but Done the caller gets no buffer, and receive gives up its own.
    EXPECT_EQ(KvHttpReceive::Finish(&receive, KvHttpStatus::Failed, &received, &length), KvHttpStatus::Failed);
    EXPECT_EQ(received, nullptr);
    EXPECT_EQ(receive.data, nullptr);
}

TEST(KvHttpReceive, FinishTerminatesADoneReply) {
    KvHttpReceive receive = {};
    ASSERT_TRUE(KvHttpReceive::MakeRoom(&receive));
    std::memcpy(receive.data, "HTTP/1.0 200 OK", 15);
    receive.used = 15;
    u8* received = nullptr;
    u32 length = 0;
    // Done hands the buffer to the caller, who releases it with std::free. The terminator goes
    // into the byte MakeRoom keeps back, and the length of 15 does not count it.
    ASSERT_EQ(KvHttpReceive::Finish(&receive, KvHttpStatus::Done, &received, &length), KvHttpStatus::Done);
    EXPECT_EQ(length, 15u);
    EXPECT_STREQ(reinterpret_cast<const char*>(received), "HTTP/1.0 200 OK");
    std::free(received);
    // Cancelled hands out nothing, also before anything arrived.
    receive = {};
    EXPECT_EQ(KvHttpReceive::Finish(&receive, KvHttpStatus::Cancelled, &received, &length), KvHttpStatus::Cancelled);
}

}
