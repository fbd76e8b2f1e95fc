// kurvane-measure: the measurement without a window, for scripts.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "charges/report.h"
#include "charges/totals.h"
#include "cli/json.h"
#include "cli/output.h"
#include "measure/bytes.h"
#include "measure/charset.h"
#include "measure/measurement.h"
#include "measure/request.h"
#include "measure/sockets.h"
#include "resources/texts.h"

namespace {

using namespace kurvane;

constexpr int kExitOk = 0;
constexpr int kExitRunFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "Usage: kurvane-measure [--port N] [--packet-size S] [--price P] [--no-images] [--json]\n"
    "                       [-k] [--cacert FILE] [-L] [--max-redirs N] ADDRESS...\n"
    "\n"
    "Fetches each ADDRESS over HTTP or HTTPS, counts every byte that crosses the TCP\n"
    "connection both ways (TLS included), and prints the report with packets and charge.\n"
    "The request is built from header.cfg in the working directory.\n"
    "ADDRESS: [http://|https://]host[:port][/path]; an IPv6 address goes in brackets.\n"
    "https:// goes to port 443, anything else to --port, unless the address names a port.\n"
    "\n"
    "  --port N          server port (default 80)\n"
    "  --packet-size S   bytes per packet (default 128)\n"
    "  --price P         yen per packet, in the locale's number format (default 0.3)\n"
    "  --no-images       do not fetch the GIF images the page shows\n"
    "  --json            one JSON object per run (JSON Lines) instead of the report\n"
    "  -k, --insecure    accept any server certificate (no verification)\n"
    "  --cacert FILE     trust the PEM certificates in FILE instead of the system's\n"
    "  -L, --location    follow redirects (301, 302, 303, 307, 308); images come from the last page\n"
    "  --max-redirs N    redirects followed at most with -L (default 10); one more is a failure\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when every run reached its report, 1 when any ended with a message\n"
    "or the output could not be written, 2 for bad usage, a malformed address or a\n"
    "missing header.cfg.\n";

struct Options {
    Settings given;  // address left empty; filled per run
    bool json = false;
    TlsOptions tls;
    bool followRedirects = false;
    std::string maxRedirects = "10";
    std::vector<std::string> addresses;
};

// Converts the program's own UTF-8 texts to the terminal's character set.
class Terminal {
public:
    std::string Text(const std::string& utf8) const { return FromUtf8(utf8, converter_); }

private:
    std::string converter_ = LocaleConverter();  // UTF-8 under a C/POSIX locale
};

std::string WithLineFeeds(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

std::string WithoutTrailingLineBreaks(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

void Error(const std::string& line) { std::fprintf(stderr, "kurvane-measure: %s\n", line.c_str()); }

// Announces each correction of the settings with the option that gave it.
class CommandLineObserver final : public SettingsObserver {
public:
    explicit CommandLineObserver(const Settings& given) : given_(given) {}

    void SettingCorrected(Setting setting, CorrectionReason reason, const std::string& newText) override
    {
        const char* why = reason == CorrectionReason::OutOfRange ? "out of range"
                          : setting == Setting::Port             ? "not a number"
                                                                 : "packet size and price fall back together";
        Error(std::string(OptionName(setting)) + " \"" + GivenText(setting) + "\" replaced by " + newText + " (" + why +
              ")");
    }

    void Beep() override
    {
        Error(std::string(isatty(STDERR_FILENO) ? "\a" : "") + "beep: --port \"" + given_.port +
              "\" is not a port from 1 to 65535");
    }

private:
    static const char* OptionName(Setting setting)
    {
        switch (setting) {
        case Setting::PacketSize:
            return "--packet-size";
        case Setting::PacketPrice:
            return "--price";
        case Setting::Port:
            return "--port";
        }
        return "";
    }

    const std::string& GivenText(Setting setting) const
    {
        switch (setting) {
        case Setting::PacketSize:
            return given_.packetSize;
        case Setting::PacketPrice:
            return given_.packetPrice;
        case Setting::Port:
            return given_.port;
        }
        return given_.port;
    }

    const Settings& given_;
};

bool TakeValue(int argc, char** argv, int& i, const char* name, std::string& value)
{
    const std::string arg = argv[i];
    const std::string withEquals = std::string(name) + "=";
    if (arg.rfind(withEquals, 0) == 0) {
        value = arg.substr(withEquals.size());
        return true;
    }
    if (arg != name)
        return false;
    if (i + 1 >= argc)
        throw std::runtime_error(std::string("option ") + name + " needs a value");
    value = argv[++i];
    return true;
}

enum class Parse { Run, Help, Version };

constexpr int kMostRedirects = 1'000'000;

std::optional<int> RedirectLimit(const std::string& text)
{
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(text);
    return value <= kMostRedirects ? std::optional<int>(value) : std::nullopt;
}

MeasurementConfig CommandConfig(const Options& options, const std::string& separator)
{
    MeasurementConfig config{kTemplateFileName, separator};
    config.commandAddresses = true;
    config.tls = options.tls;
    config.followRedirects = options.followRedirects;
    config.maxRedirects = RedirectLimit(options.maxRedirects).value_or(0);
    return config;
}

int PrintAndExit(const std::string& text)
{
    CheckedOutput out(stdout);
    out.Write(text);
    out.Flush();
    if (!out.Failed())
        return kExitOk;
    Error("cannot write the output: " + out.Cause());
    return kExitRunFailed;
}

Parse ParseArguments(int argc, char** argv, Options& options)
{
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            options.addresses.push_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--help" || arg == "-h") {
            return Parse::Help;
        } else if (arg == "--version") {
            return Parse::Version;
        } else if (arg == "--no-images") {
            options.given.loadImages = false;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--insecure" || arg == "-k") {
            options.tls.verify = false;
        } else if (arg == "--location" || arg == "-L") {
            options.followRedirects = true;
        } else if (!TakeValue(argc, argv, i, "--port", options.given.port) &&
                   !TakeValue(argc, argv, i, "--packet-size", options.given.packetSize) &&
                   !TakeValue(argc, argv, i, "--price", options.given.packetPrice) &&
                   !TakeValue(argc, argv, i, "--cacert", options.tls.caFile) &&
                   !TakeValue(argc, argv, i, "--max-redirs", options.maxRedirects)) {
            throw std::runtime_error("unknown option " + arg);
        }
    }
    if (options.addresses.empty())
        throw std::runtime_error("no address given");
    if (!RedirectLimit(options.maxRedirects))
        throw std::runtime_error("--max-redirs \"" + options.maxRedirects + "\" is not a number from 0 to 1000000");
    return Parse::Run;
}

class Session {
public:
    Session(const Options& options, const std::string& separator)
        : options_(options), separator_(separator), sockets_(MakePosixSockets()),
          measurement_(*sockets_, CommandConfig(options, separator))
    {
    }

    int MeasureAll()
    {
        bool allReported = true;
        for (const std::string& address : options_.addresses)
            allReported = Measure(address) && allReported;
        if (malformedAddress_)
            return kExitUsage;
        if (!options_.json && options_.addresses.size() > 1)
            PrintTotals();
        out_.Flush();
        if (out_.Failed()) {
            Error("cannot write the output: " + out_.Cause());
            return kExitRunFailed;
        }
        return allReported ? kExitOk : kExitRunFailed;
    }

private:
    bool Measure(const std::string& address)
    {
        Settings settings = options_.given;
        settings.address = address;
        CommandLineObserver observer(settings);
        const RunOutcome outcome = measurement_.Run(settings, observer);
        const Tariff tariff{outcome.settings.packetSize, outcome.settings.packetPrice};
        const Figures figures = ComputeFigures(outcome.sent, outcome.received, tariff, separator_);
        if (outcome.Completed())
            AddToTotals(outcome, tariff);
        if (options_.json)
            out_.Write(RunToJson(address, outcome, figures) + "\n");
        else if (outcome.Completed())
            PrintBlock(WithLineFeeds(BuildReport(figures, outcome.images)));
        if (!outcome.Completed())
            ReportFailure(address, outcome);
        out_.Flush();
        return outcome.Completed();
    }

    // The window's message, then what went wrong in words for this address.
    void ReportFailure(const std::string& address, const RunOutcome& outcome)
    {
        if (outcome.failure == Failure::MalformedAddress) {
            malformedAddress_ = true;
            Error("malformed address \"" + address + "\": " + outcome.cause);
            return;
        }
        if (!options_.json)
            std::fprintf(stderr, "%s\n",
                         terminal_.Text(WithoutTrailingLineBreaks(WithLineFeeds(OutcomeText(outcome)))).c_str());
        if (!outcome.cause.empty())
            Error(address + ": " + outcome.cause);
    }

    void AddToTotals(const RunOutcome& outcome, const Tariff& tariff)
    {
        totals_.Add(outcome.sent, outcome.received);
        panels_ = PanelTexts(totals_.Priced(tariff, separator_));
    }

    void PrintBlock(const std::string& block)
    {
        if (printedBlock_)
            out_.Write("\n");
        out_.Write(terminal_.Text(block) + "\n");
        printedBlock_ = true;
    }

    void PrintTotals() { PrintBlock(panels_.sent + "\n" + panels_.received + "\n" + panels_.charge); }

    const Options& options_;
    std::string separator_;
    std::unique_ptr<Sockets> sockets_;
    Measurement measurement_;
    RunningTotals totals_;
    TotalsTexts panels_ = ZeroPanelTexts();
    Terminal terminal_;
    CheckedOutput out_{stdout};
    bool printedBlock_ = false;
    bool malformedAddress_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    const std::string separator = LocaleDecimalSeparator();
    Options options;
    options.given.port = std::to_string(kDefaultPort);
    options.given.packetSize = std::to_string(kDefaultPacketSize);
    options.given.packetPrice = DefaultPriceText(separator);
    try {
        switch (ParseArguments(argc, argv, options)) {
        case Parse::Help:
            return PrintAndExit(kUsage);
        case Parse::Version:
            return PrintAndExit(std::string("kurvane-measure ") + KURVANE_VERSION + "\n");
        case Parse::Run:
            break;
        }
    } catch (const std::runtime_error& error) {
        Error(error.what());
        std::fputs("Try 'kurvane-measure --help' for more information.\n", stderr);
        return kExitUsage;
    }
    if (!TemplateFilePresent(kTemplateFileName)) {
        std::fprintf(stderr, "%s\n", Terminal().Text(texts::kNoTemplate).c_str());
        return kExitUsage;
    }
    StartNetwork();
    const int status = Session(options, separator).MeasureAll();
    StopNetwork();
    return status;
}
