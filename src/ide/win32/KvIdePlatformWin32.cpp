// The IDE link's pipes and the performance counter on Win32.

#include "ide/KvIdePlatform.h"

#include <windows.h>

// Connects to two named pipes of a process that is identified by its window, and moves raw bytes
// through them. OpenPipes hands out both handles or neither, and WritePipe and ReadPipe then
// either transfer the full byte count or report failure. BytesWaiting lets a caller look before it
// commits to ReadPipe, which otherwise waits without a time limit. During that wait ReadPipe runs
// the caller's pump, so the calling thread's windows stay responsive.
static_assert(sizeof(wchar_t) == 2, "UTF-16 wchar_t");

namespace {

const wchar_t kWritePipeName[] = L"\\\\.\\pipe\\KvRuntimeToIDEComPipe";
const wchar_t kReadPipeName[] = L"\\\\.\\pipe\\KvIDEToRuntimeComPipe";

// The read pipe's overlapped event, made once.
HANDLE ReadEvent() {
    // Manual-reset, so each ReadFile needs a ResetEvent first. All reads share this one event, so
    // only one read may be pending at a time.
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// Whether the pipe's server is the process that owns the IDE's window.
bool ServedByWindowOwner(HANDLE pipe, DWORD windowProcess) {
    ULONG server = 0;
    return GetNamedPipeServerProcessId(pipe, &server) && server == windowProcess;
}

}

namespace KvIdePlatform {

i64 PerformanceCounter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

bool OpenPipes(u32 ideWindow, void** writePipe, void** readPipe) {
    *writePipe = nullptr;
    *readPipe = nullptr;
    DWORD windowProcess = 0;
    HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(ideWindow));
    if (!IsWindow(window) || GetWindowThreadProcessId(window, &windowProcess) == 0) {
        return false;
    }
    HANDLE write = CreateFileW(kWritePipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (write == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Overlapped, so that ReadPipe can wait for data and window messages together; the write pipe
    // stays synchronous.
    HANDLE read = CreateFileW(kReadPipeName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (read == INVALID_HANDLE_VALUE) {
        CloseHandle(write);
        return false;
    }
    // A pipe name does not tell who serves it, so both servers must be the window's process. A
    // failed server query counts as a mismatch.
    if (!ServedByWindowOwner(write, windowProcess) || !ServedByWindowOwner(read, windowProcess)) {
        CloseHandle(write);
        CloseHandle(read);
        return false;
    }
    *writePipe = write;
    *readPipe = read;
    return true;
}

bool WritePipe(void* pipe, const void* data, u32 bytes) {
    DWORD written = 0;
    return WriteFile(static_cast<HANDLE>(pipe), data, bytes, &written, nullptr) && written == bytes;
}

// Returns -1 when the pipe cannot be peeked, which keeps a broken pipe apart from an empty one
// (0).
i64 BytesWaiting(void* pipe) {
    DWORD available = 0;
    if (!PeekNamedPipe(static_cast<HANDLE>(pipe), nullptr, 0, nullptr, &available, nullptr)) {
        return -1;
    }
    return available;
}

bool ReadPipe(void* pipe, void* buffer, u32 bytes, void (*pump)(void* context), void* context) {
    HANDLE handle = static_cast<HANDLE>(pipe);
    HANDLE event = ReadEvent();
    u8* cursor = static_cast<u8*>(buffer);
    // One read may deliver less than asked: of 12 bytes 8 may arrive first, and the next turn asks
    // for the remaining 4.
    while (bytes > 0) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event;
        ResetEvent(event);
        DWORD done = 0;
        if (!ReadFile(handle, cursor, bytes, &done, &overlapped)) {
            if (GetLastError() != ERROR_IO_PENDING) {
                return false;
            }
            for (;;) {
                // The result is WAIT_OBJECT_0 for the read's event and one more for window
                // messages; anything else is a failed wait.
                const DWORD woken = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
                if (woken == WAIT_OBJECT_0) {
                    break;
                }
                if (woken == WAIT_OBJECT_0 + 1) {
                    pump(context);
                    // Marks what the pump left queued (after the quit message)
                    // as seen, so that it does not wake the wait again.
                    GetQueueStatus(QS_ALLINPUT);
                    continue;
                }
                CancelIo(handle);
                return false;
            }
            if (!GetOverlappedResult(handle, &overlapped, &done, FALSE)) {
                return false;
            }
        }
        // A read that completes with no bytes makes no progress, so it ends the call as a failure
        // instead of repeating.
        if (done == 0) {
            return false;
        }
        cursor += done;
        bytes -= done;
    }
    return true;
}

void ClosePipe(void* pipe) {
    if (pipe != nullptr) {
        CloseHandle(static_cast<HANDLE>(pipe));
    }
}

}
