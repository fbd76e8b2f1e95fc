// The waterfall of one address's fetches for the HTML report: one row per
// fetch on a common time axis, its phases shaded (waiting, lookup, connect,
// TLS, send, wait, receive) in its kind's colour, the rows grouped by the
// connection that answered them; failed and cut-short fetches marked. Drawn
// with SVG attributes only: the report's policy allows no style attributes.
#pragma once

#include <string>

#include "cli/charge_breakdown.h"
#include "cli/html_report.h"

namespace kurvane {

// charges: false when the address has no charge to share (it did not complete).
std::string WaterfallHtml(const MeasuredAddress& measured, const ChargeBreakdown& breakdown, bool charges,
                          const HtmlReportStyle& style);

// The legend of phases and kinds the waterfall's colours stand for.
std::string WaterfallLegendHtml();

}  // namespace kurvane
