/*
 * Checks the charge arithmetic: the kilobyte figure, packet counts, per-packet charges and the
 * text of an Amount, which counts ten-thousandths (FormatAmount shows 3000 as 0.3). Exact cases
 * pin the edges. Seeded random sweeps compare KiloBytes and PacketCount with their closed forms
 * over every magnitude up to the 64-bit limit.
 */
#include <gtest/gtest.h>

#include <random>

#include "charges/arithmetic.h"

namespace kurvane {
namespace {

std::string Kb(std::int64_t bytes) { return FormatAmount(KiloBytes(bytes), "."); }
std::string Charge(std::int64_t packets, double price) { return FormatAmount(PacketCharge(packets, price), "."); }

// The kilobyte figure's closed form: 100 * floor(bytes * 25 / 256 + 1/2) ten-thousandths.
Amount KiloBytesClosedForm(std::int64_t bytes) { return (static_cast<Amount>(bytes) * 25 + 128) / 256 * 100; }

TEST(Charges, PowerOfIsExactWhereTheKilobyteFigureNeedsIt)
{
    EXPECT_EQ(PowerOf(10, 2), 100.0);
    EXPECT_EQ(PowerOf(10, -2), 0.01);
    EXPECT_EQ(PowerOf(10, 0), 1.0);
    // A zero base gives 0 here, even with a zero exponent.
    EXPECT_EQ(PowerOf(0, 0), 0.0);
    EXPECT_EQ(PowerOf(0, -2), 0.0);
}

TEST(Charges, RoundOffRoundsHalfUpForNonNegativeValues)
{
    // The first argument is one more than the decimals kept: 3 keeps two places and 1 keeps none.
    EXPECT_EQ(RoundOff(3, 0.125), 0.13);
    EXPECT_EQ(RoundOff(3, 0.124), 0.12);
    EXPECT_EQ(RoundOff(1, 2.5), 3.0);
    EXPECT_EQ(RoundOff(1, -1.7), -1.0);  // truncation toward zero, not half-up
}

TEST(Charges, KiloBytesFigures)
{
    // Through the closed form, 128 bytes give (3200 + 128) / 256 = 13, times 100 is 1300, shown as
    // 0.13. Likewise 5 bytes give 253 / 256 = 0, and 6 give 278 / 256 = 1, shown as 0.01.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},       {5, "0"},    {6, "0.01"},   {128, "0.13"},    {384, "0.38"},
        {1000, "0.98"}, {1024, "1"}, {1536, "1.5"}, {12345, "12.06"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(Kb(bytes), text);
    }
}

TEST(Charges, KiloBytesMatchesTheClosedFormAcrossTheRange)
{
    for (std::int64_t bytes = 0; bytes < 300000; ++bytes)
        ASSERT_EQ(KiloBytes(bytes), KiloBytesClosedForm(bytes)) << bytes;
    std::mt19937_64 random(20261211);
    for (int i = 0; i < 200000; ++i) {
        // Spread over every magnitude up to the 64-bit limit.
        const int bits = static_cast<int>(random() % 63) + 1;
        // Shifting a random 64-bit value right by 64 - bits leaves it below 2 to the power bits,
        // so each width from 1 to 63 is tried.
        const auto bytes = static_cast<std::int64_t>(random() >> (64 - bits));
        ASSERT_EQ(KiloBytes(bytes), KiloBytesClosedForm(bytes)) << bytes;
    }
    EXPECT_EQ(KiloBytes(INT64_MAX), KiloBytesClosedForm(INT64_MAX));
}

TEST(Charges, PacketCountIsTheCeilingAtEveryMagnitude)
{
    EXPECT_EQ(PacketCount(0, 128), 0);
    EXPECT_EQ(PacketCount(128, 128), 1);
    EXPECT_EQ(PacketCount(129, 128), 2);
    EXPECT_EQ(PacketCount(256, 128), 2);
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        const int bits = static_cast<int>(random() % 63) + 1;
        const auto bytes = static_cast<std::int64_t>(random() >> (64 - bits));
        const auto size = static_cast<std::int32_t>(random() % 65535 + 1);
        // The reference ceiling uses division and remainder, which cannot overflow for any
        // non-negative count.
        ASSERT_EQ(PacketCount(bytes, size), bytes / size + (bytes % size != 0)) << bytes << " / " << size;
    }
    // 4 GiB and more still count right.
    EXPECT_EQ(PacketCount(std::int64_t{1} << 32, 128), std::int64_t{1} << 25);
}

TEST(Charges, PacketChargeRoundsToTenThousandthsHalfToEven)
{
    EXPECT_EQ(Charge(1, 0.3), "0.3");
    EXPECT_EQ(Charge(3, 0.3), "0.9");
    EXPECT_EQ(Charge(7, 0.3), "2.1");
    EXPECT_EQ(Charge(10, 0.3), "3");
    // At 0.03125 one packet is 312.5 ten-thousandths, which goes to the even 312. Three packets
    // give 937.5, which goes up to 938, and five give 1562.5, which stays at 1562.
    EXPECT_EQ(Charge(1, 0.03125), "0.0312");
    EXPECT_EQ(Charge(3, 0.03125), "0.0938");
    EXPECT_EQ(Charge(5, 0.03125), "0.1562");
    EXPECT_EQ(Charge(100, 0.123456), "12.3456");
    EXPECT_EQ(Charge(0, 0.3), "0");
    // Packet counts beyond 32 bits keep the price's rounding.
    EXPECT_EQ(Charge(std::int64_t{1} << 40, 0.3), "329853488332.8");
    // The bound needs more than 64 bits, so Amount has to hold values wider than an int64 for this
    // comparison to hold.
    EXPECT_GT(PacketCharge(INT64_MAX, 65535.9999), static_cast<Amount>(INT64_MAX) * 655359998);
}

TEST(Charges, FormatAmount)
{
    const std::pair<Amount, const char*> cases[] = {
        {0, "0"},       {3000, "0.3"},       {1300, "0.13"},   {312, "0.0312"},   {10000, "1"},
        {15000, "1.5"}, {123456, "12.3456"}, {-15000, "-1.5"}, {-312, "-0.0312"},
    };
    for (const auto& [amount, text] : cases)
        EXPECT_EQ(FormatAmount(amount, "."), text);
    EXPECT_EQ(FormatAmount(15000, ","), "1,5");
    // INT64_MAX times 100000 ten-thousandths is INT64_MAX times ten, and its text has more digits
    // than any int64.
    EXPECT_EQ(FormatAmount(static_cast<Amount>(INT64_MAX) * 100000, "."), "92233720368547758070");
}

}  // namespace
}  // namespace kurvane
