// Core platform services for the native build: stdio files, POSIX folders.
// Engine paths use '\'; each call maps it to '/', and UTF-16 to UTF-8.

#include "core/KvCorePlatform.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Implements the core file, folder and debug-output calls with stdio and POSIX functions. A path
// or message first goes through ToNative into a stack buffer of kUtf8Length bytes, and the system
// call gets that copy. An open file is a FILE* carried as void*, from an open call through reads,
// writes and size queries to one FileClose. AbsolutePath alone also converts back, through
// FromNative.
constexpr size_t kUtf8Length = 4 * 1024 + 4;

// UTF-16 to UTF-8, for a path with '\' turned into '/'; cut (at a whole
// character) when out is full.
void ToNative(const char16_t* text, char* out, size_t capacity, bool path = true) {
    size_t used = 0;
    for (size_t i = 0; text[i] != 0; ++i) {
        u32 c = text[i];
        // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. Looking at text[i + 1] stays within the text because text[i] is not the
        // terminator.
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (path && c == u'\\') {
            c = u'/';
        }
        char bytes[4];
        size_t n;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        }
        if (used + n + 1 > capacity) {
            break;
        }
        std::memcpy(out + used, bytes, n);
        used += n;
    }
    out[used] = 0;
}

// UTF-8 to UTF-16 with '/' turned into '\'; false when it does not fit.
bool FromNative(const char* text, char16_t* out, i32 count) {
    i32 used = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        u32 c = *p++;
        // Each form needs its following bytes to be nonzero, so a sequence cut off at the end of
        // the text falls to a shorter form and p never steps over the terminator.
        if (c >= 0xF0 && p[0] && p[1] && p[2]) {
            c = ((c & 0x07) << 18) | ((p[0] & 0x3Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            p += 3;
        } else if (c >= 0xE0 && p[0] && p[1]) {
            c = ((c & 0x0F) << 12) | ((p[0] & 0x3Fu) << 6) | (p[1] & 0x3Fu);
            p += 2;
        } else if (c >= 0xC0 && p[0]) {
            c = ((c & 0x1F) << 6) | (p[0] & 0x3Fu);
            p += 1;
        }
        if (c == u'/') {
            c = u'\\';
        }
        const i32 units = c >= 0x10000 ? 2 : 1;
        // Counts the terminator too. On this exit out is left unterminated, so its content must
        // not be used.
        if (used + units + 1 > count) {
            return false;
        }
        if (units == 2) {
            out[used++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[used++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[used++] = static_cast<char16_t>(c);
        }
    }
    out[used] = 0;
    return true;
}

}

namespace KvCorePlatform {

void* FileOpenRead(const char16_t* path) {
    char native[kUtf8Length];
    ToNative(path, native, sizeof(native));
    struct stat info;
    // fopen can succeed on a folder in read mode, so anything but a regular file is refused first.
    if (stat(native, &info) != 0 || !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    return std::fopen(native, "rb");
}

void* FileOpenWrite(const char16_t* path) {
    char native[kUtf8Length];
    ToNative(path, native, sizeof(native));
    return std::fopen(native, "wb");
}

u32 FileRead(void* handle, void* buffer, u32 bytes) {
    // An item size of 1 makes the result a byte count, which is short at end of file or on an
    // error.
    return static_cast<u32>(std::fread(buffer, 1, bytes, static_cast<FILE*>(handle)));
}

u32 FileWrite(void* handle, const void* data, u32 bytes) {
    return static_cast<u32>(std::fwrite(data, 1, bytes, static_cast<FILE*>(handle)));
}

u32 FileSize(void* handle) {
    FILE* file = static_cast<FILE*>(handle);
    // Writes still held in the stdio buffer would be missing from the size fstat reports.
    std::fflush(file);
    struct stat info;
    if (fstat(fileno(file), &info) != 0) {
        return 0;
    }
    const unsigned long long size = static_cast<unsigned long long>(info.st_size);
    // Larger sizes are capped, since a plain cast of 0x100000000 would give 0.
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
}

void FileClose(void* handle) {
    std::fclose(static_cast<FILE*>(handle));
}

bool FileRenameReplacing(const char16_t* from, const char16_t* to) {
    char nativeFrom[kUtf8Length];
    char nativeTo[kUtf8Length];
    ToNative(from, nativeFrom, sizeof(nativeFrom));
    ToNative(to, nativeTo, sizeof(nativeTo));
    // rename replaces an existing target in one step, but fails between file systems.
    return std::rename(nativeFrom, nativeTo) == 0;
}

bool FileRemove(const char16_t* path) {
    char native[kUtf8Length];
    ToNative(path, native, sizeof(native));
    return unlink(native) == 0;
}

bool FolderExists(const char16_t* path) {
    char native[kUtf8Length];
    ToNative(path, native, sizeof(native));
    struct stat info;
    return native[0] != 0 && stat(native, &info) == 0 && S_ISDIR(info.st_mode);
}

bool SetCurrentFolder(const char16_t* path) {
    char native[kUtf8Length];
    ToNative(path, native, sizeof(native));
    // The current folder is process-wide: relative paths in the other calls, and AbsolutePath
    // through getcwd, start from it afterwards.
    return chdir(native) == 0;
}

// Like GetFullPathNameW: joins a relative path to the current directory and
// folds "." and ".." steps in the text, without asking whether it exists.
bool AbsolutePath(const char16_t* path, char16_t* out, i32 count) {
    char native[kUtf8Length];
    ToNative(path, native, sizeof(native));
    char joined[2 * kUtf8Length];
    if (native[0] == '/') {
        std::snprintf(joined, sizeof(joined), "%s", native);
    } else {
        char cwd[kUtf8Length];
        if (getcwd(cwd, sizeof(cwd)) == nullptr) {
            return false;
        }
        std::snprintf(joined, sizeof(joined), "%s/%s", cwd, native);
    }
    const size_t joinedLength = std::strlen(joined);
    // Folding drops the separators, so a final one is remembered here and put back at the end.
    const bool trailing = joinedLength > 0 && joined[joinedLength - 1] == '/';

    // Fold the steps: starts[] holds where each kept component begins in result.
    char result[2 * kUtf8Length];
    size_t used = 0;
    // One entry per component is enough: joined holds at most 8199 characters and neighbouring
    // components need a separator between them, so there are at most 4100.
    size_t starts[kUtf8Length];
    size_t depth = 0;
    const char* p = joined;
    while (*p != 0) {
        while (*p == '/') {
            ++p;
        }
        const char* begin = p;
        while (*p != 0 && *p != '/') {
            ++p;
        }
        const size_t n = static_cast<size_t>(p - begin);
        if (n == 0 || (n == 1 && begin[0] == '.')) {
            continue;
        }
        if (n == 2 && begin[0] == '.' && begin[1] == '.') {
            // Drops the last kept component; at the root there is none and the step is ignored.
            // For /home/me/../data/ used goes 5, 8, back to 5, then 10, and the trailing slash
            // makes it /home/data/.
            if (depth > 0) {
                used = starts[--depth];
            }
            continue;
        }
        starts[depth++] = used;
        result[used++] = '/';
        std::memcpy(result + used, begin, n);
        used += n;
    }
    if (used == 0 || trailing) {
        result[used++] = '/';
    }
    result[used] = 0;
    return FromNative(result, out, count);
}

void DebugOutput(const char16_t* text) {
    char native[kUtf8Length];
    // False keeps '\' as written, since this is a message and not a path.
    ToNative(text, native, sizeof(native), false);
    std::fputs(native, stderr);
}

}
