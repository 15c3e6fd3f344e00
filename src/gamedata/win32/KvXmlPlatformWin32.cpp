// XML reader platform service on Win32: ANSI text through the system code page.

#include "gamedata/KvXmlPlatform.h"

#include <windows.h>

static_assert(sizeof(wchar_t) == 2, "UTF-16 wchar_t");

namespace KvXmlPlatform {

u32 AnsiToWide(const u8* text, u32 bytes, char16_t* out, u32 capacity) {
    if (bytes == 0 || capacity == 0) {
        return 0;
    }
    const int n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, reinterpret_cast<const char*>(text),
                                      static_cast<int>(bytes), reinterpret_cast<wchar_t*>(out),
                                      static_cast<int>(capacity));
    return n > 0 ? static_cast<u32>(n) : 0;
}

}
