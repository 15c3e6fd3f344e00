#pragma once
// Fixture of the virtual-machine tests: a Script Stack and a second heap on
// the C runtime heap, the captured log, a fake character (its property slots
// only), a small stand-in for the script host's function runner, and the
// counting check after every run (stack back to its level, frame, list and
// string counters back to where they were).

#include <gtest/gtest.h>

#include "support/KvTextLog.h"

#include <string>
#include <vector>

#include "core/KvHeap.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"
#include "support/script/KvTestAssembler.h"

// Lines as the IDE shows them: "EROR:" and the text.
std::vector<std::u16string>& CapturedLog();

// A character as the machine sees it: property slots, with its first slot at
// the start (characterSlotOffset 0). 18 built-in slots, then script properties.
struct FakeCharacter {
    static constexpr u32 kSlots = 64;
    alignas(8) u8 slots[kSlots * kScriptSlotBytes] = {};

    KvCharacter* Ref() { return reinterpret_cast<KvCharacter*>(slots); }
    u8* Slot(u32 k) { return slots + k * kScriptSlotBytes; }
};

// The functions opcode 35 can call: unit k of the table, its parameters bound
// by field code (arguments in order, `me` from the caller). The fixture
// installs both hooks, so calls without a debugger are taken inside the run
// loop; a test clears resolveFunction to have every call run through Run.
struct FakeFunctionTable {
    std::vector<const KvScriptCode*> units;
    KvHeap* heap = nullptr;
    u32 calls = 0;
    static void Run(void* context, KvCharacter* me, u32 index, u8* const* args, u32 argCount, u8* resultSlot);
    // The same choice of unit, for calls the run loop takes itself.
    static const KvScriptCode* Resolve(void* context, KvCharacter* me, u32 index, KvHeap** heap);
};

class VmTest : public ::testing::Test {
protected:
    static constexpr u32 kStackBytes = 1u << 20;
    static constexpr u32 kHeapBytes = 1u << 18;

    void SetUp() override;
    void TearDown() override;

    // Runs a unit on the Script Stack and checks the counts afterwards.
    void Run(const KvScriptCode* unit, u8* const* args = nullptr, KvCharacter* me = nullptr, u8* result = nullptr);
    // Runs a unit that returns an int (SetResult) and gives it.
    i32 RunInt(KvTestAssembler& a);
    KvFixed RunFixed(KvTestAssembler& a);
    // The result of a unit whose return value is a string, copied out.
    std::u16string RunString(KvTestAssembler& a);

    // A string or list value on a heap, owned by the test (freed with Release).
    void MakeString(u8* slot, KvHeap* heap, const std::u16string& text);
    void MakeIntList(u8* slot, KvHeap* heap, const std::vector<i32>& items);
    void MakeStringList(u8* slot, KvHeap* heap, const std::vector<std::u16string>& items);

    // Expects exactly these log lines since the last check, then clears them.
    void ExpectLog(const std::vector<std::u16string>& lines);

    KvHeap stack = {};
    KvHeap other = {};
    FakeFunctionTable functions;
};

std::u16string SlotString(const u8* slot);

// A loop of `rounds` rounds that counts them in r1 and returns r1. Lines: 0
// the set-up, 1 the loop test, 2 the body (at *body, r1 += 1 first), 3 the
// return.
KvScriptCode* AssembleCountingLoop(KvTestAssembler& a, i32 rounds, u32* body);
