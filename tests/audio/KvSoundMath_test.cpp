// Volumes, the master volume's attenuation, the sample gain and the ring's
// refill span, against hand-worked values.

#include "audio/KvSoundMath.h"

#include <gtest/gtest.h>

namespace {

// Each case gives the master volume and the attenuation expected for it. The results follow from
// k, the volume in whole thousandths cut downwards: k of 1 or more gives 1000 ln(k / 1000) cut
// toward zero, and k = 0 gives the fixed floor of -10000, since the logarithm of 0 has no value.
struct AttenuationCase {
    // A fixed-point value is whole + fraction / 2^32, so {0, 0xC0000000} is 0.75.
    KvFixed master;
    i32 attenuation;
    const char* what;
};
// Two neighbouring fractions pin the edge of silence: 4294967 * 1000 is just under 2^32 and gives
// k = 0, while 4294968 * 1000 is just over it and gives k = 1.
const AttenuationCase kAttenuation[] = {
    {{1, 0}, 0, "100 %"},
    {{0, 0xC0000000}, -287, "75 %: 1000 ln 0.75 = -287.68"},
    {{0, 0x80000000}, -693, "50 %: -693.15"},
    {{0, 0x40000000}, -1386, "25 %: -1386.29"},
    {{0, 0}, -10000, "mute"},
    {{0, 2147484}, -10000, "0.0005: k = 0 is silence"},
    {{0, 4294967}, -10000, "just below 0.001: k = 0"},
    {{0, 4294968}, -6907, "just above 0.001: k = 1, 1000 ln 0.001 = -6907.76"},
    {{0, 0xFFBE76C9}, -1, "0.999: k = 999, 1000 ln 0.999 = -1.0005, toward zero"},
};

TEST(SoundMath, MasterVolumeBecomesTheBuffersAttenuation) {
    for (const AttenuationCase& c : kAttenuation) {
        EXPECT_EQ(KvSoundMath::Attenuation(c.master), c.attenuation) << c.what;
    }
}

// The gain counts in 256ths, so 256 leaves a sample as it is.
struct GainCase {
    KvFixed volume;
    KvFixed multiplier;
    i32 gain;
    const char* what;
};
// The rounding cases sit on 1/512, which times 256 is exactly one half. {-1, 0xFF800000} is
// -1/512, and -0.5 goes up to 0, not away from zero to -1.
const GainCase kGain[] = {
    {{1, 0}, {1, 0}, 256, "unity"},
    {{0, 0x80000000}, {1, 0}, 128, "half"},
    {{0, 0x55555555}, {1, 0}, 85, "a third: 85.33"},
    {{0, 0x80000000}, {0, 0x80000000}, 64, "both halve"},
    {{1, 0}, {2, 0}, 512, "multiplier 2"},
    {{0, 0}, {5, 0}, 0, "volume 0"},
    {{1, 0}, {0, 0x00800000}, 1, "exactly one half rounds up"},
    {{1, 0}, {0, 0x007FFFFF}, 0, "just below one half rounds down"},
    {{1, 0}, {-1, 0}, -256, "negative multiplier"},
    {{1, 0}, {-1, 0xFF800000}, 0, "-0.5 rounds up to 0"},
    {{1, 0}, {100000, 0}, 32768 * 256, "a huge multiplier counts as 32768"},
};

TEST(SoundMath, GainIsVolumeTimesMultiplierTimes256RoundedHalfUp) {
    for (const GainCase& c : kGain) {
        EXPECT_EQ(KvSoundMath::Gain(c.volume, c.multiplier), c.gain) << c.what;
    }
}

struct SampleCase {
    i16 sample;
    i32 gain;
    i16 result;
};
// The product is shifted right by 8 and then clamped: -3 * 128 = -384, which gives -2 where a
// division would give -1.
const SampleCase kSamples[] = {
    {-3, 128, -2},            // -1.5 rounds toward minus infinity
    {3, 128, 1},
    {30000, 512, 32767},      // clamped
    {-30000, 512, -32768},
    {1000, 256, 1000},
    {-32768, 255, -32640},
    {32767, 85, 10879},       // 10879.66
    {-1, 1, -1},
    {12345, 0, 0},
    {100, -256, -100},
};

TEST(SoundMath, GainScalesSamplesWithAnArithmeticShiftAndClamps) {
    for (const SampleCase& c : kSamples) {
        // One little-endian sample, followed by two guard bytes that a count taken as two samples
        // would change.
        u8 bytes[4] = {static_cast<u8>(c.sample & 0xFF), static_cast<u8>((c.sample >> 8) & 0xFF), 0x34, 0x12};
        KvSoundMath::ApplyGain(bytes, 1, c.gain);
        EXPECT_EQ(static_cast<i16>(bytes[0] | (bytes[1] << 8)), c.result) << c.sample << " x " << c.gain;
        EXPECT_EQ(bytes[2], 0x34) << "only the samples asked for";
        EXPECT_EQ(bytes[3], 0x12);
    }
}

// The sign lies in the whole part alone, so {-1, 0xFFFFFFFF} is -1 / 2^32 and must become 0
// although its fraction is nearly one.
TEST(SoundMath, VolumesAreClampedToZeroAndOne) {
    const struct {
        KvFixed in, out;
    } cases[] = {
        {{1, 0x80000000}, {1, 0}},       // 1.5
        {{1, 1}, {1, 0}},                // just above 1.0
        {{1, 0}, {1, 0}},
        {{0, 0x4CCCCCCC}, {0, 0x4CCCCCCC}},
        {{0, 0}, {0, 0}},
        {{-1, 0x80000000}, {0, 0}},      // -0.5
        {{-1, 0xFFFFFFFF}, {0, 0}},      // the smallest negative value
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KvSoundMath::ClampVolume(c.in), c.out) << c.in.whole << " " << c.in.fraction;
    }
}

struct RefillCase {
    u32 play, write, written;
    u32 bytes;
    const char* what;
};
// Offsets in a ring of 1000 bytes. The span runs from the written position forward to the play
// cursor: written 800 and play 400 give 200 + 400 = 600. Inside the span from play to write the
// answer is 0, and equal cursors also give 0, whatever the written position.
const RefillCase kRefill[] = {
    {400, 600, 100, 300, "P < W, written before the play cursor"},
    {400, 600, 800, 600, "P < W, written after the write cursor: wraps"},
    {400, 600, 600, 800, "P < W, written at the write cursor"},
    {400, 600, 400, 0, "P < W, written at the play cursor"},
    {400, 600, 500, 0, "P < W, inside the playing span"},
    {900, 100, 300, 600, "P > W, written between them"},
    {900, 100, 100, 800, "P > W, written at the write cursor"},
    {900, 100, 50, 0, "P > W, inside the playing span before W"},
    {900, 100, 950, 0, "P > W, inside the playing span after P"},
    {900, 100, 900, 0, "P > W, written at the play cursor"},
    {500, 500, 100, 0, "P = W"},
};

TEST(SoundMath, TheRefillReachesThePlayCursorButNeverThePlayingSpan) {
    for (const RefillCase& c : kRefill) {
        EXPECT_EQ(KvSoundMath::RefillBytes(c.play, c.write, c.written, 1000), c.bytes) << c.what;
    }
}

}
