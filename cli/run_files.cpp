/*
 * Writes the files asked for once the run ends. The HAR from RunToHar goes either to out or to its
 * file, and the HTML report from RunToHtml goes to its file. Each file is replaced through
 * ReplaceFile, and each failure is reported on its own.
 */
#include "cli/run_files.h"

#include <cstdio>

#include "cli/file_output.h"
#include "cli/har.h"
#include "cli/html_report.h"

namespace kurvane {

namespace {

bool Written(const std::string& path, const std::string& content)
{
    // The result carries the failure's cause, or is empty on success.
    const std::optional<std::string> failure = ReplaceFile(path, content);
    if (failure)
        std::fprintf(stderr, "kurvane-measure: cannot write %s: %s\n", path.c_str(), failure->c_str());
    return !failure;
}

}  // namespace

bool WritesRunFiles(const CommandOptions& options) { return !options.harFile.empty() || !options.reportFile.empty(); }

bool WriteRunFiles(const std::vector<MeasuredAddress>& addresses, const CommandOptions& options,
                   const std::string& converter, const std::string& decimalSeparator, CheckedOutput& out)
{
    bool ok = true;
    // A HAR sent to "-" is checked through out's own failure state, not through this function's
    // result.
    if (options.harFile == "-") {
        out.Write(RunToHar(addresses, converter));
        out.Flush();
    } else if (!options.harFile.empty()) {
        // Written comes before "&& ok", so the report is still attempted after a HAR that failed.
        ok = Written(options.harFile, RunToHar(addresses, converter)) && ok;
    }
    if (!options.reportFile.empty())
        ok = Written(options.reportFile, RunToHtml(addresses, {converter, decimalSeparator})) && ok;
    return ok;
}

}  // namespace kurvane
