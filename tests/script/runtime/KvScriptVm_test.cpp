// Frames, operand paths and their stand-ins, nested runs, malformed
// instructions and the debugger's hooks between instructions.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/VmTestEnv.h"

namespace {

using T = KvScriptType;
using Op = KvOpcode;
using Id = KvBuiltinId;

// Assembles small units by hand, runs them on the machine and checks the result slot, the captured
// log and the heap. The first tests cover frames, list misses, unset characters and malformed
// code, where a run goes on with neutral values or ends with a logged error. Others nest runs
// through functions.units, where a CallFunction finds its unit by index. The debugger tests plug
// FakeDebugger into KvScriptVm::debug and compare the breaks it records. That state is static, so
// it must be attached afresh for each round and unhooked at the end.
constexpr u8 kEqual = 22;
// Logged once for each access through a null character reference, so tests repeat it to count the
// accesses.
const std::u16string kUnassigned = u"EROR:Script Error:\r\nAccess to an unassigned character reference";

// std::to_string gives only ASCII digits and a minus sign, so widening character by character is
// enough, even for INT32_MIN.
std::u16string OutOfBounds(i32 index) {
    std::u16string text = u"EROR:Script Error:\r\nList index out of bounds: ";
    for (char c : std::to_string(index)) text += static_cast<char16_t>(c);
    return text;
}

u8 Byte(T t) {
    return static_cast<u8>(t);
}

class VmRunTest : public VmTest {};

TEST_F(VmRunTest, FrameIsAllocatedClearedAndFreed) {
    // Reads a register no instruction wrote: the frame starts zeroed.
    KvTestAssembler a;
    a.SetRegisterCount(20);
    a.SetReturn(T::Int, 19);
    a.SetResult(19);
    a.Stop();
    const i32 peakBefore = stack.peak;
    EXPECT_EQ(RunInt(a), 0);
    // The frame must have taken its header and 20 slots from the stack heap. At least, not
    // exactly, as the heap may add bytes of its own.
    EXPECT_GE(stack.peak - peakBefore, static_cast<i32>(sizeof(KvScriptFrame) + 20 * kScriptSlotBytes));
}

TEST_F(VmRunTest, RegistersPast127TakeChainedSteps) {
    KvTestAssembler a;
    a.SetReturn(T::Int, 0);
    // A register with a high number has to work as a target, as an operand changed in place and as
    // a source: 41 + 1 comes back as 42.
    a.LoadInt(200, 41);
    a.AddImmediate(R(200), 1);
    a.Copy(Op::CopyInt, R(0), R(200));
    a.SetResult(0);
    a.Stop();
    EXPECT_EQ(RunInt(a), 42);
}

// r0 = the list argument; r1 = index; result = l[index] after l[index] := 99 was tried.
TEST_F(VmRunTest, ListIndexOutOfRangeUsesTheDummyValue) {
    u8 list[kScriptSlotBytes];
    MakeIntList(list, &other, {10, 20, 30});
    const struct {
        i32 index;
        i32 read;       // before the write
        i32 after;
        bool outOfRange;
    } cases[] = {{1, 20, 99, false}, {5, 0, 0, true}, {3, 0, 0, true}, {-1, 0, 0, true}, {INT32_MIN, 0, 0, true}};
    for (const auto& c : cases) {
        KvTestAssembler a;
        a.AddParam(KvParamField::Argument, T::List, 0);
        // The register must hold a live list before BindParams copies the argument into it. The
        // write of 99 below then changes this copy and not the caller's list.
        a.NewValue(0, T::List, T::Int);
        a.BindParams();
        a.LoadInt(1, c.index);
        a.Copy(Op::CopyInt, R(2), R(0).Item(R(1)));             // read
        a.LoadInt(3, 99);
        a.Copy(Op::CopyInt, R(0).Item(R(1)), R(3));             // write
        a.Copy(Op::CopyInt, R(4), R(0).Item(R(1)));             // read again
        a.Binary(Op::MulInt, 5, R(2), R(3));                    // read * 99 ...
        a.Binary(Op::AddInt, 5, R(5), R(4));                    // ... + after
        a.SetReturn(T::Int, 5);
        a.SetResult(5);
        a.ReleaseValue(0, T::List);
        a.Stop();
        u8 result[kScriptSlotBytes] = {};
        u8* args[] = {list};
        Run(a.Finish(), args, nullptr, result);
        // One number carries both reads. For index 1 it is 20 * 99 + 99 = 2079; for an index out
        // of range it is 0, because the dummy reads as 0 and does not take the 99.
        EXPECT_EQ(KvSlot::Int(result), c.read * 99 + c.after) << c.index;
        // The read, the write and the second read each resolve the path again, so a bad index logs
        // three times.
        if (c.outOfRange) ExpectLog({OutOfBounds(c.index), OutOfBounds(c.index), OutOfBounds(c.index)});
        else ExpectLog({});
    }
    // The caller's list is untouched by the copy made for the parameter.
    EXPECT_EQ(KvSlot::Int(KvScriptList::Items(KvSlot::Ptr<KvScriptList>(list)) + 8), 20);
    KvScriptValue::Release(list, T::List);
}

TEST_F(VmRunTest, NestedListIndexResolvesToAnyDepth) {
    // a[b[i]] with a = {5, 6, 7}, b = {2, 9}.
    u8 lists[2 * kScriptSlotBytes];
    MakeIntList(lists, &other, {5, 6, 7});
    MakeIntList(lists + 8, &other, {2, 9});
    const struct {
        i32 i;
        i32 result;
        std::vector<std::u16string> log;
    } cases[] = {
        {0, 7, {}},                                  // a[b[0]] = a[2]
        {1, 0, {OutOfBounds(9)}},                    // a[9]
        {2, 5, {OutOfBounds(2)}},                    // b[2] is out of range: a[0]
        {-4, 5, {OutOfBounds(-4)}},
    };
    for (const auto& c : cases) {
        KvTestAssembler a;
        a.AddParam(KvParamField::Argument, T::List, 0);
        a.AddParam(KvParamField::Argument, T::List, 1);
        a.NewValue(0, T::List, T::Int);
        a.NewValue(1, T::List, T::Int);
        a.BindParams();
        a.LoadInt(2, c.i);
        // The inner item is resolved first and its value is the outer index: i = 0 gives b[0] = 2
        // and then a[2] = 7. An inner miss supplies 0 and the outer access goes on, so i = 2 logs
        // once and reads a[0] = 5.
        a.Copy(Op::CopyInt, R(3), R(0).Item(R(1).Item(R(2))));
        a.SetReturn(T::Int, 3);
        a.SetResult(3);
        a.ReleaseValue(0, T::List);
        a.ReleaseValue(1, T::List);
        a.Stop();
        u8 result[kScriptSlotBytes] = {};
        u8* args[] = {lists, lists + 8};
        Run(a.Finish(), args, nullptr, result);
        EXPECT_EQ(KvSlot::Int(result), c.result) << c.i;
        ExpectLog(c.log);
    }
    KvScriptValue::Release(lists, T::List);
    KvScriptValue::Release(lists + 8, T::List);
}

TEST_F(VmRunTest, UnsetCharacterUsesTheSpareArea) {
    // c = unassigned; c.velocity.x = 2.5; r = c.velocity.x; c.mirror is another slot of the same area.
    KvTestAssembler a;
    a.LoadNoCharacter(0);
    a.LoadFloat(1, KvFixed{2, 0x80000000u});
    a.Copy(Op::CopyFloat, R(0).Deref().Slot(2), R(1));
    // The write before this was not lost: the spare area keeps 2.5 for the built-in slot 2, and
    // the same path finds it again. Script property slots, tested next, do not keep writes.
    a.Copy(Op::CopyFloat, R(2), R(0).Deref().Slot(2));
    a.SetReturn(T::Float, 2);
    a.SetResult(2);
    a.Stop();
    EXPECT_EQ(RunFixed(a), (KvFixed{2, 0x80000000u}));
    ExpectLog({kUnassigned, kUnassigned});
}

TEST_F(VmRunTest, ScriptPropertiesOfAnUnsetCharacterStayNeutral) {
    // Through an unset character, script property slots (18 and beyond, even
    // 18 + 300) read as neutral values and ignore writes; strings and lists
    // there have no object and read as "" and the empty list.
    for (i32 k : {18, 19, 40, 318}) {
        KvTestAssembler a;
        a.LoadNoCharacter(0);
        a.LoadInt(1, 1234);
        a.Copy(Op::CopyInt, R(0).Deref().Slot(k), R(1));       // me.hp = 1234
        a.Copy(Op::CopyInt, R(2), R(0).Deref().Slot(k));       // r2 = me.hp
        a.NewValue(3, T::String);
        a.LoadString(3, u"text");
        a.Copy(Op::CopyString, R(0).Deref().Slot(k + 1), R(3)); // me.name = "text"
        a.Copy(Op::CopyString, R(3), R(0).Deref().Slot(k + 1)); // r3 = me.name
        a.CallBuiltin(4, static_cast<u8>(Id::GetStringLength), {Byte(T::String)}, {R(3)});
        // Slot k + 2 is used as a list although no list was made there; its size must read as 0.
        a.CallBuiltin(5, static_cast<u8>(Id::GetListSize), {Byte(T::List)}, {R(0).Deref().Slot(k + 2)});
        a.LoadInt(6, 7);
        // Target register 255 means that the result is not kept.
        a.CallBuiltin(255, static_cast<u8>(Id::ListAppendInt), {Byte(T::List), Byte(T::Int)},
                      {R(0).Deref().Slot(k + 2), R(6)});
        // The sum would show a write that was kept: 1234 from the int or 4 from the length of
        // "text".
        a.Binary(Op::AddInt, 2, R(2), R(4));
        a.Binary(Op::AddInt, 2, R(2), R(5));
        a.SetReturn(T::Int, 2);
        a.SetResult(2);
        a.ReleaseValue(3, T::String);
        a.Stop();
        EXPECT_EQ(RunInt(a), 0) << "slot " << k;
        // Two accesses each for the int, the string and the list, and each logs once.
        ExpectLog({kUnassigned, kUnassigned, kUnassigned, kUnassigned, kUnassigned, kUnassigned});
    }
}

TEST_F(VmRunTest, ItemsOfListsWithoutADummyOfTheirOwnAreNeutral) {
    // Element types 9 (not established), 0 (a list parameter's static type)
    // and 10 (collision, from a variable's sub_type): no value of their own.
    for (T elementType : {T::Unestablished, T::Void, T::Collision}) {
        KvTestAssembler a;
        a.NewValue(0, T::List, elementType);
        a.LoadInt(1, 3);
        a.Copy(Op::CopyInt, R(2), R(0).Item(R(1)).Slot(14));                 // l[3].initialCollision
        a.NewValue(3, T::String);
        a.Copy(Op::CopyString, R(3), R(0).Item(R(1)));                       // l[3].direction
        a.CallBuiltin(4, static_cast<u8>(Id::GetStringLength), {Byte(T::String)}, {R(3)});
        a.CallBuiltin(5, static_cast<u8>(Id::GetListSize), {Byte(T::List)}, {R(0).Item(R(1)).Slot(12)});
        a.LoadInt(6, 5);
        a.Copy(Op::CopyInt, R(0).Item(R(1)).Slot(14), R(6));                 // write: dropped
        a.CallBuiltin(255, static_cast<u8>(Id::ListAppendString), {Byte(T::List), Byte(T::String)},
                      {R(0).Item(R(1)).Slot(13), R(3)});                     // l[3].yourTags: skipped
        a.CallBuiltin(255, static_cast<u8>(Id::ListClear), {Byte(T::List)}, {R(0).Item(R(1)).Slot(12)});
        // Read after the append and the clear, as the int in r8 is read after the write of 5, so
        // the sum also covers what those steps could have left behind.
        a.CallBuiltin(7, static_cast<u8>(Id::GetListSize), {Byte(T::List)}, {R(0).Item(R(1)).Slot(13)});
        a.Copy(Op::CopyInt, R(8), R(0).Item(R(1)).Slot(14));
        a.Binary(Op::AddInt, 2, R(2), R(4));
        a.Binary(Op::AddInt, 2, R(2), R(5));
        a.Binary(Op::AddInt, 2, R(2), R(7));
        a.Binary(Op::AddInt, 2, R(2), R(8));
        a.SetReturn(T::Int, 2);
        a.SetResult(2);
        a.ReleaseValue(3, T::String);
        a.ReleaseValue(0, T::List);
        a.Stop();
        EXPECT_EQ(RunInt(a), 0) << "element type " << static_cast<u32>(elementType);
        // Eight instructions go through l[3], the dropped writes included, and each logs the miss
        // once.
        std::vector<std::u16string> log(8, OutOfBounds(3));
        ExpectLog(log);
    }
}

TEST_F(VmRunTest, AssignmentsIntoDummiesAreSkipped) {
    // A string list's dummy item keeps "" after CopyString; AddImmediate on an int dummy keeps 0.
    KvTestAssembler a;
    a.NewValue(0, T::List, T::String);
    a.NewValue(1, T::String);
    a.LoadString(1, u"changed");
    a.LoadInt(2, 0);
    a.Copy(Op::CopyString, R(0).Item(R(2)), R(1));
    // r1 holds "changed" up to here and must be overwritten with the dummy's empty text.
    a.Copy(Op::CopyString, R(1), R(0).Item(R(2)));
    a.NewValue(3, T::List, T::Int);
    // Reading and writing the item is one instruction with one path, so it logs one line; with the
    // other three accesses that makes four.
    a.AddImmediate(R(3).Item(R(2)), 5);
    a.Copy(Op::CopyInt, R(4), R(3).Item(R(2)));
    a.SetReturn(T::String, 1);
    a.SetResult(1);
    a.ReleaseValue(0, T::List);
    a.ReleaseValue(1, T::String);
    a.ReleaseValue(3, T::List);
    a.Stop();
    EXPECT_EQ(LogText(RunString(a)), "");
    ExpectLog({OutOfBounds(0), OutOfBounds(0), OutOfBounds(0), OutOfBounds(0)});
    // The dummies belong to the machine and not to one run, so a value left in them would turn up
    // in later misses. They are therefore also checked directly.
    EXPECT_EQ(KvSlot::Int(KvScriptVm::DummyFor(T::Int)), 0);
    EXPECT_EQ(LogText(SlotString(KvScriptVm::DummyFor(T::String))), "");
}

TEST_F(VmRunTest, MalformedPathsAndInstructionsEndSafely) {
    struct BadCase {
        std::vector<u8> bytes;      // inserted before LoadInt r0, 1; SetResult; Stop
        bool ends;                  // the run ends at the bad instruction
        std::u16string log;
    };
    // The second byte of an instruction is its length in bytes. The LoadInt in front takes the
    // first 8 bytes, hence code offset 8 in the messages. A bad instruction ends the run, while a
    // bad operand path only logs and lets the run go on.
    const BadCase cases[] = {
        {{61, 2}, true, u"EROR:Script Error:\r\nInvalid instruction 61 at code offset 8"},
        {{255, 2}, true, u"EROR:Script Error:\r\nInvalid instruction 255 at code offset 8"},
        // CallBuiltin and CallFunction with 8 arguments, Cast with 3
        {{0, 29, 8, 255, 6}, true, u"EROR:Script Error:\r\nInvalid instruction 0 at code offset 8"},
        {{35, 21, 8, 255, 0}, true, u"EROR:Script Error:\r\nInvalid instruction 35 at code offset 8"},
        {{31, 11, 3, 1, 0, 0, 0, 0, 0, 0, 0}, true, u"EROR:Script Error:\r\nInvalid instruction 31 at code offset 8"},
        // argument counts the length byte cannot hold
        {{0, 10, 2, 255, 6, 1, 1, 0, 2, 0}, true, u"EROR:Script Error:\r\nInvalid instruction 0 at code offset 8"},
        {{35, 6, 1, 255, 0, 0}, true, u"EROR:Script Error:\r\nInvalid instruction 35 at code offset 8"},
        // a switch whose case count runs past its length
        {{55, 26, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, u""},
        {{55, 26, 0, 2, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true,
         u"EROR:Script Error:\r\nInvalid instruction 55 at code offset 8"},
        // CopyInt r2 := a path with an unknown step, and with a cut-off step
        {{19, 9, 0, 2, 2, 1, 0, 2, 7}, false, u"EROR:Script Error:\r\nMalformed operand path"},
        {{19, 9, 0, 2, 2, 1, 0, 2, 2}, false, u"EROR:Script Error:\r\nMalformed operand path"},
    };
    for (const BadCase& c : cases) {
        KvTestAssembler a;
        // The raw bytes use register 2, which no assembler call here names, so the frame size is
        // set by hand.
        a.SetRegisterCount(4);
        a.SetReturn(T::Int, 0);
        a.LoadInt(0, 5);
        a.Raw(c.bytes);
        a.LoadInt(0, 1);
        a.SetResult(0);
        a.Stop();
        u8 result[kScriptSlotBytes] = {};
        Run(a.Finish(), nullptr, nullptr, result);
        // The only SetResult stands behind the bad instruction: 0 means that the run ended there,
        // and 1 that it reached the second LoadInt.
        EXPECT_EQ(KvSlot::Int(result), c.ends ? 0 : 1) << "opcode " << int(c.bytes[0]);
        if (c.log.empty()) ExpectLog({});
        else ExpectLog({c.log});
    }
}

TEST_F(VmRunTest, NestedRunsKeepTheOuterFrame) {
    // Function 0: int Twice(int n) { return n + n; }  (me, n)
    KvTestAssembler twice;
    twice.AddParam(KvParamField::Me, T::Character, 0);
    twice.AddParam(KvParamField::Argument, T::Int, 1);
    // The parameters land in r0 and r1. The character register is prepared before BindParams fills
    // it.
    twice.NewValue(0, T::Character);
    twice.BindParams();
    twice.Binary(Op::AddInt, 2, R(1), R(1));
    twice.SetReturn(T::Int, 2);
    twice.SetResult(2);
    twice.LoadInt(1, -1);                           // a write after the result: not seen by the caller
    twice.Stop();
    // The function number in CallFunction is the index into this list.
    functions.units = {twice.Finish()};

    // r0 = 21; r1 = Twice(r0); r2 = r0 (still 21); result = r1 * 1000 + r2
    KvTestAssembler a;
    a.LoadInt(0, 21);
    a.LoadInt(5, 7);
    // The result goes to r1. The call lists only n; me reaches the callee without being an
    // argument.
    a.CallFunction(1, 0, {R(0)});
    a.CallFunction(255, 0, {R(5)});                 // result not kept
    // The callee has written its own r1 and r2 by now, but those belong to its frame, so the
    // caller's r0 must still be 21.
    a.Copy(Op::CopyInt, R(2), R(0));
    a.LoadInt(3, 1000);
    a.Binary(Op::MulInt, 4, R(1), R(3));
    a.Binary(Op::AddInt, 4, R(4), R(2));
    a.SetReturn(T::Int, 4);
    a.SetResult(4);
    a.Stop();
    FakeCharacter me;
    u8 result[kScriptSlotBytes] = {};
    Run(a.Finish(), nullptr, me.Ref(), result);
    // 42021 shows both values at once: r1 = 42 from the call and r2 = 21 from the untouched r0.
    EXPECT_EQ(KvSlot::Int(result), 42 * 1000 + 21);
    // The call whose result is thrown away counts as well.
    EXPECT_EQ(functions.calls, 2u);
}

TEST_F(VmRunTest, RecursiveFunction) {
    // int Fib(int n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }
    KvTestAssembler fib;
    fib.AddParam(KvParamField::Me, T::Character, 0);
    fib.AddParam(KvParamField::Argument, T::Int, 1);
    fib.NewValue(0, T::Character);
    fib.BindParams();
    fib.SetReturn(T::Int, 2);
    KvAsmLabel recurse = fib.NewLabel(), end = fib.NewLabel();
    fib.LoadInt(3, 2);
    fib.Compare(Op::CompareInt, 4, R(1), R(3), 14);
    // For n of 2 or more the comparison is false and the run goes on at recurse.
    fib.JumpIfFalse(R(4), recurse);
    fib.Copy(Op::CopyInt, R(2), R(1));
    fib.SetResult(2);
    // SetResult does not end a run, so the base case has to jump over the recursive part, which
    // would set the result again.
    fib.Jump(end);
    fib.Bind(recurse);
    fib.LoadInt(3, 1);
    fib.Binary(Op::SubInt, 5, R(1), R(3));
    fib.CallFunction(6, 0, {R(5)});
    fib.LoadInt(3, 2);
    // n is read from r1 again after the first call, which works because each nested run has
    // registers of its own.
    fib.Binary(Op::SubInt, 5, R(1), R(3));
    fib.CallFunction(7, 0, {R(5)});
    fib.Binary(Op::AddInt, 2, R(6), R(7));
    fib.SetResult(2);
    fib.Bind(end);
    fib.Stop();
    const KvScriptCode* unit = fib.Finish();
    functions.units = {unit};

    FakeCharacter me;
    u8 meSlot[kScriptSlotBytes] = {};
    KvSlot::SetPtr(meSlot, me.Ref());
    u8 n[kScriptSlotBytes] = {};
    KvSlot::SetInt(n, 15);
    // Run takes one address for each parameter record, so me comes first here, while the nested
    // calls pass only n.
    u8* args[] = {meSlot, n};
    u8 result[kScriptSlotBytes] = {};
    Run(unit, args, me.Ref(), result);
    EXPECT_EQ(KvSlot::Int(result), 610);
}

TEST_F(VmRunTest, NestedCallsFitASmallScriptStack) {
    // Depth(n): n > 0 ? Depth(n - 1) + 1 : 0, five calls deep, with a string
    // made in every frame. Six frames of 20 + 88 bytes and six strings of
    // 20 + 60 bytes, plus one empty string while each grows, need 1168
    // bytes: a Script Stack of 1200 holds them.
    KvTestAssembler depth;
    depth.AddParam(KvParamField::Argument, T::Int, 0);
    depth.BindParams();
    depth.NewValue(5, T::String);
    depth.LoadString(5, u"a string in every frame");
    depth.SetReturn(T::Int, 1);
    KvAsmLabel end = depth.NewLabel();
    // Set before the jump, so that n = 0 returns 0 and each level above adds 1: five levels give
    // 5.
    depth.LoadInt(1, 0);
    depth.JumpIfFalse(R(0), end);
    // r0 is this frame's own copy of n, so counting it down in place does not reach the caller.
    depth.AddImmediate(R(0), -1);
    depth.CallFunction(1, 0, {R(0)});
    depth.AddImmediate(R(1), 1);
    depth.Bind(end);
    depth.SetResult(1);
    // Stands behind the end label, so both ways through the function release the string. Without
    // it every frame would leave its string on the small heap and the check for 0 bytes in use
    // would fail.
    depth.ReleaseValue(5, T::String);
    depth.Stop();
    const KvScriptCode* unit = depth.Finish();
    functions.units = {unit};
    KvHeap small = {};
    KvHeap::Init(&small, std::malloc(1200), 1200, nullptr);
    // Nested runs must take their frames from the same small heap that Run gets below, or the 1200
    // bytes would limit only the outermost frame.
    functions.heap = &small;
    u8 n[kScriptSlotBytes] = {};
    KvSlot::SetInt(n, 5);
    u8* args[] = {n};
    u8 result[kScriptSlotBytes] = {};
    KvScriptVm::Run(unit, args, &small, nullptr, nullptr, result);
    EXPECT_EQ(KvSlot::Int(result), 5);
    EXPECT_EQ(KvHeap::BytesInUse(&small, KvAllocTag::All), 0u);
    // A peak above 0 shows that the run really used this heap, so the 0 bytes in use mean that
    // everything was given back.
    EXPECT_GT(small.peak, 0);
    std::free(small.base);
}

// Runs in the child process of the death test. EXPECT_EXIT compares the text on stderr and the
// exit code 1; _Exit leaves at once, without running exit handlers or static destructors.
void ReportExhaustion(KvHeap* heap) {
    std::fprintf(stderr, "Memory Allocation Failure - Script Stack\n");
    std::_Exit(1);
}

TEST_F(VmRunTest, EndlessRecursionExhaustsTheScriptStack) {
    KvTestAssembler a;
    // The unit calls itself with nothing to stop it, so each run adds another frame until the 4096
    // bytes are used up.
    a.CallFunction(255, 0, {});
    a.Stop();
    const KvScriptCode* unit = a.Finish();
    functions.units = {unit};
    KvHeap small = {};
    KvHeap::Init(&small, std::malloc(4096), 4096, nullptr);
    functions.heap = &small;
    // The hook is set inside the tested statement, which runs in a child process, so it does not
    // change this process for later tests.
    EXPECT_EXIT(
        {
            SetPoolExhaustedHook(ReportExhaustion);
            KvScriptVm::Run(unit, nullptr, &small, nullptr, nullptr, nullptr);
        },
        ::testing::ExitedWithCode(1), "Memory Allocation Failure - Script Stack");
    std::free(small.base);
}

// ---- Debugger hooks ----

struct BreakRecord {
    const KvScriptCode* unit;
    i32 line;
    // In the warning and error test, the bit that caused the break: 1 for a warning, 2 for an
    // error.
    u32 flags;
};

// Plays the debugger's side of the hooks. The callbacks receive no context pointer, so everything
// they need is static, and Attach has to clear it between rounds.
struct FakeDebugger {
    static inline std::vector<BreakRecord> breaks;
    static inline std::vector<i32> replies;         // one per break; run on when they run out
    static inline u32 bits = 0;
    static inline u32 mask = 0;
    // Planted breakpoints: unit, code offset, saved opcode.
    struct Planted {
        KvScriptCode* unit;
        u32 offset;
        u8 saved;
    };
    static inline std::vector<Planted> planted;
    static inline bool removeDuringBreak = false;

    // Records the break and returns the answer at the same index in replies: break 0 gets
    // replies[0], and so on. After the last reply it returns 1. StepOverAndStepInto uses 2 to step
    // over calls and 3 to step into them.
    static i32 RequestBreak(KvScriptFrame* frame, i32 line, u32 flags) {
        breaks.push_back({frame->unit, line, flags});
        if (removeDuringBreak) {
            // Restores the opcodes while the machine is still inside the break, so afterwards
            // neither the code nor SavedOpcode knows of a breakpoint there.
            for (const Planted& p : planted) p.unit->code[p.offset] = p.saved;
            planted.clear();
        }
        const size_t i = breaks.size() - 1;
        return i < replies.size() ? replies[i] : 1;
    }
    // Gives the opcode that a planted breakpoint replaced. -1 means there is none at this place
    // and cannot be mistaken for an opcode, which is 0 to 255.
    static i32 SavedOpcode(const KvScriptCode* unit, u32 offset) {
        for (const Planted& p : planted) {
            if (p.unit == unit && p.offset == offset) return p.saved;
        }
        return -1;
    }
    // The old byte is saved before it is overwritten; the other way round, Breakpoint itself would
    // be saved. Only the opcode changes, so length and operands stay readable.
    static void Plant(KvScriptCode* unit, u32 offset) {
        planted.push_back({unit, offset, unit->code[offset]});
        unit->code[offset] = static_cast<u8>(KvOpcode::Breakpoint);
    }
    // The IDE link's log: a warning sets bit 1, an error bit 2.
    static void Log(u32 level, const char16_t* text) {
        if (level == KvScriptLog::kWarn) bits |= 1;
        if (level == KvScriptLog::kError) bits |= 2;
        char16_t line[KvScriptLog::kLineUnits];
        KvScriptLog::FormatLine(level, text, line, KvScriptLog::kLineUnits);
        // The line is kept here as well, so ExpectLog still works while this sink is in place.
        CapturedLog().push_back(line);
    }
    // Has to run before Plant and before replies are set, because it empties both lists. It leaves
    // mask alone, so a test that changes mask must put it back.
    static void Attach() {
        breaks.clear();
        replies.clear();
        planted.clear();
        removeDuringBreak = false;
        bits = 0;
        KvScriptVm::debug = {&bits, &mask, RequestBreak, SavedOpcode};
        KvScriptLog::sink = Log;
    }
};

class VmDebugTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        // Comes after the base set-up, so that the log sink set by Attach is the one that stays.
        FakeDebugger::Attach();
    }
    void TearDown() override {
        // The hooks are static and would otherwise still be in place for tests that expect a plain
        // run.
        KvScriptVm::debug = {};
        VmTest::TearDown();
    }
    // Leaves out the flags, so stepping tests compare just the unit and line of each break, in
    // order.
    std::vector<std::pair<const KvScriptCode*, i32>> Breaks() {
        std::vector<std::pair<const KvScriptCode*, i32>> out;
        for (const BreakRecord& b : FakeDebugger::breaks) out.push_back({b.unit, b.line});
        return out;
    }
};

// Caller: line 0 r0 = 1; line 1 call function 0; line 2 r0 = 2; line 3 Stop.
// Callee: line 0 r1 = 5; line 1 Stop.
struct StepUnits {
    KvTestAssembler caller, callee;
    KvScriptCode* a = nullptr;
    KvScriptCode* b = nullptr;
    u32 callOffset = 0;

    StepUnits() {
        callee.MarkLine(0);
        callee.LoadInt(1, 5);
        callee.MarkLine(1);
        callee.Stop();
        b = callee.Finish();
        caller.MarkLine(0);
        caller.LoadInt(0, 1);
        caller.MarkLine(1);
        callOffset = caller.Offset();
        caller.CallFunction(255, 0, {});
        caller.MarkLine(2);
        caller.LoadInt(0, 2);
        caller.MarkLine(3);
        caller.Stop();
        a = caller.Finish();
    }
};

TEST_F(VmDebugTest, StepOverAndStepInto) {
    const struct {
        i32 reply;
        bool intoCallee;
    } cases[] = {{2, false}, {3, true}};
    for (const auto& c : cases) {
        // The second round must start with no recorded breaks, since the number of breaks picks
        // the reply.
        FakeDebugger::Attach();
        StepUnits u;
        functions.units = {u.b};
        // Only the first break comes from this breakpoint; each later one follows from the step
        // that the reply before it asked for.
        FakeDebugger::Plant(u.a, 0);
        // Ten replies are more than the six breaks of the longer case, so stepping goes on until
        // the run ends.
        FakeDebugger::replies.assign(10, c.reply);
        Run(u.a);
        std::vector<std::pair<const KvScriptCode*, i32>> expected = {{u.a, 0}, {u.a, 1}};
        if (c.intoCallee) {
            expected.push_back({u.b, 0});
            expected.push_back({u.b, 1});
        }
        expected.push_back({u.a, 2});
        expected.push_back({u.a, 3});
        EXPECT_EQ(Breaks(), expected) << "reply " << c.reply;
        // The step state is static, so the end of the run must clear it, or the next run could
        // stop without a breakpoint.
        EXPECT_EQ(KvScriptVm::stepMode, 0u);
        EXPECT_EQ(KvScriptVm::stepUnit, nullptr);
    }
}

TEST_F(VmDebugTest, BreakpointRunsTheReplacedInstructionOnceAndStays) {
    // A loop of three rounds with a breakpoint on its body: three breaks, and
    // the instruction under it (r1 += 1) runs each time.
    KvTestAssembler a;
    u32 body;
    KvScriptCode* unit = AssembleCountingLoop(a, 3, &body);
    FakeDebugger::Plant(unit, body);
    u8 result[kScriptSlotBytes] = {};
    // The loop body is reached three times, and a result of 3 means that the replaced instruction
    // was neither skipped nor run twice.
    Run(unit, nullptr, nullptr, result);
    EXPECT_EQ(KvSlot::Int(result), 3);
    EXPECT_EQ(Breaks(), (std::vector<std::pair<const KvScriptCode*, i32>>{{unit, 2}, {unit, 2}, {unit, 2}}));
    EXPECT_EQ(unit->code[body], static_cast<u8>(KvOpcode::Breakpoint));
}

TEST_F(VmDebugTest, BreakpointRemovedDuringItsOwnBreak) {
    KvTestAssembler a;
    a.SetReturn(T::Int, 1);
    a.MarkLine(0);
    a.LoadInt(0, 2);
    KvAsmLabel top = a.NewLabel(), end = a.NewLabel();
    a.Bind(top);
    a.JumpIfFalse(R(0), end);
    a.MarkLine(1);
    const u32 body = a.Offset();
    a.AddImmediate(R(1), 1);
    // r0 counts the two rounds down to 0, where the JumpIfFalse at the top leaves the loop.
    a.AddImmediate(R(0), -1);
    a.Jump(top);
    a.Bind(end);
    a.SetResult(1);
    a.Stop();
    KvScriptCode* unit = a.Finish();
    FakeDebugger::Plant(unit, body);
    // The first break restores the opcode, so the machine must finish that instruction although
    // its breakpoint is gone, and must find plain code on the second round.
    FakeDebugger::removeDuringBreak = true;
    u8 result[kScriptSlotBytes] = {};
    Run(unit, nullptr, nullptr, result);
    EXPECT_EQ(KvSlot::Int(result), 2);          // the instruction ran on both visits
    EXPECT_EQ(FakeDebugger::breaks.size(), 1u); // the second visit did not break
    EXPECT_EQ(unit->code[body], static_cast<u8>(KvOpcode::AddImmediate));
}

TEST_F(VmDebugTest, StrayBreakpointOpcodeEndsTheRun) {
    KvTestAssembler a;
    a.SetReturn(T::Int, 0);
    a.LoadInt(0, 1);
    a.SetResult(0);
    a.Raw({39, 8, 0, 0, 2, 0, 0, 0});           // no breakpoint saved this byte
    a.LoadInt(0, 2);
    a.SetResult(0);
    a.Stop();
    // The result set before the stray byte stays 1; the load of 2 and the SetResult behind it are
    // not reached.
    EXPECT_EQ(RunInt(a), 1);
    ExpectLog({u"EROR:Script Error:\r\nBreakpoint without a saved instruction"});
    EXPECT_TRUE(FakeDebugger::breaks.empty());
}

TEST_F(VmDebugTest, WarningsAndErrorsBreakByTheMask) {
    // line 0: PrintWarning("w"); line 1: 1 / 0 (an error); line 2: Stop.
    const struct {
        u32 mask;
        std::vector<std::pair<i32, u32>> breaks;
    } cases[] = {{0, {}}, {1, {{0, 1}}}, {2, {{1, 2}}}, {3, {{0, 1}, {1, 2}}}};
    for (const auto& c : cases) {
        FakeDebugger::Attach();
        // Set after Attach and before the run, because the machine reads the mask through a
        // pointer to this static.
        FakeDebugger::mask = c.mask;
        KvTestAssembler a;
        a.NewValue(0, T::String);
        a.MarkBodyStart();
        a.MarkLine(0);
        a.LoadString(0, u"w");
        a.CallBuiltin(255, static_cast<u8>(Id::PrintWarning), {Byte(T::String)}, {R(0)});
        a.MarkLine(1);
        a.LoadInt(1, 1);
        a.LoadInt(2, 0);
        a.Binary(Op::DivInt, 3, R(1), R(2));
        a.MarkLine(2);
        a.ReleaseValue(0, T::String);
        a.Stop();
        Run(a.Finish());
        std::vector<std::pair<i32, u32>> got;
        for (const BreakRecord& b : FakeDebugger::breaks) got.push_back({b.line, b.flags});
        EXPECT_EQ(got, c.breaks) << "mask " << c.mask;
        // The log is the same for every mask, as the mask decides only about breaks. The run also
        // goes on after the error and reaches its end.
        ExpectLog({u"WARN:w", u"EROR:division by zero"});
    }
    // Attach does not reset the mask, so it is put back here for the tests that follow.
    FakeDebugger::mask = 0;
}

TEST_F(VmDebugTest, OnlyTheDebuggerLoopCountsInstructions) {
    KvTestAssembler a;
    a.LoadInt(0, 1);
    a.LoadInt(1, 2);
    a.Stop();
    const KvScriptCode* unit = a.Finish();
    KvScriptVm::instructionCount = 0;
    Run(unit);
    EXPECT_EQ(KvScriptVm::instructionCount, 3u);
    // Without the hooks the same three instructions run uncounted, so the count stays at 3.
    KvScriptVm::debug = {};
    Run(unit);
    EXPECT_EQ(KvScriptVm::instructionCount, 3u);
}

// Argument addresses of a function run: me for its record, the caller's
// arguments in order for argument records only, null for the rest and for
// arguments the caller did not give.
TEST(VmBindArguments, FieldCodesChooseEachAddress) {
    using F = KvParamField;
    const F fields[] = {F::Argument, F::Me, F::Info, F::Argument, F::TimeStep, F::Argument};
    u8 records[sizeof fields / sizeof fields[0] * sizeof(KvScriptParam)];
    for (u32 i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        const KvScriptParam p = {fields[i], KvScriptType::Int, i};
        // The unit takes its parameter records as raw bytes, so they are copied in rather than
        // written through a cast pointer.
        std::memcpy(records + i * sizeof p, &p, sizeof p);
    }
    KvScriptCode unit = {};
    unit.paramCount = sizeof fields / sizeof fields[0];
    unit.params = records;
    u8 me[8] = {}, x[8] = {}, y[8] = {}, z[8] = {};
    u8* given[] = {x, y, z};
    struct Case {
        u32 argCount;
        bool withArgs;
        u8* expected[6];
    };
    // Info and TimeStep records get null and use up no argument, so x, y and z go to records 0, 3
    // and 5. With two arguments record 5 gets null, and a null argument array counts as no
    // arguments even when the count says 3.
    const Case cases[] = {
        {3, true, {x, me, nullptr, y, nullptr, z}},
        {2, true, {x, me, nullptr, y, nullptr, nullptr}},
        {0, true, {nullptr, me, nullptr, nullptr, nullptr, nullptr}},
        {3, false, {nullptr, me, nullptr, nullptr, nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        u8* bound[KvScriptCode::kMaxParams];
        // Filled with a pattern that is not null, so a record that BindArguments leaves unwritten
        // cannot pass for one set to null.
        std::memset(bound, 0xcd, sizeof bound);
        KvScriptVm::BindArguments(&unit, me, c.withArgs ? given : nullptr, c.argCount, bound);
        for (u32 i = 0; i < 6; ++i) EXPECT_EQ(bound[i], c.expected[i]) << c.argCount << " arguments, record " << i;
    }
}

}  // namespace
