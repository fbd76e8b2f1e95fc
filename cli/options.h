// kurvane-measure's command line: options in curl's conventions, each value
// checked before any connection is made. A bad value is refused with one line
// naming the option and the value; nothing is corrected behind the user's back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "charges/figures.h"
#include "http/browser_requests.h"
#include "net/tls.h"

namespace kurvane {

inline constexpr int kMaxJobs = 64;  // addresses measured at once

struct Budget {
    std::optional<std::int64_t> charge;  // ten-thousandths of a yen
    std::optional<std::int64_t> bytes;  // sent and received together
};

// One tariff as given: the texts the measurement converts, and the figures' tariff.
struct TariffOption {
    std::string packetSizeText;  // decimal
    std::string priceText;  // with the locale's decimal separator
    std::string givenText;  // as written on the command line
};

struct CommandOptions;

// The status line on standard error while a list is measured.
enum class ProgressMode {
    Auto,  // for several addresses, when standard error is a terminal
    On,  // --progress: whatever standard error is
    Off,  // --no-progress
};

// Whether the requests come from a template (header.cfg): the GIF mode, and every
// resource fetched each on its own connection; otherwise a browser's requests.
bool UsesTemplate(const CommandOptions& options);

struct CommandOptions {
    std::string portText = "80";
    std::vector<TariffOption> tariffs;  // the first gives the report's main lines
    bool tariffsGiven = false;  // by --tariff: the report gets a line for each
    bool loadImages = true;
    bool allResources = false;  // --resources all
    int parallel = 1;
    bool parallelGiven = false;
    bool http11 = false;  // --http1.1: never HTTP/2
    bool oneConnectionPerFetch = false;  // --one-connection-per-fetch: the template's requests, each on its own
    std::vector<HeaderEdit> headers;  // -H, in the order given
    std::string templateFile;  // --template
    std::string browserRequestsFile;  // --browser-requests
    bool json = false;
    std::string harFile;  // --har: the run as HAR 1.2; "-" is standard output, instead of the report
    std::string reportFile;  // --report: the HTML report
    ProgressMode progress = ProgressMode::Auto;
    int jobs = 1;
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> idleTimeout;
    std::optional<std::chrono::milliseconds> maxTime;
    Budget budget;
    TlsOptions tls;
    bool followRedirects = false;
    int maxRedirects = 10;
    std::vector<std::string> addresses;  // from the command line, then from --input
    std::vector<std::string> inputFiles;  // "-" is standard input
};

enum class ParseEnd { Run, Help, Version, UsageError };

struct ParseResult {
    ParseEnd end = ParseEnd::UsageError;
    std::string error;  // for UsageError: one line without the program's name
};

// decimalSeparator is the locale's; "." is always accepted as well.
ParseResult ParseCommandLine(int argc, char** argv, const std::string& decimalSeparator, CommandOptions& options);

// Value checks, one per kind of value; nullopt when the text is refused.
std::optional<int> ParsePort(const std::string& text);
std::optional<int> ParsePacketSize(const std::string& text);
// A price above 0 and below 65536, written with "." or the locale's separator;
// the result is the same price written with the locale's separator.
std::optional<std::string> ParsePrice(const std::string& text, const std::string& decimalSeparator);
std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text, const std::string& decimalSeparator);
// Yen with at most four decimals, in ten-thousandths.
std::optional<std::int64_t> ParseYen(const std::string& text, const std::string& decimalSeparator);
std::optional<std::int64_t> ParseByteCount(const std::string& text);
std::optional<TariffOption> ParseTariff(const std::string& text, const std::string& decimalSeparator);

extern const char* const kUsageText;

}  // namespace kurvane
