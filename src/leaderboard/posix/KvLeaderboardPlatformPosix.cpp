// The leaderboard's file services on the native build: the host's files,
// engine paths with '\' read as '/', non-ASCII units as '?'.

#include "leaderboard/KvLeaderboardPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr size_t kPathBytes = 2048;

// out must have room for kPathBytes characters. At most kPathBytes - 1 are written before the
// terminator, and each UTF-16 unit becomes exactly one char.
void ToNative(const char16_t* path, char* out) {
    size_t n = 0;
    for (; path[n] != 0 && n + 1 < kPathBytes; ++n) {
        const char16_t c = path[n];
        out[n] = c == u'\\' ? '/' : (c < 0x80 ? static_cast<char>(c) : '?');
    }
    out[n] = 0;
}

void* Open(const char16_t* path, int flags) {
    char native[kPathBytes];
    ToNative(path, native);
    const int fd = open(native, flags, 0644);
    // Descriptor 0 is valid, but as a pointer it would look like the table's null for failure. The
    // handle is therefore the descriptor plus one, and Fd takes the one off again.
    return fd < 0 ? nullptr : reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}

int Fd(void* file) {
    return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1);
}

void* CreateNew(const char16_t* path) {
    // O_EXCL makes the existence test and the creation a single step, so of two callers racing for
    // the same name only one gets the file.
    return Open(path, O_WRONLY | O_CREAT | O_EXCL);
}

void* CreateAlways(const char16_t* path) {
    return Open(path, O_WRONLY | O_CREAT | O_TRUNC);
}

u32 Write(void* file, const void* data, u32 bytes) {
    u32 done = 0;
    while (done < bytes) {
        // write may take only part of the data, so the loop carries on from what is done. On an
        // error or no progress the caller gets the smaller count.
        const ssize_t n = write(Fd(file), static_cast<const u8*>(data) + done, bytes - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<u32>(n);
    }
    return done;
}

void Close(void* file) {
    close(Fd(file));
}

bool Remove(const char16_t* path) {
    char native[kPathBytes];
    ToNative(path, native);
    return unlink(native) == 0;
}

// Names in the pattern's folder that match its "*suffix" (or "prefix*suffix").
void Enumerate(const char16_t* pattern, void (*found)(void* context, const char16_t* name), void* context) {
    char native[kPathBytes];
    ToNative(pattern, native);
    char* slash = std::strrchr(native, '/');
    const char* glob = slash != nullptr ? slash + 1 : native;
    const char* folder = ".";
    if (slash != nullptr) {
        *slash = 0;
        folder = native[0] != 0 ? native : "/";
    }
    const char* star = std::strchr(glob, '*');
    const size_t prefix = star != nullptr ? static_cast<size_t>(star - glob) : std::strlen(glob);
    const char* suffix = star != nullptr ? star + 1 : "";
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        const size_t length = std::strlen(name);
        const size_t suffixLength = std::strlen(suffix);
        // The length test keeps prefix and suffix from sharing characters: without it, "ab" would
        // match "ab*b". It also keeps the suffix comparison from starting before the name.
        if (length < prefix + suffixLength || std::strncmp(name, glob, prefix) != 0 ||
            std::strcmp(name + length - suffixLength, suffix) != 0 || std::strcmp(name, ".") == 0 ||
            std::strcmp(name, "..") == 0) {
            continue;
        }
        // This buffer lasts for one entry only, so found has to copy a name it wants to keep.
        char16_t wide[256];
        size_t i = 0;
        for (; name[i] != 0 && i + 1 < 256; ++i) {
            wide[i] = static_cast<unsigned char>(name[i]);
        }
        wide[i] = 0;
        found(context, wide);
    }
    closedir(dir);
}

bool TempFolder(char16_t* out, i32 count) {
    const char* temp = std::getenv("TMPDIR");
    if (temp == nullptr || temp[0] == 0) {
        temp = "/tmp";
    }
    const size_t length = std::strlen(temp);
    // Reserves room for a separator and the terminator: "/tmp" needs 6 units. The separator is
    // reserved even when the folder already ends in one.
    if (static_cast<i32>(length) + 2 > count) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        // The result is an engine path, so '/' becomes '\' here, and ToNative turns it back when a
        // file is opened.
        out[i] = temp[i] == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(temp[i]));
    }
    size_t n = length;
    if (n == 0 || out[n - 1] != u'\\') {
        out[n++] = u'\\';
    }
    out[n] = 0;
    return true;
}

bool CreateFolder(const char16_t* path) {
    char native[kPathBytes];
    ToNative(path, native);
    return mkdir(native, 0755) == 0;
}

u32 CounterLow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds cut to 32 bits, so the value wraps about every 4.3 seconds.
    return static_cast<u32>(static_cast<u64>(now.tv_sec) * 1000000000u + static_cast<u64>(now.tv_nsec));
}

// The entries are matched by position and must stay in the order in which KvLeaderboardPlatform
// declares them.
const KvLeaderboardPlatform kSystem = {CreateNew, CreateAlways, Write,        Close,     Remove,
                                       Enumerate, TempFolder,   CreateFolder, CounterLow};

}  // namespace

const KvLeaderboardPlatform* SystemLeaderboardPlatform() {
    return &kSystem;
}
