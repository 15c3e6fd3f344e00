// The native build has no device: no renderer.

#include "graphics/KvRendererBase.h"

KvRendererBase* CreatePlatformRenderer() {
    return nullptr;
}
