/*
 * Division, remainder and decimal text for Int128, all worked on unsigned 128-bit magnitudes. The
 * sign is stripped from each operand and the magnitudes are divided: a four-step short division
 * when the divisor fits in 32 bits, bit-at-a-time long division otherwise. The sign is put back
 * afterwards, and ToString reuses the short division by 10.
 */
#include "numbers/int128.h"

#include <ostream>

namespace kurvane {

namespace {

struct Magnitude {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

struct Division {
    Magnitude quotient;
    Magnitude remainder;
};

Magnitude MagnitudeOf(Int128 value)
{
    // For the most negative value the negation wraps back to itself, yet its words read as
    // unsigned still give the right magnitude, 2^127.
    const Int128 positive = value.IsNegative() ? -value : value;
    return {positive.HighWord(), positive.LowWord()};
}

bool LessThan(Magnitude a, Magnitude b) { return a.high != b.high ? a.high < b.high : a.low < b.low; }

Magnitude Minus(Magnitude a, Magnitude b) { return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low}; }

// Divisors below 2^32 (every divisor the amounts meet): four 32-bit steps.
Division DivideBySmall(Magnitude n, std::uint64_t divisor)
{
    const std::uint64_t limbs[4] = {n.high >> 32, n.high & 0xFFFFFFFFu, n.low >> 32, n.low & 0xFFFFFFFFu};
    std::uint64_t quotient[4] = {};
    std::uint64_t rest = 0;
    for (int i = 0; i < 4; ++i) {
        // rest is below the divisor and so below 2^32, so this fits in 64 bits and each quotient
        // limb stays below 2^32.
        const std::uint64_t current = (rest << 32) | limbs[i];
        quotient[i] = current / divisor;
        rest = current % divisor;
    }
    return {{quotient[0] << 32 | quotient[1], quotient[2] << 32 | quotient[3]}, {0, rest}};
}

// Any divisor: one quotient bit per step.
Division DivideByWide(Magnitude n, Magnitude divisor)
{
    Division result;
    Magnitude& rest = result.remainder;
    for (int bit = 127; bit >= 0; --bit) {
        // This is the bit about to be shifted out. When it is set, the 129-bit rest surely exceeds
        // the divisor, and the wrapping subtraction still gives the right 128-bit difference.
        const bool carry = (rest.high >> 63) != 0;
        const std::uint64_t incoming = bit >= 64 ? (n.high >> (bit - 64)) & 1 : (n.low >> bit) & 1;
        rest = {rest.high << 1 | rest.low >> 63, rest.low << 1 | incoming};
        if (carry || !LessThan(rest, divisor)) {
            rest = Minus(rest, divisor);
            if (bit >= 64)
                result.quotient.high |= std::uint64_t{1} << (bit - 64);
            else
                result.quotient.low |= std::uint64_t{1} << bit;
        }
    }
    return result;
}

Division Divide(Magnitude n, Magnitude divisor)
{
    if (divisor.high == 0 && divisor.low <= 0xFFFFFFFFu)
        return DivideBySmall(n, divisor.low);
    return DivideByWide(n, divisor);
}

Int128 WithSign(Magnitude m, bool negative)
{
    const Int128 value = Int128::FromWords(m.high, m.low);
    return negative ? -value : value;
}

}  // namespace

Int128 operator/(Int128 a, Int128 b)
{
    // Magnitudes truncate, so the quotient rounds toward zero: -7 / 2 has magnitude 3 and becomes
    // -3.
    return WithSign(Divide(MagnitudeOf(a), MagnitudeOf(b)).quotient, a.IsNegative() != b.IsNegative());
}

Int128 operator%(Int128 a, Int128 b)
{
    // The remainder keeps the dividend's sign: -7 % 2 is -1, and 7 % -2 is 1.
    return WithSign(Divide(MagnitudeOf(a), MagnitudeOf(b)).remainder, a.IsNegative());
}

std::string ToString(Int128 value)
{
    Magnitude rest = MagnitudeOf(value);
    std::string digits;
    // A do-while, so zero still yields one digit, "0".
    do {
        const Division step = DivideBySmall(rest, 10);
        digits.insert(digits.begin(), static_cast<char>('0' + step.remainder.low));
        rest = step.quotient;
    } while (rest.high != 0 || rest.low != 0);
    return value.IsNegative() ? "-" + digits : digits;
}

std::ostream& operator<<(std::ostream& out, Int128 value) { return out << ToString(value); }

}  // namespace kurvane
