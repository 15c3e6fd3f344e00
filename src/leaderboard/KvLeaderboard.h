#pragma once
// The leaderboard and replay-movie object of the root object. Recording,
// playback, submission and downloads come with the leaderboard itself; until
// then no movie records or plays.

#include "core/KvFixed.h"
#include "core/KvTypes.h"

struct KvInput;

enum class KvLeaderboardMode : i32 {
    ScoreServer = 1,
    LocalMovies = 0,
    None = 2,
};

struct KvLeaderboard {
    i32 submitResult;          // -1 at construction
    i32 playIndex;             // -1 at construction
    i32 quitCode;              // -1 at construction
    i32 recording;             // 1 while a movie is recorded
    i32 playing;               // 1 while a movie plays
    u32 framesSinceToggle;     // frames since the last recorded input toggle
    i32 enabled;               // leaderboard_enabled
    i32 count;                 // leaderboard_count
    KvLeaderboardMode mode;

    static void Construct(KvLeaderboard* board);
    static void Init(KvLeaderboard* board, i32 enabled, i32 count, KvLeaderboardMode mode);
    static void Update(KvLeaderboard* board, KvFixed dt);
    // The replayed input toggles that are due, while a movie plays.
    static void ApplyInputToggles(KvLeaderboard* board, KvInput* input);
    // The next recorded mouse movement, while a movie plays.
    static void ApplyMouseDelta(KvLeaderboard* board, KvInput* input);
    static void OnLevelChange(KvLeaderboard* board);
    static void OnLevelStart(KvLeaderboard* board);
    static void Shutdown(KvLeaderboard* board);
};
