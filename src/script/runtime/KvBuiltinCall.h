#pragma once
// Built-in calls (opcode 0). The dispatcher resolves every argument first, so
// path errors are reported before a body runs, then hands the call to its
// body: the runtime's own (random, maths, strings, lists, log, time scale,
// colours, game properties) or the hook of the subsystem that owns the id.
// A subsystem whose hook is not installed yet answers with the neutral value
// of the built-in's return type.

#include "core/KvTypes.h"
#include "script/compiler/KvScriptTypes.h"

struct KvScriptFrame;

// What a body receives. Arguments are value addresses in parameter order (a
// list argument is the address of the slot that holds it, so the body can
// grow the list in place); an argument the instruction does not carry points
// at a zeroed, write-protected stand-in. Results go by return type into dest:
// int and character in its first word, float, vector and box in 1, 2 or 4
// slots, string by KvScriptString::Assign into its object, list by appending
// to the list it holds.
struct KvBuiltinCall {
    static constexpr u32 kMaxArgs = 7;

    u32 id;
    u32 argCount;
    u8* args[kMaxArgs];
    const u8* argTypes;         // argCount compiled type bytes (CharFunctionCall and CharFunctionCallI read them)
    u8* dest;                   // first slot of the destination register; null when the call keeps no result
    u32 destRegister;           // 255 when none
    KvScriptFrame* frame;       // the running frame: its character (me) and its heap
};

enum class KvBuiltinOwner : u8 {
    Runtime = 0,
    Timers = 1,
    Characters = 2,
    Levels = 3,
    Input = 4,
    Audio = 5,
    Tables = 6,
    Leaderboard = 7,
};

using KvBuiltinHook = void (*)(KvBuiltinCall* call);

struct KvBuiltinHooks {
    static constexpr u32 kOwnerCount = 8;

    // The subsystem whose body serves an id (Runtime for ids above 152, which do nothing).
    static KvBuiltinOwner OwnerOf(u32 id);
    // Installs a subsystem's hook (null removes it); returns the previous one.
    // The Runtime entry cannot be replaced.
    static KvBuiltinHook Set(KvBuiltinOwner owner, KvBuiltinHook hook);
    static KvBuiltinHook Get(KvBuiltinOwner owner);
    // Runs the body of the call's id with its arguments resolved: the runtime's
    // own, the owner's hook, or the neutral result without one; nothing for an
    // id above the table.
    static void Dispatch(KvBuiltinCall* call);
    // The zeroed, write-protected stand-in for arguments an instruction does not carry.
    static u8* MissingArgument();
    // Sets the neutral result of the call's return type (what a call of a
    // built-in without a body gives).
    static void NeutralResult(KvBuiltinCall* call);
    // Return type of an id (String for the character member `name`, 102; Void above 152).
    static KvScriptType ReturnType(u32 id);
};
