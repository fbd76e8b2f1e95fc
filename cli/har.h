// The run as an HTTP Archive (HAR 1.2): one page per address, one entry per
// fetch in the order made, UTF-8 whatever the locale. Kurvane's own figures
// are in fields whose names start with "_", as HAR allows: per entry its kind,
// referrer, billed bytes and share of the charge; per page the report's
// figures, the tariffs and the connections with their overhead.
#pragma once

#include <string>
#include <vector>

#include "cli/measured_address.h"

namespace kurvane {

// converter: the locale's character set, which addresses are written in.
std::string RunToHar(const std::vector<MeasuredAddress>& addresses, const std::string& converter);

}  // namespace kurvane
