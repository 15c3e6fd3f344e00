#pragma once
// 32.32 fixed-point numbers, the engine's number and time type, with exact
// integer arithmetic (no floating point anywhere), vector helpers,
// table-driven trigonometry and the engine random generator. Replays depend
// on every result here being bit-exact on every machine.

#include "core/KvTypes.h"

#include <cstddef>

// Value = whole + fraction / 2^32. The whole part is stored first, so the
// layout is not that of a little-endian int64; convert with FixedToRaw and
// FixedFromRaw for arithmetic. 1.0 is {1, 0}; -0.5 is {-1, 0x80000000}.
struct KvFixed {
    i32 whole;
    u32 fraction;

    friend bool operator==(const KvFixed&, const KvFixed&) = default;
};
static_assert(sizeof(KvFixed) == 8, "fixed-point number");
static_assert(offsetof(KvFixed, whole) == 0 && offsetof(KvFixed, fraction) == 4, "whole part first");

struct KvVector {
    KvFixed x;
    KvFixed y;

    friend bool operator==(const KvVector&, const KvVector&) = default;
};
static_assert(sizeof(KvVector) == 16, "vector");

struct KvBox {
    KvFixed left;
    KvFixed top;
    KvFixed right;
    KvFixed bottom;

    friend bool operator==(const KvBox&, const KvBox&) = default;
};
static_assert(sizeof(KvBox) == 32, "box");

// Raw value: a signed 64-bit count of 2^-32 units.
constexpr i64 FixedToRaw(KvFixed a) {
    return static_cast<i64>((static_cast<u64>(static_cast<u32>(a.whole)) << 32) | a.fraction);
}
constexpr KvFixed FixedFromRaw(i64 raw) {
    return KvFixed{static_cast<i32>(static_cast<u32>(static_cast<u64>(raw) >> 32)), static_cast<u32>(static_cast<u64>(raw))};
}
constexpr KvFixed FixedFromInt(i32 value) { return KvFixed{value, 0}; }

constexpr KvFixed kFixedZero = {0, 0};
constexpr KvFixed kFixedOne = {1, 0};
constexpr KvFixed kFixedPiOver64 = {0, 0x0C90FDAA};
constexpr KvFixed kFixedHalfPi = {1, 0x921FB544};
constexpr KvFixed kFixedPi = {3, 0x243F6A88};
constexpr KvFixed kFixedMinusHalfPi = {-2, 0x6DE04ABC};

// floor(sin(k * pi / 64) * 2^32) for k = 0..63, except entry 32, which is 0:
// sin(pi / 2) = 1 is the whole part 1 that entry 32 alone carries.
constexpr int kSineTableLength = 64;
extern const u32 kSineTable[kSineTableLength];

// ---- Arithmetic ----
// Sums and differences wrap modulo 2^64.
KvFixed FixedAdd(KvFixed a, KvFixed b);
KvFixed FixedNeg(KvFixed a);
void FixedSub(KvFixed* a, KvFixed b);               // *a -= b
KvFixed FixedSubByValue(KvFixed a, KvFixed b);      // a - b
bool FixedLess(KvFixed a, KvFixed b);
bool FixedLessEqual(KvFixed a, KvFixed b);
KvFixed FixedAbs(KvFixed a);
// floor(|a| * |b| / 2^32) with the sign applied; a non-zero product never
// becomes 0 (the smallest result is one unit of the product's sign).
KvFixed FixedMul(KvFixed a, KvFixed b);
// floor(|a| * 2^32 / |b|) modulo 2^64 with the sign applied; b = 0 gives 0.
KvFixed FixedDiv(KvFixed a, KvFixed b);
// floor(sqrt(raw * 2^32)); a negative argument gives 0. result may be a.
void FixedSqrt(KvFixed* result, const KvFixed* a);
KvFixed FixedSqrtValue(KvFixed a);

// ---- Text ----
// Blanks, an optional '-', a decimal whole part with wcstoul's rules and up
// to nine fraction digits after the first '.' that follows.
KvFixed FixedParse(const char16_t* text);
// "-1.500000000" style: whole part, '.', nine digits of billionths. At most
// size - 1 characters are written, always terminated (size < 2: empty text).
void FixedToText(KvFixed a, char16_t* buffer, i32 size);

// ---- Vectors ----
KvVector VectorAdd(KvVector v, KvVector w);
KvVector VectorSub(KvVector v, KvVector w);
KvVector VectorScale(KvVector v, KvFixed s);
KvVector VectorDivScalar(KvVector v, KvFixed s);
KvFixed VectorLength(KvVector v);

// ---- Trigonometry (radians) ----
KvFixed FixedSin(KvFixed x);
KvFixed FixedCos(KvFixed x);
KvFixed FixedTan(KvFixed x);        // 0 where the cosine is 0
KvFixed FixedASin(KvFixed x);       // 0 outside [-1, 1]
KvFixed FixedACos(KvFixed x);       // 0 outside [-1, 1]
KvFixed FixedATan(KvFixed x);

// ---- Random generator ----
// One engine-wide sequence; the seed is a plain global without a lock.
namespace KvRandom {
constexpr u32 kStartSeed = 0xA1B2C3D4;
extern u32 seed;
// seed = seed * 214013 + 2531011; returns (seed as i32 >> 16) & 0x7FFF, in [0, 32767].
i32 Step();
// Step on a seed of the caller's own; the engine-wide seed is left alone.
i32 StepSeed(u32* seed);
}

// [min, maxExclusive); max <= min returns min without stepping the seed.
i32 RandomInt(i32 min, i32 maxExclusive);
// [min, maxExclusive); always steps the seed once; max <= min returns min.
KvFixed RandomFixed(KvFixed min, KvFixed maxExclusive);
