// Opcode 0: argument resolution before the body, the owner of every id, the
// per-subsystem hooks and the neutral results of built-ins without a body.

#include <map>

#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/VmTestEnv.h"

namespace {

using T = KvScriptType;
using Op = KvOpcode;
using Id = KvBuiltinId;
using Owner = KvBuiltinOwner;

u8 Byte(T t) {
    return static_cast<u8>(t);
}

// What a recording hook saw of one call.
struct SeenCall {
    u32 id;
    u32 argCount;
    std::vector<u8> argTypes;
    std::vector<i32> firstWords;    // the first word of each argument
    u32 destRegister;
    bool destIsRegister;
    size_t logLinesBefore;          // log lines already written when the body ran
    KvCharacter* me;
};

// Hooks are plain functions without a context argument, so the record has to live in static
// storage. It outlasts a test, which is why the fixture clears it in SetUp().
std::vector<SeenCall>& Seen() {
    static std::vector<SeenCall> calls;
    return calls;
}

// Reads the first word of an argument as an int, whatever its type byte says, and follows no
// pointer. That lets tests declare a string argument and pass a number. It also writes an int to
// the destination, so it must not be used with a destination that owns a string or list.
void Record(KvBuiltinCall* call) {
    SeenCall s;
    s.id = call->id;
    s.argCount = call->argCount;
    s.argTypes.assign(call->argTypes, call->argTypes + call->argCount);
    for (u32 i = 0; i < call->argCount; ++i) s.firstWords.push_back(KvSlot::Int(call->args[i]));
    s.destRegister = call->destRegister;
    // Works out the register's address from the frame and compares it with dest, which shows that
    // the body writes straight into the register and not into a temporary.
    s.destIsRegister = call->dest == KvScriptFrame::Registers(call->frame) + call->destRegister * kScriptSlotBytes;
    s.logLinesBefore = CapturedLog().size();
    s.me = call->frame->me;
    Seen().push_back(s);
    // The value depends on the id, so a result that arrives at the caller proves which call
    // produced it. Calls without a destination pass null here.
    if (call->dest != nullptr) KvSlot::SetInt(call->dest, 1000 + static_cast<i32>(call->id));
}

class DispatchTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        Seen().clear();
    }
};

// The eight counts add up to 153, one for each id from 0 to 152. Moving an id to another subsystem
// changes two of them; the samples below then pin single ids, such as PlayLevelMusic, which
// belongs to Levels and not to Audio.
TEST_F(DispatchTest, EveryIdHasOneOwner) {
    // Ids per owner, counted from the table of bodies by subsystem.
    std::map<Owner, u32> counts;
    // A missing map entry starts at 0, so an owner without ids would fail its count below instead
    // of being passed over.
    for (u32 id = 0; id < KvBuiltins::kIdCount; ++id) ++counts[KvBuiltinHooks::OwnerOf(id)];
    EXPECT_EQ(counts[Owner::Runtime], 40u);
    EXPECT_EQ(counts[Owner::Timers], 3u);
    EXPECT_EQ(counts[Owner::Characters], 43u);
    EXPECT_EQ(counts[Owner::Levels], 31u);
    EXPECT_EQ(counts[Owner::Input], 8u);
    EXPECT_EQ(counts[Owner::Audio], 4u);
    EXPECT_EQ(counts[Owner::Tables], 14u);
    EXPECT_EQ(counts[Owner::Leaderboard], 10u);
    const struct {
        Id id;
        Owner owner;
    } samples[] = {
        {Id::SetTimer, Owner::Timers},         {Id::CharacterName, Owner::Characters},
        {Id::CharFunctionCallI, Owner::Characters}, {Id::GetLayerWindowChars, Owner::Levels},
        {Id::PlayLevelMusic, Owner::Levels},   {Id::StopSound, Owner::Audio},
        {Id::GetMousePosition, Owner::Input},  {Id::TableQueryGetSize, Owner::Tables},
        {Id::LeaderMovieSubmitCheck, Owner::Leaderboard}, {Id::GameSetPropLI, Owner::Runtime},
        {Id::SetRandomSeed, Owner::Runtime},
    };
    for (const auto& s : samples) EXPECT_EQ(KvBuiltinHooks::OwnerOf(static_cast<u32>(s.id)), s.owner);
    EXPECT_EQ(KvBuiltinHooks::ReturnType(static_cast<u32>(Id::CharacterName)), T::String);
    // 153 is the first id past the table; the lookup answers Void for it.
    EXPECT_EQ(KvBuiltinHooks::ReturnType(153), T::Void);
    EXPECT_EQ(KvBuiltinHooks::Set(Owner::Runtime, Record), nullptr);   // the runtime's bodies stay
}

// One call per hooked subsystem, each traced from the register values through the hook and back
// into the script's result.
TEST_F(DispatchTest, HooksReceiveResolvedArgumentsAndTheDestination) {
    const struct {
        Owner owner;
        Id id;
        std::vector<T> types;
    } cases[] = {
        {Owner::Characters, Id::SetAnimationFrame, {T::Int, T::Character}},
        {Owner::Levels, Id::SetLayerVisible, {T::String, T::Int}},
        {Owner::Input, Id::IsMouseButtonDown, {T::Int}},
        {Owner::Audio, Id::GetSoundVolume, {T::String}},
        {Owner::Tables, Id::TableQueryReturnExI, {T::String, T::String, T::Int, T::Int}},
        {Owner::Leaderboard, Id::LeaderQualifies, {T::Int}},
        {Owner::Timers, Id::GetTimer, {T::String}},
    };
    FakeCharacter me;
    for (const auto& c : cases) {
        // Emptied per case, so that the size check below means exactly one call for this id.
        Seen().clear();
        KvBuiltinHooks::Set(c.owner, Record);
        // Argument k is an int register holding 10 + k (its type byte is what the case says).
        KvTestAssembler a;
        // Register 9 lies above the argument registers, which reach r3 at most, so writing the
        // result cannot disturb an argument.
        a.SetReturn(T::Int, 9);
        std::vector<KvAsmPath> args;
        std::vector<u8> types;
        for (u32 k = 0; k < c.types.size(); ++k) {
            a.LoadInt(static_cast<u8>(k), 10 + static_cast<i32>(k));
            args.push_back(R(k));
            types.push_back(Byte(c.types[k]));
        }
        a.CallBuiltin(9, static_cast<u8>(c.id), types, args);
        a.SetResult(9);
        a.Stop();
        // Starts at zero, so the 1000 + id checked below can only have come from the hook, by way
        // of r9 and SetResult.
        u8 result[kScriptSlotBytes] = {};
        Run(a.Finish(), nullptr, me.Ref(), result);
        ASSERT_EQ(Seen().size(), 1u) << static_cast<u32>(c.id);
        const SeenCall& s = Seen()[0];
        EXPECT_EQ(s.id, static_cast<u32>(c.id));
        EXPECT_EQ(s.argCount, c.types.size());
        // The type bytes reach the hook as encoded in the call. They are not checked against what
        // the registers hold, which are ints throughout.
        EXPECT_EQ(s.argTypes, types);
        for (u32 k = 0; k < s.firstWords.size(); ++k) EXPECT_EQ(s.firstWords[k], 10 + static_cast<i32>(k));
        EXPECT_EQ(s.destRegister, 9u);
        EXPECT_TRUE(s.destIsRegister);
        EXPECT_EQ(s.me, me.Ref());
        EXPECT_EQ(KvSlot::Int(result), 1000 + static_cast<i32>(c.id));
        // Just one subsystem is hooked in each pass, so a call routed to the wrong owner would
        // find no hook and fail the size check.
        KvBuiltinHooks::Set(c.owner, nullptr);
    }
}

// The character and the function name come first; what follows varies from call to call. The type
// bytes are the body's only description of these extra arguments, so they must arrive unchanged
// and in order.
TEST_F(DispatchTest, CharFunctionCallPassesTheTypesOfItsExtraArguments) {
    KvBuiltinHooks::Set(Owner::Characters, Record);
    KvTestAssembler a;
    // r1 and r4 are passed as strings, so they are created as string values before the call and
    // released after it.
    a.NewValue(1, T::String);
    a.NewValue(4, T::String);
    a.LoadString(1, u"f");
    const std::vector<u8> types = {Byte(T::Character), Byte(T::String), Byte(T::Int), Byte(T::Float),
                                   Byte(T::String), Byte(T::Vector), Byte(T::Character)};
    a.CallBuiltin(255, static_cast<u8>(Id::CharFunctionCall), types, {R(0), R(1), R(2), R(3), R(4), R(5), R(0)});
    a.ReleaseValue(1, T::String);
    a.ReleaseValue(4, T::String);
    a.Stop();
    Run(a.Finish());
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].argCount, 7u);
    // Skips the two leading arguments and compares the five extra ones.
    EXPECT_EQ(std::vector<u8>(Seen()[0].argTypes.begin() + 2, Seen()[0].argTypes.end()),
              (std::vector<u8>{Byte(T::Int), Byte(T::Float), Byte(T::String), Byte(T::Vector), Byte(T::Character)}));
    // Register 255 in the call means that the result is not wanted.
    EXPECT_FALSE(Seen()[0].destIsRegister);
}

// A path that cannot be resolved is logged but does not cancel the call: the body still runs once,
// and it finds the error line already written.
TEST_F(DispatchTest, PathErrorsAreReportedBeforeTheBodyRuns) {
    KvBuiltinHooks::Set(Owner::Audio, Record);
    KvTestAssembler a;
    a.NewValue(0, T::List, T::String);
    a.LoadInt(1, 4);
    // The list in r0 was created empty, so the index 4 taken from r1 is out of range.
    a.CallBuiltin(255, static_cast<u8>(Id::PlaySound), {Byte(T::String)}, {R(0).Item(R(1))});
    a.ReleaseValue(0, T::List);
    a.Stop();
    Run(a.Finish());
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].logLinesBefore, 1u);
    ExpectLog({u"EROR:Script Error:\r\nList index out of bounds: 4"});
}

// An unknown id leaves its destination alone. This differs from a known id without a body, which
// overwrites the destination with a neutral value.
TEST_F(DispatchTest, IdsAbove152DoNothing) {
    // With the recorder hooked in, a call that wrongly reached one of these subsystems would show
    // in Seen() and replace r1 with 1000 + id.
    for (u32 h = 1; h < KvBuiltinHooks::kOwnerCount; ++h) KvBuiltinHooks::Set(static_cast<Owner>(h), Record);
    for (u8 id : {153, 200, 255}) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 1);
        // The preset is what the script returns if the call writes nothing.
        a.LoadInt(1, 77);
        a.CallBuiltin(1, id, {Byte(T::Int)}, {R(0)});
        a.SetResult(1);
        a.Stop();
        EXPECT_EQ(RunInt(a), 77) << int(id);
    }
    EXPECT_TRUE(Seen().empty());
}

// A known id whose subsystem has no hook still writes its destination. If it did not, the script
// would go on with whatever the register held before.
TEST_F(DispatchTest, WithoutItsHookABuiltinGivesTheNeutralValue) {
    FakeCharacter other;
    // int, float, vector, box, string, character and list results, each preset to something else.
    {
        KvTestAssembler a;
        a.SetReturn(T::Int, 0);
        // The 5 has to turn into 0, which shows that the call stored a result.
        a.LoadInt(0, 5);
        a.NewValue(1, T::String);
        a.CallBuiltin(0, static_cast<u8>(Id::IsKeyDown), {Byte(T::String)}, {R(1)});
        a.SetResult(0);
        a.ReleaseValue(1, T::String);
        a.Stop();
        EXPECT_EQ(RunInt(a), 0);
    }
    {
        KvTestAssembler a;
        a.SetReturn(T::Vector, 0);
        a.LoadVector(0, {1, 0}, {2, 0});
        a.CallBuiltin(0, static_cast<u8>(Id::GetViewportSize), {}, {});
        a.SetResult(0);
        a.Stop();
        // A vector takes two slots. The 0x11 fill makes sure that the zeros compared below were
        // written by the run.
        u8 result[2 * kScriptSlotBytes];
        std::memset(result, 0x11, sizeof result);
        Run(a.Finish(), nullptr, nullptr, result);
        EXPECT_EQ(KvSlot::Vector(result), (KvVector{}));
    }
    {
        KvTestAssembler a;
        a.SetReturn(T::String, 0);
        a.NewValue(0, T::String);
        // The register owns this text, so the neutral result has to replace the content and leave
        // a valid string; ReleaseValue still runs on it below.
        a.LoadString(0, u"stale");
        a.CallBuiltin(0, static_cast<u8>(Id::GetLevelName), {}, {});
        // The result is taken before the register is released; the other way round there would be
        // no string left to return.
        a.SetResult(0);
        a.ReleaseValue(0, T::String);
        a.Stop();
        EXPECT_EQ(LogText(RunString(a)), "");
    }
    {
        // FindCharacters appends to the list it is given; without a body the list stays empty.
        KvTestAssembler a;
        a.SetReturn(T::Int, 3);
        a.NewValue(0, T::List, T::Character);
        a.NewValue(1, T::String);
        a.CallBuiltin(0, static_cast<u8>(Id::FindCharacters), {Byte(T::String), Byte(T::Int)}, {R(1), R(2)});
        // GetListSize belongs to the runtime itself and needs no hook, so it can report on the
        // list that FindCharacters left alone.
        a.CallBuiltin(3, static_cast<u8>(Id::GetListSize), {Byte(T::List)}, {R(0)});
        a.SetResult(3);
        a.ReleaseValue(0, T::List);
        a.ReleaseValue(1, T::String);
        a.Stop();
        EXPECT_EQ(RunInt(a), 0);
    }
    {
        // CreateCharacter gives no character: r0 == unassigned afterwards.
        KvTestAssembler a;
        a.SetReturn(T::Int, 2);
        // Binds the running character to r0, so the call has a real character to replace. With r0
        // unassigned from the start the comparison would pass even if nothing were written.
        a.AddParam(KvParamField::Me, T::Character, 0);
        a.NewValue(0, T::Character);
        a.BindParams();
        a.NewValue(1, T::String);
        a.CallBuiltin(0, static_cast<u8>(Id::CreateCharacter), {Byte(T::String)}, {R(1)});
        a.LoadNoCharacter(3);
        a.Compare(Op::CompareCharacter, 2, R(0), R(3), 22);
        a.SetResult(2);
        a.ReleaseValue(1, T::String);
        a.Stop();
        u8 meSlot[kScriptSlotBytes] = {};
        KvSlot::SetPtr(meSlot, other.Ref());
        u8* args[] = {meSlot};
        u8 result[kScriptSlotBytes] = {};
        Run(a.Finish(), args, other.Ref(), result);
        EXPECT_EQ(KvSlot::Int(result), 1);
    }
}

// A list-returning body of another subsystem: three items appended to the destination's list.
void AppendThree(KvBuiltinCall* call) {
    switch (KvBuiltinHooks::ReturnType(call->id)) {
    default:
        break;
    case T::List:
        if (call->id == static_cast<u32>(Id::TableQueryReturnI)) {
            // The repeated 7 and the -1 show that neither duplicates nor negative values are
            // dropped.
            for (i32 v : {7, -1, 7}) KvScriptVm::AppendResultInt(call->destRegister, v);
        } else if (call->id == static_cast<u32>(Id::TableQueryReturnF)) {
            // The fraction is one half, so the items are 1.5, 2.5 and 3.5.
            for (i32 v : {1, 2, 3}) KvScriptVm::AppendResultFixed(call->destRegister, KvFixed{v, 0x80000000u});
        } else {
            // The empty text in the middle must still become an item, which gives the two adjacent
            // commas in the expected result.
            for (const char16_t* t : {u"red", u"", u"blue"}) KvScriptVm::AppendResultString(call->destRegister, t);
        }
        break;
    }
}

// Checks the items from inside the script: each is read back by index, turned into text and
// joined, so a wrong order, count or type changes the final string.
TEST_F(DispatchTest, ListResultsAreAppendedToTheDestinationList) {
    KvBuiltinHooks::Set(Owner::Tables, AppendThree);
    const struct {
        Id id;
        T elementType;
        const char* result;     // items as text, joined by ','
    } cases[] = {
        {Id::TableQueryReturnI, T::Int, "7,-1,7"},
        {Id::TableQueryReturnF, T::Float, "1.500000000,2.500000000,3.500000000"},
        {Id::TableQueryReturnS, T::String, "red,,blue"},
    };
    for (const auto& c : cases) {
        // r0 = list (created empty), r1/r2 strings for the arguments; then the items joined into r3.
        KvTestAssembler a;
        a.NewValue(0, T::List, c.elementType);
        a.NewValue(1, T::String);
        a.NewValue(2, T::String);
        a.NewValue(3, T::String);
        a.NewValue(4, T::String);
        a.NewValue(9, T::String);
        a.LoadString(9, u",");
        a.CallBuiltin(0, static_cast<u8>(c.id), {Byte(T::String), Byte(T::String)}, {R(1), R(2)});
        for (u8 i = 0; i < 3; ++i) {
            a.LoadInt(5, i);
            // Strings can be copied straight into the text register r4. Numbers go through r6
            // first and are then cast to text in r4.
            if (c.elementType == T::String) {
                a.Copy(Op::CopyString, R(4), R(0).Item(R(5)));
            } else if (c.elementType == T::Float) {
                a.Copy(Op::CopyFloat, R(6), R(0).Item(R(5)));
                a.Cast(4, 6, {R(6)});
            } else {
                a.Copy(Op::CopyInt, R(6), R(0).Item(R(5)));
                a.Cast(4, 7, {R(6)});
            }
            // The separator goes in front of each item but the first, so r3 grows from "7" to
            // "7,-1" to "7,-1,7".
            if (i > 0) a.Binary(Op::ConcatString, 3, R(3), R(9));
            a.Binary(Op::ConcatString, 3, R(3), R(4));
        }
        a.SetReturn(T::String, 3);
        a.SetResult(3);
        // Only the registers that own a list or string are released; r5 and r6 hold plain numbers.
        // SetResult has already taken the text from r3.
        for (u8 r : {0, 1, 2, 3, 4, 9}) a.ReleaseValue(r, r == 0 ? T::List : T::String);
        a.Stop();
        EXPECT_EQ(LogText(RunString(a)), c.result);
    }
}

// The script folds its checks into one int: first int item times the truncated second float item,
// plus the size of the float list.
TEST_F(DispatchTest, ListAppendUsesTheListsOwnElementType) {
    // ids 54 (int) and 76 (float) run one body; the value is copied with the list's type.
    KvTestAssembler a;
    a.NewValue(0, T::List, T::Int);
    a.NewValue(1, T::List, T::Float);
    a.LoadInt(2, -3);
    a.LoadFloat(3, {1, 0x80000000u});
    a.CallBuiltin(255, static_cast<u8>(Id::ListAppendInt), {Byte(T::List), Byte(T::Int)}, {R(0), R(2)});
    a.CallBuiltin(255, static_cast<u8>(Id::ListAppendFloat), {Byte(T::List), Byte(T::Float)}, {R(1), R(3)});
    // Appended twice, so that index 1 exists and the size differs from 1.
    a.CallBuiltin(255, static_cast<u8>(Id::ListAppendFloat), {Byte(T::List), Byte(T::Float)}, {R(1), R(3)});
    a.LoadInt(4, 0);
    a.LoadInt(5, 1);
    a.Copy(Op::CopyInt, R(6), R(0).Item(R(4)));
    a.Copy(Op::CopyFloat, R(7), R(1).Item(R(5)));
    a.Cast(8, 0, {R(7)});                           // int(1.5) = 1
    a.Binary(Op::MulInt, 6, R(6), R(8));
    a.CallBuiltin(9, static_cast<u8>(Id::GetListSize), {Byte(T::List)}, {R(1)});
    a.Binary(Op::AddInt, 6, R(6), R(9));            // -3 * 1 + 2
    a.SetReturn(T::Int, 6);
    a.SetResult(6);
    a.ReleaseValue(0, T::List);
    a.ReleaseValue(1, T::List);
    a.Stop();
    EXPECT_EQ(RunInt(a), -1);
}

}  // namespace
