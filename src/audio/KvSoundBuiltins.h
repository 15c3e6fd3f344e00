#pragma once
// The sound built-ins of the scripts: 22 PlaySound, 60 StopSound,
// 116 SetSoundVolume and 117 GetSoundVolume, on one sound manager.

struct KvBuiltinCall;
struct KvSoundManager;

namespace KvSoundBuiltins {

// Serves the audio built-ins on manager (null removes the hook).
void Install(KvSoundManager* manager);
// The hook: one call of an audio built-in.
void Run(KvBuiltinCall* call);

}
