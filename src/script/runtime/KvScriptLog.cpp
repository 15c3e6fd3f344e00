// Log seam of the script runtime: bounded formatting, then the sink.

#include "script/runtime/KvScriptLog.h"

#include <cstdarg>

#include "core/KvString.h"

// Messages reach the outside through this one static pointer; while it is null, Write and Format
// return before they fill a buffer.
KvScriptLog::Sink KvScriptLog::sink = nullptr;

// Null text reaches the sink as an empty message.
void KvScriptLog::Write(u32 level, const char16_t* text) {
    if (sink == nullptr) return;
    char16_t message[kMessageUnits];
    CopyW(message, text != nullptr ? text : u"", kMessageUnits);
    sink(level, message);
}

void KvScriptLog::Format(u32 level, const char16_t* format, ...) {
    if (sink == nullptr) return;
    char16_t message[kMessageUnits];
    va_list args;
    va_start(args, format);
    FormatArgsW(message, kMessageUnits, format, args);
    va_end(args);
    sink(level, message);
}

const char16_t* KvScriptLog::LevelWord(u32 level) {
    switch (level) {
    case kInfo:
        return u"INFO";
    case kWarn:
        return u"WARN";
    default:
        return u"EROR";
    }
}

// The text is passed as an argument, so percent signs in it stay literal; 5 + 250 units and the
// terminator fill 256.
i32 KvScriptLog::FormatLine(u32 level, const char16_t* text, char16_t* line, i32 count) {
    return FormatW(line, count, u"%s:%s", LevelWord(level), text != nullptr ? text : u"");
}
