#pragma once
// Bounded UTF-16 text helpers, the engine's own formatter and number parser
// (portable code never uses the wcs* functions: wchar_t is 32-bit off
// Windows), and the system debug-output trace.

#include "core/KvTypes.h"

#include <cstdarg>

// Units before the terminator; 0 for null.
i32 LengthW(const char16_t* text);
// <0, 0, >0 like wcscmp, by unit value; null sorts as the empty text.
i32 CompareW(const char16_t* a, const char16_t* b);
bool EqualW(const char16_t* a, const char16_t* b);

// Copies at most count - 1 units and always terminates; count <= 1 leaves an
// empty text (count <= 0 writes nothing).
void CopyW(char16_t* destination, const char16_t* source, i32 count);
// Appends so that the whole is at most count - 1 units, always terminated.
void AppendW(char16_t* destination, i32 count, const char16_t* source);

// Formatted print into buffer of count units, terminator included. A result
// that does not fit is cut to count - 1 units, never an error. Returns the
// units written before the terminator.
//   %d %i %u %x %X %c %s %% with flags '-' '0' '+' ' ' '#', width and
//   precision (also '*'); %s takes UTF-16 text (char16_t*), %hs 8-bit text
//   (const char*, each byte one unit); %c takes a UTF-16 unit; the length
//   modifiers h and l are accepted, ll and I64 take 64-bit integers.
i32 FormatW(char16_t* buffer, i32 count, const char16_t* format, ...);
i32 FormatArgsW(char16_t* buffer, i32 count, const char16_t* format, va_list args);

// A subsystem's log line: formatted into kLogLineLength units (the IDE link's
// line length, terminator included) and handed to sink; a null sink drops it.
constexpr i32 kLogLineLength = 256;
using KvLogSink = void (*)(i32 level, const char16_t* text);
void LogArgsW(KvLogSink sink, i32 level, const char16_t* format, va_list args);

// Formats at most 1,024 units and sends them to the system debug output.
// Trace lines only (peer layer, sound streaming, XML cache rebuilds); never the log.
constexpr i32 kDebugPrintLength = 1024;
void DebugPrintW(const char16_t* format, ...);
// Tests catch the trace here; null restores the system debug output.
using KvDebugOutputHook = void (*)(const char16_t* text);
KvDebugOutputHook SetDebugOutputHook(KvDebugOutputHook hook);   // returns the previous hook

// The unit after the last '/' or '\' (a separator in the first position does
// not count); the whole path when there is none.
const char16_t* FileNamePart(const char16_t* path);
char16_t* FileNamePart(char16_t* path);
// When the text holds a '.', removes trailing '0's but keeps at least one
// digit after the '.' (1.500000000 -> 1.5, 2.000000000 -> 2.0).
void TrimTrailingZeros(char16_t* text);

// The C library's wcstoul over UTF-16: leading white space, one optional
// sign ('-' negates modulo 2^32), base 0 (0x/0X prefix = 16, leading 0 = 8,
// else 10), 2-36, with an optional 0x prefix for base 16. Overflow gives
// 0xFFFFFFFF whatever the sign. *end (when end is not null) is set after the
// last digit used, or to text when there is no number.
u32 ParseUnsignedW(const char16_t* text, const char16_t** end, i32 base);
