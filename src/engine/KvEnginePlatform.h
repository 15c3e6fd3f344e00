#pragma once
// The platform services of the engine shell: the instance mutex, the command
// line, executable resources, the clocks, message boxes and the end of the
// process. win32/ implements them with the Win32 API; tests/support fakes
// them for the native build.

#include "core/KvTypes.h"

namespace KvEnginePlatform {

// Creates the named mutex "KvEngineInstanceMutex" and keeps it for the life
// of the process; false when it already existed (another instance runs).
// Creating and testing are one step, so two instances started together
// cannot both pass.
bool ClaimSingleInstance();
// The ANSI box "An instance is already running.", caption "Error", error icon, no owner.
void ShowInstanceRunning();

// The process's UTF-16 command line.
const char16_t* CommandLine();

// Resource type 4096 with id of the executable, locked for the life of the
// process; null (and size 0) when the executable has no such resource.
const void* LockResource(u32 id, u32* size);

// Performance counter: counts and counts per second (0 when there is none).
i64 CounterFrequency();
i64 CounterNow();
// Multimedia timer milliseconds (timeGetTime).
u32 Milliseconds();
// Raises the multimedia timer to its minimum period; false when it cannot.
bool BeginTimerPeriod(u32* period);
void EndTimerPeriod(u32 period);

// Pins the calling thread to the lowest processor of the process's affinity mask.
void PinToOneProcessor();
// Winsock 2.2; the result is not tested.
void StartWinsock();
// The tool-mode prompt for unhandled exceptions ("Unhandled exception. Did
// you attach a debugger?"): Yes continues at the fault, No ends the process.
void InstallExceptionPrompt();
// Whether window (a window handle as a number) names an existing window.
bool WindowExists(u32 window);

// A modal box with the error icon, owned by owner (a window handle, or null).
void ShowErrorBox(void* owner, const char16_t* text, const char16_t* caption);
// Ends the process at once with the exit code; the only way out of the
// engine besides returning from the entry point.
[[noreturn]] void ExitProcess(i32 code);

}
