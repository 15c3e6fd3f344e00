// The root object: construction, the entry point, start-up, the pool-size
// scan, the start-level choice, the hand-out of the game description and
// the fatal paths.

#include "engine/KvEngineTestApp.h"

#include "core/KvFileSystem.h"
#include "core/KvString.h"
#include "engine/KvFatal.h"
#include "gamedata/KvGameDef.h"
#include "KvPacker.h"
#include "audio/KvSoundManager.h"
#include "graphics/KvGraphics.h"
#include "script/runtime/KvScriptLog.h"
#include "input/KvInput.h"
#include "support/KvTestGeneralPool.h"
#include "support/KvTextUtf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A folder of its own for each test's files.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kvapp-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() {
        // Removes the folder with everything in it, so tests need not delete the files they write.
        const std::string command = "rm -rf '" + path_ + "'";
        std::system(command.c_str());
    }
    std::string File(const std::string& name, const std::string& bytes) const {
        const std::string full = path_ + "/" + name;
        // Binary mode and an explicit length keep the bytes exact, including the zero bytes of
        // UTF-16 text. An existing file of the same name is replaced, which the pool-size test
        // relies on for each of its rows.
        FILE* file = std::fopen(full.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return full;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::string Utf16Bytes(const std::string& ascii, bool byteOrderMark) {
    // The low byte comes first, so "ab" becomes 61 00 62 00, after FF FE if the mark is asked for.
    // Only ASCII input converts correctly, because each byte simply gets a zero byte behind it.
    std::string out = byteOrderMark ? std::string("\xFF\xFE", 2) : std::string();
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::u16string Wide(const std::string& ascii) {
    // Widens each char by itself, which is right for ASCII only: multi-byte characters would not
    // be joined, and a signed char above 0x7F would be sign-extended.
    return std::u16string(ascii.begin(), ascii.end());
}

std::string GameXml(const std::string& settings, const std::string& levels) {
    return "<game revision=\"1\">\n  <name>Sample</name>\n" + settings + levels + "</game>\n";
}

// Filler that pushes the elements after it beyond the first kilobyte of the file. The count
// attribute has to agree with the 40 items the loop writes.
const std::string kPadding = "  <global_variables count=\"40\">\n" + [] {
    std::string items;
    for (int i = 0; i < 40; ++i) {
        items += "    <v><name>padding" + std::to_string(i) +
                 "</name><type>float</type><sub_type></sub_type><default_value>1.0</default_value></v>\n";
    }
    return items;
}() + "  </global_variables>\n";

// ---- Construction and the entry point ----

class StartupTest : public EngineTest {};

TEST_F(StartupTest, ConstructionGivesTheStartValues) {
    // -1 means no cap, so the loop does not wait for a shortest frame.
    EXPECT_EQ(app->frameRateCap, -1);
    // The scale multiplies each frame's dt, so a start value of zero would leave the game standing
    // still.
    EXPECT_EQ(app->timeScale, kFixedOne);
    EXPECT_EQ(app->runFlag, 0);
    EXPECT_EQ(app->ideLink->debuggerReply, 1);
    EXPECT_EQ(app->ideLink->enabled, 0);
    EXPECT_EQ(app->leaderboard->submitResult, -1);
    EXPECT_EQ(app->leaderboard->playIndex, -1);
    EXPECT_EQ(app->leaderboard->quitCode, -1);
    // 0 is the index of the first level in the list, so "none chosen" needs a value outside the
    // valid range.
    EXPECT_EQ(app->level->pendingLevelIndex, -1);
    EXPECT_EQ(app->input->mouseX, -1);
    EXPECT_EQ(app->graphics->replayCursorVisible, 1);
    EXPECT_EQ(app->packInfo->packed, 0u);
    // The pool's memory does not exist yet: its size is known only after the pack information or
    // the description has been read.
    EXPECT_EQ(app->generalPool->base, nullptr);
    EXPECT_EQ(app->gameDef, nullptr);
}

TEST_F(StartupTest, SecondInstanceShowsItsBoxAndDoesNothingElse) {
    Fakes().instanceFree = false;
    EXPECT_EQ(KvApp::Main(app), 0);
    EXPECT_EQ(app->instanceIndex, 1);
    // The exact trace proves that neither start-up nor shutdown runs for the second instance.
    EXPECT_EQ(CallTrace(), (std::vector<std::string>{"platform.ClaimSingleInstance", "platform.ShowInstanceRunning"}));
    ASSERT_EQ(Fakes().boxes.size(), 1u);
    EXPECT_EQ(Utf8(Fakes().boxes[0].caption), "Error");
    EXPECT_EQ(Utf8(Fakes().boxes[0].text), "An instance is already running.");
}

// ---- Pool size ----

struct PoolCase {
    const char* name;
    std::string bytes;
    u32 poolSize;
};

TEST_F(StartupTest, ReadsTotalMemSizeRaw) {
    // The element counts in KiB: 8192 x 1024 = 8388608. Where no complete element is found, the
    // result is 1048576, or 1 MiB.
    const std::string element = "  <total_mem_size>8192</total_mem_size>\n";
    // In UTF-16 with its mark the tag starts at byte 2 + 500 x 2 = 1002 and takes 32 bytes, so it
    // lies across byte 1024. A scan that handled each kilobyte separately would miss it.
    const std::string tagAcross = std::string(500, ' ') + "<total_mem_size>24</total_mem_size>";
    const std::string beyondFirstRead = GameXml(kPadding + element, "");
    // Guards the padding: if it shrank, the rows named "after more than 1 KiB" would no longer
    // test what they say.
    ASSERT_GT(beyondFirstRead.size(), 3000u);
    // An element that is present but holds no digits gives 0, not the default. The odd-offset row
    // has no byte-order mark and starts its tag at byte 1013, so a search that moves in steps of
    // two bytes would not find it.
    const PoolCase cases[] = {
        {"UTF-16 with its byte-order mark", Utf16Bytes(GameXml(element, ""), true), 8388608},
        {"UTF-16 without it", Utf16Bytes(GameXml(element, ""), false), 8388608},
        {"8-bit text", GameXml(element, ""), 8388608},
        {"UTF-16 after more than 1 KiB", Utf16Bytes(beyondFirstRead, true), 8388608},
        {"8-bit after more than 1 KiB", beyondFirstRead, 8388608},
        {"UTF-16 across a read boundary", Utf16Bytes(tagAcross, true), 24576},
        {"8-bit across a read boundary", std::string(1000, ' ') + "<total_mem_size>24</total_mem_size>", 24576},
        {"an 8-bit tag at an odd offset", std::string(1013, ' ') + "<total_mem_size>3</total_mem_size>", 3072},
        {"no element", Utf16Bytes(GameXml("", ""), true), 1048576},
        {"no closing tag", Utf16Bytes(GameXml("<total_mem_size>8192\n", ""), true), 1048576},
        {"closing tag before the opening one", "</total_mem_size><total_mem_size>5", 1048576},
        {"empty value", "<total_mem_size></total_mem_size>", 0},
        {"blanks and a sign", "<total_mem_size>  +16</total_mem_size>", 16384},
        {"an empty file", "", 1048576},
    };
    TempFolder folder;
    for (const PoolCase& c : cases) {
        // Each row overwrites the same file, so the folder never holds more than one description.
        const std::u16string path = Wide(folder.File("g.kvgame.xml", c.bytes));
        EXPECT_EQ(KvApp::ReadTotalMemSize(app, path.c_str()), c.poolSize) << c.name;
    }
    const std::u16string missing = Wide(folder.Path() + "/missing.kvgame.xml");
    EXPECT_EQ(KvApp::ReadTotalMemSize(app, missing.c_str()), 1048576u) << "a file that does not open";
}

// ---- Start level ----

struct StartLevelCase {
    // requested, firstLevelUid and uids hold level uids, while pending is an index into the list,
    // or -1 for no level.
    const char* name;
    i32 requested;
    u32 firstLevelUid;
    std::vector<u32> uids;
    i32 pending;
};

TEST_F(StartupTest, ChoosesTheStartLevel) {
    // A positive request is final: uid 4 is not in the list, and first_level_uid 5 is not tried in
    // its place. Otherwise first_level_uid decides if it is positive as a signed number, so
    // 0x80000001 counts as unset. Only then does the first level's own uid serve, and a uid of 0
    // there gives -1.
    const StartLevelCase cases[] = {
        {"requested uid", 12, 5, {5, 12}, 1},
        {"request 0: first_level_uid", 0, 5, {12, 5}, 1},
        {"negative request: first_level_uid", -3, 5, {5}, 0},
        {"no first_level_uid: the first level", 0, 0, {9, 5}, 0},
        {"requested uid not in the list", 4, 5, {5}, -1},
        {"first_level_uid not in the list", 0, 6, {5}, -1},
        {"empty list", 0, 0, {}, -1},
        {"first level's uid is 0", 0, 0, {0, 5}, -1},
        {"first_level_uid above 2^31 does not count", 0, 0x80000001u, {5}, 0},
        {"duplicate uids: the first wins", 5, 0, {3, 5, 5}, 1},
    };
    for (const StartLevelCase& c : cases) {
        std::vector<KvLevelListEntry> entries;
        for (u32 uid : c.uids) {
            entries.push_back({0, 0, uid});
        }
        // The list borrows the vector's storage, so entries must not change or go away before
        // ChooseStartLevel returns.
        const KvLevelList list = {static_cast<i32>(entries.size()), entries.data(), nullptr};
        EXPECT_EQ(KvApp::ChooseStartLevel(c.requested, c.firstLevelUid, &list), c.pending) << c.name;
    }
}

// ---- Start-up ----

class InitTest : public EngineTest {
protected:
    TempFolder folder;
    // Held by the fixture so that the pointer given to Init stays valid for the whole test and not
    // just during the call.
    std::u16string line;

    // Writes the description, then starts the app with its quoted path. The tail is appended
    // directly behind the closing quote, so it has to begin with its own blank.
    void Start(const std::string& commandTail, const std::string& xml) {
        const std::string path = folder.File("g.kvgame.xml", xml);
        line = u"KvEngine.exe -game \"" + Wide(path) + u"\"" + Wide(commandTail);
        KvApp::Init(app, line.c_str());
    }
};

// The tests below depend on these values: 64 KiB makes a pool of 65536 bytes, and first_level_uid
// 2 differs from the uid 1 that one of them requests.
const std::string kSettings =
    "  <first_level_uid>2</first_level_uid>\n  <view_width>320</view_width>\n  <view_height>240</view_height>\n"
    "  <total_mem_size>64</total_mem_size>\n  <break_on_error>1</break_on_error>\n";
const std::string kTwoLevels = "  <levels count=\"2\">\n"
                               "    <l><name>one</name><file>.\\one.xml</file><uid>1</uid></l>\n"
                               "    <l><name>two</name><file>.\\two.xml</file><uid>2</uid></l>\n  </levels>\n";

using InitDeathTest = InitTest;

TEST_F(InitTest, StartsUpInOrder) {
    // The level list is built by a fake, which takes its names and uids from here; they are kept
    // equal to those in kTwoLevels.
    Fakes().levelNames = {u"one", u"two"};
    Fakes().levelUids = {1, 2};
    Start(" -level 1", Utf16Bytes(GameXml(kSettings, kTwoLevels), true));
    // The order carries dependencies: Winsock is started before the network, and the sound device
    // is opened before its master volume is set.
    EXPECT_EQ(CallTrace(), (std::vector<std::string>{
                               "platform.StartWinsock", "net.Start", "leaderboard.Init", "levels.BuildLevelList",
                               "graphics.BuildTextureTable", "characters.BuildTypeTable", "sound.BuildTable",
                               "tables.BuildTable", "input.Create", "graphics.Init", "sound.InitDirectSound",
                               "sound.SetMasterVolume", "gui.BuildEditor", "editor.AttachToDesktop"}));
    EXPECT_EQ(app->generalPool->size, 65536u);
    EXPECT_EQ(GeneralPool(), app->generalPool);
    EXPECT_EQ(app->generalPool->marks[0].hash, 0xCEFB2438u) << "the mark \"empty\"";
    EXPECT_EQ(KvView::width, 320);
    EXPECT_EQ(KvView::height, 240);
    EXPECT_EQ(app->ideLink->breakMask, KvIdeLink::kErrorBit);
    EXPECT_EQ(app->level->requestedStartUid, 1);
    EXPECT_EQ(app->level->firstLevelUid, 2);
    // -level 1 wins over first_level_uid 2. Uid 1 is the first entry in the list, hence index 0.
    EXPECT_EQ(app->level->pendingLevelIndex, 0);
    // The frame clock starts by trusting the millisecond timer and the counter equally.
    EXPECT_EQ(app->counterWeight, 0.5);
    EXPECT_EQ(app->toolMode, 0);
    EXPECT_EQ(app->sound->masterVolume, kFixedOne);
    EXPECT_EQ(Fakes().leaderboardMode, static_cast<i32>(KvLeaderboardMode::None));
    std::string base = folder.Path() + "/";
    // The stored base folder uses backslashes and keeps its trailing separator, so the POSIX path
    // is converted before the comparison.
    for (char& c : base) {
        c = c == '/' ? '\\' : c;
    }
    EXPECT_EQ(Utf8(app->fileSystem->baseFolder), base);
}

TEST_F(InitTest, ScriptLogLinesReachTheIdeVerbatim) {
    Start("", GameXml(kSettings, kTwoLevels));
    // The line holds a conversion on purpose. It must travel as an argument and not as a format,
    // or %s would fetch an argument that was never passed.
    KvScriptLog::Write(KvScriptLog::kError, u"100%s sure");
    KvScriptLog::Write(KvScriptLog::kWarn, u"careful");
    ASSERT_EQ(Fakes().log.size(), 2u);
    EXPECT_EQ(Utf8(Fakes().log[0]), "EROR:100%s sure");
    EXPECT_EQ(Utf8(Fakes().log[1]), "WARN:careful");
}

TEST_F(InitTest, ToolModeOpensTheLink) {
    // The value is a window handle written in decimal; the same number comes back as the parent
    // window.
    Start(" -tool 4660", GameXml(kSettings, kTwoLevels));
    EXPECT_EQ(app->toolMode, 1);
    EXPECT_EQ(Fakes().openedWindow, 4660u);
    EXPECT_EQ(app->parentWindow, reinterpret_cast<void*>(4660));
    EXPECT_EQ(TraceWithPrefix("platform.InstallExceptionPrompt").size(), 1u);
    EXPECT_EQ(Fakes().leaderboardMode, static_cast<i32>(KvLeaderboardMode::LocalMovies));
    EXPECT_EQ(app->generalPool->size, 65536u) << "an 8-bit description's total_mem_size";
}

TEST_F(InitTest, ToolValueThatNamesNoWindowStartsAlone) {
    // The handle is checked before tool mode is entered. If it names no window, the link stays
    // closed, no exception prompt is installed and the game starts alone.
    Fakes().windowExists = false;
    Start(" -tool 99", GameXml(kSettings, kTwoLevels));
    EXPECT_EQ(app->toolMode, 0);
    EXPECT_EQ(app->parentWindow, nullptr);
    EXPECT_TRUE(TraceWithPrefix("ide.Open").empty());
    EXPECT_TRUE(TraceWithPrefix("platform.InstallExceptionPrompt").empty());
}

// Resources 300 and 301 of a packed game, packed from a description file by the packer.
KvPackResult PackDescription(const std::string& path, u32 poolSize, u32 gameIdLow) {
    // This pool exists only while packing. The bytes in result are read after it is gone, so they
    // must not lie inside it.
    KvTestGeneralPool pool(1 << 20);
    const std::u16string widePath = Wide(path);
    KvPackResult result = KvPacker::Pack(widePath.c_str(), poolSize, gameIdLow, 0);
    EXPECT_TRUE(result.ok);
    return result;
}

TEST_F(InitTest, PackedGameIgnoresTheCommandLine) {
    const std::string path = folder.File("packed.kvgame.xml", GameXml(kSettings, kTwoLevels));
    // The packer loads every listed level.
    for (const char* level : {"one.xml", "two.xml"}) {
        folder.File(level, "<level revision=\"1\"><tile_size>16</tile_size></level>");
    }
    // The size differs from the 64 KiB in the description, so the pool size checked below can only
    // have come from the pack information. pack has to stay in scope because the fakes keep plain
    // pointers into it.
    const KvPackResult pack = PackDescription(path, 131072, 5);
    Fakes().packInfo = pack.info.data();
    Fakes().packInfoSize = static_cast<u32>(pack.info.size());
    Fakes().packData = pack.data.data();
    Fakes().packDataSize = static_cast<u32>(pack.data.size());
    // The file named on the command line has no view size, so the width of 320 proves that the
    // packed description was loaded.
    Start(" -level 5 -tool 4660", GameXml("", ""));
    EXPECT_EQ(app->packInfo->packed, 1u);
    EXPECT_EQ(app->generalPool->size, 131072u);
    EXPECT_EQ(app->toolMode, 0);
    EXPECT_TRUE(TraceWithPrefix("ide.Open").empty());
    EXPECT_EQ(app->level->requestedStartUid, 0);
    EXPECT_EQ(app->fileSystem->baseFolder[0], 0);
    ASSERT_NE(app->gameDef, nullptr);
    EXPECT_EQ(Utf8(KvGameDef::String(app->gameDef, app->gameDef->name)), "Sample");
    EXPECT_EQ(KvView::width, 320);
    EXPECT_EQ(app->level->firstLevelUid, 2);
    EXPECT_EQ(Fakes().leaderboardMode, static_cast<i32>(KvLeaderboardMode::ScoreServer));
}

TEST_F(InitDeathTest, PackedGameWithoutItsDataFailsWithExitCodeOne) {
    const u32 info[4] = {1, 65536, 0, 0};
    Fakes().packInfo = info;
    Fakes().packInfoSize = sizeof(info);
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test
    // program. The pattern is matched against what the child writes to stderr.
    EXPECT_EXIT(Start(" -tool 4660", GameXml(kSettings, kTwoLevels)), ::testing::ExitedWithCode(1),
                "box \\[KvEngine\\] Failure uncompressing resource: 0\nexit 1");
}

TEST_F(InitTest, MissingOrShortPackInfoCountsAsNotPacked) {
    // The first word would read as 1, packed, but 8 bytes are fewer than the four words of the
    // structure, so none of it is used. The -tool option takes effect again as a result.
    const u8 shortInfo[8] = {1, 0, 0, 0, 0, 0, 1, 0};
    Fakes().packInfo = shortInfo;
    Fakes().packInfoSize = sizeof(shortInfo);
    Start(" -tool 4660", GameXml(kSettings, kTwoLevels));
    EXPECT_EQ(app->packInfo->packed, 0u);
    EXPECT_EQ(app->toolMode, 1);
    EXPECT_EQ(app->generalPool->size, 65536u);
}

TEST_F(InitTest, RelativeGamePathStillFindsItsFiles) {
    folder.File("g.kvgame.xml", GameXml(kSettings, kTwoLevels));
    // The relative path resolves against the working folder, which stays changed for the rest of
    // the process. substr(5) below strips the leading /tmp/ to match.
    ASSERT_EQ(chdir("/tmp"), 0);
    const std::string relative = folder.Path().substr(5) + "/g.kvgame.xml";
    line = u"KvEngine.exe -game \"" + Wide(relative) + u"\"";
    KvApp::Init(app, line.c_str());
    // The pool size comes from the raw scan and the width from the loaded description, so both
    // reads have to find the file through its relative path.
    EXPECT_EQ(app->generalPool->size, 65536u);
    EXPECT_EQ(KvView::width, 320);
}

TEST_F(InitDeathTest, GamePathLongerThanItsBufferIsRefused) {
    // The path is 3 + 300 + 4 = 307 characters. It is refused outright, since a path cut to fit
    // could name a different file.
    const std::u16string longLine = u"e.exe -game \"C:\\" + std::u16string(300, u'a') + u".xml\"";
    EXPECT_EXIT(KvApp::Init(app, longLine.c_str()), ::testing::ExitedWithCode(1),
                "box \\[KvEngine\\] The game path is longer than 259 characters\\.\nexit 1");
}

TEST_F(InitDeathTest, GeneralPoolExhaustionShowsItsTextAndExitsWithOne) {
    Start("", GameXml(kSettings, kTwoLevels));
    // 70000 bytes exceed the whole 65536-byte pool, so the request fails however little is in use.
    EXPECT_EXIT(KvHeap::Alloc(app->generalPool, 70000, 0, KvAllocTag::General, 4, 0), ::testing::ExitedWithCode(1),
                "box \\[KvEngine\\] Memory Allocation Failure - General Pool\nide.SendExit\nexit 1");
}

TEST_F(InitDeathTest, SecondExhaustionDuringTheReportExitsAtOnce) {
    Start("", GameXml(kSettings, kTwoLevels));
    // The box's modal loop runs engine code that exhausts the pool again.
    Fakes().onBox = [this] { KvHeap::Alloc(app->generalPool, 70000, 0, KvAllocTag::General, 4, 0); };
    // The pattern ends right after the first box line: the nested failure must neither show
    // another box nor send the IDE an exit, or the report could recurse without end.
    EXPECT_EXIT(KvHeap::Alloc(app->generalPool, 70000, 0, KvAllocTag::General, 4, 0), ::testing::ExitedWithCode(1),
                "box \\[KvEngine\\] Memory Allocation Failure - General Pool\n$");
}

// ---- Handing out the game description ----

struct ApplyCase {
    const char* name;
    u32 gameIdLow;
    u32 gameIdHigh;
    i32 toolMode;
    // Any value other than zero counts as set, as 5 and 9 show. A warning contributes 1 to
    // breakMask and an error 2.
    u32 breakOnWarning;
    u32 breakOnError;
    KvLeaderboardMode mode;
    u32 breakMask;
};

TEST_F(StartupTest, HandsOutTheGameDescription) {
    // A game id in either word selects the score server, even in tool mode. Without an id, tool
    // mode gives local movies, and neither gives None.
    const ApplyCase cases[] = {
        {"alone", 0, 0, 0, 0, 0, KvLeaderboardMode::None, 0},
        {"tool mode", 0, 0, 1, 1, 0, KvLeaderboardMode::LocalMovies, 1},
        {"game id, low word", 7, 0, 1, 0, 1, KvLeaderboardMode::ScoreServer, 2},
        {"game id, high word", 0, 7, 0, 5, 9, KvLeaderboardMode::ScoreServer, 3},
    };
    for (const ApplyCase& c : cases) {
        // Clears the mode left by the row before, so that a call that set nothing could not pass
        // on the old value.
        ResetFakes();
        KvGameDef def = {};
        // An empty string table: the zeroed description refers to offset 0, which must hold a
        // terminator.
        const char16_t noStrings[1] = {0};
        def.strings = const_cast<char16_t*>(noStrings);
        def.viewWidth = 256;
        def.viewHeight = 224;
        def.firstLevelUid = 3;
        def.breakOnWarning = c.breakOnWarning;
        def.breakOnError = c.breakOnError;
        const KvPackInfo info = {0, 0, c.gameIdLow, c.gameIdHigh};
        app->packInfo = &info;
        app->toolMode = c.toolMode;
        app->gameDef = &def;
        KvApp::ApplyGameDef(app);
        EXPECT_EQ(Fakes().leaderboardMode, static_cast<i32>(c.mode)) << c.name;
        EXPECT_EQ(app->ideLink->breakMask, c.breakMask) << c.name;
        EXPECT_EQ(app->level->firstLevelUid, 3) << c.name;
        EXPECT_EQ(KvView::height, 224) << c.name;
        // def lives on the stack, while Shutdown gives the description back to the pool, so the
        // pointer must not outlast the row.
        app->gameDef = nullptr;
    }
}

// ---- Fatal errors ----

TEST_F(StartupTest, FatalTextIsCutToItsBuffer) {
    const std::u16string name(400, u'n');
    KvApp::RaiseFatalError(app, u"Script Error:\r\nScript='%s', Function='%s'\r\n%s", name.c_str(), u"f", u"e");
    EXPECT_EQ(app->fatalFlag, 1);
    // 255 units and the terminator fill the buffer. The format goes on after the name, but the 400
    // letters already use up the room, so the function name and the message are lost.
    EXPECT_EQ(LengthW(app->fatalText), 255);
    EXPECT_EQ(Utf8(app->fatalText).substr(0, 24), "Script Error:\r\nScript='n");
}

TEST_F(StartupTest, NamesTheExhaustedArena) {
    // The heaps are told apart by address alone, so empty ones will do. One that matches none of
    // the known arenas gets the general text, and so does null.
    KvHeap stack = {};
    KvHeap object = {};
    KvHeap global = {};
    KvHeap other = {};
    app->ideLink->scriptStack = &stack;
    app->ideLink->scriptObjectHeap = &object;
    app->ideLink->scriptGlobalHeap = &global;
    const std::pair<const KvHeap*, const char*> cases[] = {
        {app->generalPool, "Memory Allocation Failure - General Pool"},
        {&object, "Memory Allocation Failure - Script Object Heap"},
        {&global, "Memory Allocation Failure - Script Global Heap"},
        {&stack, "Memory Allocation Failure - Script Stack"},
        {&other, "General Memory Allocation Failure"},
        {nullptr, "General Memory Allocation Failure"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8(KvApp::PoolExhaustedText(app, c.first)), c.second);
    }
}

TEST_F(StartupTest, ShutdownFreesTheDescriptionAndThePool) {
    MakePool(4096);
    // A plain block takes the place of a real description, since Shutdown only has to free it. It
    // must be freed before the pool that contains it.
    void* def = KvHeap::Alloc(app->generalPool, 120, 0, KvAllocTag::General, 4, 1);
    app->gameDef = static_cast<KvGameDef*>(def);
    EXPECT_GT(app->generalPool->tagBytes[1], 0u);
    KvApp::Shutdown(app);
    EXPECT_EQ(app->gameDef, nullptr);
    EXPECT_EQ(app->generalPool->base, nullptr);
    // The pool's bookkeeping can still be read after its memory is released, and a count of 0
    // shows that the block was given back.
    EXPECT_EQ(app->generalPool->tagBytes[1], 0u);
}

}
