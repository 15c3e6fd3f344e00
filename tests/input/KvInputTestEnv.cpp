// Fixture of the input tests.

#include "input/KvInputTestEnv.h"

#include <cstring>

#include "core/KvHeap.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptLog.h"

namespace {

// Stands in for the operating system and the engine around the input: polling calls the platform
// functions here, which answer from one shared fake state that a test edits between frames. Log
// lines and movie values flow the other way, into lists the test compares. SetUp resets the shared
// state and wires a zeroed input, CreateWith builds its keys, and Frame then runs the polls.
// Because the fake state, the log and the write target outlive a test, each SetUp has to renew
// them.
bool FakeKeyHeld(u32 virtualKey) {
    return virtualKey < 256 && FakeInput().held[virtualKey];
}

// The null check matters when both sides are null: a missing main window must not count as being
// in front.
bool FakeWindowInFront(void* window) {
    return window != nullptr && window == FakeInput().frontWindow;
}

bool FakeCursorInClient(void* window, i32* x, i32* y, i32* clientWidth, i32* clientHeight) {
    KvFakeInputSystem& fake = FakeInput();
    // Noted before the early return, so a test can see which window was asked about even when the
    // query fails. On failure the four outputs stay untouched.
    fake.lastWindowAsked = window;
    if (window == nullptr || !fake.cursorKnown) return false;
    *x = fake.cursorX;
    *y = fake.cursorY;
    *clientWidth = fake.clientWidth;
    *clientHeight = fake.clientHeight;
    return true;
}

bool FakeButtonsSwapped() {
    return FakeInput().swapped;
}

// Filled by position, so the order must follow the fields of KvInputPlatform.
const KvInputPlatform kFakePlatform = {FakeKeyHeld, FakeWindowInFront, FakeCursorInClient, FakeButtonsSwapped};

// The streams of the fake movie are told apart by address.
char toggleStreamTag = 't';
// The character is also the label: WriteToFakeStream reads it through the stream pointer and
// stores it with the value.
char mouseStreamTag = 'm';
// Points at the running test's written list from SetUp to TearDown and is null otherwise, so a
// write outside a test is reported as a failure.
std::vector<KvStreamValue>* writeTarget = nullptr;

void WriteToFakeStream(void* stream, u32 value) {
    ASSERT_NE(writeTarget, nullptr);
    ASSERT_TRUE(stream == &toggleStreamTag || stream == &mouseStreamTag);
    writeTarget->push_back(KvStreamValue{*static_cast<char*>(stream), value});
}

void CaptureLine(u32 level, const char16_t* text) {
    char16_t line[KvScriptLog::kLineUnits];
    KvScriptLog::FormatLine(level, text, line, KvScriptLog::kLineUnits);
    CapturedInputLog().push_back(line);
}

// The main window as the fakes know it.
void* const kWindow = reinterpret_cast<void*>(0x5150);

}  // namespace

KvFakeInputSystem& FakeInput() {
    static KvFakeInputSystem system;
    return system;
}

const KvInputPlatform* FakeInputPlatform() {
    return &kFakePlatform;
}

void ResetFakeInput(void* frontWindow) {
    // The default pointer position (-100, -100) lies outside the client area, so a test that never
    // moves it polls (-1, -1). The area is 592 x 560, making (591, 559) its last pixel.
    FakeInput() = KvFakeInputSystem{};
    FakeInput().frontWindow = frontWindow;
    FakeInput().clientWidth = 256 * 2 + 80;
    FakeInput().clientHeight = 240 * 2 + 80;
}

void WireTestInput(KvInput* input, KvGraphics* graphics, KvRendererBase* renderer, void* window, KvNet* net,
                   KvLeaderboard* board, KvFixed* dt) {
    // Wipes the object without releasing anything, so it must not be used on an input that already
    // owns blocks. The input then holds pointers to the caller's objects: a test that changes dt
    // or the renderer's scale affects the next poll, and they must outlive the input.
    std::memset(input, 0, sizeof(*input));
    graphics->mainWindow = window;
    graphics->renderer = renderer;
    input->graphics = graphics;
    input->net = net;
    input->leaderboard = board;
    input->frameTime = dt;
    input->platform = FakeInputPlatform();
}

std::vector<std::u16string>& CapturedInputLog() {
    static std::vector<std::u16string> lines;
    return lines;
}

// Lays out header, key definitions and strings in one block. Name offsets count UTF-16 units from
// the start of the strings: for "jump" and "fire" they are 0 and 5, as each name is followed by a
// zero.
KvTestKeys::KvTestKeys(const std::vector<std::pair<std::u16string, u32>>& keys) {
    std::u16string strings;
    std::vector<KvKeyDef> defs;
    for (const auto& [name, virtualKey] : keys) {
        defs.push_back(KvKeyDef{static_cast<u32>(strings.size()), virtualKey});
        strings += name;
        strings.push_back(0);
    }
    strings.push_back(0);
    const size_t bytes = sizeof(KvGameDef) + defs.size() * sizeof(KvKeyDef) + strings.size() * 2;
    // Rounds up to whole 4-byte words, so 22 bytes would take 6.
    block.assign((bytes + 3) / 4, 0);
    KvGameDef* def = reinterpret_cast<KvGameDef*>(block.data());
    def->keyCount = static_cast<u32>(defs.size());
    // These are absolute addresses inside block, so a copied KvTestKeys would still point into the
    // original's storage.
    def->keys = reinterpret_cast<KvKeyDef*>(def + 1);
    // An empty vector's data may be null, which memcpy must not be given even for zero bytes.
    if (!defs.empty()) std::memcpy(def->keys, defs.data(), defs.size() * sizeof(KvKeyDef));
    def->strings = reinterpret_cast<char16_t*>(def->keys + defs.size());
    std::memcpy(def->strings, strings.data(), strings.size() * 2);
}

void InputTest::SetUp() {
    ResetFakeInput(kWindow);
    CapturedInputLog().clear();
    KvScriptLog::sink = CaptureLine;
    // Starts at 1, leaving owner 0's hooks as they are.
    for (u32 i = 1; i < KvBuiltinHooks::kOwnerCount; ++i) KvBuiltinHooks::Set(static_cast<KvBuiltinOwner>(i), nullptr);

    inputStorage = std::make_unique<KvInput>();
    input = inputStorage.get();
    WireTestInput(input, &graphics, &renderer, kWindow, &net, &board, &dt);
    graphics.replayCursorVisible = 1;
    writeTarget = &written;
    // Measured before any CreateWith, so TearDown can tell the input's blocks from what the pool
    // already held.
    poolInUseAtStart = KvHeap::BytesInUse(&pool.heap, KvAllocTag::All);
}

void InputTest::TearDown() {
    // Destroy runs before the checks because they measure what it leaves behind: pool bytes, hooks
    // and log lines. The call to front() in the log message is evaluated only on failure, when the
    // log has a line.
    KvInput::Destroy(input);
    EXPECT_EQ(KvHeap::BytesInUse(&pool.heap, KvAllocTag::All), poolInUseAtStart) << "input blocks left in the pool";
    EXPECT_EQ(KvBuiltinHooks::Get(KvBuiltinOwner::Input), nullptr) << "Destroy removes the built-ins";
    EXPECT_TRUE(CapturedInputLog().empty()) << "unchecked log line: " << LogText(CapturedInputLog().front());
    KvScriptLog::sink = nullptr;
    writeTarget = nullptr;
}

void InputTest::CreateWith(const std::vector<std::pair<std::u16string, u32>>& list) {
    // Also runs on the zeroed input of a first call. On later calls it releases the old tables
    // before the description they came from is replaced.
    KvInput::Destroy(input);
    keys = std::make_unique<KvTestKeys>(list);
    KvInput::Reset(input);
    KvInput::Create(input, keys->Def());
}

void InputTest::Frame() {
    KvInput::PollKeys(input);
    KvInput::ApplyRemoteKeys(input);
    KvInput::PollMouse(input);
    // Counted after the polls, so a toggle records the full frames since the last one: with three
    // quiet frames before it, a key going down in the fourth writes 3.
    board.framesSinceToggle += 1;
}

void InputTest::ReleaseAll() {
    for (bool& held : FakeInput().held) held = false;
}

void InputTest::StartRecording(u32 count) {
    // count covers the keys followed by the three mouse buttons, for example 7 + 3. The movie
    // points into movieStates, which must not be resized while in use.
    movieStates.assign(count, 0);
    board.recording = 1;
    board.framesSinceToggle = 0;
    input->movie = KvInputMovie{};
    input->movie.states = movieStates.data();
    input->movie.stateCount = count;
    // Matches the polled position of a pointer outside the window, so such frames record a
    // movement of 0, 0.
    input->movie.mouseX = -1;
    input->movie.mouseY = -1;
    input->movie.toggleStream = &toggleStreamTag;
    input->movie.mouseStream = &mouseStreamTag;
    input->movie.writeVarUInt = WriteToFakeStream;
}

void InputTest::StartPlayback(std::vector<u8> states) {
    // Moved into the fixture so the movie's pointer stays valid after this call. Streams and
    // writer are left unset, as playback writes nothing.
    movieStates = std::move(states);
    board.playing = 1;
    input->movie = KvInputMovie{};
    input->movie.states = movieStates.data();
    input->movie.stateCount = static_cast<u32>(movieStates.size());
    input->movie.mouseX = -1;
    input->movie.mouseY = -1;
}

void InputTest::ExpectLog(const std::vector<std::u16string>& lines) {
    std::vector<std::u16string>& log = CapturedInputLog();
    EXPECT_EQ(log.size(), lines.size());
    // Compares only the lines both lists have. With three logged and two expected, two are
    // compared and the third is reported below; missing lines show only in the size check.
    for (size_t i = 0; i < log.size() && i < lines.size(); ++i) {
        EXPECT_EQ(LogText(log[i]), LogText(lines[i])) << "log line " << i;
    }
    for (size_t i = lines.size(); i < log.size(); ++i) ADD_FAILURE() << "extra log line: " << LogText(log[i]);
    log.clear();
}
