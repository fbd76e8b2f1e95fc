// The charge figures against integer arithmetic: the packet count is a
// ceiling, the kilobyte figure is 100 * floor(bytes * 25 / 256 + 1/2)
// ten-thousandths, the charge is the x87 formula worked out on integers (and,
// where long double is the x87 type, each figure is the FPU's own), and
// FormatAmount's text reads back as the same amount.
//
// Input, little-endian, short inputs padded with zero bytes:
//   0-7   byte count (sign bit cleared)      8     right shift of the byte count
//   9-10  packet size, 1 + value % 65535     11-18 price as double bits
//   19-26 packet count (sign bit cleared)    27    right shift of the packet count
//   28-43 an amount (128 bits)               44    decimal separator choice
// A price bit pattern outside (0, 65536) is replaced by a four-decimal price.
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

#include "charges/arithmetic.h"
#include "fuzz_support.h"
#include "base/bytes.h"
#include "support/x87_reference.h"

namespace {

using kurvane::Amount;
using kurvane::fuzz::Escaped;
using Wide = kurvane::x87::UnsignedWide;
using kurvane::x87::ToInt128;
using kurvane::x87::ToWide;

constexpr std::size_t kInputSize = 45;

template <typename T>
T Read(const unsigned char* bytes)
{
    T value = 0;
    for (std::size_t i = sizeof(T); i > 0; --i)
        value = static_cast<T>(value << 8 | bytes[i - 1]);
    return value;
}

std::string Decimal(Wide value)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::string Decimal(Amount value)
{
    const Wide bits = ToWide(value);
    return value < 0 ? std::string("-").append(Decimal(-bits)) : Decimal(bits);
}

// ---- FormatAmount read back. ----

void CheckAmountText(Amount amount, std::string_view separator)
{
    const std::string text = kurvane::FormatAmount(amount, separator);
    const std::string context = "FormatAmount(" + Decimal(amount) + ") gave " + Escaped(text);
    std::string_view rest = text;
    const bool negative = rest.starts_with("-");
    if (negative)
        rest.remove_prefix(1);
    const std::size_t wholeDigits = rest.find_first_not_of("0123456789");
    const std::string_view whole = rest.substr(0, wholeDigits);
    rest.remove_prefix(whole.size());
    FUZZ_CHECK(!whole.empty() && (whole.size() == 1 || whole[0] != '0'), context);
    std::string_view fraction;
    if (!rest.empty()) {
        FUZZ_CHECK(rest.starts_with(separator), context);
        fraction = rest.substr(separator.size());
        FUZZ_CHECK(!fraction.empty() && fraction.size() <= 4 && fraction.back() != '0' &&
                       fraction.find_first_not_of("0123456789") == std::string_view::npos,
                   context);
    }
    Wide magnitude = 0;
    for (char c : whole)
        magnitude = magnitude * 10 + static_cast<Wide>(c - '0');
    Wide tenThousandths = 0;
    for (std::size_t i = 0; i < 4; ++i)
        tenThousandths = tenThousandths * 10 + (i < fraction.size() ? static_cast<Wide>(fraction[i] - '0') : 0);
    magnitude = magnitude * 10000 + tenThousandths;
    const Wide bits = ToWide(amount);
    const Wide expected = amount < 0 ? -bits : bits;
    FUZZ_CHECK(negative == (amount < 0) && magnitude == expected, context);
}

// The kilobyte figure as shown: hundredths, half-up, trailing zeros dropped.
std::string ExpectedKiloBytesText(std::int64_t bytes, std::string_view separator)
{
    const Wide hundredths = (static_cast<Wide>(bytes) * 25 + 128) / 256;
    std::string text = Decimal(hundredths / 100);
    const int cents = static_cast<int>(hundredths % 100);
    if (cents != 0) {
        text.append(separator);
        text += static_cast<char>('0' + cents / 10);
        if (cents % 10 != 0)
            text += static_cast<char>('0' + cents % 10);
    }
    return text;
}

void CheckCounts(std::int64_t bytes, std::int32_t packetSize, std::string_view separator)
{
    const std::string context = std::to_string(bytes) + " bytes at " + std::to_string(packetSize) + ": ";
    const std::int64_t packets = kurvane::PacketCount(bytes, packetSize);
    FUZZ_CHECK(packets == bytes / packetSize + (bytes % packetSize != 0 ? 1 : 0),
               context + "PacketCount " + std::to_string(packets));
    const Amount kilobytes = kurvane::KiloBytes(bytes);
    FUZZ_CHECK(kilobytes ==
                   100 * ToInt128(static_cast<kurvane::x87::Wide>((static_cast<Wide>(bytes) * 25 + 128) / 256)),
               context + "KiloBytes " + Decimal(kilobytes));
#if KURVANE_HAVE_X87
    FUZZ_CHECK(packets == kurvane::x87::PacketCount(bytes, packetSize), context + "PacketCount differs from the FPU's");
    FUZZ_CHECK(kilobytes == kurvane::x87::KiloBytes(bytes), context + "KiloBytes differs from the FPU's");
#endif
    FUZZ_CHECK(kurvane::FormatAmount(kilobytes, separator) == ExpectedKiloBytesText(bytes, separator),
               context + "kilobytes shown as " + kurvane::FormatAmount(kilobytes, separator));
}

void CheckCharge(std::int64_t packets, double price)
{
    const Amount charge = kurvane::PacketCharge(packets, price);
    const Amount expected = kurvane::x87::IntegerModelCharge(packets, price);
    char priceText[40];
    std::snprintf(priceText, sizeof priceText, "%.17g", price);
    FUZZ_CHECK(charge == expected, "PacketCharge(" + std::to_string(packets) + ", " + priceText + ") gave " +
                                       Decimal(charge) + ", integer formula " + Decimal(expected));
#if KURVANE_HAVE_X87
    FUZZ_CHECK(charge == kurvane::x87::PacketCharge(packets, price),
               "PacketCharge(" + std::to_string(packets) + ", " + priceText + ") gave " + Decimal(charge) +
                   ", the FPU " + Decimal(kurvane::x87::PacketCharge(packets, price)));
#endif
}

// A price typed with at most four decimals is charged exactly while the
// product stays far enough below 2^53 for the double's error not to show.
void CheckTypedPrice(std::int64_t packets, std::uint32_t tenThousandths, std::string_view separator)
{
    std::string text = std::to_string(tenThousandths / 10000);
    text.append(separator);
    const std::string digits = std::to_string(10000 + tenThousandths % 10000);
    text += digits.substr(1);
    const std::optional<double> price = kurvane::TextToFloat(text, separator);
    FUZZ_CHECK(price.has_value(), "price " + Escaped(text) + " refused");
    if (static_cast<Wide>(packets) * tenThousandths >= (Wide{1} << 51))
        return;
    const Amount charge = kurvane::PacketCharge(packets, *price);
    FUZZ_CHECK(charge == static_cast<Amount>(packets) * tenThousandths,
               std::to_string(packets) + " packets at " + text + " charged " + Decimal(charge));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    unsigned char in[kInputSize] = {};
    std::memcpy(in, data, size < kInputSize ? size : kInputSize);
    static constexpr std::string_view kSeparators[] = {".", ",", "\xd9\xab"};
    const std::string_view separator = kSeparators[in[44] % 3];

    const std::int64_t bytes = static_cast<std::int64_t>(Read<std::uint64_t>(in) >> 1 >> (in[8] % 63));
    const auto packetSize = static_cast<std::int32_t>(1 + Read<std::uint16_t>(in + 9) % 65535);
    CheckCounts(bytes, packetSize, separator);

    const std::uint64_t priceBits = Read<std::uint64_t>(in + 11);
    const auto tenThousandths = static_cast<std::uint32_t>(1 + priceBits % 655359999);
    const double rawPrice = std::bit_cast<double>(priceBits);
    const double price = rawPrice > 0 && rawPrice < 65536 ? rawPrice : tenThousandths / 10000.0;
    const std::int64_t packets = static_cast<std::int64_t>(Read<std::uint64_t>(in + 19) >> 1 >> (in[27] % 63));
    CheckCharge(packets, price);
    CheckCharge(kurvane::PacketCount(bytes, packetSize), price);
    CheckTypedPrice(packets, tenThousandths, separator);

    CheckAmountText(ToInt128(static_cast<kurvane::x87::Wide>(Read<Wide>(in + 28))), separator);
    CheckAmountText(kurvane::PacketCharge(packets, price), separator);
    return 0;
}
