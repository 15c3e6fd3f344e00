// The engine's name hash.

#include "core/KvNameHash.h"

u32 NameHash(const char16_t* text, i32 n) {
    u32 h = 0;
    if (text == nullptr) {
        return 0;
    }
    for (i32 i = 0; (n < 0 || i < n) && text[i] != 0; ++i) {
        // The subtraction is taken modulo 2^16: units below 'A' give large
        // 16-bit values, never a sign-extended 32-bit one.
        const u32 c = static_cast<u16>(text[i] - u'A');
        h = ((h >> 6) | (h << 26)) ^ c;
    }
    return h;
}
