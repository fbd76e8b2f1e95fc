// Packets, charge and kilobyte figures. The figures are defined on x87
// extended precision (64-bit significand), round to nearest with ties to even,
// and truncate toward zero; they are worked out in software (charges/extended.h)
// so that every machine shows exactly the same figures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "numbers/int128.h"

namespace kurvane {

// A fixed-point figure counting ten-thousandths (3000 is 0.3). Wider than 64
// bits so that the charge for any 64-bit byte count still fits.
using Amount = Int128;

inline constexpr Amount kAmountScale = 10000;

double PowerOf(double Base, double Exponent);
double RoundOff(std::int32_t Place, double Value);

std::int64_t PacketCount(std::int64_t Bytes, std::int32_t PacketSize);
Amount PacketCharge(std::int64_t Packets, double PacketPrice);
Amount KiloBytes(std::int64_t Bytes);

// Plain decimal, "-" for negatives, fraction digits without trailing zeros.
std::string FormatAmount(Amount A, std::string_view decimalSeparator);

}  // namespace kurvane
