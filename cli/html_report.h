// The run as one self-contained HTML page: for each address the headline
// (charge, bytes, packets, the tariffs side by side), where the yen go (by
// kind and by origin), the waterfall of its fetches grouped by connection and
// a sortable table of them; for several addresses a comparison first. Its
// only code is its own inline style sheet and script, which its
// Content-Security-Policy allows by their hashes and nothing else.
#pragma once

#include <string>
#include <vector>

#include "cli/measured_address.h"

namespace kurvane {

struct HtmlReportStyle {
    std::string converter;  // the locale's character set, which addresses are written in
    std::string decimalSeparator;  // the locale's, as the text report writes figures
};

std::string RunToHtml(const std::vector<MeasuredAddress>& addresses, const HtmlReportStyle& style);

}  // namespace kurvane
