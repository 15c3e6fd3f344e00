// Server mode: the index of the server's movies, the movies already in the
// temporary folder's cache, and the download of the others, at most two at a
// time. Index and packets come from the network and are checked before use.

#include "leaderboard/KvLeaderboard.h"

#include "core/KvFileSystem.h"
#include "core/KvString.h"
#include "leaderboard/KvLeaderboardInternal.h"
#include "leaderboard/KvLeaderboardPlatform.h"
#include "leaderboard/KvMovieBlob.h"
#include "net/KvHttp.h"

#include <cstdlib>
#include <cstring>

using KvLeaderboardInternal::FreeRequest;
using KvLeaderboardInternal::Platform;
using KvLeaderboardInternal::ReadWholeFile;

namespace {

// The server's absolute URL of path (a format with one %d or none, after
// "/hiscore/<game id>"); false when it would pass 128 characters.
bool ServerUrl(const KvLeaderboard* board, const char16_t* tail, i32 movie, char16_t out[KvLeaderboard::kUrlUnits]) {
    char16_t origin[256];
    KvHttp::ServerOrigin(origin, 256);
    char16_t id[17];
    FormatGameId(board->host.gameIdLow, board->host.gameIdHigh, id);
    char16_t path[64];
    FormatW(path, 64, tail, movie);
    char16_t url[512];
    const i32 units = FormatW(url, 512, u"%s/hiscore/%s/%s", origin, id, path);
    if (units > KvLeaderboard::kUrlUnits - 1) {
        return false;
    }
    CopyW(out, url, KvLeaderboard::kUrlUnits);
    return true;
}

u32 StartGet(KvLeaderboard* board, const char16_t* tail, i32 movie) {
    char16_t url[KvLeaderboard::kUrlUnits];
    if (board->host.net == nullptr || !ServerUrl(board, tail, movie, url)) {
        return 0;
    }
    return KvHttp::StartGet(board->host.net, url);
}

bool StartsWith(const u8* text, u32 size, u32 at, const char* prefix) {
    const u32 n = static_cast<u32>(std::strlen(prefix));
    return at <= size && n <= size - at && std::memcmp(text + at, prefix, n) == 0;
}

// An index is whole when it begins with "~END" or holds "\n~END".
bool IndexAccepted(const u8* index, u32 size) {
    if (StartsWith(index, size, 0, "~END")) {
        return true;
    }
    for (u32 at = 0; at < size; ++at) {
        if (index[at] == '\n' && StartsWith(index, size, at + 1, "~END")) {
            return true;
        }
    }
    return false;
}

// The decimal number at the start of the line [at, end), read like atoi
// (leading blanks and a sign; the rest ignored), clamped to 32 bits.
i32 LineNumber(const u8* text, u32 at, u32 end) {
    while (at < end && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
    bool negative = false;
    if (at < end && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    i64 value = 0;
    while (at < end && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at] - '0');
        if (value > 0x80000000ll) {
            value = 0x80000000ll;
        }
        ++at;
    }
    value = negative ? -value : value;
    if (value > 0x7FFFFFFF) {
        value = 0x7FFFFFFF;
    }
    return static_cast<i32>(value);
}

// Writes a good movie to its cache file; a short write leaves no file.
void WriteCache(KvLeaderboard* board, i32 movie, const u8* blob, u32 size) {
    char16_t path[KvFileSystem::kPathLength];
    if (!KvLeaderboard::CachePath(board, movie, true, path, KvFileSystem::kPathLength)) {
        return;
    }
    const KvLeaderboardPlatform* platform = Platform(board);
    void* file = platform->createAlways(path);
    if (file == nullptr) {
        return;
    }
    const u32 written = platform->write(file, blob, size);
    platform->close(file);
    if (written < size) {
        platform->remove(path);
    }
}

// A row whose request has finished: the packet checked, inflated, cached and added.
void FinishRow(KvLeaderboard* board, KvDownloadSlot* row, KvHttpStatus status) {
    row->state = 2;
    row->failed = 1;
    if (status == KvHttpStatus::Done) {
        u32 size = 0;
        const void* reply = KvHttp::Reply(board->host.net, row->request, &size);
        u32 blobSize = 0;
        u8* blob = reply != nullptr ? KvUploadPacket::Decode(static_cast<const u8*>(reply), size, &blobSize) : nullptr;
        u32 words[KvMovieBlob::kWordCount];
        // Only a well-formed movie is cached, so a bad one is fetched again next time.
        if (blob != nullptr && KvMovieBlob::Parse(blob, blobSize, words)) {
            WriteCache(board, row->movie, blob, blobSize);
            KvLeaderboard::AddEntry(board, blob, blobSize);
            row->failed = 0;
        }
        std::free(blob);
    }
    FreeRequest(board, &row->request);
}

}  // namespace

void KvLeaderboard::StartDownload(KvLeaderboard* board) {
    board->indexRequest = StartGet(board, u"index", 0);
    board->downloadState = board->indexRequest != 0 ? KvDownloadState::IndexRequested : KvDownloadState::Failed;
}

void KvLeaderboard::UpdateDownload(KvLeaderboard* board) {
    if (board->downloadState == KvDownloadState::IndexRequested) {
        const KvHttpStatus status = KvHttp::Status(board->host.net, board->indexRequest);
        if (status == KvHttpStatus::Running) {
            return;
        }
        board->downloadState = KvDownloadState::Failed;
        if (status == KvHttpStatus::Done) {
            u32 size = 0;
            const void* reply = KvHttp::Reply(board->host.net, board->indexRequest, &size);
            i32* movies = static_cast<i32*>(std::malloc(sizeof(i32) * kMaxListedMovies));
            const i32 n = reply != nullptr && movies != nullptr
                              ? LoadCachedMovies(board, static_cast<const u8*>(reply), size, movies, kMaxListedMovies)
                              : -1;
            if (n > 0) {
                board->downloadTable = static_cast<KvDownloadSlot*>(std::calloc(static_cast<size_t>(n),
                                                                                sizeof(KvDownloadSlot)));
                if (board->downloadTable != nullptr) {
                    board->downloadCount = n;
                    for (i32 i = 0; i < n; ++i) {
                        board->downloadTable[i].movie = movies[i];
                    }
                    DownloadStep(board);
                    board->downloadState = KvDownloadState::Downloading;
                }
            } else if (n == 0) {
                SortEntries(board);
                UpdateQualifying(board);
                board->downloadState = KvDownloadState::Ready;
            }
            std::free(movies);
        }
        FreeRequest(board, &board->indexRequest);
    } else if (board->downloadState == KvDownloadState::Downloading) {
        if (DownloadStep(board) != 1) {
            return;
        }
        bool failed = false;
        for (i32 i = 0; i < board->downloadCount; ++i) {
            failed = failed || board->downloadTable[i].failed != 0;
        }
        SortEntries(board);
        // The movies that did arrive count for qualifying either way.
        UpdateQualifying(board);
        board->downloadState = failed ? KvDownloadState::Failed : KvDownloadState::Ready;
        std::free(board->downloadTable);
        board->downloadTable = nullptr;
        board->downloadCount = 0;
    }
}

i32 KvLeaderboard::LoadCachedMovies(KvLeaderboard* board, const u8* index, u32 size, i32* movies, i32 capacity) {
    if (index == nullptr || !IndexAccepted(index, size)) {
        return -1;
    }
    KvFileSystem* fs = board->host.fileSystem;
    i32 count = 0;
    u32 at = 0;
    while (at < size && index[at] != '~') {
        u32 end = at;
        while (end < size && index[end] != '\n') {
            ++end;
        }
        const i32 movie = LineNumber(index, at, end);
        bool cached = false;
        char16_t path[KvFileSystem::kPathLength];
        if (fs != nullptr && CachePath(board, movie, false, path, KvFileSystem::kPathLength)) {
            u32 blobSize = 0;
            u8* blob = ReadWholeFile(fs, path, &blobSize);
            // A damaged cache file counts as not cached and is downloaded again.
            cached = blobSize != 0 && AddEntry(board, blob, blobSize);
            std::free(blob);
        }
        if (!cached && count < capacity) {
            movies[count++] = movie;
        }
        at = end + 1;
    }
    return count;
}

i32 KvLeaderboard::DownloadStep(KvLeaderboard* board) {
    i32 inFlight = 0;
    i32 result = 1;
    for (i32 i = 0; i < board->downloadCount && inFlight < kMaxInFlight; ++i) {
        KvDownloadSlot* row = &board->downloadTable[i];
        if (row->state == 0) {
            row->request = StartGet(board, u"movie_%d", row->movie);
            if (row->request != 0) {
                row->state = 1;
                inFlight += 1;
                result = 0;
            } else {
                row->state = 2;
                row->failed = 1;
            }
        } else if (row->state == 1) {
            const KvHttpStatus status = KvHttp::Status(board->host.net, row->request);
            if (status == KvHttpStatus::Running) {
                inFlight += 1;
                result = 0;
            } else {
                FinishRow(board, row, status);
            }
        }
    }
    // Rows not reached this pass may still wait.
    for (i32 i = 0; i < board->downloadCount && result == 1; ++i) {
        if (board->downloadTable[i].state != 2) {
            result = 0;
        }
    }
    return result;
}
