// The portable part of the graphics object: construction, the client-area
// layout and the meaning of the system-menu commands.

#include "graphics/KvGraphics.h"

#include "graphics/KvRendererBase.h"

#include <cstring>

namespace KvView {
i32 width = 0;
i32 height = 0;
}

void KvGraphics::Construct(KvGraphics* graphics) {
    std::memset(graphics, 0, sizeof(*graphics));
    graphics->replayCursorVisible = 1;
    // No device yet; null when there is no renderer for the platform.
    graphics->renderer = CreatePlatformRenderer();
}

i32 KvGraphics::DefaultScale() {
    return 2;
}

// ---- Layout and menu rules ----

i32 KvGraphics::ClientWidthForScale(i32 scale) {
    return KvView::width * scale + 2 * kMargin;
}

i32 KvGraphics::ClientHeightForScale(i32 scale) {
    return KvView::height * scale + 2 * kMargin;
}

bool KvGraphics::VolumeForCommand(u32 command, KvFixed* volume) {
    static const KvFixed kVolumes[5] = {{0, 0}, {0, 0x40000000}, {0, 0x80000000}, {0, 0xC0000000}, {1, 0}};
    if (command < kCommandMute || command > kCommandVolume100 || (command & 0xF) != 0) {
        return false;
    }
    *volume = kVolumes[(command - kCommandMute) >> 4];
    return true;
}

i32 KvGraphics::ScaleForCommand(u32 command) {
    switch (command) {
    case kCommandSize1:
        return 1;
    case kCommandSize2:
        return 2;
    case kCommandSize3:
        return 3;
    default:
        return 0;
    }
}

i32 KvGraphics::CentredPosition(i32 workAreaSize, i32 outerSize) {
    const i32 position = workAreaSize / 2 - outerSize / 2;
    return position < 0 ? 0 : position;
}
