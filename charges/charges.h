// The report text; its figures come from charges/arithmetic.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "charges/arithmetic.h"

namespace kurvane {

// Thirteen lines joined by CR LF, no line end after the last.
std::string BuildReport(std::int64_t RunSent, std::int64_t RunReceived, std::int32_t GifCount, std::int32_t PacketSize,
                        double PacketPrice, std::string_view decimalSeparator);

}  // namespace kurvane
