// The IDE link over a fake IDE: the bytes of every message, the log and its
// break texts, the once-a-second reports, and the receive loop with its waits.

#include "ide/KvIdeLink.h"

#include "audio/KvSoundManager.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "graphics/KvGraphics.h"
#include "ide/KvProfiler.h"
#include "input/KvInput.h"
#include "support/KvFakeIdePipe.h"
#include "support/KvIdeLinkFakes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Little-endian bytes of one word, the unit that headers and payloads are built from. Word(56)
// gives 38 00 00 00 in hex.
std::vector<u8> Word(u32 value) {
    return {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
            static_cast<u8>(value >> 24)};
}

// Widens ASCII to 16-bit units, low byte first, and adds the zero unit that ends a text on the
// wire. A text of n characters therefore takes 2n + 2 bytes.
std::vector<u8> Utf16(const std::string& ascii) {
    std::vector<u8> out;
    for (char c : ascii) {
        out.push_back(static_cast<u8>(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<u8> Join(std::initializer_list<std::vector<u8>> parts) {
    std::vector<u8> out;
    for (const std::vector<u8>& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Copies the value out, so the offset needs no alignment. Nothing checks the range: at + 4 must
// lie within the vector, which is why callers assert the message size or count first.
u32 U32At(const std::vector<u8>& bytes, size_t at) {
    u32 value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

float F32At(const std::vector<u8>& bytes, size_t at) {
    float value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Keeps only the low byte of each unit, so it suits ASCII texts alone. The text must end in a zero
// unit.
std::string TextOf(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) {
        out += static_cast<char>(*text);
    }
    return out;
}

// The pipe, the other fakes and the timing table are global, so SetUp has to reset them along with
// the link. Tests that loop over cases call SetUp again by hand to start each case from the same
// state.
class IdeLinkTest : public ::testing::Test {
protected:
    KvIdeLink link;
    KvGraphics graphics = {};
    KvInput input = {};
    KvSoundManager sound = {};
    KvProfiler profiler = {};

    void SetUp() override {
        ResetFakeIdePipe();
        ResetIdeLinkFakes();
        KvProfileStat::ResetAll();
        KvIdeLink::Construct(&link);
        link.graphics = &graphics;
        link.input = &input;
        link.sound = &sound;
        link.profiler = &profiler;
        // One count of the fake counter is a microsecond, so adding 500000 to it means 500 ms.
        profiler.frequency = 1000000;
    }

    // A failed ASSERT_EQ here leaves only this helper; the calling test still runs on, with a
    // disabled link.
    void Open() {
        KvIdeLink::Open(&link, 42);
        ASSERT_EQ(link.enabled, 1);
    }

    // Polls until the queued bytes are used up.
    void PollAll() {
        // One poll handles at most one message, so the limit of 16 must stay above the number a
        // test queues. It also ends the loop when an incomplete header stays in the queue, since a
        // poll leaves such bytes alone.
        for (int i = 0; i < 16 && !FakeIdePipe().toEngine.empty() && link.connectionClosed == 0; ++i) {
            KvIdeLink::ReadMessage(&link, false);
        }
    }
};

// ---- Disabled link ----

TEST_F(IdeLinkTest, DisabledLinkDoesNothing) {
    KvIdeLink::Log(&link, 2, u"nothing %d", 1);
    KvIdeLink::Update(&link, kFixedOne);
    KvIdeLink::SendLevelLoaded(&link);
    KvIdeLink::SendExit(&link);
    const i32 position[6] = {0, 1, 2, 3, -1, -1};
    // 1 is also the value debuggerReply holds before any reply arrives, so a break without an IDE
    // returns at once with that default and does not pause the sound.
    EXPECT_EQ(KvIdeLink::RequestBreak(&link, position, 5, 2, nullptr), 1);
    EXPECT_TRUE(FakeIdePipe().fromEngine.empty());
    EXPECT_EQ(link.warningBits, 0u);
    EXPECT_EQ(IdeLinkFakes().soundPauses, 0);
}

TEST_F(IdeLinkTest, PipesThatDoNotOpenLeaveTheLinkDisabled) {
    FakeIdePipe().opens = false;
    KvIdeLink::Open(&link, 42);
    EXPECT_EQ(link.enabled, 0);
    EXPECT_EQ(FakeIdePipe().openedWindow, 42u);
    KvIdeLink::Log(&link, 0, u"dropped");
    KvIdeLink::SendLevelLoaded(&link);
    EXPECT_TRUE(FakeIdePipe().fromEngine.empty());
    KvIdeLink::Close(&link);
    // Close must leave pipes alone that were not opened, so the fake counts no close at all.
    EXPECT_EQ(FakeIdePipe().closes, 0);
}

TEST_F(IdeLinkTest, OpenStartsTheReportCountdown) {
    // Both fields get values that Open has to overwrite; otherwise the checks below could pass on
    // what Construct left behind.
    link.reportCountdown = kFixedZero;
    link.framesAtLastReport = 9;
    Open();
    EXPECT_EQ(link.reportCountdown, kFixedOne);
    EXPECT_EQ(link.framesAtLastReport, 0u);
    KvIdeLink::Close(&link);
    // One close for each of the two pipes, after which both pointers are cleared.
    EXPECT_EQ(FakeIdePipe().closes, 2);
    EXPECT_EQ(link.writePipe, nullptr);
    EXPECT_EQ(link.readPipe, nullptr);
}

// ---- Log ----

TEST_F(IdeLinkTest, LogLineBytes) {
    Open();
    KvIdeLink::Log(&link, 2, u"Unknown sound: '%s'", u"x");
    // The size word counts the whole message: 8 header bytes, 23 characters at 2 bytes each and
    // the 2-byte terminator make 56. Type 3 is a log line.
    EXPECT_EQ(FakeIdePipe().fromEngine, Join({Word(56), Word(3), Utf16("EROR:Unknown sound: 'x'")}));
}

TEST_F(IdeLinkTest, LogLevelsAndTheirWords) {
    Open();
    KvIdeLink::Log(&link, 0, u"Change to level: '%s'", u"lv1-1");
    KvIdeLink::Log(&link, 1, u"%d%%", 50);
    // A level other than 1 or 2 falls back to the INFO prefix.
    KvIdeLink::Log(&link, 7, u"odd level");
    const std::vector<KvFakeIdeMessage> messages = FakeIdePipe().Messages();
    ASSERT_EQ(messages.size(), 3u);
    // The 10 added to each doubled length is the 8-byte header plus the 2-byte terminator, so 29
    // characters give 68.
    EXPECT_EQ(messages[0].bytes, Join({Word(2 * 29 + 10), Word(3), Utf16("INFO:Change to level: 'lv1-1'")}));
    EXPECT_EQ(messages[1].bytes, Join({Word(2 * 8 + 10), Word(3), Utf16("WARN:50%")}));
    EXPECT_EQ(messages[2].bytes, Join({Word(2 * 14 + 10), Word(3), Utf16("INFO:odd level")}));
}

TEST_F(IdeLinkTest, LongLogLineIsCutTo255Units) {
    Open();
    const std::u16string text(400, u'a');
    KvIdeLink::Log(&link, 0, u"%s", text.c_str());
    const std::vector<KvFakeIdeMessage> messages = FakeIdePipe().Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].size, 2u * 255 + 10);
    // The limit of 255 units covers the prefix but not the terminator. "INFO:" takes 5 units,
    // which leaves 250 of the 400 letters, and 2 * 255 + 10 = 520.
    EXPECT_EQ(messages[0].bytes, Join({Word(520), Word(3), Utf16("INFO:" + std::string(250, 'a'))}));
}

// mask and level go in; bits and stored are the warningBits and lastWarningText expected
// afterwards.
struct BreakTextCase {
    const char* name;
    u32 mask;
    i32 level;
    u32 bits;
    const char* stored;
};

// The two results are independent. A warning or error sets its bit whatever the mask is, while the
// text is kept only if the mask holds the bit of that level. The kept text has no level prefix.
TEST_F(IdeLinkTest, KeepsTheLastWarningOrErrorTheBreakMaskSelects) {
    const BreakTextCase cases[] = {
        {"WARN with break_on_error only", KvIdeLink::kErrorBit, 1, KvIdeLink::kWarningBit, ""},
        {"EROR with break_on_error", KvIdeLink::kErrorBit, 2, KvIdeLink::kErrorBit, "bad thing 3"},
        {"WARN with break_on_warning", KvIdeLink::kWarningBit, 1, KvIdeLink::kWarningBit, "bad thing 3"},
        {"EROR with break_on_warning only", KvIdeLink::kWarningBit, 2, KvIdeLink::kErrorBit, ""},
        {"INFO with both", 3, 0, 0, ""},
        {"no mask", 0, 2, KvIdeLink::kErrorBit, ""},
    };
    Open();
    for (const BreakTextCase& c : cases) {
        // The same link serves all cases, so bits and text from the previous case must be cleared
        // first.
        link.warningBits = 0;
        link.breakMask = c.mask;
        link.lastWarningText[0] = 0;
        KvIdeLink::Log(&link, c.level, u"bad thing %d", 3);
        EXPECT_EQ(link.warningBits, c.bits) << c.name;
        EXPECT_EQ(TextOf(link.lastWarningText), c.stored) << c.name;
    }
}

// ---- Reports ----

TEST_F(IdeLinkTest, StatisticsBytes) {
    KvProfileStat& think = kvProfileStats[static_cast<u32>(KvProfileStatId::Think)];
    // Only one record is filled. Its average is sumMs / frames = 6.0 / 4 = 1.5; the other records
    // have no frames and must give an average of 0 without a division.
    think.minMs = 0.5f;
    think.maxMs = 4.0f;
    think.sumMs = 6.0f;
    think.frames = 4;
    KvIdeStatistics message;
    KvIdeLink::EncodeStatistics(&message, 59.5f, 60);
    std::vector<u8> bytes(reinterpret_cast<u8*>(&message), reinterpret_cast<u8*>(&message) + sizeof(message));
    ASSERT_EQ(bytes.size(), 124u);
    EXPECT_EQ(U32At(bytes, 0), 124u);
    EXPECT_EQ(U32At(bytes, 4), 0u);
    EXPECT_EQ(F32At(bytes, 8), 59.5f);
    EXPECT_EQ(U32At(bytes, 12), 60u);
    // The message holds three arrays of nine floats: minimums from offset 16, averages from 52 and
    // maximums from 88, ending at 88 + 36 = 124. Think is entry 2 in each. Untouched records show
    // their reset values, a minimum of 1000 and a maximum of 0, because the encoder is called
    // directly and no frame was folded in.
    for (u32 i = 0; i < 9; ++i) {
        const bool isThink = i == 2;
        EXPECT_EQ(F32At(bytes, 16 + 4 * i), isThink ? 0.5f : 1000.0f) << i;
        EXPECT_EQ(F32At(bytes, 52 + 4 * i), isThink ? 1.5f : 0.0f) << i;
        EXPECT_EQ(F32At(bytes, 88 + 4 * i), isThink ? 4.0f : 0.0f) << i;
    }
}

TEST_F(IdeLinkTest, MemoryBytes) {
    const u32 size = 8192;
    void* block = std::malloc(size);
    KvHeap pool;
    KvHeap::Init(&pool, block, size, nullptr);
    // Each block: its 20-byte header and the size rounded up to 4.
    KvHeap::Alloc(&pool, 100, 0, KvAllocTag::Characters, 4, 0);    // 120
    KvHeap::Alloc(&pool, 8, 0, KvAllocTag::Level, 4, 0);           // 28
    KvHeap::Alloc(&pool, 4, 1, KvAllocTag::Graphics, 4, 0);        // 24
    KvHeap::Alloc(&pool, 10, 1, KvAllocTag::Sound, 4, 0);          // 32
    KvHeap::Alloc(&pool, 1, 0, KvAllocTag::Scripts, 4, 0);         // 24
    void* stackBlock = std::malloc(1024);
    KvHeap stack;
    KvHeap::Init(&stack, stackBlock, 1024, nullptr);
    KvHeap::Alloc(&stack, 40, 0, KvAllocTag::ScriptFrames, 4, 0);  // 60

    KvIdeMemory message;
    // The last two heaps are null, and their fields must come out as 0 rather than be read through
    // the pointer.
    KvIdeLink::EncodeMemory(&message, &pool, &stack, nullptr, nullptr);
    std::vector<u8> bytes(reinterpret_cast<u8*>(&message), reinterpret_cast<u8*>(&message) + sizeof(message));
    ASSERT_EQ(bytes.size(), 116u);
    // Pairs of byte offset and expected word. The pool total of 228 is 120 + 28 + 24 + 32 + 24,
    // and offsets 20 to 36 split it by tag. The script frames come from the second heap, so their
    // 60 bytes are not part of the 228.
    const std::vector<std::pair<size_t, u32>> fields = {
        {0, 116}, {4, 1},  {8, 228}, {12, 228}, {16, 8192}, {20, 120}, {24, 28}, {28, 24},  {32, 32},
        {36, 24}, {40, 60}, {44, 0},  {48, 0},  {72, 60},   {76, 0},   {80, 0},  {104, 1024}, {108, 0}, {112, 0},
    };
    for (const auto& field : fields) {
        EXPECT_EQ(U32At(bytes, field.first), field.second) << "offset " << field.first;
    }
    for (size_t reserved : {52u, 56u, 60u, 64u, 68u, 84u, 88u, 92u, 96u, 100u}) {
        EXPECT_EQ(U32At(bytes, reserved), 0u) << "offset " << reserved;
    }
    std::free(block);
    std::free(stackBlock);
}

TEST_F(IdeLinkTest, ReportsOnceASecondAndCarriesTheOvershoot) {
    Open();
    // The second member is the fraction in units of 1/2^32, so 0x80000000 is half a second. The
    // countdown goes from 1.0 to 0.5 and nothing is sent.
    KvIdeLink::Update(&link, KvFixed{0, 0x80000000});
    EXPECT_TRUE(FakeIdePipe().fromEngine.empty());
    EXPECT_EQ(link.reportCountdown, (KvFixed{0, 0x80000000}));
    // 1.5 s of a large time scale: one report, and 1.0 - 0.5 - 1.5 + 1.0 left.
    KvIdeLink::Update(&link, KvFixed{1, 0x80000000});
    // A report is a pair of messages, statistics (type 0) and then memory (type 1). A step that
    // overshoots still sends just one pair.
    EXPECT_EQ(FakeIdePipe().Types(), (std::vector<u32>{0, 1}));
    EXPECT_EQ(link.reportCountdown, kFixedZero);
    // A countdown of exactly 0 reports at once.
    KvIdeLink::Update(&link, kFixedZero);
    EXPECT_EQ(FakeIdePipe().Types(), (std::vector<u32>{0, 1, 0, 1}));
    EXPECT_EQ(link.reportCountdown, kFixedOne);
}

TEST_F(IdeLinkTest, FoldsTheTimingsAndComputesTheFrameRate) {
    Open();
    KvProfileStat& rlev = kvProfileStats[static_cast<u32>(KvProfileStatId::Rlev)];
    const float frames[3] = {2.0f, 4.0f, 0.0f};
    for (float ms : frames) {
        rlev.currentMs = ms;
        graphics.presentedFrames += 10;
        // A quarter second per call: after three calls the countdown stands at 0.25. Each Update
        // folds currentMs into the record's minimum, maximum, sum and frame count.
        KvIdeLink::Update(&link, KvFixed{0, 0x40000000});
    }
    EXPECT_EQ(rlev.currentMs, 0.0f);
    graphics.presentedFrames += 10;
    KvIdeLink::Update(&link, KvFixed{0, 0x40000000});    // the fourth quarter second reports
    std::vector<KvFakeIdeMessage> messages = FakeIdePipe().Messages();
    ASSERT_EQ(messages.size(), 2u);
    const std::vector<u8>& first = messages[0].bytes;
    // No report stopwatch ran before the first report: 1000 ms.
    EXPECT_EQ(F32At(first, 8), 40.0f);
    EXPECT_EQ(U32At(first, 12), 40u);
    EXPECT_EQ(F32At(first, 16 + 4 * 6), 0.0f) << "min";
    // The four frames took 2, 4, 0 and 0 ms, so 6 / 4 = 1.5. Frames without the timing count as 0
    // ms, which also pulls the minimum down to 0.
    EXPECT_EQ(F32At(first, 52 + 4 * 6), 1.5f) << "average over 4 frames";
    EXPECT_EQ(F32At(first, 88 + 4 * 6), 4.0f) << "max";
    EXPECT_EQ(F32At(first, 16), 0.0f) << "a timing never taken reports a minimum of 0";
    // Sending the report starts a new interval: the record is back at its reset values, and the
    // frame count becomes the base for the next difference.
    EXPECT_EQ(rlev.minMs, 1000.0f);
    EXPECT_EQ(rlev.frames, 0);
    EXPECT_EQ(link.framesAtLastReport, 40u);

    // The next interval comes from the report stopwatch: 500 ms for 30 frames.
    FakeIdePipe().counter += 500000;
    // The graphics count runs on to 70. The report takes the difference, 70 - 40 = 30 frames, and
    // 30 frames in 0.5 s give 60 per second.
    graphics.presentedFrames += 30;
    KvIdeLink::Update(&link, kFixedOne);
    messages = FakeIdePipe().Messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(U32At(messages[2].bytes, 12), 30u);
    EXPECT_EQ(F32At(messages[2].bytes, 8), 60.0f);
}

// ---- Receiving ----

TEST_F(IdeLinkTest, HandlesTheIdeMessages) {
    Open();
    // Type 8 is the level go-ahead, 10 the debugger's reply, 14 the keyboard switch and 15 the fit
    // request. Types 10 and 14 carry one word of payload. Type 11, sent further down, closes the
    // connection.
    FakeIdePipe().Send(8);
    FakeIdePipe().SendWord(10, 0);
    FakeIdePipe().SendWord(14, 1);
    FakeIdePipe().Send(15);
    PollAll();
    EXPECT_EQ(link.levelGoAhead, 1);
    EXPECT_EQ(link.debuggerReply, 0);
    EXPECT_EQ(input.ignoreKeyboard, 1);
    EXPECT_EQ(IdeLinkFakes().fits, 1);
    EXPECT_EQ(link.connectionClosed, 0);
    FakeIdePipe().Send(11);
    PollAll();
    EXPECT_EQ(link.connectionClosed, 1);
    EXPECT_EQ(FakeIdePipe().starvedReads, 0);
}

TEST_F(IdeLinkTest, PollReadsOneWholeMessageAtATime) {
    Open();
    // Six of the eight header bytes: the size word 8 and half of the type word. A poll must not
    // consume them, or the next poll would start in the middle of a header.
    FakeIdePipe().SendRaw({8, 0, 0, 0, 8, 0});
    KvIdeLink::ReadMessage(&link, false);
    EXPECT_EQ(FakeIdePipe().toEngine.size(), 6u) << "no read before a whole header is waiting";
    FakeIdePipe().SendRaw({0, 0});
    FakeIdePipe().SendWord(14, 1);
    KvIdeLink::ReadMessage(&link, false);
    EXPECT_EQ(link.levelGoAhead, 1);
    EXPECT_EQ(input.ignoreKeyboard, 0) << "one message per poll";
    KvIdeLink::ReadMessage(&link, false);
    EXPECT_EQ(input.ignoreKeyboard, 1);
}

// A message that cannot be used still has its payload consumed by the size in its header. If that
// failed, the next header would be read from payload bytes and the go-ahead at the end would be
// missed.
TEST_F(IdeLinkTest, UnknownTypesAndShortPayloadsAreDroppedInStep) {
    Open();
    FakeIdePipe().Send(99, std::vector<u8>(12, 0xEE));
    FakeIdePipe().Send(10);                      // a reply without its word
    FakeIdePipe().Send(14, {1, 0});              // half a word
    FakeIdePipe().Send(9, std::vector<u8>(20, 0));
    FakeIdePipe().Send(12);
    FakeIdePipe().Send(13, std::vector<u8>(8, 0));
    FakeIdePipe().Send(7);                       // an engine-to-IDE type
    FakeIdePipe().Send(8);
    PollAll();
    // The reply without its word leaves the default of 1 in place instead of storing a value that
    // was not sent.
    EXPECT_EQ(link.debuggerReply, 1);
    EXPECT_EQ(input.ignoreKeyboard, 0);
    EXPECT_EQ(link.levelGoAhead, 1) << "framing kept after every dropped message";
    EXPECT_EQ(link.connectionClosed, 0);
    EXPECT_TRUE(FakeIdePipe().toEngine.empty());
    EXPECT_TRUE(FakeIdePipe().fromEngine.empty()) << "nothing is answered";
}

// size is the value put in the header's size word; it does not match the bytes actually queued.
struct BadSizeCase {
    const char* name;
    u32 size;
};

// The size includes the 8-byte header, so anything below 8 is impossible, and anything above the
// cap is refused. Once the size is wrong there is no way to find the next header, so the
// connection ends instead of skipping ahead.
TEST_F(IdeLinkTest, SizesOutsideTheFrameLimitsCloseTheConnection) {
    const BadSizeCase cases[] = {
        {"0", 0}, {"4", 4}, {"7", 7}, {"one past the cap", KvIdeLink::kMaxMessageSize + 1}, {"huge", 0xFFFFFFF0u},
    };
    for (const BadSizeCase& c : cases) {
        SetUp();
        Open();
        // The bad header carries type 8, and a well-formed type 8 follows. levelGoAhead staying 0
        // shows that neither was acted on.
        FakeIdePipe().SendRaw(Join({Word(c.size), Word(8), std::vector<u8>(16, 0)}));
        FakeIdePipe().Send(8);
        PollAll();
        EXPECT_EQ(link.connectionClosed, 1) << c.name;
        EXPECT_EQ(link.levelGoAhead, 0) << c.name;
        EXPECT_EQ(FakeIdePipe().toEngine.size(), 16u + 8u) << c.name << ": nothing read past the header";
    }
}

TEST_F(IdeLinkTest, MessageAtTheCapIsRead) {
    Open();
    // The cap covers the whole message, so the largest payload is 8 bytes less. One byte more is
    // the "one past the cap" case above.
    FakeIdePipe().Send(99, std::vector<u8>(KvIdeLink::kMaxMessageSize - 8, 1));
    FakeIdePipe().Send(8);
    PollAll();
    EXPECT_EQ(link.connectionClosed, 0);
    EXPECT_EQ(link.levelGoAhead, 1);
}

TEST_F(IdeLinkTest, BrokenPipeCountsAsTheIdeClosing) {
    Open();
    FakeIdePipe().broken = true;
    // Even a poll notices the broken pipe and closes the connection, so no waiting read is needed
    // to find out.
    KvIdeLink::ReadMessage(&link, false);
    EXPECT_EQ(link.connectionClosed, 1);
}

TEST_F(IdeLinkTest, FailedWriteCountsAsTheIdeClosing) {
    Open();
    FakeIdePipe().writesFail = true;
    KvIdeLink::Log(&link, 0, u"lost");
    EXPECT_EQ(link.connectionClosed, 1);
}

TEST_F(IdeLinkTest, TruncatedPayloadCountsAsTheIdeClosing) {
    Open();
    FakeIdePipe().SendRaw(Join({Word(16), Word(10), Word(0)}));   // 4 of 8 payload bytes, then the end
    // true makes the read wait instead of polling.
    KvIdeLink::ReadMessage(&link, true);
    EXPECT_EQ(link.connectionClosed, 1);
    // The first payload word, 0, did arrive, but an incomplete message is not acted on, so the
    // reply keeps its default.
    EXPECT_EQ(link.debuggerReply, 1);
}

// ---- Waits ----

TEST_F(IdeLinkTest, LevelStartWaitsForTheGoAhead) {
    Open();
    int pumpsWhenAnswered = -1;
    // The IDE answers after the engine pumped its window twice.
    FakeIdePipe().onMessage = [&](const KvFakeIdeMessage& message) {
        if (message.type == 2) {
            IdeLinkFakes().onPump = [&] {
                if (IdeLinkFakes().pumps == 2) {
                    FakeIdePipe().Send(14, Word(1));
                    FakeIdePipe().Send(8);
                    pumpsWhenAnswered = IdeLinkFakes().pumps;
                }
            };
        }
    };
    // A go-ahead left from an earlier level. SendLevelLoaded must clear it before waiting;
    // otherwise the wait would end at once, without the two pumps.
    link.levelGoAhead = 1;
    KvIdeLink::SendLevelLoaded(&link);
    EXPECT_EQ(FakeIdePipe().fromEngine, Join({Word(8), Word(2)}));
    EXPECT_EQ(pumpsWhenAnswered, 2);
    EXPECT_EQ(link.levelGoAhead, 1);
    EXPECT_EQ(input.ignoreKeyboard, 1) << "messages before the go-ahead are handled";
    EXPECT_EQ(link.connectionClosed, 0);
}

TEST_F(IdeLinkTest, NoWaitOutlivesTheConnection) {
    const i32 position[6] = {0, 7, 1, 2, -1, -1};
    // Each wait, with the IDE closing its pipes instead of answering.
    const std::vector<std::function<void()>> waits = {
        [&] { KvIdeLink::SendLevelLoaded(&link); },
        [&] { EXPECT_EQ(KvIdeLink::RequestBreak(&link, position, 3, 0, nullptr), 1); },
        [&] { KvIdeLink::SendExit(&link); },
    };
    for (const auto& wait : waits) {
        SetUp();
        Open();
        // The pipe breaks as soon as the engine's message is out, so the wait starts on a dead
        // connection.
        FakeIdePipe().onMessage = [](const KvFakeIdeMessage&) { FakeIdePipe().broken = true; };
        wait();
        EXPECT_EQ(link.connectionClosed, 1);
        // Withheld answers with the pipe still open end the same way.
        SetUp();
        Open();
        wait();
        EXPECT_EQ(link.connectionClosed, 1);
        // One read that gets no answer is enough to end the wait; it is not tried again.
        EXPECT_EQ(FakeIdePipe().starvedReads, 1);
    }
}

TEST_F(IdeLinkTest, BreakSendsItsPositionAndWaitsForTheReply) {
    Open();
    // The mask must be set before the log call, since the text is kept only at the time of
    // logging.
    link.breakMask = KvIdeLink::kErrorBit;
    KvIdeLink::Log(&link, 2, u"oops");
    // Drops the log line, so that the break is the only message left to compare.
    FakeIdePipe().fromEngine.clear();
    const u8 records[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                            21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
    // The zero inside the text is data. The length of 4 units is passed along, and all 8 bytes
    // must be sent, including the x after the zero.
    const char16_t watchText[] = u"hp\0x";
    const KvIdeWatches watches = {records, 2, watchText, 4};
    FakeIdePipe().onMessage = [](const KvFakeIdeMessage& message) {
        if (message.type == 5) {
            // Types 9, 12 and 13 arrive ahead of the reply. The wait must read past them and end
            // only at type 10, whose word becomes the return value.
            FakeIdePipe().Send(9, std::vector<u8>(12, 0));
            FakeIdePipe().Send(12);
            FakeIdePipe().Send(13, std::vector<u8>(8, 0));
            FakeIdePipe().SendWord(10, 2);
        }
    };
    const i32 position[6] = {0x1000, 77, 1, 2, -1, -1};
    EXPECT_EQ(KvIdeLink::RequestBreak(&link, position, 12, 2, &watches), 2);
    EXPECT_EQ(IdeLinkFakes().soundPauses, 1);
    const std::vector<KvFakeIdeMessage> messages = FakeIdePipe().Messages();
    ASSERT_EQ(messages.size(), 1u);
    // Twelve words make the 48-byte fixed part: size, type, position entries 1 to 5, the third
    // argument 12, watch text bytes, record count, warning text bytes and the fourth argument.
    // Entry 0 of the position, 0x1000, is not sent. Then come two 20-byte records, the watch text
    // and the warning with its terminator: 48 + 40 + 8 + 10 = 106.
    const std::vector<u8> expected =
        Join({Word(48 + 40 + 8 + 10), Word(5), Word(77), Word(1), Word(2), Word(0xFFFFFFFF), Word(0xFFFFFFFF),
              Word(12), Word(8), Word(2), Word(10), Word(2), std::vector<u8>(records, records + 40),
              {'h', 0, 'p', 0, 0, 0, 'x', 0}, Utf16("oops")});
    EXPECT_EQ(messages[0].bytes, expected);
    EXPECT_TRUE(FakeIdePipe().toEngine.empty()) << "the breakpoint requests were read while waiting";
}

TEST_F(IdeLinkTest, BreakWithoutWarningFlagsSendsNoWarningText) {
    Open();
    // Text is present but warningBits is 0. The bits decide whether it is sent, so a warning from
    // an earlier break does not show up again.
    CopyW(link.lastWarningText, u"stale", KvIdeLink::kTextLength);
    FakeIdePipe().onMessage = [](const KvFakeIdeMessage& message) {
        if (message.type == 5) {
            FakeIdePipe().SendWord(10, 0);
        }
    };
    const i32 position[6] = {0, 5, -1, -1, 3, -1};
    EXPECT_EQ(KvIdeLink::RequestBreak(&link, position, 1, 4, nullptr), 0);
    const std::vector<KvFakeIdeMessage> messages = FakeIdePipe().Messages();
    ASSERT_EQ(messages.size(), 1u);
    // Without watches or a warning only the 48-byte fixed part goes out, with all three length and
    // count words 0. Position entries of -1 travel as 0xFFFFFFFF.
    EXPECT_EQ(messages[0].bytes, Join({Word(48), Word(5), Word(5), Word(0xFFFFFFFF), Word(0xFFFFFFFF), Word(3),
                                       Word(0xFFFFFFFF), Word(1), Word(0), Word(0), Word(0), Word(4)}));
}

// While exiting, messages are still read to reach the closing (type 11), but their effects are
// left out: the keyboard switch, the fit and the reply change nothing.
TEST_F(IdeLinkTest, ExitWaitsForTheClosingAndActsOnNothingElse) {
    Open();
    FakeIdePipe().onMessage = [](const KvFakeIdeMessage& message) {
        if (message.type == 7) {
            FakeIdePipe().SendWord(14, 1);
            FakeIdePipe().Send(15);
            FakeIdePipe().SendWord(10, 0);
            FakeIdePipe().Send(11);
        }
    };
    KvIdeLink::SendExit(&link);
    EXPECT_EQ(FakeIdePipe().fromEngine, Join({Word(8), Word(7)}));
    EXPECT_EQ(link.connectionClosed, 1);
    EXPECT_EQ(input.ignoreKeyboard, 0);
    EXPECT_EQ(IdeLinkFakes().fits, 0);
    EXPECT_EQ(link.debuggerReply, 1);
    EXPECT_EQ(FakeIdePipe().starvedReads, 0);
}

}
