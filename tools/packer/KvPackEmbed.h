#pragma once
// Writing the packed game's resources into an executable: win32/ replaces
// resources 300 and 301 of type 4096 with UpdateResource; the native build
// cannot (the .rc file route serves it).

#include "core/KvTypes.h"

#include <vector>

namespace KvPackEmbed {

// Replaces (in every language) resources 300 and 301 of type 4096 of the
// executable at path; data may be empty, when only 300 is written. False on failure.
bool WriteResources(const char16_t* path, const std::vector<u8>& info, const std::vector<u8>& data);

}
