// Int128 against the compiler's own 128-bit integer, which tests may use.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "numbers/int128.h"
#include "support/x87_reference.h"

namespace kurvane {
namespace {

using x87::ToInt128;
using x87::ToWide;
using x87::UnsignedWide;
using x87::Wide;

// Writes decimal text independently of Int128 by repeated division by 10; the magnitude is taken
// in unsigned arithmetic so that negating kMin is defined, and do-while yields "0" for zero.
std::string WideDecimal(Wide value)
{
    UnsignedWide magnitude = value < 0 ? -static_cast<UnsignedWide>(value) : static_cast<UnsignedWide>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return value < 0 ? "-" + digits : digits;
}

// Shifting an unsigned 1 up to bit 127 avoids signed overflow; converted to the signed type it
// gives -2^127.
const Wide kMin = static_cast<Wide>(UnsignedWide{1} << 127);
const Wide kMax = static_cast<Wide>((UnsignedWide{1} << 127) - 1);

// Values of every width, both signs, and the edges.
Wide RandomWide(std::mt19937_64& random)
{
    // bits runs from 0 to 128, and the top bits of a random 128-bit value shifted down give a
    // magnitude below 2^bits; bits equal to 0 is handled apart because shifting by 128 is
    // undefined.
    const int bits = static_cast<int>(random() % 129);
    const UnsignedWide raw = static_cast<UnsignedWide>(random()) << 64 | random();
    const Wide value = bits == 0 ? 0 : static_cast<Wide>(raw >> (128 - bits));
    // One draw in sixteen gives kMin and one gives kMax; otherwise the sign is random, with
    // negation done as unsigned so that it is defined for kMin.
    switch (random() % 16) {
    case 0:
        return kMin;
    case 1:
        return kMax;
    default:
        return random() % 2 != 0 ? value : static_cast<Wide>(-static_cast<UnsignedWide>(value));
    }
}

TEST(Int128, ConstructsFromBuiltInIntegers)
{
    EXPECT_EQ(ToWide(Int128(-1)), -1);
    EXPECT_EQ(ToWide(Int128(INT64_MIN)), INT64_MIN);
    EXPECT_EQ(ToWide(Int128(UINT64_MAX)), static_cast<Wide>(UINT64_MAX));
    // Four billion does not fit in 32 signed bits, so this shows that an unsigned 32-bit value is
    // not sign-extended.
    EXPECT_EQ(ToWide(Int128(std::uint32_t{4000000000u})), 4000000000);
    EXPECT_EQ(ToWide(Int128()), 0);
}

TEST(Int128, ArithmeticAndOrderMatchTheBuiltInType)
{
    std::mt19937_64 random(128);
    for (int i = 0; i < 200000; ++i) {
        const Wide a = RandomWide(random);
        const Wide b = RandomWide(random);
        const Int128 x = ToInt128(a), y = ToInt128(b);
        // Every assertion below that fails also prints both operands in decimal.
        SCOPED_TRACE(WideDecimal(a) + " and " + WideDecimal(b));
        // Wrapping, done on unsigned values so that the reference itself is defined.
        ASSERT_EQ(ToWide(x + y), static_cast<Wide>(static_cast<UnsignedWide>(a) + static_cast<UnsignedWide>(b)));
        ASSERT_EQ(ToWide(x - y), static_cast<Wide>(static_cast<UnsignedWide>(a) - static_cast<UnsignedWide>(b)));
        ASSERT_EQ(ToWide(x * y), static_cast<Wide>(static_cast<UnsignedWide>(a) * static_cast<UnsignedWide>(b)));
        ASSERT_EQ(x < y, a < b);
        ASSERT_EQ(x == y, a == b);
        ASSERT_EQ(x >= y, a >= b);
        // Skips a zero divisor and kMin / -1, whose quotient 2^127 overflows and is undefined for
        // the built-in type.
        if (b != 0 && !(a == kMin && b == -1)) {
            ASSERT_EQ(ToWide(x / y), a / b);
            ASSERT_EQ(ToWide(x % y), a % b);
        }
        ASSERT_EQ(ToString(x), WideDecimal(a));
    }
}

TEST(Int128, DividesBySmallAndWideDivisors)
{
    struct Case {
        Wide dividend;
        Wide divisor;
    };
    // The divisors fit in 32 bits, are exactly 2^32 or 2^64, or are wider than the dividend, and
    // the signs are mixed: -15000 / 10000 truncates to -1 with remainder -5000.
    const Case cases[] = {
        {kMax, 10000},   {kMin, 10000},       {kMin + 1, -10000}, {-15000, 10000},    {15000, -10000},
        {kMax, kMax},    {kMax, kMin},        {kMin, kMax},       {kMax, 0xFFFFFFFF}, {kMax, Wide{1} << 32},
        {kMax, Wide{3}}, {-1, Wide{1} << 64}, {kMin, 1},          {12345, kMin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideDecimal(c.dividend) + " / " + WideDecimal(c.divisor));
        EXPECT_EQ(ToWide(ToInt128(c.dividend) / ToInt128(c.divisor)), c.dividend / c.divisor);
        EXPECT_EQ(ToWide(ToInt128(c.dividend) % ToInt128(c.divisor)), c.dividend % c.divisor);
    }
}

TEST(Int128, WritesDecimalText)
{
    EXPECT_EQ(ToString(ToInt128(kMin)), "-170141183460469231731687303715884105728");
    EXPECT_EQ(ToString(ToInt128(kMax)), "170141183460469231731687303715884105727");
    EXPECT_EQ(ToString(0), "0");
    std::ostringstream out;
    out << Int128(-42);
    EXPECT_EQ(out.str(), "-42");
}

}  // namespace
}  // namespace kurvane
