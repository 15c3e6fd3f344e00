#pragma once
// Reading back what a real Direct3D 9 device drew: the back buffer copied
// into memory before Present, and colour comparison with a tolerance (the
// software rasteriser rounds blends by a unit or two).

#include "core/KvTypes.h"

#include <d3d9.h>

#include <cstring>
#include <vector>

struct KvBackBufferCapture {
    std::vector<u32> pixels;
    i32 width = 0;
    i32 height = 0;

    // The pixel's RGB, alpha masked off.
    u32 At(i32 x, i32 y) const { return pixels[static_cast<size_t>(y) * width + x] & 0x00FFFFFF; }

    // Copies render target 0 of device (GetRenderTargetData through a system-memory surface).
    void Read(IDirect3DDevice9* device) {
        IDirect3DSurface9* target = nullptr;
        device->GetRenderTarget(0, &target);
        D3DSURFACE_DESC desc;
        target->GetDesc(&desc);
        IDirect3DSurface9* copy = nullptr;
        device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
        device->GetRenderTargetData(target, copy);
        D3DLOCKED_RECT locked;
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        width = static_cast<i32>(desc.Width);
        height = static_cast<i32>(desc.Height);
        pixels.resize(static_cast<size_t>(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y) {
            std::memcpy(&pixels[static_cast<size_t>(y) * desc.Width],
                        static_cast<u8*>(locked.pBits) + static_cast<size_t>(locked.Pitch) * y, desc.Width * 4);
        }
        copy->UnlockRect();
        copy->Release();
        target->Release();
    }
};

// True when each of the RGB channels differs by at most tolerance.
inline bool NearColour(u32 actual, u32 expected, i32 tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>(actual >> shift & 0xFF);
        const int e = static_cast<int>(expected >> shift & 0xFF);
        if (a - e > tolerance || e - a > tolerance) {
            return false;
        }
    }
    return true;
}
