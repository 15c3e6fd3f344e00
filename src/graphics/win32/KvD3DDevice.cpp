// Texture creation and filling on the process-wide device.

#include "graphics/win32/KvD3DDevice.h"

#include "graphics/KvGraphicsHost.h"

#include <cstring>

namespace KvD3D {

// Makes, fills and clears textures on the shared device pointer, which starts out null and is read
// again at each creation. CreateTexture hands back a texture of one level, and WriteTexels or
// ClearTexture then fills that level under a lock. The helpers accept a null texture, so a caller
// can chain creation, filling and release and look at the result only at the end.
IDirect3DDevice9* device = nullptr;

IDirect3DTexture9* CreateTexture(i32 width, i32 height, const char16_t* what) {
    if (device == nullptr || width <= 0 || height <= 0) {
        // Without a device the call fails silently; a bad size is logged only when a device
        // exists.
        if (device != nullptr) {
            KvGraphicsServices::Log(1, u"No device texture for %s: its size is %d x %d", what, width, height);
        }
        return nullptr;
    }
    IDirect3DTexture9* texture = nullptr;
    const HRESULT result = device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, 0,
                                                 D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    if (FAILED(result) || texture == nullptr) {
        KvGraphicsServices::Log(1, u"No device texture for %s: %d x %d refused (0x%08X)", what, width, height,
                                static_cast<u32>(result));
        return nullptr;
    }
    return texture;
}

bool WriteTexels(IDirect3DTexture9* texture, const u8* source, i32 width, i32 height, u32 rowBytes) {
    if (texture == nullptr) {
        return false;
    }
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0)) || locked.pBits == nullptr) {
        return false;
    }
    u8* destination = static_cast<u8*>(locked.pBits);
    for (i32 y = 0; y < height; ++y) {
        // Rows are copied one by one because the locked pitch may be larger than the texels need:
        // a row of 3 texels copies 12 bytes, while the next row may start 16 or more bytes further
        // on.
        std::memcpy(destination + static_cast<size_t>(locked.Pitch) * y, source + static_cast<size_t>(rowBytes) * y,
                    static_cast<size_t>(width) * 4);
    }
    texture->UnlockRect(0);
    return true;
}

bool ClearTexture(IDirect3DTexture9* texture) {
    if (texture == nullptr) {
        return false;
    }
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0)) || locked.pBits == nullptr) {
        return false;
    }
    for (UINT y = 0; y < desc.Height; ++y) {
        std::memset(static_cast<u8*>(locked.pBits) + static_cast<size_t>(locked.Pitch) * y, 0,
                    static_cast<size_t>(desc.Width) * 4);
    }
    texture->UnlockRect(0);
    return true;
}

void Release(IUnknown* object) {
    if (object != nullptr) {
        object->Release();
    }
}

}
