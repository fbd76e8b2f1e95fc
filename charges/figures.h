// What a measurement's bytes cost: one set of figures, computed once, that every
// front end renders (the window's report and status bar, the command's text and JSON).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "charges/arithmetic.h"

namespace kurvane {

// How a plan bills: bytes per packet (1 to 65535) and yen per packet (above 0, below 65536).
struct Tariff {
    std::int32_t packetSize;
    double packetPrice;
};

struct Figures {
    std::int64_t sent = 0;
    std::int64_t received = 0;
    std::int64_t total = 0;  // sent + received
    std::int64_t packets = 0;  // the total in whole packets, rounded up
    Amount kilobytes{};  // the total in kilobytes of 1024 bytes, half-up to two decimals
    Amount charge{};  // yen for the packets
    std::string kilobytesText;  // FormatAmount of each, with the given decimal separator
    std::string chargeText;
};

Figures ComputeFigures(std::int64_t sent, std::int64_t received, const Tariff& tariff,
                       std::string_view decimalSeparator);

}  // namespace kurvane
