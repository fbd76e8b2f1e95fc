// The HTML report's own style sheet and script (cli/report/), built into the
// program so that the report is one file that asks for nothing when opened.
#pragma once

#include <string>
#include <string_view>

namespace kurvane {

extern const std::string_view kReportCss;
extern const std::string_view kReportScript;

// The Content-Security-Policy source that allows exactly this inline text:
// "'sha256-BASE64'" of its bytes.
std::string ContentHashSource(std::string_view text);

}  // namespace kurvane
