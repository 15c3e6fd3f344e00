// Key tables, keyboard polling, the input ring with its delay, remote keys
// and the key queries by name. The mouse is in KvInputMouse.cpp.

#include "input/KvInput.h"

#include "core/KvHeap.h"
#include "core/KvNameHash.h"
#include "core/KvString.h"
#include "core/KvStringPool.h"
#include "gamedata/KvGameDef.h"
#include "graphics/KvGraphics.h"
#include "input/KvInputBuiltins.h"
#include "input/KvInputPlatform.h"
#include "leaderboard/KvLeaderboard.h"
#include "net/KvNet.h"
#include "script/runtime/KvScriptLog.h"

#include <cstring>

namespace {

// Turns held keys into one 0 or 1 per key and frame, and answers queries by key name from those
// states. PollKeys writes the local player's states to a key table and to the newest ring entry,
// then moves ringApplied towards ringWrite as far as the input delay allows. Queries for the local
// player read the ring at ringApplied; those for other players read the tables that
// ApplyRemoteKeys fills from pending states. A playing movie takes the place of the keyboard, and
// a recording one stores the changes. Create has to build the tables and names before any of this
// finds a key.
constexpr KvFixed kResetFrameTime = {0, 71582788};     // 1/60 s

// The ring is indexed by frame number modulo 64: frame 640 is entry 0, 639 is entry 63 and 704 is
// entry 0 again.
KvInputFrame* RingEntry(KvInput* input, i32 frame) {
    return &input->ring[static_cast<u32>(frame) % KvInput::kRingLength];
}

// Falls back to slot 0 without a net or with an index outside 0-3, so callers may index the tables
// with the result directly.
i32 LocalPlayer(const KvInput* input) {
    if (input->net == nullptr) {
        return 0;
    }
    const i32 local = input->net->localPlayer;
    return local >= 0 && local < KvInput::kPlayerSlots ? local : 0;
}

i32 PeerCount(const KvInput* input) {
    return input->net != nullptr ? input->net->peerCount : 0;
}

void FreeBlock(void** block) {
    if (*block != nullptr) {
        KvHeap::FreePtr(GeneralPool(), *block);
        *block = nullptr;
    }
}

void* AllocZeroed(u32 bytes) {
    return KvHeap::Alloc(GeneralPool(), bytes, 0, KvAllocTag::General, 4, 1);
}

// Offset of the first name-index entry whose hash and text equal name's; false when none.
bool FindNameOffset(const KvInput* input, const char16_t* name, u32* offset) {
    const u32 hash = NameHash(name);
    // The hash rules out most entries cheaply and the text comparison settles collisions. The
    // first hit is enough, because equal names share one offset.
    for (i32 i = 0; i < input->keyCount; ++i) {
        const KvKeyName& entry = input->nameIndex[i];
        if (entry.hash == hash && EqualW(input->namePool + entry.nameOffset, name)) {
            *offset = entry.nameOffset;
            return true;
        }
    }
    return false;
}

// Fills the query list with the keys that answer to name: enabled in slot 0
// and either named so or carrying it as slot 0's alias. Returns the count.
i32 CollectMatches(KvInput* input, const char16_t* name) {
    u32 offset = 0;
    // Offset 0 is a valid name position, so a failed lookup is told apart by this flag and not by
    // the offset.
    const bool named = FindNameOffset(input, name, &offset);
    const KvKeyRecord* keys = input->tables[0].keys;
    i32 n = 0;
    for (i32 i = 0; i < input->keyCount; ++i) {
        const KvKeyRecord& key = keys[i];
        if (key.enabled == 0) {
            continue;
        }
        // Interned names can be compared by offset, while an alias needs a text comparison. The
        // test for an empty alias keeps keys without one from answering to an empty name.
        if ((named && key.nameOffset == offset) || (key.alias[0] != 0 && EqualW(key.alias, name))) {
            input->queryList[n++] = static_cast<u8>(i);
        }
    }
    // Key indices end at 254, so 0xFF cannot be mistaken for a key. The list has one byte more
    // than there are keys, which leaves room for it even when every key matches.
    input->queryList[n] = KvInput::kQueryEnd;
    return n;
}

// Shared front of both queries: 0 when the answer is 0 whatever the keys.
bool QueryAnswersNothing(const KvInput* input, i32 player) {
    if (player < 0 || player >= KvInput::kPlayerSlots || input->keyCount == 0) {
        return true;
    }
    // The ignore flag silences the queries for every player, not just the local one. A playing
    // movie overrides it, so that replayed keys still reach the scripts.
    return input->ignoreKeyboard != 0 && !KvInput::MoviePlaying(input);
}

// The ring step of a poll: the target entry for the input delay, then the
// applied counter moved towards it. Without a delay the target is the newest
// entry even when the frames before it lasted 0 s (a time scale of 0), which
// a sum of durations alone would never exceed.
void AdvanceApplied(KvInput* input) {
    const i32 write = input->ringWrite;
    const bool noDelay = !FixedLess(kFixedZero, input->inputDelay);
    KvFixed sum = kFixedZero;
    i32 k = write - 1;
    // Walks back from the newest finished frame until the summed durations exceed the delay. With
    // write 700, a delay of 0.04 s and frames of 1/60 s, the sums are 0.017, 0.033 and 0.050, so k
    // stops at 697 and the target is 698. The walk ends at the latest after 64 steps, where the
    // target is write - 63, the oldest entry the ring still holds.
    for (;;) {
        sum = FixedAdd(sum, RingEntry(input, k)->duration);
        if (noDelay || FixedLess(input->inputDelay, sum) || k == write - KvInput::kRingLength) {
            break;
        }
        --k;
    }
    const i32 target = k + 1;

    // The applied counter does not move back. When the delay grows and the target falls behind it,
    // the scripts stay on the same entry until the target has passed it.
    if (input->ringApplied >= target) {
        return;
    }
    // Moves at least one frame, then runs through frames with identical keys but stops before a
    // change, so that catching up does not jump over a state. From 700 with target 703, where 701
    // and 702 are equal and 703 differs, this poll ends at 702 and the next one reaches 703.
    input->ringApplied += 1;
    while (input->ringApplied < target &&
           std::memcmp(RingEntry(input, input->ringApplied + 1)->keys, RingEntry(input, input->ringApplied)->keys,
                       KvInputFrame::kKeyBytes) == 0) {
        input->ringApplied += 1;
    }
}

}  // namespace

void KvInput::Reset(KvInput* input) {
    // Equal counters make the newest entry the applied one. Starting well above 0 keeps frame
    // numbers positive when AdvanceApplied looks back up to 64 frames.
    input->ringWrite = kRingStart;
    input->ringApplied = kRingStart;
    for (KvInputFrame& frame : input->ring) {
        std::memset(&frame, 0, sizeof(frame));
        // A non-zero length lets a delay be measured across frames from before the reset; with 0
        // the walk in AdvanceApplied would run to the end of the ring.
        frame.duration = kResetFrameTime;
    }
    for (KvKeyTable& table : input->tables) {
        // At construction the tables have no keys yet, hence the null test.
        for (u32 i = 0; table.keys != nullptr && i < table.count; ++i) {
            table.keys[i].state = 0;
            table.keys[i].pendingState = 0;
            table.keys[i].previousState = 0;
        }
    }
    const bool swapped = Platform(input)->buttonsSwapped();
    static constexpr i32 kButtonKeys[kMouseButtons] = {1, 2, 4};
    for (i32 i = 0; i < kMouseButtons; ++i) {
        KvMouseButton& button = input->buttons[i];
        button.index = i;
        // Only the first two entries trade places: when swapped, button 0 takes key 2 and button 1
        // takes key 1, while button 2 keeps key 4.
        button.virtualKey = swapped && i < 2 ? kButtonKeys[1 - i] : kButtonKeys[i];
        button.state = 0;
        button.previousState = 0;
    }
    input->mouseX = -1;
    input->mouseY = -1;
}

void KvInput::Create(KvInput* input, const KvGameDef* game) {
    u32 count = game->keyCount;
    // Each ring entry has 255 key bytes and index 255 is the query list's end mark, so of 300
    // described keys the first 255 are kept.
    if (count > kMaxKeys) {
        KvScriptLog::Format(KvScriptLog::kWarn, u"The game names %u keys; only the first %u are used", count, kMaxKeys);
        count = kMaxKeys;
    }
    input->keyCount = static_cast<i32>(count);
    // Allocated even without keys, with one byte for the end mark.
    input->queryList = static_cast<u8*>(AllocZeroed(count + 1));
    if (count > 0) {
        input->nameIndex = static_cast<KvKeyName*>(AllocZeroed(count * sizeof(KvKeyName)));
        for (KvKeyTable& table : input->tables) {
            table.keys = static_cast<KvKeyRecord*>(AllocZeroed(count * sizeof(KvKeyRecord)));
            table.count = count;
        }
    }

    // A temporary pool gathers the names. Keys store offsets and not pointers, so these stay valid
    // once the characters are copied to namePool and the pool is freed.
    KvStringPool pool;
    KvStringPool::Init(&pool);
    for (u32 i = 0; i < count; ++i) {
        const KvKeyDef& def = game->keys[i];
        const char16_t* name = KvGameDef::String(game, def.name);
        const u32 offset = KvStringPool::Intern(&pool, name, -1);
        input->nameIndex[i] = KvKeyName{NameHash(name), offset};
        for (KvKeyTable& table : input->tables) {
            KvKeyRecord& key = table.keys[i];
            key.nameOffset = offset;
            key.virtualKey = def.vkeyCode;
            key.enabled = 1;
        }
    }
    if (pool.length > 0) {
        // The pool's length counts UTF-16 units of two bytes each, so 10 units need 20 bytes.
        const u32 bytes = static_cast<u32>(pool.length) * 2;
        input->namePool = static_cast<char16_t*>(KvHeap::Alloc(GeneralPool(), bytes, 0, KvAllocTag::General, 4, 0));
        std::memcpy(input->namePool, pool.characters, bytes);
    }
    KvStringPool::Free(&pool);

    // Comes last, so that a script call that reaches this input finds its tables and names
    // complete.
    KvInputBuiltins::Install(input);
}

void KvInput::PollKeys(KvInput* input) {
    // The frame that ends gets its length; the new newest one is still running.
    RingEntry(input, input->ringWrite)->duration = input->frameTime != nullptr ? *input->frameTime : kFixedZero;
    input->ringWrite += 1;
    KvInputFrame* newest = RingEntry(input, input->ringWrite);
    // The entry is reused from 64 frames ago and still holds that frame's length. Its key bytes
    // are overwritten below; those beyond the key count stay 0 from Reset, which the whole-array
    // comparison in AdvanceApplied relies on.
    newest->duration = kFixedZero;

    KvKeyTable* table = &input->tables[LocalPlayer(input)];
    const bool playing = MoviePlaying(input);
    // Replayed keys do not depend on the ignore flag or on which window is in front.
    const bool blocked = !playing && LocalInputBlocked(input);
    const KvInputPlatform* platform = Platform(input);
    for (i32 i = 0; i < input->keyCount; ++i) {
        KvKeyRecord& key = table->keys[i];
        key.previousState = key.state;
        i32 state = 0;
        if (playing) {
            state = PlayedState(input, static_cast<u32>(i));
        } else {
            state = !blocked && platform->keyHeld(key.virtualKey) ? 1 : 0;
            // Records the state after blocking, so a key held while another window is in front
            // goes into the movie as up.
            RecordState(input, static_cast<u32>(i), state);
        }
        key.state = static_cast<i16>(state);
        newest->keys[i] = static_cast<u8>(state);
    }

    // With peers the delay is the length of the frame that just ended. That frame's duration
    // equals the delay but does not exceed it, so the walk takes in one more frame: with steady
    // frames the scripts read the entry one before the newest. The delay keeps its last value once
    // there are no peers.
    if (PeerCount(input) > 0 && input->frameTime != nullptr) {
        input->inputDelay = *input->frameTime;
    }
    AdvanceApplied(input);
}

void KvInput::ApplyRemoteKeys(KvInput* input) {
    const i32 local = LocalPlayer(input);
    // The peer count serves as the last slot number, inclusive: with one peer, slots 0 and 1 are
    // visited and the local one is skipped. The limit of 3 keeps the index within the tables.
    i32 last = PeerCount(input);
    if (last > kPlayerSlots - 1) {
        last = kPlayerSlots - 1;
    }
    for (i32 player = 0; player <= last; ++player) {
        if (player == local) {
            continue;
        }
        KvKeyTable& table = input->tables[player];
        for (i32 i = 0; i < input->keyCount; ++i) {
            KvKeyRecord& key = table.keys[i];
            // Pending states are not cleared. A key whose pending state stays 1 remains down, and
            // on the next call its previous state is 1 too, so it counts as pressed for one frame
            // only.
            key.previousState = key.state;
            key.state = static_cast<i16>(key.pendingState);
        }
    }
}

KvKeyTable* KvInput::KeyTable(KvInput* input, i32 player) {
    if (player < 0 || player >= kPlayerSlots || input->keyCount == 0) {
        return nullptr;
    }
    return &input->tables[player];
}

void KvInput::Destroy(KvInput* input) {
    // Goes first, so that no script call reaches tables that are being freed. FreeBlock nulls each
    // pointer, so a second Destroy frees nothing again.
    KvInputBuiltins::Uninstall(input);
    FreeBlock(reinterpret_cast<void**>(&input->namePool));
    for (KvKeyTable& table : input->tables) {
        FreeBlock(reinterpret_cast<void**>(&table.keys));
        table.count = 0;
    }
    FreeBlock(reinterpret_cast<void**>(&input->nameIndex));
    FreeBlock(reinterpret_cast<void**>(&input->queryList));
    input->keyCount = 0;
}

// ---- Queries ----

i32 KvInput::IsKeyDown(KvInput* input, const char16_t* name, i32 player) {
    if (QueryAnswersNothing(input, player)) {
        return 0;
    }
    // The query list is one scratch buffer in the input that each query overwrites, so its
    // contents do not outlast the query.
    CollectMatches(input, name);
    const bool local = player == LocalPlayer(input);
    const KvInputFrame* applied = RingEntry(input, input->ringApplied);
    const KvKeyRecord* keys = input->tables[player].keys;
    for (const u8* q = input->queryList; *q != kQueryEnd; ++q) {
        // The local player's table already holds this poll's states, so local answers come from
        // the ring entry that the delay has released. Remote states are read from the table
        // directly.
        if (local ? applied->keys[*q] != 0 : keys[*q].state != 0) {
            return 1;
        }
    }
    return 0;
}

i32 KvInput::WasKeyPressed(KvInput* input, const char16_t* name, i32 player) {
    if (QueryAnswersNothing(input, player)) {
        return 0;
    }
    CollectMatches(input, name);
    const bool local = player == LocalPlayer(input);
    const KvInputFrame* applied = RingEntry(input, input->ringApplied);
    // Directly after a reset this is frame 639, a cleared entry, so the lookup needs no special
    // case for the start.
    const KvInputFrame* before = RingEntry(input, input->ringApplied - 1);
    const KvKeyRecord* keys = input->tables[player].keys;
    for (const u8* q = input->queryList; *q != kQueryEnd; ++q) {
        // One matching key that goes from up to down is enough, even while another key of the same
        // name is held.
        const bool pressed = local ? before->keys[*q] == 0 && applied->keys[*q] != 0
                                   : keys[*q].previousState == 0 && keys[*q].state != 0;
        if (pressed) {
            return 1;
        }
    }
    return 0;
}

void KvInput::SetKeysEnabled(KvInput* input, const char16_t* name, i32 enabled) {
    // CollectMatches takes the enabled flag from slot 0 whichever player is asked about, so
    // disabling a key here disables it for all players.
    KvKeyRecord* keys = input->tables[0].keys;
    for (i32 i = 0; i < input->keyCount; ++i) {
        if (EqualW(input->namePool + keys[i].nameOffset, name)) {
            keys[i].enabled = enabled;
        }
    }
}

void KvInput::SetKeyAlias(KvInput* input, const char16_t* name, const char16_t* alias) {
    // Keys are found by their own name and not by an alias. Each has room for one alias, so a new
    // one replaces the old.
    KvKeyRecord* keys = input->tables[0].keys;
    for (i32 i = 0; i < input->keyCount; ++i) {
        if (EqualW(input->namePool + keys[i].nameOffset, name)) {
            CopyW(keys[i].alias, alias, KvKeyRecord::kAliasUnits);
        }
    }
}

// ---- Internal steps ----

const KvInputPlatform* KvInput::Platform(const KvInput* input) {
    return input->platform != nullptr ? input->platform : SystemInputPlatform();
}

bool KvInput::MoviePlaying(const KvInput* input) {
    return input->leaderboard != nullptr && input->leaderboard->playing != 0;
}

bool KvInput::MovieRecording(const KvInput* input) {
    // Playback wins when both flags are set, so a replayed movie is not recorded again.
    return input->leaderboard != nullptr && input->leaderboard->recording != 0 && !MoviePlaying(input);
}

bool KvInput::LocalInputBlocked(const KvInput* input) {
    if (input->ignoreKeyboard != 0) {
        return true;
    }
    void* window = input->graphics != nullptr ? input->graphics->mainWindow : nullptr;
    return !Platform(input)->windowInFront(window);
}

i32 KvInput::PlayedState(const KvInput* input, u32 inputIndex) {
    const KvInputMovie& movie = input->movie;
    if (movie.states == nullptr || inputIndex >= movie.stateCount) {
        return 0;
    }
    return movie.states[inputIndex] != 0 ? 1 : 0;
}

void KvInput::RecordState(KvInput* input, u32 inputIndex, i32 state) {
    KvInputMovie& movie = input->movie;
    if (!MovieRecording(input) || movie.states == nullptr || inputIndex >= movie.stateCount) {
        return;
    }
    // The stored byte is folded to 0 or 1 before the comparison, as any non-zero value means down.
    if ((movie.states[inputIndex] != 0 ? 1 : 0) == state) {
        return;
    }
    KvLeaderboard* board = input->leaderboard;
    if (movie.writeVarUInt != nullptr) {
        // The gap goes before the index and restarts at 0 after each toggle. If inputs 3 and 5
        // change in one poll with the count at 12, the stream receives 12, 3, 0, 5.
        movie.writeVarUInt(movie.toggleStream, board->framesSinceToggle);
        movie.writeVarUInt(movie.toggleStream, inputIndex);
    }
    board->framesSinceToggle = 0;
    // Becomes the reference for the next poll, so a key that stays held writes nothing more. It is
    // updated even when there is no writer.
    movie.states[inputIndex] = static_cast<u8>(state);
}
