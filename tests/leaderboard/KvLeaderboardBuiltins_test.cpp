// The leaderboard built-ins through the virtual machine's dispatch: strings
// and lists in and out, and the results by return type.

#include "leaderboard/KvLeaderboardTestEnv.h"

#include "leaderboard/KvMovieBlob.h"
#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptValue.h"
#include "support/KvBuiltinTestCall.h"

namespace {

// Calls built-ins as a script would, by placing values in argument slots, dispatching by id and
// reading the result slot. The helpers fill and decode the slots, and Call hands the same args and
// dest to each dispatch. What dest holds therefore carries over from one call to the next, and it
// must already have the type the built-in returns. The test records a movie, submits it, runs
// frames until the submission is done and then reads the entry back.
class BuiltinTest : public LeaderboardTest {
protected:
    // One 8-byte slot per value; up to four slots for the result.
    u8 args[3][8] = {};
    u8 dest[32] = {};

    void SetString(u8* slot, const char16_t* text) {
        // The length excludes the terminator. The slot keeps the created string until the test
        // calls KvScriptValue::Release on it, so each SetString needs a matching release.
        KvScriptString* s = KvScriptString::Create(&pool.heap, text, static_cast<i32>(std::u16string(text).size()), 0);
        KvSlot::SetPtr(slot, s);
    }
    void SetList(u8* slot, const std::vector<std::u16string>& items) {
        // The list goes into the slot first because AppendNewString works through the slot, not
        // through a list pointer.
        KvSlot::SetPtr(slot, KvScriptList::Create(&pool.heap, KvScriptType::String, 1));
        for (const std::u16string& item : items) {
            KvScriptList::AppendNewString(slot, item.c_str(), static_cast<i32>(item.size()));
        }
    }
    void Call(KvBuiltinId id, u32 argCount) {
        KvBuiltinCall call = MakeBuiltinCall(static_cast<u32>(id), args, argCount, dest, 0, nullptr);
        KvBuiltinHooks::Dispatch(&call);
    }
    i32 IntResult() { return KvSlot::Int(dest); }
    std::vector<std::string> ListResult() {
        std::vector<std::string> out;
        KvScriptList* list = KvSlot::Ptr<KvScriptList>(dest);
        // A null list counts as empty, so the function returns no items instead of reading through
        // it.
        for (i32 i = 0; list != nullptr && i < list->count; ++i) {
            out.push_back(LogText(SlotText(KvScriptList::Items(list) + i * kScriptSlotBytes)));
        }
        return out;
    }
};

TEST_F(BuiltinTest, SubmitThenReadTheEntryBack) {
    InitBoard(KvLeaderboardMode::LocalMovies, 5);
    ASSERT_NE(KvBuiltinHooks::Get(KvBuiltinOwner::Leaderboard), nullptr);
    // Gives dest the Int type before the first call that returns an Int.
    KvScriptValue::Reset(dest, KvScriptType::Int);
    Call(KvBuiltinId::LeaderMovieSubmitCheck, 0);
    EXPECT_EQ(IntResult(), -1) << "before any submission";

    SetString(args[0], u"lv1");
    Call(KvBuiltinId::LeaderMovieRecord, 1);
    KvScriptValue::Release(args[0], KvScriptType::String);
    Frame({{}, 0, 0});
    Frame({{0x27}, 0, 0});
    SetString(args[0], u"menu");
    Call(KvBuiltinId::LeaderMovieBreak, 1);
    KvScriptValue::Release(args[0], KvScriptType::String);

    KvSlot::SetInt(args[0], 1234);
    SetString(args[1], u"my headline");
    SetList(args[2], {u"Zed", u"", u"12.5"});
    Call(KvBuiltinId::LeaderMovieSubmit, 3);
    // Only the string and the list need a release; the number in args[0] lies in the slot itself.
    // The checks below come after this, so the submission cannot rely on the script's references.
    KvScriptValue::Release(args[1], KvScriptType::String);
    KvScriptValue::Release(args[2], KvScriptType::List);
    ASSERT_EQ(board->state, KvMovieState::Submitting);
    u32 w[KvMovieBlob::kWordCount];
    ASSERT_TRUE(KvMovieBlob::Parse(board->pendingMovie, board->pendingSize, w));
    EXPECT_EQ(w[KvMovieBlob::kScore], 1234u);
    EXPECT_EQ(w[KvMovieBlob::kDataStringCount], 3u);
    // Each string is stored with its terminator in two-byte units: "Zed" takes 4, the empty one 1
    // and "12.5" 5, so 10 units or 20 bytes.
    EXPECT_EQ(w[KvMovieBlob::kDataBytes], 2u * (4 + 1 + 5));

    Call(KvBuiltinId::LeaderMovieSubmitCheck, 0);
    EXPECT_EQ(IntResult(), 0) << "pending";
    // The submission completes over later frames, not inside the call: the check goes from 0 to 1
    // by the end of these seven.
    for (i32 i = 0; i < 7; ++i) Frame({{}, 0, 0});
    Call(KvBuiltinId::LeaderMovieSubmitCheck, 0);
    EXPECT_EQ(IntResult(), 1);
    Call(KvBuiltinId::LeaderGetCount, 0);
    EXPECT_EQ(IntResult(), 1);
    Call(KvBuiltinId::LeaderLoadCheck, 0);
    EXPECT_EQ(IntResult(), 1);

    KvSlot::SetInt(args[0], 0);
    SetString(dest, u"old");
    Call(KvBuiltinId::LeaderGetHeadline, 1);
    EXPECT_EQ(LogText(SlotText(dest)), "my headline");
    // Positions start at 0, so with one entry 1 is already out of range. The old headline in dest
    // is replaced by an empty string.
    KvSlot::SetInt(args[0], 1);
    Call(KvBuiltinId::LeaderGetHeadline, 1);
    EXPECT_EQ(LogText(SlotText(dest)), "");
    KvScriptValue::Release(dest, KvScriptType::String);

    // The list result is appended to, not replaced: "kept" stays in front of the three data
    // strings, giving 4 items.
    SetList(dest, {u"kept"});
    KvSlot::SetInt(args[0], 0);
    Call(KvBuiltinId::LeaderGetData, 1);
    EXPECT_EQ(ListResult(), (std::vector<std::string>{"kept", "Zed", "", "12.5"}));
    KvSlot::SetInt(args[0], 3);
    Call(KvBuiltinId::LeaderGetData, 1);
    EXPECT_EQ(ListResult().size(), 4u) << "nothing appended for a bad position";
    KvScriptValue::Release(dest, KvScriptType::List);
    ExpectLog({u"EROR:invalid leaderboard position: 1", u"EROR:invalid leaderboard position: 3"});

    KvSlot::SetInt(args[0], -5);
    Call(KvBuiltinId::LeaderQualifies, 1);
    EXPECT_EQ(IntResult(), 1);
}

}  // namespace
