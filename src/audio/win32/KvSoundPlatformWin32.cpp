// DirectSound, loaded from "dsound.dll" at run time: the device, secondary
// buffers of 16-bit PCM and their cursors.

#include "audio/KvSoundPlatform.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

namespace {

using DirectSoundCreateFunction = HRESULT(WINAPI*)(LPCGUID device, LPDIRECTSOUND* out, LPUNKNOWN outer);

// Loaded once and kept for the life of the process.
HMODULE library = nullptr;

// The handle is the interface pointer itself; the cast takes no extra reference.
IDirectSound* AsDevice(void* device) {
    return static_cast<IDirectSound*>(device);
}

IDirectSoundBuffer* AsBuffer(void* buffer) {
    return static_cast<IDirectSoundBuffer*>(buffer);
}

}

namespace KvSoundPlatform {

DeviceResult OpenDevice(void* window, void** device) {
    *device = nullptr;
    // A later call reuses the loaded library. A failed load leaves null behind, so the next call
    // tries again.
    if (library == nullptr) {
        library = LoadLibraryW(L"dsound.dll");
    }
    if (library == nullptr) {
        return DeviceResult::NoLibrary;
    }
    // Looked up at run time rather than linked, so the program can start without the library and
    // tell the player what is absent.
    void* entry = reinterpret_cast<void*>(GetProcAddress(library, "DirectSoundCreate"));
    if (entry == nullptr) {
        return DeviceResult::NoEntryPoint;
    }
    const DirectSoundCreateFunction create = reinterpret_cast<DirectSoundCreateFunction>(entry);
    IDirectSound* sound = nullptr;
    // The first null asks for the default device.
    if (FAILED(create(nullptr, &sound, nullptr)) || sound == nullptr) {
        return DeviceResult::CreateFailed;
    }
    *device = sound;
    // The device has already been handed out at this point, so after LevelFailed the caller still
    // holds it and has to release it through CloseDevice.
    if (FAILED(sound->SetCooperativeLevel(static_cast<HWND>(window), DSSCL_PRIORITY))) {
        return DeviceResult::LevelFailed;
    }
    return DeviceResult::Ok;
}

void CloseDevice(void* device) {
    // Null is accepted because Shutdown passes on whatever the manager holds, which is null when
    // no device could be created.
    if (device != nullptr) {
        AsDevice(device)->Release();
    }
}

void* CreateBuffer(void* device, i32 channels, i32 rate, u32 bytes) {
    // A silent game has no device; its buffers come out null, just as when creation fails.
    if (device == nullptr) {
        return nullptr;
    }
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.wBitsPerSample = 16;
    // One frame holds a 2-byte sample for each channel: stereo at 44100 Hz gives 4 bytes a frame
    // and 176400 bytes a second.
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = static_cast<DWORD>(rate) * format.nBlockAlign;
    DSBUFFERDESC description = {};
    description.dwSize = sizeof(description);
    // SetVolume works only on a buffer made with the volume flag, and global focus keeps it
    // audible while another window is in front.
    description.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    description.dwBufferBytes = bytes;
    description.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(AsDevice(device)->CreateSoundBuffer(&description, &buffer, nullptr))) {
        return nullptr;
    }
    return buffer;
}

void ReleaseBuffer(void* buffer) {
    if (buffer != nullptr) {
        AsBuffer(buffer)->Release();
    }
}

bool Lock(void* buffer, u32 offset, u32 bytes, KvSoundLock* lock) {
    void* part1 = nullptr;
    void* part2 = nullptr;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    // Flags of 0 make DirectSound use the given offset and length instead of the write cursor or
    // the entire buffer.
    if (FAILED(AsBuffer(buffer)->Lock(offset, bytes, &part1, &bytes1, &part2, &bytes2, 0))) {
        return false;
    }
    lock->part1 = static_cast<u8*>(part1);
    lock->bytes1 = bytes1;
    lock->part2 = static_cast<u8*>(part2);
    // A span that does not wrap has no second part, so its length is forced to 0 to agree with the
    // null pointer.
    lock->bytes2 = part2 != nullptr ? bytes2 : 0;
    return true;
}

void Unlock(void* buffer, const KvSoundLock* lock) {
    // DirectSound expects the very pointers Lock returned, so the caller must keep the lock
    // unchanged until here.
    AsBuffer(buffer)->Unlock(lock->part1, lock->bytes1, lock->part2, lock->bytes2);
}

bool GetCursors(void* buffer, u32* play, u32* write) {
    // Read into locals first, so play and write keep their old values when the call fails.
    DWORD playCursor = 0;
    DWORD writeCursor = 0;
    if (FAILED(AsBuffer(buffer)->GetCurrentPosition(&playCursor, &writeCursor))) {
        return false;
    }
    *play = playCursor;
    *write = writeCursor;
    return true;
}

PositionResult SetPlayPosition(void* buffer, u32 position) {
    const HRESULT result = AsBuffer(buffer)->SetCurrentPosition(position);
    if (SUCCEEDED(result)) {
        return PositionResult::Ok;
    }
    return result == E_FAIL ? PositionResult::Busy : PositionResult::Failed;
}

void Play(void* buffer, bool looping) {
    // There is no null test here, so the caller makes it, as ResumeAll does.
    AsBuffer(buffer)->Play(0, 0, looping ? DSBPLAY_LOOPING : 0);
}

void Stop(void* buffer) {
    AsBuffer(buffer)->Stop();
}

bool IsPlaying(void* buffer) {
    DWORD status = 0;
    // A failed status query counts as not playing.
    return SUCCEEDED(AsBuffer(buffer)->GetStatus(&status)) && (status & DSBSTATUS_PLAYING) != 0;
}

void SetVolume(void* buffer, i32 attenuation) {
    // DirectSound refuses values outside its range, so they are pulled to the nearest end: 50
    // becomes 0, and -12000 becomes -10000.
    if (attenuation < DSBVOLUME_MIN) {
        attenuation = DSBVOLUME_MIN;
    }
    if (attenuation > DSBVOLUME_MAX) {
        attenuation = DSBVOLUME_MAX;
    }
    AsBuffer(buffer)->SetVolume(attenuation);
}

}
