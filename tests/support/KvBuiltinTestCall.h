#pragma once
// A built-in call made from C++ as the virtual machine makes it, for the
// tests of the subsystems' built-ins.

#include "core/KvTypes.h"
#include "script/runtime/KvBuiltinCall.h"

// The call record of id with the first argCount of args (at most
// KvBuiltinCall::kMaxArgs); the slots after them hold the missing-argument
// slot. dest and destRegister as the caller's result wants them (null and
// 255 when the call keeps none); no argument types.
inline KvBuiltinCall MakeBuiltinCall(u32 id, u8* const* args, u32 argCount, u8* dest, u32 destRegister,
                                     KvScriptFrame* frame) {
    KvBuiltinCall call = {};
    call.id = id;
    call.argCount = argCount;
    for (u32 i = 0; i < KvBuiltinCall::kMaxArgs; ++i) {
        call.args[i] = i < argCount ? args[i] : KvBuiltinHooks::MissingArgument();
    }
    call.dest = dest;
    call.destRegister = destRegister;
    call.frame = frame;
    return call;
}

// The same with the arguments in rows of a slot array (u8 values[rows][bytes]).
template <u32 Rows, u32 Bytes>
inline KvBuiltinCall MakeBuiltinCall(u32 id, u8 (&values)[Rows][Bytes], u32 argCount, u8* dest, u32 destRegister,
                                     KvScriptFrame* frame) {
    u8* args[KvBuiltinCall::kMaxArgs] = {};
    for (u32 i = 0; i < Rows && i < KvBuiltinCall::kMaxArgs; ++i) {
        args[i] = values[i];
    }
    return MakeBuiltinCall(id, args, argCount, dest, destRegister, frame);
}
