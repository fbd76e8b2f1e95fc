// Decimal text to the extended format, correctly rounded, in bounded time.
#include <algorithm>
#include <string>
#include <vector>

#include "numbers/extended.h"

namespace kurvane {

namespace {

// Significant digits kept; any further ones only count as "something more".
// Deciding a rounding never needs more: the finest boundary that matters, the
// midpoint next to half the smallest double on the 64-bit grid
// ((2^64 + 1) * 2^-1139), has 816 significant digits.
constexpr std::size_t kKeptDigits = 840;
// The value lies in [10^(position-1), 10^position). Above this it is beyond
// the largest double (1.8e308); below the other it is under half the smallest
// double (4.9e-324) and comes back as zero.
constexpr std::int64_t kHighestPosition = 310;
constexpr std::int64_t kLowestPosition = -330;

// An unsigned integer of any size, 32-bit limbs, least significant first.
class BigUnsigned {
public:
    void MultiplyAdd(std::uint32_t factor, std::uint32_t addend)
    {
        std::uint64_t carry = addend;
        for (std::uint32_t& limb : limbs_) {
            const std::uint64_t value = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(value);
            carry = value >> 32;
        }
        if (carry != 0)
            limbs_.push_back(static_cast<std::uint32_t>(carry));
    }

    void MultiplyByPowerOfTen(std::int64_t power)
    {
        for (; power >= 9; power -= 9)
            MultiplyAdd(1000000000u, 0);
        static constexpr std::uint32_t kSmallPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
        MultiplyAdd(kSmallPowers[power], 0);
    }

    void ShiftLeft(std::int64_t bits)
    {
        if (limbs_.empty() || bits == 0)
            return;
        limbs_.insert(limbs_.begin(), static_cast<std::size_t>(bits / 32), 0u);
        const int part = static_cast<int>(bits % 32);
        if (part == 0)
            return;
        std::uint32_t carry = 0;
        for (std::uint32_t& limb : limbs_) {
            const std::uint32_t next = limb >> (32 - part);
            limb = limb << part | carry;
            carry = next;
        }
        if (carry != 0)
            limbs_.push_back(carry);
    }

    void ShiftRightOne()
    {
        for (std::size_t i = 0; i < limbs_.size(); ++i) {
            const std::uint32_t upper = i + 1 < limbs_.size() ? limbs_[i + 1] << 31 : 0;
            limbs_[i] = limbs_[i] >> 1 | upper;
        }
        Trim();
    }

    // this -= other; other must not be larger.
    void Subtract(const BigUnsigned& other)
    {
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < limbs_.size(); ++i) {
            std::int64_t value = std::int64_t{limbs_[i]} - borrow - (i < other.limbs_.size() ? other.limbs_[i] : 0);
            borrow = value < 0 ? 1 : 0;
            limbs_[i] = static_cast<std::uint32_t>(value + (borrow << 32));
        }
        Trim();
    }

    friend bool operator<(const BigUnsigned& a, const BigUnsigned& b)
    {
        if (a.limbs_.size() != b.limbs_.size())
            return a.limbs_.size() < b.limbs_.size();
        return std::lexicographical_compare(a.limbs_.rbegin(), a.limbs_.rend(), b.limbs_.rbegin(), b.limbs_.rend());
    }

    bool IsZero() const { return limbs_.empty(); }

    std::int64_t BitLength() const
    {
        if (limbs_.empty())
            return 0;
        std::uint32_t top = limbs_.back();
        int bits = 0;
        for (; top != 0; top >>= 1)
            ++bits;
        return static_cast<std::int64_t>(limbs_.size() - 1) * 32 + bits;
    }

    bool Bit(std::int64_t index) const
    {
        const auto limb = static_cast<std::size_t>(index / 32);
        return limb < limbs_.size() && (limbs_[limb] >> (index % 32) & 1) != 0;
    }

    // Bits [from, from + 64) as a word.
    std::uint64_t Word(std::int64_t from) const
    {
        std::uint64_t word = 0;
        for (int i = 63; i >= 0; --i)
            word = word << 1 | (Bit(from + i) ? 1 : 0);
        return word;
    }

    bool AnyBitBelow(std::int64_t index) const
    {
        for (std::int64_t i = 0; i < index; ++i) {
            if (i % 32 == 0 && index - i >= 32) {
                if (limbs_[static_cast<std::size_t>(i / 32)] != 0)
                    return true;
                i += 31;
            } else if (Bit(i)) {
                return true;
            }
        }
        return false;
    }

private:
    void Trim()
    {
        while (!limbs_.empty() && limbs_.back() == 0)
            limbs_.pop_back();
    }

    std::vector<std::uint32_t> limbs_;
};

BigUnsigned FromDigits(std::string_view digits)
{
    BigUnsigned value;
    for (std::size_t i = 0; i < digits.size(); i += 9) {
        const std::string_view chunk = digits.substr(i, 9);
        std::uint32_t part = 0, scale = 1;
        for (char c : chunk) {
            part = part * 10 + static_cast<std::uint32_t>(c - '0');
            scale *= 10;
        }
        value.MultiplyAdd(scale, part);
    }
    return value;
}

BigUnsigned PowerOfTen(std::int64_t power)
{
    BigUnsigned value;
    value.MultiplyAdd(1, 1);
    value.MultiplyByPowerOfTen(power);
    return value;
}

// An integer of any size rounded to 64 bits: its top 128 bits and a sticky bit.
Extended RoundInteger(bool negative, const BigUnsigned& value)
{
    const std::int64_t cut = std::max<std::int64_t>(0, value.BitLength() - 128);
    return RoundWide(negative, value.Word(cut + 64), value.Word(cut), static_cast<int>(cut), value.AnyBitBelow(cut));
}

// numerator / denominator rounded to 64 bits: a quotient of 66 or 67 bits by
// long division, the remainder as sticky bit.
Extended RoundQuotient(bool negative, BigUnsigned numerator, BigUnsigned denominator)
{
    const std::int64_t shift = denominator.BitLength() - numerator.BitLength() + 66;
    if (shift > 0)
        numerator.ShiftLeft(shift);
    else
        denominator.ShiftLeft(-shift);
    denominator.ShiftLeft(66);
    std::uint64_t high = 0, low = 0;
    for (int bit = 66; bit >= 0; --bit) {
        if (!(numerator < denominator)) {
            numerator.Subtract(denominator);
            if (bit >= 64)
                high |= std::uint64_t{1} << (bit - 64);
            else
                low |= std::uint64_t{1} << bit;
        }
        denominator.ShiftRightOne();
    }
    return RoundWide(negative, high, low, static_cast<int>(-shift), !numerator.IsZero());
}

}  // namespace

std::optional<Extended> ExtendedFromDecimal(bool negative, std::string_view digits, std::int64_t exponent)
{
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos)
        return Extended{negative, 0, 0};
    const std::size_t last = digits.find_last_not_of('0');
    exponent += static_cast<std::int64_t>(digits.size() - 1 - last);
    digits = digits.substr(first, last + 1 - first);
    const std::int64_t position = exponent + static_cast<std::int64_t>(digits.size());
    if (position > kHighestPosition)
        return std::nullopt;
    if (position < kLowestPosition)
        return Extended{negative, 0, 0};
    std::string kept(digits.substr(0, kKeptDigits));
    if (digits.size() > kKeptDigits) {
        // The rest is not all zeros (trailing zeros are gone): a final 1 stands for it.
        kept += '1';
        exponent = position - static_cast<std::int64_t>(kept.size());
    }
    BigUnsigned value = FromDigits(kept);
    if (exponent >= 0) {
        value.MultiplyByPowerOfTen(exponent);
        return RoundInteger(negative, value);
    }
    return RoundQuotient(negative, value, PowerOfTen(-exponent));
}

}  // namespace kurvane
