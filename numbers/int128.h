// A signed 128-bit integer in two's complement, held as two 64-bit words, so
// that amounts for 64-bit byte counts fit on every compiler and machine.
// Arithmetic wraps modulo 2^128; division truncates toward zero, as C++ does.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>

namespace kurvane {

// The full 128-bit product of two 64-bit words.
struct WordProduct {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

constexpr WordProduct MultiplyWords(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t mask = 0xFFFFFFFFu;
    const std::uint64_t aLow = a & mask, aHigh = a >> 32, bLow = b & mask, bHigh = b >> 32;
    const std::uint64_t lowLow = aLow * bLow;
    const std::uint64_t highLow = aHigh * bLow;
    const std::uint64_t lowHigh = aLow * bHigh;
    const std::uint64_t middle = (lowLow >> 32) + (highLow & mask) + (lowHigh & mask);
    return {aHigh * bHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32), (middle << 32) | (lowLow & mask)};
}

// The upper word of a built-in integer widened to 128 bits.
template <std::integral T>
constexpr std::uint64_t SignWord(T value)
{
    if constexpr (std::is_signed_v<T>)
        return value < 0 ? ~std::uint64_t{0} : 0;
    else
        return 0;
}

class Int128 {
public:
    constexpr Int128() = default;
    // From any built-in integer, implicitly, so that amounts read like the
    // integers they count: a < 0, a * 25 + 128.
    template <std::integral T>
    requires(sizeof(T) <= sizeof(std::uint64_t)) constexpr Int128(T value)
        : high_(SignWord(value)), low_(static_cast<std::uint64_t>(value))
    {
    }

    static constexpr Int128 FromWords(std::uint64_t high, std::uint64_t low)
    {
        Int128 value;
        value.high_ = high;
        value.low_ = low;
        return value;
    }
    constexpr std::uint64_t HighWord() const { return high_; }
    constexpr std::uint64_t LowWord() const { return low_; }
    constexpr bool IsNegative() const { return (high_ >> 63) != 0; }

    friend constexpr bool operator==(Int128 a, Int128 b) = default;
    friend constexpr std::strong_ordering operator<=>(Int128 a, Int128 b)
    {
        if (a.high_ != b.high_)
            return static_cast<std::int64_t>(a.high_) <=> static_cast<std::int64_t>(b.high_);
        return a.low_ <=> b.low_;
    }

    friend constexpr Int128 operator+(Int128 a, Int128 b)
    {
        const std::uint64_t low = a.low_ + b.low_;
        return FromWords(a.high_ + b.high_ + (low < a.low_ ? 1 : 0), low);
    }
    friend constexpr Int128 operator-(Int128 a) { return FromWords(~a.high_, ~a.low_) + Int128(1); }
    friend constexpr Int128 operator-(Int128 a, Int128 b) { return a + -b; }
    friend constexpr Int128 operator*(Int128 a, Int128 b)
    {
        const WordProduct lows = MultiplyWords(a.low_, b.low_);
        return FromWords(lows.high + a.high_ * b.low_ + a.low_ * b.high_, lows.low);
    }
    friend Int128 operator/(Int128 a, Int128 b);
    friend Int128 operator%(Int128 a, Int128 b);

    constexpr Int128& operator+=(Int128 b) { return *this = *this + b; }
    constexpr Int128& operator-=(Int128 b) { return *this = *this - b; }
    constexpr Int128& operator*=(Int128 b) { return *this = *this * b; }
    Int128& operator/=(Int128 b) { return *this = *this / b; }
    Int128& operator%=(Int128 b) { return *this = *this % b; }

private:
    std::uint64_t high_ = 0;
    std::uint64_t low_ = 0;
};

// Plain decimal digits, "-" in front of a negative value.
std::string ToString(Int128 value);
std::ostream& operator<<(std::ostream& out, Int128 value);

}  // namespace kurvane
