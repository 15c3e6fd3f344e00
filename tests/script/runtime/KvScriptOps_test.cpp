// Opcode semantics, run through hand-assembled units. Expected values are
// worked by hand (32-bit two's complement, 32.32 fixed point in 2^-32 units).

#include <climits>

#include "script/runtime/VmTestEnv.h"

namespace {

using T = KvScriptType;
using Op = KvOpcode;

// These are the raw operator bytes that the Compare instructions take as their last operand. The
// tests also pass bytes outside this set, such as 16 and 0, to show that an unknown operator
// leaves the destination register alone.
constexpr u8 kLess = 14, kGreater = 15, kLessEqual = 20, kGreaterEqual = 21, kEqual = 22, kNotEqual = 23;

// The value is whole + fraction / 2^32. The fraction is unsigned and adds upwards, so a negative
// number carries its floor in the whole word: -2.5 is F(-3, 0x80000000u), that is -3 + 0.5.
constexpr KvFixed F(i32 whole, u32 fraction = 0) {
    return KvFixed{whole, fraction};
}

constexpr KvFixed kHalf = {0, 0x80000000u};
constexpr KvFixed kMinusHalf = {-1, 0x80000000u};
// -1 + 0.75. It shares its whole word with kMinusHalf, which lets the comparison test force a
// decision on the fractions.
constexpr KvFixed kMinusQuarter = {-1, 0xC0000000u};
constexpr KvFixed kMinusOneAndHalf = {-2, 0x80000000u};

// The four-letter prefix is part of the text the tests compare with the log, so it must be changed
// together with the runtime's message or not at all.
const std::u16string kDivisionByZero = u"EROR:division by zero";

// r2 := r0 op r1, returned as an int.
struct IntCase {
    Op op;
    i32 a, b, result;
    // When set, the run must log the division error as well as give the result, which is 0 in such
    // rows. When clear, the log must stay empty.
    bool divisionByZero;
};

// Adds nothing to VmTest; it only gives these tests a suite name of their own.
class OpsTest : public VmTest {};

// Division truncates towards zero and the remainder takes the sign of the dividend: -7 / 2 is -3,
// and -7 - (-3 * 2) leaves -1. INT_MIN / -1 is undefined in C++ and faults on some processors, so
// an implementation can't hand those operands straight to the host's division; the rows pin the
// wrapped quotient and a remainder of 0.
TEST_F(OpsTest, IntegerArithmeticWrapsAndNeverTraps) {
    const IntCase cases[] = {
        {Op::DivInt, 7, -2, -3, false},
        {Op::DivInt, -7, 2, -3, false},
        {Op::ModInt, 7, -2, 1, false},
        {Op::ModInt, -7, 2, -1, false},
        {Op::DivInt, 5, 0, 0, true},
        {Op::ModInt, 5, 0, 0, true},
        {Op::DivInt, INT_MIN, -1, INT_MIN, false},     // the quotient 2^31 wraps
        {Op::ModInt, INT_MIN, -1, 0, false},
        {Op::DivInt, INT_MIN, 1, INT_MIN, false},
        {Op::AddInt, INT_MAX, 1, INT_MIN, false},
        {Op::SubInt, INT_MIN, 1, INT_MAX, false},
        {Op::MulInt, 65536, 65536, 0, false},
        {Op::MulInt, INT_MIN, -1, INT_MIN, false},
        {Op::MulInt, 46341, 46341, -2147479015, false}, // 2147488281 - 2^32
        {Op::ShiftLeft, 1, 33, 2, false},                // count 33 & 31 = 1
        {Op::ShiftLeft, 1, -1, INT_MIN, false},          // count -1 & 31 = 31
        {Op::ShiftLeft, -1, 4, -16, false},
        {Op::ShiftRight, -8, 1, -4, false},
        {Op::ShiftRight, -1, 31, -1, false},
        {Op::ShiftRight, INT_MIN, 32, INT_MIN, false},   // count 0
        {Op::BitAnd, 0x0F0F, 0x00FF, 0x000F, false},
        {Op::BitOr, 0x0F00, 0x00F0, 0x0FF0, false},
        {Op::BitXor, -1, 0x0F0F0F0F, static_cast<i32>(0xF0F0F0F0u), false},
        {Op::LogicalAnd, 2, 3, 1, false},
        {Op::LogicalAnd, 0, 3, 0, false},
        {Op::LogicalOr, 0, 0, 0, false},
        {Op::LogicalOr, 0, -5, 1, false},
    };
    // Each row builds a unit of its own, so registers and constants of one case can't influence
    // the next.
    for (const IntCase& c : cases) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 2);
        a.LoadInt(0, c.a);
        a.LoadInt(1, c.b);
        a.Binary(c.op, 2, R(0), R(1));
        a.SetResult(2);
        a.Stop();
        EXPECT_EQ(RunInt(a), c.result) << kOpcodeInfo[static_cast<u8>(c.op)].name << " " << c.a << ", " << c.b;
        // The empty expectation matters as much as the other one: it catches a row that gives the
        // right number but logs an error on the way, for example INT_MIN / -1 being treated like a
        // division by zero.
        if (c.divisionByZero) ExpectLog({kDivisionByZero});
        else ExpectLog({});
    }
}

// Negating INT_MIN wraps back to INT_MIN, since inverting 0x80000000 and adding 1 gives 0x80000000
// again. The logical operations reduce their input to exactly 0 or 1: ToBool turns -3 into 1,
// where a plain copy would return -3.
TEST_F(OpsTest, IntegerUnaryOperations) {
    const struct {
        Op op;
        i32 a, result;
    } cases[] = {
        {Op::NegInt, 5, -5},
        {Op::NegInt, INT_MIN, INT_MIN},
        {Op::BitNot, 0, -1},
        {Op::BitNot, 0x7FFFFFFF, INT_MIN},
        {Op::LogicalNot, 0, 1},
        {Op::LogicalNot, 7, 0},
        {Op::ToBool, -3, 1},
        {Op::ToBool, 0, 0},
    };
    for (const auto& c : cases) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 1);
        a.LoadInt(0, c.a);
        a.Unary(c.op, 1, R(0));
        a.SetResult(1);
        a.Stop();
        EXPECT_EQ(RunInt(a), c.result) << kOpcodeInfo[static_cast<u8>(c.op)].name << " " << c.a;
    }
}

// The immediate is a signed byte and must be sign-extended before the addition: 0 + (-128) has to
// give -128, where a zero-extended byte would give +128. The register is both source and
// destination, so it is also the one returned.
TEST_F(OpsTest, AddImmediateInPlace) {
    const struct {
        i32 start;
        i8 k;
        i32 result;
    } cases[] = {{5, 1, 6}, {5, -1, 4}, {INT_MAX, 1, INT_MIN}, {INT_MIN, -1, INT_MAX}, {0, -128, -128}};
    for (const auto& c : cases) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 0);
        a.LoadInt(0, c.start);
        a.AddImmediate(R(0), c.k);
        a.SetResult(0);
        a.Stop();
        // The cast makes the message print k as a number; streamed as an i8 it would appear as a
        // character.
        EXPECT_EQ(RunInt(a), c.result) << c.start << " + " << int(c.k);
    }
}

struct FixedCase {
    Op op;
    KvFixed a, b, result;
    bool divisionByZero;
};

// Sums and differences work on the number as one 64-bit value, so a carry out of the fraction
// reaches the whole word. Quotients drop what lies below one unit: 1 / 60 is 2^32 / 60 =
// 71582788.27 units, kept as 71582788. Dividing 7 by the smallest unit also yields 0, but through
// wrapping, so that row expects no error in the log.
TEST_F(OpsTest, FixedPointArithmetic) {
    const FixedCase cases[] = {
        {Op::AddFloat, F(1, 0x80000000u), F(2, 0x80000000u), F(4), false},           // 1.5 + 2.5
        {Op::AddFloat, F(INT_MAX, 0xFFFFFFFFu), F(0, 1), F(INT_MIN), false},          // wraps modulo 2^64
        {Op::SubFloat, F(1), kHalf, kHalf, false},
        {Op::SubFloat, F(0), F(0, 1), F(-1, 0xFFFFFFFFu), false},                     // -2^-32
        {Op::MulFloat, F(1, 0x80000000u), F(2, 0x40000000u), F(3, 0x60000000u), false}, // 1.5 * 2.25 = 3.375
        {Op::MulFloat, F(0, 1), F(0, 1), F(0, 1), false},                             // never rounds to 0
        {Op::MulFloat, kMinusHalf, F(2), F(-1), false},
        {Op::DivFloat, F(1), F(60), F(0, 71582788), false},
        {Op::DivFloat, F(-5), F(2), F(-3, 0x80000000u), false},                       // -2.5
        {Op::DivFloat, F(7), F(0), F(0), true},
        {Op::DivFloat, F(7), F(0, 1), F(7 * 0), false},                               // 7 * 2^64 / 2^32 wraps to 0
    };
    for (const FixedCase& c : cases) {
        KvTestAssembler a;
        a.SetReturn(T::Float, 2);
        a.LoadFloat(0, c.a);
        a.LoadFloat(1, c.b);
        a.Binary(c.op, 2, R(0), R(1));
        a.SetResult(2);
        a.Stop();
        const KvFixed r = RunFixed(a);
        EXPECT_EQ(r, c.result) << kOpcodeInfo[static_cast<u8>(c.op)].name << " gave {" << r.whole << ", " << r.fraction
                               << "}";
        if (c.divisionByZero) ExpectLog({kDivisionByZero});
        else ExpectLog({});
    }
}

// Negation has to treat both words as one number. For 0.5 = {0, 0x80000000}, negating each word
// separately would return the same pair, while the 64-bit negation borrows from the whole word and
// gives {-1, 0x80000000}.
TEST_F(OpsTest, FixedPointNegationAndConversions) {
    const struct {
        Op op;
        KvFixed a, result;
    } cases[] = {
        {Op::NegFloat, kHalf, kMinusHalf},
        {Op::NegFloat, F(0), F(0)},
        {Op::NegFloat, F(INT_MIN), F(INT_MIN)},
    };
    for (const auto& c : cases) {
        KvTestAssembler a;
        a.SetReturn(T::Float, 1);
        a.LoadFloat(0, c.a);
        a.Unary(c.op, 1, R(0));
        a.SetResult(1);
        a.Stop();
        EXPECT_EQ(RunFixed(a), c.result);
    }
    // Conversion to int rounds down, not towards zero: -1.5 is stored as {-2, 0x80000000} and
    // becomes -2, and even -2^-32 becomes -1. This equals taking the whole word as it stands.
    const struct {
        KvFixed a;
        i32 result;
    } floors[] = {{kMinusOneAndHalf, -2}, {F(2, 0xC0000000u), 2}, {F(0, 1), 0}, {F(-1, 0xFFFFFFFFu), -1}};
    for (const auto& c : floors) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 1);
        a.LoadFloat(0, c.a);
        a.Unary(Op::FloatToInt, 1, R(0));
        a.SetResult(1);
        a.Stop();
        EXPECT_EQ(RunInt(a), c.result);
    }
    // The way back from int to float is exact: the int becomes the whole word and the fraction is
    // 0, for negative numbers too.
    KvTestAssembler a;
    a.SetReturn(T::Float, 1);
    a.LoadInt(0, -3);
    a.Unary(Op::IntToFloat, 1, R(0));
    a.SetResult(1);
    a.Stop();
    EXPECT_EQ(RunFixed(a), F(-3));
}

// A vector fills two consecutive registers, x then y. The operands therefore start at r0 and r2
// and the result at r4, which keeps all three apart. Dividing by a zero float gives the zero
// vector and a single error line, not one line for each component.
TEST_F(OpsTest, VectorArithmetic) {
    const struct {
        Op op;
        KvVector v;
        KvFixed s;          // the float operand of ScaleVector and DivVector
        KvVector w;         // the vector operand of AddVector and SubVector
        KvVector result;
        bool divisionByZero;
    } cases[] = {
        {Op::AddVector, {F(1), F(2)}, F(0), {kHalf, F(-3)}, {F(1, 0x80000000u), F(-1)}, false},
        {Op::SubVector, {F(1), F(2)}, F(0), {kHalf, F(-3)}, {kHalf, F(5)}, false},
        {Op::ScaleVector, {F(1), F(2)}, F(1, 0x80000000u), {}, {F(1, 0x80000000u), F(3)}, false},
        {Op::DivVector, {F(3), F(4)}, F(2), {}, {F(1, 0x80000000u), F(2)}, false},
        {Op::DivVector, {F(3), F(4)}, F(0), {}, {F(0), F(0)}, true},
    };
    for (const auto& c : cases) {
        KvTestAssembler a;
        a.SetReturn(T::Vector, 4);
        a.LoadVector(0, c.v.x, c.v.y);
        // The scaling operations take a float in r2 alone; the other two need a whole vector in r2
        // and r3. The field of the row that the operation doesn't use is never loaded.
        const bool withFloat = c.op == Op::ScaleVector || c.op == Op::DivVector;
        if (withFloat) a.LoadFloat(2, c.s);
        else a.LoadVector(2, c.w.x, c.w.y);
        a.Binary(c.op, 4, R(0), R(2));
        a.SetResult(4);
        a.Stop();
        // A vector result needs two slots. A buffer of one slot would be overrun when y is stored.
        u8 result[2 * kScriptSlotBytes] = {};
        Run(a.Finish(), nullptr, nullptr, result);
        EXPECT_EQ(KvSlot::Vector(result), c.result) << kOpcodeInfo[static_cast<u8>(c.op)].name;
        if (c.divisionByZero) ExpectLog({kDivisionByZero});
        else ExpectLog({});
    }
}

// The rule number picks the conversion, and the order of the argument paths decides which
// component each value lands in: rule 1 takes float then int, rule 2 int then float. With 1.5 and
// 2 they give (1.5, 2) and (2, 1.5).
TEST_F(OpsTest, CastRulesToNumbers) {
    struct CastCase {
        u8 rule;
        KvFixed f;          // float argument where the rule takes one
        i32 i;              // int argument where the rule takes one
        T resultType;
        KvVector result;    // int results in x.whole, float results in x
    };
    const CastCase cases[] = {
        {0, kMinusOneAndHalf, 0, T::Int, {F(-2), F(0)}},
        {0, F(2, 0xFFFFFFFFu), 0, T::Int, {F(2), F(0)}},
        {1, F(1, 0x80000000u), 2, T::Vector, {F(1, 0x80000000u), F(2)}},
        {2, F(1, 0x80000000u), 2, T::Vector, {F(2), F(1, 0x80000000u)}},
        {3, kMinusHalf, 0, T::Vector, {kMinusHalf, kMinusHalf}},
        {4, F(0), -7, T::Vector, {F(-7), F(-7)}},
        {8, F(0), -7, T::Float, {F(-7), F(0)}},
    };
    for (const CastCase& c : cases) {
        KvTestAssembler a;
        a.SetReturn(c.resultType, 4);
        // Both registers are loaded for each rule, whether it reads them or not, so the switch
        // below only has to choose the paths.
        a.LoadFloat(0, c.f);
        a.LoadInt(1, c.i);
        std::vector<KvAsmPath> args;
        // Rules 3 and 4 fill both components from one value, yet they still take two paths, here
        // the same register twice. With a single path rule 3 writes nothing, as
        // UnknownCastRuleAndMissingArgumentsWriteNothing shows.
        switch (c.rule) {
        case 0: args = {R(0)}; break;
        case 1: args = {R(0), R(1)}; break;
        case 2: args = {R(1), R(0)}; break;
        case 3: args = {R(0), R(0)}; break;
        case 4: args = {R(1), R(1)}; break;
        case 8: args = {R(1)}; break;
        }
        a.Cast(4, c.rule, args);
        a.SetResult(4);
        a.Stop();
        // Sized for the largest result type used in this test, four slots, so it holds an int, a
        // float or a vector alike.
        u8 result[4 * kScriptSlotBytes] = {};
        Run(a.Finish(), nullptr, nullptr, result);
        // The buffer is read according to the return type. An int lies in the first word, so it is
        // compared with x.whole alone: -1.5 under rule 0 must read back as the int -2.
        if (c.resultType == T::Int) EXPECT_EQ(KvSlot::Int(result), c.result.x.whole) << "rule " << int(c.rule);
        else if (c.resultType == T::Float) EXPECT_EQ(KvSlot::Fixed(result), c.result.x) << "rule " << int(c.rule);
        else EXPECT_EQ(KvSlot::Vector(result), c.result) << "rule " << int(c.rule);
    }

    // Rule 5: a vector to the box one unit wide and high.
    KvTestAssembler a;
    a.SetReturn(T::Box, 2);
    a.LoadVector(0, F(3), F(4));
    a.Cast(2, 5, {R(0)});
    a.SetResult(2);
    a.Stop();
    u8 box[4 * kScriptSlotBytes] = {};
    Run(a.Finish(), nullptr, nullptr, box);
    // The box keeps the point (3, 4) as its first two numbers and adds one to each for the last
    // two: 3 + 1 = 4 and 4 + 1 = 5.
    EXPECT_EQ(KvSlot::Box(box), (KvBox{F(3), F(4), F(4), F(5)}));
}

// Floats print with nine decimals. The sign survives even when the digits vanish: -2^-32 is about
// -0.00000000023, which shows as -0.000000000. In the other direction, reading an int skips a
// leading blank, accepts a sign, stops at the first character that isn't a digit and gives 0 when
// there are no digits.
TEST_F(OpsTest, CastRulesWithText) {
    const struct {
        u8 rule;
        KvFixed f;
        i32 i;
        const char16_t* text;
    } toText[] = {
        {6, kMinusQuarter, 0, u"-0.250000000"},
        {6, F(1, 0x80000000u), 0, u"1.500000000"},
        {6, F(-1, 0xFFFFFFFFu), 0, u"-0.000000000"},
        {7, F(0), INT_MIN, u"-2147483648"},
        {7, F(0), 42, u"42"},
    };
    for (const auto& c : toText) {
        KvTestAssembler a;
        a.SetReturn(T::String, 2);
        // A string register needs its object before anything is written to it. It is released only
        // after SetResult, because the text must still be there when the result is taken.
        a.NewValue(2, T::String);
        a.LoadFloat(0, c.f);
        a.LoadInt(1, c.i);
        a.Cast(2, c.rule, {c.rule == 6 ? R(0) : R(1)});
        a.SetResult(2);
        a.ReleaseValue(2, T::String);
        a.Stop();
        // Both sides go through LogText so that the UTF-16 texts are compared, and printed on
        // failure, in the same form.
        EXPECT_EQ(LogText(RunString(a)), LogText(c.text)) << "rule " << int(c.rule);
    }

    // Numbers too large don't wrap: 4294967296 is 2^32 and would wrap to 0, but -1 is expected.
    // That fits a value held at 2^32 - 1, whose 32 bits are all set and read as -1 in an int. The
    // negative number of the same size gives -1 as well.
    const struct {
        const char16_t* text;
        i32 result;
    } toInt[] = {
        {u"abc", 0}, {u"-5", -5}, {u" 42", 42}, {u"12abc", 12}, {u"4294967296", -1}, {u"+7", 7}, {u"", 0},
        {u"4294967295", -1}, {u"-4294967296", -1},
    };
    for (const auto& c : toInt) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 1);
        a.NewValue(0, T::String);
        a.LoadString(0, c.text);
        a.Cast(1, 9, {R(0)});
        a.SetResult(1);
        a.ReleaseValue(0, T::String);
        a.Stop();
        EXPECT_EQ(RunInt(a), c.result) << LogText(c.text);
    }
}

TEST_F(OpsTest, UnknownCastRuleAndMissingArgumentsWriteNothing) {
    // The pairs are a rule number and how many arguments it receives. 10 and 255 name no rule;
    // rule 3 exists but needs two arguments and gets one.
    for (const auto& [rule, args] : std::vector<std::pair<u8, u32>>{{10, 1}, {255, 1}, {3, 1}}) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 1);
        a.LoadInt(0, 9);
        // The marker shows that the cast left its destination untouched: a cast that wrote 0, or
        // converted the 9 from r0, would not return 77.
        a.LoadInt(1, 77);
        std::vector<KvAsmPath> paths(args, R(0));
        a.Cast(1, rule, paths);
        a.SetResult(1);
        a.Stop();
        EXPECT_EQ(RunInt(a), 77) << "rule " << int(rule);
    }
}

// INT_MIN < INT_MAX rules out comparing by the sign of a difference: INT_MIN - INT_MAX wraps to 1,
// which would make the smaller number look greater.
TEST_F(OpsTest, IntAndFloatComparisons) {
    const struct {
        u8 op;
        i32 a, b, result;   // -1: the destination is left as it was
    } ints[] = {
        {kLess, 1, 2, 1},       {kLess, 2, 2, 0},         {kGreater, -1, -2, 1}, {kLessEqual, 2, 2, 1},
        {kGreaterEqual, 1, 2, 0}, {kEqual, 3, 3, 1},      {kNotEqual, 3, 3, 0},  {kLess, INT_MIN, INT_MAX, 1},
        {16, 1, 2, -1},         {0, 1, 1, -1},
    };
    for (const auto& c : ints) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 2);
        a.LoadInt(0, c.a);
        a.LoadInt(1, c.b);
        // -1 can't be the outcome of a comparison, which gives 0 or 1, so reading it back proves
        // that an unknown operator wrote nothing.
        a.LoadInt(2, -1);
        a.Compare(Op::CompareInt, 2, R(0), R(1), c.op);
        a.SetResult(2);
        a.Stop();
        EXPECT_EQ(RunInt(a), c.result) << c.a << " op " << int(c.op) << " " << c.b;
    }

    // The whole words are compared first, with their sign, and the fractions only on a tie. For
    // -0.5 and -0.25 both whole words are -1, and 0x80000000 < 0xC0000000 gives the right order,
    // since the fraction counts upwards for negative numbers too.
    const struct {
        u8 op;
        KvFixed a, b;
        i32 result;
    } floats[] = {
        {kLess, kMinusHalf, kMinusQuarter, 1},          // equal whole parts: the fractions decide
        {kGreater, kMinusHalf, kMinusQuarter, 0},
        {kLess, F(0, 0xFFFFFFFFu), F(1), 1},
        {kLess, F(-1, 0xFFFFFFFFu), F(0), 1},
        {kEqual, kHalf, kHalf, 1},
        {kEqual, F(1, 1), F(1, 2), 0},
        {kNotEqual, F(1, 1), F(1, 2), 1},
        {kGreaterEqual, F(2), F(2), 1},
        {kLessEqual, F(2, 1), F(2), 0},
    };
    for (const auto& c : floats) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 2);
        a.LoadFloat(0, c.a);
        a.LoadFloat(1, c.b);
        a.Compare(Op::CompareFloat, 2, R(0), R(1), c.op);
        a.SetResult(2);
        a.Stop();
        EXPECT_EQ(RunInt(a), c.result) << "float op " << int(c.op);
    }
}

// The first differing unit decides, and length counts only when one text is the start of the
// other: "b" is greater than "abc", but "ab" is less than "abc". "B" (0x42) comes before "a"
// (0x61). Units must be compared unsigned: as a signed 16-bit value 0xFFFF would be -1 and fall
// below 0x0100.
TEST_F(OpsTest, StringComparisonByCodeUnit) {
    const struct {
        const char16_t* a;
        u8 op;
        const char16_t* b;
        i32 result;
    } cases[] = {
        {u"abc", kGreater, u"abc", 0}, {u"abc", kGreaterEqual, u"abc", 1}, {u"B", kLess, u"a", 1},
        {u"ab", kLess, u"abc", 1},     {u"abc", kEqual, u"abc", 1},        {u"abc", kNotEqual, u"abd", 1},
        {u"b", kGreater, u"abc", 1},   {u"", kLess, u"a", 1},              {u"\u00e9", kGreater, u"z", 1},
        {u"\uffff", kGreater, u"\u0100", 1}, {u"abc", kEqual, u"ABC", 0},
    };
    for (const auto& c : cases) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 2);
        a.NewValue(0, T::String);
        a.NewValue(1, T::String);
        a.LoadString(0, c.a);
        a.LoadString(1, c.b);
        a.Compare(Op::CompareString, 2, R(0), R(1), c.op);
        a.SetResult(2);
        a.ReleaseValue(0, T::String);
        a.ReleaseValue(1, T::String);
        a.Stop();
        EXPECT_EQ(RunInt(a), c.result) << LogText(c.a) << " op " << int(c.op) << " " << LogText(c.b);
    }
}

// Only equality and inequality are defined for characters. Ordering operators leave the
// destination as it was, so those rows expect the 77 loaded into r2 before the comparison.
TEST_F(OpsTest, CharacterComparisonByIdentityOnly) {
    FakeCharacter one, two;
    const struct {
        u8 op;
        bool same;
        i32 result;
    } cases[] = {{kEqual, true, 1}, {kEqual, false, 0}, {kNotEqual, false, 1}, {kLess, false, 77}, {kGreater, true, 77}};
    for (const auto& c : cases) {
        // r0 = me, r1 = me or none; the unit receives me as its one parameter.
        KvTestAssembler a;
        a.SetReturn(T::Int, 2);
        a.AddParam(KvParamField::Me, T::Character, 0);
        a.NewValue(0, T::Character);
        // Fills r0 from the argument slot. It comes after NewValue, so the register has been set
        // up for a character before it receives one.
        a.BindParams();
        a.MarkBodyStart();
        if (c.same) a.Copy(Op::CopyCharacter, R(1), R(0));
        else a.LoadNoCharacter(1);
        a.LoadInt(2, 77);
        a.Compare(Op::CompareCharacter, 2, R(0), R(1), c.op);
        a.SetResult(2);
        a.Stop();
        // Arguments are passed as an array of pointers to slots, and the slot in turn holds the
        // character pointer. Both must stay alive until Run returns.
        u8 meSlot[kScriptSlotBytes] = {};
        KvSlot::SetPtr(meSlot, one.Ref());
        u8* args[] = {meSlot};
        u8 result[kScriptSlotBytes] = {};
        Run(a.Finish(), args, one.Ref(), result);
        EXPECT_EQ(KvSlot::Int(result), c.result) << "op " << int(c.op) << (c.same ? " same" : " none");
    }
    (void)two;
}

// When the destination is also an operand, both texts must be taken before it is overwritten. In
// form 2, with r0 = "ab" and r1 = "x", storing "x" in r0 first would lose "ab" and give "xx"
// instead of "xab". The last row repeats this with a result of twenty units, twice as long as the
// text r0 held.
TEST_F(OpsTest, ConcatenationAndItsDestinationAsOperand) {
    const struct {
        const char16_t* s;      // r0
        const char16_t* t;      // r1
        int form;               // 0: r2 = r0 + r1; 1: r0 = r0 + r0; 2: r0 = r1 + r0; 3: r0 = r0 + r1
        const char16_t* result;
    } cases[] = {
        {u"ab", u"cd", 0, u"abcd"},
        {u"ab", u"", 1, u"abab"},
        {u"ab", u"x", 2, u"xab"},
        {u"ab", u"xyz", 3, u"abxyz"},
        {u"", u"", 0, u""},
        {u"0123456789", u"abcdefghij", 2, u"abcdefghij0123456789"},
    };
    for (const auto& c : cases) {
        KvTestAssembler a;
        a.NewValue(0, T::String);
        a.NewValue(1, T::String);
        a.NewValue(2, T::String);
        a.LoadString(0, c.s);
        a.LoadString(1, c.t);
        u8 dest = c.form == 0 ? 2 : 0;
        switch (c.form) {
        case 0: a.Binary(Op::ConcatString, 2, R(0), R(1)); break;
        case 1: a.Binary(Op::ConcatString, 0, R(0), R(0)); break;
        case 2: a.Binary(Op::ConcatString, 0, R(1), R(0)); break;
        case 3: a.Binary(Op::ConcatString, 0, R(0), R(1)); break;
        }
        a.SetReturn(T::String, dest);
        a.SetResult(dest);
        // All three registers got a string object above, so all three are released, including
        // those the chosen form doesn't use.
        for (u8 r = 0; r < 3; ++r) a.ReleaseValue(r, T::String);
        a.Stop();
        EXPECT_EQ(LogText(RunString(a)), LogText(c.result)) << "form " << c.form;
    }
}

// The valid range runs from 0 to the length inclusive. For "abc", index 3 gives the empty text
// without a warning, while 4 and any negative index tested give the empty text plus a warning that
// names the string and the index.
TEST_F(OpsTest, CharacterAtIndex) {
    const struct {
        i32 index;
        const char16_t* result;
        const char16_t* warning;
    } cases[] = {
        {0, u"a", nullptr},
        {2, u"c", nullptr},
        {3, u"", nullptr},      // the terminator
        {4, u"", u"WARN:OOB String access: str='abc', idx='4'"},
        {-1, u"", u"WARN:OOB String access: str='abc', idx='-1'"},
        {INT_MIN, u"", u"WARN:OOB String access: str='abc', idx='-2147483648'"},
    };
    for (const auto& c : cases) {
        KvTestAssembler a;
        a.SetReturn(T::String, 2);
        a.NewValue(0, T::String);
        // r1 holds the index, a plain int that needs no object, so only r0 and r2 are created and
        // released.
        a.NewValue(2, T::String);
        a.LoadString(0, u"abc");
        a.LoadInt(1, c.index);
        a.Binary(Op::StringCharAt, 2, R(0), R(1));
        a.SetResult(2);
        a.ReleaseValue(0, T::String);
        a.ReleaseValue(2, T::String);
        a.Stop();
        EXPECT_EQ(LogText(RunString(a)), LogText(c.result)) << c.index;
        if (c.warning != nullptr) ExpectLog({c.warning});
        else ExpectLog({});
    }
}

TEST_F(OpsTest, LoadStringEdges) {
    // An odd code size puts the string constants at an odd address.
    KvTestAssembler a;
    a.SetReturn(T::String, 0);
    a.NewValue(0, T::String);
    a.LoadString(0, u"unaligned text");
    a.SetResult(0);
    a.ReleaseValue(0, T::String);
    a.Stop();
    EXPECT_EQ(LogText(RunString(a)), "unaligned text");

    // An offset past the constants, and a unit without any: "".
    KvTestAssembler b;
    b.SetReturn(T::String, 0);
    b.NewValue(0, T::String);
    b.LoadString(0, u"before");
    // Loads over a register that already holds "before". The expected empty text therefore proves
    // that the bad offset clears the register and isn't merely ignored.
    b.LoadStringAt(0, 1000);
    b.SetResult(0);
    b.ReleaseValue(0, T::String);
    b.Stop();
    EXPECT_EQ(LogText(RunString(b)), "");

    KvTestAssembler c;
    c.SetReturn(T::String, 0);
    c.NewValue(0, T::String);
    c.LoadStringAt(0, 0);
    c.SetResult(0);
    c.ReleaseValue(0, T::String);
    c.Stop();
    EXPECT_EQ(LogText(RunString(c)), "");
}

TEST_F(OpsTest, OnlyTheFirstWordOfAnIntRegisterIsRead) {
    // r0 holds 0 in its first word and a dirty second word.
    KvTestAssembler a;
    a.SetReturn(T::Int, 2);
    // The whole word, 0, is the first word of the register and the fraction is the second, so
    // loading this float leaves a dirty register that still reads as the int 0.
    a.LoadFloat(0, F(0, 0x12345678u));
    a.LoadInt(1, 0);
    a.Compare(Op::CompareInt, 2, R(0), R(1), kEqual);
    KvAsmLabel taken = a.NewLabel();
    // The jump must be taken, as the first word is 0. The outcome tells the two failures apart: a
    // comparison that read the second word would return 0, a jump that read it would fall through
    // and return -1.
    a.JumpIfFalse(R(0), taken);
    a.LoadInt(2, -1);
    a.Bind(taken);
    a.SetResult(2);
    a.Stop();
    EXPECT_EQ(RunInt(a), 1);
}

TEST_F(OpsTest, JumpsCountFromTheInstructionEnd) {
    // if (r0) r1 = 10; else r1 = 20; with JumpIfTrue and JumpIfFalse forms.
    for (int form = 0; form < 2; ++form) {
        for (i32 cond : {0, 5}) {
            KvTestAssembler a;
            a.SetReturn(T::Int, 1);
            a.LoadInt(0, cond);
            KvAsmLabel other = a.NewLabel(), end = a.NewLabel();
            if (form == 0) a.JumpIfFalse(R(0), other);
            else a.JumpIfTrue(R(0), other);
            a.LoadInt(1, 10);
            a.Jump(end);
            a.Bind(other);
            a.LoadInt(1, 20);
            a.Bind(end);
            a.SetResult(1);
            a.Stop();
            // The first branch runs when the condition jump isn't taken. JumpIfFalse falls through
            // for 5 and JumpIfTrue for 0, so form 0 with 5 and form 1 with 0 give 10, and the
            // other two give 20.
            const i32 expected = (form == 0) == (cond != 0) ? 10 : 20;
            EXPECT_EQ(RunInt(a), expected) << "form " << form << " cond " << cond;
        }
    }
}

// A jump whose target is its own start would loop forever, so the runtime ends the run there. The
// result set before the jump stays 1; reaching the code behind it would make it 2.
TEST_F(OpsTest, JumpToItselfEndsTheRun) {
    KvTestAssembler a;
    a.SetReturn(T::Int, 0);
    a.LoadInt(0, 1);
    a.SetResult(0);
    KvAsmLabel self = a.NewLabel();
    a.Bind(self);
    a.Jump(self);
    a.LoadInt(0, 2);
    a.SetResult(0);
    a.Stop();
    EXPECT_EQ(RunInt(a), 1);
}

// A switch on r0 whose cases lead to labels 1 to 3 (r1 := 1, 2 or 3; 0 when it falls through).
void EmitSwitch(KvTestAssembler& a, Op op, const std::vector<std::pair<KvTestAssembler::Case, int>>& cases,
                KvAsmLabel* targets) {
    // The table of cases is written before a unit and its labels exist, so it names targets by
    // index. Each record is copied here and receives the real label, which leaves the caller's
    // table reusable.
    std::vector<KvTestAssembler::Case> records;
    for (const auto& [c, target] : cases) {
        KvTestAssembler::Case r = c;
        r.target = targets[target];
        records.push_back(r);
    }
    a.Switch(op, R(0), records);
}

TEST_F(OpsTest, SwitchPrecedence) {
    using C = KvTestAssembler::Case;
    struct SwitchCase {
        Op op;
        KvFixed value;      // int in whole; string: constant index in whole
        // The int is the index of the target label and also the value r1 gets there, so the result
        // tells directly which case was chosen.
        std::vector<std::pair<C, int>> cases;
        i32 result;
    };
    const std::vector<std::u16string> texts = {u"abc", u"ABC", u"ab"};
    const SwitchCase table[] = {
        // cases 1, default, 1: a later matching value beats the default, the first match wins
        {Op::SwitchInt, F(1), {{{1, 0, false, {}}, 1}, {{0, 0, true, {}}, 2}, {{1, 0, false, {}}, 3}}, 1},
        {Op::SwitchInt, F(2), {{{1, 0, false, {}}, 1}, {{0, 0, true, {}}, 2}, {{1, 0, false, {}}, 3}}, 2},
        {Op::SwitchInt, F(5), {{{0, 0, true, {}}, 1}, {{5, 0, false, {}}, 3}}, 3},
        // several defaults: the last one counts
        {Op::SwitchInt, F(9), {{{0, 0, true, {}}, 1}, {{0, 0, true, {}}, 2}}, 2},
        // no match, no default: on after the switch
        {Op::SwitchInt, F(9), {{{1, 0, false, {}}, 1}}, 0},
        {Op::SwitchInt, F(-1), {{{0xFFFFFFFFu, 0, false, {}}, 3}}, 3},
        // floats compare both words: 1.5 and 1.25 are distinct
        {Op::SwitchFloat, F(1, 0x40000000u), {{{1, 0x80000000u, false, {}}, 1}, {{1, 0x40000000u, false, {}}, 2}}, 2},
        {Op::SwitchFloat, F(1), {{{1, 0x80000000u, false, {}}, 1}}, 0},
        // strings compare exactly, case-sensitive
        {Op::SwitchString, F(1), {{{0, 0, false, {}}, 1}, {{1, 0, false, {}}, 2}}, 2},
        {Op::SwitchString, F(2), {{{0, 0, false, {}}, 1}, {{1, 0, false, {}}, 2}, {{0, 0, true, {}}, 3}}, 3},
    };
    for (const SwitchCase& s : table) {
        KvTestAssembler a;
        a.SetReturn(T::Int, 1);
        std::vector<u32> offsets;
        // The texts are added before any instruction that refers to them, since both the load and
        // the case records need their offsets in the constants.
        for (const std::u16string& t : texts) offsets.push_back(a.Constant(t));
        if (s.op == Op::SwitchString) {
            a.NewValue(0, T::String);
            a.LoadStringAt(0, offsets[static_cast<u32>(s.value.whole)]);
        } else if (s.op == Op::SwitchFloat) {
            a.LoadFloat(0, s.value);
        } else {
            a.LoadInt(0, s.value.whole);
        }
        KvAsmLabel targets[4] = {a.NewLabel(), a.NewLabel(), a.NewLabel(), a.NewLabel()};
        KvAsmLabel end = a.NewLabel();
        // The table is const and its string cases hold indexes into texts, so a copy is made in
        // which those can be replaced by offsets.
        std::vector<std::pair<C, int>> cases = s.cases;
        if (s.op == Op::SwitchString) {
            for (auto& [c, target] : cases) {
                // A default record carries no value to look up, so its value0 is left alone.
                if (!c.isDefault) c.value0 = offsets[c.value0];
            }
        }
        EmitSwitch(a, s.op, cases, targets);
        // Reached only when no case matches and there is no default: r1 becomes 0, and the jump
        // skips the target blocks below.
        a.LoadInt(1, 0);
        a.Jump(end);
        for (i32 k = 1; k <= 3; ++k) {
            a.Bind(targets[k]);
            a.LoadInt(1, k);
            a.Jump(end);
        }
        // No case uses label 0. It is bound at the common exit so that none of the created labels
        // stays without a position.
        a.Bind(targets[0]);
        a.Bind(end);
        // Placed after the common exit label, so that the string is released whichever case was
        // taken.
        if (s.op == Op::SwitchString) a.ReleaseValue(0, T::String);
        a.SetResult(1);
        a.Stop();
        EXPECT_EQ(RunInt(a), s.result) << kOpcodeInfo[static_cast<u8>(s.op)].name << " on " << s.value.whole;
    }
}

TEST_F(OpsTest, ValuesAndResults) {
    // SetResult without a result slot writes nothing and the run goes on.
    {
        KvTestAssembler a;
        a.SetReturn(T::Int, 0);
        a.LoadInt(0, 5);
        a.SetResult(0);
        a.Stop();
        // No result buffer is passed, so SetResult has nowhere to write; the block checks that the
        // run still reaches its end.
        Run(a.Finish());
    }
    // A void unit stores nothing even with a slot.
    {
        KvTestAssembler a;
        a.LoadInt(0, 5);
        a.SetResult(0);
        a.Stop();
        // The 9 in the first byte is a marker. Without SetReturn the unit is void, and storing the
        // int 5 would overwrite that byte.
        u8 result[kScriptSlotBytes] = {9};
        Run(a.Finish(), nullptr, nullptr, result);
        EXPECT_EQ(result[0], 9);
    }
    // NewValue of a type without an object does nothing; the frame starts zeroed.
    {
        KvTestAssembler a;
        a.SetReturn(T::Int, 0);
        // An int has no object to create, so r0 keeps the zero it had from the fresh frame, and
        // that zero is what gets returned.
        a.NewValue(0, T::Int);
        a.SetResult(0);
        a.Stop();
        EXPECT_EQ(RunInt(a), 0);
    }
    // The first instruction is Stop: the frame is made and freed, nothing else.
    {
        KvTestAssembler a;
        // Sets the frame size explicitly, so that there are registers to make and free although
        // the run stops before using any. The load after Stop is never reached.
        a.SetRegisterCount(3);
        a.Stop();
        a.LoadInt(0, 1);
        Run(a.Finish());
    }
}

}  // namespace
