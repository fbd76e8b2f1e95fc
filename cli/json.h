// JSON Lines output of kurvane-measure: one object per measurement.
#pragma once

#include <string>
#include <string_view>

#include "charges/figures.h"
#include "measure/measurement.h"

namespace kurvane {

// A JSON string literal. JSON is UTF-8: bytes that do not form UTF-8 become U+FFFD.
std::string JsonString(std::string_view bytes);

// The figures are those of the outcome's bytes at its tariff; for a measurement
// that did not complete they are left out (null).
std::string RunToJson(const std::string& address, const RunOutcome& outcome, const Figures& figures);

}  // namespace kurvane
