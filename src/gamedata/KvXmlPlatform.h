#pragma once
// The platform service the XML reader needs beyond the core's files: 8-bit
// text conversion. win32/ uses the Win32 API; posix/ stands in for the native
// build (the system code page is taken as Latin-1 there).

#include "core/KvTypes.h"

namespace KvXmlPlatform {

// Converts bytes of 8-bit text in the system's ANSI code page (precomposed
// characters) into out, which has room for capacity units. Returns the units
// written, at most capacity; no terminator is added.
u32 AnsiToWide(const u8* text, u32 bytes, char16_t* out, u32 capacity);

}
