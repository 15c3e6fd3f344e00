#pragma once
// The process-wide Direct3D 9 device and the texture helpers that the
// renderer, the texture resources and the GUI helpers share. Every texture
// here is a managed A8R8G8B8 texture with a single level, so nothing needs
// to be made again after a device reset.

#include "core/KvTypes.h"

#include <d3d9.h>

struct KvDeviceTexture;

namespace KvD3D {

// Null before the renderer's Init and after its Shutdown (or a failed creation).
extern IDirect3DDevice9* device;

inline IDirect3DTexture9* AsTexture(KvDeviceTexture* texture) {
    return reinterpret_cast<IDirect3DTexture9*>(texture);
}

inline KvDeviceTexture* AsDeviceTexture(IDirect3DTexture9* texture) {
    return reinterpret_cast<KvDeviceTexture*>(texture);
}

// A managed A8R8G8B8 texture of width x height texels; null (with a warning
// naming what) when there is no device, the size is 0 or the device refuses it.
IDirect3DTexture9* CreateTexture(i32 width, i32 height, const char16_t* what);
// Writes rows of ARGB texels into the top-left corner of level 0: width x
// height texels, each row rowBytes after the previous one in source (which
// may be unaligned). False when the texture cannot be locked.
bool WriteTexels(IDirect3DTexture9* texture, const u8* source, i32 width, i32 height, u32 rowBytes);
// Every texel 0.
bool ClearTexture(IDirect3DTexture9* texture);
void Release(IUnknown* object);

}
