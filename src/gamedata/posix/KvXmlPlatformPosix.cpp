// XML reader platform services for the native build. Engine paths use '\';
// each call maps it to '/', and UTF-16 to UTF-8. 8-bit text is Latin-1.

#include "gamedata/KvXmlPlatform.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr u32 kNativeLength = 4 * 1024 + 4;

void ToNative(const char16_t* text, char* out, u32 capacity) {
    u32 used = 0;
    for (u32 i = 0; text[i] != 0; ++i) {
        u32 c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c == u'\\') {
            c = u'/';
        }
        char bytes[4];
        u32 n;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        }
        if (used + n + 1 > capacity) {
            break;
        }
        for (u32 k = 0; k < n; ++k) {
            out[used++] = bytes[k];
        }
    }
    out[used] = 0;
}

}

namespace KvXmlPlatform {

u32 AnsiToWide(const u8* text, u32 bytes, char16_t* out, u32 capacity) {
    const u32 n = bytes < capacity ? bytes : capacity;
    for (u32 i = 0; i < n; ++i) {
        out[i] = text[i];
    }
    return n;
}

bool RenameReplacing(const char16_t* from, const char16_t* to) {
    char nativeFrom[kNativeLength];
    char nativeTo[kNativeLength];
    ToNative(from, nativeFrom, kNativeLength);
    ToNative(to, nativeTo, kNativeLength);
    return std::rename(nativeFrom, nativeTo) == 0;
}

bool RemoveFile(const char16_t* path) {
    char native[kNativeLength];
    ToNative(path, native, kNativeLength);
    return unlink(native) == 0;
}

}
