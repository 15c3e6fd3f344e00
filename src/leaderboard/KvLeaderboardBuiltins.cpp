// Built-ins 127-136: recording, submitting and playing leaderboard movies,
// and the entries, qualifying, download and submission checks.

#include "leaderboard/KvLeaderboard.h"

#include "core/KvString.h"
#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinArgs.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace KvBuiltinArgs;

// The board the script calls act on, shared by Install, Uninstall and Run because Run receives
// only the call. It is borrowed, not owned, and null while no board is installed.
KvLeaderboard* builtinBoard = nullptr;

// LeaderMovieSubmit: the strings of the data list back to back, each with its terminator.
void Submit(KvLeaderboard* board, KvBuiltinCall* call) {
    const KvScriptList* list = KvSlot::Ptr<KvScriptList>(call->args[2]);
    // A missing list, or one whose elements are not strings, counts as empty, since the loops
    // below read each slot as text.
    const i32 items = list != nullptr && list->elementType == KvScriptType::String ? list->count : 0;
    u32 units = 0;
    for (i32 i = 0; i < items; ++i) {
        // Each item takes its length plus one terminator, so "ab", "" and "c" need 3 + 1 + 2 = 6
        // units.
        units += static_cast<u32>(SlotTextLength(KvScriptList::Items(const_cast<KvScriptList*>(list)) +
                                                 i * kScriptSlotBytes)) + 1;
    }
    // Stays null for an empty list or a failed allocation; the copy loop is then skipped and the
    // movie is submitted with no data strings.
    char16_t* strings = items > 0 ? static_cast<char16_t*>(std::malloc(units * sizeof(char16_t))) : nullptr;
    u32 at = 0;
    for (i32 i = 0; strings != nullptr && i < items; ++i) {
        const u8* item = KvScriptList::Items(const_cast<KvScriptList*>(list)) + i * kScriptSlotBytes;
        const i32 length = SlotTextLength(item);
        // Copies by length without a terminator, so an empty item adds nothing here and only the 0
        // written below.
        std::memcpy(strings + at, SlotText(item), static_cast<size_t>(length) * sizeof(char16_t));
        at += static_cast<u32>(length);
        strings[at++] = 0;
    }
    KvLeaderboard::Submit(board, KvSlot::Int(call->args[0]), SlotText(call->args[1]), strings,
                          strings != nullptr ? units : 0, strings != nullptr ? static_cast<u32>(items) : 0);
    // The buffer lives only for the duration of the call above, so Submit must not hold on to the
    // pointer.
    std::free(strings);
}

// Walks the packed strings by length: with "ab", "" and "c" the text starts at offsets 0, 3 and 4.
// The count ends the walk, as an empty string is a valid item and cannot mark the end.
void AppendDataStrings(const KvLeaderEntry* entry, KvBuiltinCall* call) {
    if (!HasDest(call) || entry->dataStrings == nullptr) return;
    const char16_t* text = entry->dataStrings;
    for (u32 i = 0; i < entry->dataStringCount; ++i) {
        const i32 length = LengthW(text);
        KvScriptList::AppendNewString(call->dest, text, length);
        text += length + 1;
    }
}

}  // namespace

namespace KvLeaderboardBuiltins {

void Run(KvBuiltinCall* call);

void Install(KvLeaderboard* board) {
    builtinBoard = board;
    KvBuiltinHooks::Set(KvBuiltinOwner::Leaderboard, Run);
}

void Uninstall(KvLeaderboard* board) {
    // A board that a later Install has replaced must not remove the hook now serving the newer
    // one.
    if (builtinBoard != board) return;
    builtinBoard = nullptr;
    KvBuiltinHooks::Set(KvBuiltinOwner::Leaderboard, nullptr);
}

void Run(KvBuiltinCall* call) {
    KvLeaderboard* board = builtinBoard;
    if (board == nullptr) {
        KvBuiltinHooks::NeutralResult(call);
        return;
    }
    switch (static_cast<KvBuiltinId>(call->id)) {
    case KvBuiltinId::LeaderMovieRecord:
        KvLeaderboard::Record(board, SlotText(call->args[0]));
        return;
    case KvBuiltinId::LeaderMovieSubmit:
        Submit(board, call);
        return;
    case KvBuiltinId::LeaderMoviePlay:
        KvLeaderboard::Play(board, KvSlot::Int(call->args[0]));
        return;
    case KvBuiltinId::LeaderGetCount:
        ResultInt(call, KvLeaderboard::GetCount(board));
        return;
    case KvBuiltinId::LeaderGetHeadline: {
        // Looked up even when the script drops the result, so a bad rank is still logged.
        const KvLeaderEntry* entry = KvLeaderboard::RankedEntry(board, KvSlot::Int(call->args[0]));
        if (HasDest(call)) KvScriptString::Assign(call->dest, entry != nullptr ? entry->headline : u"");
        return;
    }
    case KvBuiltinId::LeaderGetData: {
        const KvLeaderEntry* entry = KvLeaderboard::RankedEntry(board, KvSlot::Int(call->args[0]));
        // Without an entry, the destination list is left as it was.
        if (entry != nullptr) AppendDataStrings(entry, call);
        return;
    }
    case KvBuiltinId::LeaderMovieBreak:
        KvLeaderboard::MovieBreak(board, SlotText(call->args[0]));
        return;
    case KvBuiltinId::LeaderQualifies:
        ResultInt(call, KvLeaderboard::Qualifies(board, KvSlot::Int(call->args[0])));
        return;
    case KvBuiltinId::LeaderLoadCheck:
        ResultInt(call, KvLeaderboard::LoadCheck(board));
        return;
    case KvBuiltinId::LeaderMovieSubmitCheck:
        ResultInt(call, board->submitResult);
        return;
    default:
        KvBuiltinHooks::NeutralResult(call);
        return;
    }
}

}  // namespace KvLeaderboardBuiltins
