// The entry list, qualifying, the state machine's refusals and aborts, local
// movie files and the upload to the score server.

#include "leaderboard/KvLeaderboardTestEnv.h"

#include <cstdlib>

#include "leaderboard/KvMovieBlob.h"
#include "levels/KvLevelList.h"

namespace {

// Drives the board through its script calls and looks at its fields between frames. Record and
// Play only make a request; the level change behind it happens in the next Frame, which is why a
// frame comes before a running state is expected. Entries are mostly added as ready-made blobs, so
// sorting, qualifying and playback need no real run. The file tests work in the fixture's folder,
// and the upload test plays a short run and answers its request through the fake HTTP client.
TEST_F(LeaderboardTest, SortIsStableAndRelinksNodes) {
    InitBoard(KvLeaderboardMode::None, 10);
    // Each entry goes to the head: the list starts 20, 40b, 40a, 50, 30.
    AddBlob(MakeBlob(30, u"lv1", {}, 0, 6, u"30"));
    AddBlob(MakeBlob(50, u"lv1", {}, 0, 6, u"50"));
    AddBlob(MakeBlob(40, u"lv1", {}, 0, 6, u"40a"));
    AddBlob(MakeBlob(40, u"lv1", {}, 0, 6, u"40b"));
    AddBlob(MakeBlob(20, u"lv1", {}, 0, 6, u"20"));
    // Position 3 of the unsorted list. The pointer is kept to see whether sorting moves the node
    // or only its contents.
    KvLeaderEntry* fifty = KvLeaderboard::EntryAt(board, 3);
    ASSERT_EQ(fifty->score, 50);
    KvLeaderboard::SortEntries(board);
    EXPECT_EQ(Scores(), (std::vector<i32>{50, 40, 40, 30, 20}));
    EXPECT_EQ(KvLeaderboard::EntryAt(board, 0), fifty) << "the node itself moved";
    EXPECT_EQ(LogText(KvLeaderboard::EntryAt(board, 1)->headline), "40b") << "equal scores keep their list order";
    EXPECT_EQ(LogText(KvLeaderboard::EntryAt(board, 2)->headline), "40a");
    // Five entries take positions 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(KvLeaderboard::EntryAt(board, 5), nullptr);
    EXPECT_EQ(KvLeaderboard::EntryAt(board, -1), nullptr);
}

struct QualifyCase {
    const char* name;
    i32 maximum;
    std::vector<i32> scores;
    bool recording;
    // The score that is asked about.
    i32 ordinal;
    i32 full;
    i32 expected;
};

TEST_F(LeaderboardTest, QualifyingTable) {
    // With three places the third best of 50, 40, 30, 20 is the bar, so 30 gets in and 29 does
    // not. Outside a recording the bar is not applied, and a board with no places never counts as
    // full.
    const QualifyCase kCases[] = {
        {"fewer entries than places", 5, {50, 40, 30, 20}, true, 1, 0, 1},
        {"full, equal to the last place", 3, {50, 40, 30, 20}, true, 30, 1, 1},
        {"full, below the last place", 3, {50, 40, 30, 20}, true, 29, 1, 0},
        {"full, but not recording", 3, {50, 40, 30, 20}, false, 29, 1, 1},
        {"no places at all", 0, {50}, true, 1, 0, 1},
    };
    for (const QualifyCase& c : kCases) {
        KvLeaderboard::FreeEntries(board);
        board->full = 0;
        board->qualifyingScore = 0;
        // The fields are set directly, so no mode or Init is involved.
        board->maximum = c.maximum;
        for (i32 s : c.scores) AddBlob(MakeBlob(s, u"lv1", {}, 0));
        // Has to precede UpdateQualifying: entries are added at the head, and the last place is
        // known only in sorted order.
        KvLeaderboard::SortEntries(board);
        KvLeaderboard::UpdateQualifying(board);
        // Only the state is set; no recording stands behind it.
        board->state = c.recording ? KvMovieState::Recording : KvMovieState::Idle;
        EXPECT_EQ(board->full, c.full) << c.name;
        if (c.full != 0) {
            EXPECT_EQ(board->qualifyingScore, 30) << c.name;
        }
        EXPECT_EQ(KvLeaderboard::Qualifies(board, c.ordinal), c.expected) << c.name;
    }
    // The last case leaves the state at Recording, which must not reach the shutdown in TearDown.
    board->state = KvMovieState::Idle;
}

TEST_F(LeaderboardTest, ScriptErrorsLeaveTheStateAlone) {
    InitBoard(KvLeaderboardMode::None, 2);
    AddBlob(MakeBlob(5, u"lv1", {}, 0));
    AddBlob(MakeBlob(6, u"lv1", {}, 0));
    AddBlob(MakeBlob(7, u"lv1", {}, 0));

    KvLeaderboard::Record(board, u"nowhere");
    EXPECT_EQ(board->state, KvMovieState::Idle) << "an unknown level records nothing";
    // A third entry exists, but with a maximum of 2 only positions 0 and 1 can be played, and the
    // count is 2 as well.
    KvLeaderboard::Play(board, 2);
    KvLeaderboard::Play(board, -1);
    ExpectLog({u"EROR:invalid leaderboard position: 2", u"EROR:invalid leaderboard position: -1"});
    EXPECT_EQ(KvLeaderboard::GetCount(board), 2);

    KvLeaderboard::Submit(board, 1, u"", nullptr, 0, 0);
    ExpectLog({u"EROR:invalid leaderboard state for submit"});
    EXPECT_EQ(board->submitResult, -1);

    KvLeaderboard::Record(board, u"lv1");
    // Carries out the level change that Record asked for; only then is the board recording.
    Frame({{}, 0, 0});
    ASSERT_EQ(board->state, KvMovieState::Recording);
    KvLeaderboard::Play(board, 0);
    ExpectLog({u"EROR:invalid leaderboard state for playback"});
    EXPECT_EQ(board->state, KvMovieState::Recording);
    EXPECT_EQ(KvLeaderboard::Qualifies(board, -100), 1) << "the board is not full";

    // Unlike the refused Play above, this refusal also ends the recording and releases its input
    // buffers.
    KvLeaderboard::Submit(board, 1, u"", nullptr, 0, 0);
    ExpectLog({u"EROR:leaderboard submit called with no previous LeaderMovieBreak call"});
    EXPECT_EQ(board->state, KvMovieState::Idle);
    EXPECT_EQ(board->submitResult, -1);
    EXPECT_EQ(input->movie.states, nullptr);

    // Each of the three calls that follow logs the same error once.
    board->enabled = 0;
    KvLeaderboard::Play(board, 0);
    EXPECT_EQ(KvLeaderboard::GetCount(board), -1);
    EXPECT_EQ(KvLeaderboard::RankedEntry(board, 0), nullptr);
    ExpectLog({u"EROR:game is not leaderboard enabled", u"EROR:game is not leaderboard enabled",
               u"EROR:game is not leaderboard enabled"});
}

TEST_F(LeaderboardTest, OtherLevelChangesEndRunsAndPlaybacks) {
    InitBoard(KvLeaderboardMode::None, 5);
    AddBlob(MakeBlob(5, u"lv1", {}, 0));

    KvLeaderboard::Record(board, u"lv1");
    // The first frame enters lv1, the second runs inside the recording.
    IdleFrames(2);
    ASSERT_EQ(board->state, KvMovieState::Recording);
    // Stands for a change made by the game itself, not by the board. Frame performs it after the
    // update.
    ChangeToLevel(level, u"lv2");
    Frame({{}, 0, 0});
    EXPECT_EQ(board->state, KvMovieState::Idle);
    EXPECT_EQ(board->recording, 0);
    EXPECT_EQ(board->toggleStream.firstChunk, nullptr) << "the recording was discarded";

    KvLeaderboard::Play(board, 0);
    IdleFrames(2);
    ASSERT_EQ(board->state, KvMovieState::Playing);
    ChangeToLevel(level, u"lv2");
    Frame({{}, 0, 0});
    EXPECT_EQ(board->state, KvMovieState::Idle);
    EXPECT_EQ(board->playIndex, -1);
    EXPECT_EQ(board->selected, nullptr);
}

// Asking for a new recording while one runs ends the old one first, and so
// does a playback whose end level cannot be changed to.
TEST_F(LeaderboardTest, RecordAndBreakFromEveryState) {
    InitBoard(KvLeaderboardMode::ScoreServer, 5);
    // Ends the index request at once, so that later counts of running requests concern the upload
    // alone.
    FakeHttp().Finish(FakeHttp().Find(u"http://127.0.0.1/hiscore/0123456789abcdef/index"), KvHttpStatus::Failed,
                      nullptr);
    Frame({{}, 0, 0});
    ASSERT_EQ(board->downloadState, KvDownloadState::Failed);

    KvLeaderboard::Record(board, u"lv1");
    Frame({{0x20}, 0, 0});
    // The old recording is released within this call, while the new one waits for the next frame.
    KvLeaderboard::Record(board, u"lv2");
    EXPECT_EQ(board->state, KvMovieState::RecordRequested);
    EXPECT_EQ(board->inputStates, nullptr) << "the running recording was released";
    Frame({{}, 0, 0});
    EXPECT_EQ(board->state, KvMovieState::Recording);
    EXPECT_EQ(LogText(board->levelName), "lv2");

    // A submission waiting on the server is cancelled by a new recording.
    KvLeaderboard::MovieBreak(board, u"menu");
    KvLeaderboard::Submit(board, 10, u"x", nullptr, 0, 0);
    // This update starts the upload, which stays unanswered so that there is something to cancel.
    Frame({{}, 0, 0});
    ASSERT_NE(board->uploadRequest, 0u);
    KvLeaderboard::Record(board, u"lv1");
    EXPECT_EQ(board->uploadRequest, 0u);
    EXPECT_EQ(FakeHttp().InFlight(), 0) << "the upload's request was freed";
    EXPECT_EQ(board->submitResult, -1) << "a cancelled upload failed";
    Frame({{}, 0, 0});
    EXPECT_EQ(board->state, KvMovieState::Recording);
    // Back to idle, so that the playback part starts clean.
    KvLeaderboard::Abort(board);

    // Playback whose movie breaks to a level the game does not have.
    AddBlob(MakeBlob(5, u"lv1", {}, 0));
    KvLeaderboard::Play(board, 0);
    Frame({{}, 0, 0});
    ASSERT_EQ(board->state, KvMovieState::Playing);
    // The unknown level leaves no change pending, so the playback has to end inside this call.
    KvLeaderboard::MovieBreak(board, u"nowhere");
    EXPECT_EQ(board->state, KvMovieState::Idle) << "no level change will end it";
    EXPECT_EQ(board->inputStates, nullptr);
    KvLeaderboard::Play(board, 0);
    EXPECT_EQ(board->state, KvMovieState::PlaybackRequested) << "playing is possible again";
    KvLeaderboard::Abort(board);

    // A movie of a level the game does not have cannot start.
    AddBlob(MakeBlob(99, u"gone", {}, 0));
    // 99 ranks above 5, so position 0 is now the movie of the missing level.
    KvLeaderboard::SortEntries(board);
    KvLeaderboard::Play(board, 0);
    EXPECT_EQ(board->state, KvMovieState::Idle);
    EXPECT_EQ(board->playIndex, -1);
}

// ---- Local movie files ----

TEST_F(LeaderboardTest, SaveTakesTheFirstFreeNumber) {
    InitBoard(KvLeaderboardMode::LocalMovies, 5);
    const std::string dir = Folder() + "/intermediate/";
    // The contents are no movies: a number counts as taken because its file exists.
    for (const char* name : {"0001", "0002", "0003"}) WriteFile(dir + name + ".kvmovie.dat", Bytes("junk"));
    const std::vector<u8> blob = MakeBlob(8, u"lv1", {0x21}, 8);
    EXPECT_EQ(KvLeaderboard::SaveMovieFile(board, blob.data(), static_cast<u32>(blob.size())), 1);
    EXPECT_EQ(ReadFile(dir + "0004.kvmovie.dat"), blob);

    // Together with the four files above, this takes all numbers from 1 to 256, and the next save
    // fails instead of going on to 257.
    for (i32 n = 5; n <= 256; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d.kvmovie.dat", n);
        WriteFile(dir + name, Bytes("x"));
    }
    EXPECT_EQ(KvLeaderboard::SaveMovieFile(board, blob.data(), static_cast<u32>(blob.size())), -1);
    EXPECT_FALSE(FileExists(dir + "0257.kvmovie.dat"));
}

TEST_F(LeaderboardTest, FailedSaveLeavesNoPartialFile) {
    InitBoard(KvLeaderboardMode::LocalMovies, 5);
    const std::vector<u8> blob = MakeBlob(8, u"lv1", {0x21}, 8);
    // The write comes back with 10 instead of the blob's size, which has to count as a failure and
    // remove the file just created.
    writeLimit = 10;
    EXPECT_EQ(KvLeaderboard::SaveMovieFile(board, blob.data(), static_cast<u32>(blob.size())), -1);
    EXPECT_FALSE(FileExists(Folder() + "/intermediate/0001.kvmovie.dat"));
}

TEST_F(LeaderboardTest, LocalMoviesLoadSortedAndSkipDamagedOnes) {
    // The files are written before InitBoard, which loads them without waiting for a frame.
    const std::string dir = Folder() + "/intermediate/";
    WriteFile(dir + "0001.kvmovie.dat", MakeBlob(10, u"lv1", {}, 0, 6, u"ten"));
    WriteFile(dir + "0002.kvmovie.dat", MakeBlob(30, u"lv2", {}, 0, 6, u"thirty"));
    std::vector<u8> damaged = MakeBlob(99, u"lv1", {}, 0);
    // WriteWord takes a byte position, hence word index times 4. The bad headline offset must cost
    // only this movie, not the load.
    KvMovieBlob::WriteWord(damaged.data(), 4 * KvMovieBlob::kHeadlineOffset, 5000);
    WriteFile(dir + "0003.kvmovie.dat", damaged);
    WriteFile(dir + "0004.kvmovie.dat", {});
    // An intact movie that would rank first at 70; only its name keeps it out.
    WriteFile(dir + "other.dat", MakeBlob(70, u"lv1", {}, 0));
    InitBoard(KvLeaderboardMode::LocalMovies, 1);
    EXPECT_EQ(Scores(), (std::vector<i32>{30, 10}));
    EXPECT_EQ(board->full, 1);
    // With one place the best score is the bar, though the second entry stays in the list.
    EXPECT_EQ(board->qualifyingScore, 30);
    EXPECT_EQ(KvLeaderboard::LoadCheck(board), 1);
}

// ---- Upload ----

struct UploadCase {
    const char* name;
    bool slotFree;
    KvHttpStatus status;
    const char16_t* reply;      // null: none
    i32 result;
    // Also the expected full flag, since a maximum of 1 makes one entry fill the board.
    i32 entries;
};

TEST_F(LeaderboardTest, UploadTable) {
    // The token may stand anywhere in the text, but it needs its digit: without the 1 after the
    // colon the upload has failed.
    const UploadCase kCases[] = {
        {"token", true, KvHttpStatus::Done, u"ok ~KvUploadReply~:1 thanks", 1, 1},
        {"token without its digit", true, KvHttpStatus::Done, u"~KvUploadReply~:", -1, 0},
        {"done without a reply", true, KvHttpStatus::Done, nullptr, -1, 0},
        {"failed", true, KvHttpStatus::Failed, nullptr, -1, 0},
        {"no free request slot", false, KvHttpStatus::Failed, nullptr, -1, 0},
    };
    for (const UploadCase& c : kCases) {
        // Must come before the fake is replaced, so that requests still held are freed where they
        // were taken.
        KvLeaderboard::Shutdown(board);
        KvLeaderboard::Construct(board);
        board->full = 0;
        FakeHttp() = KvFakeHttp{};
        InitBoard(KvLeaderboardMode::ScoreServer, 1);
        const std::vector<u8> index = Bytes("~END");
        // On a fresh fake the index is the first request and therefore has number 1.
        FakeHttp().Finish(1, KvHttpStatus::Done, &index);
        Frame({{}, 0, 0});
        ASSERT_EQ(board->downloadState, KvDownloadState::Ready) << c.name;

        KvLeaderboard::Record(board, u"lv1");
        // Enters lv1; the key is held for one frame and let go in the next.
        Frame({{0x25}, 0, 0});
        Frame({{}, 0, 0});
        // Submit is accepted only after this break.
        KvLeaderboard::MovieBreak(board, u"menu");
        KvLeaderboard::Submit(board, 77, u"up", nullptr, 0, 0);
        ASSERT_EQ(board->state, KvMovieState::Submitting) << c.name;
        // Lowered after the index has had its slot and before the frame that starts the upload, so
        // only the upload is refused.
        if (!c.slotFree) FakeHttp().slotLimit = 0;
        Frame({{}, 0, 0});
        if (c.slotFree) {
            ASSERT_EQ(FakeHttp().posts, 1) << c.name;
            const u32 request = board->uploadRequest;
            ASSERT_NE(request, 0u) << c.name;
            // Refers into the slot, so it is read before the request ends; freeing the slot
            // empties it.
            const std::vector<u8>& posted = FakeHttp().slots[request - 1].post;
            EXPECT_TRUE(KvUploadPacket::IsValid(posted.data(), static_cast<u32>(posted.size()))) << c.name;
            // At byte 4 lies the score, at byte 8 the low half of the game id.
            EXPECT_EQ(KvMovieBlob::ReadWord(posted.data(), 4), 77u) << c.name;
            EXPECT_EQ(KvMovieBlob::ReadWord(posted.data(), 8), 0x89abcdefu) << c.name;
            Frame({{}, 0, 0});
            EXPECT_EQ(board->submitResult, 0) << c.name << ": pending while the request runs";
            // Utf16Bytes adds the terminator, which the size of a real reply counts as well.
            std::vector<u8> reply = c.reply != nullptr ? Utf16Bytes(c.reply) : std::vector<u8>{};
            FakeHttp().Finish(request, c.status, c.reply != nullptr ? &reply : nullptr);
            // The update that sees the result also adds the entry on success, drops the pending
            // movie and frees the request.
            Frame({{}, 0, 0});
        }
        EXPECT_EQ(board->submitResult, c.result) << c.name;
        EXPECT_EQ(board->state, KvMovieState::Idle) << c.name;
        EXPECT_EQ(board->entryCount, c.entries) << c.name;
        EXPECT_EQ(board->pendingMovie, nullptr) << c.name;
        EXPECT_EQ(FakeHttp().InFlight(), 0) << c.name;
        EXPECT_EQ(board->full, c.entries) << c.name << ": qualifying follows the new entry";
    }
}

}  // namespace
