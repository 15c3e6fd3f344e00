#pragma once
// The background HTTP/1.0 client of the score server: eight numbered request
// slots in the network object, one worker thread per running request. The
// main thread starts a request, polls its status once per frame, reads the
// reply once the status has left Running, and frees the slot in every case.

#include "core/KvTypes.h"

#include <cstddef>

struct KvNet;

enum class KvHttpStatus : u32 {
    Running = 0,
    Failed = 1,
    Done = 2,
    Cancelled = 3,
};

// One request slot. The main thread writes a slot only before its worker
// starts and after the worker has ended; the worker writes the reply fields
// and then publishes the status (release store, read with acquire).
struct KvHttpRequest {
    u32 inUse;              // 1 from start until freed
    char16_t* target;       // C heap: "/highscore.php" for a POST, the caller's URL for a GET
    void* reply;            // C heap, or null: UTF-16 text (POST) or bytes followed by a 0 byte (GET)
    u32 replySize;          // POST: bytes of the text including its terminator; GET: body bytes, the added 0 excluded
    u8* postData;           // C heap copy of the upload, null when its size is 0
    u32 postSize;           // bytes
    void* thread;           // the worker's handle, null when no worker was started
    u32 status;             // a KvHttpStatus; read through KvHttp::Status
    void* cancelEvent;      // manual reset; set by FreeSlot to abandon the transfer
};
static_assert(sizeof(void*) != 4 || sizeof(KvHttpRequest) == 36, "request slot: nine words");
static_assert(sizeof(void*) != 4 || offsetof(KvHttpRequest, status) == 28, "request slot status word");

// One piece of a gather-write.
struct KvHttpPart {
    const u8* data;
    u32 size;
};

// A reply while the platform layer receives it: C heap, 32 bytes at first,
// doubled as it fills up to KvHttp::kMaxReplyBytes, with one byte always
// kept for the terminator Finish adds.
struct KvHttpReceive {
    static constexpr u32 kFirstCapacity = 32;

    u8* data;               // null until the first MakeRoom
    u32 capacity;           // bytes allocated
    u32 used;               // bytes received

    // Room for at least one more byte at data + used (Room bytes in all);
    // false when the reply has reached its limit or memory ran out.
    static bool MakeRoom(KvHttpReceive* receive);
    static u32 Room(const KvHttpReceive* receive);
    // Done hands out the terminated bytes as Transfer does; any other
    // status frees them. Returns status.
    static KvHttpStatus Finish(KvHttpReceive* receive, KvHttpStatus status, u8** received, u32* length);
};

// Where the body of a received reply lies. chunked: the body is in chunked
// transfer coding and DecodeChunked gives its bytes.
struct KvHttpReplyView {
    u32 statusCode;         // from the status line, 0 when it is not "HTTP/x.y nnn"
    u32 bodyOffset;         // first byte after the header block
    u32 bodyLength;         // bytes of the body as received (or as Content-Length says)
    u32 chunked;            // 1 for Transfer-Encoding: chunked
};

// Results of ParseReply.
enum class KvHttpParse : u32 {
    Body = 0,               // a header block and a body (possibly empty)
    NoSeparator = 1,        // no "\r\n\r\n": the request is done but has no reply
    Malformed = 2,          // a header the client cannot trust: the request failed
};

struct KvHttp {
    static constexpr u32 kSlotCount = 8;
    // A reply may not grow past this many bytes (headers included).
    static constexpr u32 kMaxReplyBytes = 16u * 1024u * 1024u;
    // The header block (status line to the blank line) may not be longer.
    static constexpr u32 kMaxHeaderBytes = 16u * 1024u;
    // A connect, send or read that makes no progress for this long fails,
    // and so does a whole transfer that takes longer than kMaxTransferMs.
    static constexpr u32 kDefaultIdleTimeoutMs = 30000;
    static constexpr u32 kMaxTransferMs = 180000;
    // The score server when the KV_SCORE_SERVER environment variable does
    // not name one: loopback, so a build never talks to a real host.
    static constexpr const char* kDefaultServer = "127.0.0.1";
    static constexpr u16 kDefaultPort = 80;
    // "---------------------------" followed by 16 digits, 43 characters.
    static constexpr const char* kBoundary = "---------------------------7e12b3d4c5f60718";
    static constexpr const char16_t* kPostTarget = u"/highscore.php";

    // ---- Requests (main thread) ----
    // Request number 1..8, or 0 when every slot is in use (nothing started).
    static u32 StartPost(KvNet* net, const void* data, u32 size);
    // url: the request target, normally an absolute URL of the score server
    // (see ServerOrigin). A target holding blanks or control characters is
    // refused: the request ends at once as Failed.
    static u32 StartGet(KvNet* net, const char16_t* url);
    // Failed for a number outside 1..8 or a free slot.
    static KvHttpStatus Status(const KvNet* net, u32 request);
    // The reply of a finished request, or null (size 0) while it runs, when
    // it has none, or for a number that names no slot in use.
    static const void* Reply(const KvNet* net, u32 request, u32* size);
    // Cancels a running transfer, waits for its worker, frees everything and
    // clears the slot. Numbers outside 1..8 and free slots are ignored.
    static void FreeSlot(KvNet* net, u32 request);

    // ---- The score server setting ----
    // "http://" + host, plus ":port" when the port is not 80: the start of
    // every absolute URL of the server. Returns the units written; the text
    // is cut to count - 1 units like FormatW.
    static i32 ServerOrigin(char16_t* buffer, i32 count);
    // Sets the server from "host" or "host:port" (host: letters, digits,
    // '.', '-', at most 63 characters; port 1..65535). false, leaving the
    // setting as it was, for any other text. Main thread, no request running.
    static bool SetServer(const char* hostAndPort);
    // The host text (8-bit) and the port of the server.
    static const char* ServerHost();
    static u16 ServerPort();
    // Test tooling: how long a stalled transfer waits; 0 restores the default.
    static void SetIdleTimeout(u32 milliseconds);
    static u32 IdleTimeout();

    // ---- Request bytes and reply parsing (also used by the workers) ----
    // The POST header block (request line to the blank line) for an upload of
    // postSize bytes into buffer of capacity bytes; returns its length, 0
    // when it does not fit. The part opening and closing are constant.
    static u32 BuildPostHeader(const char* target, u32 postSize, char* buffer, u32 capacity);
    static const char* FormPartOpening();
    static const char* FormPartClosing();
    // "GET " + target + " HTTP/1.0\r\n" + the User-Agent line + "\r\n";
    // returns its length, 0 when it does not fit.
    static u32 BuildGetRequest(const char* target, char* buffer, u32 capacity);
    // Reads the status line and headers of a received reply of length bytes.
    static KvHttpParse ParseReply(const u8* bytes, u32 length, KvHttpReplyView* view);
    // Decodes a chunked body of length bytes in place; returns the decoded
    // length, or -1 when the chunks are malformed or cut short.
    static i64 DecodeChunked(u8* body, u32 length);
};
