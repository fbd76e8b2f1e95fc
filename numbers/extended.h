// The x87 extended format in software: a 64-bit significand and a binary
// exponent, rounded to nearest with ties to even after every operation, as
// the FPU rounds in its default mode. The charge figures are defined on this
// format; doing it in software gives the same figures on every machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "numbers/int128.h"

namespace kurvane {

// value = (negative ? -1 : 1) * significand * 2^exponent. The significand has
// its top bit set unless the value is zero. The exponent is not limited: every
// caller stays far inside the x87 range, where it neither overflows nor
// underflows, so the hardware's limits never come into play.
struct Extended {
    bool negative = false;
    std::uint64_t significand = 0;
    int exponent = 0;

    bool IsZero() const { return significand == 0; }
};

Extended ExtendedFromInt64(std::int64_t value);
// Exact: every finite double, subnormals included, is a normal extended value.
// The argument must be finite.
Extended ExtendedFromDouble(double value);

// The exact product rounded to 64 significant bits.
Extended Multiply(Extended a, Extended b);

// The value (high * 2^64 + low) * 2^exponent rounded to 64 bits. sticky adds a
// positive amount below one unit of low's last bit (bits cut off further down);
// it needs a value of more than 64 bits, so that it only ever breaks ties.
Extended RoundWide(bool negative, std::uint64_t high, std::uint64_t low, int exponent, bool sticky);

// Rounded to a double, subnormals included; beyond the largest double it is infinite.
double ToDouble(Extended value);
// Whether the value lies beyond the largest finite double (before any rounding to double).
bool ExceedsLargestDouble(Extended value);

// Rounded to the nearest integer, an exact half to the even one; values of
// 2^127 or more in magnitude give the nearest end of the 128-bit range.
Int128 RoundToInteger(Extended value);

// The natural logarithm of a finite positive double, correctly rounded to 64
// bits. The FPU's own logarithm (log2 x times its 64-bit ln 2 constant, with
// some 67 bits inside) is not correctly rounded and differs between processor
// makers, so for general arguments the last bit may differ from the FPU's; the
// ones the figures use, 10 above all, agree.
Extended NaturalLog(double value);
// e to the given power, rounded to 64 bits and then to a double (0 or
// infinity where the double range ends).
double ExpToDouble(Extended power);

// The decimal number digits * 10^exponent rounded to 64 bits. digits holds
// only '0'-'9'; any count and exponent are handled quickly. Gives nothing for
// values of 10^309 and more (far beyond the largest double; nearer ones are for
// ExceedsLargestDouble to judge); values far below the smallest double come
// back as zero of the same sign.
std::optional<Extended> ExtendedFromDecimal(bool negative, std::string_view digits, std::int64_t exponent);

}  // namespace kurvane
