// The HTTP client's slots, request bytes, reply parsing and worker bodies.
// The transfer itself and the threads are the platform's.

#include "net/KvHttp.h"

#include "core/KvString.h"
#include "net/KvNet.h"
#include "net/KvNetPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kUserAgentLine = "User-Agent: ZarnokGameEngine\r\n";
// Also sizes the buffers in RunWorker, which allow two bytes for each UTF-16 unit.
constexpr u32 kMaxTargetUnits = 2048;
constexpr u32 kMaxHostChars = 63;

// The score server; read from KV_SCORE_SERVER on first use (main thread).
struct KvHttpSettings {
    char host[kMaxHostChars + 1];
    u16 port;
    u32 idleTimeoutMs;
    // Static storage starts at zero, so this begins as false and an idle timeout of 0 means that
    // none was set yet.
    bool loaded;
};
KvHttpSettings settings;

// Parses "host" or "host:port" into host and port; false for anything else.
bool ParseServer(const char* text, char* host, u16* port) {
    if (text == nullptr) {
        return false;
    }
    u32 n = 0;
    while (text[n] != 0 && text[n] != ':') {
        const char c = text[n];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-';
        // At most 63 characters pass, which leaves the last byte of the host array for the
        // terminator.
        if (!ok || n >= kMaxHostChars) {
            return false;
        }
        ++n;
    }
    if (n == 0) {
        return false;
    }
    u32 value = KvHttp::kDefaultPort;
    if (text[n] == ':') {
        const char* p = text + n + 1;
        value = 0;
        u32 digits = 0;
        for (; *p != 0; ++p, ++digits) {
            // Five digits at most keep the value under 100000, so it cannot overflow before the
            // range test below.
            if (*p < '0' || *p > '9' || digits >= 5) {
                return false;
            }
            value = value * 10 + static_cast<u32>(*p - '0');
        }
        // A colon with nothing after it and port 0 are both refused.
        if (digits == 0 || value == 0 || value > 65535) {
            return false;
        }
    }
    // Both outputs are written after all tests have passed, so a refused text leaves them as they
    // were.
    std::memcpy(host, text, n);
    host[n] = 0;
    *port = static_cast<u16>(value);
    return true;
}

void LoadSettings() {
    if (settings.loaded) {
        return;
    }
    settings.loaded = true;
    // SetIdleTimeout may have run before the first load, and its value is kept.
    if (settings.idleTimeoutMs == 0) {
        settings.idleTimeoutMs = KvHttp::kDefaultIdleTimeoutMs;
    }
    // A variable that is unset or does not parse falls back to the default server.
    if (!ParseServer(std::getenv("KV_SCORE_SERVER"), settings.host, &settings.port)) {
        ParseServer(KvHttp::kDefaultServer, settings.host, &settings.port);
    }
}

// Request numbers run from 1, which leaves 0 free for "no request". A number whose slot was freed
// gives null.
KvHttpRequest* SlotOf(KvNet* net, u32 request) {
    if (net == nullptr || request < 1 || request > KvHttp::kSlotCount) {
        return nullptr;
    }
    KvHttpRequest* slot = &net->http[request - 1];
    return slot->inUse != 0 ? slot : nullptr;
}

void Publish(KvHttpRequest* slot, KvHttpStatus status) {
    // The release store pairs with the acquire load in ReadStatus: a thread that sees the final
    // status also sees the reply and its size, written before it.
    __atomic_store_n(&slot->status, static_cast<u32>(status), __ATOMIC_RELEASE);
}

KvHttpStatus ReadStatus(const KvHttpRequest* slot) {
    return static_cast<KvHttpStatus>(__atomic_load_n(&slot->status, __ATOMIC_ACQUIRE));
}

// A request target goes into the request line as it stands, so it may hold
// no blank and no control character.
bool TargetIsSafe(const char16_t* target) {
    u32 n = 0;
    for (; target[n] != 0; ++n) {
        // Exactly 2048 units pass, and one more fails. An empty target is refused by the return
        // below.
        if (target[n] <= 0x20 || target[n] == 0x7F || n >= kMaxTargetUnits) {
            return false;
        }
    }
    return n > 0;
}

// A prefix test that folds ASCII letters alone, whatever the locale. Callers that need the whole
// word compare the length too.
bool StartsWithNoCase(const u8* at, u32 length, const char* word) {
    const u32 n = static_cast<u32>(std::strlen(word));
    if (length < n) {
        return false;
    }
    for (u32 i = 0; i < n; ++i) {
        u8 c = at[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<u8>(c - 'A' + 'a');
        }
        char w = word[i];
        if (w >= 'A' && w <= 'Z') {
            w = static_cast<char>(w - 'A' + 'a');
        }
        if (c != static_cast<u8>(w)) {
            return false;
        }
    }
    return true;
}

// The value of a header line after its name and ':' without surrounding blanks.
void TrimValue(const u8** value, u32* length) {
    while (*length > 0 && (**value == ' ' || **value == '\t')) {
        ++*value;
        --*length;
    }
    while (*length > 0 && ((*value)[*length - 1] == ' ' || (*value)[*length - 1] == '\t')) {
        --*length;
    }
}

// Finds "\r\n\r\n" in the first limit bytes; -1 when there is none.
i64 FindSeparator(const u8* bytes, u32 length) {
    // Written as i + 4 <= length because length - 4 would wrap for replies under four bytes.
    for (u32 i = 0; i + 4 <= length; ++i) {
        if (bytes[i] == '\r' && bytes[i + 1] == '\n' && bytes[i + 2] == '\r' && bytes[i + 3] == '\n') {
            return i;
        }
    }
    return -1;
}

i32 HexDigit(u8 c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The reply of a finished transfer into the slot: POST replies become UTF-16
// text, GET replies stay bytes. The status the request ends with.
KvHttpStatus TakeReply(KvHttpRequest* slot, bool post, u8* bytes, u32 length) {
    KvHttpReplyView view = {};
    const KvHttpParse parse = KvHttp::ParseReply(bytes, length, &view);
    if (parse == KvHttpParse::NoSeparator) {
        // The request succeeds with no reply: the slot's pointer stays null and its size 0.
        return KvHttpStatus::Done;
    }
    if (parse == KvHttpParse::Malformed) {
        return KvHttpStatus::Failed;
    }
    u8* body = bytes + view.bodyOffset;
    u32 bodyLength = view.bodyLength;
    if (view.chunked != 0) {
        // The decoding shortens the body in place, so the offset stays valid and only the length
        // changes.
        const i64 decoded = KvHttp::DecodeChunked(body, bodyLength);
        if (decoded < 0) {
            return KvHttpStatus::Failed;
        }
        bodyLength = static_cast<u32>(decoded);
    }
    if (post) {
        u32 textLength = 0;
        // Text ends at the first zero byte, and anything in the body after it is dropped.
        while (textLength < bodyLength && body[textLength] != 0) {
            ++textLength;
        }
        u32 units = 0;
        char16_t* text = KvNetPlatform::FromAnsi(body, textLength, &units);
        if (text == nullptr) {
            return KvHttpStatus::Failed;
        }
        // The slot now owns the text, and FreeSlot hands it to std::free. The size is in bytes,
        // hence two for each unit.
        slot->reply = text;
        slot->replySize = units * 2;
        return KvHttpStatus::Done;
    }
    // The extra byte holds a terminator that replySize does not count, and it keeps the request
    // above zero bytes for an empty body.
    u8* copy = static_cast<u8*>(std::malloc(static_cast<size_t>(bodyLength) + 1));
    if (copy == nullptr) {
        return KvHttpStatus::Failed;
    }
    std::memcpy(copy, body, bodyLength);
    copy[bodyLength] = 0;
    slot->reply = copy;
    slot->replySize = bodyLength;
    return KvHttpStatus::Done;
}

// Runs on the worker thread from target to final status. Each step that fails leaves status at
// Failed, and the single Publish at the end reports it.
void RunWorker(KvHttpRequest* slot, bool post) {
    char target[kMaxTargetUnits * 2 + 1];
    KvHttpStatus status = KvHttpStatus::Failed;
    if (KvNetPlatform::ToAnsi(slot->target, target, sizeof(target)) > 0) {
        char header[kMaxTargetUnits * 2 + 512];
        KvHttpPart parts[4] = {};
        u32 partCount = 0;
        u32 headerLength = post ? KvHttp::BuildPostHeader(target, slot->postSize, header, sizeof(header))
                                : KvHttp::BuildGetRequest(target, header, sizeof(header));
        // Zero means that the header did not fit, so nothing is sent.
        if (headerLength > 0) {
            parts[partCount++] = {reinterpret_cast<const u8*>(header), headerLength};
            if (post) {
                const char* opening = KvHttp::FormPartOpening();
                const char* closing = KvHttp::FormPartClosing();
                parts[partCount++] = {reinterpret_cast<const u8*>(opening), static_cast<u32>(std::strlen(opening))};
                // The parts go out in this order, and their lengths must add up to the
                // Content-Length that BuildPostHeader computed.
                parts[partCount++] = {slot->postData, slot->postSize};
                parts[partCount++] = {reinterpret_cast<const u8*>(closing), static_cast<u32>(std::strlen(closing))};
            }
            u8* received = nullptr;
            u32 length = 0;
            status = KvNetPlatform::Transfer(KvHttp::ServerHost(), KvHttp::ServerPort(), parts, partCount,
                                             slot->cancelEvent, KvHttp::IdleTimeout(), &received, &length);
            if (status == KvHttpStatus::Done) {
                status = TakeReply(slot, post, received, length);
            }
            // TakeReply has copied what it needs, so the raw bytes are freed after success and
            // failure alike.
            std::free(received);
        }
    }
    // Comes last because the owner may read the reply as soon as the status is no longer Running.
    Publish(slot, status);
}

void PostWorker(KvHttpRequest* slot) {
    RunWorker(slot, true);
}

void GetWorker(KvHttpRequest* slot) {
    RunWorker(slot, false);
}

u32 Start(KvNet* net, bool post, const char16_t* target, const void* data, u32 size) {
    // Loads the settings before a worker exists, so that the worker's own calls to ServerHost and
    // ServerPort find them ready.
    LoadSettings();
    KvHttpRequest* slot = nullptr;
    u32 number = 0;
    for (u32 i = 0; i < KvHttp::kSlotCount && slot == nullptr; ++i) {
        if (net->http[i].inUse == 0) {
            slot = &net->http[i];
            number = i + 1;
        }
    }
    if (slot == nullptr) {
        // All slots are taken. This is the one case that gives 0; a request that fails later still
        // gets a number, and its Status is Failed.
        return 0;
    }
    std::memset(slot, 0, sizeof(*slot));
    slot->inUse = 1;
    // Set before the worker starts, since setting it afterwards could overwrite the worker's final
    // status.
    Publish(slot, KvHttpStatus::Running);
    u32 units = 0;
    // Counts one unit past the limit, so an overlong target is copied with 2049 units and then
    // refused by TargetIsSafe, not silently cut to a valid one.
    while (target != nullptr && target[units] != 0 && units <= kMaxTargetUnits) {
        ++units;
    }
    slot->target = static_cast<char16_t*>(std::malloc((static_cast<size_t>(units) + 1) * sizeof(char16_t)));
    bool ok = slot->target != nullptr;
    if (ok) {
        std::memcpy(slot->target, target, units * sizeof(char16_t));
        slot->target[units] = 0;
        ok = TargetIsSafe(slot->target);
    }
    if (ok && post && size > 0) {
        // The slot keeps its own copy, so the caller's buffer need not outlive this call.
        slot->postData = static_cast<u8*>(std::malloc(size));
        ok = slot->postData != nullptr;
        if (ok) {
            std::memcpy(slot->postData, data, size);
            slot->postSize = size;
        }
    }
    if (!ok || !KvNetPlatform::StartHttpWorker(slot, post ? PostWorker : GetWorker)) {
        // A cleared thread tells FreeSlot that there is no worker to stop. The slot stays in use
        // until the caller frees it.
        slot->thread = nullptr;
        slot->cancelEvent = nullptr;
        Publish(slot, KvHttpStatus::Failed);
    }
    return number;
}

}

// ---- Requests ----

u32 KvHttp::StartPost(KvNet* net, const void* data, u32 size) {
    // Null data is sent as an empty form part, whatever size was given.
    return Start(net, true, kPostTarget, data, data != nullptr ? size : 0);
}

u32 KvHttp::StartGet(KvNet* net, const char16_t* url) {
    return Start(net, false, url, nullptr, 0);
}

KvHttpStatus KvHttp::Status(const KvNet* net, u32 request) {
    const KvHttpRequest* slot = SlotOf(const_cast<KvNet*>(net), request);
    // An unknown or freed number reads as Failed, so a caller waiting for the end does not wait
    // forever.
    return slot != nullptr ? ReadStatus(slot) : KvHttpStatus::Failed;
}

const void* KvHttp::Reply(const KvNet* net, u32 request, u32* size) {
    *size = 0;
    const KvHttpRequest* slot = SlotOf(const_cast<KvNet*>(net), request);
    // The status is tested before the reply pointer, because the worker may still be writing it
    // while Running. The result belongs to the slot and ends with FreeSlot.
    if (slot == nullptr || ReadStatus(slot) == KvHttpStatus::Running || slot->reply == nullptr) {
        return nullptr;
    }
    *size = slot->replySize;
    return slot->reply;
}

void KvHttp::FreeSlot(KvNet* net, u32 request) {
    KvHttpRequest* slot = SlotOf(net, request);
    if (slot == nullptr) {
        return;
    }
    // The worker reads the target and the post data, so it has to be stopped before they are
    // freed.
    if (slot->thread != nullptr) {
        KvNetPlatform::StopHttpWorker(slot);
    }
    std::free(slot->reply);
    std::free(slot->postData);
    std::free(slot->target);
    // Clears inUse, and the next request may get the same number. Callers must forget the old one.
    std::memset(slot, 0, sizeof(*slot));
}

// ---- The score server setting ----

i32 KvHttp::ServerOrigin(char16_t* buffer, i32 count) {
    LoadSettings();
    if (count <= 0) {
        return 0;
    }
    // The default port is left out of the text, and any other is added after a colon.
    if (settings.port == kDefaultPort) {
        return FormatW(buffer, count, u"http://%hs", settings.host);
    }
    return FormatW(buffer, count, u"http://%hs:%u", settings.host, static_cast<unsigned>(settings.port));
}

bool KvHttp::SetServer(const char* hostAndPort) {
    // Loads first, since a later first load would replace the server set here.
    LoadSettings();
    char host[kMaxHostChars + 1];
    u16 port = 0;
    // Parsed into locals, so a refused text leaves the current server in place.
    if (!ParseServer(hostAndPort, host, &port)) {
        return false;
    }
    std::memcpy(settings.host, host, sizeof(host));
    settings.port = port;
    return true;
}

const char* KvHttp::ServerHost() {
    LoadSettings();
    return settings.host;
}

u16 KvHttp::ServerPort() {
    LoadSettings();
    return settings.port;
}

void KvHttp::SetIdleTimeout(u32 milliseconds) {
    // Zero restores the default.
    settings.idleTimeoutMs = milliseconds != 0 ? milliseconds : kDefaultIdleTimeoutMs;
}

u32 KvHttp::IdleTimeout() {
    return settings.idleTimeoutMs != 0 ? settings.idleTimeoutMs : kDefaultIdleTimeoutMs;
}

// ---- Request bytes and reply parsing ----

const char* KvHttp::FormPartOpening() {
    // Built on the first call and kept. The text ends with the blank line that closes the part's
    // headers, so the posted bytes follow directly.
    static char text[256];
    if (text[0] == 0) {
        std::snprintf(text, sizeof(text),
                      "--%s\r\nContent-Disposition: form-data; name=\"datchunk\"; filename=\"datchunk.bin\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n",
                      kBoundary);
    }
    return text;
}

const char* KvHttp::FormPartClosing() {
    static char text[64];
    if (text[0] == 0) {
        // The leading line break belongs to the boundary and not to the posted data.
        std::snprintf(text, sizeof(text), "\r\n--%s--\r\n", kBoundary);
    }
    return text;
}

u32 KvHttp::BuildPostHeader(const char* target, u32 postSize, char* buffer, u32 capacity) {
    // With an opening of 150 bytes, 1000 bytes of data and a closing of 40, the length is 1190.
    // The sum is 64 bits wide, so a large postSize cannot wrap it.
    const u64 contentLength =
        static_cast<u64>(std::strlen(FormPartOpening())) + postSize + static_cast<u64>(std::strlen(FormPartClosing()));
    const int n = std::snprintf(buffer, capacity,
                                "POST %s HTTP/1.0\r\n%sContent-Type: multipart/form-data; boundary=%s\r\n"
                                "Content-Length: %llu\r\n\r\n",
                                target, kUserAgentLine, kBoundary, static_cast<unsigned long long>(contentLength));
    // snprintf returns the length it needed even when the text was cut, so a result of capacity or
    // more means truncation and gives 0.
    return n > 0 && static_cast<u32>(n) < capacity ? static_cast<u32>(n) : 0;
}

u32 KvHttp::BuildGetRequest(const char* target, char* buffer, u32 capacity) {
    // The user agent line brings its own line break, so the one after it forms the blank line that
    // ends the request.
    const int n = std::snprintf(buffer, capacity, "GET %s HTTP/1.0\r\n%s\r\n", target, kUserAgentLine);
    return n > 0 && static_cast<u32>(n) < capacity ? static_cast<u32>(n) : 0;
}

KvHttpParse KvHttp::ParseReply(const u8* bytes, u32 length, KvHttpReplyView* view) {
    *view = {};
    // Bounds the search, so a long reply without a blank line is not scanned to its end.
    const u32 searched = length < kMaxHeaderBytes + 4 ? length : kMaxHeaderBytes + 4;
    const i64 separator = FindSeparator(bytes, searched);
    if (separator < 0) {
        // A short reply without a separator is reported as such, while one longer than the header
        // limit counts as damaged.
        return length > kMaxHeaderBytes ? KvHttpParse::Malformed : KvHttpParse::NoSeparator;
    }
    const u32 headerEnd = static_cast<u32>(separator);
    // A separator at 40 puts the body at 44, and a reply of 100 bytes then has 56 bytes of body.
    view->bodyOffset = headerEnd + 4;
    view->bodyLength = length - view->bodyOffset;

    // Status line: "HTTP/" digits "." digits " " three digits.
    u32 lineEnd = 0;
    while (lineEnd < headerEnd && !(bytes[lineEnd] == '\r' && bytes[lineEnd + 1] == '\n')) {
        ++lineEnd;
    }
    if (lineEnd >= 5 && std::memcmp(bytes, "HTTP/", 5) == 0) {
        u32 p = 5;
        u32 majorDigits = 0, minorDigits = 0;
        while (p < lineEnd && bytes[p] >= '0' && bytes[p] <= '9') {
            ++p, ++majorDigits;
        }
        if (majorDigits > 0 && p < lineEnd && bytes[p] == '.') {
            ++p;
            while (p < lineEnd && bytes[p] >= '0' && bytes[p] <= '9') {
                ++p, ++minorDigits;
            }
        }
        // Needs room for the blank and three digits. In "HTTP/1.1 200 OK" p is 8 here, the digits
        // are at 9 to 11, and the blank at 12 ends the code.
        if (majorDigits > 0 && minorDigits > 0 && p + 4 <= lineEnd && bytes[p] == ' ') {
            u32 code = 0;
            bool digits = true;
            for (u32 i = 1; i <= 3; ++i) {
                digits = digits && bytes[p + i] >= '0' && bytes[p + i] <= '9';
                code = code * 10 + static_cast<u32>(bytes[p + i] - '0');
            }
            if (digits && (p + 4 == lineEnd || bytes[p + 4] == ' ')) {
                // A status line of another form leaves the code at 0 and is not an error.
                // TakeReply does not look at the code, so an error page is delivered like any
                // other body.
                view->statusCode = code;
            }
        }
    }

    // Header lines up to the blank line.
    bool haveLength = false;
    u32 contentLength = 0;
    u32 at = lineEnd + 2;
    // The last header line ends at headerEnd, which moves at to headerEnd + 2 and ends the loop. A
    // reply with just a status line has no header lines to read.
    while (at < headerEnd + 2 && lineEnd < headerEnd) {
        u32 end = at;
        while (end < headerEnd && !(bytes[end] == '\r' && bytes[end + 1] == '\n')) {
            ++end;
        }
        const u8* line = bytes + at;
        const u32 lineLength = end - at;
        u32 colon = 0;
        while (colon < lineLength && line[colon] != ':') {
            ++colon;
        }
        // A line without a colon is skipped.
        if (colon < lineLength) {
            const u8* value = line + colon + 1;
            u32 valueLength = lineLength - colon - 1;
            TrimValue(&value, &valueLength);
            // Comparing the colon's position with the name's length turns the prefix test into an
            // exact one.
            if (colon == 14 && StartsWithNoCase(line, colon, "Content-Length")) {
                // Ten digits are enough for the largest 32-bit length, 4294967295, and cannot
                // overflow the 64-bit sum.
                if (valueLength == 0 || valueLength > 10) {
                    return KvHttpParse::Malformed;
                }
                u64 n = 0;
                for (u32 i = 0; i < valueLength; ++i) {
                    if (value[i] < '0' || value[i] > '9') {
                        return KvHttpParse::Malformed;
                    }
                    n = n * 10 + static_cast<u64>(value[i] - '0');
                }
                // A repeated Content-Length is accepted if it gives the same number again.
                if (n > 0xFFFFFFFFull || (haveLength && n != contentLength)) {
                    return KvHttpParse::Malformed;
                }
                haveLength = true;
                contentLength = static_cast<u32>(n);
            } else if (colon == 17 && StartsWithNoCase(line, colon, "Transfer-Encoding")) {
                if (valueLength == 7 && StartsWithNoCase(value, valueLength, "chunked")) {
                    view->chunked = 1;
                } else if (!(valueLength == 8 && StartsWithNoCase(value, valueLength, "identity"))) {
                    // Any other coding would leave a body that cannot be read here.
                    return KvHttpParse::Malformed;
                }
            }
        }
        at = end + 2;
    }
    // For a chunked body the chunks give the length, and Content-Length is ignored.
    if (haveLength && view->chunked == 0) {
        // A body of 80 bytes where 100 were announced was cut off and is refused. Of 120 bytes,
        // the first 100 are kept.
        if (contentLength > view->bodyLength) {
            return KvHttpParse::Malformed;
        }
        view->bodyLength = contentLength;
    }
    return KvHttpParse::Body;
}

i64 KvHttp::DecodeChunked(u8* body, u32 length) {
    // Reads at in and writes at out within the same buffer. Each chunk loses its size line, so out
    // stays behind in. Chunks of 5 and 3 bytes come out as 8 joined bytes.
    u32 in = 0;
    u32 out = 0;
    for (;;) {
        u64 size = 0;
        u32 digits = 0;
        while (in < length && HexDigit(body[in]) >= 0) {
            size = size * 16 + static_cast<u64>(HexDigit(body[in]));
            ++in;
            // Eight hex digits fill 32 bits, and more are refused.
            if (++digits > 8) {
                return -1;
            }
        }
        if (digits == 0) {
            return -1;
        }
        // Chunk extensions up to the end of the line.
        while (in < length && body[in] != '\r') {
            ++in;
        }
        if (in + 2 > length || body[in + 1] != '\n') {
            return -1;
        }
        in += 2;
        // The chunk of size zero ends the body, and whatever follows it is ignored.
        if (size == 0) {
            return out;
        }
        // The first test guarantees that the subtraction in the second does not wrap. Two bytes
        // must remain for the chunk's closing line break.
        if (size > length - in || length - in - size < 2) {
            return -1;
        }
        // Source and target can overlap, which memcpy does not allow.
        std::memmove(body + out, body + in, static_cast<size_t>(size));
        out += static_cast<u32>(size);
        in += static_cast<u32>(size);
        if (body[in] != '\r' || body[in + 1] != '\n') {
            return -1;
        }
        in += 2;
    }
}

// ---- Receiving ----

bool KvHttpReceive::MakeRoom(KvHttpReceive* receive) {
    if (receive->data == nullptr) {
        receive->data = static_cast<u8*>(std::malloc(kFirstCapacity));
        receive->capacity = receive->data != nullptr ? kFirstCapacity : 0;
        receive->used = 0;
        return receive->data != nullptr;
    }
    // One byte is held back for the terminator that Finish writes.
    if (receive->used < receive->capacity - 1) {
        return true;
    }
    if (receive->capacity >= KvHttp::kMaxReplyBytes) {
        return false;
    }
    u8* bigger = static_cast<u8*>(std::realloc(receive->data, static_cast<size_t>(receive->capacity) * 2));
    // A failed realloc leaves the old block valid and still owned by receive, so Finish can free
    // it.
    if (bigger == nullptr) {
        return false;
    }
    receive->data = bigger;
    receive->capacity *= 2;
    return true;
}

// To be called after MakeRoom has returned true, since with a capacity of 0 the subtraction would
// wrap. A capacity of 4096 with 4000 used leaves 95.
u32 KvHttpReceive::Room(const KvHttpReceive* receive) {
    return receive->capacity - receive->used - 1;
}

// On success the buffer passes to the caller, who frees it with std::free. Otherwise it is freed
// here and the outputs are left alone. A transfer that is Done without ever having a buffer counts
// as Failed.
KvHttpStatus KvHttpReceive::Finish(KvHttpReceive* receive, KvHttpStatus status, u8** received, u32* length) {
    if (status != KvHttpStatus::Done || receive->data == nullptr) {
        std::free(receive->data);
        *receive = KvHttpReceive{};
        return status != KvHttpStatus::Done ? status : KvHttpStatus::Failed;
    }
    // Goes into the byte held back by MakeRoom and is not counted in the length.
    receive->data[receive->used] = 0;
    *received = receive->data;
    *length = receive->used;
    *receive = KvHttpReceive{};
    return KvHttpStatus::Done;
}
