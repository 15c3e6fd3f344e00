#pragma once
// The engine's file-system context: the game's base folder against which the
// engine's own ".\" names are resolved, the result buffer of ResolvePath and
// the numbered slots that hold the open file handles.
//
// Slot protocol: OpenRead / OpenWrite take the first free slot of 1-15,
// resolve the name and open the file; on failure (or when every slot is busy)
// they return slot 0, whose handle stays empty so that reads through it
// fail. Read, Write and Size through the slot, then Close it.

#include "core/KvTypes.h"

#include <cstddef>

struct KvFileSlot {
    void* handle;   // platform file handle (Win32 HANDLE); null when empty
    u32 inUse;
};
static_assert(sizeof(void*) != 4 || sizeof(KvFileSlot) == 8, "file slot");

struct KvFileSystem {
    static constexpr i32 kPathLength = 1024;   // UTF-16 units, terminator included
    static constexpr i32 kSlotCount = 16;      // slot 0 means none

    char16_t baseFolder[kPathLength];     // the game's folder, absolute, ending in '\'; empty in a packed game
    char16_t resolvedPath[kPathLength];   // ResolvePath's result
    KvFileSlot slots[kSlotCount];

    // Empty base folder, every slot free.
    static void Init(KvFileSystem* fs);
    // Returns the slot holding the open file, or 0 when it cannot be opened.
    static i32 OpenRead(KvFileSystem* fs, const char16_t* name);    // existing file, no sharing
    static i32 OpenWrite(KvFileSystem* fs, const char16_t* name);   // created or replaced, no sharing
    // Bytes transferred; 0 through slot 0 or on failure.
    static u32 Read(KvFileSystem* fs, i32 slot, void* buffer, u32 bytes);
    static u32 Write(KvFileSystem* fs, i32 slot, const void* data, u32 bytes);
    // Size of the open file in bytes; 0 through slot 0.
    static u32 Size(KvFileSystem* fs, i32 slot);
    // Closes the handle and frees the slot; slot 0 does nothing.
    static void Close(KvFileSystem* fs, i32 slot);
};
static_assert(sizeof(void*) != 4 || sizeof(KvFileSystem) == 4224, "file system context");
static_assert(offsetof(KvFileSystem, resolvedPath) == 2048, "resolved path");
static_assert(offsetof(KvFileSystem, slots) == 4096, "file slots");

// Sets the base folder from the game path ('/' becomes '\'), made absolute
// against the current directory. A folder path becomes the base folder with
// a trailing '\' and leaves the current directory alone; for a file path the
// folder part becomes the base folder and the process's current directory.
// A bare file name makes the current directory the base folder.
void SetWorkingDirectoryFromPath(const char16_t* path, KvFileSystem* fs);

// The path to open for name, in fs->resolvedPath. A name beginning with '.'
// is joined to the base folder and its "\.\" and "\..\" steps are removed;
// any other name is used as it stands ('/' becomes '\'). Texts are cut to
// 1,023 units.
const char16_t* ResolvePath(const char16_t* name, KvFileSystem* fs);
