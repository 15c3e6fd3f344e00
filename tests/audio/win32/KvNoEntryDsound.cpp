// A "dsound.dll" that loads but has no DirectSoundCreate: the end-to-end
// tests put it beside a copy of the runtime to reach the engine's fatal
// message for a DirectSound without its entry point.

#include <windows.h>

extern "C" __declspec(dllexport) HRESULT WINAPI DirectSoundEnumerateW(void* callback, void* context) {
    return E_NOTIMPL;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return TRUE;
}
