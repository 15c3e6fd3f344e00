// Fixed-point arithmetic, text, trigonometry and the random generator
// against worked values (hand calculation and an exact big-integer model of
// each algorithm).

#include "core/KvFixed.h"

#include "core/KvString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The value is whole + fraction / 2^32, and the fraction adds upwards for negative numbers too. So
// -0.5 is F(-1, 0x80000000) and -2.5 is F(-3, 0x80000000), while F(-2) is exactly -2.
constexpr KvFixed F(i32 whole, u32 fraction = 0) {
    return KvFixed{whole, fraction};
}

std::string Show(KvFixed a) {
    char text[48];
    std::snprintf(text, sizeof(text), "{%d, 0x%08X}", a.whole, a.fraction);
    return text;
}

constexpr KvFixed kUnit = {0, 1};
// Raw value -1: -1 + (2^32 - 1) / 2^32 is -2^-32, the negative number closest to zero.
constexpr KvFixed kMinusUnit = {-1, 0xFFFFFFFF};
// 0.000001 * 2^32 is 4294.97, so the fraction is cut and not rounded up.
constexpr KvFixed kMicro = {0, 4294};             // 0.000001 as read from text
// Raw INT64_MAX; kLeast below is raw INT64_MIN. One unit more than kMost wraps to kLeast.
constexpr KvFixed kMost = {0x7FFFFFFF, 0xFFFFFFFF};
constexpr KvFixed kLeast = {INT32_MIN, 0};

TEST(KvFixedLayout, WholeFirstThenFraction) {
    const KvFixed half = {-1, 0x80000000};
    unsigned char bytes[8];
    std::memcpy(bytes, &half, 8);
    // The whole part -1 gives four 0xFF bytes, then the fraction follows with its low byte first.
    // This is not the memory order of a little-endian i64, so copying the bytes into one would not
    // give the raw value.
    const unsigned char expected[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
    // The whole part forms the upper half: -1 * 2^32 + 2^31 = -2^31.
    EXPECT_EQ(FixedToRaw(half), -(static_cast<i64>(1) << 31));
}

struct BinaryCase {
    KvFixed a, b, result;
};

// The product is worked out on magnitudes, shifted down by 32 bits and then given its sign. A
// result of 0 from two nonzero operands becomes one unit: kMicro squared is 4294 * 4294 =
// 18,438,436 raw, below 2^32, so the shift leaves 0 and the result is kUnit.
TEST(KvFixed, Mul) {
    const BinaryCase kCases[] = {
        {F(1, 0x80000000), F(2, 0x40000000), F(3, 0x60000000)},   // 1.5 * 2.25 = 3.375
        {F(1, 0x80000000), F(-2), F(-3)},                         // 1.5 * -2
        {kMicro, kMicro, kUnit},                                  // too small: one unit
        {FixedNeg(kMicro), kMicro, kMinusUnit},                   // ... of the product's sign
        {kUnit, kUnit, kUnit},
        {F(-1), F(-1), F(1)},
        {F(-1, 0x80000000), F(0, 0x80000000), F(-1, 0xC0000000)}, // -0.5 * 0.5 = -0.25
        {F(0), F(12345, 6789), F(0)},
        {F(12345, 6789), F(0), F(0)},
        {F(65536), F(65536), kUnit},                              // 2^32 wraps to 0, kept as one unit
        {F(65536), F(32768), kLeast},                             // 2^31 wraps to the most negative
        {kLeast, F(1), kLeast},
        {F(3, 0x243F6A88), F(0, 0x0C90FDAA), F(0, 0x277A7993)},   // pi * pi/64 = 0.154212568...
    };
    for (const BinaryCase& c : kCases) {
        EXPECT_EQ(FixedMul(c.a, c.b), c.result) << Show(c.a) << " * " << Show(c.b) << " gave " << Show(FixedMul(c.a, c.b));
    }
}

// The raw dividend is shifted up by 32 bits and divided by the raw divisor, on magnitudes. 1 / 60
// is 2^32 / 60 = 71582788.27, cut to 71582788. Because the sign is applied last, -1 / 3 is the
// exact negative of 1 / 3. Division by zero gives 0, and unlike in Mul a quotient of 0 is not
// raised to one unit.
TEST(KvFixed, Div) {
    const BinaryCase kCases[] = {
        {F(1), F(60), F(0, 71582788)},
        {F(1), F(20), F(0, 214748364)},
        {F(1), F(120), F(0, 35791394)},
        {F(7), F(0), F(0)},
        {F(-5), F(2), F(-3, 0x80000000)},              // -2.5
        {F(1), F(3), F(0, 0x55555555)},
        {F(-1), F(3), F(-1, 0xAAAAAAAB)},              // truncated towards zero
        {F(1), F(-3), F(-1, 0xAAAAAAAB)},
        {F(-1), F(-3), F(0, 0x55555555)},
        {F(0x7FFFFFFF), kUnit, F(0)},                  // the quotient keeps its low 64 bits only
        {F(0, 0x80000000), kUnit, kLeast},              // 2^63 units wrap to the most negative
        {kLeast, F(-1), kLeast},                       // 2^63 wraps to itself
        {F(6), F(0, 0x80000000), F(12)},
    };
    for (const BinaryCase& c : kCases) {
        EXPECT_EQ(FixedDiv(c.a, c.b), c.result) << Show(c.a) << " / " << Show(c.b) << " gave " << Show(FixedDiv(c.a, c.b));
    }
}

// The root in raw units is floor(sqrt(raw * 2^32)). For kUnit that is sqrt(2^32) = 65536, or
// 0x10000. Negative input gives 0 and no error.
TEST(KvFixed, Sqrt) {
    struct Case {
        KvFixed a, root;
    };
    const Case kCases[] = {
        {F(2), F(1, 0x6A09E667)},
        {F(-1), F(0)},
        {kMinusUnit, F(0)},
        {F(0), F(0)},
        {F(4), F(2)},
        {F(0, 0x40000000), F(0, 0x80000000)},      // sqrt(0.25) = 0.5
        {kUnit, F(0, 0x10000)},                    // sqrt(2^-32) = 2^-16
        {kMost, F(46340, 4080269790u)},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(FixedSqrtValue(c.a), c.root) << Show(c.a);
        // Operand and result share one address here, so FixedSqrt has to finish reading its input
        // before it stores the root.
        KvFixed inPlace = c.a;
        FixedSqrt(&inPlace, &inPlace);
        EXPECT_EQ(inPlace, c.root) << "result in its own operand";
    }
}

TEST(KvFixed, AddNegSubCompareWrap) {
    EXPECT_EQ(FixedAdd(kMost, kUnit), kLeast);
    EXPECT_EQ(FixedAdd(F(1, 0x80000000), F(0, 0x80000000)), F(2));
    EXPECT_EQ(FixedNeg(F(1)), F(-1));
    // Negating 0x80000000 gives the same fraction back, and the borrow takes the whole part from 0
    // to -1.
    EXPECT_EQ(FixedNeg(F(0, 0x80000000)), F(-1, 0x80000000));
    EXPECT_EQ(FixedNeg(kLeast), kLeast);
    EXPECT_EQ(FixedNeg(F(0)), F(0));
    KvFixed a = F(1);
    // FixedSub changes its first operand through the pointer, while FixedSubByValue below returns
    // the difference.
    FixedSub(&a, F(0, 0x40000000));
    EXPECT_EQ(a, F(0, 0xC0000000));
    EXPECT_EQ(FixedSubByValue(kLeast, kUnit), kMost);
    EXPECT_EQ(FixedAbs(F(-1, 0x80000000)), F(0, 0x80000000));
    EXPECT_EQ(FixedAbs(F(3, 5)), F(3, 5));
    // The signed whole parts decide first: -1 is less than 0 although its fraction is the largest
    // there is.
    EXPECT_TRUE(FixedLess(kMinusUnit, F(0)));
    EXPECT_TRUE(FixedLess(F(0, 0x7FFFFFFF), F(0, 0x80000000)));   // the fraction compares unsigned
    EXPECT_FALSE(FixedLess(F(2), F(2)));
    EXPECT_TRUE(FixedLessEqual(F(2), F(2)));
    EXPECT_TRUE(FixedLessEqual(kLeast, kMost));
    EXPECT_FALSE(FixedLessEqual(kMost, kLeast));
}

// These are the parser's exact bits, not the nearest fractions. 0.6 * 2^32 rounds to 0x9999999A,
// but "133.6" must give 0x999999B8, 30 units more; one billionth gives 8 units where 4.29 would be
// exact. A minus sign negates the whole value at the end, so "-12.5" becomes -13 + 0.5.
TEST(KvFixed, Parse) {
    struct Case {
        const char16_t* text;
        KvFixed value;
    };
    const Case kCases[] = {
        {u"133.6", F(133, 0x999999B8)},
        {u"0.5", F(0, 0x80000000)},
        {u"0.000000001", F(0, 8)},
        {u"  -12.5", F(-13, 0x80000000)},
        {u"7.", F(7)},
        {u".25", F(0, 0x40000000)},
        {u"1.1234567891", F(1, 530242904)},        // the tenth digit is ignored ...
        {u"1.123456789", F(1, 530242904)},         // ... as this shows
        {u"0.999999999", F(0, 0xFFFFFFF8)},
        {u"-0.25", F(-1, 0xC0000000)},
        {u"+3", F(3)},                             // wcstoul takes the sign
        {u"--5", F(5)},                            // -5 read by wcstoul, negated again
        {u"4294967296.5", F(-2, 0x80000000)},      // whole part overflows to 0xFFFFFFFF = -1: -1 - 0.5
        {u"99999999999", F(-1)},
        {u"\t 3", F(3)},
        {u"12abc.5", F(12, 0x80000000)},           // the '.' may follow anywhere after the number
        {u"abc", F(0)},
        {u"", F(0)},
        {u"-", F(0)},
    };
    for (const Case& c : kCases) {
        const KvFixed got = FixedParse(c.text);
        // A u16string cannot be written to the message stream, so a failing row is identified by
        // its length and the value it gave.
        EXPECT_EQ(got, c.value) << "text '" << std::u16string(c.text).size() << " units' gave " << Show(got);
    }
}

// The size counts the terminator: 5 units hold "1.50" and its zero, 1 unit holds the zero alone.
// Digits past the ninth are dropped but the sign stays, so -2^-32, about -0.00000000023, prints as
// "-0.000000000".
TEST(KvFixed, ToText) {
    struct Case {
        KvFixed value;
        i32 size;
        const char16_t* text;
    };
    const Case kCases[] = {
        {F(1, 0x80000000), 64, u"1.500000000"},
        {F(-1, 0xC0000000), 64, u"-0.250000000"},
        {kMinusUnit, 64, u"-0.000000000"},
        {F(133, 0x999999B8), 64, u"133.600000000"},
        {F(1, 0x80000000), 5, u"1.50"},
        {F(0, 0xFFFFFFFF), 64, u"0.999999987"},
        {F(-3), 64, u"-3.000000000"},
        {kLeast, 64, u"-2147483648.000000000"},   // the most negative number negates to itself
        {kMost, 64, u"2147483647.999999987"},
        {F(1), 2, u"1"},
        {F(1), 1, u""},
    };
    for (const Case& c : kCases) {
        char16_t buffer[64];
        // The filler makes a write beyond the given size visible, as any other unit at
        // buffer[c.size] fails the check below.
        for (char16_t& u : buffer) {
            u = u'#';
        }
        FixedToText(c.value, buffer, c.size);
        EXPECT_TRUE(EqualW(buffer, c.text)) << Show(c.value) << " size " << c.size;
        // A size of 64 is the whole buffer, so there is no unit behind it to look at.
        if (c.size < 64) {
            EXPECT_EQ(buffer[c.size], u'#') << "wrote past its buffer";
        }
    }
    char16_t untouched[2] = {u'#', u'#'};
    // With no room even for the terminator, nothing may be written.
    FixedToText(F(1), untouched, 0);
    EXPECT_EQ(untouched[0], u'#');
}

TEST(KvFixed, SineTableIsTheCommittedFloorOfTheSine) {
    for (int k = 0; k < kSineTableLength; ++k) {
        // sin(pi/2) * 2^32 is 2^32 itself, one more than a u32 can hold. The entry keeps the low
        // 32 bits, which are 0, and is checked apart because converting the exact value to u32
        // would be out of range.
        if (k == 32) {
            EXPECT_EQ(kSineTable[k], 0u);
            continue;
        }
        const long double exact = std::floor(std::sin(static_cast<long double>(k) * 3.14159265358979323846264338327950288L / 64) * 4294967296.0L);
        EXPECT_EQ(kSineTable[k], static_cast<u32>(exact)) << k;
    }
}

// The results are compared bit for bit, approximation error included, so a more accurate formula
// would fail here too. FixedASin and FixedACos give 0 outside -1 to 1. For acos that needs a check
// of its own, since pi/2 - asin(x) with asin(x) = 0 would give pi/2.
TEST(KvFixed, Trigonometry) {
    struct Case {
        KvFixed (*function)(KvFixed);
        const char* name;
        KvFixed x, result;
    };
    // The last atan rows sit on both sides of the change of formula. 46340 squared is
    // 2,147,395,600, below 2^31 = 2,147,483,648, so the direct formula still works; 46341 squared
    // is 2,147,488,281 and no longer fits the whole part.
    const Case kCases[] = {
        // The interpolation's rounding leaves sin(pi/2) one unit below 1.0:
        // pi/2 lies 81 units into segment 32, where the tiny negative slope
        // still costs one unit.
        {FixedSin, "sin", kFixedHalfPi, F(0, 0xFFFFFFFF)},
        {FixedCos, "cos", F(0), F(0, 0xFFFFFFFF)},
        {FixedSin, "sin", F(0, 0x80000000), F(0, 0x7AB5CBB3)},       // 0.479336..., not the true 0.479426
        {FixedSin, "sin", F(-1, 0x80000000), F(-1, 0x854A344D)},     // odd
        {FixedSin, "sin", kFixedPi, F(-1, 0xFFFFFFF9)},              // past pi the sign flips: -7 units
        {FixedSin, "sin", F(0), F(0)},
        {FixedSin, "sin", F(1), F(0, 3613070658u)},
        {FixedTan, "tan", kFixedMinusHalfPi, F(0)},                  // cos is exactly 0 there
        {FixedTan, "tan", F(0), F(0)},
        {FixedASin, "asin", F(1), kFixedHalfPi},
        {FixedASin, "asin", F(-1), kFixedMinusHalfPi},
        {FixedASin, "asin", F(1, 0x80000000), F(0)},
        {FixedASin, "asin", F(1, 1), F(0)},
        {FixedASin, "asin", F(-2, 0xFFFFFFFF), F(0)},
        {FixedASin, "asin", F(0, 0x80000000), F(0, 2249494187u)},    // 0.52375
        {FixedASin, "asin", F(-1, 0x80000000), F(-1, 2045473109u)},
        {FixedASin, "asin", F(0), F(0)},
        {FixedACos, "acos", F(-1), kFixedPi},
        {FixedACos, "acos", F(1), F(0)},
        {FixedACos, "acos", F(1, 0x80000000), F(0)},
        {FixedACos, "acos", F(2), F(0)},
        {FixedACos, "acos", F(0, 0x80000000), F(1, 202057369)},
        {FixedATan, "atan", F(1), F(0, 3373259425u)},
        {FixedATan, "atan", F(0), F(0)},
        // x * x would pass the whole part's range: pi/2 - atan(1/x), not 0.
        {FixedATan, "atan", F(50000), F(1, 2451465623u)},
        {FixedATan, "atan", F(-50000), F(-2, 1843501673)},
        {FixedATan, "atan", F(46341), F(1, 2451458838u)},
        {FixedATan, "atan", kLeast, F(-2, 1843415741)},
        {FixedATan, "atan", F(46340), F(1, 2451551470u)},            // still the direct formula
    };
    for (const Case& c : kCases) {
        const KvFixed got = c.function(c.x);
        EXPECT_EQ(got, c.result) << c.name << Show(c.x) << " gave " << Show(got);
    }
}

TEST(KvFixed, ATanStaysNearAQuarterTurnForLargeArguments) {
    // An independent check in floating point: within 1e-4 of the true value.
    for (i32 whole : {46341, 50000, 100000, 1 << 20, 0x7FFFFFFF}) {
        for (i32 sign : {1, -1}) {
            const KvFixed x = F(whole * sign);
            // The angle stays below 2, so its raw value fits the 53 bits of a double and the
            // conversion loses nothing. The tolerance covers the approximation alone.
            const double got = static_cast<double>(FixedToRaw(FixedATan(x))) / 4294967296.0;
            EXPECT_NEAR(got, std::atan(static_cast<double>(whole) * sign), 1e-4) << whole * sign;
        }
    }
}

TEST(KvFixed, Vectors) {
    // 9 + 16 = 25, whose root is exactly 5; the sign of a component drops out in the square.
    EXPECT_EQ(VectorLength(KvVector{F(3), F(-4)}), F(5));
    EXPECT_EQ(VectorScale(KvVector{F(2), F(-3)}, F(0, 0x80000000)), (KvVector{F(1), F(-2, 0x80000000)}));
    EXPECT_EQ(VectorDivScalar(KvVector{F(1), F(-5)}, F(2)), (KvVector{F(0, 0x80000000), F(-3, 0x80000000)}));
    // A zero divisor gives a zero vector, following FixedDiv's rule for each component.
    EXPECT_EQ(VectorDivScalar(KvVector{F(1), F(1)}, F(0)), (KvVector{F(0), F(0)}));
    // x wraps from the largest to the smallest value with no effect on y.
    EXPECT_EQ(VectorAdd(KvVector{kMost, F(1)}, KvVector{kUnit, F(2)}), (KvVector{kLeast, F(3)}));
    EXPECT_EQ(VectorSub(KvVector{F(1), F(1)}, KvVector{F(0, 0x80000000), F(3)}), (KvVector{F(0, 0x80000000), F(-2)}));
}

// The seed is static and shared by the whole process. Setting it before each test makes the
// expected numbers independent of the test order, and setting it afterwards keeps these draws from
// reaching other tests.
class KvRandomTest : public ::testing::Test {
protected:
    void SetUp() override { KvRandom::seed = KvRandom::kStartSeed; }
    void TearDown() override { KvRandom::seed = KvRandom::kStartSeed; }
};

TEST_F(KvRandomTest, OneStepFromTheStartSeed) {
    EXPECT_EQ(KvRandom::seed, 0xA1B2C3D4u);
    // 25230 is 0x628E, which is bits 16 to 30 of the new seed 0xE28EA347 checked next.
    EXPECT_EQ(KvRandom::Step(), 25230);
    EXPECT_EQ(KvRandom::seed, 0xE28EA347u);
    KvRandom::seed = KvRandom::kStartSeed;
    // The divisor is 15 - 5 = 10, so the upper bound itself is never drawn; 25230 mod 10 is 0,
    // which leaves the minimum.
    EXPECT_EQ(RandomInt(5, 15), 5);                       // 5 + 25230 mod 10
    EXPECT_EQ(KvRandom::seed, 0xE28EA347u);
}

TEST_F(KvRandomTest, EmptyRanges) {
    EXPECT_EQ(RandomInt(5, 5), 5);
    EXPECT_EQ(RandomInt(10, 5), 10);
    // Whether a call steps is part of its contract: an extra or a missing step would shift all the
    // numbers drawn after it from the same seed.
    EXPECT_EQ(KvRandom::seed, KvRandom::kStartSeed) << "an empty integer range does not step";
    EXPECT_EQ(RandomFixed(F(5), F(5)), F(5));
    EXPECT_EQ(KvRandom::seed, 0xE28EA347u) << "an empty fixed range still steps";
}

// 252300 / 32768 needs few enough binary places to fit the 32-bit fraction, so the expected value
// involves no rounding.
TEST_F(KvRandomTest, RandomFixedScalesTheStep) {
    // r = 25230: 5 + 25230 / 32768 * 10 = 12.69958...
    EXPECT_EQ(RandomFixed(F(5), F(15)), F(12, 3004694528u));
}

TEST_F(KvRandomTest, WideRangesDoNotOverflow) {
    // max - min does not fit an i32 (or an i64 for the fixed range).
    EXPECT_EQ(RandomInt(INT32_MIN, INT32_MAX), INT32_MIN + 25230);
    KvRandom::seed = KvRandom::kStartSeed;
    // The range is 2^64 - 1 units wide, and 25230 / 32768 of it is cut to 25230 * 2^49 - 1 units.
    // Adding the minimum of -2^63 gives 1159462912 less one unit, which is {1159462911,
    // 0xFFFFFFFF}.
    EXPECT_EQ(RandomFixed(kLeast, kMost), F(1159462911, 0xFFFFFFFF));
    // A different seed, then a run of steps without resetting it, so the bounds are tried on many
    // draws. The range is 4,000,000,000 wide, more than an i32 holds.
    KvRandom::seed = 12345;
    for (int i = 0; i < 1000; ++i) {
        const i32 v = RandomInt(-2000000000, 2000000000);
        EXPECT_GE(v, -2000000000);
        EXPECT_LT(v, 2000000000);
    }
}

}
