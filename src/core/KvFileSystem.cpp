// The game's base folder, path resolution and the numbered file slots.

#include "core/KvFileSystem.h"

#include "core/KvCorePlatform.h"
#include "core/KvString.h"

#include <cstring>

namespace {

void ToBackslashes(char16_t* text) {
    for (; *text != 0; ++text) {
        if (*text == u'/') {
            *text = u'\\';
        }
    }
}

// Returns the index of the first match, or -1. The inner comparison cannot run past the end of
// text, because its terminator differs from every pattern unit still to be matched.
i32 Find(const char16_t* text, const char16_t* pattern) {
    for (i32 i = 0; text[i] != 0; ++i) {
        i32 k = 0;
        while (pattern[k] != 0 && text[i + k] == pattern[k]) {
            ++k;
        }
        if (pattern[k] == 0) {
            return i;
        }
    }
    return -1;
}

// Removes units [from, to) of text.
void Cut(char16_t* text, i32 from, i32 to) {
    const i32 length = LengthW(text);
    // The + 1 moves the terminator along with the tail, and the factor 2 is the size of a UTF-16
    // unit in bytes.
    std::memmove(text + from, text + to, static_cast<size_t>(length - to + 1) * 2);
}

void EnsureTrailingBackslash(char16_t* text, i32 count) {
    const i32 n = LengthW(text);
    if (n == 0 || text[n - 1] != u'\\') {
        AppendW(text, count, u"\\");
    }
}

// Only finds a free slot and does not reserve it; Open marks it once the file is really open. The
// search starts at 1 because 0 is the failure result.
i32 TakeSlot(KvFileSystem* fs) {
    for (i32 slot = 1; slot < KvFileSystem::kSlotCount; ++slot) {
        if (fs->slots[slot].inUse == 0) {
            return slot;
        }
    }
    return 0;
}

i32 Open(KvFileSystem* fs, const char16_t* name, bool write) {
    const i32 slot = TakeSlot(fs);
    if (slot == 0) {
        return 0;
    }
    // The path lives in the context's single result buffer, so each open overwrites the text
    // returned by an earlier ResolvePath on the same context.
    const char16_t* path = ResolvePath(name, fs);
    void* handle = write ? KvCorePlatform::FileOpenWrite(path) : KvCorePlatform::FileOpenRead(path);
    // Nothing has been written to the slot yet, so a failed open leaves it free for the next
    // attempt.
    if (handle == nullptr) {
        return 0;
    }
    fs->slots[slot].handle = handle;
    fs->slots[slot].inUse = 1;
    return slot;
}

// Slot 0 and numbers out of range give null, as does a closed slot, whose handle Close has
// cleared. Read, Write, Size and Close therefore need only this one null test.
void* SlotHandle(const KvFileSystem* fs, i32 slot) {
    if (slot <= 0 || slot >= KvFileSystem::kSlotCount) {
        return nullptr;
    }
    return fs->slots[slot].handle;
}

}

// ---- Slots ----

void KvFileSystem::Init(KvFileSystem* fs) {
    // All zero means empty paths, null handles and free slots. It closes nothing, so it belongs
    // before the first open.
    std::memset(fs, 0, sizeof(*fs));
}

i32 KvFileSystem::OpenRead(KvFileSystem* fs, const char16_t* name) {
    return Open(fs, name, false);
}

i32 KvFileSystem::OpenWrite(KvFileSystem* fs, const char16_t* name) {
    return Open(fs, name, true);
}

u32 KvFileSystem::Read(KvFileSystem* fs, i32 slot, void* buffer, u32 bytes) {
    void* handle = SlotHandle(fs, slot);
    return handle != nullptr ? KvCorePlatform::FileRead(handle, buffer, bytes) : 0;
}

u32 KvFileSystem::Write(KvFileSystem* fs, i32 slot, const void* data, u32 bytes) {
    void* handle = SlotHandle(fs, slot);
    return handle != nullptr ? KvCorePlatform::FileWrite(handle, data, bytes) : 0;
}

u32 KvFileSystem::Size(KvFileSystem* fs, i32 slot) {
    void* handle = SlotHandle(fs, slot);
    return handle != nullptr ? KvCorePlatform::FileSize(handle) : 0;
}

void KvFileSystem::Close(KvFileSystem* fs, i32 slot) {
    void* handle = SlotHandle(fs, slot);
    if (handle != nullptr) {
        KvCorePlatform::FileClose(handle);
    }
    if (slot > 0 && slot < kSlotCount) {
        // Clearing the handle makes a repeated Close on a still free slot do nothing, instead of
        // passing the old handle to the platform again.
        fs->slots[slot].handle = nullptr;
        fs->slots[slot].inUse = 0;
    }
}

// ---- Paths ----

void SetWorkingDirectoryFromPath(const char16_t* path, KvFileSystem* fs) {
    constexpr i32 kLength = KvFileSystem::kPathLength;
    char16_t folder[kLength];
    CopyW(folder, path, kLength);
    ToBackslashes(folder);

    // The base folder is kept absolute: the current directory moves into the
    // game's folder below, and a base relative to the start directory would
    // then name the wrong place.
    char16_t absolute[kLength];
    // The whole path is tried as a folder first. Anything that is not an existing folder is
    // treated as a file path, whether or not the file exists.
    if (KvCorePlatform::FolderExists(folder)) {
        EnsureTrailingBackslash(folder, kLength);
        if (KvCorePlatform::AbsolutePath(folder, absolute, kLength)) {
            CopyW(folder, absolute, kLength);
            // The absolute form may come back without its final separator, and ResolvePath joins
            // names to the base without adding one.
            EnsureTrailingBackslash(folder, kLength);
        }
        CopyW(fs->baseFolder, folder, kLength);
        return;
    }

    i32 lastSeparator = -1;
    for (i32 i = 0; folder[i] != 0; ++i) {
        if (folder[i] == u'\\') {
            lastSeparator = i;
        }
    }
    if (lastSeparator < 0) {
        // A bare file name lies in the current directory, which stays.
        if (KvCorePlatform::AbsolutePath(u".", absolute, kLength)) {
            CopyW(fs->baseFolder, absolute, kLength);
            EnsureTrailingBackslash(fs->baseFolder, kLength);
        } else {
            CopyW(fs->baseFolder, u".\\", kLength);
        }
        return;
    }
    // The cut keeps the separator: "C:\main.dat" becomes "C:\", the root, and not "C:", which
    // would mean the current directory on that drive.
    folder[lastSeparator + 1] = 0;
    if (KvCorePlatform::AbsolutePath(folder, absolute, kLength)) {
        CopyW(folder, absolute, kLength);
        EnsureTrailingBackslash(folder, kLength);
    }
    CopyW(fs->baseFolder, folder, kLength);
    KvCorePlatform::SetCurrentFolder(folder);
}

const char16_t* ResolvePath(const char16_t* name, KvFileSystem* fs) {
    constexpr i32 kLength = KvFileSystem::kPathLength;
    char16_t* out = fs->resolvedPath;
    out[0] = 0;
    CopyW(out, name, kLength);
    ToBackslashes(out);
    // Only the first unit is tested, so ".\a", "..\a" and ".a" are all joined to the base folder,
    // while "data\a" and "C:\a" return as they stand.
    if (name == nullptr || name[0] != u'.') {
        return out;
    }

    // The copy made above is replaced by base plus name. With an empty base, ".\a" stays ".\a" and
    // is relative to the current directory.
    CopyW(out, fs->baseFolder, kLength);
    AppendW(out, kLength, name);
    ToBackslashes(out);
    // Single dots go first, so that in a\.\..\b the ".." takes away "a" and not ".".
    for (i32 at = Find(out, u"\\.\\"); at >= 0; at = Find(out, u"\\.\\")) {
        // Removes the backslash and the dot but keeps the second backslash, so that "\.\.\"
        // matches again on the next search.
        Cut(out, at, at + 2);
    }
    for (i32 at = Find(out, u"\\..\\"); at >= 0; at = Find(out, u"\\..\\")) {
        i32 parent = -1;
        // Looks back for the separator before the folder that ".." cancels. Index 0 is not
        // considered, so a leading backslash never counts as a parent.
        for (i32 i = at - 1; i > 0; --i) {
            if (out[i] == u'\\') {
                parent = i;
                break;
            }
        }
        if (parent < 0) {
            // With no folder left to take away, the remaining ".." steps stay in the path for the
            // platform to interpret.
            break;
        }
        // In "C:\game\..\data" the step is found at 7 and the parent at 2; cutting units 2 to 9
        // leaves "C:\data", with the step's closing backslash as separator.
        Cut(out, parent, at + 3);
    }
    return out;
}
