#pragma once
// The wait after the device was lost (another program took the display):
// sound paused and the window painting black, the window's messages pumped
// every 64 ms, until the device can be reset. The steps that touch the
// device and the engine come from the renderer, so the wait's order can be
// checked without either.

#include "core/KvTypes.h"

enum class KvDeviceState : u32 {
    Ready = 0,          // the device works (D3D_OK)
    Lost = 1,           // D3DERR_DEVICELOST: not yet
    NotReset = 2,       // D3DERR_DEVICENOTRESET: reset now
    Failed = 3,         // any other answer (an internal driver error)
};

struct KvLostDeviceSteps {
    void* context;
    KvDeviceState (*testCooperativeLevel)(void* context);
    void (*sleep)(void* context, u32 milliseconds);
    void (*pumpMessages)(void* context);
    bool (*quitRequested)(void* context);
    void (*pause)(void* context);
    void (*resume)(void* context);
    // Reset with the creation's presentation parameters and the device state again.
    void (*reset)(void* context);
};

struct KvLostDevice {
    static constexpr u32 kPollMilliseconds = 64;

    // Pauses; asks the device until it can be reset (NotReset) or already
    // works (Ready), sleeping 64 ms and pumping the messages between
    // questions for any other answer; leaves early when the window is
    // closing. Then resumes and, unless closing, resets. Returns the last
    // answer.
    static KvDeviceState Recover(const KvLostDeviceSteps* steps);
};
