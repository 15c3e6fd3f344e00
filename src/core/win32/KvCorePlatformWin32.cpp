// Core platform services on Win32: files, folders, the current directory and
// the system debug output.

#include "core/KvCorePlatform.h"

#include <windows.h>

// Implements the core file, folder and debug-output calls on the Win32 wide-character functions.
// Text is passed on by a pointer cast from char16_t to wchar_t with no conversion, which works
// only while both are 2 bytes wide. Open files are HANDLEs carried as void* until FileClose.
static_assert(sizeof(wchar_t) == 2, "UTF-16 wchar_t");

namespace {

const wchar_t* Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

void* FromHandle(HANDLE handle) {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null and would pass a null
    // test.
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

}

namespace KvCorePlatform {

void* FileOpenRead(const char16_t* path) {
    // Share mode 0 keeps others from opening the file until FileClose.
    return FromHandle(CreateFileW(Wide(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void* FileOpenWrite(const char16_t* path) {
    return FromHandle(CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

u32 FileRead(void* handle, void* buffer, u32 bytes) {
    DWORD done = 0;
    if (!ReadFile(static_cast<HANDLE>(handle), buffer, bytes, &done, nullptr)) {
        return 0;
    }
    return done;
}

u32 FileWrite(void* handle, const void* data, u32 bytes) {
    DWORD done = 0;
    if (!WriteFile(static_cast<HANDLE>(handle), data, bytes, &done, nullptr)) {
        return 0;
    }
    return done;
}

u32 FileSize(void* handle) {
    const DWORD size = GetFileSize(static_cast<HANDLE>(handle), nullptr);
    return size == INVALID_FILE_SIZE ? 0 : size;
}

void FileClose(void* handle) {
    CloseHandle(static_cast<HANDLE>(handle));
}

bool FileRenameReplacing(const char16_t* from, const char16_t* to) {
    return MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool FileRemove(const char16_t* path) {
    return DeleteFileW(Wide(path)) != 0;
}

bool FolderExists(const char16_t* path) {
    const DWORD attributes = GetFileAttributesW(Wide(path));
    // INVALID_FILE_ATTRIBUTES has every bit set, the folder bit too, so it must be ruled out.
    return path[0] != 0 && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SetCurrentFolder(const char16_t* path) {
    return SetCurrentDirectoryW(Wide(path)) != 0;
}

bool AbsolutePath(const char16_t* path, char16_t* out, i32 count) {
    if (count <= 0) {
        return false;
    }
    const DWORD n = GetFullPathNameW(Wide(path), static_cast<DWORD>(count), reinterpret_cast<wchar_t*>(out), nullptr);
    // When the buffer is too small, n is the size needed with the terminator: a 10-character path
    // gives 11 for a count of 10, which fails, and 10 for a count of 11, which passes.
    return n != 0 && n < static_cast<DWORD>(count);
}

void DebugOutput(const char16_t* text) {
    OutputDebugStringW(Wide(text));
}

}
