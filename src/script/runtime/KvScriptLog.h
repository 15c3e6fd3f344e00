#pragma once
// Log output of the script runtime. Every script problem is reported here and
// the run goes on with a neutral value. The IDE link installs the sink; until
// it does (and without an IDE) lines are dropped.

#include "core/KvTypes.h"

struct KvScriptLog {
    static constexpr u32 kInfo = 0;
    static constexpr u32 kWarn = 1;
    static constexpr u32 kError = 2;
    // A log line is the level word, ':' and the message, at most 255 units.
    static constexpr i32 kLineUnits = 256;          // terminator included
    static constexpr i32 kLevelWordUnits = 5;       // "EROR:"
    static constexpr i32 kMessageUnits = kLineUnits - kLevelWordUnits;

    // level is kInfo, kWarn or kError; text is the message without the level
    // word, at most 250 units, terminated. Called on the main thread only.
    using Sink = void (*)(u32 level, const char16_t* text);
    static Sink sink;

    // The message as it stands (never read as a format), cut to 250 units.
    static void Write(u32 level, const char16_t* text);
    // FormatW into a message buffer; a result that does not fit is cut.
    static void Format(u32 level, const char16_t* format, ...);
    // "INFO", "WARN" or "EROR" (an unknown level gives "EROR").
    static const char16_t* LevelWord(u32 level);
    // The line as the IDE shows it: level word, ':' and text, cut to count - 1 units.
    static i32 FormatLine(u32 level, const char16_t* text, char16_t* line, i32 count);
};
