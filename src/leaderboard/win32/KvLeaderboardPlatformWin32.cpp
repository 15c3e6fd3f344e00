// The leaderboard's file services on Win32.

#include "leaderboard/KvLeaderboardPlatform.h"

#include <windows.h>

// W and the callbacks reinterpret char16_t pointers as wchar_t pointers and back, which needs
// units of the same size.
static_assert(sizeof(wchar_t) == 2, "UTF-16 wide characters");

namespace {

const wchar_t* W(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

void* Create(const char16_t* path, DWORD disposition) {
    // The share mode of 0 keeps others from opening the file until Close.
    HANDLE file = CreateFileW(W(path), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null, while callers of the
    // table test for null.
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

void* CreateNew(const char16_t* path) {
    return Create(path, CREATE_NEW);
}

void* CreateAlways(const char16_t* path) {
    return Create(path, CREATE_ALWAYS);
}

u32 Write(void* file, const void* data, u32 bytes) {
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(file), data, bytes, &written, nullptr)) {
        return 0;
    }
    return written;
}

void Close(void* file) {
    CloseHandle(static_cast<HANDLE>(file));
}

bool Remove(const char16_t* path) {
    return DeleteFileW(W(path)) != 0;
}

void Enumerate(const char16_t* pattern, void (*found)(void* context, const char16_t* name), void* context) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(W(pattern), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    // FindFirstFileW has already delivered the first entry, so it is handled before asking for the
    // next.
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // The name sits in data, which the next search step overwrites, so found must copy
            // what it keeps.
            found(context, reinterpret_cast<const char16_t*>(data.cFileName));
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

bool TempFolder(char16_t* out, i32 count) {
    // The folder is at most 512 characters.
    wchar_t temp[513];
    const DWORD length = GetTempPathW(513, temp);
    // When the buffer is too small, GetTempPathW returns the size it needs, so a length above 512
    // means nothing usable was written. The extra 1 is for the terminator.
    if (length == 0 || length > 512 || static_cast<i32>(length) + 1 > count) {
        return false;
    }
    // Runs up to and including length so that the terminator is copied too.
    for (DWORD i = 0; i <= length; ++i) {
        out[i] = static_cast<char16_t>(temp[i]);
    }
    return true;
}

bool CreateFolder(const char16_t* path) {
    return CreateDirectoryW(W(path), nullptr) != 0;
}

u32 CounterLow() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<u32>(counter.QuadPart);
}

// Matched by position with the fields of KvLeaderboardPlatform; keep the order.
const KvLeaderboardPlatform kSystem = {CreateNew, CreateAlways, Write,        Close,     Remove,
                                       Enumerate, TempFolder,   CreateFolder, CounterLow};

}  // namespace

const KvLeaderboardPlatform* SystemLeaderboardPlatform() {
    return &kSystem;
}
