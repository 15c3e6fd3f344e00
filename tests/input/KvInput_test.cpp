// Key tables from the description's named keys, keyboard polling, the input
// ring with its delay and catch-up, the queries by name with aliases and
// enabled flags, remote keys, and the replay movie's key record.

#include "input/KvInputTestEnv.h"

#include "core/KvHeap.h"
#include "core/KvNameHash.h"

namespace {

constexpr u32 kLeft = 37;
constexpr u32 kRight = 39;
constexpr u32 kShift = 16;
constexpr u32 kControl = 17;
constexpr u32 kKeyX = 'X';
constexpr u32 kKeyZ = 'Z';
constexpr u32 kKeyA = 'A';
constexpr u32 kKeyD = 'D';

const std::vector<std::pair<std::u16string, u32>> kGameKeys = {
    {u"left", kLeft}, {u"right", kRight}, {u"fast", kShift}, {u"fast", kControl},
    {u"fast", kKeyX}, {u"fast", kKeyZ},   {u"jump", kKeyA},
};

class KeyTest : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        CreateWith(kGameKeys);
    }

    const char16_t* NameOf(const KvKeyRecord& key) const { return input->namePool + key.nameOffset; }
};

TEST_F(KeyTest, CreateBuildsFourTablesFromTheNamedKeys) {
    ASSERT_EQ(input->keyCount, 7);
    for (i32 player = 0; player < KvInput::kPlayerSlots; ++player) {
        const KvKeyTable* table = KvInput::KeyTable(input, player);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->count, 7u);
        for (u32 i = 0; i < table->count; ++i) {
            const KvKeyRecord& key = table->keys[i];
            EXPECT_EQ(LogText(NameOf(key)), LogText(kGameKeys[i].first)) << "player " << player << " key " << i;
            EXPECT_EQ(key.virtualKey, kGameKeys[i].second);
            EXPECT_EQ(key.enabled, 1);
            EXPECT_EQ(key.state, 0);
            EXPECT_EQ(key.alias[0], 0);
        }
    }
    // The four keys named "fast" share one interned name.
    const KvKeyRecord* keys = input->tables[0].keys;
    EXPECT_EQ(keys[2].nameOffset, keys[3].nameOffset);
    EXPECT_EQ(keys[2].nameOffset, keys[5].nameOffset);
    EXPECT_NE(keys[0].nameOffset, keys[1].nameOffset);
    for (i32 i = 0; i < input->keyCount; ++i) {
        EXPECT_EQ(input->nameIndex[i].nameOffset, keys[i].nameOffset);
        EXPECT_EQ(input->nameIndex[i].hash, NameHash(kGameKeys[i].first.c_str()));
    }
    // Finished blocks at the low end; the temporary pool is gone from the high end.
    EXPECT_EQ(pool.heap.highCursor, pool.heap.base + pool.heap.size);
    EXPECT_GT(pool.heap.tagBytes[static_cast<u32>(KvAllocTag::General)], 4 * 7 * sizeof(KvKeyRecord));
    EXPECT_EQ(input->queryList[0], 0) << "query list starts zero-filled";
    EXPECT_EQ(KvInput::KeyTable(input, 4), nullptr);
    EXPECT_EQ(KvInput::KeyTable(input, -1), nullptr);
}

TEST_F(KeyTest, AnyOfFourKeysNamedFastIsDownForTheName) {
    for (u32 vk : {kShift, kControl, kKeyX, kKeyZ}) {
        ReleaseAll();
        Frame();
        EXPECT_EQ(Down(u"fast"), 0);
        Hold(vk);
        Frame();
        EXPECT_EQ(Down(u"fast"), 1) << "virtual key " << vk;
        EXPECT_EQ(Pressed(u"fast"), 1) << "virtual key " << vk;
        EXPECT_EQ(Down(u"jump"), 0);
        EXPECT_EQ(Down(u"left"), 0);
    }
}

TEST_F(KeyTest, PressAndReleaseEdgesWithoutPeers) {
    // The key read in each frame (held during the frame's poll) and what the
    // scripts see in the same frame.
    const struct {
        bool held;
        i32 down;
        i32 pressed;
        i32 previous;   // the table's previous state: 1 then 0 is the release
    } kFrames[] = {
        {false, 0, 0, 0}, {true, 1, 1, 0}, {true, 1, 0, 1}, {true, 1, 0, 1},
        {false, 0, 0, 1}, {false, 0, 0, 0}, {true, 1, 1, 0}, {false, 0, 0, 1},
    };
    i32 n = 0;
    for (const auto& f : kFrames) {
        Hold(kKeyA, f.held);
        Frame();
        EXPECT_EQ(Down(u"jump"), f.down) << "frame " << n;
        EXPECT_EQ(Pressed(u"jump"), f.pressed) << "frame " << n;
        EXPECT_EQ(input->tables[0].keys[6].previousState, f.previous) << "frame " << n;
        EXPECT_EQ(input->tables[0].keys[6].state, f.down ? 1 : 0) << "frame " << n;
        EXPECT_EQ(input->ringApplied, input->ringWrite) << "no delay: the newest entry";
        ++n;
    }
    EXPECT_EQ(input->ringWrite, KvInput::kRingStart + 8);
}

TEST_F(KeyTest, PeersHoldTheLocalKeysBackByOneFrame) {
    // With a peer the delay becomes the frame's dt; without one a set delay
    // stays as it is. Both read a key pressed in frame n from frame n + 1 on.
    for (const bool withPeer : {true, false}) {
        KvInput::Reset(input);
        net.peerCount = withPeer ? 1 : 0;
        input->inputDelay = withPeer ? kFixedZero : dt;
        ReleaseAll();
        Frame();
        Frame();
        EXPECT_EQ(input->inputDelay, dt);
        EXPECT_EQ(input->ringApplied, input->ringWrite - 1);
        Hold(kKeyA);
        Frame();    // frame n
        EXPECT_EQ(Down(u"jump"), 0) << "peer " << withPeer;
        EXPECT_EQ(Pressed(u"jump"), 0);
        Frame();    // n + 1
        EXPECT_EQ(Down(u"jump"), 1) << "peer " << withPeer;
        EXPECT_EQ(Pressed(u"jump"), 1);
        Frame();    // n + 2
        EXPECT_EQ(Down(u"jump"), 1);
        EXPECT_EQ(Pressed(u"jump"), 0);
        Hold(kKeyA, false);
        Frame();
        EXPECT_EQ(Down(u"jump"), 1) << "the release arrives a frame late too";
        Frame();
        EXPECT_EQ(Down(u"jump"), 0);
    }
    net.peerCount = 0;
}

TEST_F(KeyTest, TheRingTargetFollowsTheSummedDurations) {
    // Frames of 1/60 s; the target is one past the first entry (newest first)
    // at which the summed durations exceed the delay.
    const struct {
        KvFixed delay;
        i32 lag;                // frames the applied counter settles behind the newest
    } kCases[] = {
        {kFixedZero, 0},
        {{0, 71582787}, 0},     // a unit less than one frame: the newest entry exceeds it
        {{0, 71582788}, 1},     // exactly one frame: one entry does not exceed it
        {{0, 143165575}, 1},    // a unit less than two frames
        {{0, 143165576}, 2},    // two frames
        {{0, 393705334}, 5},    // 5.5 frames: six entries (429496728) exceed it, five (357913940) do not
        {{5, 0}, 63},           // more than the ring holds: the oldest entry is the limit
    };
    for (const auto& c : kCases) {
        KvInput::Reset(input);
        input->inputDelay = c.delay;
        for (i32 i = 0; i < 80; ++i) Frame();
        EXPECT_EQ(input->ringWrite - input->ringApplied, c.lag) << "delay " << c.delay.whole << "." << c.delay.fraction;
    }
    input->inputDelay = kFixedZero;
}

TEST_F(KeyTest, FramesOfNoTimeStillShowTheNewestKeys) {
    // A time scale of 0 makes every dt 0 s. Without a delay the scripts read
    // the newest entry all the same, with or without a peer (whose delay is
    // then 0 as well).
    for (const i32 peers : {0, 1}) {
        KvInput::Reset(input);
        net.peerCount = peers;
        input->inputDelay = kFixedZero;
        dt = kFixedZero;
        ReleaseAll();
        for (i32 i = 0; i < 100; ++i) Frame();
        EXPECT_EQ(input->ringApplied, input->ringWrite) << "peers " << peers;
        Hold(kKeyA);
        Frame();
        EXPECT_EQ(Down(u"jump"), 1) << "peers " << peers;
        EXPECT_EQ(Pressed(u"jump"), 1) << "peers " << peers;
        Frame();
        EXPECT_EQ(Pressed(u"jump"), 0);
    }
    net.peerCount = 0;
    dt = kDt;
}

TEST_F(KeyTest, FallenBehindItSkipsUnchangedFramesButStopsAtEveryChange) {
    // A delay of 5.5 frames keeps the applied counter 5 entries behind.
    input->inputDelay = KvFixed{0, 393705334};
    for (i32 i = 0; i < 10; ++i) Frame();
    ASSERT_EQ(input->ringWrite, 650);
    ASSERT_EQ(input->ringApplied, 645);
    // Frames 651-655: the key is down in 652 only.
    for (const bool held : {false, true, false, false, false}) {
        Hold(kKeyA, held);
        Frame();
    }
    ASSERT_EQ(input->ringApplied, 650);
    EXPECT_EQ(Down(u"jump"), 0);
    // Without the delay the target is the newest entry every frame from now on.
    input->inputDelay = kFixedZero;
    Hold(kKeyA, false);
    const struct {
        i32 applied;
        i32 down;
        i32 pressed;
    } kCatchUp[] = {
        {651, 0, 0},    // one step, then 652 differs from 651: stop
        {652, 1, 1},    // the single-frame press is seen, and 653 differs again
        {658, 0, 0},    // 653 to 658 are all equal: caught up
        {659, 0, 0},
    };
    for (const auto& c : kCatchUp) {
        Frame();
        EXPECT_EQ(input->ringApplied, c.applied);
        EXPECT_EQ(Down(u"jump"), c.down) << "applied " << c.applied;
        EXPECT_EQ(Pressed(u"jump"), c.pressed) << "applied " << c.applied;
    }
}

TEST_F(KeyTest, WithAnotherApplicationInFrontEveryKeyIsUp) {
    Hold(kKeyA);
    Hold(kLeft);
    FakeInput().frontWindow = reinterpret_cast<void*>(0x7777);
    Frame();
    Frame();
    EXPECT_EQ(Down(u"jump"), 0);
    EXPECT_EQ(Pressed(u"jump"), 0);
    EXPECT_EQ(Down(u"left"), 0);
    EXPECT_EQ(input->tables[0].keys[0].state, 0);
    // Back in front, the held keys are read and pressed in that frame.
    FakeInput().frontWindow = graphics.mainWindow;
    Frame();
    EXPECT_EQ(Down(u"jump"), 1);
    EXPECT_EQ(Pressed(u"left"), 1);
    // No main window yet: nothing is in front.
    graphics.mainWindow = nullptr;
    Frame();
    EXPECT_EQ(Down(u"jump"), 0);
}

TEST_F(KeyTest, PlaybackUsesTheMoviesStatesWhateverIsInFront) {
    std::vector<u8> states(7 + 3, 0);
    states[6] = 1;      // jump
    states[3] = 1;      // the second "fast"
    StartPlayback(states);
    FakeInput().frontWindow = nullptr;
    Hold(kLeft);
    input->ignoreKeyboard = 1;
    Frame();
    EXPECT_EQ(Down(u"jump"), 1);
    EXPECT_EQ(Pressed(u"jump"), 1);
    EXPECT_EQ(Down(u"fast"), 1);
    EXPECT_EQ(Down(u"left"), 0) << "the held key is not the movie's";
    EXPECT_TRUE(written.empty()) << "playback records nothing";
    // A toggle the leaderboard applies between polls takes effect at the next poll.
    movieStates[6] = 0;
    EXPECT_EQ(Down(u"jump"), 1);
    Frame();
    EXPECT_EQ(Down(u"jump"), 0);
    board.playing = 0;
    input->ignoreKeyboard = 0;
}

TEST_F(KeyTest, AMovieWithFewerInputsReadsTheMissingOnesAsUp) {
    // Two state bytes for seven keys and three buttons: the vector has
    // exactly that size, so a read beyond it is caught by the sanitizer.
    StartPlayback({1, 1});
    Frame();
    EXPECT_EQ(Down(u"left"), 1);
    EXPECT_EQ(Down(u"right"), 1);
    EXPECT_EQ(Down(u"fast"), 0);
    EXPECT_EQ(Down(u"jump"), 0);
    EXPECT_EQ(KvInput::IsMouseButtonDown(input, 2), 0);
    StartPlayback({});
    input->movie.states = nullptr;
    Frame();
    EXPECT_EQ(Down(u"left"), 0);
    board.playing = 0;
}

TEST_F(KeyTest, TheIgnoreFlagSilencesQueriesAndPolling) {
    Hold(kKeyA);
    Frame();
    ASSERT_EQ(Down(u"jump"), 1);
    input->ignoreKeyboard = 1;
    EXPECT_EQ(Down(u"jump"), 0) << "queries answer 0 at once";
    EXPECT_EQ(Pressed(u"jump"), 0);
    Frame();
    EXPECT_EQ(input->tables[0].keys[6].state, 0) << "polling reads the key as up";
    input->ignoreKeyboard = 0;
    EXPECT_EQ(Down(u"jump"), 0) << "the ring entry of the ignored frame holds it up";
    Frame();
    EXPECT_EQ(Down(u"jump"), 1) << "restored from the next poll on";
    EXPECT_EQ(Pressed(u"jump"), 1);
}

TEST_F(KeyTest, DisabledKeysAndAliases) {
    CreateWith({{u"left", kLeft}, {u"camLeft", kKeyA}, {u"right", kRight}, {u"camRight", kKeyD}});
    Hold(kKeyA);
    Frame();
    ASSERT_EQ(Down(u"camLeft"), 1);
    KvInput::SetKeysEnabled(input, u"camLeft", 0);
    EXPECT_EQ(Down(u"camLeft"), 0) << "disabled, though held";
    EXPECT_EQ(Pressed(u"camLeft"), 0);

    // "left" also answers to "camLeft".
    KvInput::SetKeyAlias(input, u"left", u"camLeft");
    EXPECT_EQ(Down(u"camLeft"), 0) << "the aliased key is not held";
    Hold(kLeft);
    Frame();
    EXPECT_EQ(Down(u"camLeft"), 1);
    EXPECT_EQ(Pressed(u"camLeft"), 1);
    EXPECT_EQ(Down(u"left"), 1);
    EXPECT_EQ(Down(u"camRight"), 0);

    // A disabled key matches neither by name nor by alias.
    KvInput::SetKeysEnabled(input, u"left", 0);
    EXPECT_EQ(Down(u"camLeft"), 0);
    EXPECT_EQ(Down(u"left"), 0);
    KvInput::SetKeysEnabled(input, u"left", 1);
    KvInput::SetKeysEnabled(input, u"camLeft", 1);
    EXPECT_EQ(Down(u"camLeft"), 1);

    // Only slot 0 carries flags and aliases; the other slots keep their creation values.
    EXPECT_EQ(input->tables[1].keys[1].enabled, 1);
    EXPECT_EQ(input->tables[1].keys[0].alias[0], 0);
    // Names compare exactly.
    KvInput::SetKeysEnabled(input, u"CamLeft", 0);
    KvInput::SetKeysEnabled(input, u"camLef", 0);
    EXPECT_EQ(input->tables[0].keys[1].enabled, 1);
}

TEST_F(KeyTest, AliasesKeepFifteenUnitsAndEmptyRemovesThem) {
    Hold(kLeft);
    Frame();
    KvInput::SetKeyAlias(input, u"left", u"abcdefghijklmnopqrst");
    EXPECT_EQ(LogText(input->tables[0].keys[0].alias), "abcdefghijklmno");
    EXPECT_EQ(Down(u"abcdefghijklmno"), 1);
    EXPECT_EQ(Down(u"abcdefghijklmnopqrst"), 0) << "the alias is the cut text";
    KvInput::SetKeyAlias(input, u"left", u"");
    EXPECT_EQ(input->tables[0].keys[0].alias[0], 0);
    EXPECT_EQ(Down(u"abcdefghijklmno"), 0);
    EXPECT_EQ(Down(u""), 0) << "an empty alias is no alias";
    EXPECT_EQ(Down(u"left"), 1);
}

TEST_F(KeyTest, NamesWithOneHashAreToldApartByText) {
    // h("AA") = ror(0, 6) ^ 0 = 0; h("\x81" "B") = ror(0x40, 6) ^ 1 = 1 ^ 1 = 0.
    const std::u16string other = u"\u0081B";
    ASSERT_EQ(NameHash(u"AA"), NameHash(other.c_str()));
    CreateWith({{other, kKeyD}, {u"AA", kKeyA}});
    Hold(kKeyA);
    Frame();
    EXPECT_EQ(Down(u"AA"), 1);
    EXPECT_EQ(Down(other.c_str()), 0);
    EXPECT_NE(input->tables[0].keys[0].nameOffset, input->tables[0].keys[1].nameOffset);
}

TEST_F(KeyTest, AnUnknownNameOrPlayerAnswersZeroSilently) {
    Hold(kKeyA);
    Frame();
    for (const char16_t* name : {u"Jump", u"jum", u"jumpp", u""}) {
        EXPECT_EQ(Down(name), 0) << LogText(name);
        EXPECT_EQ(Pressed(name), 0) << LogText(name);
    }
    for (i32 player : {-1, 4, 7, 0x7FFFFFFF}) {
        EXPECT_EQ(Down(u"jump", player), 0) << player;
        EXPECT_EQ(Pressed(u"jump", player), 0) << player;
    }
    EXPECT_EQ(Down(u"jump", 0), 1);
}

TEST_F(KeyTest, ResetClearsTheRingAndKeysButKeepsTheSettings) {
    KvInput::SetKeysEnabled(input, u"right", 0);
    KvInput::SetKeyAlias(input, u"left", u"camLeft");
    input->inputDelay = KvFixed{0, 1000};
    input->ignoreKeyboard = 0;
    Hold(kKeyA);
    Hold(kLeft);
    FakeInput().cursorX = 100;
    FakeInput().cursorY = 100;
    net.peerCount = 1;
    for (i32 i = 0; i < 70; ++i) Frame();
    input->tables[1].keys[2].pendingState = 1;
    input->ignoreKeyboard = 1;

    KvInput::Reset(input);
    EXPECT_EQ(input->ringWrite, 640);
    EXPECT_EQ(input->ringApplied, 640);
    for (const KvInputFrame& frame : input->ring) {
        EXPECT_EQ(frame.duration, (KvFixed{0, 71582788}));
        for (u8 b : frame.keys) ASSERT_EQ(b, 0);
    }
    for (const KvKeyTable& table : input->tables) {
        for (u32 i = 0; i < table.count; ++i) {
            EXPECT_EQ(table.keys[i].state, 0);
            EXPECT_EQ(table.keys[i].pendingState, 0);
            EXPECT_EQ(table.keys[i].previousState, 0);
        }
    }
    EXPECT_EQ(input->mouseX, -1);
    EXPECT_EQ(input->mouseY, -1);
    EXPECT_EQ(input->keyCount, 7);
    EXPECT_EQ(input->tables[0].keys[1].enabled, 0);
    EXPECT_EQ(LogText(input->tables[0].keys[0].alias), "camLeft");
    EXPECT_EQ(input->inputDelay, dt) << "the peer's delay stays";
    EXPECT_EQ(input->ignoreKeyboard, 1);
    net.peerCount = 0;
    input->ignoreKeyboard = 0;
    EXPECT_EQ(Down(u"jump"), 0) << "all keys up until the next poll";
}

TEST_F(KeyTest, RemotePlayersTakeTheirPendingStates) {
    net.peerCount = 2;
    net.localPlayer = 1;
    for (i32 player : {0, 2, 3}) input->tables[player].keys[6].pendingState = 1;
    Hold(kKeyA);
    Frame();
    // Slots 0 and 2 take their pending states; slot 3 is beyond the peer count.
    EXPECT_EQ(Down(u"jump", 0), 1);
    EXPECT_EQ(Pressed(u"jump", 0), 1);
    EXPECT_EQ(Down(u"jump", 2), 1);
    EXPECT_EQ(Down(u"jump", 3), 0);
    EXPECT_EQ(input->tables[3].keys[6].state, 0);
    // The local player 1 is polled into its own table and answered from the
    // ring, held back by one frame because a peer is present.
    EXPECT_EQ(input->tables[1].keys[6].state, 1);
    EXPECT_EQ(Down(u"jump", 1), 0);
    Frame();
    EXPECT_EQ(Down(u"jump", 1), 1);
    EXPECT_EQ(Pressed(u"jump", 1), 1);
    EXPECT_EQ(Down(u"jump", 0), 1);
    EXPECT_EQ(Pressed(u"jump", 0), 0) << "held: state and previous state both 1";
    // A release arrives.
    input->tables[0].keys[6].pendingState = 0;
    Frame();
    EXPECT_EQ(Down(u"jump", 0), 0);
    EXPECT_EQ(input->tables[0].keys[6].previousState, 1);
    // The local player's table is what the peer layer sends.
    EXPECT_EQ(KvInput::KeyTable(input, net.localPlayer), &input->tables[1]);
    net.peerCount = 0;
    net.localPlayer = 0;
}

TEST_F(KeyTest, RecordingWritesEachToggleWithItsGap) {
    StartRecording(7 + 3);
    Frame();
    Frame();
    Frame();
    // Only the mouse stream so far: the pointer stays outside, dx = dy = 0 every frame.
    EXPECT_EQ(written, (std::vector<KvStreamValue>{{'m', 0}, {'m', 0}, {'m', 0}, {'m', 0}, {'m', 0}, {'m', 0}}));
    written.clear();
    Hold(kKeyA);    // key 6 goes down in the fourth frame
    KvInput::PollKeys(input);
    EXPECT_EQ(written, (std::vector<KvStreamValue>{{'t', 3}, {'t', 6}}));
    EXPECT_EQ(movieStates[6], 1);
    EXPECT_EQ(board.framesSinceToggle, 0u);
    KvInput::ApplyRemoteKeys(input);
    KvInput::PollMouse(input);
    board.framesSinceToggle += 1;
    written.clear();

    // Held: nothing more. Two keys in one frame: gap, index, then 0, index.
    Frame();
    Hold(kKeyA, false);
    Hold(kLeft);
    written.clear();
    KvInput::PollKeys(input);
    EXPECT_EQ(written, (std::vector<KvStreamValue>{{'t', 2}, {'t', 0}, {'t', 0}, {'t', 6}}));
    EXPECT_EQ(movieStates[0], 1);
    EXPECT_EQ(movieStates[6], 0);

    // Keyboard input suspended: the polled state 0 is what is recorded.
    input->ignoreKeyboard = 1;
    written.clear();
    KvInput::PollKeys(input);
    EXPECT_EQ(written, (std::vector<KvStreamValue>{{'t', 0}, {'t', 0}}));
    input->ignoreKeyboard = 0;
    board.recording = 0;
}

TEST_F(KeyTest, MoreThan255KeysUseTheFirst255) {
    std::vector<std::pair<std::u16string, u32>> many;
    for (u32 i = 0; i < 256; ++i) {
        std::u16string name = u"k";
        name += static_cast<char16_t>(u'0' + i / 100);
        name += static_cast<char16_t>(u'0' + i / 10 % 10);
        name += static_cast<char16_t>(u'0' + i % 10);
        many.push_back({name, i == 254 ? kKeyA : i == 255 ? kKeyD : kKeyX + 1});
    }
    CreateWith(many);
    ExpectLog({u"WARN:The game names 256 keys; only the first 255 are used"});
    ASSERT_EQ(input->keyCount, 255);
    EXPECT_EQ(input->tables[3].count, 255u);
    Hold(kKeyA);
    Hold(kKeyD);
    Frame();
    EXPECT_EQ(Down(u"k254"), 1);
    EXPECT_EQ(Pressed(u"k254"), 1);
    EXPECT_EQ(Down(u"k255"), 0) << "not in the tables";
    EXPECT_EQ(Down(u"k000"), 0);
}

TEST_F(KeyTest, WithoutKeysEverythingAnswersZero) {
    CreateWith({});
    EXPECT_EQ(input->keyCount, 0);
    EXPECT_EQ(KvInput::KeyTable(input, 0), nullptr);
    Frame();
    EXPECT_EQ(Down(u"jump"), 0);
    EXPECT_EQ(Pressed(u""), 0);
    KvInput::SetKeysEnabled(input, u"jump", 0);
    KvInput::SetKeyAlias(input, u"jump", u"x");
}

}  // namespace
