// Executables carry no Windows resources natively; packs go through the .rc file.

#include "KvPackEmbed.h"

namespace KvPackEmbed {

bool WriteResources(const char16_t*, const std::vector<u8>&, const std::vector<u8>&,
                    const std::vector<std::vector<u8>>&) {
    return false;
}

}
