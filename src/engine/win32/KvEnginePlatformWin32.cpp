// The engine shell's platform services on Win32.

#include "engine/KvEnginePlatform.h"

#include <windows.h>
#include <winsock2.h>
#include <mmsystem.h>

#include <cstdlib>

// Puts the Win32 services the engine shell needs behind plain engine types: text crosses as
// char16_t, windows as 32-bit values or untyped pointers. The functions share no variables and do
// not call one another, so each stands alone. The one pairing is the timer period: EndTimerPeriod
// needs the value BeginTimerPeriod stored. The string casts hold only while wchar_t is 16 bits
// wide, which this assertion guards.
static_assert(sizeof(wchar_t) == 2, "UTF-16 wchar_t");

namespace {

constexpr WORD kResourceType = 4096;

// Yes resumes at the faulting instruction, so the fault is raised again with the debugger now
// attached; No lets the process end.
LONG WINAPI AskDebuggerExceptionFilter(EXCEPTION_POINTERS* exception) {
    const int answer = MessageBoxW(nullptr, L"Unhandled exception. Did you attach a debugger?", L"Unhandled exception",
                                   MB_YESNO);
    return answer == IDYES ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_EXECUTE_HANDLER;
}

}

namespace KvEnginePlatform {

bool ClaimSingleInstance() {
    // Kept open for the life of the process.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"KvEngineInstanceMutex");
    // Access denied means the mutex exists but cannot be opened, so another instance holds it;
    // other failures do not stop the start.
    if (mutex == nullptr) {
        return GetLastError() != ERROR_ACCESS_DENIED;
    }
    // An existing mutex also yields a valid handle, so only the last error tells the two apart.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    return true;
}

void ShowInstanceRunning() {
    MessageBoxA(nullptr, "An instance is already running.", "Error", MB_OK | MB_ICONERROR);
}

const char16_t* CommandLine() {
    return reinterpret_cast<const char16_t*>(GetCommandLineW());
}

const void* LockResource(u32 id, u32* size) {
    *size = 0;
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(kResourceType));
    if (found == nullptr) {
        return nullptr;
    }
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr) {
        return nullptr;
    }
    // Without the leading :: the name would find this function instead of the Win32 one.
    const void* data = ::LockResource(loaded);
    if (data != nullptr) {
        *size = SizeofResource(module, found);
    }
    return data;
}

i64 CounterFrequency() {
    LARGE_INTEGER frequency;
    return QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
}

i64 CounterNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

u32 Milliseconds() {
    return timeGetTime();
}

bool BeginTimerPeriod(u32* period) {
    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR) {
        return false;
    }
    *period = caps.wPeriodMin;
    timeBeginPeriod(caps.wPeriodMin);
    return true;
}

void EndTimerPeriod(u32 period) {
    timeEndPeriod(period);
}

void PinToOneProcessor() {
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) || processMask == 0) {
        return;
    }
    // Keeps only the lowest set bit of the mask: 1100 in binary gives 0100.
    SetThreadAffinityMask(GetCurrentThread(), processMask & (~processMask + 1));
}

void StartWinsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

void InstallExceptionPrompt() {
    SetUnhandledExceptionFilter(AskDebuggerExceptionFilter);
}

bool WindowExists(u32 window) {
    return window != 0 && IsWindow(reinterpret_cast<HWND>(static_cast<UINT_PTR>(window)));
}

void ShowErrorBox(void* owner, const char16_t* text, const char16_t* caption) {
    MessageBoxW(static_cast<HWND>(owner), reinterpret_cast<const wchar_t*>(text),
                reinterpret_cast<const wchar_t*>(caption), MB_OK | MB_ICONERROR);
}

void ExitProcess(i32 code) {
    std::exit(code);
}

}
