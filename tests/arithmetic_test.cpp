// The hard cases of the charge arithmetic: ties, double rounding, the ends of
// the ranges. Each figure is held against what it must be and, where long
// double is the x87 type, against the FPU itself.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "charges/arithmetic.h"
#include "numbers/extended.h"
#include "base/bytes.h"
#include "support/x87_reference.h"

namespace kurvane {
namespace {

// Renders a double in hexadecimal floating form with "%a", so trace and failure messages show
// every bit of the significand and the binary exponent. The 40-character buffer is well above the
// longest "%a" text of a double, which is about two dozen characters.
std::string Hex(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

// The exact decimal text of digits * 2^power: digits times 5^-power, then e-(-power).
std::string ExactDecimal(std::string digits, int power)
{
    // For a negative power the digits are multiplied by 5 once per step. Since 2^-n = 5^n * 10^-n,
    // the suffix e-n then makes the text equal digits * 2^power exactly. For a positive power the
    // digits are doubled and no exponent is added. Example: ("1", -3) becomes "5", then "25", then
    // "125", and returns "125e-3", which is 0.125.
    const int factor = power < 0 ? 5 : 2;
    for (int i = 0; i < std::abs(power); ++i) {
        int carry = 0;
        // Schoolbook multiplication of the decimal string in place, from the last digit to the
        // first, carrying the tens into the next digit.
        for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
            const int value = (*it - '0') * factor + carry;
            *it = static_cast<char>('0' + value % 10);
            carry = value / 10;
        }
        // A leftover carry is always a single digit, because each step's value is at most 9 * 5 +
        // 4 = 49. One inserted character is therefore enough.
        if (carry != 0)
            digits.insert(digits.begin(), static_cast<char>('0' + carry));
    }
    // A positive power returns bare digits with no exponent. That is why dblMaxTie below can have
    // further text appended directly.
    return power < 0 ? digits + "e-" + std::to_string(-power) : digits;
}

// Each row gives a packet count, a price and, where known, the expected text. Every row is checked
// against the integer model. Rows are also checked against the FPU where long double is the x87
// type.
TEST(PacketCharge, HardCases)
{
    struct Case {
        const char* name;
        std::int64_t packets;
        double price;
        const char* text;  // the figure as shown, where it is known by hand
    };
    // Some traced rows. 0.03125 is exact in binary. One packet costs 0.03125, midway between
    // 0.0312 and 0.0313, and goes to the even 0.0312. Three cost 0.09375, which goes to 0.0938.
    // Five cost 0.15625, which goes to 0.1562. Ten packets at 0.3 make 3, shown as "3" with no
    // separator and no zeros.
    const Case cases[] = {
        {"0.3 yen", 7, 0.3, "2.1"},
        {"ten packets show no separator", 10, 0.3, "3"},
        {"a tie goes to the even neighbour", 1, 0.03125, "0.0312"},
        {"a tie goes up to the even neighbour", 3, 0.03125, "0.0938"},
        {"five ties", 5, 0.03125, "0.1562"},
        {"more than four decimals", 100, 0.123456, "12.3456"},
        {"a tie far out", (std::int64_t{1} << 40) + 1, 0.03125, "34359738368.0312"},
        {"rounded twice: one step above rounding once", 14482141655, 37882.3816, "548618016559965.557"},
        {"rounded twice: one step below rounding once", 12503938567, 40155.8617, "502106427801748.2"},
        {"rounded twice: six steps below rounding once", 327795596153, 30052.5047, "9851078694027334.8528"},
        {"rounded twice: thirteen steps below rounding once", 750262618270, 47743.765, "35820362134967586.112"},
        {"largest count at the largest price", INT64_MAX, std::nextafter(65536.0, 0.0), nullptr},
        {"largest count at a typed top price", INT64_MAX, 65535.9999, nullptr},
        {"2^63 packets", INT64_MIN, 65535.9999, nullptr},
        {"2^62 packets at 2^-60", std::int64_t{1} << 62, 0x1p-60, "4"},
        {"2^53 + 1 packets", (std::int64_t{1} << 53) + 1, 0.3, nullptr},
        {"smallest subnormal price", INT64_MAX, 5e-324, "0"},
        {"tiny price rounds to zero", 1, 0.00004999, "0"},
        {"tiny price rounds up", 1, 0.00005001, "0.0001"},
        {"tiny dyadic price", 1, 0x1p-14, "0.0001"},
        {"negative count mirrors", -3, 0.03125, "-0.0938"},
        {"negative count far out", -14482141655, 37882.3816, "-548618016559965.557"},
        {"no packets", 0, 65535.9999, "0"},
    };
    for (const Case& c : cases) {
        // The count is shown in decimal and the price in hex, so a failing row can be reproduced
        // bit for bit.
        SCOPED_TRACE(std::string(c.name) + ": " + std::to_string(c.packets) + " at " + Hex(c.price));
        const Amount charge = PacketCharge(c.packets, c.price);
        // Rows with nullptr text rest only on the model and FPU comparisons below.
        if (c.text != nullptr) {
            EXPECT_EQ(FormatAmount(charge, "."), c.text);
        }
        // The integer model comparison runs on every machine. Only the next check needs the x87
        // FPU.
        EXPECT_EQ(charge, x87::IntegerModelCharge(c.packets, c.price));
#if KURVANE_HAVE_X87
        EXPECT_EQ(charge, x87::PacketCharge(c.packets, c.price));
#endif
    }
}

TEST(PacketCharge, NegativeCountsMirrorPositiveOnes)
{
    std::mt19937_64 random(31);
    for (int i = 0; i < 20000; ++i) {
        // The shift is between 1 and 63, so counts spread over every magnitude from 0 up to 2^63 -
        // 1. They never reach INT64_MIN, so -packets is always defined.
        const auto packets = static_cast<std::int64_t>(random() >> (1 + random() % 63));
        // The price is a whole number of ten-thousandths from 0.0001 to 65535.9999, the form a
        // typed four-decimal price takes.
        const double price = static_cast<double>(1 + random() % 655359999) / 10000;
        ASSERT_EQ(PacketCharge(-packets, price), -PacketCharge(packets, price)) << packets << " at " << price;
    }
}

TEST(KiloBytes, HardCases)
{
    constexpr std::int64_t k47 = std::int64_t{1} << 47;
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // 128 bytes are 0.125 kilobytes, an exact half, shown as 0.13. On the negative side -16 bytes
    // (-0.015625) show as -0.01 and -128 bytes (-0.125) as -0.12. The rows around 2^47 have no
    // text and are checked only against the FPU.
    const Case cases[] = {
        {128, "0.13"},  // an exact half rounds up
        {-5, "0"},
        {-6, "0"},
        {-16, "-0.01"},
        {-128, "-0.12"},  // truncated toward zero
        {-129, "-0.12"},
        {-1536, "-1.49"},
        {k47 - 1, nullptr},
        {k47, nullptr},
        {k47 + 1, nullptr},
        {-k47 + 1, nullptr},
        {-k47, nullptr},
        {-k47 - 1, nullptr},
        {INT64_MAX, "9007199254740992"},
        {INT64_MIN, "-9007199254740991.99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Amount kilobytes = KiloBytes(c.bytes);
        if (c.text != nullptr) {
            EXPECT_EQ(FormatAmount(kilobytes, "."), c.text);
        }
#if KURVANE_HAVE_X87
        EXPECT_EQ(kilobytes, x87::KiloBytes(c.bytes));
#endif
    }
}

TEST(KiloBytes, MatchesTheFpuAroundTheIntegerFormsBoundary)
{
#if KURVANE_HAVE_X87
    constexpr std::int64_t k47 = std::int64_t{1} << 47;
    // Each centre is walked 3000 counts either way, 6001 counts per centre. ASSERT stops at the
    // first count that differs.
    for (const std::int64_t centre : {k47, -k47, std::int64_t{0}})
        for (std::int64_t bytes = centre - 3000; bytes <= centre + 3000; ++bytes)
            ASSERT_EQ(KiloBytes(bytes), x87::KiloBytes(bytes)) << bytes;
#else
    GTEST_SKIP() << "long double is not the x87 80-bit type on this machine";
#endif
}

TEST(PacketCount, HardCases)
{
    constexpr std::int64_t k47 = std::int64_t{1} << 47;
    struct Case {
        std::int64_t bytes;
        std::int32_t size;
        std::int64_t packets;
    };
    // Positive rows are bytes divided by size, rounded up: 129 / 128 gives 2 and 128 / 128 gives
    // 1. The negative rows hold fixed expected values rather than a mirrored ceiling.
    const Case cases[] = {
        {0, 128, 0},
        {128, 128, 1},
        {129, 128, 2},
        {-1, 128, 1},
        {-128, 128, -1},
        {-129, 128, 0},
        {-256, 128, -2},
        {k47 - 1, 65535, 2147516417},
        {k47, 65535, 2147516417},
        {k47 + 1, 3, 46912496118443},
        {-k47 - 1, 3, -46912496118443},
        {INT64_MAX, 65535, 140739635871745},
        {INT64_MIN, 1, INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " at " + std::to_string(c.size));
        EXPECT_EQ(PacketCount(c.bytes, c.size), c.packets);
#if KURVANE_HAVE_X87
        EXPECT_EQ(PacketCount(c.bytes, c.size), x87::PacketCount(c.bytes, c.size));
#endif
    }
}

TEST(PowerOf, PowersOfTenAreThoseOfTheFpu)
{
    EXPECT_EQ(PowerOf(10, 2), 100.0);
    EXPECT_EQ(PowerOf(10, -2), 0.01);
    // 10^k for k from -22 to 22 must equal what strtod reads from "1ek", the double nearest the
    // true power.
    for (int k = -22; k <= 22; ++k) {
        SCOPED_TRACE(k);
        // Each is the double nearest to 10^k.
        EXPECT_EQ(PowerOf(10, k), std::strtod(("1e" + std::to_string(k)).c_str(), nullptr));
#if KURVANE_HAVE_X87
        EXPECT_EQ(PowerOf(10, k), x87::PowerOf(10, k));
#endif
    }
}

TEST(PowerOf, SpecialArguments)
{
    // A zero base gives zero even at exponent 0. A negative base gives NaN even for an integral
    // exponent such as 2.
    EXPECT_EQ(PowerOf(0, 0), 0.0);
    EXPECT_EQ(PowerOf(0, -2), 0.0);
    EXPECT_EQ(PowerOf(1, 12345.678), 1.0);
    EXPECT_EQ(PowerOf(2, 10), 1024.0);
    EXPECT_EQ(PowerOf(2, -1074), 0x1p-1074);
    // -1075 ln 2 at 64 bits lies a little above the true value: e^y is just
    // over half the smallest double.
    EXPECT_EQ(PowerOf(2, -1075), 0x1p-1074);
    // 10^400 overflows to infinity and 10^-400 underflows to zero, rather than failing.
    EXPECT_EQ(PowerOf(10, 400), HUGE_VAL);
    EXPECT_EQ(PowerOf(10, -400), 0.0);
    EXPECT_TRUE(std::isnan(PowerOf(-10, 2)));
    EXPECT_EQ(PowerOf(HUGE_VAL, 1), HUGE_VAL);
    EXPECT_EQ(PowerOf(10, -HUGE_VAL), 0.0);
    EXPECT_TRUE(std::isnan(PowerOf(1, HUGE_VAL)));  // 0 * infinity, as the FPU has it
}

TEST(PowerOf, GeneralArgumentsOnATable)
{
    // The software logarithm is correctly rounded, the FPU's not always; on
    // these the two agree, and the results are those of the formula.
    struct Case {
        double base;
        double exponent;
    };
    const Case cases[] = {{2, 0.5}, {10, 0.5}, {10, 1.5}, {3, 3}, {7, -3}, {0.5, 20}, {1.0001, 10000}, {123.456, 2.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.base) + " ^ " + Hex(c.exponent));
        // A relative tolerance of 1e-15 allows roughly four or five units in the last place around
        // std::pow. The FPU comparison that follows is exact.
        EXPECT_NEAR(PowerOf(c.base, c.exponent), std::pow(c.base, c.exponent),
                    std::fabs(std::pow(c.base, c.exponent)) * 1e-15);
#if KURVANE_HAVE_X87
        EXPECT_EQ(PowerOf(c.base, c.exponent), x87::PowerOf(c.base, c.exponent));
#endif
    }
}

TEST(RoundOff, DesignExamplesAndTheFpu)
{
    // The place counts digits, with decimals equal to place minus one: place 3 keeps two decimals
    // and place 1 none. The examples fit adding one half and truncating toward zero. For instance,
    // 0.125 * 100 + 0.5 = 13 gives 0.13. Likewise -1.7 + 0.5 = -1.2 gives -1.0, and -2.5 + 0.5 =
    // -2 gives -2.0.
    EXPECT_EQ(RoundOff(3, 0.125), 0.13);
    EXPECT_EQ(RoundOff(3, 0.124), 0.12);
    EXPECT_EQ(RoundOff(1, 2.5), 3.0);
    EXPECT_EQ(RoundOff(1, -1.7), -1.0);
    EXPECT_EQ(RoundOff(1, -2.5), -2.0);
    EXPECT_EQ(RoundOff(1, 0x1p62), 0x1p62);
    // Past the 64-bit range the FPU stores its "integer indefinite", -2^63.
    EXPECT_EQ(RoundOff(1, 0x1p63), -0x1p63);
    EXPECT_EQ(RoundOff(1, HUGE_VAL), -0x1p63);
    EXPECT_EQ(RoundOff(1, NAN), -0x1p63);
#if KURVANE_HAVE_X87
    std::mt19937_64 random(5);
    for (int i = 0; i < 20000; ++i) {
        const auto place = static_cast<std::int32_t>(1 + random() % 5);
        // A 53-bit integer scaled by 2^0 to 2^-99 is always exactly a double. Values range from
        // large integers to tiny fractions, so rounding is exercised at every place.
        const double value = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 100));
        ASSERT_EQ(RoundOff(place, value), x87::RoundOff(place, value)) << place << ", " << Hex(value);
    }
#endif
}

TEST(TextToFloat, HardCases)
{
    // Midpoints on the 64-bit grid just above half the smallest double.
    const std::string halfSmallest = ExactDecimal("1", -1075);
    const std::string gridMidpoint = ExactDecimal("18446744073709551617", -1139);  // (2^64 + 1) * 2^-1139
    // Keeps the digits before 'e', appends 100 zeros and a 1, and raises the exponent by 101. The
    // leading digits therefore keep their value, and the text is the midpoint plus 10^-1240:
    // barely above it.
    const std::string pastGridMidpoint =
        gridMidpoint.substr(0, gridMidpoint.find('e')) + std::string(100, '0') + "1e-" + std::to_string(1139 + 101);
    // Just above the largest double: half a 64-bit step ties down to it, more does not.
    const std::string dblMaxTie = ExactDecimal("36893488147419099137", 959);  // DBL_MAX + 2^959
    struct Case {
        std::string name;
        std::string text;
        std::optional<double> value;
    };
    // A nullopt value means TextToFloat must report no number, because the text lies beyond the
    // largest double. The "a little more" row appends "1e-1" to bare digits, which reads as the
    // tie plus 0.1.
    const Case cases[] = {
        {"typed price", "0.3", 0.3},
        {"top typed price", "65535.9999", 65535.9999},
        {"rounded twice differs from once (down)", "1.57356814881421541458401e-03", 0x1.9c805ef2e072p-10},
        {"rounded twice differs from once (up)", "2.166179675523208410993e-06", 0x1.22bd5dedc07eap-19},
        {"rounded twice, large", "2.01737522617514885496348e+06", 0x1.ec85f39e69d54p+20},
        {"half the smallest double ties to zero", halfSmallest, 0.0},
        {"64-bit midpoint above it rounds twice to zero", gridMidpoint, 0.0},
        {"a digit past 900 tips it to the smallest double", pastGridMidpoint, 0x1p-1074},
        {"smallest double", "4.9406564584124654e-324", 0x1p-1074},
        {"largest subnormal", "2.2250738585072009e-308", 0x0.fffffffffffffp-1022},
        {"largest double", "1.7976931348623157e308", DBL_MAX},
        {"half a 64-bit step above the largest double", dblMaxTie, DBL_MAX},
        {"a little more is too large", dblMaxTie + "1e-1", std::nullopt},
        {"rounds to infinity", "1.7976931348623159e308", std::nullopt},
        {"negative zero", "-0", -0.0},
        {"far below the range", "1e-99999", 0.0},
        {"far below the range, negative", "-1e-99999", -0.0},
        {"far above the range", "1e99999", std::nullopt},
        {"zero with a huge exponent", "0e99999", 0.0},
        {"exponent of many digits", "1e0000000000000000000000000000000002", 100.0},
        {"exponent beyond 64 bits", "1e-99999999999999999999999999999999", 0.0},
        {"thousands of leading zeros", "0." + std::string(5000, '0') + "3e5000", 0.3},
        {"thousands of trailing zeros", std::string("3").append(5000, '0').append("e-5000"), 3.0},
        {"thousands of digits", "0." + std::string(3000, '3'), 1.0 / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.text.substr(0, 60));
        const std::optional<double> value = TextToFloat(c.text, ".");
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            // Comparing bit patterns makes -0.0 and 0.0 differ and catches any one-step difference
            // in the significand.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(*c.value))
                << Hex(*value) << " vs " << Hex(*c.value);
        }
#if KURVANE_HAVE_X87
        // The FPU's reader must agree both on whether there is a value and on its exact bits.
        const std::optional<double> fpu = x87::TextToFloat(c.text);
        ASSERT_EQ(value.has_value(), fpu.has_value());
        if (value) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(*fpu));
        }
#endif
    }
}

TEST(TextToFloat, AMillionDigitsAreReadQuickly)
{
    // The 1 sits a million places after the point, far below half a unit in the last place of
    // 1e-5, so the result is exactly 1e-5.
    const std::string text = "1." + std::string(1000000, '0') + "1e-5";
    EXPECT_EQ(TextToFloat(text, "."), 1e-5);
}

TEST(Extended, RoundsToIntegersHalfToEven)
{
    // Halves go to the even integer: 0.5 gives 0, 2.5 gives 2 and -3.5 gives -4. The double just
    // above one half gives 1.
    const std::pair<double, std::int64_t> cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-2.5, -2},
        {-3.5, -4},
        {0x1p-70, 0},
        {0.5000000000000001, 1},
        {0x1p62 + 1024, (std::int64_t{1} << 62) + 1024},
    };
    for (const auto& [value, integer] : cases)
        EXPECT_EQ(RoundToInteger(ExtendedFromDouble(value)), integer) << Hex(value);
    // Results wider than 64 bits are compared through ToString. 2^126 is exact and must print in
    // full.
    EXPECT_EQ(ToString(RoundToInteger(ExtendedFromDouble(0x1p126))), "85070591730234615865843651857942052864");
    // Out of range: the ends of the range, never a wrapped value.
    EXPECT_EQ(ToString(RoundToInteger(ExtendedFromDouble(0x1p200))), "170141183460469231731687303715884105727");
    EXPECT_EQ(ToString(RoundToInteger(ExtendedFromDouble(-0x1p127))), "-170141183460469231731687303715884105728");
}

TEST(Extended, ProductsRoundedToDoubleMatchTheFpu)
{
#if KURVANE_HAVE_X87
    // Products into the subnormal range are rounded twice as well.
    std::mt19937_64 random(64);
    for (int i = 0; i < 100000; ++i) {
        // Each factor is a significand in [1, 2) with 52 random bits, scaled by 2^0 to 2^-599.
        // Products therefore reach about 2^-1198, through the subnormal range and below it.
        const double a =
            std::ldexp(1.0 + static_cast<double>(random() >> 12) / 0x1p52, -static_cast<int>(random() % 600));
        const double b =
            std::ldexp(1.0 + static_cast<double>(random() >> 12) / 0x1p52, -static_cast<int>(random() % 600));
        // The reference multiplies in 64-bit long double and then narrows to double, rounding
        // twice as the FPU does.
        const double expected = static_cast<double>(static_cast<long double>(a) * static_cast<long double>(b));
        ASSERT_EQ(ToDouble(Multiply(ExtendedFromDouble(a), ExtendedFromDouble(b))), expected)
            << Hex(a) << " * " << Hex(b);
    }
#else
    GTEST_SKIP() << "long double is not the x87 80-bit type on this machine";
#endif
}

}  // namespace
}  // namespace kurvane
