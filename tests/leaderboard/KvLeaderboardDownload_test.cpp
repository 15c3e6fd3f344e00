// Server mode: the index, the cache in the temporary folder and the movie
// downloads with at most two requests running.

#include "leaderboard/KvLeaderboardTestEnv.h"

#include <cstdlib>

#include "leaderboard/KvMovieBlob.h"

namespace {

// Plays the score server's side of a download by hand: a test starts the board in server mode,
// answers the index, then answers the movie requests, and looks at the board after each frame.
// Finishing a request only marks the fake's slot, so the board reacts in the update of the next
// Frame. Movies already in the cache must be written before the index is served, because they are
// looked up while the index is parsed. The address joins the fake server origin with the fixture's
// game id, high half first: 01234567, then 89abcdef.
const std::u16string kIndexUrl = u"http://127.0.0.1/hiscore/0123456789abcdef/index";

std::u16string MovieUrl(i32 n) {
    std::u16string url = u"http://127.0.0.1/hiscore/0123456789abcdef/movie_";
    for (char c : std::to_string(n)) url.push_back(static_cast<char16_t>(c));
    return url;
}

// Wraps a blob as the server would send it, with the same game id halves the fixture gives the
// board. Build hands over a buffer that is released with free, so the bytes are copied out first.
std::vector<u8> Packet(const std::vector<u8>& blob) {
    u32 size = 0;
    u8* p = KvUploadPacket::Build(blob.data(), static_cast<u32>(blob.size()), 0, 0x89abcdef, 0x01234567, &size);
    std::vector<u8> out(p, p + size);
    std::free(p);
    return out;
}

class DownloadTest : public LeaderboardTest {
protected:
    // Must name the same place as the temporary folder the test platform reports, here as a host
    // path with forward slashes.
    std::string Cache(i32 n) const { return Folder() + "/temp/ZarnokGameData/mov" + std::to_string(n) + ".bin"; }
    // The fixture makes only the temp folder, so the cache folder below it is created here; mkdir
    // -p also accepts one that exists.
    void CacheMovie(i32 n, const std::vector<u8>& blob) {
        const std::string dir = Folder() + "/temp/ZarnokGameData";
        std::system(("mkdir -p '" + dir + "'").c_str());
        WriteFile(Cache(n), blob);
    }
    // Answers the index and runs the one frame in which the board parses it and starts the first
    // downloads. A failed assertion ends only this helper, not the calling test.
    void ServeIndex(const std::string& text) {
        const u32 request = FakeHttp().Find(kIndexUrl);
        ASSERT_NE(request, 0u);
        const std::vector<u8> body = Bytes(text);
        FakeHttp().Finish(request, KvHttpStatus::Done, &body);
        Frame({{}, 0, 0});
    }
    // Runs no frame, so a test can finish several movies and let one update see them together. A
    // null packet means a request that ended without a reply.
    void ServeMovie(i32 n, const std::vector<u8>* packet, KvHttpStatus status = KvHttpStatus::Done) {
        const u32 request = FakeHttp().Find(MovieUrl(n));
        ASSERT_NE(request, 0u) << "movie " << n << " is being downloaded";
        FakeHttp().Finish(request, status, packet);
    }
};

TEST_F(DownloadTest, IndexOfNoMoviesIsReadyAtOnce) {
    InitBoard(KvLeaderboardMode::ScoreServer, 5);
    EXPECT_EQ(board->downloadState, KvDownloadState::IndexRequested);
    ASSERT_EQ(FakeHttp().gets.size(), 1u);
    EXPECT_EQ(FakeHttp().gets[0], kIndexUrl);
    // The index request is still running here, so this update must leave the load check at 0.
    Frame({{}, 0, 0});
    EXPECT_EQ(KvLeaderboard::LoadCheck(board), 0) << "waiting for the index";
    ServeIndex("~END");
    EXPECT_EQ(board->downloadState, KvDownloadState::Ready);
    EXPECT_EQ(KvLeaderboard::LoadCheck(board), 1);
    EXPECT_EQ(board->indexRequest, 0u);
    EXPECT_EQ(board->entryCount, 0);
}

struct IndexCase {
    const char* name;
    std::string index;
    // Otherwise the number of movies left to download, which are listed in movies.
    i32 result;                 // -1 refused
    std::vector<i32> movies;
};

TEST_F(DownloadTest, IndexParsingTable) {
    CacheMovie(5, MakeBlob(55, u"lv1", {}, 0));
    // The length is given because a plain C string would stop at the NUL: 3, newline, NUL and the
    // four characters of ~END make 7.
    const std::string withNul("3\n\0~END", 7);
    // Only a ~ in the first column ends the list: " ~7" starts with a space and so reads as the
    // number 0, while "~note" stops the list before 7. Movie 5 is cached and therefore missing
    // from the expected downloads.
    const IndexCase kCases[] = {
        {"only the end line", "~END", 0, {}},
        {"5 cached, 3 not", "3\n5\n~END", 1, {3}},
        {"cut before the end line", "3\n5\n~EN", -1, {}},
        {"no end line at all", "3\n5\n", -1, {}},
        {"CRLF lines", "3\r\n5\r\n~END\r\n", 1, {3}},
        {"garbage line reads as 0", "abc\n ~7\n~END", 2, {0, 0}},
        {"numbers with signs and text", "-4 x\n+12junk\n~END", 2, {-4, 12}},
        {"a NUL before the end line", withNul, -1, {}},
        {"an early ~ line ends the list", "3\n~note\n7\n~END", 1, {3}},
    };
    for (const IndexCase& c : kCases) {
        // A case that lists movie 5 adds it from the cache, so the list is emptied before the next
        // case.
        KvLeaderboard::FreeEntries(board);
        // Sized to the text with no terminator behind it, so the parser has to go by the length it
        // is given.
        std::vector<u8> exact(c.index.begin(), c.index.end());
        i32 movies[8] = {};
        const i32 n = KvLeaderboard::LoadCachedMovies(board, exact.data(), static_cast<u32>(exact.size()), movies, 8);
        EXPECT_EQ(n, c.result) << c.name;
        // A refused index returns -1, which would make an invalid range of movies + n.
        if (n >= 0) {
            EXPECT_EQ(std::vector<i32>(movies, movies + n), c.movies) << c.name;
        }
    }
    KvLeaderboard::FreeEntries(board);
    const std::string five = "3\n5\n~END";
    i32 movies[8];
    KvLeaderboard::LoadCachedMovies(board, reinterpret_cast<const u8*>(five.data()), 8, movies, 8);
    ASSERT_EQ(board->entryCount, 1);
    // The score 55 differs from the movie number 5, so it can only come from the blob.
    EXPECT_EQ(board->entries->score, 55) << "movie 5 came from the cache";
}

TEST_F(DownloadTest, AtMostTwoDownloadsRunAndGoodMoviesAreCached) {
    InitBoard(KvLeaderboardMode::ScoreServer, 2);
    ServeIndex("3\n4\n8\n~END");
    EXPECT_EQ(board->downloadState, KvDownloadState::Downloading);
    EXPECT_EQ(FakeHttp().InFlight(), 2);
    EXPECT_EQ(FakeHttp().Find(MovieUrl(8)), 0u) << "the third waits";

    const std::vector<u8> four = Packet(MakeBlob(40, u"lv1", {0x21}, 8));
    // Movie 4 finishes before movie 3, so the freed slot must be refilled out of order: 3 and 8
    // run next.
    ServeMovie(4, &four);
    Frame({{}, 0, 0});
    EXPECT_EQ(FakeHttp().InFlight(), 2) << "a finished row lets the third start";
    EXPECT_NE(FakeHttp().Find(MovieUrl(8)), 0u);
    EXPECT_EQ(board->entryCount, 1);

    const std::vector<u8> three = Packet(MakeBlob(30, u"lv2", {}, 0));
    const std::vector<u8> eight = Packet(MakeBlob(80, u"lv1", {}, 0));
    ServeMovie(3, &three);
    ServeMovie(8, &eight);
    Frame({{}, 0, 0});
    EXPECT_EQ(board->downloadState, KvDownloadState::Ready);
    EXPECT_EQ(Scores(), (std::vector<i32>{80, 40, 30}));
    EXPECT_EQ(board->full, 1);
    // With two places the second best of 80, 40, 30 sets the bar, although all three entries stay
    // in the list.
    EXPECT_EQ(board->qualifyingScore, 40);
    EXPECT_EQ(board->downloadTable, nullptr);
    u32 blobSize = 0;
    // The cache holds the decoded blob, not the packet that came over the network.
    u8* blob = KvUploadPacket::Decode(four.data(), static_cast<u32>(four.size()), &blobSize);
    EXPECT_EQ(ReadFile(Cache(4)), std::vector<u8>(blob, blob + blobSize));
    std::free(blob);

    // A second run of the program finds every movie in the cache.
    KvLeaderboard::Shutdown(board);
    KvLeaderboard::Construct(board);
    // Set by hand so that the second run starts from an empty, open board.
    board->entries = nullptr;
    board->entryCount = 0;
    board->full = 0;
    // Replaced only after Shutdown, which still frees requests in the old fake. The new one counts
    // the second run's requests alone.
    FakeHttp() = KvFakeHttp{};
    InitBoard(KvLeaderboardMode::ScoreServer, 2);
    ServeIndex("3\n4\n8\n~END");
    EXPECT_EQ(board->downloadState, KvDownloadState::Ready);
    EXPECT_EQ(FakeHttp().gets.size(), 1u) << "no movie downloads";
    EXPECT_EQ(Scores(), (std::vector<i32>{80, 40, 30}));
}

TEST_F(DownloadTest, FailedRowsFailTheDownloadButKeepTheGoodMovies) {
    InitBoard(KvLeaderboardMode::ScoreServer, 5);
    ServeIndex("1\n2\n~END");
    std::vector<u8> offByOne = Packet(MakeBlob(10, u"lv1", {}, 0));
    offByOne.push_back('\n');   // a trailing newline breaks the size check
    const std::vector<u8> good = Packet(MakeBlob(20, u"lv1", {}, 0));
    ServeMovie(1, &offByOne);
    ServeMovie(2, &good);
    // One update sees both results: the bad row decides the state, yet the good movie is still
    // added and cached.
    Frame({{}, 0, 0});
    EXPECT_EQ(board->downloadState, KvDownloadState::Failed);
    EXPECT_EQ(KvLeaderboard::LoadCheck(board), -1);
    EXPECT_EQ(Scores(), (std::vector<i32>{20}));
    EXPECT_FALSE(FileExists(Cache(1))) << "a bad packet is not cached";
    EXPECT_TRUE(FileExists(Cache(2)));
}

TEST_F(DownloadTest, DamagedCacheFileIsDownloadedAgain) {
    CacheMovie(6, Bytes("not a movie at all, but longer than a header will be....................."));
    InitBoard(KvLeaderboardMode::ScoreServer, 5);
    ServeIndex("6\n~END");
    ASSERT_EQ(board->downloadState, KvDownloadState::Downloading);
    const std::vector<u8> six = Packet(MakeBlob(60, u"lv1", {}, 0));
    ServeMovie(6, &six);
    Frame({{}, 0, 0});
    EXPECT_EQ(board->downloadState, KvDownloadState::Ready);
    EXPECT_EQ(Scores(), (std::vector<i32>{60}));
    u32 w[KvMovieBlob::kWordCount];
    const std::vector<u8> cached = ReadFile(Cache(6));
    EXPECT_TRUE(KvMovieBlob::Parse(cached.data(), static_cast<u32>(cached.size()), w)) << "the cache file was replaced";
}

struct IndexFailCase {
    const char* name;
    KvHttpStatus status;
    // Tells a missing reply from a reply with an empty text.
    bool reply;
    std::string text;
};

TEST_F(DownloadTest, IndexFailuresTable) {
    const IndexFailCase kCases[] = {
        {"request failed", KvHttpStatus::Failed, false, ""},
        {"done without a reply", KvHttpStatus::Done, false, ""},
        {"reply cut off", KvHttpStatus::Done, true, "1\n2\n~E"},
    };
    for (const IndexFailCase& c : kCases) {
        // Shutdown comes before the fake is replaced, so requests are freed in the fake that
        // handed them out.
        KvLeaderboard::Shutdown(board);
        FakeHttp() = KvFakeHttp{};
        InitBoard(KvLeaderboardMode::ScoreServer, 5);
        const std::vector<u8> body = Bytes(c.text);
        FakeHttp().Finish(FakeHttp().Find(kIndexUrl), c.status, c.reply ? &body : nullptr);
        Frame({{}, 0, 0});
        EXPECT_EQ(board->downloadState, KvDownloadState::Failed) << c.name;
        EXPECT_EQ(FakeHttp().gets.size(), 1u) << c.name << ": no movie requested";
        EXPECT_EQ(board->indexRequest, 0u) << c.name;
    }
    // No free request slot for the index.
    KvLeaderboard::Shutdown(board);
    FakeHttp() = KvFakeHttp{};
    // With no slot to take, the start returns 0 and Init itself ends in Failed, without a frame.
    FakeHttp().slotLimit = 0;
    InitBoard(KvLeaderboardMode::ScoreServer, 5);
    EXPECT_EQ(board->downloadState, KvDownloadState::Failed);
}

TEST_F(DownloadTest, NoFreeSlotFailsTheRowAndShutdownFreesRunningRequests) {
    InitBoard(KvLeaderboardMode::ScoreServer, 5);
    FakeHttp().slotLimit = 2;     // the index holds one of them until it is freed
    ServeIndex("1\n2\n3\n~END");
    // The index still holds its slot while the first pass starts the rows:
    // movie 1 gets the other slot, movies 2 and 3 find none and fail.
    EXPECT_EQ(FakeHttp().InFlight(), 1);
    EXPECT_EQ(board->downloadTable[1].failed, 1);
    EXPECT_EQ(board->downloadTable[2].failed, 1);
    // A failed row does not settle the state while another is running: movie 1 keeps it at
    // Downloading.
    Frame({{}, 0, 0});
    EXPECT_EQ(board->downloadState, KvDownloadState::Downloading);
    EXPECT_EQ(FakeHttp().InFlight(), 1);
    // Shutdown in the middle frees the running request (checked in TearDown).
}

}  // namespace
