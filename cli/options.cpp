/*
 * Parses the command line into CommandOptions with getopt_long. A Parser checks each value
 * strictly as it comes (decimal digits only, fixed ranges, '.' or the locale's decimal separator)
 * and stores it. The first refusal ends the parse as a usage error. Remaining arguments become
 * addresses, and Finish then checks which options conflict and adds the default tariff. Prices are
 * kept as normalised text, times become milliseconds, yen become ten-thousandths, and ports and
 * packet sizes become decimal text.
 */
#include "cli/options.h"

#include <getopt.h>

#include <cstdlib>
#include <limits>

#include "base/bytes.h"
#include "measurement/requisite_scheduler.h"

namespace kurvane {

// Printed as is by --help.
const char* const kUsageText =
    "Usage: kurvane-measure [OPTION]... ADDRESS...\n"
    "       kurvane-measure [OPTION]... -i FILE\n"
    "\n"
    "Fetches each ADDRESS over HTTP or HTTPS, counts every byte that crosses the TCP\n"
    "connection both ways (TLS included), and prints the report with packets and\n"
    "charge. With --resources all the page and all it needs are fetched as a current\n"
    "browser fetches them (its requests, kept connections, HTTP/2); otherwise the\n"
    "request is built from the template header.cfg, as in the window.\n"
    "ADDRESS: [http://|https://]host[:port][/path]; an IPv6 address goes in brackets.\n"
    "https:// goes to port 443, anything else to --port, unless the address names a port.\n"
    "\n"
    "      --port N            server port, 1-65535 (default 80)\n"
    "      --packet-size N     bytes per packet, 1-65535 (default 128)\n"
    "      --price YEN         yen per packet, above 0 and below 65536 (default 0.3);\n"
    "                          '.' or the locale's decimal separator\n"
    "      --tariff SIZE:PRICE add a tariff (repeatable); the first one gives the\n"
    "                          report's main lines, each adds a line of its own\n"
    "      --no-images         do not fetch the GIF images the page shows\n"
    "      --resources WHAT    gif: the page and the GIF images its IMG tags show\n"
    "                          (default); all: everything a browser fetches to show\n"
    "                          the page (stylesheets, scripts, fonts, images, frames)\n"
    "      --parallel N        with --resources all, fetch up to N at once, 1-16; by\n"
    "                          default as many as a browser, one at a time with\n"
    "                          the template's requests\n"
    "      --http1.1           with --resources all, never HTTP/2, even where it is offered\n"
    "      --one-connection-per-fetch  with --resources all, each fetch on a connection of\n"
    "                          its own with the request from header.cfg, as before\n"
    "  -H, --header 'NAME: VALUE'  add or replace a field in every request;\n"
    "                          'NAME:' removes one (repeatable)\n"
    "      --template FILE     the request template (default: header.cfg in the working\n"
    "                          directory, else ~/.config/kurvane/header.cfg, else the example)\n"
    "      --browser-requests FILE  the browser's requests table (default: the installed one)\n"
    "  -k, --insecure          accept any server certificate (no verification)\n"
    "      --cacert FILE       trust the PEM certificates in FILE instead of the system's\n"
    "  -L, --location          follow redirects (301, 302, 303, 307, 308); images come\n"
    "                          from the last page\n"
    "      --max-redirs N      redirects followed at most with -L (default 10); one more\n"
    "                          ends the address with a message\n"
    "  -i, --input FILE        read addresses from FILE, one a line ('-' is stdin;\n"
    "                          blank lines and lines starting with # are skipped)\n"
    "  -j, --jobs N            measure up to N addresses at once (default 1)\n"
    "      --connect-timeout S give up a connection after S seconds (default 30)\n"
    "      --idle-timeout S    end a response when no byte came for S seconds (default 60)\n"
    "      --max-time S        end an address after S seconds, all its fetches together\n"
    "      --max-charge YEN    exit 3 when an address costs more than YEN\n"
    "      --max-bytes N       exit 3 when an address takes more than N bytes\n"
    "      --json              one JSON object per address (JSON Lines) instead of the report\n"
    "      --har FILE          also write the run as HAR 1.2 (every fetch with its headers\n"
    "                          and timings); '-' writes it to stdout instead of the report\n"
    "      --report FILE       also write a report in one HTML file: charge, where the yen\n"
    "                          go, the waterfall of fetches and a sortable fetch table\n"
    "      --progress          show a status line on stderr while measuring, even when\n"
    "                          stderr is not a terminal (default: for several addresses,\n"
    "                          when it is one)\n"
    "      --no-progress       never show the status line\n"
    "  -h, --help              show this help and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when every address was measured completely and within budget;\n"
    "1 when any ended with a message, was cut short, or the output could not be\n"
    "written; 2 for bad usage, a malformed address or no request template; 3 when an\n"
    "address was over budget and nothing gave 1. See kurvane-measure(1).\n";

namespace {

// ParseWhole is called with kLimit - 1, so the largest value accepted is 65535.
constexpr int kLimit = 65536;  // ports, packet sizes and prices stay below this
constexpr std::int64_t kMaxSeconds = 1'000'000;  // about eleven days
constexpr std::int64_t kMaxRedirects = 1000;  // far past any chain a browser would follow

bool IsDigits(const std::string& text)
{
    // An empty text is not digits, so an empty value is refused by every number parser.
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Decimal digits without sign or blanks, as an integer no larger than limit.
std::optional<std::int64_t> ParseWhole(const std::string& text, std::int64_t limit)
{
    if (!IsDigits(text))
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        const int digit = c - '0';
        // Tests value * 10 + digit <= limit without overflowing. With limit 65535, "65535" passes
        // at its last digit: 6553 <= (65535 - 5) / 10 = 6553. "65536" fails: 6553 > 6552. Leading
        // zeros are accepted, so "0080" gives 80.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A decimal number: digits, then optionally a separator ("." or the locale's)
// and more digits. No sign, exponent, blanks or anything else.
struct DecimalText {
    std::string whole;
    std::string fraction;
};

std::optional<DecimalText> SplitDecimal(const std::string& text, const std::string& decimalSeparator)
{
    std::size_t separatorAt = std::string::npos;
    std::size_t separatorLength = 0;
    // "." is tried first, then the locale's separator, and the first one found wins. Under a ","
    // locale both "1.5" and "1,5" split. An empty separator is skipped.
    for (const std::string& separator : {std::string("."), decimalSeparator}) {
        const std::size_t at = separator.empty() ? std::string::npos : text.find(separator);
        if (at != std::string::npos) {
            separatorAt = at;
            separatorLength = separator.size();
            break;
        }
    }
    DecimalText parts;
    // With no separator, npos makes whole the entire text.
    parts.whole = text.substr(0, separatorAt);
    if (separatorAt != std::string::npos) {
        parts.fraction = text.substr(separatorAt + separatorLength);
        // A separator needs digits on both sides: "1." fails here, ".5" fails on its empty whole
        // below.
        if (!IsDigits(parts.fraction))
            return std::nullopt;
    }
    if (!IsDigits(parts.whole))
        return std::nullopt;
    return parts;
}

// True for an empty text too, so "5" with no fraction counts as a zero fraction.
bool AllZeros(const std::string& digits) { return digits.find_first_not_of('0') == std::string::npos; }

std::string Quoted(const std::string& value) { return "\"" + value + "\""; }

std::string Refusal(const std::string& option, const std::string& value, const char* what)
{
    return option + ": " + Quoted(value) + " is not " + what;
}

// Ports and packet sizes are kept as the decimal text the measurement reads.
std::string Stored(int value) { return std::to_string(value); }
template <typename T>
T Stored(T value)
{
    return value;
}

// Stores a value that was accepted (a number as its decimal text where the target
// is text); the refusal's line for one that was not.
template <typename Value, typename Target>
std::optional<std::string> Keep(std::optional<Value> accepted, Target& target, const std::string& option,
                                const std::string& given, const char* what)
{
    if (!accepted)
        return Refusal(option, given, what);
    // ParseYen's int64 goes into budget.charge through the template overload; ParsePort's int
    // becomes portText through Stored(int).
    target = Stored(std::move(*accepted));
    return std::nullopt;
}

}  // namespace

// 1 to 65535: "0" and "65536" are refused.
std::optional<int> ParsePort(const std::string& text)
{
    const std::optional<std::int64_t> value = ParseWhole(text, kLimit - 1);
    if (!value || *value < 1)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<int> ParsePacketSize(const std::string& text) { return ParsePort(text); }

std::optional<std::string> ParsePrice(const std::string& text, const std::string& decimalSeparator)
{
    const std::optional<DecimalText> parts = SplitDecimal(text, decimalSeparator);
    if (!parts)
        return std::nullopt;
    const std::optional<std::int64_t> whole = ParseWhole(parts->whole, kLimit - 1);
    // A price of zero in any spelling, such as "0" or "00.000", is refused.
    if (!whole || (AllZeros(parts->whole) && AllZeros(parts->fraction)))
        return std::nullopt;
    // Leading zeros go and the locale's separator is used, while the fraction stays as written.
    // Under a "," locale, "007.50" becomes "7,50".
    std::string normalised = std::to_string(*whole);
    if (!parts->fraction.empty())
        normalised += decimalSeparator + parts->fraction;
    // The measurement holds the price as a double: one that would round to 0 or to
    // 65536 would fall back to the default there, so it is refused here.
    const std::optional<double> value = TextToFloat(normalised, decimalSeparator);
    if (!value || *value <= 0 || *value >= kLimit)
        return std::nullopt;
    return normalised;
}

std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text, const std::string& decimalSeparator)
{
    const std::optional<DecimalText> parts = SplitDecimal(text, decimalSeparator);
    if (!parts)
        return std::nullopt;
    // The whole seconds are capped at kMaxSeconds, so the milliseconds cannot overflow.
    const std::optional<std::int64_t> whole = ParseWhole(parts->whole, kMaxSeconds);
    if (!whole)
        return std::nullopt;
    std::int64_t milliseconds = *whole * 1000;
    // The fraction is padded or cut to three digits: "1.5" gives "500", so 1500 ms.
    const std::string thousandths = (parts->fraction + "000").substr(0, 3);
    milliseconds += std::atoi(thousandths.c_str());
    // Beyond a thousandth a time is rounded up: a time-out never ends earlier than asked.
    if (parts->fraction.size() > 3 && !AllZeros(parts->fraction.substr(3)))
        ++milliseconds;
    // "0" and "0.000" are refused, but "0.0001" is rounded up to 1 ms above.
    if (milliseconds == 0)
        return std::nullopt;
    return std::chrono::milliseconds(milliseconds);
}

std::optional<std::int64_t> ParseYen(const std::string& text, const std::string& decimalSeparator)
{
    const std::optional<DecimalText> parts = SplitDecimal(text, decimalSeparator);
    // More than four decimals are refused rather than rounded.
    if (!parts || parts->fraction.size() > 4)
        return std::nullopt;
    constexpr std::int64_t kMaxYen = 100'000'000'000'000;  // far above any charge a page could reach
    const std::optional<std::int64_t> whole = ParseWhole(parts->whole, kMaxYen);
    if (!whole)
        return std::nullopt;
    const std::string tenThousandths = (parts->fraction + "0000").substr(0, 4);
    // "1.25" gives 1 * 10000 + 2500 = 12500. Zero is accepted, so --max-charge 0 flags any charge
    // above zero.
    return *whole * 10000 + std::atoi(tenThousandths.c_str());
}

std::optional<std::int64_t> ParseByteCount(const std::string& text)
{
    // Any count that fits in int64, zero included.
    return ParseWhole(text, std::numeric_limits<std::int64_t>::max());
}

std::optional<TariffOption> ParseTariff(const std::string& text, const std::string& decimalSeparator)
{
    // Splits at the first colon, so "128:0:3" leaves "0:3" as the price, which is refused.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const std::optional<int> size = ParsePacketSize(text.substr(0, colon));
    const std::optional<std::string> price = ParsePrice(text.substr(colon + 1), decimalSeparator);
    if (!size || !price)
        return std::nullopt;
    // Keeps the normalised size ("0128" becomes "128"), the normalised price and the text as
    // written.
    return TariffOption{std::to_string(*size), *price, text};
}

namespace {

enum LongOnly : int {
    // Long-only codes start at 1000, above every character code, so they never clash with a short
    // option letter.
    kPrice = 1000,
    kTariff,
    kNoImages,
    kJson,
    kConnectTimeout,
    kIdleTimeout,
    kMaxTime,
    kMaxCharge,
    kMaxBytes,
    kCaCert,
    kMaxRedirs,
    kResources,
    kParallel,
    kHttp11,
    kOneConnection,
    kTemplate,
    kBrowserRequests,
    kHar,
    kReport,
    kProgress,
    kNoProgress,
};

// 'p' and 's' are missing from kShortOptions, so --port and --packet-size have no short form; the
// letters only select their case in Take.
const option kLongOptions[] = {
    {"port", required_argument, nullptr, 'p'},
    {"packet-size", required_argument, nullptr, 's'},
    {"price", required_argument, nullptr, kPrice},
    {"tariff", required_argument, nullptr, kTariff},
    {"no-images", no_argument, nullptr, kNoImages},
    {"resources", required_argument, nullptr, kResources},
    {"parallel", required_argument, nullptr, kParallel},
    {"http1.1", no_argument, nullptr, kHttp11},
    {"one-connection-per-fetch", no_argument, nullptr, kOneConnection},
    {"header", required_argument, nullptr, 'H'},
    {"template", required_argument, nullptr, kTemplate},
    {"browser-requests", required_argument, nullptr, kBrowserRequests},
    {"input", required_argument, nullptr, 'i'},
    {"jobs", required_argument, nullptr, 'j'},
    {"connect-timeout", required_argument, nullptr, kConnectTimeout},
    {"idle-timeout", required_argument, nullptr, kIdleTimeout},
    {"max-time", required_argument, nullptr, kMaxTime},
    {"max-charge", required_argument, nullptr, kMaxCharge},
    {"max-bytes", required_argument, nullptr, kMaxBytes},
    {"json", no_argument, nullptr, kJson},
    {"har", required_argument, nullptr, kHar},
    {"report", required_argument, nullptr, kReport},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"insecure", no_argument, nullptr, 'k'},
    {"cacert", required_argument, nullptr, kCaCert},
    {"location", no_argument, nullptr, 'L'},
    {"max-redirs", required_argument, nullptr, kMaxRedirs},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Options and addresses may come in any order; a leading ":" reports a missing value apart.
const char* const kShortOptions = ":i:j:kLH:hV";

// The option as the user wrote it, for messages.
std::string OptionName(int code)
{
    // Finds the first long option with this code. So -k is named "--insecure" in messages, and the
    // "-x" form is used only for a code the table lacks.
    for (const option& o : kLongOptions) {
        if (o.name != nullptr && o.val == code)
            return std::string("--") + o.name;
    }
    return std::string("-") + static_cast<char>(code);
}

class Parser {
public:
    Parser(const std::string& decimalSeparator, CommandOptions& options)
        : separator_(decimalSeparator), options_(options)
    {
    }

    ParseResult Run(int argc, char** argv)
    {
        // getopt prints nothing itself; errors come back as '?' or ':' and are worded here.
        opterr = 0;
        optind = 0;  // a fresh scan, also when called more than once
        for (;;) {
            const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
            if (code == -1)
                break;
            if (code == 'h')
                return {ParseEnd::Help, {}};
            if (code == 'V')
                return {ParseEnd::Version, {}};
            // argv[optind - 1] is the argument getopt last looked at.
            if (code == '?')
                return Usage("unknown option " + std::string(argv[optind - 1]));
            if (code == ':')
                return Usage(std::string(argv[optind - 1]) + " needs a value");
            // optarg is null for options without a value; those are passed "" instead.
            if (const std::optional<std::string> refused = Take(code, optarg ? optarg : ""))
                return Usage(*refused);
        }
        // getopt_long moves the non-option arguments to the end, so everything from optind on is
        // an address.
        for (int i = optind; i < argc; ++i)
            options_.addresses.emplace_back(argv[i]);
        return Finish();
    }

private:
    static ParseResult Usage(std::string error) { return {ParseEnd::UsageError, std::move(error)}; }

    // Stores a good value; the refusal's text for a bad one.
    std::optional<std::string> Take(int code, const std::string& value)
    {
        const std::string name = OptionName(code);
        switch (code) {
        case 'p':
            return Keep(ParsePort(value), options_.portText, name, value, "a port (1-65535)");
        case 's':
            return Keep(ParsePacketSize(value), packetSize_, name, value, "a packet size (1-65535 bytes)");
        case kPrice:
            return Keep(ParsePrice(value, separator_), price_, name, value,
                        "a price (yen above 0 and below 65536, such as 0.3)");
        case kTariff:
            // Parsed twice: once to check it, once to store it.
            if (!ParseTariff(value, separator_))
                return Refusal(name, value, "a tariff (SIZE:PRICE, such as 128:0.3)");
            options_.tariffs.push_back(*ParseTariff(value, separator_));
            options_.tariffsGiven = true;
            return std::nullopt;
        case kNoImages:
            options_.loadImages = false;
            return std::nullopt;
        case kResources:
            // Exactly "gif" or "all"; any other spelling or case is refused.
            if (value != "gif" && value != "all")
                return Refusal(name, value, "gif or all");
            options_.allResources = value == "all";
            return std::nullopt;
        case kParallel: {
            // Capped at the scheduler's kMaxParallelFetches; zero is refused.
            const std::optional<std::int64_t> parallel = ParseWhole(value, kMaxParallelFetches);
            if (!parallel || *parallel < 1)
                return Refusal(name, value, "a number of fetches at once (1-16)");
            options_.parallel = static_cast<int>(*parallel);
            options_.parallelGiven = true;
            return std::nullopt;
        }
        case kHttp11:
            options_.http11 = true;
            return std::nullopt;
        case kOneConnection:
            options_.oneConnectionPerFetch = true;
            return std::nullopt;
        case 'H': {
            const std::optional<HeaderEdit> edit = ParseHeaderEdit(value);
            if (!edit)
                return Refusal(name, value, "a header field (\"Name: value\", or \"Name:\" to remove one)");
            options_.headers.push_back(*edit);
            return std::nullopt;
        }
        case kTemplate:
        case kBrowserRequests:
            // Only an empty name is refused here; whether the file exists is checked later.
            if (value.empty())
                return Refusal(name, value, "a file");
            (code == kTemplate ? options_.templateFile : options_.browserRequestsFile) = value;
            return std::nullopt;
        case kJson:
            options_.json = true;
            return std::nullopt;
        case kHar:
        case kReport:
            // Only the HAR may go to standard output: a report is a page to open.
            if (value.empty() || (code == kReport && value == "-"))
                return Refusal(name, value, "a file");
            (code == kHar ? options_.harFile : options_.reportFile) = value;
            return std::nullopt;
        case kProgress:
        case kNoProgress:
            // When both are given, the last one wins.
            options_.progress = code == kProgress ? ProgressMode::On : ProgressMode::Off;
            return std::nullopt;
        case 'i':
            // Only collected here; main reads them after the parse, in this order.
            options_.inputFiles.push_back(value);
            return std::nullopt;
        case 'j': {
            const std::optional<std::int64_t> jobs = ParseWhole(value, kMaxJobs);
            if (!jobs || *jobs < 1)
                return Refusal(name, value, "a number of jobs (1-64)");
            options_.jobs = static_cast<int>(*jobs);
            return std::nullopt;
        }
        case kConnectTimeout:
        case kIdleTimeout:
        case kMaxTime:
            return TakeSeconds(code, name, value);
        case kMaxCharge:
            // Stored as ten-thousandths of a yen, which Judge compares exactly.
            return Keep(ParseYen(value, separator_), options_.budget.charge, name, value,
                        "an amount of yen (at most four decimals)");
        case 'k':
            options_.tls.verify = false;
            return std::nullopt;
        case kCaCert:
            if (value.empty())
                return Refusal(name, value, "a file of PEM certificates");
            options_.tls.caFile = value;
            return std::nullopt;
        case 'L':
            options_.followRedirects = true;
            return std::nullopt;
        case kMaxRedirs: {
            const std::optional<std::int64_t> redirects = ParseWhole(value, kMaxRedirects);
            // Zero is accepted: with -L no redirect is followed.
            if (!redirects)
                return Refusal(name, value, "a number of redirects (0-1000)");
            options_.maxRedirects = static_cast<int>(*redirects);
            return std::nullopt;
        }
        case kMaxBytes:
            return Keep(ParseByteCount(value), options_.budget.bytes, name, value, "a number of bytes");
        default:
            // Reached only by a code from kLongOptions that has no case above.
            return "unknown option " + name;
        }
    }

    std::optional<std::string> TakeSeconds(int code, const std::string& name, const std::string& value)
    {
        const std::optional<std::chrono::milliseconds> seconds = ParseSeconds(value, separator_);
        if (!seconds)
            return Refusal(name, value, "a time in seconds (above 0)");
        (code == kConnectTimeout ? options_.connectTimeout
         : code == kIdleTimeout  ? options_.idleTimeout
                                 : options_.maxTime) = *seconds;
        return std::nullopt;
    }

    ParseResult Finish()
    {
        // Runs only after every option is read, so conflicts are found whatever their order.
        if (!options_.tariffs.empty() && (packetSize_ || price_))
            return Usage("--tariff cannot be combined with --packet-size or --price");
        if (options_.allResources && !options_.loadImages)
            return Usage("--no-images cannot be combined with --resources all");
        if (options_.json && options_.harFile == "-")
            return Usage("--har - cannot be combined with --json: both would go to standard output");
        // Without --tariff, one tariff comes from --packet-size and --price, defaulting to 128 and
        // 0.3. The default price uses the locale's separator, so Session's TextToFloat reads it
        // with the same one, e.g. "128:0,3" under a "," locale.
        if (options_.tariffs.empty()) {
            const std::string price = price_.value_or("0" + separator_ + "3");
            options_.tariffs.push_back({packetSize_.value_or("128"), price, packetSize_.value_or("128") + ":" + price});
        }
        // Addresses may still come from -i files; main checks again after reading them.
        if (options_.addresses.empty() && options_.inputFiles.empty())
            return Usage("no address given");
        return {ParseEnd::Run, {}};
    }

    // Holds a reference: the Parser must not outlive the caller's separator string, as it does not
    // in ParseCommandLine.
    const std::string& separator_;
    CommandOptions& options_;
    std::optional<std::string> packetSize_;
    std::optional<std::string> price_;
};

}  // namespace

// The template is used in gif mode, or with --resources all plus --one-connection-per-fetch. The
// browser's table is used only with --resources all alone.
bool UsesTemplate(const CommandOptions& options) { return !options.allResources || options.oneConnectionPerFetch; }

ParseResult ParseCommandLine(int argc, char** argv, const std::string& decimalSeparator, CommandOptions& options)
{
    // Results are written straight into the caller's options; even on a usage error some fields
    // may already be set.
    return Parser(decimalSeparator, options).Run(argc, argv);
}

}  // namespace kurvane
