// The files a run writes once every address is measured and reported: the
// HAR (--har) and the HTML report (--report). A file that cannot be written is
// said on standard error, naming it and the cause.
#pragma once

#include <string>
#include <vector>

#include "cli/measured_address.h"
#include "cli/options.h"
#include "cli/output.h"

namespace kurvane {

// Whether the run keeps its measured addresses for files written at the end.
bool WritesRunFiles(const CommandOptions& options);

// False when a file could not be written. A HAR to "-" goes to out.
bool WriteRunFiles(const std::vector<MeasuredAddress>& addresses, const CommandOptions& options,
                   const std::string& converter, const std::string& decimalSeparator, CheckedOutput& out);

}  // namespace kurvane
