#pragma once
// The built-ins that need no subsystem of their own: random numbers, fixed-
// point maths, string and list helpers, log output, the time scale, colour
// packing and typed access to the game's global variables by name.

#include "core/KvFixed.h"
#include "core/KvTypes.h"
#include "script/compiler/KvScriptTypes.h"

struct KvBuiltinCall;

struct KvCoreBuiltins {
    // The global variable store (KvGlobals::StorageOf): the first slot of the
    // first variable with exactly this name, type and element type, or null.
    using GlobalStorageHook = u8* (*)(void* context, const char16_t* name, KvScriptType type,
                                      KvScriptType elementType);
    static GlobalStorageHook globalStorage;
    static void* globalContext;

    // The engine's time scale (never given a negative value).
    using TimeScaleHook = void (*)(KvFixed scale);
    static TimeScaleHook setTimeScale;

    static constexpr KvFixed kPi = {3, 608135816};  // pi cut, not rounded, to 32 fraction bits

    // Runs the body of a runtime-owned id.
    static void Run(KvBuiltinCall* call);
};
