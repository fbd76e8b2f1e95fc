// The charge figures as the x87 FPU works them out, for tests and fuzz
// targets to hold the software arithmetic against:
//  - an integer model of the charge (exact products rounded to 64 bits by
//    hand), which runs on every machine;
//  - the figures computed with long double, only where long double is the x87
//    80-bit type (KURVANE_HAVE_X87 is then 1); elsewhere tests skip them.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "numbers/int128.h"

#if LDBL_MANT_DIG == 64
#define KURVANE_HAVE_X87 1
#include <clocale>
#include <locale.h>
#else
#define KURVANE_HAVE_X87 0
#endif

namespace kurvane::x87 {

__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UnsignedWide;

inline Int128 ToInt128(Wide value)
{
    const auto bits = static_cast<UnsignedWide>(value);
    return Int128::FromWords(static_cast<std::uint64_t>(bits >> 64), static_cast<std::uint64_t>(bits));
}

inline Wide ToWide(Int128 value)
{
    return static_cast<Wide>(static_cast<UnsignedWide>(value.HighWord()) << 64 | value.LowWord());
}

// ---- The charge on integers: value = significand * 2^exponent, exactly. ----

struct Binary {
    UnsignedWide significand;
    int exponent;
};

inline int BitLength(UnsignedWide value)
{
    int bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

// Shifts right by count bits, rounding to nearest with an exact half to even.
inline UnsignedWide ShiftRoundingToEven(UnsignedWide value, int count)
{
    if (count <= 0)
        return value;
    if (count >= 128)
        return 0;
    const UnsignedWide kept = value >> count;
    const UnsignedWide rest = value - (kept << count);
    const UnsignedWide half = UnsignedWide{1} << (count - 1);
    return kept + ((rest > half || (rest == half && (kept & 1) != 0)) ? 1 : 0);
}

// What an extended-precision result holds: 64 significant bits.
inline Binary ToExtended(Binary x)
{
    const int excess = BitLength(x.significand) - 64;
    if (excess <= 0)
        return x;
    return {ShiftRoundingToEven(x.significand, excess), x.exponent + excess};
}

// packets * price rounded to 64 bits, times 10000 rounded to 64 bits, rounded
// to an integer; rounding to nearest is symmetric, so the sign comes last.
inline Int128 IntegerModelCharge(std::int64_t packets, double price)
{
    const auto bits = std::bit_cast<std::uint64_t>(price);
    const int biased = static_cast<int>(bits >> 52 & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const Binary exactPrice{biased != 0 ? (fraction | std::uint64_t{1} << 52) : fraction,
                            biased != 0 ? biased - 1075 : -1074};
    const bool negative = (packets < 0) != (price < 0);
    const UnsignedWide count = packets < 0 ? -static_cast<UnsignedWide>(packets) : static_cast<UnsignedWide>(packets);
    const Binary product = ToExtended({count * exactPrice.significand, exactPrice.exponent});
    const Binary scaled = ToExtended({product.significand * 10000, product.exponent});
    const UnsignedWide magnitude = scaled.exponent >= 0 ? scaled.significand << scaled.exponent
                                                        : ShiftRoundingToEven(scaled.significand, -scaled.exponent);
    return ToInt128(negative ? -static_cast<Wide>(magnitude) : static_cast<Wide>(magnitude));
}

#if KURVANE_HAVE_X87

// ---- The figures with the FPU's own extended type. ----

inline double PowerOf(double base, double exponent)
{
    if (base == 0)
        return 0;
    return static_cast<double>(std::exp(static_cast<long double>(exponent) * std::log(static_cast<long double>(base))));
}

// The conversion of an out-of-range value gives the FPU's "integer indefinite";
// callers keep Value * 10^(Place-1) inside the 64-bit range.
inline double RoundOff(std::int32_t place, double value)
{
    const double scaled = static_cast<double>(static_cast<long double>(value) * PowerOf(10, place - 1));
    const auto whole = static_cast<std::int64_t>(static_cast<long double>(scaled) + 0.5L);
    return static_cast<double>(static_cast<long double>(whole) * PowerOf(10, 1 - place));
}

// The extended formula is exact below 2^47 bytes; larger counts have always
// been counted on integers.
inline bool ExtendedIsExact(std::int64_t bytes)
{
    constexpr std::int64_t limit = std::int64_t{1} << 47;
    return bytes > -limit && bytes < limit;
}

inline std::int64_t PacketCount(std::int64_t bytes, std::int32_t packetSize)
{
    if (!ExtendedIsExact(bytes)) {
        const std::int64_t whole = bytes / packetSize;
        return bytes % packetSize != 0 ? whole + 1 : whole;
    }
    const long double q = static_cast<long double>(bytes) / packetSize;
    const long double whole = std::trunc(q);
    return static_cast<std::int64_t>(whole) + (q - whole != 0 ? 1 : 0);
}

inline Int128 PacketCharge(std::int64_t packets, double price)
{
    long double x = static_cast<long double>(packets) * static_cast<long double>(price);
    x = x * 10000.0L;
    return ToInt128(static_cast<Wide>(std::nearbyint(x)));
}

inline Int128 KiloBytes(std::int64_t bytes)
{
    if (!ExtendedIsExact(bytes))
        return ToInt128((static_cast<Wide>(bytes) * 25 + 128) / 256 * 100);
    const auto v = static_cast<double>(static_cast<long double>(bytes) / 1024.0L);
    const double r = RoundOff(3, v);
    return ToInt128(static_cast<Wide>(std::nearbyint(static_cast<long double>(r) * 10000.0L)));
}

// A number in C syntax ("-1.5e3") read to extended precision and then held as a
// double; nothing when beyond the largest double.
inline std::optional<double> TextToFloat(const std::string& plain)
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const long double extended = strtold_l(plain.c_str(), nullptr, c);
    if (std::isinf(extended) || std::fabs(extended) > static_cast<long double>(DBL_MAX))
        return std::nullopt;
    return static_cast<double>(extended);
}

#endif

}  // namespace kurvane::x87
