#pragma once
// The input sub-object of the root object: one key table per player slot
// built from the game description's named keys, the local player's keyboard
// polled once per frame while the game window is in front, a 64-frame ring
// that holds the local states back by the network input delay, the remote
// players' states from the peer layer, the three mouse buttons and the mouse
// position, and the queries the scripts ask by key name.
//
// Several keys may share a name; a query for a name answers for all of them.
// Only player slot 0's enabled flags and aliases are ever changed or read.

#include "core/KvFixed.h"
#include "core/KvTypes.h"

#include <cstddef>

struct KvGameDef;
struct KvGraphics;
struct KvInputPlatform;
struct KvLeaderboard;
struct KvNet;

struct KvKeyRecord {
    static constexpr i32 kAliasUnits = 16;      // terminator included

    u32 nameOffset;             // into the input's name pool
    u32 virtualKey;             // Windows virtual-key code
    i16 state;                  // 1 down, 0 up
    u16 pendingState;           // the latest state the peer layer received
    i32 previousState;          // state of the frame before
    i32 enabled;                // 1 at creation; a disabled key matches no query
    char16_t alias[kAliasUnits];    // a second name the key answers to; empty for none
};
static_assert(sizeof(KvKeyRecord) == 52, "key record");
static_assert(offsetof(KvKeyRecord, alias) == 20, "key alias");

// One player slot's keys, in description order. The peer layer stores the
// pending states of remote slots and sends the local slot's states.
struct KvKeyTable {
    KvKeyRecord* keys;          // count records, General Pool (low end, tag 1); null without keys
    u32 count;
};

// One frame of the local player's keys, as the scripts see them.
struct KvInputFrame {
    static constexpr u32 kKeyBytes = 255;

    KvFixed duration;           // seconds the frame lasted; 0 for the newest until it ends
    u8 keys[kKeyBytes];         // state of key i (0 or 1); bytes beyond the key count stay 0
};
static_assert(sizeof(KvInputFrame) == 264, "input ring entry");

struct KvMouseButton {
    i32 index;                  // 0 left, 1 right, 2 middle
    i32 virtualKey;             // 1, 2, 4; left and right exchanged while the system swaps them
    i16 state;                  // 1 down, 0 up
    i32 previousState;
};
static_assert(sizeof(KvMouseButton) == 16, "mouse button");

// One entry of the name index: a key's name hash and its name offset.
struct KvKeyName {
    u32 hash;
    u32 nameOffset;
};
static_assert(sizeof(KvKeyName) == 8, "key name index entry");

// The replay movie's data that polling reads while a movie plays and writes
// while one is recorded. The leaderboard owns the state bytes and the
// streams and points this record at them when a recording or a playback
// starts; whether one runs is its recording and playing flags.
struct KvInputMovie {
    u8* states;                 // one byte per input (0 up, 1 down): the local keys, then the three buttons
    u32 stateCount;             // bytes at states; inputs at or beyond it read as 0 and are not recorded
    i32 mouseX;                 // last recorded or replayed mouse position, game pixels (-1, -1 outside)
    i32 mouseY;
    i32 mouseUsed;              // set once a script asked for the mouse position; the leaderboard clears it
    void* toggleStream;         // input toggles: gap, then input index
    void* mouseStream;          // per frame dx, then dy, signs folded into the low bit
    // Appends one value to a stream; null: nothing is written.
    void (*writeVarUInt)(void* stream, u32 value);
};

struct KvInput {
    static constexpr i32 kPlayerSlots = 4;
    static constexpr u32 kMaxKeys = KvInputFrame::kKeyBytes;   // 0xFF ends the query list
    static constexpr i32 kRingLength = 64;
    static constexpr i32 kRingStart = 640;      // both counters after a reset
    static constexpr i32 kMouseButtons = 3;
    static constexpr u8 kQueryEnd = 0xFF;

    i32 keyCount;                           // keys of the game description; at most 255
    KvKeyTable tables[kPlayerSlots];        // one per player slot, every key in description order
    u8* queryList;                          // key count + 1 bytes: matching key indices, ended by 0xFF
    KvKeyName* nameIndex;                   // key count entries in description order
    char16_t* namePool;                     // the interned key names (equal names share one offset)
    KvMouseButton buttons[kMouseButtons];
    i32 mouseX;                             // game pixels from the client area's top-left; -1 outside it
    i32 mouseY;
    i32 ringWrite;                          // frame number of the newest ring entry
    i32 ringApplied;                        // frame number of the entry the scripts read; never past ringWrite
    KvInputFrame ring[kRingLength];         // frame n at index n mod 64
    KvFixed inputDelay;                     // seconds the local input is held back
    i32 ignoreKeyboard;                     // non-zero: local keys and mouse buttons read as up
    KvInputMovie movie;

    // What polling reads from the rest of the engine; the root object sets
    // them once it has built its sub-objects. Null ones read as no window,
    // scale 1, no peers, no movie and a frame of 0 s.
    KvGraphics* graphics;                   // main window, renderer scale, replay-cursor flag
    KvNet* net;                             // peer count and local player index
    KvLeaderboard* leaderboard;             // recording and playing flags, frames since the last toggle
    const KvFixed* frameTime;               // the frame's dt, seconds
    const KvInputPlatform* platform;        // null: the system's

    // At construction and at every level change: both ring counters 640,
    // every ring entry cleared with a duration of 1/60 s, every key of every
    // table up (state, pending and previous state 0), the mouse buttons
    // rebuilt with the swap rule and the position (-1, -1). Keys, enabled
    // flags, aliases, the input delay and the ignore flag stay.
    static void Reset(KvInput* input);
    // Once at start-up: the tables, name index, name pool and query list from
    // the description's keys (the first 255 when it names more); installs
    // the input built-ins.
    static void Create(KvInput* input, const KvGameDef* game);
    // Once per frame: the local player's keys into its table and the ring,
    // the input delay, and the ring entry the scripts read.
    static void PollKeys(KvInput* input);
    // Once per frame after PollKeys: every remote slot up to the peer count
    // takes its pending states.
    static void ApplyRemoteKeys(KvInput* input);
    // Once per frame after ApplyRemoteKeys: buttons and position.
    static void PollMouse(KvInput* input);
    // The key table of a player slot (0-3); null outside 0-3 or without keys.
    static KvKeyTable* KeyTable(KvInput* input, i32 player);
    // At shutdown: frees what Create allocated and removes the built-ins.
    static void Destroy(KvInput* input);

    // ---- Queries ----
    // 1 when a key that matches the name is down for the player, else 0.
    static i32 IsKeyDown(KvInput* input, const char16_t* name, i32 player);
    // 1 when a key that matches the name went down in this frame for the player, else 0.
    static i32 WasKeyPressed(KvInput* input, const char16_t* name, i32 player);
    // Every key named exactly name gets the enabled flag in slot 0.
    static void SetKeysEnabled(KvInput* input, const char16_t* name, i32 enabled);
    // Every key named exactly name answers also to alias in slot 0 (its first
    // 15 units); an empty alias removes it.
    static void SetKeyAlias(KvInput* input, const char16_t* name, const char16_t* alias);

    // ---- Mouse ----
    // The button's state for 0-2; otherwise the error "invalid mouse button index: %d" and 0.
    static i32 IsMouseButtonDown(KvInput* input, i32 button);
    // 1 when the button went down in this frame; other indices as IsMouseButtonDown.
    static i32 WasMouseButtonPressed(KvInput* input, i32 button);
    // Window pixels per game pixel, at least 1.
    static i32 Scale(const KvInput* input);

    // ---- Internal steps, shared by the key and mouse polls ----
    static const KvInputPlatform* Platform(const KvInput* input);
    static bool MoviePlaying(const KvInput* input);
    static bool MovieRecording(const KvInput* input);
    // Local input reads as up: the ignore flag is set or the main window's
    // root is not the foreground window.
    static bool LocalInputBlocked(const KvInput* input);
    // The replayed state of a movie input (0 beyond the movie's inputs).
    static i32 PlayedState(const KvInput* input, u32 inputIndex);
    // While recording: a toggle (gap, input index) when the polled state
    // differs from the stored one, which then takes it.
    static void RecordState(KvInput* input, u32 inputIndex, i32 state);
};
