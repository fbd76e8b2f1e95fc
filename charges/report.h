// The report of a completed measurement: thirteen lines joined by CR LF, with
// no line end after the last.
#pragma once

#include <cstdint>
#include <string>

#include "charges/figures.h"

namespace kurvane {

std::string BuildReport(const Figures& figures, std::int32_t gifCount);

}  // namespace kurvane
