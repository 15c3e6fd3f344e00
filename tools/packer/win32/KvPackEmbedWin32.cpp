// Replacing the pack resources of an executable with UpdateResource.

#include "KvPackEmbed.h"

#include <windows.h>

#include <vector>

#include "graphics/KvGuiDraw.h"

// Swaps the pack blobs and GUI images inside an existing executable in a single update session.
// WriteResources first gathers the languages under which each target id is already stored, then
// queues deletions for those and language-neutral additions, and finally commits or discards the
// whole batch. The gathering comes first because it maps the file as a module, which has to be
// released before the file can be rewritten.
static_assert(sizeof(wchar_t) == 2, "UTF-16 wchar_t");

namespace {

constexpr WORD kType = 4096;
constexpr WORD kIds[] = {300, 301};
constexpr WORD kUiType = KvGuiDraw::kImageResourceType;
constexpr WORD kFirstUiId = KvGuiDraw::kFirstImageId;

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
    return TRUE;
}

// The languages in which the executable holds resource id of type.
std::vector<WORD> Languages(const wchar_t* path, WORD type, WORD id) {
    std::vector<WORD> languages;
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // A file that cannot be loaded yields an empty list, just like a missing resource, so the
    // caller queues no deletions for that id.
    if (module != nullptr) {
        EnumResourceLanguagesW(module, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id), CollectLanguage,
                               reinterpret_cast<LONG_PTR>(&languages));
        FreeLibrary(module);
    }
    return languages;
}

struct Replaced {
    WORD type;
    WORD id;
    std::vector<WORD> languages;
};

}

namespace KvPackEmbed {

bool WriteResources(const char16_t* path, const std::vector<u8>& info, const std::vector<u8>& data,
                    const std::vector<std::vector<u8>>& uiImages) {
    const wchar_t* file = reinterpret_cast<const wchar_t*>(path);
    // Resources of any other language would still be found first; they go.
    std::vector<Replaced> old = {{kType, kIds[0], Languages(file, kType, kIds[0])},
                                 {kType, kIds[1], Languages(file, kType, kIds[1])}};
    for (size_t i = 0; i < uiImages.size(); ++i) {
        // Ids follow the image order: with a first id of 2000, index 26 becomes 2026.
        const WORD id = static_cast<WORD>(kFirstUiId + i);
        old.push_back({kUiType, id, Languages(file, kUiType, id)});
    }
    // FALSE keeps the executable's other resources, such as its icons.
    HANDLE update = BeginUpdateResourceW(file, FALSE);
    if (update == nullptr) {
        return false;
    }
    bool ok = true;
    for (const Replaced& resource : old) {
        for (WORD language : resource.languages) {
            // Null data with size 0 deletes the entry; after one failure the remaining calls are
            // skipped.
            ok = ok && UpdateResourceW(update, MAKEINTRESOURCEW(resource.type), MAKEINTRESOURCEW(resource.id),
                                       language, nullptr, 0);
        }
    }
    const WORD neutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    ok = ok && UpdateResourceW(update, MAKEINTRESOURCEW(kType), MAKEINTRESOURCEW(kIds[0]), neutral,
                               const_cast<u8*>(info.data()), static_cast<DWORD>(info.size()));
    // An unpacked executable has no 301, so any old one stays deleted.
    if (!data.empty()) {
        ok = ok && UpdateResourceW(update, MAKEINTRESOURCEW(kType), MAKEINTRESOURCEW(kIds[1]), neutral,
                                   const_cast<u8*>(data.data()), static_cast<DWORD>(data.size()));
    }
    for (size_t i = 0; i < uiImages.size(); ++i) {
        ok = ok && UpdateResourceW(update, MAKEINTRESOURCEW(kUiType), MAKEINTRESOURCEW(kFirstUiId + i), neutral,
                                   const_cast<u8*>(uiImages[i].data()), static_cast<DWORD>(uiImages[i].size()));
    }
    // The second argument is the discard flag: after a failure the session is still closed, but
    // the file stays unchanged and the result is false even if closing succeeds.
    return EndUpdateResourceW(update, ok ? FALSE : TRUE) != 0 && ok;
}

}
