// 32.32 fixed-point arithmetic, text, vectors, table trigonometry and the
// engine random generator. The target has no 128-bit integer type, so the
// wide products, quotients and roots are built from 64-bit pieces.

#include "core/KvFixed.h"

#include "core/KvString.h"

namespace {

u64 Raw(KvFixed a) {
    return static_cast<u64>(FixedToRaw(a));
}

KvFixed FromRaw(u64 raw) {
    return FixedFromRaw(static_cast<i64>(raw));
}

bool IsNegative(KvFixed a) {
    return a.whole < 0;
}

u64 Magnitude(KvFixed a) {
    return IsNegative(a) ? 0 - Raw(a) : Raw(a);
}

KvFixed Signed(u64 magnitude, bool negative) {
    return FromRaw(negative ? 0 - magnitude : magnitude);
}

// floor(a * b / 2^32) modulo 2^64: the middle 64 bits of the 128-bit product.
u64 MulMiddle(u64 a, u64 b) {
    const u64 a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const u64 b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    return (a1 * b1 << 32) + a0 * b1 + a1 * b0 + (a0 * b0 >> 32);
}

// floor(a * 2^32 / b) modulo 2^64, 0 < b <= 2^63 (a magnitude). a * 2^32 =
// (a / b) * b * 2^32 + (a % b) * 2^32, so the quotient is (a / b) * 2^32 plus
// the 32 bits of (a % b) * 2^32 / b, found by shift and subtract; the
// remainder stays below b, so doubling it never passes 64 bits.
u64 DivWide(u64 a, u64 b) {
    u64 remainder = a % b;
    u64 low = 0;
    for (int i = 0; i < 32; ++i) {
        remainder <<= 1;
        low <<= 1;
        if (remainder >= b) {
            remainder -= b;
            low |= 1;
        }
    }
    return ((a / b) << 32) + low;
}

// floor(sqrt(raw * 2^32)): two bits of the 96-bit radicand per round.
u64 SqrtWide(u64 raw) {
    u64 root = 0;
    u64 remainder = 0;
    for (int i = 47; i >= 0; --i) {
        const u64 pair = i >= 16 ? (raw >> (2 * i - 32)) & 3 : 0;
        remainder = (remainder << 2) | pair;
        const u64 trial = (root << 2) | 1;
        root <<= 1;
        if (remainder >= trial) {
            remainder -= trial;
            root |= 1;
        }
    }
    return root;
}

// Sine table value k as a number: entry 32 is 1.0.
KvFixed SineEntry(int k) {
    return KvFixed{k == 32 ? 1 : 0, kSineTable[k]};
}

u32 Billionths(u32 fraction) {
    u32 sum = 0;
    u32 w = 500000000;
    for (int bit = 31; bit >= 0; --bit) {
        if ((fraction >> bit) & 1) {
            sum += w;
        }
        w /= 2;
    }
    return sum;
}

}

const u32 kSineTable[kSineTableLength] = {
    0x00000000, 0x0C8FB2F8, 0x1917A6BC, 0x259020DD,
    0x31F17078, 0x3E33F2F6, 0x4A5018BB, 0x563E69D6,
    0x61F78A9A, 0x6D744027, 0x78AD74E0, 0x839C3CC9,
    0x8E39D9CD, 0x987FBFE7, 0xA2679928, 0xABEB49A4,
    0xB504F333, 0xBDAEF913, 0xC5E40358, 0xCD9F023F,
    0xD4DB3148, 0xDB941A28, 0xE1C5978C, 0xE76BD7A1,
    0xEC835E79, 0xF1090827, 0xF4FA0AB6, 0xF853F7DC,
    0xFB14BE7F, 0xFD3AABF8, 0xFEC46D1E, 0xFFB10F1B,
    0x00000000, 0xFFB10F1B, 0xFEC46D1E, 0xFD3AABF8,
    0xFB14BE7F, 0xF853F7DC, 0xF4FA0AB6, 0xF1090827,
    0xEC835E79, 0xE76BD7A1, 0xE1C5978C, 0xDB941A28,
    0xD4DB3148, 0xCD9F023F, 0xC5E40358, 0xBDAEF913,
    0xB504F333, 0xABEB49A4, 0xA2679928, 0x987FBFE7,
    0x8E39D9CD, 0x839C3CC9, 0x78AD74E0, 0x6D744027,
    0x61F78A9A, 0x563E69D6, 0x4A5018BB, 0x3E33F2F6,
    0x31F17078, 0x259020DD, 0x1917A6BC, 0x0C8FB2F8,
};

// ---- Arithmetic ----

KvFixed FixedAdd(KvFixed a, KvFixed b) {
    return FromRaw(Raw(a) + Raw(b));
}

KvFixed FixedNeg(KvFixed a) {
    return FromRaw(~Raw(a) + 1);
}

void FixedSub(KvFixed* a, KvFixed b) {
    *a = FromRaw(Raw(*a) - Raw(b));
}

KvFixed FixedSubByValue(KvFixed a, KvFixed b) {
    return FromRaw(Raw(a) - Raw(b));
}

bool FixedLess(KvFixed a, KvFixed b) {
    return FixedToRaw(a) < FixedToRaw(b);
}

bool FixedLessEqual(KvFixed a, KvFixed b) {
    return FixedToRaw(a) <= FixedToRaw(b);
}

KvFixed FixedAbs(KvFixed a) {
    return IsNegative(a) ? FixedNeg(a) : a;
}

KvFixed FixedMul(KvFixed a, KvFixed b) {
    if (Raw(a) == 0 || Raw(b) == 0) {
        return kFixedZero;
    }
    u64 magnitude = MulMiddle(Magnitude(a), Magnitude(b));
    if (magnitude == 0) {
        magnitude = 1;
    }
    return Signed(magnitude, IsNegative(a) != IsNegative(b));
}

KvFixed FixedDiv(KvFixed a, KvFixed b) {
    if (Raw(b) == 0) {
        return kFixedZero;
    }
    return Signed(DivWide(Magnitude(a), Magnitude(b)), IsNegative(a) != IsNegative(b));
}

void FixedSqrt(KvFixed* result, const KvFixed* a) {
    *result = FixedSqrtValue(*a);
}

KvFixed FixedSqrtValue(KvFixed a) {
    if (IsNegative(a)) {
        return kFixedZero;
    }
    return FromRaw(SqrtWide(Raw(a)));
}

// ---- Text ----

KvFixed FixedParse(const char16_t* text) {
    if (text == nullptr) {
        return kFixedZero;
    }
    const char16_t* p = text;
    while (*p == u' ' || *p == u'\t') {
        ++p;
    }
    bool negative = false;
    if (*p == u'-') {
        negative = true;
        ++p;
    }
    const u32 whole = ParseUnsignedW(p, nullptr, 10);

    // Billionths from at most nine digits after the first '.' that follows.
    u32 d = 0;
    const char16_t* point = p;
    while (*point != 0 && *point != u'.') {
        ++point;
    }
    if (*point == u'.' && point[1] != 0) {
        u32 weight = 100000000;
        for (const char16_t* q = point + 1; weight != 0 && *q >= u'0' && *q <= u'9'; ++q) {
            d += static_cast<u32>(*q - u'0') * weight;
            weight /= 10;
        }
    }

    // Binary fraction by halving weights; the dropped remainders make the low
    // bits differ from the nearest fraction, and replays depend on exactly these.
    u32 fraction = 0;
    u32 w = 500000000;
    for (int step = 0; step < 32; ++step) {
        fraction <<= 1;
        if (w != 0 && d >= w) {
            fraction |= 1;
            d -= w;
        }
        w /= 2;
    }

    KvFixed value = {static_cast<i32>(whole), fraction};
    if (static_cast<i32>(whole) < 0) {
        // A whole part read as negative takes the fraction towards minus.
        value = FromRaw((static_cast<u64>(whole) << 32) - fraction);
    }
    return negative ? FixedNeg(value) : value;
}

void FixedToText(KvFixed a, char16_t* buffer, i32 size) {
    char16_t scratch[64];
    const bool negative = IsNegative(a);
    const KvFixed magnitude = negative ? FixedNeg(a) : a;
    // The whole part of the magnitude is printed unsigned, so that the most
    // negative number, whose negation is itself, still reads correctly.
    FormatW(scratch, 64, u"%s%u.%09u", negative ? u"-" : u"", static_cast<u32>(magnitude.whole), Billionths(magnitude.fraction));
    CopyW(buffer, scratch, size);
}

// ---- Vectors ----

KvVector VectorAdd(KvVector v, KvVector w) {
    return KvVector{FixedAdd(v.x, w.x), FixedAdd(v.y, w.y)};
}

KvVector VectorSub(KvVector v, KvVector w) {
    return KvVector{FixedSubByValue(v.x, w.x), FixedSubByValue(v.y, w.y)};
}

KvVector VectorScale(KvVector v, KvFixed s) {
    return KvVector{FixedMul(v.x, s), FixedMul(v.y, s)};
}

KvVector VectorDivScalar(KvVector v, KvFixed s) {
    return KvVector{FixedDiv(v.x, s), FixedDiv(v.y, s)};
}

KvFixed VectorLength(KvVector v) {
    return FixedSqrtValue(FixedAdd(FixedMul(v.x, v.x), FixedMul(v.y, v.y)));
}

// ---- Trigonometry ----

KvFixed FixedSin(KvFixed x) {
    bool negative = IsNegative(x);
    // t = |x| / (pi / 64), taken on the magnitude so that the most negative
    // number is handled like every other.
    const u64 t = DivWide(Magnitude(x), Raw(kFixedPiOver64));
    int segment = static_cast<int>((t >> 32) % 128);
    if (segment >= 64) {
        negative = !negative;
        segment -= 64;
    }
    const KvFixed s0 = SineEntry(segment);
    const KvFixed s1 = SineEntry((segment + 1) % 64);
    const KvFixed within = {0, static_cast<u32>(t)};
    const KvFixed result = FixedAdd(s0, FixedMul(within, FixedSubByValue(s1, s0)));
    return negative ? FixedNeg(result) : result;
}

KvFixed FixedCos(KvFixed x) {
    return FixedSin(FixedAdd(x, kFixedHalfPi));
}

KvFixed FixedTan(KvFixed x) {
    return FixedDiv(FixedSin(x), FixedCos(x));
}

KvFixed FixedASin(KvFixed x) {
    if (x == kFixedOne) {
        return kFixedHalfPi;
    }
    if (x == KvFixed{-1, 0}) {
        return kFixedMinusHalfPi;
    }
    if (x.whole != 0 && x.whole != -1) {
        return kFixedZero;
    }
    const bool negative = IsNegative(x);
    const KvFixed magnitude = FixedAbs(x);   // now in [0, 1)
    int k = 1;
    while (k < 32 && !FixedLess(magnitude, SineEntry(k))) {
        ++k;
    }
    const KvFixed below = SineEntry(k - 1);
    const KvFixed f = FixedDiv(FixedSubByValue(magnitude, below), FixedSubByValue(SineEntry(k), below));
    const KvFixed result = FixedAdd(FixedMul(kFixedPiOver64, FixedFromInt(k - 1)), FixedMul(kFixedPiOver64, f));
    return negative ? FixedNeg(result) : result;
}

KvFixed FixedACos(KvFixed x) {
    if (x.whole == 1) {
        return kFixedZero;
    }
    if (x == KvFixed{-1, 0}) {
        return kFixedPi;
    }
    if (x.whole != 0 && x.whole != -1) {
        return kFixedZero;
    }
    return FixedSubByValue(kFixedHalfPi, FixedASin(x));
}

KvFixed FixedATan(KvFixed x) {
    // x * x + 1 would pass the largest whole part from |x| = 46341 on (and
    // a little before); there atan(x) = +-pi/2 - atan(1 / x), whose argument is small.
    const u64 magnitude = Magnitude(x);
    const bool tooWide = magnitude >= (static_cast<u64>(1) << 48) ||
                         MulMiddle(magnitude, magnitude) >= (static_cast<u64>(1) << 63) - (static_cast<u64>(1) << 32);
    if (tooWide) {
        const KvFixed quarter = IsNegative(x) ? kFixedMinusHalfPi : kFixedHalfPi;
        return FixedSubByValue(quarter, FixedATan(FixedDiv(kFixedOne, x)));
    }
    return FixedASin(FixedDiv(x, FixedSqrtValue(FixedAdd(FixedMul(x, x), kFixedOne))));
}

// ---- Random generator ----

namespace KvRandom {

u32 seed = kStartSeed;

i32 StepSeed(u32* seed) {
    *seed = *seed * 214013u + 2531011u;
    return (static_cast<i32>(*seed) >> 16) & 0x7FFF;
}

i32 Step() {
    return StepSeed(&seed);
}

}

i32 RandomInt(i32 min, i32 maxExclusive) {
    if (maxExclusive <= min) {
        return min;
    }
    // The range is taken unsigned: max - min does not fit an i32 for wide ranges.
    const u32 range = static_cast<u32>(maxExclusive) - static_cast<u32>(min);
    const u32 r = static_cast<u32>(KvRandom::Step());
    return static_cast<i32>(static_cast<u32>(min) + r % range);
}

KvFixed RandomFixed(KvFixed min, KvFixed maxExclusive) {
    const i32 r = KvRandom::Step();
    if (FixedLessEqual(maxExclusive, min)) {
        return min;
    }
    // f = r / 32768 times the span, the span taken unsigned (it can pass the
    // largest positive number) with FixedMul's rounding: a non-zero product
    // keeps at least one unit.
    const KvFixed f = FixedDiv(FixedFromInt(r), FixedFromInt(32768));
    const u64 span = Raw(maxExclusive) - Raw(min);
    u64 product = 0;
    if (Raw(f) != 0) {
        product = MulMiddle(Raw(f), span);
        if (product == 0) {
            product = 1;
        }
    }
    return FromRaw(Raw(min) + product);
}
