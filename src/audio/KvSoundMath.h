#pragma once
// The arithmetic of sound playback: volumes, the master volume as buffer
// attenuation, the sample gain and the refill span of a streaming ring.

#include "core/KvFixed.h"
#include "core/KvTypes.h"

namespace KvSoundMath {

// DirectSound's attenuation of silence, in hundredths of a decibel.
constexpr i32 kSilence = -10000;
// The gain that leaves samples unchanged.
constexpr i32 kUnityGain = 256;

// A volume in [0, 1]: a negative whole part gives 0, anything above 1.0 gives 1.0.
KvFixed ClampVolume(KvFixed volume);

// The buffer attenuation of a master volume: with k the whole part of
// master x 1000, trunc(1000 ln(k / 1000)) for k >= 1, silence below.
i32 Attenuation(KvFixed master);

// volume x multiplier x 256, rounded half up (the whole part, plus 1 when the
// fraction is at least one half). Multipliers beyond +-32768 count as that.
i32 Gain(KvFixed volume, KvFixed multiplier);

// Every 16-bit little-endian sample s of count samples becomes (s x gain) >> 8
// (arithmetic shift), clamped to -32768 ... 32767.
void ApplyGain(u8* samples, u32 count, i32 gain);

// The bytes a streaming ring of size bytes can take from the written
// position up to the play cursor, never reaching into the span from the play
// cursor to the write cursor that the device is playing.
u32 RefillBytes(u32 play, u32 write, u32 written, u32 size);

}
