// kurvane-measure's text output: the report of each address on standard output,
// and one line per failure or budget overrun on standard error, in the locale's
// character set.
#pragma once

#include <string>
#include <vector>

#include "cli/measured_address.h"

namespace kurvane {

struct TextOutputStyle {
    std::string converter;  // the locale's character set, as ConverterFor names it
    bool headings = false;  // several addresses: each report starts with a line naming its address
    bool tariffLines = false;  // tariffs were given: one line each after the report
};

// The report block (line feeds, a final one included); empty when the address has no report.
std::string ReportBlock(const MeasuredAddress& measured, const TextOutputStyle& style);

// "kurvane-measure: ADDRESS: TEXT (CAUSE)" lines, each with its line feed.
std::string DiagnosticLines(const MeasuredAddress& measured, const TextOutputStyle& style);

// Why a fetch was cut short, in words (the system's reason for a broken connection).
std::string CutShortReason(const FetchRecord& fetch);

// Why a fetch could not be made, in words.
std::string FetchErrorText(const FetchRecord& fetch);

// The running totals block, as the status bar shows them.
std::string TotalsBlock(const std::string& sent, const std::string& received, const std::string& charge,
                        const TextOutputStyle& style);

}  // namespace kurvane
