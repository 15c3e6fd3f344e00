// A stand-in for the IDE, for end-to-end tests of the runtime under Wine. It
// opens a real parent window and pumps it, serves both IDE pipes in byte
// mode, starts the runtime with -tool <window>, decodes every message the
// runtime sends into one JSON line each, answers by the options below,
// watches for the runtime's message boxes (recording and dismissing each),
// and records the exit code. With --no-tool it only starts the runtime and
// watches its boxes and window.
//
//   fakeide.exe [options] -- runtime.exe [runtime arguments]
//
//   --out FILE                JSON lines go here (default: standard output)
//   --timeout SECONDS         the runtime is killed after this long (default 30)
//   --no-tool                 no pipes and no -tool: boxes, window and exit code only
//   --foreign-window          pass a window this process does not own as -tool
//   --ack-level never|delay:MS   message 2 is not answered, or answered late (default: at once)
//   --reply10 WORD            the answer to message 5 (default 1)
//   --set-breakpoints UID:LINE[,LINE...]   message 9 for body 0 of the script, sent at the
//                             first message 2 before the go-ahead
//   --on-break ACTIONS        the answers to the first breaks, in order, then --reply10:
//                             run (10:1), step (10:2), into (10:3), clear (message 13 for the
//                             break's position and line, message 12 for its script, then 10:1)
//   --close-after-frames N    message 11 once the statistics counted N frames
//   --close-after-seconds S   message 11 S seconds after the first level start's go-ahead, so a
//                             slow start-up still leaves S seconds of frames (without --ack-level
//                             never: S seconds after connecting, 10 s more while a go-ahead is due)
//   --close-on-log TEXT       message 11 after a log line that contains TEXT
//   --no-exit-reply           message 7 is not answered with 11
//   --fault KIND@WHEN         KIND: close (both pipes closed), size4, sizehuge,
//                             unknown (type 99, then the scripted answers go on),
//                             short10 (message 10 without its word)
//                             WHEN: connect, level (the first message 2), stats (the first statistics)
//   --send TYPE[:WORD]@WHEN   an extra message to the runtime
//   --second-instance         at the first message 2 (or, with --no-tool, once the
//                             window is up) start the runtime again without arguments
//   --window ACTIONS          once the runtime's main window is up, in order:
//                             client (record its client size), syscmd:HEX, wait:MS, close,
//                             resize-parent (100 x 60 pixels larger), fit (message 15)
//   --parent-size WxH         client size of the parent window (default 800x700)

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const wchar_t kToIdePipe[] = L"\\\\.\\pipe\\KvRuntimeToIDEComPipe";
const wchar_t kToRuntimePipe[] = L"\\\\.\\pipe\\KvIDEToRuntimeComPipe";
// The order is that of the nine floats in each block of message 0; Timings pairs name i with float
// i.
const char* const kTimingNames[9] = {"frame", "snd", "think", "lvl", "phys", "prer", "rlev", "rchr", "postr"};

// The moments at which an injection can fire: once the pipes are connected, at the first message 2
// and at the first message 0. None is the result for an unknown word, which ParseOptions turns
// into an error.
enum class When { None, Connect, Level, Stats };

// One --fault or --send option. RunInjections sets done, so each fires at most once. The fields
// type, hasWord and word matter only when kind is "send".
struct Injection {
    std::string kind;       // fault kind, or "send"
    unsigned type = 0;
    bool hasWord = false;
    unsigned word = 0;
    When when = When::None;
    bool done = false;
};

struct Options {
    std::string out;
    int timeoutSeconds = 30;
    bool noTool = false;
    bool foreignWindow = false;
    bool ackLevel = true;
    int ackDelayMs = 0;
    unsigned reply10 = 1;
    bool setBreakpoints = false;
    unsigned breakpointScript = 0;
    std::vector<int> breakpointLines;
    std::vector<std::string> onBreak;
    // A negative value turns the test off. 0 is a real limit, which the first statistics message
    // already meets.
    long long closeAfterFrames = -1;
    double closeAfterSeconds = -1;
    std::string closeOnLog;
    bool exitReply = true;
    bool secondInstance = false;
    std::vector<std::string> windowActions;
    int parentWidth = 800;
    int parentHeight = 700;
    std::vector<Injection> injections;
    // ParseOptions fails when this is empty, so the first entry can be used as the program without
    // a check.
    std::vector<std::wstring> runtime;      // program and its arguments
};

Options options;
// Emit is called from the main thread, the reader thread and the box watcher; this lock keeps each
// JSON line in one piece.
CRITICAL_SECTION outputLock;
// Covers writes to toRuntime and the closing of its handle, since both the main thread and the
// reader thread send messages.
CRITICAL_SECTION writeLock;
FILE* output = stdout;
DWORD startTicks = 0;
HANDLE toIde = INVALID_HANDLE_VALUE;        // we read: runtime to IDE
HANDLE toRuntime = INVALID_HANDLE_VALUE;    // we write: IDE to runtime
// Changes from 0 to 1 once, in ClosePipes. WriteToRuntime tests it while holding writeLock.
volatile LONG pipesClosed = 0;
volatile LONG closeSent = 0;
// Updated on the reader thread, inside OnMessage, as the sum of the frame counts in the statistics
// messages.
long long framesSeen = 0;
bool firstLevelSeen = false;
volatile DWORD goAheadAt = 0;       // tick of the first go-ahead; 0 until sent
bool firstStatsSeen = false;
size_t breaksSeen = 0;
// This and secondPid stay 0 until their process has started; CollectBoxes relies on that to tell
// "not started" from a real process.
DWORD runtimePid = 0;
volatile DWORD secondPid = 0;
HWND parentWindow = nullptr;

// ---- JSON lines ----

std::string Escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char code[8];
                std::snprintf(code, sizeof(code), "\\u%04x", c);
                out += code;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string Utf8(const wchar_t* text, size_t units) {
    // WideCharToMultiByte fails on a length of zero, so empty text returns early. Otherwise the
    // first call measures and the second converts. The length is given explicitly, so no
    // terminator is counted or needed.
    if (units == 0) {
        return std::string();
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    std::string out(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), out.data(), bytes, nullptr, nullptr);
    return out;
}

std::string Utf8(const std::wstring& text) {
    return Utf8(text.c_str(), text.size());
}

std::string Quoted(const std::string& text) {
    return "\"" + Escape(text) + "\"";
}

// One line: {"t": ms, "event": name, fields...}.
void Emit(const char* event, const std::string& fields = std::string()) {
    EnterCriticalSection(&outputLock);
    // The unsigned difference stays right when the tick counter wraps. Neither event nor fields is
    // escaped here: event must be a plain name, and fields must be finished JSON as Field and Join
    // build it.
    std::fprintf(output, "{\"t\":%lu,\"event\":\"%s\"%s%s}\n", GetTickCount() - startTicks, event,
                 fields.empty() ? "" : ",", fields.c_str());
    // Flushing after each line keeps what was recorded if this process is killed, and lets a test
    // read the file while it grows.
    std::fflush(output);
    LeaveCriticalSection(&outputLock);
}

// The value goes in as it stands, so text has to pass through Quoted first and numbers through
// Number or Float.
std::string Field(const char* name, const std::string& value) {
    return std::string("\"") + name + "\":" + value;
}

std::string Number(long long value) {
    return std::to_string(value);
}

std::string Float(float value) {
    char text[32];
    // Six significant digits: 16.666667 is written as 16.6667.
    std::snprintf(text, sizeof(text), "%.6g", static_cast<double>(value));
    return text;
}

std::string Join(const std::vector<std::string>& fields) {
    std::string out;
    for (const std::string& field : fields) {
        if (!out.empty()) {
            out += ",";
        }
        out += field;
    }
    return out;
}

// ---- Talking to the runtime ----

void WriteToRuntime(const std::vector<unsigned char>& bytes, const std::string& what) {
    // Held until the overlapped write has finished. Otherwise two threads could mix their bytes in
    // the byte-mode pipe, which has no message boundaries, or ClosePipes could close the handle
    // during a write.
    EnterCriticalSection(&writeLock);
    bool ok = false;
    if (pipesClosed == 0 && toRuntime != INVALID_HANDLE_VALUE) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD written = 0;
        // The pipe is overlapped, so ERROR_IO_PENDING is a normal start and not a failure.
        // GetOverlappedResult then waits for the end, and a write shorter than the message counts
        // as failed.
        if (WriteFile(toRuntime, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &overlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            ok = GetOverlappedResult(toRuntime, &overlapped, &written, TRUE) && written == bytes.size();
        }
        CloseHandle(overlapped.hEvent);
    }
    LeaveCriticalSection(&writeLock);
    // Written even when the pipe was already closed, with ok false, so an attempt to send still
    // shows in the record.
    Emit("sent", Join({Field("what", Quoted(what)), Field("bytes", Number(static_cast<long long>(bytes.size()))),
                       Field("ok", ok ? "true" : "false")}));
}

void PutWord(std::vector<unsigned char>* bytes, unsigned value) {
    // Lowest byte first: 12 becomes 0C 00 00 00.
    for (int i = 0; i < 4; ++i) {
        bytes->push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

// A message is a size word, a type word and then its payload. The size includes these eight header
// bytes, so it is 8 without a word and 12 with one.
void SendMessageOf(unsigned type, bool hasWord, unsigned word) {
    std::vector<unsigned char> bytes;
    PutWord(&bytes, hasWord ? 12 : 8);
    PutWord(&bytes, type);
    if (hasWord) {
        PutWord(&bytes, word);
    }
    WriteToRuntime(bytes, "type " + std::to_string(type) + (hasWord ? ":" + std::to_string(word) : ""));
}

void SendClose(const char* reason) {
    // The reader thread and the main loop can both ask for the close. The exchange lets the first
    // caller through and makes later ones return, so message 11 goes out once from here and the
    // recorded reason is that of the first caller.
    if (InterlockedExchange(&closeSent, 1) != 0) {
        return;
    }
    Emit("closing", Field("reason", Quoted(reason)));
    SendMessageOf(11, false, 0);
}

void ClosePipes(const char* reason) {
    // The flag is set before the lock is taken, so a sender still queued for writeLock finds it
    // and writes nothing.
    if (InterlockedExchange(&pipesClosed, 1) != 0) {
        return;
    }
    Emit("pipes_closed", Field("reason", Quoted(reason)));
    EnterCriticalSection(&writeLock);
    // Disconnecting toIde makes a pending or later read fail, which ends ReaderThread. Its handle
    // is left open because that thread may still be using it; toRuntime can be closed here since
    // its writers hold the same lock.
    DisconnectNamedPipe(toRuntime);
    DisconnectNamedPipe(toIde);
    CloseHandle(toRuntime);
    toRuntime = INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&writeLock);
}

void RunInjections(When when) {
    // Injections for one moment fire in command-line order. After a "close", later ones in the
    // same list are still tried, and show up as sent with ok false.
    for (Injection& injection : options.injections) {
        if (injection.done || injection.when != when) {
            continue;
        }
        injection.done = true;
        if (injection.kind == "close") {
            ClosePipes("fault");
        } else if (injection.kind == "size4") {
            // The size word says 4, less than the eight header bytes, although twelve bytes are
            // sent.
            std::vector<unsigned char> bytes;
            PutWord(&bytes, 4);
            PutWord(&bytes, 8);
            PutWord(&bytes, 0);
            WriteToRuntime(bytes, "size 4");
        } else if (injection.kind == "sizehuge") {
            // Announces a message of 2,147,483,632 bytes and sends just its header, so the payload
            // never follows.
            std::vector<unsigned char> bytes;
            PutWord(&bytes, 0x7FFFFFF0u);
            PutWord(&bytes, 8);
            WriteToRuntime(bytes, "size 0x7FFFFFF0");
        } else if (injection.kind == "unknown") {
            // A well-formed frame: eight header bytes and three words make 20. Only the type is
            // out of the ordinary.
            std::vector<unsigned char> bytes;
            PutWord(&bytes, 20);
            PutWord(&bytes, 99);
            PutWord(&bytes, 1);
            PutWord(&bytes, 2);
            PutWord(&bytes, 3);
            WriteToRuntime(bytes, "type 99");
        } else if (injection.kind == "short10") {
            SendMessageOf(10, false, 0);
        } else if (injection.kind == "send") {
            SendMessageOf(injection.type, injection.hasWord, injection.word);
        }
    }
}

bool HasFault(When when) {
    // Looks for "close" alone, because it is the one fault that has to replace the go-ahead in
    // OnMessage. Other faults at the same moment are sent after it.
    for (const Injection& injection : options.injections) {
        if (injection.when == when && injection.kind == "close") {
            return true;
        }
    }
    return false;
}

// memcpy allows an offset of any alignment and reads in machine order, little-endian on Windows
// like PutWord. There is no bounds check here: callers must make sure that at + 4 lies within the
// message.
unsigned U32(const std::vector<unsigned char>& m, size_t at) {
    unsigned value = 0;
    std::memcpy(&value, m.data() + at, 4);
    return value;
}

float F32(const std::vector<unsigned char>& m, size_t at) {
    float value = 0;
    std::memcpy(&value, m.data() + at, 4);
    return value;
}

// Reads nine floats, 36 bytes. In message 0 the blocks therefore start at 16, 52 and 88 and end at
// 124, the size of the message.
std::string FloatArray(const std::vector<unsigned char>& m, size_t at) {
    std::string out = "[";
    for (int i = 0; i < 9; ++i) {
        out += (i ? "," : "") + Float(F32(m, at + 4 * i));
    }
    return out + "]";
}

// Turns the three blocks of message 0 round, so that each name gets its minimum, average and
// maximum. For "think", index 2, these are the floats at 24, 60 and 96.
std::string Timings(const std::vector<unsigned char>& m) {
    std::string out = "{";
    for (int i = 0; i < 9; ++i) {
        out += std::string(i ? "," : "") + "\"" + kTimingNames[i] + "\":[" + Float(F32(m, 16 + 4 * i)) + "," +
               Float(F32(m, 52 + 4 * i)) + "," + Float(F32(m, 88 + 4 * i)) + "]";
    }
    return out + "}";
}

void SendWords(unsigned type, const std::vector<int>& words, const std::string& what) {
    std::vector<unsigned char> bytes;
    // The size follows from the word count: the six words of message 13 give 8 + 24 = 32. Negative
    // words keep their bit pattern through the cast.
    PutWord(&bytes, static_cast<unsigned>(8 + 4 * words.size()));
    PutWord(&bytes, type);
    for (int word : words) {
        PutWord(&bytes, static_cast<unsigned>(word));
    }
    WriteToRuntime(bytes, what);
}

// The payload as signed words.
std::string WordArray(const std::vector<unsigned char>& m) {
    std::string out = "[";
    // Starts behind the eight header bytes. The bound leaves out a last piece shorter than a word.
    for (size_t at = 8; at + 4 <= m.size(); at += 4) {
        out += (at > 8 ? "," : "") + Number(static_cast<int>(U32(m, at)));
    }
    return out + "]";
}

// The UTF-16 text at a unit offset of a text area, up to its terminator or the area's end.
std::string TextIn(const std::vector<unsigned char>& m, size_t area, size_t bytes, size_t unit) {
    std::wstring text;
    // The offset counts 16-bit units, so unit 3 of an area at byte 68 starts at byte 74. It comes
    // from the message itself, hence both limits: an offset past the area or past the message
    // gives empty text.
    for (size_t at = area + 2 * unit; at + 2 <= area + bytes && at + 2 <= m.size(); at += 2) {
        const wchar_t c = static_cast<wchar_t>(m[at] | (m[at + 1] << 8));
        if (c == 0) {
            break;
        }
        text += c;
    }
    return Utf8(text);
}

// Message 5's watch records as [{"depth", "name", "value", "type", "id"}...].
std::string Watches(const std::vector<unsigned char>& m) {
    // After 48 fixed bytes come the 20-byte records, and then the text area that the records point
    // into. With two records, the second is at byte 68 and the text starts at 88. OnMessage must
    // have checked the total size before this is called.
    const size_t count = U32(m, 36);
    const size_t area = 48 + 20 * count;
    const size_t bytes = U32(m, 32);
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 48 + 20 * i;
        out += std::string(i ? "," : "") + "{" +
               Join({Field("depth", Number(U32(m, at))), Field("name", Quoted(TextIn(m, area, bytes, U32(m, at + 4)))),
                     Field("value", Quoted(TextIn(m, area, bytes, U32(m, at + 8)))),
                     Field("type", Quoted(TextIn(m, area, bytes, U32(m, at + 12)))),
                     Field("id", Number(U32(m, at + 16)))}) +
               "}";
    }
    return out + "]";
}

// The answer to the next break.
void AnswerBreak(const std::vector<unsigned char>& m) {
    // Breaks beyond the end of the list get an empty action. Like an unknown word, that falls
    // through to the --reply10 answer at the bottom.
    const std::string action = breaksSeen < options.onBreak.size() ? options.onBreak[breaksSeen] : "";
    ++breaksSeen;
    if (action == "step") {
        SendMessageOf(10, true, 2);
    } else if (action == "into") {
        SendMessageOf(10, true, 3);
    } else if (action == "run") {
        SendMessageOf(10, true, 1);
    } else if (action == "clear") {
        // The words at 12 to 24 are the state, event, handler and function indices that OnMessage
        // records; message 13 carries them after the script and the line. Message 10 goes last, so
        // the breakpoint messages are already in the pipe when the run answer arrives.
        const int uid = static_cast<int>(U32(m, 8));
        SendWords(13, {uid, static_cast<int>(U32(m, 28)), static_cast<int>(U32(m, 12)), static_cast<int>(U32(m, 16)),
                       static_cast<int>(U32(m, 20)), static_cast<int>(U32(m, 24))},
                  "type 13");
        SendWords(12, {uid}, "type 12");
        SendMessageOf(10, true, 1);
    } else {
        SendMessageOf(10, true, options.reply10);
    }
}

// Decodes one message from the runtime into its JSON line, then answers it.
void OnMessage(const std::vector<unsigned char>& m) {
    // ReaderThread sizes the buffer by this word and rejects values under 8, so size equals
    // m.size() and both header reads are in bounds.
    const unsigned size = U32(m, 0);
    const unsigned type = U32(m, 4);
    std::vector<std::string> fields = {Field("type", Number(type)), Field("size", Number(size))};
    // A wrong size is only recorded, as size_ok false; the message still gets its answer. The
    // decoding of fixed layouts below depends on this check, since U32 and F32 have none of their
    // own.
    bool sizeOk = true;
    std::string logText;
    switch (type) {
    case 0:
        // Eight header bytes, the fps float, the frame count and 27 floats: 8 + 4 + 4 + 108 = 124.
        sizeOk = size == 124;
        if (sizeOk) {
            fields.push_back(Field("fps", Float(F32(m, 8))));
            fields.push_back(Field("frames", Number(U32(m, 12))));
            fields.push_back(Field("min", FloatArray(m, 16)));
            fields.push_back(Field("avg", FloatArray(m, 52)));
            fields.push_back(Field("max", FloatArray(m, 88)));
            fields.push_back(Field("timings", Timings(m)));
            // Summed over messages for --close-after-frames: with counts of 60 and a limit of 100,
            // the second message reaches it.
            framesSeen += U32(m, 12);
        }
        break;
    case 1: {
        // Eight header bytes and 27 words: eleven from byte 8, three from 72, three from 104, and
        // the ten gathered as reserved.
        sizeOk = size == 116;
        if (sizeOk) {
            const char* names[] = {"pool_in_use", "pool_peak", "pool_size", "characters", "level", "graphics",
                                   "sound", "scripts", "stack_in_use", "object_heap_in_use", "global_heap_in_use"};
            for (int i = 0; i < 11; ++i) {
                fields.push_back(Field(names[i], Number(U32(m, 8 + 4 * i))));
            }
            const char* tail[] = {"stack_peak", "object_heap_peak", "global_heap_peak"};
            for (int i = 0; i < 3; ++i) {
                fields.push_back(Field(tail[i], Number(U32(m, 72 + 4 * i))));
            }
            const char* sizes[] = {"stack_size", "object_heap_size", "global_heap_size"};
            for (int i = 0; i < 3; ++i) {
                fields.push_back(Field(sizes[i], Number(U32(m, 104 + 4 * i))));
            }
            unsigned reserved = 0;
            // Joining the words with OR gives zero only if each of them is zero, so one flag
            // covers the ten.
            for (size_t at : {52u, 56u, 60u, 64u, 68u, 84u, 88u, 92u, 96u, 100u}) {
                reserved |= U32(m, at);
            }
            fields.push_back(Field("reserved_zero", reserved == 0 ? "true" : "false"));
        }
        break;
    }
    case 2:
    case 7:
        sizeOk = size == 8;
        break;
    case 3: {
        // The units include the terminator: size 14 holds three, of which two are text. The
        // subtraction cannot wrap because size is at least 8, and a message without payload gives
        // zero units and empty text.
        const size_t units = (size - 8) / 2;
        sizeOk = size >= 10 && size % 2 == 0 && m[size - 1] == 0 && m[size - 2] == 0;
        std::wstring text(units > 0 ? units - 1 : 0, L'\0');
        std::memcpy(text.data(), m.data() + 8, 2 * text.size());
        // The terminator was left out of text, so a zero found here lies inside the string and
        // marks the message as malformed.
        sizeOk = sizeOk && text.find(L'\0') == std::wstring::npos;
        logText = Utf8(text);
        fields.push_back(Field("text", Quoted(logText)));
        break;
    }
    case 4:
    case 6:
        sizeOk = size >= 8 && size % 4 == 0;
        if (sizeOk) {
            fields.push_back(Field("words", WordArray(m)));
        }
        break;
    case 5:
        sizeOk = size >= 48;
        if (sizeOk) {
            fields.push_back(Field("script_uid", Number(static_cast<int>(U32(m, 8)))));
            fields.push_back(Field("state_index", Number(static_cast<int>(U32(m, 12)))));
            fields.push_back(Field("event_index", Number(static_cast<int>(U32(m, 16)))));
            fields.push_back(Field("handler_index", Number(static_cast<int>(U32(m, 20)))));
            fields.push_back(Field("function_index", Number(static_cast<int>(U32(m, 24)))));
            fields.push_back(Field("line", Number(static_cast<int>(U32(m, 28)))));
            fields.push_back(Field("watches", Number(U32(m, 36))));
            fields.push_back(Field("flags", Number(U32(m, 44))));
            // The records, the watch text and the warning must fill the message exactly: two
            // records, 40 bytes of text and 10 of warning need 48 + 40 + 40 + 10 = 138. The sum is
            // made in 64 bits, so a huge count cannot wrap round to a matching size.
            sizeOk = size == 48 + 20 * static_cast<unsigned long long>(U32(m, 36)) + U32(m, 32) + U32(m, 40);
            if (sizeOk) {
                fields.push_back(Field("watch", Watches(m)));
                // The warning follows the watch text. The sum fits its type, because the check
                // above tied it to a size that ReaderThread limits to 4 MB.
                const size_t warningAt = 48 + 20 * U32(m, 36) + U32(m, 32);
                fields.push_back(Field("warning", Quoted(TextIn(m, warningAt, U32(m, 40), 0))));
            }
        }
        break;
    default:
        break;
    }
    fields.push_back(Field("size_ok", sizeOk ? "true" : "false"));
    Emit("message", Join(fields));

    // Answers.
    if (type == 2) {
        // Remembered before the flag is set, because what follows differs for the first message 2.
        // The main loop also reads firstLevelSeen to decide when to start the second instance.
        const bool first = !firstLevelSeen;
        firstLevelSeen = true;
        // With the pipes closed, neither breakpoints nor a go-ahead could be written, so the rest
        // is skipped.
        if (first && HasFault(When::Level)) {
            RunInjections(When::Level);
            return;
        }
        if (first && options.setBreakpoints) {
            // The words are the script, the number of lines plus one, body 0, the lines and a
            // closing -1. The option 7:12,30 gives 7, 3, 0, 12, 30, -1.
            std::vector<int> words = {static_cast<int>(options.breakpointScript),
                                      static_cast<int>(options.breakpointLines.size() + 1), 0};
            words.insert(words.end(), options.breakpointLines.begin(), options.breakpointLines.end());
            words.push_back(-1);
            SendWords(9, words, "type 9");
        }
        if (options.ackLevel) {
            if (options.ackDelayMs > 0) {
                // This sleeps on the reader thread, so nothing more is read from the runtime until
                // the delay is over.
                Sleep(options.ackDelayMs);
            }
            // Each message 2 gets its go-ahead, but the time is kept for the first one alone,
            // which is where --close-after-seconds starts counting.
            SendMessageOf(8, false, 0);
            if (goAheadAt == 0) {
                // 0 means "not sent yet", and the tick count can itself be 0. Setting the lowest
                // bit rules that out and shifts the time by at most one millisecond.
                goAheadAt = GetTickCount() | 1;
            }
        }
        if (first) {
            // Runs behind message 8, so an injected message reaches the runtime after its go-ahead
            // if one was sent.
            RunInjections(When::Level);
        }
    } else if (type == 5) {
        AnswerBreak(m);
    } else if (type == 7) {
        if (options.exitReply) {
            SendClose("exit message");
        }
    } else if (type == 0) {
        if (!firstStatsSeen) {
            firstStatsSeen = true;
            RunInjections(When::Stats);
        }
        // The count of this message is already included, and statistics injections have gone out
        // before the close.
        if (options.closeAfterFrames >= 0 && framesSeen >= options.closeAfterFrames) {
            SendClose("frames");
        }
    } else if (type == 3 && !options.closeOnLog.empty() && logText.find(options.closeOnLog) != std::string::npos) {
        SendClose("log text");
    }
}

// Returns true once the whole count has arrived. One read from a byte-mode pipe may deliver part
// of a message, so the loop continues with what is left. After false the buffer may be partly
// filled and must not be used.
bool ReadExactly(HANDLE pipe, unsigned char* buffer, DWORD bytes) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool ok = true;
    while (bytes > 0 && ok) {
        DWORD done = 0;
        ResetEvent(overlapped.hEvent);
        if (!ReadFile(pipe, buffer, bytes, &done, &overlapped)) {
            if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(pipe, &overlapped, &done, TRUE)) {
                ok = false;
                break;
            }
        }
        // A read that completes without data is treated as the end; repeating it could loop
        // forever.
        if (done == 0) {
            ok = false;
        }
        buffer += done;
        bytes -= done;
    }
    CloseHandle(overlapped.hEvent);
    return ok;
}

// Drains the runtime's pipe so that its synchronous writes never stall.
DWORD WINAPI ReaderThread(void*) {
    for (;;) {
        unsigned char header[8];
        if (!ReadExactly(toIde, header, 8)) {
            break;
        }
        unsigned size = 0;
        std::memcpy(&size, header, 4);
        // The stream has no message boundaries, so after an impossible size the next header cannot
        // be found and the thread gives up. The upper limit of 4,194,304 bytes also bounds the
        // allocation below.
        if (size < 8 || size > (1u << 22)) {
            Emit("bad_frame", Field("size", Number(size)));
            break;
        }
        std::vector<unsigned char> message(size);
        std::memcpy(message.data(), header, 8);
        if (size > 8 && !ReadExactly(toIde, message.data() + 8, size - 8)) {
            Emit("bad_frame", Field("size", Number(size)));
            break;
        }
        // Answers are sent from this thread, so each message is dealt with before the next is read
        // and the answers keep the order of the messages.
        OnMessage(message);
    }
    Emit("pipe_end");
    return 0;
}

// ---- Message boxes ----

struct BoxSearch {
    std::vector<HWND> boxes;
};

BOOL CALLBACK CollectBoxes(HWND window, LPARAM context) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // Zero needs its own test: before the processes start, both stored ids are 0 and would match
    // it.
    if (pid == 0 || (pid != runtimePid && pid != secondPid)) {
        return TRUE;
    }
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    // #32770 is the system's window class for dialogs, message boxes included. One that is still
    // hidden is picked up by a later pass of the watcher.
    if (std::wcscmp(name, L"#32770") == 0 && IsWindowVisible(window)) {
        reinterpret_cast<BoxSearch*>(context)->boxes.push_back(window);
    }
    return TRUE;
}

BOOL CALLBACK CollectText(HWND child, LPARAM context) {
    wchar_t name[32] = {};
    GetClassNameW(child, name, 32);
    if (_wcsicmp(name, L"Static") == 0) {
        wchar_t text[2048] = {};
        const int units = GetWindowTextW(child, text, 2048);
        // The icon of a message box is a Static control too, but has no text, so it adds no empty
        // line. Several texts are joined with line breaks.
        if (units > 0) {
            std::wstring* all = reinterpret_cast<std::wstring*>(context);
            if (!all->empty()) {
                all->append(L"\n");
            }
            all->append(text, units);
        }
    }
    return TRUE;
}

// Polls the top-level windows, because a box belongs to another process and does not announce
// itself here. Each new box is recorded and then dismissed; seen keeps one that takes a while to
// close from being reported twice.
DWORD WINAPI BoxWatcherThread(void*) {
    std::vector<HWND> seen;
    for (;;) {
        BoxSearch search;
        EnumWindows(CollectBoxes, reinterpret_cast<LPARAM>(&search));
        for (HWND box : search.boxes) {
            bool known = false;
            for (HWND old : seen) {
                known = known || old == box;
            }
            if (known) {
                continue;
            }
            seen.push_back(box);
            // The box can be visible before its controls are in place, so it gets a moment before
            // its text is read.
            Sleep(100);
            wchar_t caption[512] = {};
            GetWindowTextW(box, caption, 512);
            std::wstring text;
            EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
            DWORD pid = 0;
            GetWindowThreadProcessId(box, &pid);
            HWND owner = GetWindow(box, GW_OWNER);
            // A box with a No button is answered with No, any other with OK.
            const bool yesNo = GetDlgItem(box, IDNO) != nullptr;
            Emit("box", Join({Field("caption", Quoted(Utf8(caption, std::wcslen(caption)))),
                              Field("text", Quoted(Utf8(text))),
                              Field("instance", Quoted(pid == runtimePid ? "first" : "second")),
                              Field("owned", owner != nullptr ? "true" : "false"),
                              Field("yes_no", yesNo ? "true" : "false")}));
            // Posted, so the watcher goes on without waiting for the runtime to handle the click.
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(yesNo ? IDNO : IDOK, BN_CLICKED), 0);
        }
        Sleep(50);
    }
}

// ---- Windows ----

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Default handling is enough: closing this window by hand destroys it, but posts no quit
    // message, so the test goes on until the runtime ends or time runs out.
    return DefWindowProcW(window, message, wParam, lParam);
}

void Pump() {
    // Has to run on the main thread, which created the parent window, since a thread can fetch
    // messages only for its own windows.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Waits for a handle while keeping the parent window pumped.
bool WaitPumping(HANDLE handle, DWORD milliseconds) {
    const DWORD until = GetTickCount() + milliseconds;
    for (;;) {
        const DWORD now = GetTickCount();
        // The signed view of the difference works across a wrap of the tick counter. Once the time
        // is past it is negative and left becomes 0, which turns the wait into a single test.
        // Durations must stay below 2^31 ms for this.
        const DWORD left = static_cast<LONG>(until - now) > 0 ? until - now : 0;
        const DWORD woken = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_ALLINPUT);
        // The handle has index 0 and wins over window messages when both are ready. Messages alone
        // lead to a pump and another wait for the rest of the time; a time-out or an error returns
        // false.
        if (woken == WAIT_OBJECT_0) {
            return true;
        }
        if (woken == WAIT_OBJECT_0 + 1) {
            Pump();
            continue;
        }
        return false;
    }
}

void SleepPumping(DWORD milliseconds) {
    // The event is never set, so WaitPumping uses up the full time. A plain Sleep would leave the
    // parent window unresponsive, and the runtime could block on a message to it.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitPumping(never, milliseconds);
    CloseHandle(never);
}

struct WindowSearch {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindRuntimeWindow(HWND window, LPARAM context) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    if (pid == search->pid && std::wcscmp(name, L"KvGraphicsWin") == 0) {
        search->found = window;
        // FALSE ends the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

HWND RuntimeWindow(DWORD pid) {
    WindowSearch search = {pid, nullptr};
    EnumWindows(FindRuntimeWindow, reinterpret_cast<LPARAM>(&search));
    // EnumWindows lists top-level windows. When the runtime has made its window a child of the
    // parent window, it has to be looked for there, by class alone.
    if (search.found == nullptr && parentWindow != nullptr) {
        search.found = FindWindowExW(parentWindow, nullptr, L"KvGraphicsWin", nullptr);
    }
    return search.found;
}

// ---- Processes ----

std::wstring QuoteArgument(const std::wstring& argument) {
    // An empty argument must be quoted, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"') {
            // By the usual Windows splitting rules, backslashes are special only before a quote.
            // There each is doubled and one more escapes the quote, so a single backslash before a
            // quote becomes three.
            out.append(2 * slashes + 1, L'\\');
        } else {
            out.append(slashes, L'\\');
        }
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, L'\\');
    return out + L"\"";
}

// Returns the process handle, which the caller must close, or null with pid left as it was. The
// program is found from the first word of the command line, so quoting matters for it as well.
HANDLE Start(const std::vector<std::wstring>& arguments, DWORD* pid) {
    std::wstring line;
    for (const std::wstring& argument : arguments) {
        line += (line.empty() ? L"" : L" ") + QuoteArgument(argument);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may modify the command line it is given, so it gets a writable, terminated
    // copy.
    std::vector<wchar_t> mutableLine(line.begin(), line.end());
    mutableLine.push_back(0);
    if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        Emit("start_failed", Join({Field("command", Quoted(Utf8(line))), Field("error", Number(GetLastError()))}));
        return nullptr;
    }
    CloseHandle(process.hThread);
    *pid = process.dwProcessId;
    Emit("started", Join({Field("pid", Number(process.dwProcessId)), Field("command", Quoted(Utf8(line)))}));
    return process.hProcess;
}

// The exit code, or -1 with a kill after the time-out.
void RecordExit(HANDLE process, DWORD milliseconds, const char* instance) {
    const bool ended = WaitPumping(process, milliseconds);
    DWORD code = 0;
    if (!ended) {
        // Termination is asynchronous, so a short wait follows before the exit code is asked for.
        // The 99 does not reach the record: a killed process is written as -1 with timeout true.
        TerminateProcess(process, 99);
        WaitForSingleObject(process, 5000);
    }
    GetExitCodeProcess(process, &code);
    // Widening the unsigned code keeps a crash such as 0xC0000005 positive, as 3221225477, so it
    // cannot be confused with the -1 of a time-out.
    Emit("exit", Join({Field("instance", Quoted(instance)), Field("code", Number(ended ? static_cast<long long>(code) : -1)),
                       Field("timeout", ended ? "false" : "true")}));
}

void RunSecondInstance() {
    DWORD pid = 0;
    // Takes the program without its arguments. The call keeps the main thread here for up to 15
    // seconds, still pumping.
    HANDLE second = Start({options.runtime[0]}, &pid);
    if (second == nullptr) {
        return;
    }
    // From here on the box watcher also accepts windows of this process and labels them "second".
    secondPid = pid;
    RecordExit(second, 15000, "second");
    CloseHandle(second);
}

SIZE ClientSize(HWND window) {
    RECT rect = {};
    GetClientRect(window, &rect);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// The runtime refits its window when it reads a pipe message, at its own pace:
// wait (pumping) until the client size moves, for at most ten seconds.
void WaitForClientChange(HWND window, SIZE before) {
    // 500 steps of 20 ms. If the size never moves, this returns in the same way, so the caller's
    // action is still recorded as done.
    for (int waited = 0; waited < 10000; waited += 20) {
        const SIZE now = ClientSize(window);
        if (now.cx != before.cx || now.cy != before.cy) {
            return;
        }
        SleepPumping(20);
    }
}

void RunWindowActions(DWORD pid) {
    HWND window = nullptr;
    // 200 tries, 50 ms apart, give a slow start about ten seconds. Pumping matters here, because
    // the runtime may be creating its window inside the parent window.
    for (int i = 0; i < 200 && window == nullptr; ++i) {
        window = RuntimeWindow(pid);
        if (window == nullptr) {
            SleepPumping(50);
        }
    }
    if (window == nullptr) {
        Emit("no_window");
        return;
    }
    SleepPumping(300);
    for (const std::string& action : options.windowActions) {
        if (action == "client") {
            RECT rect = {};
            GetClientRect(window, &rect);
            RECT outer = {};
            GetWindowRect(window, &outer);
            wchar_t title[256] = {};
            GetWindowTextW(window, title, 256);
            const LONG style = GetWindowLongW(window, GWL_STYLE);
            Emit("window", Join({Field("client", "[" + Number(rect.right - rect.left) + "," +
                                                    Number(rect.bottom - rect.top) + "]"),
                                 Field("outer", "[" + Number(outer.left) + "," + Number(outer.top) + "," +
                                                   Number(outer.right - outer.left) + "," +
                                                   Number(outer.bottom - outer.top) + "]"),
                                 Field("title", Quoted(Utf8(title, std::wcslen(title)))),
                                 Field("child", (style & WS_CHILD) != 0 ? "true" : "false"),
                                 Field("parent_is_ide", GetParent(window) == parentWindow && parentWindow != nullptr
                                                            ? "true"
                                                            : "false")}));
        } else if (action.rfind("syscmd:", 0) == 0) {
            // Sent, not posted: the call returns once the runtime has handled
            // the command, however loaded the machine is.
            const unsigned command = std::strtoul(action.c_str() + 7, nullptr, 16);
            // A runtime that hangs holds this thread for ten seconds at most. SMTO_NORMAL lets it
            // still answer messages sent to the parent window meanwhile.
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window, WM_SYSCOMMAND, command, 0, SMTO_NORMAL, 10000, &result);
        } else if (action.rfind("wait:", 0) == 0) {
            SleepPumping(std::atoi(action.c_str() + 5));
        } else if (action == "close") {
            // Posted, so the next action can begin before the runtime has handled the close.
            PostMessageW(window, WM_CLOSE, 0, 0);
        } else if (action == "fit") {
            // Measured before the message goes out; measured afterwards, a quick refit would
            // already be in the size and the wait would run its full ten seconds.
            const SIZE before = ClientSize(window);
            SendMessageOf(15, false, 0);
            WaitForClientChange(window, before);
        } else if (action == "resize-parent" && parentWindow != nullptr) {
            SetWindowPos(parentWindow, nullptr, 0, 0, options.parentWidth + 100, options.parentHeight + 60,
                         SWP_NOMOVE | SWP_NOZORDER);
            SleepPumping(100);
            RECT rect = {};
            GetClientRect(parentWindow, &rect);
            Emit("parent", Field("client", "[" + Number(rect.right) + "," + Number(rect.bottom) + "]"));
        }
        Emit("action", Field("done", Quoted(action)));
    }
}

// ---- Options ----

When ParseWhen(const std::string& text) {
    if (text == "connect") {
        return When::Connect;
    }
    if (text == "level") {
        return When::Level;
    }
    if (text == "stats") {
        return When::Stats;
    }
    return When::None;
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // Empty pieces are kept: "a,,b" gives three entries and an empty text gives one. In
    // --on-break, an empty entry therefore answers one break with --reply10.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

bool ParseOptions(int count, wchar_t** arguments) {
    int i = 1;
    for (; i < count; ++i) {
        const std::string option = Utf8(arguments[i], std::wcslen(arguments[i]));
        if (option == "--") {
            ++i;
            break;
        }
        // Read ahead for each option, but skipped over at the bottom of the loop only when
        // takesValue stayed true. At the end of the arguments it is empty.
        const std::string value = i + 1 < count ? Utf8(arguments[i + 1], std::wcslen(arguments[i + 1])) : "";
        bool takesValue = true;
        if (option == "--out") {
            options.out = value;
        } else if (option == "--timeout") {
            options.timeoutSeconds = std::atoi(value.c_str());
        } else if (option == "--ack-level") {
            if (value == "never") {
                options.ackLevel = false;
            } else if (value.rfind("delay:", 0) == 0) {
                options.ackDelayMs = std::atoi(value.c_str() + 6);
            }
        } else if (option == "--reply10") {
            options.reply10 = std::strtoul(value.c_str(), nullptr, 10);
        } else if (option == "--set-breakpoints") {
            const size_t colon = value.find(':');
            options.setBreakpoints = true;
            options.breakpointScript = std::strtoul(value.c_str(), nullptr, 10);
            if (colon != std::string::npos) {
                for (const std::string& line : SplitList(value.substr(colon + 1))) {
                    options.breakpointLines.push_back(std::atoi(line.c_str()));
                }
            }
        } else if (option == "--on-break") {
            options.onBreak = SplitList(value);
        } else if (option == "--close-after-frames") {
            options.closeAfterFrames = std::atoll(value.c_str());
        } else if (option == "--close-after-seconds") {
            options.closeAfterSeconds = std::atof(value.c_str());
        } else if (option == "--close-on-log") {
            options.closeOnLog = value;
        } else if (option == "--fault" || option == "--send") {
            const size_t at = value.find('@');
            Injection injection;
            // Without an @ this takes the whole value, and the None on the next line leads to the
            // error below.
            const std::string what = value.substr(0, at);
            injection.when = at == std::string::npos ? When::None : ParseWhen(value.substr(at + 1));
            if (option == "--fault") {
                injection.kind = what;
            } else {
                injection.kind = "send";
                const size_t colon = what.find(':');
                injection.type = std::strtoul(what.c_str(), nullptr, 10);
                // 10:2@level becomes type 10 with word 2. Without a colon the message is just its
                // header, which differs from sending a word of 0.
                injection.hasWord = colon != std::string::npos;
                injection.word = injection.hasWord ? std::strtoul(what.c_str() + colon + 1, nullptr, 10) : 0;
            }
            if (injection.when == When::None) {
                std::fprintf(stderr, "fakeide: %s %s needs @connect, @level or @stats\n", option.c_str(),
                             value.c_str());
                return false;
            }
            options.injections.push_back(injection);
        } else if (option == "--window") {
            options.windowActions = SplitList(value);
        } else if (option == "--parent-size") {
            // Parts that do not match keep their defaults: "900" alone changes the width and
            // leaves the height at 700.
            std::sscanf(value.c_str(), "%dx%d", &options.parentWidth, &options.parentHeight);
        } else {
            takesValue = false;
            if (option == "--no-tool") {
                options.noTool = true;
            } else if (option == "--foreign-window") {
                options.foreignWindow = true;
            } else if (option == "--no-exit-reply") {
                options.exitReply = false;
            } else if (option == "--second-instance") {
                options.secondInstance = true;
            } else {
                std::fprintf(stderr, "fakeide: unknown option %s\n", option.c_str());
                return false;
            }
        }
        if (takesValue) {
            ++i;
        }
    }
    // Everything behind the -- is kept in its wide form and is not interpreted, so the runtime can
    // have options with the same names.
    for (; i < count; ++i) {
        options.runtime.push_back(arguments[i]);
    }
    if (options.runtime.empty()) {
        std::fprintf(stderr, "usage: fakeide.exe [options] -- runtime.exe [arguments]\n");
        return false;
    }
    return true;
}

HANDLE MakePipe(const wchar_t* name, DWORD direction) {
    // One instance, and it must be the first: creation fails while another process serves the same
    // name, and wmain then returns 3. Overlapped mode lets the connect run while the parent window
    // is pumped.
    return CreateNamedPipeW(name, direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
}

// Starts an overlapped connect; the event is set once a client connected.
bool BeginConnect(HANDLE pipe, OVERLAPPED* overlapped) {
    overlapped->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ConnectNamedPipe(pipe, overlapped)) {
        SetEvent(overlapped->hEvent);
        return true;
    }
    const DWORD error = GetLastError();
    // A client can attach between the creation of the pipe and this connect. That is success, but
    // the system does not signal the event, so it is set by hand. The event is manual-reset and
    // stays set for a later wait.
    if (error == ERROR_PIPE_CONNECTED) {
        SetEvent(overlapped->hEvent);
        return true;
    }
    return error == ERROR_IO_PENDING;
}

}

// Returns 2 for bad options or an output file that cannot be opened, and 3 if the pipes or the
// runtime cannot be started. Otherwise it returns 0, even after a crash or a time-out, which the
// "exit" line reports.
int wmain(int count, wchar_t** arguments) {
    InitializeCriticalSection(&outputLock);
    InitializeCriticalSection(&writeLock);
    startTicks = GetTickCount();
    if (!ParseOptions(count, arguments)) {
        return 2;
    }
    if (!options.out.empty()) {
        output = std::fopen(options.out.c_str(), "w");
        if (output == nullptr) {
            std::fprintf(stderr, "fakeide: cannot write %s\n", options.out.c_str());
            return 2;
        }
    }

    WNDCLASSW parentClass = {};
    parentClass.lpfnWndProc = ParentProc;
    parentClass.hInstance = GetModuleHandleW(nullptr);
    parentClass.lpszClassName = L"KvFakeIdeWindow";
    parentClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    RegisterClassW(&parentClass);
    RECT outer = {0, 0, options.parentWidth, options.parentHeight};
    // Adds the frame and title bar, because the options give the client size while CreateWindowExW
    // takes the outer one.
    AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
    parentWindow = CreateWindowExW(0, L"KvFakeIdeWindow", L"Fake IDE", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                                   outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    ShowWindow(parentWindow, SW_SHOWNORMAL);
    Pump();

    // Started ahead of the runtime, so a box shown early in its start-up is found too.
    CreateThread(nullptr, 0, BoxWatcherThread, nullptr, 0, nullptr);

    std::vector<std::wstring> command = options.runtime;
    OVERLAPPED connectIde = {};
    OVERLAPPED connectRuntime = {};
    if (!options.noTool) {
        // Both pipes exist and are listening before the runtime starts, so it cannot look for them
        // too early.
        toIde = MakePipe(kToIdePipe, PIPE_ACCESS_INBOUND);
        toRuntime = MakePipe(kToRuntimePipe, PIPE_ACCESS_OUTBOUND);
        if (toIde == INVALID_HANDLE_VALUE || toRuntime == INVALID_HANDLE_VALUE) {
            Emit("pipe_failed", Field("error", Number(GetLastError())));
            return 3;
        }
        BeginConnect(toIde, &connectIde);
        BeginConnect(toRuntime, &connectRuntime);
        const HWND tool = options.foreignWindow ? GetDesktopWindow() : parentWindow;
        command.push_back(L"-tool");
        // Window handles are valid across processes, so the value can travel as a decimal number
        // on the command line.
        command.push_back(std::to_wstring(reinterpret_cast<UINT_PTR>(tool)));
        Emit("parent", Join({Field("window", Number(reinterpret_cast<UINT_PTR>(tool))),
                             Field("client", "[" + Number(options.parentWidth) + "," + Number(options.parentHeight) +
                                                 "]")}));
    }

    HANDLE runtime = Start(command, &runtimePid);
    if (runtime == nullptr) {
        return 3;
    }
    // One deadline for the connect loop, the main loop and the final wait. The window actions and
    // the second instance have time limits of their own.
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(options.timeoutSeconds) * 1000;

    if (!options.noTool) {
        // Both pipes connected, or the runtime ended (or never connects).
        HANDLE waits[2] = {connectRuntime.hEvent, runtime};
        bool connected = false;
        for (;;) {
            // The 200 ms limit lets the deadline be tested even when neither an event nor a window
            // message arrives.
            const DWORD woken = MsgWaitForMultipleObjects(2, waits, FALSE, 200, QS_ALLINPUT);
            if (woken == WAIT_OBJECT_0 + 2) {
                Pump();
                continue;
            }
            if (woken == WAIT_OBJECT_0) {
                // The pipe towards the runtime is awaited first; once it is connected, the other
                // one has two more seconds. Messages are sent and read only if both are there.
                connected = WaitForSingleObject(connectIde.hEvent, 2000) == WAIT_OBJECT_0;
                break;
            }
            if (woken == WAIT_OBJECT_0 + 1 || static_cast<LONG>(GetTickCount() - deadline) > 0) {
                break;
            }
            // With a foreign window the runtime may never connect. Five seconds after the start of
            // this program the loop gives up, so the requested window actions still get their
            // turn.
            if (options.foreignWindow && GetTickCount() - startTicks > 5000 && !options.windowActions.empty()) {
                break;
            }
        }
        if (connected) {
            Emit("connected");
            // The reader starts before the injections are written, so the runtime's own messages
            // are drained while it receives them.
            CreateThread(nullptr, 0, ReaderThread, nullptr, 0, nullptr);
            RunInjections(When::Connect);
        } else {
            Emit("not_connected");
        }
    }

    if (options.secondInstance && options.noTool) {
        // Without pipes no message 2 tells that the first instance is up, so a fixed time has to
        // do.
        SleepPumping(1500);
        RunSecondInstance();
    }
    // Runs to its end before the loop below, so the timed close cannot fall between two window
    // actions.
    if (!options.windowActions.empty()) {
        RunWindowActions(runtimePid);
    }

    // Until the runtime ends: the timed close and the second instance.
    bool secondDone = !options.secondInstance || options.noTool;
    const DWORD connectedAt = GetTickCount();
    for (;;) {
        if (WaitPumping(runtime, 50)) {
            break;
        }
        // Tested once in each 50 ms pass. The flag is set first, and the call returns when the
        // second instance has ended or been killed, which also holds back the timed close.
        if (!secondDone && firstLevelSeen) {
            secondDone = true;
            RunSecondInstance();
        }
        // The second instance must meet a running first one: the timed close waits for it.
        const DWORD closeAfter = static_cast<DWORD>(options.closeAfterSeconds * 1000);
        // With 5 seconds and a go-ahead at tick 20001, the close is due from tick 25001. With no
        // go-ahead it is due 15 seconds after connectedAt, or 5 with --ack-level never.
        const bool closeDue = goAheadAt != 0 ? GetTickCount() - goAheadAt >= closeAfter
                                             : GetTickCount() - connectedAt >= closeAfter + (options.ackLevel ? 10000 : 0);
        if (options.closeAfterSeconds >= 0 && secondDone && closeDue) {
            // Reached again on each later pass until the runtime ends; closeSent makes the repeats
            // do nothing.
            SendClose("seconds");
        }
        if (static_cast<LONG>(GetTickCount() - deadline) > 0) {
            break;
        }
    }
    // If the runtime has already ended, the wait in RecordExit returns at once whatever is left.
    // If the deadline has passed, left is 0 and a runtime that is still alive is killed.
    const DWORD left = static_cast<LONG>(deadline - GetTickCount()) > 0 ? deadline - GetTickCount() : 0;
    RecordExit(runtime, left, "first");
    CloseHandle(runtime);
    // Gives the other threads a moment to write their last lines, such as pipe_end, ahead of
    // "done".
    SleepPumping(200);
    Emit("done");
    if (output != stdout) {
        std::fclose(output);
    }
    return 0;
}
