// Bounded UTF-16 text helpers, the formatter, the wcstoul-alike and the
// debug-output trace.

#include "core/KvString.h"

#include "core/KvCorePlatform.h"

namespace {

// Bounded UTF-16 text work: measuring, comparing, copying, formatting and number parsing. FormatW,
// LogArgsW and DebugPrintW all go through FormatArgsW, which reads each conversion into a Field
// and passes it to PutText or PutInteger; these emit through a Writer that enforces the buffer's
// limit. The log and debug calls format into a stack buffer first and then hand it on.
// ParseUnsignedW works separately, on IsSpace and DigitValue. The one piece of mutable state kept
// between calls is this hook, where null selects the platform's debug output.
KvDebugOutputHook debugOutputHook = nullptr;

// Collects formatted output; everything beyond capacity - 1 units is dropped.
struct Writer {
    char16_t* buffer;
    i32 capacity;
    // Stays at or below capacity - 1 when capacity is at least 1, so buffer[used] is free for the
    // terminator, which FormatArgsW writes itself.
    i32 used;

    void Put(char16_t c) {
        if (used < capacity - 1) {
            buffer[used++] = c;
        }
    }
    void Repeat(char16_t c, i32 n) {
        for (i32 i = 0; i < n; ++i) {
            Put(c);
        }
    }
};

struct Field {
    bool left = false;      // '-'
    bool zero = false;      // '0'
    bool plus = false;      // '+'
    bool space = false;     // ' '
    bool alternate = false; // '#'
    i32 width = 0;
    i32 precision = -1;     // -1: none given
    bool narrow = false;    // 'h': %hs and %hc take 8-bit text
    bool wide64 = false;    // ll or I64
};

// At most one of wide and narrow is non-null, and it selects the source. With both null, "(null)"
// is printed under the same width and precision, so %.3s gives "(nu".
void PutText(Writer* w, const Field& field, const char16_t* wide, const char* narrow) {
    static const char16_t kNull[] = u"(null)";
    if (wide == nullptr && narrow == nullptr) {
        wide = kNull;
    }
    i32 n = 0;
    if (wide != nullptr) {
        while (wide[n] != 0 && (field.precision < 0 || n < field.precision)) {
            ++n;
        }
    } else {
        while (narrow[n] != 0 && (field.precision < 0 || n < field.precision)) {
            ++n;
        }
    }
    // Measuring comes before output because right-aligned text needs its padding first. The '0'
    // flag plays no part here; text is padded with spaces.
    const i32 pad = field.width > n ? field.width - n : 0;
    if (!field.left) {
        w->Repeat(u' ', pad);
    }
    for (i32 i = 0; i < n; ++i) {
        // Going through u8 keeps bytes from 0x80 up in 0x80-0xFF; a signed char would otherwise
        // extend to 0xFF80 and above.
        w->Put(wide != nullptr ? wide[i] : static_cast<char16_t>(static_cast<u8>(narrow[i])));
    }
    if (field.left) {
        w->Repeat(u' ', pad);
    }
}

void PutInteger(Writer* w, const Field& field, u64 magnitude, bool negative, u32 radix, bool upper, bool isSigned) {
    // The longest case is a 64-bit value in octal, 22 digits, so 24 units are enough. Digits are
    // stored lowest first and printed backwards.
    char16_t digits[24];
    i32 n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Zero yields no digits here; the default minimum of one digit below supplies its single '0'.
    for (u64 v = magnitude; v != 0; v /= radix) {
        digits[n++] = static_cast<char16_t>(set[v % radix]);
    }
    // Precision is the minimum digit count; an explicit precision of 0 prints nothing for 0.
    const i32 minDigits = field.precision >= 0 ? field.precision : 1;
    i32 zeros = minDigits > n ? minDigits - n : 0;

    char16_t prefix[2];
    i32 prefixLength = 0;
    if (isSigned) {
        if (negative) {
            prefix[prefixLength++] = u'-';
        } else if (field.plus) {
            prefix[prefixLength++] = u'+';
        } else if (field.space) {
            prefix[prefixLength++] = u' ';
        }
    } else if (field.alternate && magnitude != 0) {
        if (radix == 16) {
            prefix[prefixLength++] = u'0';
            prefix[prefixLength++] = upper ? u'X' : u'x';
        } else if (radix == 8 && zeros == 0) {
            // Octal's alternate form is a leading zero, added only when precision has not already
            // produced one: 8 prints as 010.
            zeros = 1;
        }
    }

    i32 total = prefixLength + zeros + n;
    i32 pad = field.width > total ? field.width - total : 0;
    // Zero padding goes between prefix and digits, so the width turns into extra zeros: %05d of
    // -42 has total 3 and pad 2, giving -0042. Left alignment or an explicit precision switches
    // this off and the padding stays spaces.
    if (field.zero && !field.left && field.precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!field.left) {
        w->Repeat(u' ', pad);
    }
    for (i32 i = 0; i < prefixLength; ++i) {
        w->Put(prefix[i]);
    }
    w->Repeat(u'0', zeros);
    while (n > 0) {
        w->Put(digits[--n]);
    }
    if (field.left) {
        w->Repeat(u' ', pad);
    }
}

bool IsSpace(char16_t c) {
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Digit value of c in bases up to 36; 99 for anything else.
u32 DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'z') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'Z') {
        return c - u'A' + 10;
    }
    // Larger than any accepted base, so the terminator and every other non-digit end the loop in
    // ParseUnsignedW.
    return 99;
}

}

// ---- Lengths and comparison ----

i32 LengthW(const char16_t* text) {
    if (text == nullptr) {
        return 0;
    }
    i32 n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

i32 CompareW(const char16_t* a, const char16_t* b) {
    static const char16_t kEmpty[] = u"";
    a = a != nullptr ? a : kEmpty;
    b = b != nullptr ? b : kEmpty;
    // Testing a alone for the end is enough: if b ends first, the units differ and the loop stops
    // there too.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<i32>(*a) - static_cast<i32>(*b);
}

bool EqualW(const char16_t* a, const char16_t* b) {
    return CompareW(a, b) == 0;
}

// ---- Copying ----

void CopyW(char16_t* destination, const char16_t* source, i32 count) {
    if (count <= 0) {
        return;
    }
    i32 i = 0;
    if (source != nullptr) {
        for (; i < count - 1 && source[i] != 0; ++i) {
            destination[i] = source[i];
        }
    }
    // Reached for a null source as well, which leaves an empty text. i is at most count - 1 here.
    destination[i] = 0;
}

void AppendW(char16_t* destination, i32 count, const char16_t* source) {
    if (count <= 0) {
        return;
    }
    i32 used = 0;
    // The scan stops at count - 1 even without a terminator, so CopyW gets room for at least one
    // unit. With count 8, "abcde" and "xyz", used is 5, CopyW gets 3 and the result is "abcdexy".
    while (used < count - 1 && destination[used] != 0) {
        ++used;
    }
    CopyW(destination + used, source, count - used);
}

// ---- Formatting ----

i32 FormatW(char16_t* buffer, i32 count, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const i32 n = FormatArgsW(buffer, count, format, args);
    va_end(args);
    return n;
}

i32 FormatArgsW(char16_t* buffer, i32 count, const char16_t* format, va_list args) {
    Writer w{buffer, count, 0};
    if (buffer == nullptr || count <= 0) {
        return 0;
    }
    const char16_t* p = format != nullptr ? format : u"";
    while (*p != 0) {
        if (*p != u'%') {
            w.Put(*p++);
            continue;
        }
        const char16_t* start = p++;
        Field field;
        // Flags may come in any order and repeat. A '0' is taken as a flag here, so in %08d the
        // width is just 8.
        for (;; ++p) {
            if (*p == u'-') {
                field.left = true;
            } else if (*p == u'0') {
                field.zero = true;
            } else if (*p == u'+') {
                field.plus = true;
            } else if (*p == u' ') {
                field.space = true;
            } else if (*p == u'#') {
                field.alternate = true;
            } else {
                break;
            }
        }
        if (*p == u'*') {
            ++p;
            field.width = va_arg(args, int);
            if (field.width < 0) {
                field.left = true;
                // A negative '*' width means left alignment with its absolute value. INT32_MIN has
                // no positive counterpart in 32 bits and becomes 0.
                field.width = field.width == INT32_MIN ? 0 : -field.width;
            }
        } else {
            while (*p >= u'0' && *p <= u'9') {
                // Once the width reaches 100000, further digits are consumed but ignored, which
                // keeps it below 1000000 and free of overflow.
                field.width = field.width < 100000 ? field.width * 10 + (*p - u'0') : field.width;
                ++p;
            }
        }
        if (*p == u'.') {
            ++p;
            field.precision = 0;
            if (*p == u'*') {
                ++p;
                field.precision = va_arg(args, int);
                if (field.precision < 0) {
                    // A negative '*' precision counts as none given, unlike a bare '.', which
                    // means 0.
                    field.precision = -1;
                }
            } else {
                while (*p >= u'0' && *p <= u'9') {
                    field.precision = field.precision < 100000 ? field.precision * 10 + (*p - u'0') : field.precision;
                    ++p;
                }
            }
        }
        // The h modifier matters only to %s and %c; PutInteger does not look at it. A single l
        // changes nothing, so 64-bit integers need ll or I64.
        if (*p == u'h') {
            field.narrow = true;
            ++p;
            if (*p == u'h') {
                ++p;
            }
        } else if (*p == u'l') {
            ++p;
            if (*p == u'l') {
                field.wide64 = true;
                ++p;
            }
        } else if (*p == u'w') {
            ++p;
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            field.wide64 = true;
            p += 3;
        } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
            p += 3;
        }

        const char16_t conversion = *p;
        // A format ending inside a conversion leaves p on the terminator, so the outer loop ends
        // after the default case prints the partial text.
        if (conversion != 0) {
            ++p;
        }
        switch (conversion) {
        case u'd':
        case u'i': {
            const i64 v = field.wide64 ? va_arg(args, long long) : va_arg(args, int);
            // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose
            // magnitude does not fit in i64.
            const u64 magnitude = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
            PutInteger(&w, field, magnitude, v < 0, 10, false, true);
            break;
        }
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            const u64 v = field.wide64 ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
            const u32 radix = conversion == u'u' ? 10 : conversion == u'o' ? 8 : 16;
            PutInteger(&w, field, v, false, radix, conversion == u'X', false);
            break;
        }
        case u'c': {
            const char16_t unit = field.narrow ? static_cast<char16_t>(static_cast<u8>(va_arg(args, int)))
                                              : static_cast<char16_t>(va_arg(args, int));
            const char16_t text[2] = {unit, 0};
            Field one = field;
            // Precision does not apply to a character; left in place, %.0c would print nothing.
            one.precision = -1;
            // PutText would take a zero unit as the end of the text, so it is padded and written
            // here.
            if (unit == 0) {
                // A zero unit still counts as one character of the output.
                const i32 pad = field.width > 1 ? field.width - 1 : 0;
                if (!field.left) {
                    w.Repeat(u' ', pad);
                }
                w.Put(0);
                if (field.left) {
                    w.Repeat(u' ', pad);
                }
            } else {
                PutText(&w, one, text, nullptr);
            }
            break;
        }
        case u's':
            if (field.narrow) {
                PutText(&w, field, nullptr, va_arg(args, const char*));
            } else {
                PutText(&w, field, va_arg(args, const char16_t*), nullptr);
            }
            break;
        case u'%':
            w.Put(u'%');
            break;
        default:
            // Not a conversion this formatter knows: print the text as it stands.
            for (const char16_t* q = start; q < p; ++q) {
                w.Put(*q);
            }
            break;
        }
    }
    buffer[w.used] = 0;
    // Counts the units stored, not those a larger buffer would have held, so a cut result returns
    // count - 1.
    return w.used;
}

void LogArgsW(KvLogSink sink, i32 level, const char16_t* format, va_list args) {
    if (sink == nullptr) {
        return;
    }
    char16_t text[kLogLineLength];
    FormatArgsW(text, kLogLineLength, format, args);
    // The text lives on this stack frame, so a sink that keeps it must copy it.
    sink(level, text);
}

// ---- Debug output ----

void DebugPrintW(const char16_t* format, ...) {
    char16_t text[kDebugPrintLength];
    va_list args;
    va_start(args, format);
    FormatArgsW(text, kDebugPrintLength, format, args);
    va_end(args);
    if (debugOutputHook != nullptr) {
        debugOutputHook(text);
    } else {
        KvCorePlatform::DebugOutput(text);
    }
}

KvDebugOutputHook SetDebugOutputHook(KvDebugOutputHook hook) {
    const KvDebugOutputHook previous = debugOutputHook;
    debugOutputHook = hook;
    return previous;
}

// ---- Paths and numbers in text ----

const char16_t* FileNamePart(const char16_t* path) {
    if (path == nullptr || path[0] == 0) {
        return path;
    }
    const char16_t* name = path;
    // Starting at the second unit is what ignores a leading separator: "/a" comes back whole. A
    // path ending in a separator yields an empty name. The result points into path.
    for (const char16_t* p = path + 1; *p != 0; ++p) {
        if (*p == u'\\' || *p == u'/') {
            name = p + 1;
        }
    }
    return name;
}

char16_t* FileNamePart(char16_t* path) {
    return const_cast<char16_t*>(FileNamePart(static_cast<const char16_t*>(path)));
}

void TrimTrailingZeros(char16_t* text) {
    if (text == nullptr) {
        return;
    }
    i32 point = -1;
    i32 length = 0;
    for (; text[length] != 0; ++length) {
        if (text[length] == u'.' && point < 0) {
            point = length;
        }
    }
    if (point < 0) {
        return;
    }
    // The bound point + 2 protects the first digit after the '.': for "2.000", point is 1 and
    // length falls from 5 to 3, leaving "2.0".
    while (length > point + 2 && text[length - 1] == u'0') {
        --length;
    }
    text[length] = 0;
}

u32 ParseUnsignedW(const char16_t* text, const char16_t** end, i32 base) {
    if (end != nullptr) {
        *end = text;
    }
    if (text == nullptr || base < 0 || base == 1 || base > 36) {
        return 0;
    }
    const char16_t* p = text;
    while (IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == u'+' || *p == u'-') {
        negative = *p == u'-';
        ++p;
    }
    // The prefix counts only when a hex digit follows. For "0xg" just the "0" is parsed and end is
    // left at the 'x'.
    const bool hexPrefix = p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16;
    if (base == 0) {
        base = hexPrefix ? 16 : p[0] == u'0' ? 8 : 10;
    }
    if (base == 16 && hexPrefix) {
        p += 2;
    }
    u64 value = 0;
    bool overflow = false;
    const char16_t* first = p;
    for (; DigitValue(*p) < static_cast<u32>(base); ++p) {
        value = value * static_cast<u32>(base) + DigitValue(*p);
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;   // keeps the sum small; further digits are still consumed
        }
    }
    // Without digits, end keeps pointing at text, before any skipped space or sign, so a caller
    // can tell "no number" from a parsed 0.
    if (p == first) {
        return 0;
    }
    if (end != nullptr) {
        *end = p;
    }
    if (overflow) {
        return 0xFFFFFFFFu;
    }
    const u32 v = static_cast<u32>(value);
    // "-1" gives 0xFFFFFFFF, the same value as overflow, which returned earlier without regard to
    // the sign.
    return negative ? 0u - v : v;
}
