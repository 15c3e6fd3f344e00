// The runtime's command line: Windows argument rules and whole-argument switches.

#include "engine/KvCommandLine.h"

#include "support/KvTextUtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs KvCommandLine against tables of command lines: Split alone on how a line is cut into
// arguments, then Parse on what the switches among them yield. The helper gathers the arguments
// that Split hands to its callback, so a case compares as one vector. Parse depends on the same
// cutting, since a switch name inside a quoted path must stay part of the path. In both tables a
// failure prints its line as UTF-8.
std::vector<std::u16string> SplitAll(const char16_t* line) {
    std::vector<std::u16string> out;
    std::u16string scratch(std::char_traits<char16_t>::length(line) + 1, u'\0');
    KvCommandLine::Split(line, scratch.data(),
                         [](void* context, const char16_t* argument, i32 units) {
                             // Copies by the unit count Split reports, so the text is owned before
                             // scratch goes away at the return.
                             static_cast<std::vector<std::u16string>*>(context)->emplace_back(argument, units);
                         },
                         &out);
    return out;
}

struct SplitCase {
    const char16_t* line;
    std::vector<std::u16string> arguments;
};

// After the program's path, three backslashes and a quote give one backslash and a literal quote,
// while four give two backslashes and let the quote open a quoted part. Trailing blanks add no
// argument, but an empty pair of quotes does.
TEST(KvCommandLine, SplitsByTheWindowsRules) {
    // Expected values from the documented rules of the C runtime's parser.
    const SplitCase cases[] = {
        {u"prog", {u"prog"}},
        {u"\"C:\\Program Files\\e.exe\" a", {u"C:\\Program Files\\e.exe", u"a"}},
        {u"C:\\a\\\"b c", {u"C:\\a\\\"b", u"c"}},               // the program's path keeps backslashes and quotes
        {u"p \"a b c\" d e", {u"p", u"a b c", u"d", u"e"}},
        {u"p \"ab\\\"c\" \"\\\\\" d", {u"p", u"ab\"c", u"\\", u"d"}},
        {u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}},
        {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
        {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
        {u"p \"a\"\"b\"", {u"p", u"a\"b"}},
        {u"p\t  x\t", {u"p", u"x"}},
        {u"p \"unclosed text", {u"p", u"unclosed text"}},
        {u"p \"\"", {u"p", u""}},
        {u"", {u""}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(SplitAll(c.line), c.arguments) << Utf8(c.line);
    }
}

struct ParseCase {
    const char16_t* line;
    const char16_t* gamePath;
    // Separate from level because -level 0, a bare -level and no switch leave level at 0; this
    // flag sets the first two apart from the third.
    i32 hasLevel;
    i32 level;
    i32 hasTool;
    u32 toolWindow;
};

// Numbers are read up to the first unit that does not fit, so 7x gives 7 and abc gives 0. The
// argument after -level is its value even with a leading dash, as in -5.
TEST(KvCommandLine, FindsTheSwitchesAsWholeArguments) {
    const char16_t* def = KvCommandLine::kDefaultGamePath;
    const ParseCase cases[] = {
        {u"KvEngine.exe", def, 0, 0, 0, 0},
        {u"KvEngine.exe -game \"C:\\x\\y.kvgame.xml\" -level 12 -tool 1234", u"C:\\x\\y.kvgame.xml", 1, 12, 1, 1234},
        {u"e.exe -tool 66078 -game \"..\\My Game\\g.kvgame.xml\"", u"..\\My Game\\g.kvgame.xml", 0, 0, 1, 66078},
        {u"e.exe -game plain\\g.xml", u"plain\\g.xml", 0, 0, 0, 0},
        // Switch names inside paths turn nothing on.
        {u"\"C:\\dev-tools\\KvEngine.exe\"", def, 0, 0, 0, 0},
        {u"C:\\dev-tool\\KvEngine.exe -game \"C:\\my-levels\\-tool 5\\g.xml\"", u"C:\\my-levels\\-tool 5\\g.xml", 0, 0, 0,
         0},
        {u"e.exe -game \"C:\\a-level 3\\g.xml\"", u"C:\\a-level 3\\g.xml", 0, 0, 0, 0},
        {u"e.exe -tooling 5 -levels 3", def, 0, 0, 0, 0},
        // Values: a missing one reads nothing past the line.
        {u"e.exe -level", def, 1, 0, 0, 0},
        {u"e.exe -tool", def, 0, 0, 1, 0},
        {u"e.exe -game", def, 0, 0, 0, 0},
        {u"e.exe -level 0", def, 1, 0, 0, 0},
        {u"e.exe -level -5", def, 1, -5, 0, 0},
        {u"e.exe -level 4294967296", def, 1, -1, 0, 0},          // overflow reads as 0xFFFFFFFF
        {u"e.exe -level abc", def, 1, 0, 0, 0},
        {u"e.exe -level 7x", def, 1, 7, 0, 0},
    };
    for (const ParseCase& c : cases) {
        KvCommandLine result;
        KvCommandLine::Parse(&result, c.line);
        EXPECT_EQ(Utf8(result.gamePath), Utf8(c.gamePath)) << Utf8(c.line);
        EXPECT_EQ(result.gamePathTooLong, 0) << Utf8(c.line);
        EXPECT_EQ(result.hasLevel, c.hasLevel) << Utf8(c.line);
        EXPECT_EQ(result.level, c.level) << Utf8(c.line);
        EXPECT_EQ(result.hasTool, c.hasTool) << Utf8(c.line);
        EXPECT_EQ(result.toolWindow, c.toolWindow) << Utf8(c.line);
    }
}

TEST(KvCommandLine, RefusesAGamePathLongerThanItsBuffer) {
    for (const size_t length : {259u, 260u, 300u}) {
        // The three units of the drive prefix count towards the length, so 259 is the longest
        // whole path accepted; a terminator brings it to 260.
        const std::u16string path = u"C:\\" + std::u16string(length - 3, u'a');
        const std::u16string line = u"e.exe -game \"" + path + u"\" -level 3";
        KvCommandLine result;
        KvCommandLine::Parse(&result, line.c_str());
        if (length <= 259) {
            EXPECT_EQ(result.gamePathTooLong, 0);
            EXPECT_EQ(std::u16string(result.gamePath), path);
        } else {
            EXPECT_EQ(result.gamePathTooLong, 1) << length;
            // A refusal leaves an empty path, neither a shortened one nor the default.
            EXPECT_EQ(result.gamePath[0], 0) << length;
        }
        // The switch stands after the refused path, so this shows that Parse carries on with the
        // rest of the line.
        EXPECT_EQ(result.level, 3);
    }
}

TEST(KvCommandLine, NullLineGivesTheDefaults) {
    KvCommandLine result;
    KvCommandLine::Parse(&result, nullptr);
    EXPECT_EQ(std::u16string(result.gamePath), KvCommandLine::kDefaultGamePath);
    EXPECT_EQ(result.hasTool, 0);
    EXPECT_EQ(result.hasLevel, 0);
}

}
