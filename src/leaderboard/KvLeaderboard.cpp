// The record and playback state machine, submission, the entry list and the
// local movie files. The server's index and movie downloads are in
// KvLeaderboardDownload.cpp, the script built-ins in KvLeaderboardBuiltins.cpp.

#include "leaderboard/KvLeaderboard.h"

#include "core/KvFileSystem.h"
#include "core/KvString.h"
#include "input/KvInput.h"
#include "leaderboard/KvLeaderboardInternal.h"
#include "leaderboard/KvLeaderboardPlatform.h"
#include "leaderboard/KvMovieBlob.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelList.h"
#include "net/KvHttp.h"
#include "script/runtime/KvScriptLog.h"

#include <cstdlib>
#include <cstring>

using KvLeaderboardInternal::FreeRequest;
using KvLeaderboardInternal::Platform;
using KvLeaderboardInternal::ReadWholeFile;

namespace {

// Runs one movie at a time through the board's state. Recording goes from Record to
// RecordRequested; OnLevelChange picks the random seed, OnLevelStart opens the streams, and after
// MovieBreak, Submit turns them into a blob that Update uploads or saves. Playback goes from Play
// to PlaybackRequested, then through the same two level hooks with the entry's seed and streams,
// until MovieBreak ends it. Both directions share inputStates, the two stream records and the
// input's movie record, so one must be torn down before the other starts. Entries form a linked
// list that is ranked only after SortEntries.
constexpr char16_t kUploadToken[] = u"~KvUploadReply~:1";

// Keeps the recording and playing flags in step with the state, so the state should be changed
// through here and not set directly.
void SetState(KvLeaderboard* board, KvMovieState state) {
    board->state = state;
    board->recording = state == KvMovieState::Recording ? 1 : 0;
    board->playing = state == KvMovieState::Playing ? 1 : 0;
}

// Fits the bit writer to the movie record's function pointer; stream must be a KvBitStream that
// Begin has prepared.
void WriteToStream(void* stream, u32 value) {
    KvBitWriter::WriteVarUInt(static_cast<KvBitStream*>(stream), value);
}

// Copies the text with its terminator and gives an empty string for null. Null comes back only
// when the heap is exhausted; the caller frees the copy.
char16_t* CopyText(const char16_t* text) {
    if (text == nullptr) {
        text = u"";
    }
    const size_t bytes = (static_cast<size_t>(LengthW(text)) + 1) * sizeof(char16_t);
    char16_t* copy = static_cast<char16_t*>(std::malloc(bytes));
    if (copy != nullptr) {
        std::memcpy(copy, text, bytes);
    }
    return copy;
}

// Points polling at the input-state bytes; recording also gives it the
// streams to write to.
void AttachInput(KvLeaderboard* board, bool record) {
    KvInput* input = board->host.input;
    if (input == nullptr) {
        return;
    }
    KvInputMovie& movie = input->movie;
    movie.states = board->inputStates;
    // A failed allocation of the states gives a count of 0, so the count does not promise bytes
    // that are not there.
    movie.stateCount = board->inputStates != nullptr ? board->inputCount : 0;
    // Recorder and player both start from -1, -1. The stream holds steps and no absolute
    // positions, so a different start would shift the whole replay.
    movie.mouseX = -1;
    movie.mouseY = -1;
    movie.toggleStream = record ? &board->toggleStream : nullptr;
    movie.mouseStream = record ? &board->mouseStream : nullptr;
    movie.writeVarUInt = record ? WriteToStream : nullptr;
    if (record) {
        // Starts each recording with the mouse counted as unused; Submit leaves the mouse stream
        // out if this is still 0.
        movie.mouseUsed = 0;
    }
}

// Clears the pointers into the board, which would otherwise dangle once the states and streams are
// freed.
void DetachInput(KvLeaderboard* board) {
    KvInput* input = board->host.input;
    if (input == nullptr) {
        return;
    }
    KvInputMovie& movie = input->movie;
    movie.states = nullptr;
    movie.stateCount = 0;
    movie.toggleStream = nullptr;
    movie.mouseStream = nullptr;
    movie.writeVarUInt = nullptr;
}

void FreeInputStates(KvLeaderboard* board) {
    // The input still points at these bytes, so it is detached before they are freed.
    DetachInput(board);
    std::free(board->inputStates);
    board->inputStates = nullptr;
}

// Ends a recording and frees its chunks and states. Submit calls it only after copying the streams
// out.
void DiscardRecording(KvLeaderboard* board) {
    KvBitWriter::Release(&board->toggleStream);
    KvBitWriter::Release(&board->mouseStream);
    FreeInputStates(board);
}

// The bit readers borrow their bytes from the selected entry, so there are no stream chunks to
// free; dropping the selection is enough.
void EndPlayback(KvLeaderboard* board) {
    FreeInputStates(board);
    board->playIndex = -1;
    board->selected = nullptr;
}

void FreePending(KvLeaderboard* board) {
    std::free(board->pendingMovie);
    board->pendingMovie = nullptr;
    board->pendingSize = 0;
}

// Gives 0 when there is no level object as well as when the change is refused; callers treat both
// as no level change coming.
i32 ChangeLevelTo(KvLeaderboard* board, const char16_t* name) {
    return board->host.level != nullptr ? ChangeToLevel(board->host.level, name) : 0;
}

u32 KeyCount(const KvLeaderboard* board) {
    const KvInput* input = board->host.input;
    return input != nullptr && input->keyCount > 0 ? static_cast<u32>(input->keyCount) : 0;
}

bool ValidRank(const KvLeaderboard* board, i32 rank) {
    // The list may hold more entries than the board has places, so both limits count: with 12
    // entries and a maximum of 10, rank 9 is the last valid one.
    return rank >= 0 && rank < board->entryCount && rank < board->maximum;
}

// Whole milliseconds of game time since the submission started, rounded.
i64 MsSinceSubmit(const KvLeaderboard* board) {
    if (board->host.totalGameTime == nullptr) {
        return 0;
    }
    const KvFixed elapsed = FixedSubByValue(*board->host.totalGameTime, board->submitTime);
    if (elapsed.whole < 0) {
        return 0;
    }
    // From here on the fraction is dropped, because raw * 1000 would overflow 64 bits once whole
    // reaches about 4.29 million.
    if (elapsed.whole >= 1000000) {
        return static_cast<i64>(elapsed.whole) * 1000;
    }
    // Joins the parts into a 32.32 number; adding half a unit before the shift rounds to the
    // nearest. 1 whole with fraction 0x80000000 gives 1500.
    const u64 raw = (static_cast<u64>(elapsed.whole) << 32) | elapsed.fraction;
    return static_cast<i64>((raw * 1000 + 0x80000000u) >> 32);
}

// Whether the UTF-16 reply of bytes holds the upload token.
bool ReplyHasToken(const void* reply, u32 bytes) {
    if (reply == nullptr) {
        return false;
    }
    const u32 units = bytes / 2;
    const u32 tokenUnits = sizeof(kUploadToken) / sizeof(char16_t) - 1;
    const u8* text = static_cast<const u8*>(reply);
    // Adding on the left avoids an unsigned wrap when the reply is shorter than the token. An odd
    // last byte is ignored by the halving above.
    for (u32 at = 0; at + tokenUnits <= units; ++at) {
        u32 k = 0;
        while (k < tokenUnits) {
            char16_t c;
            // Copied byte by byte, since nothing here guarantees that the reply is aligned for
            // char16_t.
            std::memcpy(&c, text + 2 * (at + k), 2);
            if (c != kUploadToken[k]) {
                break;
            }
            ++k;
        }
        if (k == tokenUnits) {
            return true;
        }
    }
    return false;
}

// A copy of bytes of the blob at offset, null for none.
u8* CopyPart(const u8* blob, u32 offset, u32 bytes, bool* failed) {
    // Null means either an empty part or a failed allocation, and failed tells them apart. It is
    // only ever raised, so one flag can serve several calls. The range is not checked here: offset
    // and bytes must lie within the blob.
    if (bytes == 0) {
        return nullptr;
    }
    u8* copy = static_cast<u8*>(std::malloc(bytes));
    if (copy == nullptr) {
        *failed = true;
        return nullptr;
    }
    std::memcpy(copy, blob + offset, bytes);
    return copy;
}

// Also takes a partly filled entry, since freeing null does nothing. It does not unlink the entry,
// so the caller must have read next before.
void FreeEntry(KvLeaderEntry* entry) {
    std::free(entry->levelName);
    std::free(entry->headline);
    std::free(entry->dataStrings);
    std::free(entry->toggleStream);
    std::free(entry->mouseStream);
    std::free(entry);
}

// names is one block of capacity fixed-length paths, allocated and freed by LoadLocalMovies.
struct NameList {
    char16_t (*names)[KvFileSystem::kPathLength];
    i32 count;
    i32 capacity;
};

void CollectName(void* context, const char16_t* name) {
    NameList* list = static_cast<NameList*>(context);
    // Names beyond the capacity are dropped without notice.
    if (list->count < list->capacity) {
        CopyW(list->names[list->count++], name, KvFileSystem::kPathLength);
    }
}

}  // namespace

u8* KvLeaderboardInternal::ReadWholeFile(KvFileSystem* fs, const char16_t* name, u32* size) {
    *size = 0;
    const i32 slot = KvFileSystem::OpenRead(fs, name);
    if (slot == 0) {
        return nullptr;
    }
    const u32 bytes = KvFileSystem::Size(fs, slot);
    u8* data = nullptr;
    // An empty file, one above kMaxBytes, a failed allocation and a short read all end as null
    // with size 0. On success the caller frees the data.
    if (bytes > 0 && bytes <= KvMovieBlob::kMaxBytes) {
        data = static_cast<u8*>(std::malloc(bytes));
        if (data != nullptr && KvFileSystem::Read(fs, slot, data, bytes) != bytes) {
            std::free(data);
            data = nullptr;
        }
    }
    KvFileSystem::Close(fs, slot);
    if (data != nullptr) {
        *size = bytes;
    }
    return data;
}

void KvLeaderboard::Construct(KvLeaderboard* board) {
    // Sets only the members whose start value is not zero; 0 would mean a submission under way for
    // submitResult and the top rank for playIndex.
    board->submitResult = -1;
    board->playIndex = -1;
    board->quitCode = -1;
}

void KvLeaderboard::Init(KvLeaderboard* board, i32 enabled, i32 count, KvLeaderboardMode mode) {
    board->enabled = enabled;
    board->maximum = count > 0 ? count : 0;
    board->mode = mode;
    board->downloadState = KvDownloadState::None;
    KvLeaderboardBuiltins::Install(board);
    if (mode == KvLeaderboardMode::LocalMovies) {
        LoadLocalMovies(board);
    } else if (mode == KvLeaderboardMode::ScoreServer) {
        StartDownload(board);
    }
}

void KvLeaderboard::Update(KvLeaderboard* board, KvFixed dt) {
    // Counted before the submission is handled. For a recording this number goes into the blob as
    // frameCount.
    if (board->state == KvMovieState::Recording || board->state == KvMovieState::Playing) {
        board->frameCount += 1;
    }
    if (board->state == KvMovieState::Submitting) {
        if (board->mode == KvLeaderboardMode::ScoreServer) {
            KvNet* net = board->host.net;
            // A request of 0 means the upload has not started. One call starts it and later calls
            // poll it; if it cannot start, the submission fails at once.
            if (board->uploadRequest == 0) {
                board->uploadRequest =
                    net != nullptr ? KvHttp::StartPost(net, board->pendingMovie, board->pendingSize) : 0;
                if (board->uploadRequest == 0) {
                    board->submitResult = -1;
                    FreePending(board);
                    SetState(board, KvMovieState::Idle);
                }
            } else if (KvHttp::Status(net, board->uploadRequest) != KvHttpStatus::Running) {
                u32 replySize = 0;
                const void* reply = KvHttp::Reply(net, board->uploadRequest, &replySize);
                // Only the token in the reply counts as success; a request that finished with any
                // other reply sets -1.
                if (ReplyHasToken(reply, replySize)) {
                    board->submitResult = 1;
                    u32 blobSize = 0;
                    // pendingMovie holds the upload packet in this mode, so the blob is taken out
                    // of it again. The new movie then joins the list without another download, and
                    // submitResult stays 1 even if adding it fails.
                    u8* blob = KvUploadPacket::Decode(board->pendingMovie, board->pendingSize, &blobSize);
                    if (blob != nullptr && AddEntry(board, blob, blobSize)) {
                        SortEntries(board);
                        UpdateQualifying(board);
                    }
                    std::free(blob);
                } else {
                    board->submitResult = -1;
                }
                FreeRequest(board, &board->uploadRequest);
                FreePending(board);
                SetState(board, KvMovieState::Idle);
            }
        } else if (MsSinceSubmit(board) >= kSubmitDelayMs) {
            // Without a server the result is held back until kSubmitDelayMs of game time has
            // passed. Modes other than LocalMovies then report success without storing anything.
            board->submitResult = 1;
            if (board->mode == KvLeaderboardMode::LocalMovies) {
                board->submitResult = SaveMovieFile(board, board->pendingMovie, board->pendingSize);
                // The list is rebuilt from the files, so the new movie gets in by being read back.
                // LoadLocalMovies appends to what is there, so the old entries have to go first or
                // each would appear twice.
                FreeEntries(board);
                LoadLocalMovies(board);
            }
            FreePending(board);
            SetState(board, KvMovieState::Idle);
        }
    }
    UpdateDownload(board);
}

void KvLeaderboard::ApplyInputToggles(KvLeaderboard* board, KvInput* input) {
    KvBitStream* stream = &board->toggleStream;
    u32 gap = 0;
    // The stream is pairs of a frame gap and an input index. With 5, 2, 0, 7, input 2 flips once
    // the counter reaches 5; the counter restarts at 0, so the gap of 0 is due at once and input 7
    // flips in the same call. Peek leaves a gap that is not yet due in the stream for a later
    // call.
    while (KvBitReader::Peek(stream, &gap) && gap <= board->framesSinceToggle) {
        KvBitReader::Read(stream, &gap);
        board->framesSinceToggle = 0;
        u32 index = 0;
        if (!KvBitReader::Read(stream, &index)) {
            break;
        }
        // A damaged movie may name an input it does not have.
        if (board->inputStates != nullptr && index < board->inputCount) {
            // A toggle carries no value, it just inverts the byte, so the states must start at 0
            // as in the recording.
            board->inputStates[index] ^= 1;
        }
    }
}

void KvLeaderboard::ApplyMouseDelta(KvLeaderboard* board, KvInput* input) {
    KvBitStream* stream = &board->mouseStream;
    // A movie without mouse data keeps the pointer at -1, -1; after the end of the stream it rests
    // where the last step left it.
    if (input == nullptr || stream->byteCount == 0 || stream->endFlag != 0) {
        return;
    }
    u32 dx = 0;
    u32 dy = 0;
    // Both steps are read before either is applied, so a pair cut short moves neither axis.
    if (!KvBitReader::Read(stream, &dx) || !KvBitReader::Read(stream, &dy)) {
        return;
    }
    // Undoes FoldSign of the mouse polling: 22 gives 11 and 7 gives -3. From -1, a step of 11
    // leads to 10.
    auto decode = [](u32 v) -> i64 { return (v & 1) != 0 ? -static_cast<i64>(v >> 1) : static_cast<i64>(v >> 1); };
    // The sum is made in 64 bits and cut to 32, so a damaged movie wraps around and cannot
    // overflow a signed integer.
    input->movie.mouseX = static_cast<i32>(static_cast<u32>(input->movie.mouseX + decode(dx)));
    input->movie.mouseY = static_cast<i32>(static_cast<u32>(input->movie.mouseY + decode(dy)));
}

void KvLeaderboard::OnLevelChange(KvLeaderboard* board) {
    switch (board->state) {
    case KvMovieState::RecordRequested:
        // The seed is kept on the board as well, because Submit stores it in the movie and a
        // replay has to start from the same one.
        board->seed = Platform(board)->counterLow();
        KvRandom::seed = board->seed;
        break;
    case KvMovieState::PlaybackRequested: {
        const KvLeaderEntry* entry = board->selected;
        if (entry == nullptr) {
            EndPlayback(board);
            SetState(board, KvMovieState::Idle);
            break;
        }
        // The group widths 4 and 3 must match those OnLevelStart gives the writers. The readers
        // point into the entry, which therefore has to stay alive until EndPlayback.
        KvBitReader::Open(&board->toggleStream, entry->toggleStream, static_cast<i32>(entry->toggleBytes),
                          static_cast<i32>(entry->toggleBits), 4);
        KvBitReader::Open(&board->mouseStream, entry->mouseStream, static_cast<i32>(entry->mouseBytes),
                          static_cast<i32>(entry->mouseBits), 3);
        KvRandom::seed = entry->seed;
        break;
    }
    case KvMovieState::PlaybackFinished:
        SetState(board, KvMovieState::Idle);
        break;
    case KvMovieState::Recording:
    case KvMovieState::Playing:
    case KvMovieState::Submitting:
        // A level change during a run ends it. The change asked for by MovieBreak does not come
        // here, since playback has moved on to PlaybackFinished or Idle by then.
        Abort(board);
        break;
    case KvMovieState::Idle:
        break;
    }
}

void KvLeaderboard::OnLevelStart(KvLeaderboard* board) {
    if (board->state == KvMovieState::RecordRequested) {
        std::free(board->levelName);
        const KvLevel* level = board->host.level;
        board->levelName = CopyText(level != nullptr ? level->currentLevelName : nullptr);
        // Three inputs follow the keys for the mouse buttons, in the numbering PollMouse uses.
        board->inputCount = KeyCount(board) + 3;
        std::free(board->inputStates);
        board->inputStates = static_cast<u8*>(std::calloc(board->inputCount, 1));
        board->framesSinceToggle = 0;
        KvBitWriter::Begin(&board->toggleStream, 4);
        KvBitWriter::Begin(&board->mouseStream, 3);
        // Comes after the allocation and both Begin calls, because it hands the input the states
        // and the streams to write to.
        AttachInput(board, true);
        board->frameCount = 0;
        // A break from before this run must not count; Submit demands one made during the
        // recording.
        board->breakFlag = 0;
        if (board->host.frameRateCap != nullptr) {
            *board->host.frameRateCap = 120;
        }
        SetState(board, KvMovieState::Recording);
    } else if (board->state == KvMovieState::PlaybackRequested) {
        // selected is set here, since OnLevelChange falls back to Idle when it is null. That call
        // must come first, as it also opens the streams read below.
        board->inputCount = board->selected->inputCount;
        std::free(board->inputStates);
        // At least one byte is asked for, because calloc of nothing may return null.
        board->inputStates = static_cast<u8*>(std::calloc(board->inputCount > 0 ? board->inputCount : 1, 1));
        board->framesSinceToggle = 0;
        AttachInput(board, false);
        // Applied once up front so that toggles with a gap of 0 and the first mouse step are in
        // place before the first poll. AttachInput has to precede this, as it resets the position
        // the step starts from.
        ApplyInputToggles(board, board->host.input);
        ApplyMouseDelta(board, board->host.input);
        board->frameCount = 0;
        if (board->host.frameRateCap != nullptr) {
            *board->host.frameRateCap = -1;
        }
        SetState(board, KvMovieState::Playing);
    }
}

void KvLeaderboard::Abort(KvLeaderboard* board) {
    switch (board->state) {
    case KvMovieState::Recording:
        DiscardRecording(board);
        break;
    case KvMovieState::PlaybackRequested:
    case KvMovieState::Playing:
        EndPlayback(board);
        break;
    case KvMovieState::Submitting:
        FreeRequest(board, &board->uploadRequest);
        FreePending(board);
        board->submitResult = -1;
        break;
    // RecordRequested holds no resources yet and stays requested; Idle and PlaybackFinished have
    // nothing to end.
    default:
        return;
    }
    SetState(board, KvMovieState::Idle);
}

void KvLeaderboard::Shutdown(KvLeaderboard* board) {
    // Goes first because a playback reads bytes owned by the entries freed next, and because it
    // detaches the input from the board's states.
    Abort(board);
    FreeEntries(board);
    FreeRequest(board, &board->indexRequest);
    for (i32 i = 0; i < board->downloadCount; ++i) {
        FreeRequest(board, &board->downloadTable[i].request);
    }
    std::free(board->downloadTable);
    board->downloadTable = nullptr;
    board->downloadCount = 0;
    std::free(board->levelName);
    board->levelName = nullptr;
    KvLeaderboardBuiltins::Uninstall(board);
}

// ---- Script operations ----

void KvLeaderboard::Record(KvLeaderboard* board, const char16_t* levelName) {
    // A refused change returns before anything is touched, so a run in progress goes on.
    if (ChangeLevelTo(board, levelName) == 0) {
        return;
    }
    // Whatever ran before ends here, so nothing it holds is lost.
    Abort(board);
    SetState(board, KvMovieState::RecordRequested);
}

void KvLeaderboard::Submit(KvLeaderboard* board, i32 rankingOrdinal, const char16_t* headline,
                           const char16_t* dataStrings, u32 units, u32 count) {
    if (board->state != KvMovieState::Recording) {
        // A replay runs into the script's own submit after its MovieBreak. In PlaybackFinished the
        // call is ignored without an error, and submitResult keeps its value.
        if (board->state != KvMovieState::PlaybackFinished) {
            KvScriptLog::Write(KvScriptLog::kError, u"invalid leaderboard state for submit");
            board->submitResult = -1;
        }
        return;
    }
    if (board->breakFlag == 0) {
        KvScriptLog::Write(KvScriptLog::kError, u"leaderboard submit called with no previous LeaderMovieBreak call");
        DiscardRecording(board);
        SetState(board, KvMovieState::Idle);
        board->submitResult = -1;
        return;
    }
    // Up to 7 bits may still sit in each accumulator; they have to be stored before the totals are
    // taken.
    KvBitWriter::Flush(&board->toggleStream);
    KvBitWriter::Flush(&board->mouseStream);
    // Read before DiscardRecording and used to leave the mouse stream out, which makes
    // ApplyMouseDelta do nothing in the replay.
    const bool mouseUsed = board->host.input != nullptr && board->host.input->movie.mouseUsed != 0;
    const u32 toggleBytes = KvBitWriter::TotalBytes(&board->toggleStream);
    const u32 mouseBytes = mouseUsed ? KvBitWriter::TotalBytes(&board->mouseStream) : 0;
    // The extra byte keeps a length of 0 from returning null, which would look like a failed
    // allocation.
    u8* toggle = static_cast<u8*>(std::malloc(toggleBytes + 1));
    u8* mouse = static_cast<u8*>(std::malloc(mouseBytes + 1));
    u8* blob = nullptr;
    u32 size = 0;
    if (toggle != nullptr && mouse != nullptr) {
        KvBitWriter::CopyBytes(&board->toggleStream, toggle);
        if (mouseUsed) {
            KvBitWriter::CopyBytes(&board->mouseStream, mouse);
        }
        KvMovieBlob::Parts parts = {};
        parts.score = rankingOrdinal;
        parts.seed = board->seed;
        parts.inputCount = board->inputCount;
        parts.frameCount = board->frameCount;
        parts.levelName = board->levelName;
        parts.toggle = toggle;
        parts.toggleBytes = toggleBytes;
        parts.toggleBits = KvBitWriter::TotalBits(&board->toggleStream);
        parts.mouse = mouseUsed && mouseBytes > 0 ? mouse : nullptr;
        parts.mouseBytes = mouseBytes;
        parts.mouseBits = mouseUsed ? KvBitWriter::TotalBits(&board->mouseStream) : 0;
        parts.headline = headline;
        parts.dataStrings = dataStrings;
        parts.dataUnits = dataStrings != nullptr ? units : 0;
        parts.dataStringCount = dataStrings != nullptr ? count : 0;
        blob = KvMovieBlob::Build(&parts, &size);
    }
    std::free(toggle);
    std::free(mouse);
    if (board->host.totalGameTime != nullptr) {
        // Marks the start of the delay that Update measures for the modes without a server.
        board->submitTime = *board->host.totalGameTime;
    }
    DiscardRecording(board);

    FreePending(board);
    // The server gets the blob wrapped in an upload packet. A packet that cannot be built leaves
    // blob null and takes the failure path below.
    if (blob != nullptr && board->mode == KvLeaderboardMode::ScoreServer) {
        u32 packetSize = 0;
        u8* packet = KvUploadPacket::Build(blob, size, rankingOrdinal, board->host.gameIdLow, board->host.gameIdHigh,
                                           &packetSize);
        std::free(blob);
        blob = packet;
        size = packetSize;
    }
    if (blob == nullptr) {
        board->submitResult = -1;
        SetState(board, KvMovieState::Idle);
        return;
    }
    board->pendingMovie = blob;
    board->pendingSize = size;
    // 0 stands for a submission in progress; Update turns it into 1 or -1, and Abort into -1.
    board->submitResult = 0;
    SetState(board, KvMovieState::Submitting);
}

void KvLeaderboard::Play(KvLeaderboard* board, i32 rank) {
    if (board->state != KvMovieState::Idle) {
        KvScriptLog::Write(KvScriptLog::kError, u"invalid leaderboard state for playback");
        return;
    }
    if (board->enabled == 0) {
        KvScriptLog::Write(KvScriptLog::kError, u"game is not leaderboard enabled");
        return;
    }
    if (!ValidRank(board, rank)) {
        KvScriptLog::Format(KvScriptLog::kError, u"invalid leaderboard position: %d", rank);
        return;
    }
    // ValidRank has shown that rank is below entryCount, so EntryAt finds an entry and selected is
    // not null below.
    board->playIndex = rank;
    board->selected = EntryAt(board, rank);
    SetState(board, KvMovieState::PlaybackRequested);
    // A movie of a level this game does not have cannot start.
    if (ChangeLevelTo(board, board->selected->levelName) == 0) {
        EndPlayback(board);
        SetState(board, KvMovieState::Idle);
    }
}

void KvLeaderboard::MovieBreak(KvLeaderboard* board, const char16_t* levelName) {
    // Set in every state, but during a recording this is all that happens: the run goes on until
    // Submit. During playback the call ends the replay.
    board->breakFlag = 1;
    if (board->state != KvMovieState::Playing) {
        return;
    }
    const i32 accepted = ChangeLevelTo(board, levelName);
    EndPlayback(board);
    // Without a level change to wait for, the playback ends here.
    SetState(board, accepted != 0 ? KvMovieState::PlaybackFinished : KvMovieState::Idle);
}

i32 KvLeaderboard::GetCount(KvLeaderboard* board) {
    if (board->enabled == 0) {
        KvScriptLog::Write(KvScriptLog::kError, u"game is not leaderboard enabled");
        return -1;
    }
    // Entries beyond the board's places are not counted, which matches the ranks ValidRank
    // accepts.
    return board->entryCount < board->maximum ? board->entryCount : board->maximum;
}

const KvLeaderEntry* KvLeaderboard::RankedEntry(KvLeaderboard* board, i32 rank) {
    if (board->enabled == 0) {
        KvScriptLog::Write(KvScriptLog::kError, u"game is not leaderboard enabled");
        return nullptr;
    }
    if (!ValidRank(board, rank)) {
        KvScriptLog::Format(KvScriptLog::kError, u"invalid leaderboard position: %d", rank);
        return nullptr;
    }
    // The entry stays the board's. It goes away with FreeEntries, for instance when a local
    // submission reloads the list, so the pointer should not be kept.
    return EntryAt(board, rank);
}

i32 KvLeaderboard::Qualifies(const KvLeaderboard* board, i32 rankingOrdinal) {
    // Only a recording on a full board can fail to qualify. A score equal to the last place
    // passes: with qualifyingScore 500, 500 gives 1 and 499 gives 0.
    const bool loses = board->full != 0 && rankingOrdinal < board->qualifyingScore &&
                       board->state == KvMovieState::Recording;
    return loses ? 0 : 1;
}

i32 KvLeaderboard::LoadCheck(const KvLeaderboard* board) {
    if (board->mode != KvLeaderboardMode::ScoreServer) {
        return 1;
    }
    if (board->downloadState == KvDownloadState::Ready) {
        return 1;
    }
    // 1 is ready, -1 failed, and 0 covers the remaining download states.
    return board->downloadState == KvDownloadState::Failed ? -1 : 0;
}

// ---- Entries ----

bool KvLeaderboard::AddEntry(KvLeaderboard* board, const u8* blob, u32 size) {
    u32 w[KvMovieBlob::kWordCount];
    // The blob remains the caller's; the entry gets its own copies of all parts, so the caller may
    // free it right after.
    if (!KvMovieBlob::Parse(blob, size, w)) {
        return false;
    }
    KvLeaderEntry* entry = static_cast<KvLeaderEntry*>(std::calloc(1, sizeof(KvLeaderEntry)));
    if (entry == nullptr) {
        return false;
    }
    entry->score = static_cast<i32>(w[KvMovieBlob::kScore]);
    entry->seed = w[KvMovieBlob::kSeed];
    entry->inputCount = w[KvMovieBlob::kInputCount];
    entry->frameCount = w[KvMovieBlob::kFrameCount];
    entry->dataStringCount = w[KvMovieBlob::kDataStringCount];
    entry->toggleBytes = w[KvMovieBlob::kToggleBytes];
    entry->toggleBits = w[KvMovieBlob::kToggleBits];
    entry->mouseBytes = w[KvMovieBlob::kMouseBytes];
    entry->mouseBits = w[KvMovieBlob::kMouseBits];
    bool failed = false;
    entry->levelName = reinterpret_cast<char16_t*>(
        CopyPart(blob, w[KvMovieBlob::kLevelNameOffset], w[KvMovieBlob::kLevelNameBytes], &failed));
    entry->headline = reinterpret_cast<char16_t*>(
        CopyPart(blob, w[KvMovieBlob::kHeadlineOffset], w[KvMovieBlob::kHeadlineBytes], &failed));
    entry->dataStrings =
        reinterpret_cast<char16_t*>(CopyPart(blob, w[KvMovieBlob::kDataOffset], w[KvMovieBlob::kDataBytes], &failed));
    entry->toggleStream = CopyPart(blob, w[KvMovieBlob::kToggleOffset], entry->toggleBytes, &failed);
    entry->mouseStream = CopyPart(blob, w[KvMovieBlob::kMouseOffset], entry->mouseBytes, &failed);
    if (failed) {
        FreeEntry(entry);
        return false;
    }
    // Goes in at the head, so the list is unranked until SortEntries runs and qualifyingScore is
    // out of date until UpdateQualifying follows.
    entry->next = board->entries;
    board->entries = entry;
    board->entryCount += 1;
    return true;
}

void KvLeaderboard::SortEntries(KvLeaderboard* board) {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        // A bubble sort, highest score first, that relinks entries through the pointer leading to
        // each. After a swap the smaller entry is the next one looked at, so it keeps sinking: 3,
        // 7, 5 becomes 7, 5, 3 in one pass, and a second pass finds nothing to swap.
        for (KvLeaderEntry** link = &board->entries; *link != nullptr && (*link)->next != nullptr;
             link = &(*link)->next) {
            KvLeaderEntry* first = *link;
            KvLeaderEntry* second = first->next;
            // Equal scores are not swapped, which ends the loop and keeps their order; since
            // AddEntry puts new entries in front, the later of two equal scores ranks first.
            if (first->score < second->score) {
                first->next = second->next;
                second->next = first;
                *link = second;
                swapped = true;
            }
        }
    }
}

KvLeaderEntry* KvLeaderboard::EntryAt(KvLeaderboard* board, i32 n) {
    if (n < 0) {
        return nullptr;
    }
    KvLeaderEntry* entry = board->entries;
    // Counts from 0 at the head and gives null when the list is shorter than n + 1.
    while (entry != nullptr && n > 0) {
        entry = entry->next;
        --n;
    }
    return entry;
}

void KvLeaderboard::UpdateQualifying(KvLeaderboard* board) {
    // A board of no places has no last place to beat.
    if (board->maximum <= 0 || board->entryCount < board->maximum) {
        return;
    }
    board->full = 1;
    // Needs a sorted list: with a maximum of 10 this is the score at index 9. The check above
    // ensures that entry exists.
    board->qualifyingScore = EntryAt(board, board->maximum - 1)->score;
}

void KvLeaderboard::FreeEntries(KvLeaderboard* board) {
    KvLeaderEntry* entry = board->entries;
    while (entry != nullptr) {
        KvLeaderEntry* next = entry->next;
        FreeEntry(entry);
        entry = next;
    }
    board->entries = nullptr;
    board->entryCount = 0;
}

// ---- Files ----

void KvLeaderboard::LoadLocalMovies(KvLeaderboard* board) {
    KvFileSystem* fs = board->host.fileSystem;
    if (fs != nullptr) {
        char16_t pattern[KvFileSystem::kPathLength];
        CopyW(pattern, ResolvePath(u".\\intermediate\\*.kvmovie.dat", fs), KvFileSystem::kPathLength);
        NameList list = {};
        // Room for more names than SaveMovieFile would create; further files found are ignored by
        // CollectName.
        list.capacity = 4 * kMaxLocalMovies;
        list.names = static_cast<char16_t(*)[KvFileSystem::kPathLength]>(
            std::malloc(sizeof(*list.names) * static_cast<size_t>(list.capacity)));
        if (list.names != nullptr) {
            Platform(board)->enumerate(pattern, CollectName, &list);
            for (i32 i = 0; i < list.count; ++i) {
                char16_t name[KvFileSystem::kPathLength];
                FormatW(name, KvFileSystem::kPathLength, u".\\intermediate\\%s", list.names[i]);
                u32 size = 0;
                u8* data = ReadWholeFile(fs, name, &size);
                if (data != nullptr) {
                    // A file that does not parse is skipped and the others still load.
                    AddEntry(board, data, size);
                    std::free(data);
                }
            }
            std::free(list.names);
        }
    }
    // Runs even without a file system or any files, so the list and the qualifying score are
    // settled on return.
    SortEntries(board);
    UpdateQualifying(board);
}

i32 KvLeaderboard::SaveMovieFile(KvLeaderboard* board, const u8* data, u32 size) {
    KvFileSystem* fs = board->host.fileSystem;
    if (fs == nullptr || data == nullptr) {
        return -1;
    }
    const KvLeaderboardPlatform* platform = Platform(board);
    // Takes the lowest number for which createNew gives a file, starting at 0001. When none up to
    // kMaxLocalMovies works, the movie is not saved and the result is -1.
    for (i32 n = 1; n <= kMaxLocalMovies; ++n) {
        char16_t name[64];
        FormatW(name, 64, u".\\intermediate\\%04d.kvmovie.dat", n);
        const char16_t* path = ResolvePath(name, fs);
        void* file = platform->createNew(path);
        if (file == nullptr) {
            continue;
        }
        const u32 written = platform->write(file, data, size);
        platform->close(file);
        if (written != size) {
            // A partial movie would be read back as a damaged one.
            platform->remove(path);
            return -1;
        }
        return 1;
    }
    return -1;
}

bool KvLeaderboard::CachePath(KvLeaderboard* board, i32 movie, bool createFolder, char16_t* out, i32 count) {
    const KvLeaderboardPlatform* platform = Platform(board);
    char16_t temp[513];
    if (!platform->tempFolder(temp, 513)) {
        return false;
    }
    char16_t folder[600];
    // No separator is added, so the temp folder has to come with its own at the end.
    const i32 folderUnits = FormatW(folder, 600, u"%sZarnokGameData", temp);
    if (createFolder) {
        platform->createFolder(folder);
    }
    const i32 units = FormatW(out, count, u"%s\\mov%d.bin", folder, movie);
    // A length that reaches the buffer's last unit may have been cut off, so it is refused even if
    // it just fitted. out may be written although the result is false and must not be used then.
    return folderUnits < 599 && units < count - 1;
}
