// The wide arithmetic of the fixed-point maths, built for a 64-bit host
// where unsigned __int128 exists, against that 128-bit arithmetic over many
// random and boundary operands. The target build has no 128-bit type, so
// the library computes these from 64-bit pieces.

#include "core/KvFixed.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

static_assert(sizeof(void*) == 8, "this oracle runs in a 64-bit build");

namespace {

using u128 = unsigned __int128;

u64 Magnitude(i64 raw) {
    return raw < 0 ? 0 - static_cast<u64>(raw) : static_cast<u64>(raw);
}

i64 Apply(u64 magnitude, bool negative) {
    return static_cast<i64>(negative ? 0 - magnitude : magnitude);
}

i64 OracleMul(i64 a, i64 b) {
    if (a == 0 || b == 0) {
        return 0;
    }
    u64 m = static_cast<u64>((static_cast<u128>(Magnitude(a)) * Magnitude(b)) >> 32);
    if (m == 0) {
        m = 1;
    }
    return Apply(m, (a < 0) != (b < 0));
}

i64 OracleDiv(i64 a, i64 b) {
    if (b == 0) {
        return 0;
    }
    const u64 m = static_cast<u64>((static_cast<u128>(Magnitude(a)) << 32) / Magnitude(b));
    return Apply(m, (a < 0) != (b < 0));
}

// floor(sqrt(n)) of a 96-bit n by Newton's method on 128-bit integers.
i64 OracleSqrt(i64 a) {
    if (a < 0) {
        return 0;
    }
    const u128 n = static_cast<u128>(a) << 32;
    if (n == 0) {
        return 0;
    }
    u128 x = n;
    u128 y = (x + 1) / 2;
    while (y < x) {
        x = y;
        y = (x + n / x) / 2;
    }
    return static_cast<i64>(x);
}

std::vector<i64> Operands() {
    std::vector<i64> values = {0, 1, -1, 2, -2, INT64_MAX, INT64_MIN, INT64_MIN + 1, 1ll << 32, -(1ll << 32),
                               (1ll << 32) - 1, (1ll << 32) + 1, 0x00000000FFFFFFFFll, 0x7FFFFFFF00000000ll, INT64_MIN + 0x100000000ll};
    for (int bit = 0; bit < 64; ++bit) {
        const u64 p = static_cast<u64>(1) << bit;
        values.push_back(static_cast<i64>(p));
        values.push_back(static_cast<i64>(p - 1));
        values.push_back(static_cast<i64>(0 - p));
    }
    std::mt19937_64 rng(0x5EEDF00Dull);
    for (int i = 0; i < 600; ++i) {
        const u64 r = rng();
        const int width = static_cast<int>(rng() % 64) + 1;   // magnitudes of every size
        const u64 masked = width == 64 ? r : r & ((static_cast<u64>(1) << width) - 1);
        values.push_back(static_cast<i64>(rng() % 2 ? masked : 0 - masked));
    }
    return values;
}

TEST(KvFixedOracle, MulDivAndSqrtAgreeWith128BitArithmetic) {
    const std::vector<i64> values = Operands();
    long checked = 0;
    for (i64 a : values) {
        const KvFixed fa = FixedFromRaw(a);
        ASSERT_EQ(FixedToRaw(FixedSqrtValue(fa)), OracleSqrt(a)) << "sqrt " << a;
        for (i64 b : values) {
            const KvFixed fb = FixedFromRaw(b);
            ASSERT_EQ(FixedToRaw(FixedMul(fa, fb)), OracleMul(a, b)) << a << " * " << b;
            ASSERT_EQ(FixedToRaw(FixedDiv(fa, fb)), OracleDiv(a, b)) << a << " / " << b;
            ++checked;
        }
    }
    EXPECT_GT(checked, 500000);
}

}
