#pragma once
// The platform services of the IDE link and the profiler: the performance
// counter and the two pipes the IDE serves. win32/ implements them with the
// Win32 API; tests/support fakes them for the native build.

#include "core/KvTypes.h"

namespace KvIdePlatform {

i64 PerformanceCounter();

// Opens the runtime's ends of both IDE pipes: "\\.\pipe\KvRuntimeToIDEComPipe"
// for writing and "\\.\pipe\KvIDEToRuntimeComPipe" for reading (overlapped).
// Both pipes must be served by the process that owns ideWindow; otherwise,
// or when either pipe does not open, nothing stays open and the result is false.
bool OpenPipes(u32 ideWindow, void** writePipe, void** readPipe);
// One synchronous write of the whole buffer; false when it fails.
bool WritePipe(void* pipe, const void* data, u32 bytes);
// Bytes that can be read without waiting, or -1 when the pipe is broken or closed.
i64 BytesWaiting(void* pipe);
// Reads exactly bytes. While it waits, window input wakes it and pump(context)
// runs. False on a read error or the end of the pipe.
bool ReadPipe(void* pipe, void* buffer, u32 bytes, void (*pump)(void* context), void* context);
void ClosePipe(void* pipe);

}
