#include "numbers/extended.h"

#include <bit>
#include <cmath>

namespace kurvane {

namespace {

std::uint64_t LowBits(std::uint64_t value, int count)
{
    return count >= 64 ? value : value & ((std::uint64_t{1} << count) - 1);
}

// value / 2^count rounded to nearest, an exact half to even; count from 1 to 64.
std::uint64_t ShiftRightRoundingToEven(std::uint64_t value, int count)
{
    const std::uint64_t kept = count >= 64 ? 0 : value >> count;
    const std::uint64_t rest = LowBits(value, count);
    const std::uint64_t half = std::uint64_t{1} << (count - 1);
    return kept + ((rest > half || (rest == half && (kept & 1) != 0)) ? 1 : 0);
}

// A double-double: hi + lo exactly, |lo| at most half an ulp of hi, about 106
// significant bits. Only additions, products and fma of doubles are used, which
// IEEE arithmetic rounds the same way on every machine.
struct DoubleDouble {
    double hi = 0;
    double lo = 0;
};

DoubleDouble TwoSum(double a, double b)
{
    const double sum = a + b;
    const double bPart = sum - a;
    return {sum, (a - (sum - bPart)) + (b - bPart)};
}

DoubleDouble QuickTwoSum(double a, double b)
{
    const double sum = a + b;
    return {sum, b - (sum - a)};
}

DoubleDouble TwoProduct(double a, double b)
{
    const double product = a * b;
    return {product, std::fma(a, b, -product)};
}

DoubleDouble Add(DoubleDouble a, DoubleDouble b)
{
    DoubleDouble high = TwoSum(a.hi, b.hi);
    const DoubleDouble low = TwoSum(a.lo, b.lo);
    high.lo += low.hi;
    high = QuickTwoSum(high.hi, high.lo);
    high.lo += low.lo;
    return QuickTwoSum(high.hi, high.lo);
}

DoubleDouble Negated(DoubleDouble a) { return {-a.hi, -a.lo}; }
DoubleDouble Subtract(DoubleDouble a, DoubleDouble b) { return Add(a, Negated(b)); }

DoubleDouble Multiply(DoubleDouble a, DoubleDouble b)
{
    DoubleDouble product = TwoProduct(a.hi, b.hi);
    product.lo += a.hi * b.lo + a.lo * b.hi;
    return QuickTwoSum(product.hi, product.lo);
}

DoubleDouble Multiply(DoubleDouble a, double b)
{
    DoubleDouble product = TwoProduct(a.hi, b);
    product.lo += a.lo * b;
    return QuickTwoSum(product.hi, product.lo);
}

DoubleDouble Divide(DoubleDouble a, DoubleDouble b)
{
    const double first = a.hi / b.hi;
    DoubleDouble rest = Subtract(a, Multiply(b, first));
    const double second = rest.hi / b.hi;
    rest = Subtract(rest, Multiply(b, second));
    const double third = rest.hi / b.hi;
    return Add(QuickTwoSum(first, second), {third, 0});
}

DoubleDouble Scaled(DoubleDouble a, int power) { return {std::ldexp(a.hi, power), std::ldexp(a.lo, power)}; }

// ln 2 to about 160 bits: a double-double and a third part.
constexpr DoubleDouble kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr double kLn2Third = 0x1.7b57a079a1934p-111;

// Terms of the series below; each gains at least 5 bits (u^2 < 0.0295).
constexpr int kAtanhTerms = 24;
// e^r is taken from e^(r / 2^kHalvings), whose series converges fast.
constexpr int kHalvings = 10;
constexpr int kExpTerms = 12;

// ln m = 2 atanh((m - 1) / (m + 1)) for m in [sqrt(1/2), sqrt(2)): the series
// keeps full relative precision even next to 1, where ln m is tiny.
DoubleDouble LogNearOne(double m)
{
    const DoubleDouble u = Divide({m - 1, 0}, TwoSum(m, 1));
    const DoubleDouble u2 = Multiply(u, u);
    DoubleDouble sum = Divide({1, 0}, {2.0 * kAtanhTerms + 1, 0});
    for (int n = kAtanhTerms - 1; n >= 0; --n)
        sum = Add(Divide({1, 0}, {2.0 * n + 1, 0}), Multiply(u2, sum));
    return Multiply(Multiply(u, sum), 2.0);
}

// e^r - 1 for |r| <= ln(2) / 2.
DoubleDouble ExpMinusOne(DoubleDouble r)
{
    const DoubleDouble s = Scaled(r, -kHalvings);
    DoubleDouble sum = {1, 0};
    for (int n = kExpTerms; n >= 2; --n)
        sum = Add({1, 0}, Divide(Multiply(sum, s), {static_cast<double>(n), 0}));
    DoubleDouble result = Multiply(s, sum);
    // e^(2x) - 1 = (e^x - 1)(e^x + 1): doubling keeps the small value's precision.
    for (int i = 0; i < kHalvings; ++i)
        result = Multiply(result, Add(result, {2, 0}));
    return result;
}

Extended Normalised(bool negative, std::uint64_t magnitude, int exponent)
{
    if (magnitude == 0)
        return {negative, 0, 0};
    const int lead = std::countl_zero(magnitude);
    return {negative, magnitude << lead, exponent - lead};
}

}  // namespace

Extended RoundWide(bool negative, std::uint64_t high, std::uint64_t low, int exponent, bool sticky)
{
    if (high == 0)
        return Normalised(negative, low, exponent);
    const int excess = 64 - std::countl_zero(high);
    std::uint64_t kept = excess == 64 ? high : (high << (64 - excess)) | (low >> excess);
    const std::uint64_t rest = LowBits(low, excess);
    const std::uint64_t half = std::uint64_t{1} << (excess - 1);
    exponent += excess;
    if (rest > half || (rest == half && (sticky || (kept & 1) != 0))) {
        ++kept;
        if (kept == 0) {
            kept = std::uint64_t{1} << 63;
            ++exponent;
        }
    }
    return {negative, kept, exponent};
}

Extended ExtendedFromInt64(std::int64_t value)
{
    const auto magnitude = static_cast<std::uint64_t>(value);
    return Normalised(value < 0, value < 0 ? 0 - magnitude : magnitude, 0);
}

Extended ExtendedFromDouble(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>(bits >> 52 & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const bool negative = (bits >> 63) != 0;
    if (biased == 0)
        return Normalised(negative, fraction, -1074);
    return Normalised(negative, fraction | std::uint64_t{1} << 52, biased - 1075);
}

Extended Multiply(Extended a, Extended b)
{
    const bool negative = a.negative != b.negative;
    if (a.IsZero() || b.IsZero())
        return {negative, 0, 0};
    const WordProduct product = MultiplyWords(a.significand, b.significand);
    return RoundWide(negative, product.high, product.low, a.exponent + b.exponent, false);
}

double ToDouble(Extended value)
{
    const double sign = value.negative ? -1.0 : 1.0;
    if (value.IsZero())
        return sign * 0.0;
    const int top = value.exponent + 63;  // the value lies in [2^top, 2^(top+1))
    if (top > 1023)
        return sign * HUGE_VAL;
    // A double keeps 53 bits, fewer below 2^-1022.
    const int dropped = 11 + (top < -1022 ? -1022 - top : 0);
    if (dropped > 64)
        return sign * 0.0;
    const std::uint64_t kept = ShiftRightRoundingToEven(value.significand, dropped);
    return sign * std::ldexp(static_cast<double>(kept), value.exponent + dropped);
}

bool ExceedsLargestDouble(Extended value)
{
    const int top = value.exponent + 63;
    return !value.IsZero() && (top > 1023 || (top == 1023 && value.significand > 0xFFFFFFFFFFFFF800u));
}

Int128 RoundToInteger(Extended value)
{
    if (value.IsZero() || value.exponent < -64)
        return 0;
    // Beyond the range (no charge comes near it) the nearest end of the range.
    if (value.exponent > 63)
        return value.negative ? Int128::FromWords(std::uint64_t{1} << 63, 0)
                              : Int128::FromWords(~(std::uint64_t{1} << 63), ~std::uint64_t{0});
    Int128 magnitude;
    if (value.exponent == 0)
        magnitude = Int128::FromWords(0, value.significand);
    else if (value.exponent > 0)
        magnitude = Int128::FromWords(value.significand >> (64 - value.exponent), value.significand << value.exponent);
    else
        magnitude = Int128::FromWords(0, ShiftRightRoundingToEven(value.significand, -value.exponent));
    return value.negative ? -magnitude : magnitude;
}

namespace {

// (hi + lo) * 2^scale rounded to 64 bits, with lo taken exactly however far
// below hi it lies.
Extended RoundDoubleDouble(DoubleDouble value, int scale)
{
    const Extended hi = ExtendedFromDouble(value.hi);
    if (value.lo == 0 || hi.IsZero())
        return {hi.negative, hi.significand, hi.exponent + scale};
    const Extended lo = ExtendedFromDouble(value.lo);
    // In units of 2^(hi.exponent - 64): hi is hi.significand * 2^64, lo is
    // lo.significand shifted down by gap - 64 (gap is at least 53).
    const int gap = hi.exponent - lo.exponent;
    std::uint64_t loHigh = 0, loLow = 0;
    bool sticky = false;
    if (gap < 64) {
        loHigh = lo.significand >> gap;
        loLow = lo.significand << (64 - gap);
    } else if (gap < 128) {
        loLow = gap == 64 ? lo.significand : lo.significand >> (gap - 64);
        sticky = gap > 64 && LowBits(lo.significand, gap - 64) != 0;
    } else {
        sticky = true;
    }
    std::uint64_t high = hi.significand, low = 0;
    if (hi.negative == lo.negative) {
        low = loLow;
        high += loHigh;
    } else {
        // hi - (L + f) = (hi - L - 1) + (1 - f) when a fraction f is cut off.
        const std::uint64_t subtrahend = loLow + (sticky ? 1 : 0);
        const bool carry = subtrahend < loLow;
        low = 0 - subtrahend;
        high -= loHigh + (carry ? 1 : 0) + (subtrahend != 0 ? 1 : 0);
    }
    return RoundWide(hi.negative, high, low, hi.exponent - 64 + scale, sticky);
}

// The exact double-double form of a 64-bit value whose exponent is not far
// below 2^-200, so that both halves stay normal doubles.
DoubleDouble ExactDoubleDouble(Extended value)
{
    const double sign = value.negative ? -1.0 : 1.0;
    const double upper = std::ldexp(static_cast<double>(value.significand >> 32), value.exponent + 32);
    const double lower = std::ldexp(static_cast<double>(value.significand & 0xFFFFFFFFu), value.exponent);
    const DoubleDouble sum = TwoSum(upper, lower);
    return {sign * sum.hi, sign * sum.lo};
}

}  // namespace

Extended NaturalLog(double value)
{
    int power = 0;
    double m = std::frexp(value, &power);
    if (m < 0x1.6a09e667f3bcdp-1) {  // below sqrt(1/2)
        m *= 2;
        --power;
    }
    const DoubleDouble powerPart = Add(Multiply(kLn2, static_cast<double>(power)), {power * kLn2Third, 0});
    return RoundDoubleDouble(Add(powerPart, LogNearOne(m)), 0);
}

double ExpToDouble(Extended power)
{
    const double approximate = ToDouble(power);
    // Beyond these the result is infinite or zero as a double whatever the rounding.
    if (approximate > 710)
        return HUGE_VAL;
    if (approximate < -746)
        return 0;
    // Below 2^-70, e^x rounds to 1 at 64 bits.
    if (std::fabs(approximate) < 0x1p-70)
        return 1;
    const DoubleDouble x = ExactDoubleDouble(power);
    const double k = std::nearbyint(x.hi / kLn2.hi);
    const DoubleDouble r = Subtract(Subtract(x, Multiply(kLn2, k)), {k * kLn2Third, 0});
    const DoubleDouble result = Add({1, 0}, ExpMinusOne(r));
    return ToDouble(RoundDoubleDouble(result, static_cast<int>(k)));
}

}  // namespace kurvane
