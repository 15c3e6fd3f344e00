// Fixture of the leaderboard tests, and the fakes of the level list and the
// HTTP client that the leaderboard library calls.

#include "leaderboard/KvLeaderboardTestEnv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/KvString.h"
#include "leaderboard/KvMovieBlob.h"
#include "levels/KvLevelList.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptLog.h"

// Builds the surroundings of one leaderboard test and steps them. SetUp resets the shared fakes,
// makes a folder and wires the board to input, files and a patched platform table; Frame runs one
// turn of the main loop; TearDown shuts the board down and fails the test for request slots, hooks
// or log lines left over. The fakes are statics that outlive a test, hence the reset. Requests are
// numbered from 1, with request n in slot n - 1 and 0 for none. A test ends one with Finish, and
// the library frees its slot.
i32 writeLimit = -1;

namespace {

// The same value goes to the fake input and to the wired input, so both speak of one window.
void* const kWindow = reinterpret_cast<void*>(0x7150);
std::u16string testTempFolder;
std::vector<std::u16string> capturedLog;

// Installed as the log sink. Lines are kept until ExpectLog clears them, and any left at the end
// fail the test.
void CaptureLine(u32 level, const char16_t* text) {
    char16_t line[KvScriptLog::kLineUnits];
    KvScriptLog::FormatLine(level, text, line, KvScriptLog::kLineUnits);
    capturedLog.push_back(line);
}

// The limit applies to each call by itself, without a running total: at 10, a 30-byte write stores
// 10 bytes and returns 10, while a 10-byte write passes whole.
u32 LimitedWrite(void* file, const void* data, u32 bytes) {
    if (writeLimit >= 0 && bytes > static_cast<u32>(writeLimit)) {
        return SystemLeaderboardPlatform()->write(file, data, static_cast<u32>(writeLimit));
    }
    return SystemLeaderboardPlatform()->write(file, data, bytes);
}

bool TestTempFolder(char16_t* out, i32 count) {
    // The terminator needs room too: a folder of 20 units wants a count of at least 21.
    if (static_cast<i32>(testTempFolder.size()) + 1 > count) return false;
    CopyW(out, testTempFolder.c_str(), count);
    return true;
}

u32 FixedCounter() {
    return kTestSeed;
}

// Turns a host path into the form the library uses, with backslashes. Bytes are widened one by
// one, which suits ASCII paths only.
std::u16string Widen(const std::string& text) {
    std::u16string out;
    for (char c : text) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    return out;
}

}  // namespace

// ---- Fake level list ----

std::vector<std::u16string>& FakeLevels() {
    static std::vector<std::u16string> levels;
    return levels;
}

std::u16string& PendingLevel() {
    static std::u16string pending;
    return pending;
}

// Switches nothing itself: a known name is left pending and Frame carries the change out after the
// update. An unknown name returns 0 and leaves an earlier pending change as it was.
i32 ChangeToLevel(KvLevel* level, const char16_t* name) {
    for (const std::u16string& known : FakeLevels()) {
        if (known == name) {
            PendingLevel() = name;
            return 1;
        }
    }
    return 0;
}

// ---- Fake HTTP client ----

KvFakeHttp& FakeHttp() {
    static KvFakeHttp http;
    return http;
}

i32 KvFakeHttp::InFlight() const {
    i32 n = 0;
    // A finished request still occupies its slot but no longer counts as in flight.
    for (const KvFakeHttpRequest& r : slots) n += r.inUse && r.status == KvHttpStatus::Running ? 1 : 0;
    return n;
}

u32 KvFakeHttp::Find(const std::u16string& url) const {
    for (u32 i = 0; i < KvHttp::kSlotCount; ++i) {
        // Finds a request in any status until its slot is freed, including one that is already
        // finished.
        if (slots[i].inUse && slots[i].url == url) return i + 1;
    }
    return 0;
}

// Marks the result and copies the reply but leaves the slot in use; freeing it is the library's
// task. The range is tested before the slot is read, so a 0 from Find fails the assertion instead
// of indexing below the array.
void KvFakeHttp::Finish(u32 request, KvHttpStatus status, const std::vector<u8>* reply) {
    ASSERT_TRUE(request >= 1 && request <= KvHttp::kSlotCount && slots[request - 1].inUse);
    KvFakeHttpRequest& r = slots[request - 1];
    r.status = status;
    r.hasReply = reply != nullptr;
    if (reply != nullptr) r.reply = *reply;
}

namespace {

// Takes the lowest free slot below slotLimit and clears what its last user left, which also sets
// the status to Running. A limit of 0 refuses every start.
u32 TakeSlot() {
    KvFakeHttp& http = FakeHttp();
    for (u32 i = 0; i < http.slotLimit && i < KvHttp::kSlotCount; ++i) {
        if (!http.slots[i].inUse) {
            http.slots[i] = KvFakeHttpRequest{};
            http.slots[i].inUse = true;
            return i + 1;
        }
    }
    return 0;
}

}  // namespace

u32 KvHttp::StartPost(KvNet* net, const void* data, u32 size) {
    const u32 n = TakeSlot();
    if (n != 0) {
        // The body is copied, so a test can inspect it whatever the caller does with its buffer.
        FakeHttp().slots[n - 1].post.assign(static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
        FakeHttp().slots[n - 1].url = u"/highscore.php";
        FakeHttp().posts += 1;
    }
    return n;
}

u32 KvHttp::StartGet(KvNet* net, const char16_t* url) {
    // Recorded before a slot is sought, so gets counts refused starts as well, while posts counts
    // only those that got a slot.
    FakeHttp().gets.push_back(url);
    const u32 n = TakeSlot();
    if (n != 0) {
        FakeHttp().slots[n - 1].isGet = true;
        FakeHttp().slots[n - 1].url = url;
    }
    return n;
}

KvHttpStatus KvHttp::Status(const KvNet* net, u32 request) {
    // A number out of range or already freed reads as a failed request.
    if (request < 1 || request > kSlotCount || !FakeHttp().slots[request - 1].inUse) return KvHttpStatus::Failed;
    return FakeHttp().slots[request - 1].status;
}

const void* KvHttp::Reply(const KvNet* net, u32 request, u32* size) {
    *size = 0;
    if (request < 1 || request > kSlotCount) return nullptr;
    const KvFakeHttpRequest& r = FakeHttp().slots[request - 1];
    // The pointer returned below leads into the slot and holds only until the slot is freed or
    // taken again.
    if (!r.inUse || r.status == KvHttpStatus::Running || !r.hasReply) return nullptr;
    *size = static_cast<u32>(r.reply.size());
    // A POST reply is UTF-16 text whose size counts its terminator.
    return r.reply.data();
}

void KvHttp::FreeSlot(KvNet* net, u32 request) {
    // An expectation and not an assertion: freeing a slot twice is reported, and the test goes on.
    EXPECT_TRUE(request >= 1 && request <= kSlotCount && FakeHttp().slots[request - 1].inUse)
        << "FreeSlot of request " << request;
    if (request >= 1 && request <= kSlotCount) {
        FakeHttp().slots[request - 1] = KvFakeHttpRequest{};
        FakeHttp().freed += 1;
    }
}

i32 KvHttp::ServerOrigin(char16_t* buffer, i32 count) {
    return FormatW(buffer, count, u"http://127.0.0.1");
}

// ---- Helpers ----

std::vector<u8> Utf16Bytes(const std::u16string& text) {
    std::vector<u8> out;
    // Low byte first: u'A' becomes 0x41, 0x00.
    for (char16_t c : text) {
        out.push_back(static_cast<u8>(c));
        out.push_back(static_cast<u8>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<u8> Bytes(const std::string& text) {
    return std::vector<u8>(text.begin(), text.end());
}

// ---- Fixture ----

void LeaderboardTest::SetUp() {
    ResetFakeInput(kWindow);
    FakeHttp() = KvFakeHttp{};
    FakeLevels() = {u"lv1", u"lv2", u"menu"};
    PendingLevel().clear();
    capturedLog.clear();
    writeLimit = -1;
    KvScriptLog::sink = CaptureLine;
    // Hooks set by an earlier test would otherwise still be installed.
    for (u32 i = 1; i < KvBuiltinHooks::kOwnerCount; ++i) KvBuiltinHooks::Set(static_cast<KvBuiltinOwner>(i), nullptr);

    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char pattern[] = "/tmp/kvleaderboard-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    // Saved movies go to intermediate, the download cache below temp.
    ASSERT_EQ(mkdir((folder + "/intermediate").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/temp").c_str(), 0755), 0);
    // Keeps the trailing separator, as the system's own temporary folder has one.
    testTempFolder = Widen(folder + "/temp/");

    inputStorage = std::make_unique<KvInput>();
    input = inputStorage.get();
    WireTestInput(input, &graphics, &renderer, kWindow, &net, board, &dt);
    keys = std::make_unique<KvTestKeys>(std::vector<std::pair<std::u16string, u32>>{
        {u"left", 0x25}, {u"right", 0x27}, {u"jump", 0x20}});
    KvInput::Reset(input);
    KvInput::Create(input, keys->Def());

    // Zeroed 64-bit words serve as aligned storage for a level without running a constructor; the
    // extra word covers the rounding down.
    levelStorage.assign(sizeof(KvLevel) / sizeof(u64) + 1, 0);
    level = reinterpret_cast<KvLevel*>(levelStorage.data());

    KvFileSystem::Init(&fs);
    const std::u16string game = Widen(folder + "/game.kvgame.xml");
    // Whatever the call below does to the process's working directory is undone afterwards.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    SetWorkingDirectoryFromPath(game.c_str(), &fs);
    ASSERT_EQ(chdir(cwd), 0);

    // A copy, so the system's table stays untouched; all functions but these three remain the real
    // ones.
    platform = *SystemLeaderboardPlatform();
    platform.write = LimitedWrite;
    platform.tempFolder = TestTempFolder;
    platform.counterLow = FixedCounter;

    KvLeaderboard::Construct(board);
    // The host pointers lead to members of the fixture, which therefore have to outlive the
    // board's use of them.
    KvLeaderboardHost& host = board->host;
    host.input = input;
    host.level = level;
    host.net = &net;
    host.fileSystem = &fs;
    host.frameRateCap = &frameRateCap;
    host.totalGameTime = &totalGameTime;
    host.gameIdLow = 0x89abcdef;
    host.gameIdHigh = 0x01234567;
    host.platform = &platform;
}

void LeaderboardTest::TearDown() {
    // Comes first, since the checks below look at what it has to release.
    KvLeaderboard::Shutdown(board);
    EXPECT_EQ(KvBuiltinHooks::Get(KvBuiltinOwner::Leaderboard), nullptr);
    EXPECT_EQ(FakeHttp().InFlight(), 0) << "requests left running";
    for (const KvFakeHttpRequest& r : FakeHttp().slots) EXPECT_FALSE(r.inUse) << "a request slot left in use";
    KvInput::Destroy(input);
    // Checked after the shutdown, so lines logged during it count too.
    for (const std::u16string& line : capturedLog) {
        ADD_FAILURE() << "unchecked log line: " << LogText(line);
    }
    KvScriptLog::sink = nullptr;
    std::system(("rm -rf '" + folder + "'").c_str());
}

void LeaderboardTest::InitBoard(KvLeaderboardMode mode, i32 maximum) {
    KvLeaderboard::Init(board, 1, maximum, mode);
}

// Clears the pending name before the board is told, so a change requested by the calls below is
// not lost. The level's name is set before OnLevelStart, which can then read it; runningLevel is a
// member because the level keeps only a pointer to its text.
void LeaderboardTest::ChangeLevelNow() {
    runningLevel = PendingLevel();
    PendingLevel().clear();
    KvInput::Reset(input);
    KvLeaderboard::OnLevelChange(board);
    level->currentLevelName = runningLevel.c_str();
    KvLeaderboard::OnLevelStart(board);
}

KvInputTrace LeaderboardTest::Frame(const KvFrameInput& in) {
    // Uses the frame time set at the end of the previous frame.
    KvLeaderboard::Update(board, dt);
    if (!PendingLevel().empty()) {
        ChangeLevelNow();
        // The level change may have started or ended a run, and the polling below sees dt through
        // the pointer given to the input. A run's step is half the usual one: 35791394 against
        // 71582788.
        dt = board->recording != 0 || board->playing != 0 ? kDt120 : KvFixed{0, 71582788};
    }
    // Released first, so the frame's list is the whole state and a key not named again goes up.
    for (bool& held : FakeInput().held) held = false;
    for (u32 key : in.held) FakeInput().held[key] = true;
    FakeInput().cursorX = in.cursorX;
    FakeInput().cursorY = in.cursorY;

    KvInput::PollKeys(input);
    KvInput::ApplyRemoteKeys(input);
    KvInput::PollMouse(input);
    board->framesSinceToggle += 1;
    // Follows the polling, so that the movie's input is laid over the polled state and shows in
    // the trace.
    if (board->playing != 0) {
        KvLeaderboard::ApplyInputToggles(board, input);
        KvLeaderboard::ApplyMouseDelta(board, input);
    }

    KvInputTrace trace;
    for (i32 i = 0; i < input->keyCount; ++i) trace.keys.push_back(input->tables[0].keys[i].state);
    for (i32 b = 0; b < 3; ++b) trace.buttons[b] = input->buttons[b].state;
    trace.mouseX = input->mouseX;
    trace.mouseY = input->mouseY;

    // Decided by the state at the end of the frame; it advances the total time now and is what the
    // next update gets.
    const KvFixed elapsed = board->recording != 0 || board->playing != 0 ? kDt120 : KvFixed{0, 71582788};
    totalGameTime = FixedAdd(totalGameTime, elapsed);
    dt = elapsed;
    return trace;
}

void LeaderboardTest::IdleFrames(i32 n) {
    for (i32 i = 0; i < n; ++i) Frame(KvFrameInput{{}, -5, -5});
}

std::vector<u8> LeaderboardTest::MakeBlob(i32 score, const std::u16string& levelName, const std::vector<u8>& toggle,
                                          u32 toggleBits, u32 inputCount, const std::u16string& headline) {
    KvMovieBlob::Parts parts = {};
    parts.score = score;
    parts.seed = 77;
    parts.inputCount = inputCount;
    parts.frameCount = 10;
    parts.levelName = levelName.c_str();
    // Without toggles the builder gets null and not the data pointer of an empty vector.
    parts.toggle = toggle.empty() ? nullptr : toggle.data();
    parts.toggleBytes = static_cast<u32>(toggle.size());
    parts.toggleBits = toggleBits;
    parts.headline = headline.c_str();
    u32 size = 0;
    u8* blob = KvMovieBlob::Build(&parts, &size);
    // Copied before the builder's buffer is freed.
    std::vector<u8> out(blob, blob + size);
    std::free(blob);
    return out;
}

void LeaderboardTest::AddBlob(const std::vector<u8>& blob) {
    ASSERT_TRUE(KvLeaderboard::AddEntry(board, blob.data(), static_cast<u32>(blob.size())));
}

std::vector<i32> LeaderboardTest::Scores() {
    std::vector<i32> scores;
    for (const KvLeaderEntry* e = board->entries; e != nullptr; e = e->next) scores.push_back(e->score);
    // Every use thus also checks that the entry count matches the links.
    EXPECT_EQ(static_cast<i32>(scores.size()), board->entryCount);
    return scores;
}

void LeaderboardTest::WriteFile(const std::string& path, const std::vector<u8>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

bool LeaderboardTest::FileExists(const std::string& path) const {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<u8> LeaderboardTest::ReadFile(const std::string& path) const {
    std::vector<u8> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A missing file reads as empty, so only FileExists tells the two apart.
    if (f == nullptr) return bytes;
    // An int, so that a byte 0xFF is not taken for EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<u8>(c));
    std::fclose(f);
    return bytes;
}

void LeaderboardTest::ExpectLog(const std::vector<std::u16string>& lines) {
    EXPECT_EQ(capturedLog.size(), lines.size());
    for (size_t i = 0; i < capturedLog.size() && i < lines.size(); ++i) {
        EXPECT_EQ(LogText(capturedLog[i]), LogText(lines[i])) << "log line " << i;
    }
    for (size_t i = lines.size(); i < capturedLog.size(); ++i) {
        ADD_FAILURE() << "extra log line: " << LogText(capturedLog[i]);
    }
    // Lets a test check its log in stages; TearDown then sees only later lines.
    capturedLog.clear();
}
