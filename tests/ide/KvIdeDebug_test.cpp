// The script debugger over the fake IDE: breakpoint requests (9, 12, 13)
// against compiled scripts, their replies, unreadable requests, and breaks
// with their positions, watches, steps and warning texts.

#include "ide/KvIdeDebug.h"

#include "script/compiler/KvScriptCode.h"
#include "script/host/KvScriptHostTestEnv.h"
#include "script/runtime/KvScriptDef.h"
#include "script/runtime/KvScriptVm.h"
#include "support/KvFakeIdePipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Bodies in image order: 0 idle's Think, 1 warn's Think, 2 function f.
// Lines of idle's Think (from 0): 0 code, 1 a comment, 2-7 code, 8 the final stop.
const std::string kScript = ScriptXml(
    "dbg", {Var(1, "total", "int", "", "0")},
    {State(1, "idle", true,
           {Event("Think",
                  "int a = 1;\n// comment\nint i = 0;\nwhile (i < 3) {\n  a = a + 2;\n  ++i;\n}\nme.total = a;")}),
     State(2, "warn", false, {Event("Think", "PrintWarning(\"careful\");\nme.total = 2;")})},
    {}, {Function(1, "f", "int", true, {}, {}, "return 5;")});

constexpr u32 kUid = 10;
constexpr i32 kLoopBodyLine = 4;    // a = a + 2;

std::vector<u8> Words(const std::vector<i32>& words) {
    std::vector<u8> bytes(4 * words.size());
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

std::vector<i32> WordsOf(const KvFakeIdeMessage& m) {
    std::vector<i32> words((m.bytes.size()) / 4);
    std::memcpy(words.data(), m.bytes.data(), 4 * words.size());
    return words;
}

i32 WordAt(const std::vector<u8>& bytes, size_t at) {
    i32 v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::string Ascii(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) out += static_cast<char>(*text);
    return out;
}

// A break message as the IDE reads it.
struct BreakSeen {
    std::vector<i32> position;          // uid, state, event, handler, function, line
    u32 flags;
    std::vector<std::string> locals;    // depth-0 records, "name=value"
    u32 records;
    std::string warning;
};

BreakSeen ReadBreak(const KvFakeIdeMessage& m) {
    BreakSeen b;
    for (size_t at = 8; at < 32; at += 4) b.position.push_back(WordAt(m.bytes, at));
    const u32 textBytes = static_cast<u32>(WordAt(m.bytes, 32));
    b.records = static_cast<u32>(WordAt(m.bytes, 36));
    const u32 warningBytes = static_cast<u32>(WordAt(m.bytes, 40));
    b.flags = static_cast<u32>(WordAt(m.bytes, 44));
    EXPECT_EQ(m.size, 48 + 20 * b.records + textBytes + warningBytes);
    std::vector<char16_t> text(textBytes / 2 + 1, 0);
    std::memcpy(text.data(), m.bytes.data() + 48 + 20 * b.records, textBytes);
    for (u32 i = 0; i < b.records; ++i) {
        const size_t at = 48 + 20 * i;
        if (WordAt(m.bytes, at) != 0) continue;
        b.locals.push_back(Ascii(text.data() + WordAt(m.bytes, at + 4)) + "=" +
                           Ascii(text.data() + WordAt(m.bytes, at + 8)));
    }
    if (warningBytes > 0) {
        std::vector<char16_t> warning(warningBytes / 2 + 1, 0);
        std::memcpy(warning.data(), m.bytes.data() + 48 + 20 * b.records + textBytes, warningBytes);
        b.warning = Ascii(warning.data());
    }
    return b;
}

const char16_t* HeroName(const KvCharacter*) {
    return u"hero";
}

class IdeDebugTest : public ScriptHostTest {
protected:
    void SetUp() override {
        ScriptHostTest::SetUp();
        script = StartWith(kScript);
        ASSERT_NE(script, nullptr);
        KvIdeDebug::Attach(&link, &host, HeroName);
        dt = {0, 0x80000000u};
    }
    void TearDown() override {
        KvIdeDebug::Detach();
        ScriptHostTest::TearDown();
    }

    KvScriptCode* Body(u32 index) { return KvScriptDef::BodyUnit(script->definition, index); }

    // Sends one request and lets the link read everything waiting.
    void Request(u32 type, const std::vector<u8>& payload) {
        FakeIdePipe().Send(type, payload);
        for (int i = 0; i < 8 && !FakeIdePipe().toEngine.empty() && link.connectionClosed == 0; ++i) {
            KvIdeLink::ReadMessage(&link, false);
        }
    }
    // The messages the engine wrote since the last call, log lines left out.
    std::vector<KvFakeIdeMessage> Replies() {
        std::vector<KvFakeIdeMessage> out;
        for (const KvFakeIdeMessage& m : FakeIdePipe().Messages()) {
            if (m.type != static_cast<u32>(KvIdeMessage::LogLine)) out.push_back(m);
        }
        FakeIdePipe().fromEngine.clear();
        return out;
    }
    bool NoBreakpoints() {
        for (u32 b = 0; b < 3; ++b) {
            if (Body(b)->breakpoints != nullptr) return false;
        }
        return true;
    }
    // Runs idle's Think for a new character; returns its `total`.
    i32 Think(u32 state = 0) {
        KvFakeScriptCharacter* me = NewCharacter(script);
        KvScriptHost::RunEventHandler(&host, script, static_cast<i32>(state), u"Think", me->Ref(), nullptr);
        return me->Int(u"total");
    }

    KvScript* script = nullptr;
};

// ---- Requests ----

TEST_F(IdeDebugTest, SetBreakpointsAnswersTheLinesUsed) {
    ASSERT_LT(KvScriptCode::LineEntry(Body(0), 1), 0) << "line 1 is the comment";
    const u32 think2 = static_cast<u32>(KvScriptCode::LineEntry(Body(0), 2));
    const u8 opcode2 = Body(0)->code[think2];
    // Script 10: idle's Think asks for line 1 twice; warn's Think for line 0,
    // one past its end and a negative line; f for line 0; a fourth list
    // names a body the script does not have. Script 99 is not loaded.
    Request(9, Words({kUid, 11, 0, 1, 1, -1, 0, 3, -7, -1, 0, -1, 0, -1,
                      99, 2, 0, 5, -1}));
    const std::vector<KvFakeIdeMessage> replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(WordsOf(replies[0]), (std::vector<i32>{8 + 4 * 19, 4, kUid, 11, 1, 2, 2, -1, 0, -2, -2, -1, 0, -1, -2,
                                                     -1, 99, 2, 2, 5, -1}));
    // Planted and removed again in idle's Think; planted in warn's Think and in f.
    EXPECT_EQ(Body(0)->breakpoints, nullptr);
    EXPECT_EQ(Body(0)->code[think2], opcode2);
    ASSERT_NE(Body(1)->breakpoints, nullptr);
    EXPECT_EQ(Body(1)->code[KvScriptCode::LineEntry(Body(1), 0)], static_cast<u8>(KvOpcode::Breakpoint));
    ASSERT_NE(Body(2)->breakpoints, nullptr);
    EXPECT_EQ(link.connectionClosed, 0);
}

TEST_F(IdeDebugTest, ToggleAndListBreakpoints) {
    Request(13, Words({kUid, kLoopBodyLine, 0, 0, -1, -1}));
    Request(13, Words({kUid, 1, 0, 0, 5, 5}));                  // the event wins; line 1 moves to 2
    Request(13, Words({kUid, 0, -1, -1, -1, 0}));               // f
    EXPECT_TRUE(Replies().empty()) << "toggling answers nothing";
    Request(12, Words({kUid}));
    Request(12, Words({99}));
    const std::vector<KvFakeIdeMessage> replies = Replies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(WordsOf(replies[0]), (std::vector<i32>{16 + 4 * 6, 6, kUid, 1, 2, kLoopBodyLine, -1, -1, 0, -1}));
    EXPECT_EQ(WordsOf(replies[1]), (std::vector<i32>{20, 6, 99, 2, 0}));

    // Indices the script does not have, and lines that name no code, change nothing.
    Request(13, Words({kUid, 0, 0, 0, -1, -1}));                // line 0 planted and removed again
    Request(13, Words({kUid, 0, 0, 0, -1, -1}));
    const std::vector<std::vector<i32>> ignored = {
        {kUid, 0, 2, 0, -1, -1},    // state 2 of 2
        {kUid, 0, 0, 1, -1, -1},    // event 1 of 1
        {kUid, 0, -1, 0, 0, -1},    // no collision handlers
        {kUid, 0, -1, -1, -1, 1},   // function 1 of 1
        {kUid, 0, -1, -1, -1, -1},  // no body named
        {kUid, -3, 0, 0, -1, -1},   // negative line
        {kUid, 9, 0, 0, -1, -1},    // past the end
        {99, 0, 0, 0, -1, -1},      // not loaded
    };
    for (const std::vector<i32>& words : ignored) Request(13, Words(words));
    Request(12, Words({kUid}));
    const std::vector<KvFakeIdeMessage> after = Replies();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(WordsOf(after[0]), WordsOf(replies[0]));
    EXPECT_EQ(link.connectionClosed, 0);
}

TEST_F(IdeDebugTest, UnreadableRequestsCountAsTheIdeClosing) {
    const struct {
        const char* name;
        u32 type;
        std::vector<u8> payload;
    } cases[] = {
        {"list words past the message", 9, Words({kUid, 50, 0, 1, -1})},
        {"a valid block, then a cut one", 9, Words({kUid, 2, 0, 0, -1, kUid, 0})},
        {"a block cut inside its lists", 9, Words({kUid, 3, 0, 0, -1})},
        {"a size that is not whole words", 9, {10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"list without its uid", 12, {}},
        {"toggle without its indices", 13, Words({kUid, 0, 0, 0, -1})},
    };
    for (const auto& c : cases) {
        link.connectionClosed = 0;
        Request(c.type, c.payload);
        EXPECT_EQ(link.connectionClosed, 1) << c.name;
        EXPECT_TRUE(NoBreakpoints()) << c.name;
        EXPECT_TRUE(Replies().empty()) << c.name;
        FakeIdePipe().toEngine.clear();
    }
}

// ---- Breaks ----

TEST_F(IdeDebugTest, BreakpointInALoopStopsEveryRoundWithTheLiveLocals) {
    Request(13, Words({kUid, kLoopBodyLine, 0, 0, -1, -1}));
    std::vector<BreakSeen> breaks;
    FakeIdePipe().onMessage = [&](const KvFakeIdeMessage& m) {
        if (m.type != 5) return;
        breaks.push_back(ReadBreak(m));
        FakeIdePipe().SendWord(10, 1);
    };
    EXPECT_EQ(Think(), 7) << "the instruction under the breakpoint ran every round";
    ASSERT_EQ(breaks.size(), 3u);
    for (i32 round = 0; round < 3; ++round) {
        const BreakSeen& b = breaks[round];
        EXPECT_EQ(b.position, (std::vector<i32>{kUid, 0, 0, -1, -1, kLoopBodyLine}));
        EXPECT_EQ(b.flags, 0u);
        EXPECT_EQ(b.locals, (std::vector<std::string>{"me={ 'hero' instance }", "timeStep=0.500000000",
                                                      "a=" + std::to_string(1 + 2 * round),
                                                      "i=" + std::to_string(round)}));
        // me: name, 13 members, 15 vector members, its script property.
        EXPECT_EQ(b.records, 4u + 1u + 13u + 15u + 1u);
        EXPECT_TRUE(b.warning.empty());
    }
    EXPECT_EQ(Body(0)->code[KvScriptCode::LineEntry(Body(0), kLoopBodyLine)], static_cast<u8>(KvOpcode::Breakpoint));
}

TEST_F(IdeDebugTest, RequestsAreHandledWhileABreakWaits) {
    Request(13, Words({kUid, kLoopBodyLine, 0, 0, -1, -1}));
    std::vector<u32> types;
    FakeIdePipe().onMessage = [&](const KvFakeIdeMessage& m) {
        types.push_back(m.type);
        if (m.type != 5) return;
        // The IDE lists and removes the breakpoint, then runs on.
        FakeIdePipe().Send(12, Words({kUid}));
        FakeIdePipe().Send(13, Words({kUid, kLoopBodyLine, 0, 0, -1, -1}));
        FakeIdePipe().SendWord(10, 0);
    };
    EXPECT_EQ(Think(), 7);
    EXPECT_EQ(types, (std::vector<u32>{5, 6})) << "one break, the list answered inside it";
    EXPECT_TRUE(NoBreakpoints());
    EXPECT_NE(Body(0)->code[KvScriptCode::LineEntry(Body(0), kLoopBodyLine)], static_cast<u8>(KvOpcode::Breakpoint));
    EXPECT_EQ(Think(), 7);
    EXPECT_EQ(types.size(), 2u) << "no break on the next run";
}

TEST_F(IdeDebugTest, StepOverWalksLineByLine) {
    Request(13, Words({kUid, 0, 0, 0, -1, -1}));
    std::vector<i32> lines;
    FakeIdePipe().onMessage = [&](const KvFakeIdeMessage& m) {
        if (m.type != 5) return;
        lines.push_back(ReadBreak(m).position[5]);
        FakeIdePipe().SendWord(10, 2);
    };
    EXPECT_EQ(Think(), 7);
    // The loop's test (3), body (4, 5) and closing jump (6) three times, the
    // last test, the assignment (7) and the final stop (8).
    EXPECT_EQ(lines, (std::vector<i32>{0, 2, 3, 4, 5, 6, 3, 4, 5, 6, 3, 4, 5, 6, 3, 7, 8}));
    EXPECT_EQ(KvScriptVm::stepMode, 0u) << "the step ends with the outermost run";
}

TEST_F(IdeDebugTest, WarningBreaksCarryTheirText) {
    link.breakMask = KvIdeLink::kWarningBit;
    std::vector<BreakSeen> breaks;
    FakeIdePipe().onMessage = [&](const KvFakeIdeMessage& m) {
        if (m.type != 5) return;
        breaks.push_back(ReadBreak(m));
        FakeIdePipe().SendWord(10, 1);
    };
    EXPECT_EQ(Think(1), 2);
    ASSERT_EQ(breaks.size(), 1u);
    EXPECT_EQ(breaks[0].position, (std::vector<i32>{kUid, 1, 0, -1, -1, 0}));
    EXPECT_EQ(breaks[0].flags, 1u);
    EXPECT_EQ(breaks[0].warning, "careful");
    TakeLog();
}

TEST_F(IdeDebugTest, NoBreakOnceTheIdeHasClosed) {
    Request(13, Words({kUid, kLoopBodyLine, 0, 0, -1, -1}));
    Request(11, {});
    ASSERT_EQ(link.connectionClosed, 1);
    EXPECT_EQ(Think(), 7);
    EXPECT_TRUE(Replies().empty());
}

}  // namespace
