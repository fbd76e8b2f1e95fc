#include "charges/arithmetic.h"

#include <cmath>
#include <limits>

#include "numbers/extended.h"

namespace kurvane {

namespace {

// x * y formed in extended precision and taken as a double. Infinities and NaN
// give what the FPU gives: the sign and zero-ness of the finite side decide.
double ExtendedProduct(Extended x, double y)
{
    if (!std::isfinite(y))
        return (x.IsZero() ? 0.0 : (x.negative ? -1.0 : 1.0)) * y;
    return ToDouble(Multiply(x, ExtendedFromDouble(y)));
}

// trunc(value + 0.5) as a 64-bit integer, the sum formed in extended precision.
// Out of range (or NaN) the FPU stores its "integer indefinite", the smallest
// int64, and so does this.
std::int64_t TruncatedHalfUp(double value)
{
    // No double lies between 2^63 - 1024 and 2^63, nor just below -2^63, so the
    // sum fits exactly for every double in [-2^63, 2^63) and for no other.
    if (!(value >= -0x1p63 && value < 0x1p63))
        return std::numeric_limits<std::int64_t>::min();
    // Done on the double's exact whole and fraction parts: the sum rounded at
    // 64 bits never crosses an integer that the exact sum does not reach.
    const double whole = std::trunc(value);
    const double fraction = value - whole;
    auto result = static_cast<std::int64_t>(whole);
    if (value >= 0 ? fraction >= 0.5 : (fraction > -0.5 && whole <= -1))
        ++result;
    return result;
}

}  // namespace

double PowerOf(double Base, double Exponent)
{
    if (Base == 0)
        return 0;
    // Negative, infinite or NaN arguments: the FPU's special values follow the
    // same IEEE rules in double arithmetic.
    if (!(Base > 0) || !std::isfinite(Base) || !std::isfinite(Exponent))
        return std::exp(Exponent * std::log(Base));
    return ExpToDouble(Multiply(ExtendedFromDouble(Exponent), NaturalLog(Base)));
}

double RoundOff(std::int32_t Place, double Value)
{
    const double up = PowerOf(10, Place - 1);
    const double scaled = std::isfinite(Value) ? ExtendedProduct(ExtendedFromDouble(Value), up) : Value * up;
    const std::int64_t whole = TruncatedHalfUp(scaled);
    return ExtendedProduct(ExtendedFromInt64(whole), PowerOf(10, 1 - Place));
}

// The extended quotient Bytes / PacketSize is within 2^-18 of the exact one for
// counts below 2^47, while a quotient with a fraction lies at least 2^-16 from
// an integer: truncation and the fraction test see the exact quotient, so the
// figure is the integer ceiling (toward zero, plus one when not whole). Larger
// counts have always used this integer form.
std::int64_t PacketCount(std::int64_t Bytes, std::int32_t PacketSize)
{
    const std::int64_t whole = Bytes / PacketSize;
    return Bytes % PacketSize != 0 ? whole + 1 : whole;
}

Amount PacketCharge(std::int64_t Packets, double PacketPrice)
{
    if (!std::isfinite(PacketPrice))
        return 0;
    Extended x = Multiply(ExtendedFromInt64(Packets), ExtendedFromDouble(PacketPrice));
    x = Multiply(x, ExtendedFromInt64(10000));
    return RoundToInteger(x);
}

// The extended formula, Bytes / 1024 rounded half-up to two decimals by
// RoundOff, is exact for counts below 2^47: the scaled value Bytes * 25 / 256
// fits a double, the sum with 1/2 is truncated toward zero (as integer division
// does for every count), and whole * 0.01 * 10000 comes back as whole * 100,
// the error of 0.01 as a double staying below half a unit for such counts.
Amount KiloBytes(std::int64_t Bytes) { return (Amount(Bytes) * 25 + 128) / 256 * 100; }

std::string FormatAmount(Amount A, std::string_view decimalSeparator)
{
    std::string text;
    // Split before taking the absolute value: the most negative amount has none.
    Amount whole = A / kAmountScale;
    Amount rest = A % kAmountScale;
    if (A < 0) {
        text += '-';
        whole = -whole;
        rest = -rest;
    }
    text += ToString(whole);
    const auto fraction = static_cast<unsigned>(rest.LowWord());
    if (fraction != 0) {
        std::string digits = {static_cast<char>('0' + fraction / 1000), static_cast<char>('0' + fraction / 100 % 10),
                              static_cast<char>('0' + fraction / 10 % 10), static_cast<char>('0' + fraction % 10)};
        digits.erase(digits.find_last_not_of('0') + 1);
        text.append(decimalSeparator);
        text += digits;
    }
    return text;
}

}  // namespace kurvane
