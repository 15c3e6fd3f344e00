#pragma once
// The leaderboard and replay-movie object of the root object. A leaderboard
// run covers one level: it is recorded as the random seed, every change of
// an input and the mouse movement of every frame at a fixed step of 1/120 s,
// and played back by feeding the same seed and inputs into the same steps.
// A finished run is submitted to the score server (mode 1) or saved as a
// local movie file (mode 0). The entries shown to scripts are kept sorted by
// score, highest first; in server mode they are downloaded at start-up and
// cached in the temporary folder.
//
// Main thread only; the HTTP client's workers are reached through KvHttp.

#include "core/KvFixed.h"
#include "core/KvTypes.h"
#include "leaderboard/KvBitStream.h"

struct KvFileSystem;
struct KvInput;
struct KvLeaderboardPlatform;
struct KvLevel;
struct KvNet;

enum class KvLeaderboardMode : i32 {
    ScoreServer = 1,
    LocalMovies = 0,
    None = 2,
};

enum class KvMovieState : i32 {
    Idle = 0,
    RecordRequested = 1,
    Recording = 2,
    PlaybackRequested = 3,
    Playing = 4,
    Submitting = 5,
    PlaybackFinished = 6,
};

enum class KvDownloadState : i32 {
    None = 0,
    IndexRequested = 1,
    Downloading = 2,
    Failed = 3,
    Ready = 4,
};

// One movie of the leaderboard. Texts and streams are the entry's own copies
// on the C heap.
struct KvLeaderEntry {
    KvLeaderEntry* next;
    i32 score;
    u32 seed;
    u32 inputCount;             // input-state bytes of the movie
    u32 frameCount;
    char16_t* levelName;
    char16_t* headline;
    u32 dataStringCount;
    u32 toggleBytes;
    u32 toggleBits;
    char16_t* dataStrings;      // dataStringCount terminated strings back to back; null without any
    u8* toggleStream;           // null when empty
    u32 mouseBytes;
    u32 mouseBits;
    u8* mouseStream;            // null without a mouse stream
};

// One row of the download table.
struct KvDownloadSlot {
    i32 movie;                  // the server's movie number
    u32 request;                // KvHttp request number, 0 none
    i32 state;                  // 0 waiting, 1 downloading, 2 done
    i32 failed;
};

// What the leaderboard reaches in the rest of the engine; the root object
// fills it when it builds its sub-objects. Null ones read as no input, no
// level, no frame-rate cap, no files and no HTTP.
struct KvLeaderboardHost {
    KvInput* input;                     // key count, and the movie record polling reads and writes
    KvLevel* level;                     // ChangeToLevel and the running level's name
    KvNet* net;                         // the HTTP client's request slots
    KvFileSystem* fileSystem;           // ".\" names and the handle slots for reading
    i32* frameRateCap;                  // the root's cap: 120 from a recording on, -1 from a playback on
    const KvFixed* totalGameTime;       // the root's total game time
    u32 gameIdLow;                      // the packed game's id (pack info words 2 and 3)
    u32 gameIdHigh;
    const KvLeaderboardPlatform* platform;  // null: the system's
};

struct KvLeaderboard {
    static constexpr i32 kMaxLocalMovies = 256;
    static constexpr i32 kMaxInFlight = 2;
    static constexpr i32 kUrlUnits = 129;           // a URL has at most 128 characters
    static constexpr i32 kMaxListedMovies = 4096;   // rows of the server's index taken
    static constexpr u32 kSubmitDelayMs = 100;      // local saves wait this much game time

    i32 submitResult;           // -1 failed or none yet, 0 pending, 1 succeeded
    i32 playIndex;              // position of the movie being played, -1 none
    i32 quitCode;               // -1
    i32 recording;              // 1 while the state is Recording (what polling and the frame clock test)
    i32 playing;                // 1 while the state is Playing
    u32 framesSinceToggle;      // frames since the last stored or replayed input toggle
    i32 enabled;                // leaderboard_enabled
    i32 maximum;                // leaderboard_count: how many entries count
    KvLeaderboardMode mode;

    KvMovieState state;
    char16_t* levelName;        // C heap: the level the recording runs in
    u32 seed;                   // random seed of the run being recorded
    u8* inputStates;            // C heap, inputCount bytes: keys, then the three mouse buttons
    u32 inputCount;
    KvBitStream toggleStream;   // width 4: (gap, input index) pairs
    KvBitStream mouseStream;    // width 3: dx, dy per frame
    u32 frameCount;
    KvLeaderEntry* selected;    // the entry being played
    i32 breakFlag;              // LeaderMovieBreak was called during the run

    KvFixed submitTime;         // total game time when the last submission started
    u8* pendingMovie;           // C heap: the blob (modes 0 and 2) or the packet (mode 1)
    u32 pendingSize;
    KvLeaderEntry* entries;     // highest score first
    i32 entryCount;
    u32 uploadRequest;          // 0 none
    i32 full;                   // 1 once the entry count reached the maximum; never cleared
    i32 qualifyingScore;

    KvDownloadState downloadState;
    u32 indexRequest;           // 0 none
    KvDownloadSlot* downloadTable;  // C heap
    i32 downloadCount;

    KvLeaderboardHost host;

    static void Construct(KvLeaderboard* board);
    // At start-up after the game description: mode, enabled and maximum;
    // the local movies (mode 0) or the server's index (mode 1); installs the
    // leaderboard built-ins.
    static void Init(KvLeaderboard* board, i32 enabled, i32 count, KvLeaderboardMode mode);
    // Once per frame: frame count, submission, downloads.
    static void Update(KvLeaderboard* board, KvFixed dt);
    // While playing: the recorded toggles that are due flip their inputs.
    static void ApplyInputToggles(KvLeaderboard* board, KvInput* input);
    // While playing: the next recorded mouse movement.
    static void ApplyMouseDelta(KvLeaderboard* board, KvInput* input);
    // A level change runs: before the new level loads, and after it started.
    static void OnLevelChange(KvLeaderboard* board);
    static void OnLevelStart(KvLeaderboard* board);
    // Ends a recording, a playback or a submission, back to Idle.
    static void Abort(KvLeaderboard* board);
    static void Shutdown(KvLeaderboard* board);

    // ---- Script operations ----
    static void Record(KvLeaderboard* board, const char16_t* levelName);
    // dataStrings: count terminated strings back to back in units units.
    static void Submit(KvLeaderboard* board, i32 rankingOrdinal, const char16_t* headline,
                       const char16_t* dataStrings, u32 units, u32 count);
    static void Play(KvLeaderboard* board, i32 rank);
    static void MovieBreak(KvLeaderboard* board, const char16_t* levelName);
    static i32 GetCount(KvLeaderboard* board);
    // The entry at rank, or null after logging why.
    static const KvLeaderEntry* RankedEntry(KvLeaderboard* board, i32 rank);
    static i32 Qualifies(const KvLeaderboard* board, i32 rankingOrdinal);
    static i32 LoadCheck(const KvLeaderboard* board);

    // ---- Entries ----
    // A new entry from a movie blob of size bytes, at the head of the list;
    // false (nothing added) when the blob is not a well-formed movie.
    static bool AddEntry(KvLeaderboard* board, const u8* blob, u32 size);
    // Stable: highest score first, equal scores keep their order. Nodes are
    // relinked, so an entry being played stays valid.
    static void SortEntries(KvLeaderboard* board);
    static KvLeaderEntry* EntryAt(KvLeaderboard* board, i32 n);
    static void UpdateQualifying(KvLeaderboard* board);
    static void FreeEntries(KvLeaderboard* board);

    // ---- Files ----
    static void LoadLocalMovies(KvLeaderboard* board);
    // 1 when the movie was saved as the first free ".\intermediate\NNNN.kvmovie.dat", else -1.
    static i32 SaveMovieFile(KvLeaderboard* board, const u8* data, u32 size);
    // The cache file of a movie in out; creates the cache folder when asked.
    // false when there is no temporary folder or the path does not fit.
    static bool CachePath(KvLeaderboard* board, i32 movie, bool createFolder, char16_t* out, i32 count);

    // ---- Download ----
    static void StartDownload(KvLeaderboard* board);
    static void UpdateDownload(KvLeaderboard* board);
    // The accepted index's movies that are not cached, taking the cached ones
    // as entries; -1 when the index is not accepted. movies receives at most
    // capacity numbers.
    static i32 LoadCachedMovies(KvLeaderboard* board, const u8* index, u32 size, i32* movies, i32 capacity);
    // 1 when every row is done.
    static i32 DownloadStep(KvLeaderboard* board);
};

namespace KvLeaderboardBuiltins {
void Install(KvLeaderboard* board);
void Uninstall(KvLeaderboard* board);
}
