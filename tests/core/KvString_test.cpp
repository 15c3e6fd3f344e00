// Bounded UTF-16 helpers, the formatter, the wcstoul-alike and the debug trace.

#include "core/KvString.h"
#include "support/KvTextAscii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Formats into a buffer of count units and returns the text.
std::u16string Format(i32 count, const char16_t* format, ...) {
    // The count is handed to FormatArgsW as the limit, so it must lie between 1 and the 256 units
    // of this buffer. A larger one would let the formatter write past the array; with 0 nothing is
    // written and the return would read uninitialised units.
    char16_t buffer[256];
    va_list args;
    va_start(args, format);
    FormatArgsW(buffer, count, format, args);
    va_end(args);
    return buffer;
}

// got owns its text because each Format call returns a temporary while the table is being filled;
// want can stay a pointer to a literal.
struct TextCase {
    std::u16string got;
    const char16_t* want;
};

TEST(FormatW, Conversions) {
    // Precision, sign and width apply in that order: %6.3d of -7 becomes 007, then -007, then gets
    // two blanks to reach six units. An unknown conversion such as %q is copied as it stands and
    // takes no argument, so the %d after it still receives the 1. Narrow text under %hs is widened
    // byte by byte, 0xE9 becoming U+00E9.
    const TextCase kCases[] = {
        {Format(64, u"%d", 42), u"42"},
        {Format(64, u"%i", -5), u"-5"},
        {Format(64, u"%d", INT32_MIN), u"-2147483648"},
        {Format(64, u"%5d|", 42), u"   42|"},
        {Format(64, u"%-5d|", 42), u"42   |"},
        {Format(64, u"%05d", -42), u"-0042"},
        {Format(64, u"%09d", 123), u"000000123"},
        {Format(64, u"%04d", 7), u"0007"},
        {Format(64, u"%04d", 12345), u"12345"},
        {Format(64, u"%.3d", 7), u"007"},
        {Format(64, u"%6.3d|", -7), u"  -007|"},
        {Format(64, u"%.0d|", 0), u"|"},
        {Format(64, u"%+d %+d", 5, -5), u"+5 -5"},
        {Format(64, u"% d", 5), u" 5"},
        {Format(64, u"%u", 0xFFFFFFFFu), u"4294967295"},
        {Format(64, u"%x %X", 0xBEEFu, 0xBEEFu), u"beef BEEF"},
        {Format(64, u"%08X", 0x1Au), u"0000001A"},
        {Format(64, u"%#x", 255u), u"0xff"},
        {Format(64, u"%*d|%-*d|", 4, 7, 3, 1), u"   7|1  |"},
        {Format(64, u"%lld", static_cast<long long>(INT64_MIN)), u"-9223372036854775808"},
        {Format(64, u"%I64u", 18446744073709551615ull), u"18446744073709551615"},
        {Format(64, u"%llx", 0x123456789ABCDEFull), u"123456789abcdef"},
        {Format(64, u"%ld", 77L), u"77"},
        {Format(64, u"%c%c", u'Z', 0x4E2D), u"Z\u4E2D"},
        {Format(64, u"[%3c]", u'a'), u"[  a]"},
        {Format(64, u"%s", u"wide"), u"wide"},
        {Format(64, u"%ls", u"wide"), u"wide"},
        {Format(64, u"%s", u"\u00E9\u4E2D"), u"\u00E9\u4E2D"},
        {Format(64, u"%.2s", u"wide"), u"wi"},
        {Format(64, u"%6s|%-6s|", u"ab", u"cd"), u"    ab|cd    |"},
        {Format(64, u"%hs", "narrow"), u"narrow"},
        {Format(64, u"%hs", "\xE9"), u"\u00E9"},
        {Format(64, u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        {Format(64, u"100%%"), u"100%"},
        {Format(64, u"Change to level: '%s'", u"start"), u"Change to level: 'start'"},
        {Format(64, u"%q%d", 1), u"%q1"},
        {Format(64, u"end%"), u"end%"},
    };
    for (const TextCase& c : kCases) {
        EXPECT_EQ(c.got, std::u16string(c.want)) << Narrow(c.got);
    }
}

TEST(FormatW, TruncatesToTheBufferInsteadOfFailing) {
    // returned counts the units written without the terminator, not the length the whole text
    // would have needed.
    struct Case {
        i32 count;
        const char16_t* want;
        i32 returned;
    };
    // The count includes the terminator. At 30, the opening Script=' takes 8 units and the 21
    // letters a to u follow, which makes 29. The whole text is 8 + 26 + 5 = 39 units and fits in
    // 64.
    const Case kCases[] = {
        {5, u"Scri", 4},
        {1, u"", 0},
        {2, u"S", 1},
        {30, u"Script='abcdefghijklmnopqrstu", 29},
        {64, u"Script='abcdefghijklmnopqrstuvwxyz', 12", 39},
    };
    for (const Case& c : kCases) {
        // Larger than the largest count in the table, so that buffer[c.count] below still lies
        // inside the array.
        char16_t buffer[70];
        for (char16_t& u : buffer) {
            u = u'#';
        }
        const i32 n = FormatW(buffer, c.count, u"Script='%s', %d", u"abcdefghijklmnopqrstuvwxyz", 12);
        EXPECT_EQ(std::u16string(buffer), std::u16string(c.want)) << "count " << c.count;
        EXPECT_EQ(n, c.returned);
        EXPECT_EQ(buffer[c.count], u'#') << "wrote past the buffer";
    }
    char16_t untouched[1] = {u'#'};
    EXPECT_EQ(FormatW(untouched, 0, u"%d", 5), 0);
    EXPECT_EQ(untouched[0], u'#');

    // A number cut in the middle, and an argument longer than any buffer.
    EXPECT_EQ(Format(6, u"%d", 1234567), u"12345");
    std::u16string huge(5000, u'x');
    EXPECT_EQ(Format(256, u"%s!", huge.c_str()), std::u16string(255, u'x'));
    // The width asks for 99999 blanks before the digit, so the seven units that fit are all blanks
    // and the 1 is not reached.
    EXPECT_EQ(Format(8, u"%100000d", 1), u"       ");
}

TEST(CopyW, CopiesAtMostCountMinusOne) {
    struct Case {
        const char16_t* source;
        i32 count;
        const char16_t* want;
    };
    const Case kCases[] = {
        {u"abcdef", 4, u"abc"},
        {u"abcdef", 7, u"abcdef"},
        {u"abcdef", 100, u"abcdef"},
        {u"abcdef", 1, u""},
        {u"", 5, u""},
        {nullptr, 5, u""},
    };
    for (const Case& c : kCases) {
        char16_t buffer[120];
        for (char16_t& u : buffer) {
            u = u'#';
        }
        CopyW(buffer, c.source, c.count);
        EXPECT_EQ(std::u16string(buffer), std::u16string(c.want));
        // The units a copy may touch are the text and its terminator. For abcdef with a count of
        // 100 that is 7, and buffer[7] must still hold the mark: the rest of the destination is
        // not cleared.
        const i32 written = LengthW(c.want) + 1;
        EXPECT_EQ(buffer[written], u'#');
    }
    char16_t untouched[1] = {u'#'};
    CopyW(untouched, u"abc", 0);
    EXPECT_EQ(untouched[0], u'#');
}

TEST(AppendW, KeepsTheWholeWithinTheCount) {
    struct Case {
        const char16_t* start;
        i32 count;
        const char16_t* source;
        const char16_t* want;
    };
    // The count is the capacity of the whole destination, not the number of units to add: abc with
    // a count of 6 has room for d, e and the terminator.
    const Case kCases[] = {
        {u"abc", 6, u"defg", u"abcde"},
        {u"abc", 20, u"defg", u"abcdefg"},
        {u"abcde", 6, u"x", u"abcde"},
        {u"", 3, u"xyz", u"xy"},
        {u"ab", 3, u"", u"ab"},
    };
    for (const Case& c : kCases) {
        char16_t buffer[32];
        for (char16_t& u : buffer) {
            u = u'#';
        }
        CopyW(buffer, c.start, 32);
        AppendW(buffer, c.count, c.source);
        EXPECT_EQ(std::u16string(buffer), std::u16string(c.want));
        // The mark survives the CopyW above only where the start text is shorter than the count.
        // Otherwise buffer[c.count] would hold part of the start text or its terminator and the
        // check would mean nothing.
        if (c.count > LengthW(c.start)) {
            EXPECT_EQ(buffer[c.count], u'#') << "wrote past the count";
        }
    }
    // A destination with no terminator within count is cut at count - 1.
    char16_t full[4] = {u'a', u'b', u'c', u'd'};
    AppendW(full, 4, u"x");
    EXPECT_EQ(std::u16string(full), u"abc");
}

TEST(LengthAndCompare, ByUnitValue) {
    EXPECT_EQ(LengthW(u"abc"), 3);
    EXPECT_EQ(LengthW(nullptr), 0);
    EXPECT_EQ(CompareW(u"abc", u"abc"), 0);
    EXPECT_LT(CompareW(u"abc", u"abd"), 0);
    EXPECT_GT(CompareW(u"abc", u"ab"), 0);
    // U+00E9 is 233 and z is 122: plain unit values decide, not alphabetical order.
    EXPECT_GT(CompareW(u"\u00E9", u"z"), 0);
    EXPECT_TRUE(EqualW(nullptr, u""));
    EXPECT_FALSE(EqualW(u"Think", u"think")) << "names compare case-sensitively";
}

TEST(FileNamePart, AfterTheLastSeparator) {
    struct Case {
        const char16_t* path;
        const char16_t* name;
    };
    const Case kCases[] = {
        {u"a/b\\c.xml", u"c.xml"},
        {u"c.xml", u"c.xml"},
        {u"\\c.xml", u"\\c.xml"},    // a separator in the first position does not count
        {u"a\\", u""},
        {u"..\\game\\x.kvgame.xml", u"x.kvgame.xml"},
        {u"", u""},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(std::u16string(FileNamePart(c.path)), std::u16string(c.name));
    }
    char16_t path[] = u"a\\b.xml";
    // The result points into the caller's own text, so it is valid only as long as that text is.
    EXPECT_EQ(FileNamePart(path), path + 2);
}

TEST(TrimTrailingZeros, KeepsOneDigitAfterThePoint) {
    struct Case {
        const char16_t* text;
        const char16_t* want;
    };
    // Zeros are trimmed only behind a point: 100 keeps both of its zeros, while 10.000000000 loses
    // eight of its nine.
    const Case kCases[] = {
        {u"10.000000000", u"10.0"},
        {u"1.500000000", u"1.5"},
        {u"2.000000000", u"2.0"},
        {u"-0.250000000", u"-0.25"},
        {u"1.05", u"1.05"},
        {u"100", u"100"},
        {u"5.", u"5."},
        {u"", u""},
    };
    for (const Case& c : kCases) {
        char16_t buffer[32];
        CopyW(buffer, c.text, 32);
        TrimTrailingZeros(buffer);
        EXPECT_EQ(std::u16string(buffer), std::u16string(c.want));
    }
}

TEST(ParseUnsignedW, TheCLibraryRules) {
    struct Case {
        const char16_t* text;
        i32 base;
        u32 value;
        i32 consumed;   // units up to the end pointer
    };
    // Leading blanks and a sign count as consumed once a digit follows, so the second row gives 4
    // + 2 = 6. Without a digit the end pointer goes back to the start of the text. A minus negates
    // modulo 2^32, turning 5 into 4294967291, but overflow is settled first and gives the maximum
    // with either sign.
    const Case kCases[] = {
        {u"123", 10, 123, 3},
        {u"  \t\n42x", 10, 42, 6},
        {u"-5", 10, 4294967291u, 2},
        {u"+7", 10, 7, 2},
        {u"-0", 10, 0, 2},
        {u"4294967295", 10, 0xFFFFFFFFu, 10},
        {u"4294967296", 10, 0xFFFFFFFFu, 10},        // overflow
        {u"-4294967296", 10, 0xFFFFFFFFu, 11},       // overflow whatever the sign
        {u"99999999999999999999", 10, 0xFFFFFFFFu, 20},
        {u"0x1F", 0, 31, 4},
        {u"0X1f", 16, 31, 4},
        {u"1F", 16, 31, 2},
        {u"017", 0, 15, 3},
        {u"08", 0, 0, 1},                            // octal stops at 8
        {u"0x", 0, 0, 1},                            // "0" then an x that is not a prefix
        {u"0xg", 16, 0, 1},
        {u"z", 36, 35, 1},
        {u"101", 2, 5, 3},
        {u"", 10, 0, 0},
        {u"abc", 10, 0, 0},
        {u"-", 10, 0, 0},
        {u" - 5", 10, 0, 0},
        {u"--5", 10, 0, 0},
        {u"12", 1, 0, 0},                            // no such base
        {u"12", 37, 0, 0},
    };
    for (const Case& c : kCases) {
        const char16_t* end = nullptr;
        const u32 value = ParseUnsignedW(c.text, &end, c.base);
        EXPECT_EQ(value, c.value) << Narrow(c.text) << " base " << c.base;
        EXPECT_EQ(end - c.text, c.consumed) << Narrow(c.text) << " base " << c.base;
    }
    EXPECT_EQ(ParseUnsignedW(u"77", nullptr, 10), 77u);
}

std::u16string captured;
// Appends instead of replacing, so output that arrives in several calls is still seen whole. The
// test has to clear captured between messages.
void Capture(const char16_t* text) {
    captured += text;
}

TEST(DebugPrintW, FormatsAtMost1024UnitsIntoTheTrace) {
    // The hook is shared by the whole process, so the old one is put back at the end. The checks
    // in between are EXPECTs, which do not leave the test early, so the restore is reached even
    // when one fails.
    const KvDebugOutputHook previous = SetDebugOutputHook(Capture);
    captured.clear();
    DebugPrintW(u"Rebuilding XML binary: %s\n", u".\\intermediate\\a.xml.bin");
    EXPECT_EQ(captured, u"Rebuilding XML binary: .\\intermediate\\a.xml.bin\n");
    captured.clear();
    const std::u16string huge(3000, u'y');
    DebugPrintW(u"%s", huge.c_str());
    // The limit of 1024 units includes the terminator, which leaves 1023 for the text.
    EXPECT_EQ(captured, std::u16string(1023, u'y'));
    SetDebugOutputHook(previous);
}

i32 loggedLevel = -1;
std::u16string logged;
void LogSink(i32 level, const char16_t* text) {
    loggedLevel = level;
    logged = text;
}

void Log(KvLogSink sink, i32 level, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    LogArgsW(sink, level, format, args);
    va_end(args);
}

TEST(LogArgsW, HandsTheSinkALineOfAtMost255Units) {
    Log(LogSink, 2, u"Sound '%s' has no file", u"boom");
    EXPECT_EQ(loggedLevel, 2);
    EXPECT_EQ(logged, u"Sound 'boom' has no file");
    const std::u16string huge(600, u'z');
    Log(LogSink, 1, u"%s", huge.c_str());
    EXPECT_EQ(logged, std::u16string(255, u'z'));
    // The call before left 1 here. Resetting to -1 is what lets the last check show that a null
    // sink drops the line without LogSink being reached.
    loggedLevel = -1;
    Log(nullptr, 1, u"dropped %s", huge.c_str());
    EXPECT_EQ(loggedLevel, -1);
}

}
