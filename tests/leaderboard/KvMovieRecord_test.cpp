// Recording a level run and playing it back through the real input polling:
// every frame's keys, buttons and mouse must come back as they were.

#include "leaderboard/KvLeaderboardTestEnv.h"

#include "leaderboard/KvMovieBlob.h"

namespace {

constexpr u32 kLeft = 0x25;
constexpr u32 kRight = 0x27;
constexpr u32 kJump = 0x20;

// Client pixels at scale 2: (100, 100) reads as game pixel (50, 50).
std::vector<KvFrameInput> Script() {
    std::vector<KvFrameInput> s = {
        {{kLeft}, 100, 100},                // held from the first frame
        {{kLeft, kJump}, 102, 100},
        {{kRight, kJump, 1}, 104, 98},      // three changes in one frame
        {{kRight, 1}, -10, 40},             // the pointer leaves the client area
        {{}, 590, 20},
    };
    for (i32 i = 0; i < 5; ++i) s.push_back({{2}, 300 - 7 * i, 200 + 3 * i});
    for (i32 i = 0; i < 25; ++i) s.push_back({{}, 0, 0});     // a gap of more than one group
    s.push_back({{kJump, 4}, 0, 0});
    s.push_back({{}, 591, 561});
    return s;
}

// Live input during playback, unrelated to the recording.
KvFrameInput Noise(size_t i) {
    return KvFrameInput{{i % 2 == 0 ? kRight : kLeft, 2}, static_cast<i32>(17 * i % 500), 33};
}

TEST_F(LeaderboardTest, RecordedRunPlaysBackFrameByFrame) {
    InitBoard(KvLeaderboardMode::LocalMovies, 10);
    KvLeaderboard::Record(board, u"lv1");
    EXPECT_EQ(board->state, KvMovieState::RecordRequested);

    const std::vector<KvFrameInput> script = Script();
    std::vector<KvInputTrace> recorded;
    for (size_t i = 0; i < script.size(); ++i) {
        recorded.push_back(Frame(script[i]));
        if (i == 0) {
            EXPECT_EQ(board->state, KvMovieState::Recording);
            EXPECT_EQ(board->recording, 1);
            EXPECT_EQ(frameRateCap, 120);
            EXPECT_EQ(KvRandom::seed, kSeed);
            input->movie.mouseUsed = 1;     // as GetMousePosition does
        }
    }
    // The script's own view, checked by hand in a few places.
    EXPECT_EQ(recorded[0].keys, (std::vector<i16>{1, 0, 0}));
    EXPECT_EQ(recorded[0].mouseX, 50);
    EXPECT_EQ(recorded[2].keys, (std::vector<i16>{0, 1, 1}));
    EXPECT_EQ(recorded[2].buttons[0], 1);
    EXPECT_EQ(recorded[3].mouseX, -1);
    EXPECT_EQ(recorded[4].mouseX, 295);
    EXPECT_EQ(recorded[4].mouseY, 10);

    KvLeaderboard::MovieBreak(board, u"menu");
    EXPECT_EQ(board->state, KvMovieState::Recording);
    const char16_t data[] = u"a\0bc";
    KvLeaderboard::Submit(board, 500, u"great run", data, 5, 2);
    EXPECT_EQ(board->state, KvMovieState::Submitting);
    EXPECT_EQ(board->submitResult, 0);
    EXPECT_EQ(input->movie.states, nullptr) << "polling no longer writes to the freed states";

    // 100 ms of game time at 1/60 s: six frames make 99.99999995 ms, which
    // rounds to 100.
    for (i32 i = 0; i < 6; ++i) Frame({{}, 0, 0});
    EXPECT_EQ(board->submitResult, 0);
    Frame({{}, 0, 0});
    EXPECT_EQ(board->submitResult, 1);
    EXPECT_EQ(board->state, KvMovieState::Idle);

    const std::vector<u8> file = ReadFile(Folder() + "/intermediate/0001.kvmovie.dat");
    ASSERT_GE(file.size(), KvMovieBlob::kHeaderBytes);
    u32 w[KvMovieBlob::kWordCount];
    ASSERT_TRUE(KvMovieBlob::Parse(file.data(), static_cast<u32>(file.size()), w));
    EXPECT_EQ(w[KvMovieBlob::kScore], 500u);
    EXPECT_EQ(w[KvMovieBlob::kSeed], kSeed);
    EXPECT_EQ(w[KvMovieBlob::kInputCount], 6u);
    // Update counts before the level change, so the first frame is not counted.
    EXPECT_EQ(w[KvMovieBlob::kFrameCount], script.size() - 1);
    EXPECT_EQ(w[KvMovieBlob::kDataStringCount], 2u);
    EXPECT_NE(w[KvMovieBlob::kMouseBytes], 0u);
    ASSERT_EQ(board->entryCount, 1);
    EXPECT_EQ(LogText(board->entries->headline), "great run");

    KvLeaderboard::Play(board, 0);
    EXPECT_EQ(board->state, KvMovieState::PlaybackRequested);
    EXPECT_EQ(board->playIndex, 0);
    for (size_t i = 0; i < script.size(); ++i) {
        const KvInputTrace played = Frame(Noise(i));
        if (i == 0) {
            EXPECT_EQ(board->state, KvMovieState::Playing);
            EXPECT_EQ(frameRateCap, -1);
            EXPECT_EQ(KvRandom::seed, kSeed);
        }
        EXPECT_EQ(played, recorded[i]) << "frame " << i;
    }
    EXPECT_EQ(board->toggleStream.endFlag, 1) << "every toggle was replayed";

    KvLeaderboard::MovieBreak(board, u"menu");
    EXPECT_EQ(board->state, KvMovieState::PlaybackFinished);
    EXPECT_EQ(board->playIndex, -1);
    Frame({{}, 0, 0});
    EXPECT_EQ(board->state, KvMovieState::Idle);
    EXPECT_EQ(runningLevel, u"menu");
}

TEST_F(LeaderboardTest, RunWithoutMouseKeepsNoMouseStream) {
    InitBoard(KvLeaderboardMode::None, 10);
    KvLeaderboard::Record(board, u"lv2");
    Frame({{}, 10, 10});
    Frame({{kJump}, 12, 10});
    KvLeaderboard::MovieBreak(board, u"menu");
    KvLeaderboard::Submit(board, 3, u"", nullptr, 0, 0);
    ASSERT_NE(board->pendingMovie, nullptr);
    u32 w[KvMovieBlob::kWordCount];
    ASSERT_TRUE(KvMovieBlob::Parse(board->pendingMovie, board->pendingSize, w));
    EXPECT_EQ(w[KvMovieBlob::kMouseBytes], 0u);
    EXPECT_EQ(w[KvMovieBlob::kMouseBits], 0u);
    // Toggles: (gap 1, input 2) at width 4: 0001 then 0010 -> 0x21, 8 bits.
    EXPECT_EQ(w[KvMovieBlob::kToggleBits], 8u);
    ASSERT_EQ(w[KvMovieBlob::kToggleBytes], 1u);
    EXPECT_EQ(board->pendingMovie[w[KvMovieBlob::kToggleOffset]], 0x21);
    // No mode: the movie is dropped, and the result still reads 1.
    for (i32 i = 0; i < 7; ++i) Frame({{}, 0, 0});
    EXPECT_EQ(board->submitResult, 1);
    EXPECT_EQ(board->entryCount, 0);
}

// A movie of another game version: fewer inputs than this game's keys + 3,
// and a toggle that names an input the movie does not have.
TEST_F(LeaderboardTest, DamagedToggleIsSkippedDuringPlayback) {
    InitBoard(KvLeaderboardMode::None, 10);
    KvBitStream s;
    KvBitWriter::Begin(&s, 4);
    for (u32 v : {0u, 1u, 0u, 40u, 2u, 0u}) KvBitWriter::WriteVarUInt(&s, v);
    KvBitWriter::Flush(&s);
    std::vector<u8> toggle(KvBitWriter::TotalBytes(&s));
    KvBitWriter::CopyBytes(&s, toggle.data());
    const u32 bits = KvBitWriter::TotalBits(&s);
    KvBitWriter::Release(&s);
    AddBlob(MakeBlob(9, u"lv1", toggle, bits, 2));
    KvLeaderboard::Play(board, 0);

    const KvInputTrace first = Frame({{}, 0, 0});
    EXPECT_EQ(first.keys, (std::vector<i16>{0, 1, 0})) << "input 1 down; input 40 skipped";
    IdleFrames(1);
    const KvInputTrace third = Frame({{}, 0, 0});
    EXPECT_EQ(third.keys, (std::vector<i16>{1, 1, 0})) << "input 0 flipped after a gap of 2";
    EXPECT_EQ(third.buttons[0], 0) << "inputs beyond the movie's read as up";
}


// Streams of random bytes: playback reads only inside them, every input
// stays 0 or 1, and the stream ends.
TEST_F(LeaderboardTest, RandomStreamsPlayWithoutReadingOutside) {
    InitBoard(KvLeaderboardMode::None, 50);
    u32 state = 99;
    for (i32 movie = 0; movie < 20; ++movie) {
        std::vector<u8> toggle(1 + movie * 3);
        for (u8& b : toggle) {
            state = state * 1103515245u + 12345u;
            b = static_cast<u8>(state >> 16);
        }
        AddBlob(MakeBlob(movie, u"lv1", toggle, static_cast<u32>(toggle.size() * 8), 1 + movie % 9));
    }
    KvLeaderboard::SortEntries(board);
    for (i32 rank = 0; rank < 20; ++rank) {
        KvLeaderboard::Play(board, rank);
        for (i32 f = 0; f < 80; ++f) {
            const KvInputTrace t = Frame({{}, 0, 0});
            for (i16 k : t.keys) EXPECT_TRUE(k == 0 || k == 1);
        }
        EXPECT_EQ(board->state, KvMovieState::Playing);
        KvLeaderboard::Abort(board);
    }
}

}  // namespace
