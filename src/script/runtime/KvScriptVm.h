#pragma once
// The script virtual machine: one activation frame of 8-byte registers per
// run, one handler per opcode byte, and operand resolution along access
// paths. Main thread only; runs nest through script function calls, and the
// current frame is how handlers and built-in bodies reach their context.

#include <array>

#include "core/KvTypes.h"
#include "script/compiler/KvScriptCode.h"
#include "script/runtime/KvScriptValue.h"

struct KvHeap;
struct KvCharacter;
struct KvWatchSet;

// Names the code a run executes; -1 where a word does not apply. The IDE's
// break message carries the last five words.
struct KvScriptPosition {
    i32 script;                 // the KvScript's address
    i32 scriptUid;
    i32 stateIndex;             // event runs
    i32 eventIndex;             // event runs
    i32 handlerIndex;           // collision runs
    i32 functionIndex;          // function runs: the function actually run
};
static_assert(sizeof(KvScriptPosition) == 24, "script position record");

// One run's frame: this header, then registerCount zeroed registers. It sits
// on the heap the caller names (tag ScriptFrames), 4-byte aligned, so a
// register may start at an address that is 4 mod 8.
struct KvScriptFrame {
    const u8* strings;              // the unit's string constants (LoadString and SwitchString offsets)
    KvHeap* heap;                   // new lists and strings of this run live here
    u32 registerCount;
    KvCharacter* me;                // the character the code runs for
    KvScriptPosition* position;     // the caller's position record, handed to the IDE with every break; may be null
    u8* resultSlot;                 // where SetResult stores the return value; null when none is wanted
    u32 stop;                       // set by Stop, read by the debugger's loop
    const KvScriptCode* unit;
    const u8* ip;                   // the instruction being carried out
    u8* const* args;                // one value address per parameter record, read by BindParams

    static u8* Registers(KvScriptFrame* frame) { return reinterpret_cast<u8*>(frame + 1); }
};
static_assert(sizeof(void*) != 4 || sizeof(KvScriptFrame) == 40, "frame header");
static_assert(sizeof(void*) != 4 || offsetof(KvScriptFrame, args) == 36, "argument pointers");

// Gets the instruction's address; returns the bytes to advance (the length,
// or length plus jump offset). 0 ends the run.
using KvOpHandler = i32 (*)(const u8* ip);

// What the debugger gives the run loop. All null while no IDE is attached:
// the run loop then takes its lean form, with no per-instruction checks.
struct KvScriptDebugHooks {
    u32* bits;                  // the IDE link's warning (1) and error (2) bits, set by its log
    const u32* breakMask;       // 1 break on warnings, 2 break on errors
    // Sends the break of the current frame (position, line, flags 1 warning /
    // 2 error / 0 step or breakpoint) and waits; returns the IDE's reply:
    // 2 step over, 3 step into, anything else run on.
    i32 (*requestBreak)(KvScriptFrame* frame, i32 line, u32 flags);
    // The opcode byte that a breakpoint planted at codeOffset replaced, or -1.
    i32 (*savedOpcode)(const KvScriptCode* unit, u32 codeOffset);
};

// Runs script function functionIndex of me's script with argCount argument
// addresses (opcode 35); the script host fills it.
using KvRunFunctionHook = void (*)(void* context, KvCharacter* me, u32 functionIndex, u8* const* args, u32 argCount,
                                   u8* resultSlot);

// The unit that script function functionIndex of me's script runs, and the
// heap its frame belongs on (*heap holds the caller's on entry); null when
// there is nothing to run. Lets the lean run loop take a call without leaving
// itself; the host fills it beside runFunction, which makes the same choice
// and runs the unit. Such a run never breaks into the IDE (a debugger
// attached meanwhile takes the calls that start after it through runFunction),
// so its frame has no position record.
using KvResolveFunctionHook = const KvScriptCode* (*)(void* context, KvCharacter* me, u32 functionIndex,
                                                      KvHeap** heap);

struct KvScriptVm {
    static constexpr u32 kHandlerCount = 256;       // one per opcode byte; above 60 ends the run with an error
    static constexpr u32 kSpareSlots = 18;          // stand-in for the built-in properties of an unset character
    static constexpr u32 kDummySlots = 15;          // room of each neutral stand-in value

    // The frame of the innermost active run; null between runs.
    static KvScriptFrame* currentFrame;
    // Its first register (kept beside it for the operand fast path).
    static u8* registers;

    // Debugger step state: 0 none, 1 step over, 2 step into.
    static u32 stepMode;
    static const KvScriptCode* stepUnit;
    static i32 lastLine;
    static KvScriptDebugHooks debug;
    // Instructions carried out by runs with the debugger attached (the lean loop does not count).
    static u64 instructionCount;

    // Bytes from a KvCharacter to its first property slot (position). The
    // characters subsystem sets it; a test's fake character is its slots.
    static u32 characterSlotOffset;

    static KvRunFunctionHook runFunction;
    static KvResolveFunctionHook resolveFunction;
    static void* runFunctionContext;

    static const std::array<KvOpHandler, kHandlerCount> handlers;

    // Clears the dummy values and the spare area and points the dummy string
    // slot at the static empty string. Also done once at program start.
    static void Init();

    // Runs unit to its end on a new frame on heap (tag ScriptFrames; a nested
    // run's frame comes from a frame chunk on that heap, all of which are back
    // on the heap when the outermost run ends). args holds one value address
    // per parameter record (may be null without parameters); resultSlot may
    // be null. Exhausting the heap ends the process through the arena.
    // Without a debugger the unit's decoded form (KvDecodedCode) runs here;
    // units must not change while a run is active, except by the debugger.
    static void Run(const KvScriptCode* unit, u8* const* args, KvHeap* heap, KvCharacter* me,
                    KvScriptPosition* position, u8* resultSlot);

    // The argument addresses of a script function run, one per parameter
    // record of unit (at most kMaxParams) into bound: meSlot for the `me`
    // record, the caller's arguments in order for the argument records (null
    // past argCount, or for all when args is null: those parameters keep the
    // neutral value of their type), null for any other field. Reads only the
    // field code of each record.
    static void BindArguments(const KvScriptCode* unit, u8* meSlot, u8* const* args, u32 argCount, u8** bound) {
        u8 plan[KvScriptCode::kMaxParams];
        const u32 count = BindPlan(unit, plan);
        const u32 given = args != nullptr ? argCount : 0;
        for (u32 i = 0; i < count; ++i) bound[i] = BoundArgument(plan[i], args, given, meSlot);
    }

    // The choice BindArguments makes for each parameter record of unit (at
    // most kMaxParams; returns how many): kBindMe, the index of the call's
    // argument, or kBindNone. Reads only the field code of each record.
    static constexpr u8 kBindMe = 0xFE;
    static constexpr u8 kBindNone = 0xFF;
    static u32 BindPlan(const KvScriptCode* unit, u8* plan) {
        const u32 count = unit->paramCount < KvScriptCode::kMaxParams ? unit->paramCount : KvScriptCode::kMaxParams;
        const u8* record = unit->params;
        u8 next = 0;
        for (u32 i = 0; i < count; ++i, record += sizeof(KvScriptParam)) {
            const u32 field = ReadCodeU32(record + offsetof(KvScriptParam, fieldCode));
            if (field == static_cast<u32>(KvParamField::Me)) plan[i] = kBindMe;
            else if (field == static_cast<u32>(KvParamField::Argument)) plan[i] = next++;
            else plan[i] = kBindNone;
        }
        return count;
    }
    // The argument address of one plan entry: argument `from` of argCount, meSlot, or null.
    static u8* BoundArgument(u8 from, u8* const* args, u32 argCount, u8* meSlot) {
        return from < argCount ? args[from] : from == kBindMe ? meSlot : nullptr;
    }

    // Value address of an operand: operand points at its pair {offset, count},
    // base at the first byte of the register area. Path errors are logged and
    // give the spare or a dummy value.
    static u8* ResolveOperand(const u8* operand, const u8* base) {
        const u8* path = base + operand[0];
        if (operand[1] == 2 && path[0] == 0) return registers + static_cast<i8>(path[1]) * static_cast<i32>(kScriptSlotBytes);
        return WalkPath(path, operand[1]);
    }
    static u8* WalkPath(const u8* path, u32 count);

    // True inside the write-protected stand-in values; assignments there are skipped.
    static bool IsDummy(const u8* address) { return address >= dummyBegin && address < dummyEnd; }
    static const u8* dummyBegin;
    static const u8* dummyEnd;
    // The neutral stand-in for an item of a list of this element type.
    static u8* DummyFor(KvScriptType elementType);

    // Source line of a code offset: the last line-table entry between 0 and
    // offset, scanning until the first entry above it; 0 when there is none.
    static i32 LineOf(const KvScriptCode* unit, u32 codeOffset);

    // Append to the list held by register reg of the current frame (list results of built-ins).
    static void AppendResultInt(u32 reg, i32 value);
    static void AppendResultFixed(u32 reg, KvFixed value);
    static void AppendResultString(u32 reg, const char16_t* text);

    // Opcode 0: resolves the arguments, then runs the built-in's body.
    static i32 OpCallBuiltin(const u8* ip);
    // Opcode 39: a planted breakpoint. Breaks, then runs the replaced instruction once.
    static i32 OpBreakpoint(const u8* ip);
    // The watch records of the locals live at the current frame's instruction
    // (KvScriptDebugger.cpp); the set is made here and freed by FreeWatches.
    static void CollectWatches(KvWatchSet* set);
    // The record of one value and, below it, those of its members or items;
    // *counter gives the record's id and moves on by one before each child.
    static void AddWatch(KvWatchSet* set, const char16_t* name, KvScriptType type, u32 depth, const u8* value,
                         u32* counter);
    // The loops over a unit's bytes: without a debugger only dispatch (for
    // units Run cannot take the decoded form of); with one, the step and
    // break checks between instructions.
    static void RunLean(KvScriptFrame* frame);
    static void RunWithDebugger(KvScriptFrame* frame);
    // Ends the run with an EROR for an instruction that cannot be carried out.
    static i32 BadInstruction(const u8* ip);
};
