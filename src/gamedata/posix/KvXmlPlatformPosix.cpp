// XML reader platform service for the native build: 8-bit text is Latin-1.

#include "gamedata/KvXmlPlatform.h"

namespace KvXmlPlatform {

u32 AnsiToWide(const u8* text, u32 bytes, char16_t* out, u32 capacity) {
    const u32 n = bytes < capacity ? bytes : capacity;
    for (u32 i = 0; i < n; ++i) {
        out[i] = text[i];
    }
    return n;
}

}
