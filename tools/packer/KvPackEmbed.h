#pragma once
// Writing the packed game's resources into an executable: win32/ replaces
// resources 300 and 301 of type 4096 (and the UI images) with UpdateResource; the native build
// cannot (the .rc file route serves it).

#include "core/KvTypes.h"

#include <vector>

namespace KvPackEmbed {

// Replaces (in every language) resources 300 and 301 of type 4096 of the
// executable at path, and writes uiImages as the UI image resources (type
// 4369 from id 2000 on); data may be empty, when only 300 is written. False
// on failure.
bool WriteResources(const char16_t* path, const std::vector<u8>& info, const std::vector<u8>& data,
                    const std::vector<std::vector<u8>>& uiImages = {});

}
