// The decoded form the run loop takes without a debugger, against the
// opcode handlers one at a time (the debugger's loop, attached with nothing to
// break on): random programs of every form the decoder handles, jumps into
// the middle of its runs of neighbours and into instructions, units that
// change between runs or during one, and more units in one run than the
// decoded cache holds.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>

#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvDecodedCode.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/VmTestEnv.h"

namespace {

using T = KvScriptType;
using Op = KvOpcode;
using Id = KvBuiltinId;

constexpr u8 kLess = 14;
constexpr u8 kGreater = 15;

// The values every call of a script function hands over, in call order.
struct CallRecord {
    u32 index;
    std::vector<u8> bytes;      // kScriptSlotBytes per argument
    bool operator==(const CallRecord& other) const = default;
};

std::vector<CallRecord>& Calls() {
    static std::vector<CallRecord> calls;
    return calls;
}

void RecordCall(void*, KvCharacter*, u32 index, u8* const* args, u32 argCount, u8* resultSlot) {
    CallRecord record{index, {}};
    for (u32 i = 0; i < argCount; ++i) record.bytes.insert(record.bytes.end(), args[i], args[i] + kScriptSlotBytes);
    Calls().push_back(record);
    if (resultSlot != nullptr) KvSlot::SetInt(resultSlot, static_cast<i32>(Calls().size()));
}

// A debugger that never breaks: the run loop carries out each instruction by its handler.
u32 noBits = 0;
i32 NeverBreak(KvScriptFrame*, i32, u32) {
    return 1;
}
i32 NothingSaved(const KvScriptCode*, u32) {
    return -1;
}

// What a run left behind.
struct Outcome {
    i32 result;
    std::vector<CallRecord> calls;
    std::vector<std::u16string> log;
};

class DecodedRunTest : public VmTest {
protected:
    // Runs unit once without a debugger and once with the no-break debugger.
    std::pair<Outcome, Outcome> RunBothWays(const KvScriptCode* unit) {
        Outcome lean = RunOnce(unit);
        KvScriptVm::debug = {&noBits, &noBits, NeverBreak, NothingSaved};
        Outcome stepped = RunOnce(unit);
        KvScriptVm::debug = {};
        return {lean, stepped};
    }

    Outcome RunOnce(const KvScriptCode* unit) {
        Calls().clear();
        CapturedLog().clear();
        KvRandom::seed = 12345;
        KvScriptVm::runFunction = RecordCall;
        KvScriptVm::resolveFunction = nullptr;
        // Two arguments for the parameters of the random programs.
        u8 first[kScriptSlotBytes] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        u8 second[kScriptSlotBytes] = {0xF0, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04};
        u8* args[] = {first, second};
        u8 result[kScriptSlotBytes] = {};
        Run(unit, unit->paramCount != 0 ? args : nullptr, nullptr, result);
        Outcome outcome{KvSlot::Int(result), Calls(), CapturedLog()};
        CapturedLog().clear();
        return outcome;
    }
};

// Random straight-line code, forward branches and switches, and loops that
// count down a register no other instruction writes (r12), so every program
// ends. Values live in r0-r11 (and r200-r203, reached through chained steps);
// r14 stays 0.
//
// A function's form (Function) starts with the set-up of `me` and an int
// parameter and keeps to 20 registers, without strings, switches and chained
// steps: the form a call taken in the run loop enters directly.
class ProgramMaker {
public:
    explicit ProgramMaker(u32 seed, bool function = false) : rng(seed), function(function) {}

    KvScriptCode* Make(KvTestAssembler& a) {
        a.SetReturn(T::Int, 0);
        a.SetRegisterCount(function ? 20 : 204);
        if (function) {
            const u8 meRegister = static_cast<u8>(Value());
            a.AddParam(KvParamField::Me, T::Character, meRegister);
            a.AddParam(KvParamField::Argument, T::Int, Value());
            a.NewValue(meRegister, T::Character);
            a.BindParams();
            // Locals set at the start, as a function's usually are: the
            // registers below the first one read before it is written need
            // no zeroing.
            for (u32 r = 0, n = rng() % 13; r < n; ++r) {
                if (rng() % 2) a.LoadInt(static_cast<u8>(r), Number());
                else a.LoadFloat(static_cast<u8>(r), Fixed());
            }
        }
        // None, one or two parameters of one word, or one of two words.
        switch (function ? 0 : rng() % 4) {
        case 1:
            a.AddParam(KvParamField::Argument, T::Int, Value());
            break;
        case 2:
            a.AddParam(KvParamField::Me, T::Character, Value());
            a.AddParam(KvParamField::Argument, T::Int, Value());
            break;
        case 3:
            a.AddParam(KvParamField::Argument, T::Float, Value());
            break;
        default:
            break;
        }
        a.LoadInt(12, 40);
        // Strings in r15-r17; r17 only ever holds a constant, so nothing grows faster than one constant per round.
        if (!function) {
            for (u8 r = 15; r <= 17; ++r) a.NewValue(r, T::String);
        }
        end = a.NewLabel();
        const u32 count = 20 + rng() % 60;
        std::vector<KvAsmLabel> pending;    // forward labels not bound yet
        std::vector<KvAsmLabel> bound;      // labels a loop may go back to
        for (u32 i = 0; i < count; ++i) {
            // Bind some pending labels here, so forward jumps land all over.
            while (!pending.empty() && rng() % 3 == 0) {
                a.Bind(pending.back());
                pending.pop_back();
            }
            if (rng() % 6 == 0) {
                KvAsmLabel here = a.NewLabel();
                a.Bind(here);
                bound.push_back(here);
            }
            Emit(a, pending, bound);
        }
        for (KvAsmLabel label : pending) a.Bind(label);
        a.Bind(end);
        if (!function) {
            // The strings by their lengths and where one is found in another.
            a.CallBuiltin(0, static_cast<u8>(Id::GetStringLength), {Byte(T::String)}, {R(15)});
            a.CallBuiltin(1, static_cast<u8>(Id::GetStringLength), {Byte(T::String)}, {R(16)});
            a.CallBuiltin(2, static_cast<u8>(Id::FindInString), {Byte(T::String), Byte(T::String)}, {R(15), R(17)});
            for (u8 r = 15; r <= 17; ++r) a.ReleaseValue(r, T::String);
        }
        // Every value register, six at a time and two at a time, then the result.
        a.CallFunction(255, 1, {R(0), R(1), R(2), R(3), R(4), R(5)});
        a.CallFunction(255, 2, {R(6), R(7), R(8), R(9), R(10), R(11)});
        if (!function) {
            a.CallFunction(255, 3, {R(200), R(201)});
            a.CallFunction(255, 4, {R(202), R(203)});
        }
        a.SetResult(0);
        a.Stop();
        return a.Finish();
    }

private:
    u32 Value() { return rng() % 12; }
    // A register that holds a value of `slots` consecutive slots.
    u32 Value(u32 slots) { return rng() % (13 - slots); }

    i32 Number() {
        const i32 kSpecial[] = {0, 1, -1, 2, 7, -7, 31, 32, 33, 2147483647, -2147483647 - 1};
        return rng() % 2 ? kSpecial[rng() % (sizeof kSpecial / sizeof kSpecial[0])] : static_cast<i32>(rng() % 200) - 100;
    }

    KvFixed Fixed() { return {static_cast<i32>(rng() % 9) - 4, rng() % 4 == 0 ? 0u : rng()}; }

    // A plain register, or now and then the same register through a longer path.
    KvAsmPath Operand(u32 r) {
        switch (rng() % 8 + (function ? 2 : 0)) {
        case 0:
            return r >= 1 ? R(r - 1).Slot(1) : R(r);
        case 1:
            return R(200 + rng() % 4);
        default:
            return R(r);
        }
    }

    u8 CompareCode() {
        const u8 kCodes[] = {14, 15, 20, 21, 22, 23, 14, 15, 20, 21, 22, 23, 0, 99};
        return kCodes[rng() % sizeof kCodes];
    }

    void Emit(KvTestAssembler& a, std::vector<KvAsmLabel>& pending, const std::vector<KvAsmLabel>& bound) {
        const Op kIntBinary[] = {Op::AddInt, Op::SubInt, Op::MulInt, Op::DivInt, Op::ModInt, Op::BitAnd, Op::BitOr,
                                 Op::BitXor, Op::ShiftLeft, Op::ShiftRight, Op::LogicalAnd, Op::LogicalOr};
        const Op kFloatBinary[] = {Op::AddFloat, Op::SubFloat, Op::MulFloat, Op::DivFloat};
        const Op kUnary[] = {Op::NegInt, Op::BitNot, Op::LogicalNot, Op::ToBool, Op::NegFloat, Op::IntToFloat,
                             Op::FloatToInt};
        const Op kCopies[] = {Op::CopyInt, Op::CopyCharacter, Op::CopyFloat, Op::CopyVector, Op::CopyBox};
        const u32 kCopySlots[] = {1, 1, 1, 2, 4};
        u32 form = rng() % 24;
        // A function has no strings and no switches (whose cases an entry straight into it does not follow).
        if (function && (form == 16 || form == 22 || form == 23)) form = 0;
        switch (form) {
        case 22: {
            const std::u16string kTexts[] = {u"", u"a", u"ab", u"ba", u"needle", u"\u00e9t\u00e9"};
            a.LoadString(static_cast<u8>(15 + rng() % 3), kTexts[rng() % 6]);
            return;
        }
        case 23:
            if (rng() % 3 == 0) {
                a.Copy(Op::CopyString, R(15 + rng() % 2), R(15 + rng() % 3));
            } else if (rng() % 2) {
                a.Binary(Op::ConcatString, static_cast<u8>(15 + rng() % 2), R(15 + rng() % 2), R(17));
            } else {
                // `s = s + t` as the compiler writes it: into a temporary, copied
                // into the variable, the temporaries released; now and then
                // another release between, an instruction that keeps the
                // temporary alive, or a copy of something else.
                const bool other = rng() % 2 != 0;
                if (other) a.NewValue(19, T::String);
                a.NewValue(18, T::String);
                a.Binary(Op::ConcatString, 18, R(15 + rng() % 2), R(rng() % 4 ? 17 : 18));
                a.Copy(Op::CopyString, R(15 + rng() % 2), R(rng() % 4 ? 18 : 17));
                if (other) a.ReleaseValue(19, T::String);
                if (rng() % 4 == 0) a.CallBuiltin(static_cast<u8>(Value()), static_cast<u8>(Id::GetStringLength),
                                                  {Byte(T::String)}, {R(18)});
                a.ReleaseValue(18, T::String);
            }
            return;
        case 0:
            a.LoadInt(static_cast<u8>(Value()), Number());
            return;
        case 1:
            a.LoadFloat(static_cast<u8>(Value()), Fixed());
            return;
        case 2:
            a.LoadVector(static_cast<u8>(Value(2)), Fixed(), Fixed());
            return;
        case 3:
            a.LoadNoCharacter(static_cast<u8>(Value()));
            return;
        case 4: {
            const u32 k = rng() % 5;
            a.Copy(kCopies[k], R(Value(kCopySlots[k])), Operand(Value(kCopySlots[k])));
            return;
        }
        case 5:
        case 6:
            a.Binary(kIntBinary[rng() % 12], static_cast<u8>(Value()), Operand(Value()), Operand(Value()));
            return;
        case 7:
            a.Binary(kFloatBinary[rng() % 4], static_cast<u8>(Value()), Operand(Value()), Operand(Value()));
            return;
        case 8:
            a.Unary(kUnary[rng() % 7], static_cast<u8>(Value()), Operand(Value()));
            return;
        case 9:
            a.Compare(rng() % 3 ? Op::CompareInt : Op::CompareFloat, static_cast<u8>(Value()), Operand(Value()),
                      Operand(Value()), CompareCode());
            return;
        case 10:
            a.AddImmediate(Operand(Value()), static_cast<i8>(static_cast<i32>(rng() % 7) - 3));
            return;
        case 11: {
            // The loop head the compiler writes: constant, comparison, copy, branch.
            const u8 k = static_cast<u8>(Value());
            const u8 c = static_cast<u8>(Value());
            const u8 d = static_cast<u8>(Value());
            if (rng() % 2) a.LoadInt(k, Number());
            a.Compare(Op::CompareInt, c, R(Value()), R(k), rng() % 4 ? kLess : CompareCode());
            const bool copied = rng() % 2 != 0;
            if (copied) a.Copy(Op::CopyInt, R(d), R(c));
            KvAsmLabel out = a.NewLabel();
            pending.push_back(out);
            a.JumpIfFalse(R(copied && rng() % 4 != 0 ? d : c), out);
            return;
        }
        case 12: {
            // An operation and the copy of its result into a variable.
            const u8 r = static_cast<u8>(Value());
            if (rng() % 2) a.LoadInt(static_cast<u8>(Value()), Number());
            a.Binary(kIntBinary[rng() % 12], r, R(Value()), R(Value()));
            a.Copy(Op::CopyInt, R(Value()), R(rng() % 2 ? r : Value()));
            return;
        }
        case 13: {
            KvAsmLabel out = a.NewLabel();
            pending.push_back(out);
            if (rng() % 2) a.AddImmediate(R(Value()), 1);
            a.Jump(out);
            return;
        }
        case 14: {
            KvAsmLabel out = a.NewLabel();
            pending.push_back(out);
            if (rng() % 2) a.JumpIfFalse(Operand(Value()), out);
            else a.JumpIfTrue(Operand(Value()), out);
            return;
        }
        case 15: {
            // A loop back edge, taken at most 40 times in a whole run: r12
            // counts down, r13 := r12 > r14 (always 0).
            if (bound.empty()) return;
            a.AddImmediate(R(12), -1);
            if (rng() % 2) a.AddImmediate(R(Value()), 1);
            a.Compare(Op::CompareInt, 13, R(12), R(14), kGreater);
            a.JumpIfTrue(R(13), bound[rng() % bound.size()]);
            return;
        }
        case 16: {
            std::vector<KvTestAssembler::Case> cases;
            const u32 n = rng() % 4;
            for (u32 i = 0; i < n; ++i) {
                KvAsmLabel out = a.NewLabel();
                pending.push_back(out);
                cases.push_back({static_cast<u32>(rng() % 4), 0, rng() % 4 == 0, out});
            }
            a.Switch(Op::SwitchInt, Operand(Value()), cases);
            return;
        }
        case 17: {
            const u8 kRules[] = {0, 1, 2, 3, 4, 5, 8, 12};
            const u8 rule = kRules[rng() % sizeof kRules];
            const u32 n = rng() % 3;
            std::vector<KvAsmPath> args;
            for (u32 i = 0; i < n; ++i) args.push_back(Operand(Value()));
            a.Cast(static_cast<u8>(Value(4)), rule, args);
            return;
        }
        case 18: {
            const u8 r = rng() % 3 ? static_cast<u8>(Value()) : KvScriptCode::kNoResult;
            switch (rng() % 3) {
            case 0:
                a.CallBuiltin(r, static_cast<u8>(Id::MathAbsInt), {Byte(T::Int)}, {Operand(Value())});
                return;
            case 1:
                a.CallBuiltin(r, static_cast<u8>(Id::RGB), {Byte(T::Int), Byte(T::Int), Byte(T::Int)},
                              {Operand(Value()), R(Value()), R(Value())});
                return;
            default:
                a.CallBuiltin(r, static_cast<u8>(Id::GetRandomI), {Byte(T::Int), Byte(T::Int)}, {R(Value()), R(Value())});
                return;
            }
        }
        case 19: {
            const u8 r = rng() % 3 ? static_cast<u8>(Value()) : KvScriptCode::kNoResult;
            std::vector<KvAsmPath> args;
            const u32 n = rng() % 4;
            for (u32 i = 0; i < n; ++i) args.push_back(Operand(Value()));
            a.CallFunction(r, static_cast<u8>(10 + rng() % 5), args);
            return;
        }
        case 20:
            if (!function && rng() % 2) {
                // The set-up of a function, anywhere.
                if (rng() % 2) a.NewValue(static_cast<u8>(Value()), T::Character);
                a.BindParams();
                return;
            }
            a.SetResult(static_cast<u8>(Value()));
            if (rng() % 4 == 0) a.Jump(end);
            return;
        default:
            // A return: copy, result, jump to the end.
            a.Copy(Op::CopyInt, R(0), R(Value()));
            a.SetResult(0);
            if (rng() % 3 == 0) {
                KvAsmLabel out = a.NewLabel();
                pending.push_back(out);
                a.Jump(out);
            }
            return;
        }
    }

    static u8 Byte(T t) { return static_cast<u8>(t); }

    std::mt19937 rng;
    bool function;
    KvAsmLabel end = {};
};

TEST_F(DecodedRunTest, RandomProgramsAgreeWithTheHandlers) {
    for (u32 seed = 1; seed <= 600; ++seed) {
        KvTestAssembler a;
        const KvScriptCode* unit = ProgramMaker(seed).Make(a);
        const auto [lean, stepped] = RunBothWays(unit);
        ASSERT_EQ(lean.result, stepped.result) << "seed " << seed;
        ASSERT_EQ(lean.calls, stepped.calls) << "seed " << seed;
        ASSERT_EQ(lean.log, stepped.log) << "seed " << seed;
        // A second run of the same unit takes the form decoded by the first.
        const Outcome again = RunOnce(unit);
        ASSERT_EQ(again.result, lean.result) << "seed " << seed;
        ASSERT_EQ(again.calls, lean.calls) << "seed " << seed;
    }
}

TEST_F(DecodedRunTest, ChangedBytesAreDecodedAgain) {
    KvTestAssembler a;
    a.SetReturn(T::Int, 0);
    a.LoadInt(0, 5);
    a.AddImmediate(R(0), 1);
    a.SetResult(0);
    a.Stop();
    KvScriptCode* unit = a.Finish();
    EXPECT_EQ(RunOnce(unit).result, 6);
    // The immediate of the LoadInt, then the step of the AddImmediate.
    const i32 nine = 9;
    std::memcpy(unit->code + 4, &nine, 4);
    EXPECT_EQ(RunOnce(unit).result, 10);
    unit->code[8 + 4] = static_cast<u8>(-3);
    EXPECT_EQ(RunOnce(unit).result, 6);
}

TEST_F(DecodedRunTest, ChangedHeaderAndParameterRecordsAreDecodedAgain) {
    // int F(int a, int b): returns a; bound from two arguments.
    KvTestAssembler a;
    a.AddParam(KvParamField::Argument, T::Int, 1);
    a.AddParam(KvParamField::Argument, T::Int, 2);
    a.SetReturn(T::Int, 1);
    a.BindParams();
    a.SetResult(1);
    a.Stop();
    KvScriptCode* unit = a.Finish();
    u8 first[kScriptSlotBytes] = {};
    u8 second[kScriptSlotBytes] = {};
    KvSlot::SetInt(first, 11);
    KvSlot::SetInt(second, 22);
    u8* args[] = {first, second};
    auto run = [&]() {
        u8 result[kScriptSlotBytes] = {};
        KvSlot::SetInt(result, -1);
        Run(unit, args, nullptr, result);
        return KvSlot::Int(result);
    };
    EXPECT_EQ(run(), 11);
    // The first parameter now binds register 3; register 1 keeps its zero.
    const u32 three = 3;
    std::memcpy(unit->params + offsetof(KvScriptParam, reg), &three, 4);
    EXPECT_EQ(run(), 0);
    // Both parameters into register 1, in order: the second one wins.
    const u32 one = 1;
    std::memcpy(unit->params + offsetof(KvScriptParam, reg), &one, 4);
    std::memcpy(unit->params + sizeof(KvScriptParam) + offsetof(KvScriptParam, reg), &one, 4);
    EXPECT_EQ(run(), 22);
    // Without a return type nothing is stored.
    unit->returnType = T::Void;
    EXPECT_EQ(run(), -1);
}

TEST_F(DecodedRunTest, JumpIntoAnInstructionRunsTheBytesFromThere) {
    // The jump lands on the immediate of a LoadInt whose bytes read
    // "SetResult r1; Stop"; straight on, the LoadInt would set r0 to 1.
    KvTestAssembler a;
    a.SetReturn(T::Int, 0);
    a.SetRegisterCount(2);
    a.LoadInt(1, 7);                                // 0
    a.LoadInt(0, 1);                                // 8
    a.SetResult(0);                                 // 16
    a.Raw({15, 8, 0, 0, 4, 0, 0, 0});               // 19: to 27 + 4
    a.Raw({2, 8, 0, 0, 36, 3, 1, 37});              // 27
    a.SetResult(0);
    a.Stop();
    const auto [lean, stepped] = RunBothWays(a.Finish());
    EXPECT_EQ(lean.result, 7);
    EXPECT_EQ(stepped.result, 7);
}

TEST_F(DecodedRunTest, JumpsIntoRunsOfNeighbours) {
    // A loop head (constant, comparison, copy, branch) entered at each of its
    // four instructions in turn: r5 selects the entry by a switch.
    for (i32 entry = 0; entry < 4; ++entry) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 4);
        a.LoadInt(0, 3);                            // i
        a.LoadInt(1, 5);                            // the bound, for entries past its load
        a.LoadInt(2, 1);                            // the comparison's result, for entries past it
        a.LoadInt(3, 1);                            // the copy, for the last entry
        a.LoadInt(5, entry);
        KvAsmLabel load = a.NewLabel(), compare = a.NewLabel(), copy = a.NewLabel(), branch = a.NewLabel();
        KvAsmLabel out = a.NewLabel();
        a.Switch(Op::SwitchInt, R(5), {{0, 0, false, load}, {1, 0, false, compare}, {2, 0, false, copy}, {3, 0, false, branch}});
        a.Bind(load);
        a.LoadInt(1, 5);
        a.Bind(compare);
        a.Compare(Op::CompareInt, 2, R(0), R(1), kLess);
        a.Bind(copy);
        a.Copy(Op::CopyInt, R(3), R(2));
        a.Bind(branch);
        a.JumpIfFalse(R(3), out);
        a.AddImmediate(R(0), 1);
        a.AddImmediate(R(4), 1);
        a.Jump(load);
        a.Bind(out);
        a.SetResult(4);
        a.Stop();
        const auto [lean, stepped] = RunBothWays(a.Finish());
        EXPECT_EQ(lean.result, 2) << "entry " << entry;
        EXPECT_EQ(stepped.result, 2) << "entry " << entry;
    }
}

// The outer unit counts to three with a call in its first round; the call
// attaches a debugger, which plants a breakpoint on the counting instruction
// while a nested run breaks. The outer run, started without a debugger, must
// honour the breakpoint from its next round on.
struct PlantingDebugger {
    static inline KvScriptCode* outer = nullptr;
    static inline u32 offset = 0;
    static inline u8 saved = 0;
    static inline bool planted = false;
    static inline std::vector<i32> breakLines;
    static inline const KvScriptCode* callee = nullptr;
    static inline KvHeap* heap = nullptr;

    static i32 RequestBreak(KvScriptFrame* frame, i32 line, u32) {
        breakLines.push_back(line);
        if (!planted) {
            saved = outer->code[offset];
            outer->code[offset] = static_cast<u8>(Op::Breakpoint);
            planted = true;
        }
        return 1;
    }
    static i32 SavedOpcode(const KvScriptCode* unit, u32 at) {
        return planted && unit == outer && at == offset ? saved : -1;
    }
    static void RunFunction(void*, KvCharacter* me, u32, u8* const*, u32, u8*) {
        // The callee's first instruction is a stray breakpoint opcode the debugger stops on.
        KvScriptVm::debug = {&noBits, &noBits, RequestBreak, SavedOpcode};
        KvScriptVm::Run(callee, nullptr, heap, me, nullptr, nullptr);
    }
};

TEST_F(DecodedRunTest, BreakpointPlantedDuringANestedDebuggerRunIsHonoured) {
    KvTestAssembler calleeCode;
    calleeCode.MarkLine(0);
    calleeCode.Stop();
    KvScriptCode* callee = calleeCode.Finish();
    KvTestAssembler a;
    a.SetReturn(T::Int, 1);
    a.MarkLine(0);
    a.LoadInt(0, 3);
    KvAsmLabel top = a.NewLabel(), end = a.NewLabel(), noCall = a.NewLabel();
    a.Bind(top);
    a.MarkLine(1);
    a.JumpIfFalse(R(0), end);
    a.JumpIfTrue(R(1), noCall);
    a.CallFunction(255, 0, {});
    a.Bind(noCall);
    a.MarkLine(2);
    const u32 body = a.Offset();
    a.AddImmediate(R(1), 1);
    a.AddImmediate(R(0), -1);
    a.Jump(top);
    a.Bind(end);
    a.MarkLine(3);
    a.SetResult(1);
    a.Stop();
    KvScriptCode* outer = a.Finish();
    // The debugger breaks at the callee's start by a step into it.
    PlantingDebugger::outer = outer;
    PlantingDebugger::offset = body;
    PlantingDebugger::planted = false;
    PlantingDebugger::breakLines.clear();
    PlantingDebugger::callee = callee;
    PlantingDebugger::heap = &stack;
    KvScriptVm::runFunction = PlantingDebugger::RunFunction;
    KvScriptVm::resolveFunction = nullptr;
    KvScriptVm::stepMode = 2;
    u8 result[kScriptSlotBytes] = {};
    Run(outer, nullptr, nullptr, result);
    KvScriptVm::debug = {};
    KvScriptVm::stepMode = 0;
    KvScriptVm::stepUnit = nullptr;
    EXPECT_EQ(KvSlot::Int(result), 3);
    // The callee's break, then the planted breakpoint in rounds one, two and three.
    EXPECT_EQ(PlantingDebugger::breakLines, (std::vector<i32>{0, 2, 2, 2}));
    outer->code[body] = PlantingDebugger::saved;
}

TEST_F(DecodedRunTest, MoreUnitsInOneRunThanTheCacheHolds) {
    // Function k adds k to what function k + 1 returns; the last returns 0.
    constexpr u32 kUnits = 700;
    std::vector<KvTestAssembler> code(kUnits);
    for (u32 k = 0; k < kUnits; ++k) {
        KvTestAssembler& a = code[k];
        a.SetReturn(T::Int, 0);
        a.LoadInt(0, 0);
        if (k + 1 < kUnits) a.CallFunction(0, static_cast<u8>(0), {});
        a.LoadInt(1, static_cast<i32>(k));
        a.Binary(Op::AddInt, 0, R(0), R(1));
        a.SetResult(0);
        a.Stop();
    }
    // Unit k calls "function 0" of its own table: the fake hooks map it to unit k + 1.
    static std::vector<const KvScriptCode*> units;
    units.clear();
    for (KvTestAssembler& a : code) units.push_back(a.Finish());
    static auto next = [](const KvScriptCode* caller) {
        const auto at = std::find(units.begin(), units.end(), caller);
        return at + 1 < units.end() ? *(at + 1) : nullptr;
    };
    KvScriptVm::runFunction = [](void*, KvCharacter* me, u32, u8* const*, u32, u8* resultSlot) {
        KvScriptVm::Run(next(KvScriptVm::currentFrame->unit), nullptr, KvScriptVm::currentFrame->heap, me, nullptr,
                        resultSlot);
    };
    // Calls taken in the run loop, and then again every one through the host.
    KvScriptVm::resolveFunction = [](void*, KvCharacter*, u32, KvHeap**) { return next(KvScriptVm::currentFrame->unit); };
    for (int round = 0; round < 4; ++round) {
        if (round == 2) KvScriptVm::resolveFunction = nullptr;
        u8 result[kScriptSlotBytes] = {};
        Run(units[0], nullptr, nullptr, result);
        EXPECT_EQ(KvSlot::Int(result), static_cast<i32>(kUnits * (kUnits - 1) / 2)) << "round " << round;
    }
}

}  // namespace

namespace {

// ---- Script function calls taken inside the run loop ----

// A function's set-up, NewValue of `me` into r0 and BindParams of me (r0) and n (r1).
void FunctionSetUp(KvTestAssembler& a) {
    a.AddParam(KvParamField::Me, T::Character, 0);
    a.AddParam(KvParamField::Argument, T::Int, 1);
    a.NewValue(0, T::Character);
    a.BindParams();
}

TEST(DecodedDirectEntry, OnlyASetUpNothingElseReachesIsSkipped) {
    const struct {
        const char* name;
        void (*make)(KvTestAssembler&);
        u32 entry;
    } cases[] = {
        {"me and an int", [](KvTestAssembler& a) { FunctionSetUp(a); a.SetResult(1); a.Stop(); }, 2},
        {"an int alone",
         [](KvTestAssembler& a) { a.AddParam(KvParamField::Argument, T::Int, 1); a.BindParams(); a.Stop(); }, 1},
        {"a loop back onto the set-up",
         [](KvTestAssembler& a) {
             a.AddParam(KvParamField::Argument, T::Int, 1);
             KvAsmLabel top = a.NewLabel();
             a.Bind(top);
             a.BindParams();
             a.AddImmediate(R(1), -1);
             a.JumpIfTrue(R(1), top);
             a.Stop();
         },
         0},
        {"a switch, whose cases are not followed",
         [](KvTestAssembler& a) {
             FunctionSetUp(a);
             KvAsmLabel out = a.NewLabel();
             a.Switch(Op::SwitchInt, R(1), {{1, 0, false, out}});
             a.Bind(out);
             a.Stop();
         },
         0},
        {"a jump through a path the handler follows, onto the set-up",
         [](KvTestAssembler& a) {
             KvAsmLabel top = a.NewLabel();
             a.Bind(top);
             FunctionSetUp(a);
             a.JumpIfTrue(R(3).Slot(-2), top);
             a.Stop();
         },
         0},
        {"a string parameter",
         [](KvTestAssembler& a) { a.AddParam(KvParamField::Argument, T::String, 1); a.BindParams(); a.Stop(); }, 0},
        {"the set-up after another instruction",
         [](KvTestAssembler& a) { a.LoadInt(2, 1); FunctionSetUp(a); a.Stop(); }, 0},
    };
    for (const auto& c : cases) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 1);
        c.make(a);
        const KvScriptCode* unit = a.Finish();
        // As an outermost run starts: no form is in use.
        ++KvDecodedCode::epoch;
        ++KvDecodedCode::outermostRun;
        const KvDecodedCode* decoded = KvDecodedCode::Find(unit);
        ASSERT_NE(decoded, nullptr) << c.name;
        EXPECT_EQ(decoded->directEntry, c.entry) << c.name;
    }
}

class InLoopCallTest : public DecodedRunTest {
protected:
    // Runs caller both with calls taken in the run loop and with every call through Run.
    std::pair<i32, i32> RunBothWays(const KvScriptCode* caller, i32 initial) {
        i32 results[2];
        for (int way = 0; way < 2; ++way) {
            KvScriptVm::resolveFunction = way == 0 ? FakeFunctionTable::Resolve : nullptr;
            u8 result[kScriptSlotBytes] = {};
            KvSlot::SetInt(result, initial);
            Run(caller, nullptr, me.Ref(), result);
            results[way] = KvSlot::Int(result);
        }
        return {results[0], results[1]};
    }
    FakeCharacter me;
};

TEST_F(InLoopCallTest, ArgumentsBindAsTheHostBindsThem) {
    // Function 0 (direct entry): n * 10 + (me is set). Function 1 (bound by
    // records): a * 100 + b * 10 + c. Function 2: returns its int argument
    // after a loop back onto its set-up, which binds it again.
    KvTestAssembler f0;
    f0.SetReturn(T::Int, 2);
    FunctionSetUp(f0);
    f0.LoadInt(3, 10);
    f0.Binary(Op::MulInt, 2, R(1), R(3));
    KvAsmLabel noMe = f0.NewLabel();
    f0.JumpIfFalse(R(0), noMe);
    f0.AddImmediate(R(2), 1);
    f0.Bind(noMe);
    f0.SetResult(2);
    f0.Stop();
    KvTestAssembler f1;
    f1.SetReturn(T::Int, 4);
    f1.AddParam(KvParamField::Me, T::Character, 0);
    f1.AddParam(KvParamField::Argument, T::Int, 1);
    f1.AddParam(KvParamField::Argument, T::Int, 2);
    f1.AddParam(KvParamField::Argument, T::Int, 3);
    f1.BindParams();
    f1.LoadInt(5, 10);
    f1.Binary(Op::MulInt, 4, R(1), R(5));
    f1.Binary(Op::AddInt, 4, R(4), R(2));
    f1.Binary(Op::MulInt, 4, R(4), R(5));
    f1.Binary(Op::AddInt, 4, R(4), R(3));
    f1.SetResult(4);
    f1.Stop();
    KvTestAssembler f2;
    f2.SetReturn(T::Int, 1);
    f2.AddParam(KvParamField::Argument, T::Int, 1);
    KvAsmLabel top = f2.NewLabel();
    f2.Bind(top);
    f2.BindParams();
    f2.AddImmediate(R(2), 1);
    f2.LoadInt(3, 3);
    f2.Compare(Op::CompareInt, 4, R(2), R(3), kLess);
    f2.JumpIfTrue(R(4), top);
    f2.SetResult(1);
    f2.Stop();
    functions.units = {f0.Finish(), f1.Finish(), f2.Finish()};

    const struct {
        const char* name;
        void (*make)(KvTestAssembler&);
        i32 result;
    } cases[] = {
        {"direct entry", [](KvTestAssembler& a) { a.LoadInt(1, 4); a.CallFunction(0, 0, {R(1)}); }, 41},
        {"direct entry without the argument", [](KvTestAssembler& a) { a.CallFunction(0, 0, {}); }, 1},
        {"three arguments by record",
         [](KvTestAssembler& a) {
             a.LoadInt(1, 1); a.LoadInt(2, 2); a.LoadInt(3, 3);
             a.CallFunction(0, 1, {R(1), R(2), R(3)});
         },
         123},
        {"two of three arguments", [](KvTestAssembler& a) { a.LoadInt(1, 7); a.CallFunction(0, 1, {R(1), R(1)}); }, 770},
        {"set-up run again", [](KvTestAssembler& a) { a.LoadInt(1, 9); a.CallFunction(0, 2, {R(1)}); }, 9},
        {"no such function: the result is left as it was", [](KvTestAssembler& a) { a.CallFunction(0, 7, {}); }, -5},
        {"nested",
         [](KvTestAssembler& a) {
             a.LoadInt(1, 2);
             a.CallFunction(2, 0, {R(1)});   // 21
             a.CallFunction(3, 2, {R(2)});   // 21
             a.CallFunction(0, 1, {R(1), R(3), R(2)});
         },
         2 * 100 + 21 * 10 + 21},
    };
    for (const auto& c : cases) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 0);
        a.LoadInt(0, -5);
        c.make(a);
        a.SetResult(0);
        a.Stop();
        const auto [inLoop, host] = RunBothWays(a.Finish(), 0);
        EXPECT_EQ(inLoop, c.result) << c.name;
        EXPECT_EQ(host, c.result) << c.name;
    }
}

TEST_F(InLoopCallTest, ValuesOfEveryKindCrossTheCall) {
    // string Twice(string s) = s + s; the caller returns the length of Twice("abc") plus the list parameter's size.
    KvTestAssembler twice;
    twice.SetReturn(T::String, 2);
    twice.AddParam(KvParamField::Argument, T::String, 1);
    twice.NewValue(1, T::String);
    twice.NewValue(2, T::String);
    twice.BindParams();
    twice.Binary(Op::ConcatString, 2, R(1), R(1));
    twice.SetResult(2);
    twice.ReleaseValue(1, T::String);
    twice.ReleaseValue(2, T::String);
    twice.Stop();
    functions.units = {twice.Finish()};
    KvTestAssembler a;
    a.SetReturn(T::Int, 0);
    a.NewValue(1, T::String);
    a.NewValue(2, T::String);
    a.LoadString(1, u"abc");
    a.CallFunction(2, 0, {R(1)});
    a.CallBuiltin(0, static_cast<u8>(Id::GetStringLength), {static_cast<u8>(T::String)}, {R(2)});
    a.SetResult(0);
    a.ReleaseValue(1, T::String);
    a.ReleaseValue(2, T::String);
    a.Stop();
    const auto [inLoop, host] = RunBothWays(a.Finish(), 0);
    EXPECT_EQ(inLoop, 6);
    EXPECT_EQ(host, 6);
}

TEST_F(InLoopCallTest, RecursionKeepsEveryFrameOnTheChunks) {
    // Depth(n) = n > 0 ? Depth(n - 1) + 1 : 0, 1000 deep: many frame chunks, all back on the Script Stack.
    KvTestAssembler depth;
    depth.SetReturn(T::Int, 2);
    FunctionSetUp(depth);
    KvAsmLabel end = depth.NewLabel();
    depth.LoadInt(3, 0);
    depth.Compare(Op::CompareInt, 4, R(1), R(3), kGreater);
    depth.JumpIfFalse(R(4), end);
    depth.AddImmediate(R(1), -1);
    depth.CallFunction(2, 0, {R(1)});
    depth.AddImmediate(R(2), 1);
    depth.Bind(end);
    depth.SetResult(2);
    depth.Stop();
    functions.units = {depth.Finish()};
    KvTestAssembler a;
    a.SetReturn(T::Int, 0);
    a.LoadInt(1, 1000);
    a.CallFunction(0, 0, {R(1)});
    a.SetResult(0);
    a.Stop();
    const auto [inLoop, host] = RunBothWays(a.Finish(), 0);
    EXPECT_EQ(inLoop, 1000);
    EXPECT_EQ(host, 1000);
}

// Calls of functions other than 0 recorded as RecordCall records them, for
// calls taken in the run loop: the call instruction is at the frame's ip.
const KvScriptCode* RecordingResolve(void* context, KvCharacter* me, u32 index, KvHeap** heap) {
    if (index == 0) return FakeFunctionTable::Resolve(context, me, index, heap);
    const u8* ip = KvScriptVm::currentFrame->ip;
    const u32 n = ip[2];
    u8* args[KvScriptCode::kMaxCallArgs];
    for (u32 i = 0; i < n; ++i) args[i] = KvScriptVm::ResolveOperand(ip + 5 + 2 * i, ip + 5 + 2 * n);
    u8* result = ip[3] == KvScriptCode::kNoResult ? nullptr : KvScriptVm::registers + ip[3] * kScriptSlotBytes;
    RecordCall(context, me, index, args, n, result);
    return nullptr;
}

void RecordingRun(void* context, KvCharacter* me, u32 index, u8* const* args, u32 argCount, u8* resultSlot) {
    if (index == 0) FakeFunctionTable::Run(context, me, index, args, argCount, resultSlot);
    else RecordCall(context, me, index, args, argCount, resultSlot);
}

TEST_F(InLoopCallTest, RandomFunctionsEnteredDirectlyAgreeWithTheHostOnStaleFrames) {
    // Frames of calls taken in the run loop are only partly zeroed: the
    // Script Stack is filled with a pattern before every run, so a register
    // read before it is written shows up in what the function returns or hands on.
    u32 direct = 0, partial = 0;
    for (u32 seed = 1; seed <= 300; ++seed) {
        KvTestAssembler f;
        const KvScriptCode* callee = ProgramMaker(seed, true).Make(f);
        functions.units = {callee};
        ++KvDecodedCode::epoch;
        ++KvDecodedCode::outermostRun;
        const KvDecodedCode* decoded = KvDecodedCode::Find(callee);
        ASSERT_NE(decoded, nullptr);
        direct += decoded->directEntry != 0 ? 1 : 0;
        partial += decoded->clearFrom != 0 ? 1 : 0;
        KvTestAssembler a;
        a.SetReturn(T::Int, 0);
        a.LoadInt(1, 0x12345678);
        a.CallFunction(0, 0, {R(1)});
        a.SetResult(0);
        a.Stop();
        const KvScriptCode* caller = a.Finish();
        Outcome outcomes[2];
        for (int way = 0; way < 2; ++way) {
            KvScriptVm::runFunction = RecordingRun;
            KvScriptVm::resolveFunction = way == 0 ? RecordingResolve : nullptr;
            std::memset(stack.lowCursor, 0xA5, static_cast<size_t>(stack.highCursor - stack.lowCursor));
            Calls().clear();
            CapturedLog().clear();
            KvRandom::seed = 12345;
            u8 result[kScriptSlotBytes] = {};
            Run(caller, nullptr, me.Ref(), result);
            outcomes[way] = {KvSlot::Int(result), Calls(), CapturedLog()};
            CapturedLog().clear();
        }
        ASSERT_EQ(outcomes[0].result, outcomes[1].result) << "seed " << seed;
        ASSERT_EQ(outcomes[0].calls.size(), outcomes[1].calls.size()) << "seed " << seed;
        for (size_t k = 0; k < outcomes[0].calls.size(); ++k) {
            ASSERT_EQ(outcomes[0].calls[k].index, outcomes[1].calls[k].index) << "seed " << seed << " call " << k;
            auto hex = [](const std::vector<u8>& bytes) {
                std::string text;
                char two[4];
                for (size_t b = 0; b < bytes.size(); ++b) {
                    std::snprintf(two, sizeof two, "%02x", bytes[b]);
                    text += two;
                    if (b % 8 == 7) text += ' ';
                }
                return text;
            };
            ASSERT_EQ(hex(outcomes[0].calls[k].bytes), hex(outcomes[1].calls[k].bytes)) << "seed " << seed << " call " << k;
        }
        ASSERT_EQ(outcomes[0].log, outcomes[1].log) << "seed " << seed;
    }
    // Most are entered directly, and many leave registers unzeroed.
    EXPECT_GT(direct, 250u);
    EXPECT_GT(partial, 100u);
}

// Attaches the debugger from inside the first call's resolution: that call
// still runs in the loop, every later one through the host, where it can break.
struct AttachingResolver {
    static inline u32 hostRuns = 0;
    static const KvScriptCode* Resolve(void* context, KvCharacter* me, u32 index, KvHeap** heap) {
        KvScriptVm::debug = {&noBits, &noBits, NeverBreak, NothingSaved};
        return FakeFunctionTable::Resolve(context, me, index, heap);
    }
    static void Run(void* context, KvCharacter* me, u32 index, u8* const* args, u32 argCount, u8* resultSlot) {
        ++hostRuns;
        FakeFunctionTable::Run(context, me, index, args, argCount, resultSlot);
    }
};

TEST_F(InLoopCallTest, ADebuggerAttachedMeanwhileTakesTheLaterCalls) {
    KvTestAssembler f;
    f.SetReturn(T::Int, 2);
    FunctionSetUp(f);
    f.AddImmediate(R(1), 1);
    f.Copy(Op::CopyInt, R(2), R(1));
    f.SetResult(2);
    f.Stop();
    functions.units = {f.Finish()};
    KvTestAssembler a;
    a.SetReturn(T::Int, 0);
    a.LoadInt(0, 0);
    for (int i = 0; i < 3; ++i) a.CallFunction(0, 0, {R(0)});
    a.SetResult(0);
    a.Stop();
    KvScriptVm::resolveFunction = AttachingResolver::Resolve;
    KvScriptVm::runFunction = AttachingResolver::Run;
    AttachingResolver::hostRuns = 0;
    u8 result[kScriptSlotBytes] = {};
    Run(a.Finish(), nullptr, me.Ref(), result);
    KvScriptVm::debug = {};
    EXPECT_EQ(KvSlot::Int(result), 3);
    EXPECT_EQ(AttachingResolver::hostRuns, 2u);
}

}  // namespace
