// Volumes, attenuation, gain and the ring's refill span.

#include "audio/KvSoundMath.h"

#include <cmath>
#include <cstring>

namespace {

// |volume x multiplier| is kept below 2^15 so that x 256 stays inside 64 bits.
constexpr i64 kMaxProductRaw = static_cast<i64>(1) << 47;

}

KvFixed KvSoundMath::ClampVolume(KvFixed volume) {
    if (volume.whole < 0) {
        return kFixedZero;
    }
    if (FixedLess(kFixedOne, volume)) {
        return kFixedOne;
    }
    return volume;
}

// A master volume of 0.5 gives k = 500 and trunc(1000 ln 0.5) = -693. The lowest step, k = 1,
// gives -6907; k = 0 is caught before the logarithm, which has no finite value there.
i32 KvSoundMath::Attenuation(KvFixed master) {
    const i32 k = FixedMul(master, FixedFromInt(1000)).whole;
    if (k < 1) {
        return kSilence;
    }
    if (k >= 1000) {
        return 0;
    }
    return static_cast<i32>(std::trunc(1000.0 * std::log(static_cast<double>(k) / 1000.0)));
}

i32 KvSoundMath::Gain(KvFixed volume, KvFixed multiplier) {
    i64 raw = FixedToRaw(FixedMul(volume, multiplier));
    // At the limit 2^47 x 256 is 2^55, and the resulting gain of 8388608 still fits an i32. In the
    // normal range, a product of one third gives 85.33, rounded to 85.
    if (raw > kMaxProductRaw) {
        raw = kMaxProductRaw;
    } else if (raw < -kMaxProductRaw) {
        raw = -kMaxProductRaw;
    }
    // floor(x + 1/2) is the whole part plus 1 when the fraction is at least one half.
    return static_cast<i32>((raw * 256 + (static_cast<i64>(1) << 31)) >> 32);
}

void KvSoundMath::ApplyGain(u8* samples, u32 count, i32 gain) {
    if (gain == kUnityGain) {
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        u8* at = samples + 2 * i;
        const i16 s = static_cast<i16>(at[0] | (at[1] << 8));
        // The product needs 64 bits because gains can run into the millions. The shift rounds
        // down, so -1 at gain 128 stays -1.
        i64 scaled = (static_cast<i64>(s) * gain) >> 8;
        if (scaled > 32767) {
            scaled = 32767;
        } else if (scaled < -32768) {
            scaled = -32768;
        }
        const u16 bits = static_cast<u16>(static_cast<i16>(scaled));
        at[0] = static_cast<u8>(bits & 0xFF);
        at[1] = static_cast<u8>(bits >> 8);
    }
}

u32 KvSoundMath::RefillBytes(u32 play, u32 write, u32 written, u32 size) {
    // The span being played does not wrap here, so the free space may. With size 1000, play 200,
    // write 300 and written 700, 300 bytes remain to the end plus 200 from the start: 500.
    if (play < write) {
        if (written < play) {
            return play - written;
        }
        if (written >= write) {
            return size - written + play;
        }
        return 0;
    }
    // Here the span being played wraps past the end, leaving only write up to play. With play 900,
    // write 100 and written 300 that is 600 bytes; a written position of 950 gives 0.
    if (play > write) {
        return written >= write && written < play ? play - written : 0;
    }
    return 0;
}
