// A console program that reads the pack resources of its own executable,
// as start-up does, and prints what it finds: the test of the packer's
// -exe route runs copies of it.

#include "core/KvHeap.h"
#include "engine/KvPackedGame.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Loads the info resource of the running executable and reads its first four 32-bit words. A zero
// in word 0 ends the run as not packed; otherwise word 1 sizes the general pool, the description
// is unpacked from the data resource, and its name and level count are printed with words 1 to 3.
// The pool and the failure hook are set before unpacking. The assertion backs the casts from
// char16_t to wchar_t text.
static_assert(sizeof(wchar_t) == 2, "UTF-16 wchar_t");

namespace {

// A missing resource gives null and size 0. The returned memory belongs to the loaded module, so
// callers do not free it.
const void* Lock(u32 id, u32* size) {
    *size = 0;
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(KvPackedGame::kResourceType));
    HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
    if (loaded == nullptr) {
        return nullptr;
    }
    *size = SizeofResource(nullptr, found);
    return LockResource(loaded);
}

void PrintFailure(const char16_t* text) {
    char narrow[256];
    WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(text), -1, narrow, sizeof(narrow), nullptr, nullptr);
    std::printf("failure: %s\n", narrow);
    // Output to a pipe is buffered, so it is flushed here in case the process ends without a
    // normal exit.
    std::fflush(stdout);
}

}

int main() {
    u32 infoSize = 0;
    const void* info = Lock(KvPackedGame::kInfoResource, &infoSize);
    u32 words[4] = {};
    if (info == nullptr || infoSize < sizeof(words)) {
        std::printf("no pack info\n");
        return 0;
    }
    std::memcpy(words, info, sizeof(words));
    if (words[0] == 0) {
        std::printf("not packed (%u bytes)\n", infoSize);
        return 0;
    }
    KvPackedGame pack = {};
    pack.data = static_cast<const u8*>(Lock(KvPackedGame::kDataResource, &pack.size));
    KvHeap pool;
    KvHeap::Init(&pool, std::malloc(words[1]), words[1], nullptr);
    SetGeneralPool(&pool);
    SetPackFailureHook(PrintFailure);
    const KvGameDef* def = KvPackedGame::UnpackGameDescription(&pack);
    char name[256];
    WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(KvGameDef::String(def, def->name)), -1, name,
                        sizeof(name), nullptr, nullptr);
    std::printf("packed: name=%s pool=%u id=%u,%u levels=%u\n", name, words[1], words[2], words[3], def->levelCount);
    return 0;
}
