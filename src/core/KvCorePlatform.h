#pragma once
// The few platform services the core library needs. win32/ implements them
// with the Win32 API; posix/ stands in for the native build, mapping '\' to
// '/' and UTF-16 to UTF-8 at each call.

#include "core/KvTypes.h"

namespace KvCorePlatform {

// Handles are opaque; null means none. Opening never shares the file.
void* FileOpenRead(const char16_t* path);
void* FileOpenWrite(const char16_t* path);      // created or replaced
u32 FileRead(void* handle, void* buffer, u32 bytes);
u32 FileWrite(void* handle, const void* data, u32 bytes);
u32 FileSize(void* handle);
void FileClose(void* handle);
// Renames the file from over the file to, replacing it; false on failure.
bool FileRenameReplacing(const char16_t* from, const char16_t* to);
// Deletes a file; false when it does not exist or cannot be removed.
bool FileRemove(const char16_t* path);

bool FolderExists(const char16_t* path);
bool SetCurrentFolder(const char16_t* path);
// Absolute form of path (which need not exist) with '\' separators, in out
// of count units; false when it cannot be made or does not fit.
bool AbsolutePath(const char16_t* path, char16_t* out, i32 count);

// One line of trace text to the system debug output.
void DebugOutput(const char16_t* text);

}
