#pragma once
// The platform services of the leaderboard's movie files, as one table so
// that tests can stand in for them. win32/ answers with the Win32 API; the
// native build's table works on the host's files, with '\' read as '/'.

#include "core/KvTypes.h"

struct KvLeaderboardPlatform {
    // A new file for writing that must not exist yet (CREATE_NEW); null
    // when it exists or cannot be made.
    void* (*createNew)(const char16_t* path);
    // A file for writing, created or emptied (CREATE_ALWAYS); null on failure.
    void* (*createAlways)(const char16_t* path);
    // Bytes written; fewer on failure.
    u32 (*write)(void* file, const void* data, u32 bytes);
    void (*close)(void* file);
    // false when the file does not exist or cannot be removed.
    bool (*remove)(const char16_t* path);
    // Calls found with the name (no folder) of every file that matches
    // pattern, a folder path ending in a "*" pattern such as "*.kvmovie.dat".
    void (*enumerate)(const char16_t* pattern, void (*found)(void* context, const char16_t* name), void* context);
    // The temporary folder with its trailing separator in out of count
    // units; false when there is none or it does not fit.
    bool (*tempFolder)(char16_t* out, i32 count);
    // Creates a folder; false when it cannot (also when it exists).
    bool (*createFolder)(const char16_t* path);
    // The low 32 bits of the performance counter.
    u32 (*counterLow)();
};

// The system's table.
const KvLeaderboardPlatform* SystemLeaderboardPlatform();
