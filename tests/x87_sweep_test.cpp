// A seeded sweep of the charge figures against the FPU's own extended type:
// a million cases per figure. Slow; labelled "slow" for ctest (-LE slow leaves
// it out).
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <optional>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>

#include "charges/arithmetic.h"
#include "base/bytes.h"
#include "support/x87_reference.h"

namespace kurvane {
namespace {

constexpr int kCases = 1000000;

#if KURVANE_HAVE_X87
#define SKIP_WITHOUT_X87()
#else
#define SKIP_WITHOUT_X87() GTEST_SKIP() << "long double is not the x87 80-bit type on this machine"
#endif

class Sweep : public ::testing::Test {
protected:
    std::mt19937_64 random_{20261212};

    std::uint64_t Bits() { return random_(); }
    std::uint64_t Below(std::uint64_t limit) { return random_() % limit; }

    // A count spread over every magnitude up to 2^63, a fifth of them negative.
    std::int64_t Count()
    {
        const int bits = static_cast<int>(Below(64));
        const auto magnitude = bits == 0 ? 0 : static_cast<std::int64_t>(Bits() >> (64 - bits) >> 1);
        return Below(5) == 0 ? -magnitude : magnitude;
    }

    // Prices of every kind the field can hold: any double in (0, 65536), typed
    // four-decimal prices, dyadic prices whose charges tie, the top of the
    // range and subnormals.
    double Price()
    {
        switch (Below(6)) {
        case 0:
            return std::ldexp(1.0 + static_cast<double>(Bits() >> 12) / 0x1p52, static_cast<int>(Below(1038)) - 1022);
        case 1:
            return static_cast<double>(1 + Below(655359999)) / 10000;
        case 2:
            return std::ldexp(static_cast<double>(1 + Below(1 << 20)), -static_cast<int>(Below(40)));
        case 3: {
            double value = 65536;
            for (std::uint64_t steps = 1 + Below(1000); steps > 0; --steps)
                value = std::nextafter(value, 0.0);
            return value;
        }
        case 4:
            return std::bit_cast<double>(1 + Below(std::uint64_t{1} << 52));
        default:
            return std::ldexp(1.0 + static_cast<double>(Below(1 << 30)) / (1 << 30), static_cast<int>(Below(80)) - 64);
        }
    }
};

struct Timer {
    const char* name;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~Timer()
    {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("[ sweep    ] %s: %d cases in %.2f s\n", name, kCases, took.count());
    }
};

TEST_F(Sweep, PacketChargeMatchesTheFpu)
{
    SKIP_WITHOUT_X87();
#if KURVANE_HAVE_X87
    Timer timer{"PacketCharge"};
    for (int i = 0; i < kCases; ++i) {
        const std::int64_t packets = Count();
        const double price = Price();
        const Amount expected = x87::PacketCharge(packets, price);
        ASSERT_EQ(PacketCharge(packets, price), expected) << packets << " packets at " << std::hexfloat << price;
        ASSERT_EQ(x87::IntegerModelCharge(packets, price), expected) << packets << " at " << std::hexfloat << price;
    }
#endif
}

TEST_F(Sweep, PacketCountMatchesTheFpu)
{
    SKIP_WITHOUT_X87();
#if KURVANE_HAVE_X87
    Timer timer{"PacketCount"};
    for (int i = 0; i < kCases; ++i) {
        const std::int64_t bytes = Count();
        const auto size = static_cast<std::int32_t>(1 + Below(65535));
        ASSERT_EQ(PacketCount(bytes, size), x87::PacketCount(bytes, size)) << bytes << " bytes at " << size;
    }
#endif
}

TEST_F(Sweep, KiloBytesMatchesTheFpu)
{
    SKIP_WITHOUT_X87();
#if KURVANE_HAVE_X87
    Timer timer{"KiloBytes"};
    for (int i = 0; i < kCases; ++i) {
        const std::int64_t bytes = Count();
        ASSERT_EQ(KiloBytes(bytes), x87::KiloBytes(bytes)) << bytes;
    }
#endif
}

// Decimal texts of all shapes: short and long digit strings, the separator
// anywhere, exponents over the whole double range and beyond, and texts cut
// from the exact decimal form of a midpoint between two doubles, where
// rounding twice (to 64 bits, then to 53) and rounding once part ways.
class TextSweep : public Sweep {
protected:
    std::string Digits(std::size_t count)
    {
        std::string digits;
        for (std::size_t i = 0; i < count; ++i)
            digits += static_cast<char>('0' + Below(10));
        return digits;
    }

    std::string RandomText()
    {
        const std::size_t length = Below(8) == 0 ? 1 + Below(900) : 1 + Below(40);
        std::string digits = Digits(length);
        const std::size_t point = Below(length + 1);
        std::string text = Below(4) == 0 ? "-" : "";
        text.append(digits, 0, point).append(".").append(digits, point);
        if (Below(3) != 0)
            text.append("e").append(std::to_string(static_cast<int>(Below(760)) - 380));
        return text;
    }

    std::string NearMidpoint()
    {
        const double below = std::bit_cast<double>(Bits() >> 1);
        if (!std::isfinite(below) || below == DBL_MAX)
            return "1";
        const long double midpoint =
            (static_cast<long double>(below) + static_cast<long double>(std::nextafter(below, HUGE_VAL))) / 2;
        char text[1200];
        // Exact when long enough; cut short it lands on either side of the midpoint.
        const int digits = Below(2) == 0 ? 800 : static_cast<int>(17 + Below(30));
        std::snprintf(text, sizeof text, "%.*Le", digits, midpoint);
        return text;
    }
};

TEST_F(TextSweep, TextToFloatMatchesTheFpu)
{
    SKIP_WITHOUT_X87();
#if KURVANE_HAVE_X87
    Timer timer{"TextToFloat"};
    int roundedTwiceDiffers = 0;
    for (int i = 0; i < kCases; ++i) {
        const std::string text = Below(4) == 0 ? NearMidpoint() : RandomText();
        const std::optional<double> actual = TextToFloat(text, ".");
        const std::optional<double> expected = x87::TextToFloat(text);
        ASSERT_EQ(actual.has_value(), expected.has_value()) << text;
        if (actual) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(*actual), std::bit_cast<std::uint64_t>(*expected)) << text;
            roundedTwiceDiffers += *actual != std::strtod(text.c_str(), nullptr) ? 1 : 0;
        }
    }
    // The sweep must reach the cases where the extended step shows.
    std::printf("[ sweep    ] TextToFloat: %d texts where rounding twice differs from once\n", roundedTwiceDiffers);
    EXPECT_GT(roundedTwiceDiffers, kCases / 1000);
#endif
}

// RoundOff only ever calls PowerOf(10, n) with a whole n, where the software
// must agree with the FPU exactly.
TEST_F(Sweep, RoundOffMatchesTheFpu)
{
    SKIP_WITHOUT_X87();
#if KURVANE_HAVE_X87
    Timer timer{"RoundOff"};
    for (int i = 0; i < kCases; ++i) {
        const auto place = static_cast<std::int32_t>(1 + Below(5));
        // Values whose scaled form stays inside the 64-bit range.
        const double value =
            std::ldexp(static_cast<double>(Bits() >> 16), -static_cast<int>(Below(110))) * (Below(8) == 0 ? -1 : 1);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(RoundOff(place, value)),
                  std::bit_cast<std::uint64_t>(x87::RoundOff(place, value)))
            << "RoundOff(" << place << ", " << std::hexfloat << value << ")";
    }
#endif
}

// For general arguments the software logarithm and exponential are rounded
// correctly to 64 bits; the FPU's are not (its logarithm is off in the last bit
// for about one argument in seven), so about one result in a hundred is one
// step of the double away. Every difference must be that one step, and rare.
TEST_F(Sweep, PowerOfAgreesWithTheFpuAlmostEverywhere)
{
    SKIP_WITHOUT_X87();
#if KURVANE_HAVE_X87
    Timer timer{"PowerOf"};
    int differing = 0;
    for (int i = 0; i < kCases; ++i) {
        const double base =
            std::ldexp(1.0 + static_cast<double>(Below(1 << 30)) / (1 << 30), static_cast<int>(Below(64)) - 32);
        const double exponent = (static_cast<double>(Bits() >> 11) / 0x1p53 - 0.5) * 60;
        const double actual = PowerOf(base, exponent);
        const double expected = x87::PowerOf(base, exponent);
        if (actual == expected)
            continue;
        ++differing;
        ASSERT_TRUE(actual == std::nextafter(expected, HUGE_VAL) || actual == std::nextafter(expected, 0.0))
            << "PowerOf(" << std::hexfloat << base << ", " << exponent << ") " << actual << " vs " << expected;
    }
    std::printf("[ sweep    ] PowerOf: %d of %d differ by one step\n", differing, kCases);
    EXPECT_LT(differing, kCases / 40);
#endif
}

}  // namespace
}  // namespace kurvane
