// Fixture of the virtual-machine tests.

#include "script/runtime/VmTestEnv.h"

#include <cstdlib>

#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvCoreBuiltins.h"
#include "script/runtime/KvScriptLog.h"

namespace {

// SetUp installs this as the log sink. It stores the line after FormatLine has shaped it, so tests
// compare the finished line, cut to what a buffer of kLineUnits holds, and not the raw text.
void CaptureLine(u32 level, const char16_t* text) {
    char16_t line[KvScriptLog::kLineUnits];
    KvScriptLog::FormatLine(level, text, line, KvScriptLog::kLineUnits);
    CapturedLog().push_back(line);
}

u32 Tag(const KvHeap& heap, KvAllocTag tag) {
    return heap.tagBytes[static_cast<u32>(tag)];
}

void InitHeap(KvHeap* heap, u32 bytes) {
    KvHeap::Init(heap, std::malloc(bytes), bytes, nullptr);
}

}  // namespace

// The list outlives each test because it is a function-local static, which is why SetUp clears it
// before use.
std::vector<std::u16string>& CapturedLog() {
    static std::vector<std::u16string> lines;
    return lines;
}

// The length is passed explicitly, so the copy does not depend on a terminator, and it stays valid
// after the slot is released.
std::u16string SlotString(const u8* slot) {
    return std::u16string(SlotText(slot), static_cast<size_t>(SlotTextLength(slot)));
}

void FakeFunctionTable::Run(void* context, KvCharacter* me, u32 index, u8* const* args, u32 argCount,
                            u8* resultSlot) {
    FakeFunctionTable* table = static_cast<FakeFunctionTable*>(context);
    // Counted before the range check, so a call with an unknown index still shows in calls, while
    // resultSlot stays untouched.
    ++table->calls;
    if (index >= table->units.size()) return;
    const KvScriptCode* unit = table->units[index];
    // Both this slot and the bound array live on the C++ stack, which is enough because the nested
    // run ends before this function returns.
    u8 meSlot[kScriptSlotBytes] = {};
    KvSlot::SetPtr(meSlot, me);
    u8* bound[KvScriptCode::kMaxParams] = {};
    KvScriptVm::BindArguments(unit, meSlot, args, argCount, bound);
    KvScriptVm::Run(unit, bound, table->heap, me, nullptr, resultSlot);
}

// Only picks the unit and its heap and leaves the running to the caller. It adds to the same
// counter as Run, so calls sums the uses of both hooks. An index past the table gives null and
// leaves *heap unset.
const KvScriptCode* FakeFunctionTable::Resolve(void* context, KvCharacter*, u32 index, KvHeap** heap) {
    FakeFunctionTable* table = static_cast<FakeFunctionTable*>(context);
    ++table->calls;
    if (index >= table->units.size()) return nullptr;
    *heap = table->heap;
    return table->units[index];
}

// Register 0 counts down to the exit test while register 1 counts up. With rounds 3, register 0
// goes 3, 2, 1, 0 and register 1 ends at 3. The exit depends on reaching 0, so rounds must not be
// negative.
KvScriptCode* AssembleCountingLoop(KvTestAssembler& a, i32 rounds, u32* body) {
    a.SetReturn(KvScriptType::Int, 1);
    a.MarkLine(0);
    a.LoadInt(0, rounds);
    KvAsmLabel top = a.NewLabel(), end = a.NewLabel();
    a.Bind(top);
    a.MarkLine(1);
    a.JumpIfFalse(R(0), end);
    a.MarkLine(2);
    *body = a.Offset();
    // Must stay the first instruction after the offset is taken, since tests use *body as the
    // position of this add.
    a.AddImmediate(R(1), 1);
    a.AddImmediate(R(0), -1);
    a.Jump(top);
    a.Bind(end);
    a.MarkLine(3);
    a.SetResult(1);
    a.Stop();
    return a.Finish();
}

void VmTest::SetUp() {
    InitHeap(&stack, kStackBytes);
    InitHeap(&other, kHeapBytes);
    CapturedLog().clear();
    KvScriptLog::sink = CaptureLine;
    KvScriptVm::Init();
    // The machine's state is static and survives from test to test, so it is put back by hand,
    // after Init so that these values are the ones that stand.
    KvScriptVm::debug = {};
    KvScriptVm::stepMode = 0;
    KvScriptVm::stepUnit = nullptr;
    KvScriptVm::lastLine = -1;
    KvScriptVm::characterSlotOffset = 0;
    // Called units share the Script Stack, so the level check in Run covers what they allocate as
    // well.
    functions.heap = &stack;
    KvScriptVm::runFunction = FakeFunctionTable::Run;
    KvScriptVm::resolveFunction = FakeFunctionTable::Resolve;
    KvScriptVm::runFunctionContext = &functions;
    // Starts at 1, so the hooks of owner 0 are left alone while those an earlier test set for
    // other owners are dropped.
    for (u32 i = 1; i < KvBuiltinHooks::kOwnerCount; ++i) KvBuiltinHooks::Set(static_cast<KvBuiltinOwner>(i), nullptr);
    KvCoreBuiltins::globalStorage = nullptr;
    KvCoreBuiltins::globalContext = nullptr;
    KvCoreBuiltins::setTimeScale = nullptr;
}

void VmTest::TearDown() {
    // Everything a test made is released by now: no frame, list or string may remain.
    for (const KvHeap* heap : {&stack, &other}) {
        EXPECT_EQ(Tag(*heap, KvAllocTag::ScriptFrames), 0u);
        EXPECT_EQ(Tag(*heap, KvAllocTag::ScriptLists), 0u);
        EXPECT_EQ(Tag(*heap, KvAllocTag::ScriptStrings), 0u);
        // The total also catches bytes under tags that the three checks above do not name.
        EXPECT_EQ(KvHeap::BytesInUse(heap, KvAllocTag::All), 0u);
    }
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(CapturedLog().empty()) << "unchecked log line: " << LogText(CapturedLog().front());
    EXPECT_EQ(KvScriptVm::currentFrame, nullptr);
    KvScriptLog::sink = nullptr;
    // The context points into this fixture object, so the hooks must not outlive it.
    KvScriptVm::runFunction = nullptr;
    KvScriptVm::resolveFunction = nullptr;
    KvScriptVm::runFunctionContext = nullptr;
    std::free(stack.base);
    std::free(other.base);
}

void VmTest::Run(const KvScriptCode* unit, u8* const* args, KvCharacter* me, u8* result) {
    // Levels are compared with those before the run, not with zero, because a test may hold its
    // own strings or lists on this heap. Frames are expected to be zero, so this is not for use
    // inside a running unit.
    const u32 before = KvHeap::BytesInUse(&stack, KvAllocTag::All);
    const u32 lists = Tag(stack, KvAllocTag::ScriptLists);
    const u32 strings = Tag(stack, KvAllocTag::ScriptStrings);
    KvScriptVm::Run(unit, args, &stack, me, nullptr, result);
    EXPECT_EQ(KvHeap::BytesInUse(&stack, KvAllocTag::All), before) << "Script Stack not back to its level";
    EXPECT_EQ(Tag(stack, KvAllocTag::ScriptFrames), 0u);
    EXPECT_EQ(Tag(stack, KvAllocTag::ScriptLists), lists);
    EXPECT_EQ(Tag(stack, KvAllocTag::ScriptStrings), strings);
    EXPECT_EQ(KvScriptVm::currentFrame, nullptr);
}

i32 VmTest::RunInt(KvTestAssembler& a) {
    u8 result[kScriptSlotBytes] = {};
    Run(a.Finish(), nullptr, nullptr, result);
    return KvSlot::Int(result);
}

KvFixed VmTest::RunFixed(KvTestAssembler& a) {
    u8 result[kScriptSlotBytes] = {};
    Run(a.Finish(), nullptr, nullptr, result);
    return KvSlot::Fixed(result);
}

std::u16string VmTest::RunString(KvTestAssembler& a) {
    u8 result[kScriptSlotBytes] = {};
    // The slot needs a valid string before the run. It is made on the second heap so that it does
    // not count towards the Script Stack level that Run checks.
    MakeString(result, &other, u"");
    Run(a.Finish(), nullptr, nullptr, result);
    std::u16string text = SlotString(result);
    // Comes after the copy into text; without it the second heap would fail the check in TearDown.
    KvScriptValue::Release(result, KvScriptType::String);
    return text;
}

// Only a pointer is handed on, so the text ends at its first zero unit. MakeStringList passes the
// length of each item as well.
void VmTest::MakeString(u8* slot, KvHeap* heap, const std::u16string& text) {
    KvScriptValue::InitFromText(KvScriptType::String, slot, KvScriptType::Void, heap, text.c_str());
}

void VmTest::MakeIntList(u8* slot, KvHeap* heap, const std::vector<i32>& items) {
    KvScriptValue::InitFromText(KvScriptType::List, slot, KvScriptType::Int, heap, u"");
    for (i32 v : items) {
        // This slot lasts for one round, so the list cannot keep its address.
        u8 item[kScriptSlotBytes] = {};
        KvSlot::SetInt(item, v);
        KvScriptList::AppendValue(slot, item);
    }
}

void VmTest::MakeStringList(u8* slot, KvHeap* heap, const std::vector<std::u16string>& items) {
    KvScriptValue::InitFromText(KvScriptType::List, slot, KvScriptType::String, heap, u"");
    for (const std::u16string& text : items) {
        KvScriptList::AppendNewString(slot, text.c_str(), static_cast<i32>(text.size()));
    }
}

void VmTest::ExpectLog(const std::vector<std::u16string>& lines) {
    std::vector<std::u16string>& log = CapturedLog();
    EXPECT_EQ(log.size(), lines.size());
    // Compares the part both lists share. With two lines expected and three logged, two are
    // compared and the third is reported below; missing lines show only in the size check.
    for (size_t i = 0; i < log.size() && i < lines.size(); ++i) {
        EXPECT_EQ(LogText(log[i]), LogText(lines[i])) << "log line " << i;
    }
    for (size_t i = lines.size(); i < log.size(); ++i) ADD_FAILURE() << "extra log line: " << LogText(log[i]);
    // Checked lines must go, or TearDown would report them as unchecked.
    log.clear();
}
