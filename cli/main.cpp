// kurvane-measure: the measurement without a window, for scripts and CI.
#include <cerrno>
#include <clocale>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "charges/totals.h"
#include "cli/data_files.h"
#include "cli/json.h"
#include "cli/measured_address.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "cli/run_files.h"
#include "cli/text_output.h"
#include "base/bytes.h"
#include "base/charset.h"
#include "measurement/command_measurement.h"
#include "net/sockets.h"
#include "resources/texts.h"

namespace {

using namespace kurvane;

// Exit statuses. MeasureAll checks them in a fixed order: an output or run-file failure gives 1
// first, then a malformed address gives 2 even if others failed, then any failure gives 1, and 3
// only when nothing failed.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOverBudget = 3;
constexpr auto kProgressTick = std::chrono::seconds(1);  // the status line's clock moves on at least this often

// Every message carries the program's name as a prefix and ends with a newline.
void Complain(const std::string& line) { std::fprintf(stderr, "kurvane-measure: %s\n", line.c_str()); }

// Used for --help and --version. A write error on stdout still turns into exit 1, so a closed pipe
// is not reported as success.
int PrintAndExit(const std::string& text)
{
    CheckedOutput out(stdout);
    out.Write(text);
    out.Flush();
    if (!out.Failed())
        return kExitOk;
    Complain("cannot write the output: " + out.Cause());
    return kExitFailed;
}

// Addresses from a file or standard input: one a line, blank lines and lines
// starting with "#" skipped. False when the file cannot be read.
bool ReadAddresses(const std::string& name, std::vector<std::string>& addresses)
{
    // The file is opened in binary mode, so CRLF lines keep their '\r' until it is stripped below;
    // "-" reads standard input instead.
    std::ifstream file;
    std::istream* in = &std::cin;
    if (name != "-") {
        file.open(name, std::ios::binary);
        if (!file)
            return false;
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        // Only one trailing '\r' is removed before trimming, so CRLF input gives the same
        // addresses as LF input.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        addresses.push_back(trimmed);
    }
    // getline ends with eof or fail set, which is normal; only a read error (badbit) counts as
    // failure.
    return !in->bad();
}

// Everything one address prints, made as soon as it is measured and written in
// input order, so the output is the same however many jobs run.
struct AddressOutput {
    // The report or JSON line for stdout; err holds the diagnostic lines for stderr, written after
    // it.
    std::string out;
    std::string err;
    bool failed = false;
    bool overBudget = false;
    bool malformed = false;  // the address itself cannot be used: a usage error
    std::int64_t sent = 0;  // for the running totals, when it completed
    std::int64_t received = 0;
    // Kept apart from failed: the totals only follow completed, while exit status 1 follows any
    // outcome that is not Whole.
    bool completed = false;
    std::optional<MeasuredAddress> measured;  // kept for the files written at the end
};

// Runs the measurement with a pool of worker threads. The main thread meanwhile writes each result
// in input order, draws the status line and adds up the totals, and at the end writes the run
// files.
class Session {
public:
    Session(const CommandOptions& options, std::string separator, std::string templatePath,
            std::optional<BrowserRequestTable> browserRequests)
        : options_(options), separator_(std::move(separator)), converter_(LocaleConverter()),
          templatePath_(std::move(templatePath)), browserRequests_(std::move(browserRequests)),
          progress_(stderr, ProgressWanted(options.progress, options, stderr), options.addresses.size())
    {
        // The texts were accepted by the parser, so stoi and the unchecked dereference of
        // TextToFloat rely on that check.
        for (const TariffOption& tariff : options_.tariffs) {
            tariffs_.push_back(
                {{std::stoi(tariff.packetSizeText), *TextToFloat(tariff.priceText, separator_)}, tariff.priceText});
        }
        style_.converter = converter_;
        // Headings per address only when more than one address is measured.
        style_.headings = options_.addresses.size() > 1;
        style_.tariffLines = options_.tariffsGiven;
        // The status line's charge starts from zero totals priced with the first tariff. front()
        // relies on Finish always leaving at least one tariff.
        progressCounts_.charge = progressTotals_.Priced(tariffs_.front().tariff, separator_).chargeText;
    }

    int MeasureAll()
    {
        // One slot per address: workers fill it, WriteInOrder empties it.
        results_.assign(options_.addresses.size(), std::nullopt);
        std::vector<std::thread> workers;
        // Workers never outnumber addresses: -j 8 with 3 addresses starts 3 threads.
        const int jobs = std::min<int>(options_.jobs, static_cast<int>(options_.addresses.size()));
        for (int i = 0; i < jobs; ++i)
            workers.emplace_back([this] { Work(); });
        // Runs on the calling thread while the workers measure. It returns only after every slot
        // was written, so the joins below do not wait long.
        WriteInOrder();
        for (std::thread& worker : workers)
            worker.join();
        progress_.Clear();
        // The totals block appears only in text mode with several addresses, and not when the HAR
        // takes stdout.
        if (!options_.json && options_.addresses.size() > 1 && !HarOnStdout())
            WriteBlock(TotalsBlock(panels_.sent, panels_.received, panels_.charge, style_));
        // Reports go out before the run files, which are written through the same output.
        out_.Flush();
        // No run files wanted counts as written.
        const bool filesWritten =
            !WritesRunFiles(options_) || WriteRunFiles(kept_, options_, converter_, separator_, out_);
        // A write failure on stdout outranks every other status.
        if (out_.Failed()) {
            Complain("cannot write the output: " + out_.Cause());
            return kExitFailed;
        }
        if (!filesWritten)
            return kExitFailed;
        if (anyMalformed_)
            return kExitUsage;
        return anyFailed_ ? kExitFailed : anyOverBudget_ ? kExitOverBudget : kExitOk;
    }

private:
    // Each worker has its own connections and measurement; addresses are taken in input order.
    void Work()
    {
        // Sockets and measurement are never shared between threads.
        const std::unique_ptr<Sockets> sockets = MakePosixSockets(Timeouts());
        CommandMeasurement measurement(*sockets, Config());
        for (;;) {
            std::size_t index = 0;
            {
                // next_ is claimed under the lock, so each address goes to exactly one worker, in
                // input order.
                const std::lock_guard lock(mutex_);
                if (next_ >= options_.addresses.size())
                    return;
                index = next_++;
            }
            // Measured outside the lock, so the jobs really run at once.
            AddressOutput output = Measure(measurement, options_.addresses[index]);
            const std::lock_guard lock(mutex_);
            // Count runs in finishing order, which the status line follows. Results stay in their
            // slot until the writer takes them in input order.
            Count(output);
            results_[index] = std::move(output);
            ready_.notify_all();
        }
    }

    SocketTimeouts Timeouts() const
    {
        SocketTimeouts timeouts;
        // Only timeouts that were given override the SocketTimeouts defaults. The idle timeout
        // sets both sending and receiving.
        if (options_.connectTimeout)
            timeouts.connect = *options_.connectTimeout;
        if (options_.idleTimeout)
            timeouts.send = timeouts.receive = *options_.idleTimeout;
        return timeouts;
    }

    CommandConfig Config() const
    {
        CommandConfig config;
        config.templatePath = templatePath_;
        // portText holds the decimal text the port parser stored.
        config.port = std::stoi(options_.portText);
        config.loadImages = options_.loadImages;
        config.tls = options_.tls;
        config.followRedirects = options_.followRedirects;
        config.maxRedirects = options_.maxRedirects;
        config.maxTime = options_.maxTime;
        config.resources = options_.allResources ? Resources::All : Resources::Gif;
        config.parallel = options_.parallel;
        config.parallelGiven = options_.parallelGiven;
        // Template mode fetches with a connection per fetch. Otherwise the browser's requests
        // table drives the fetches.
        config.transport = UsesTemplate(options_) ? Transport::PerFetch : Transport::Browser;
        config.http2 = !options_.http11;
        // Points into the Session's own optional, which outlives every worker because they are
        // joined inside MeasureAll.
        config.browserRequests = browserRequests_ ? &*browserRequests_ : nullptr;
        config.headers = options_.headers;
        if (options_.idleTimeout)
            config.idleTimeout = *options_.idleTimeout;
        return config;
    }

    AddressOutput Measure(CommandMeasurement& measurement, const std::string& address) const
    {
        // Figures for every tariff and the budget verdict are computed once here, in the worker,
        // not in the writer.
        MeasuredAddress measured =
            PriceOutcome(address, measurement.Measure(address), tariffs_, options_.budget, separator_);
        AddressOutput output;
        output.completed = measured.outcome.Completed();
        output.failed = !measured.outcome.Whole();
        output.malformed = measured.outcome.error.kind == ErrorKind::MalformedAddress;
        output.overBudget = measured.budget.Over();
        output.sent = measured.outcome.sent;
        output.received = measured.outcome.received;
        output.out =
            options_.json ? AddressToJson(measured, options_.budget, converter_) + "\n" : ReportBlock(measured, style_);
        output.err = DiagnosticLines(measured, style_);
        // The measurement is kept only when run files will be written, so a plain run does not
        // hold every outcome until the end.
        if (WritesRunFiles(options_))
            output.measured = std::move(measured);
        return output;
    }

    void WriteInOrder()
    {
        {
            // Drawn at once, whatever finishes first: the line is there from the start.
            std::lock_guard lock(mutex_);
            progress_.Show(progressCounts_);
        }
        for (std::size_t index = 0; index < options_.addresses.size(); ++index) {
            AddressOutput output;
            {
                std::unique_lock lock(mutex_);
                // The status line is redrawn as addresses finish, in whatever order, and as time passes.
                while (!results_[index]) {
                    progress_.Show(progressCounts_);
                    ready_.wait_for(lock, kProgressTick);
                }
                // The slot is emptied so its text is freed. Writing happens after the lock is
                // released, so workers are not held up by slow output.
                output = std::move(*results_[index]);
                results_[index].reset();
            }
            Write(output);
        }
    }

    void Write(const AddressOutput& output)
    {
        // Only completed addresses move the final totals and the panel texts.
        if (output.completed) {
            totals_.Add(output.sent, output.received);
            panels_ = PanelTexts(totals_.Priced(tariffs_.front().tariff, separator_));
        }
        anyFailed_ = anyFailed_ || output.failed;
        anyMalformed_ = anyMalformed_ || output.malformed;
        anyOverBudget_ = anyOverBudget_ || output.overBudget;
        // Write runs in index order, so kept_ stays in input order.
        if (output.measured)
            kept_.push_back(std::move(*output.measured));
        // The status line is cleared before any output, so it never ends up inside a report.
        progress_.Clear();
        // With the HAR on standard output, it is the output, written at the end.
        if (options_.json && !HarOnStdout())
            out_.Write(output.out);
        else if (!output.out.empty() && !HarOnStdout())
            WriteBlock(output.out);
        // A report is out before the line that speaks of it.
        out_.Flush();
        // Diagnostics go to stderr only after stdout was flushed.
        std::fputs(output.err.c_str(), stderr);
        std::fflush(stderr);
    }

    bool HarOnStdout() const { return options_.harFile == "-"; }

    // An address finished: the status line's figures. The mutex is held.
    void Count(const AddressOutput& output)
    {
        // Called in a worker thread with mutex_ held.
        ++progressCounts_.done;
        if (output.failed)
            ++progressCounts_.failed;
        if (output.completed)
            progressTotals_.Add(output.sent, output.received);
        // Bytes on the status line are sent plus received.
        progressCounts_.bytes = progressTotals_.TotalSent() + progressTotals_.TotalReceived();
        progressCounts_.charge = progressTotals_.Priced(tariffs_.front().tariff, separator_).chargeText;
    }

    // Text blocks are set apart by an empty line.
    void WriteBlock(const std::string& block)
    {
        // A blank line goes only between blocks, never before the first one.
        if (wroteBlock_)
            out_.Write("\n");
        out_.Write(block);
        wroteBlock_ = true;
    }

    const CommandOptions& options_;
    std::string separator_;
    std::string converter_;
    std::string templatePath_;
    std::optional<BrowserRequestTable> browserRequests_;
    std::vector<NamedTariff> tariffs_;
    TextOutputStyle style_;

    // Guards next_, results_, progressCounts_ and progressTotals_. ready_ tells the writer that a
    // slot was filled.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::size_t next_ = 0;
    std::vector<std::optional<AddressOutput>> results_;

    // Touched only by the writer thread, in input order; the progress figures below follow
    // finishing order instead.
    RunningTotals totals_;
    TotalsTexts panels_ = ZeroPanelTexts();
    CheckedOutput out_{stdout};
    ProgressLine progress_;
    ProgressCounts progressCounts_;
    RunningTotals progressTotals_;
    std::vector<MeasuredAddress> kept_;  // in input order, for the files written at the end
    bool wroteBlock_ = false;
    bool anyFailed_ = false;
    bool anyMalformed_ = false;
    bool anyOverBudget_ = false;
};

// Usage errors give exit 2, with a hint to --help.
int Usage(const std::string& error)
{
    Complain(error);
    std::fputs("Try 'kurvane-measure --help' for more information.\n", stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    // The locale comes from the environment, so the decimal separator and the character set follow
    // the user.
    std::setlocale(LC_ALL, "");
    // Read only after setlocale; before it the "C" locale would give ".".
    const std::string separator = LocaleDecimalSeparator();
    CommandOptions options;
    const ParseResult parsed = ParseCommandLine(argc, argv, separator, options);
    switch (parsed.end) {
    case ParseEnd::Help:
        return PrintAndExit(kUsageText);
    case ParseEnd::Version:
        return PrintAndExit(std::string("kurvane-measure ") + KURVANE_VERSION + "\n");
    case ParseEnd::UsageError:
        return Usage(parsed.error);
    case ParseEnd::Run:
        break;
    }
    // Addresses from files come after those on the command line, file by file in the order given.
    for (const std::string& input : options.inputFiles) {
        if (!ReadAddresses(input, options.addresses))
            return Usage(input + ": " + std::strerror(errno));
    }
    // Checked again: the input files may hold only blank or comment lines.
    if (options.addresses.empty())
        return Usage("no address given");
    std::string templatePath;
    std::optional<BrowserRequestTable> browserRequests;
    // Exactly one of the two is loaded: the request template for the template transport, otherwise
    // the browser's requests table.
    if (UsesTemplate(options)) {
        const std::optional<TemplateChoice> chosen = ChooseTemplate(options.templateFile);
        if (!chosen) {
            // The UTF-8 message is converted to the locale's character set before printing.
            std::fprintf(stderr, "%s\n", FromUtf8(texts::kNoTemplate, LocaleConverter()).c_str());
            return kExitUsage;
        }
        if (chosen->fellBack)
            Complain("no header.cfg here; the request template is " + chosen->path);
        templatePath = chosen->path;
    } else {
        // Without --browser-requests, the installed data file is read.
        const std::string file = options.browserRequestsFile.empty() ? InstalledDataFile(kBrowserRequestsFileName)
                                                                     : options.browserRequestsFile;
        std::string text;
        FileError failure;
        std::string problem;
        if (!ReadWholeFile(file, text, failure)) {
            Complain(file + ": " + failure.Text());
            return kExitUsage;
        }
        // Assigns and tests at once; problem holds the parser's reason when it fails.
        if (!(browserRequests = ParseBrowserRequests(text, problem))) {
            Complain(file + ": " + problem);
            return kExitUsage;
        }
    }
    // The Session is a temporary: its workers are joined inside MeasureAll, before StopNetwork
    // runs.
    StartNetwork();
    const int status = Session(options, separator, templatePath, std::move(browserRequests)).MeasureAll();
    StopNetwork();
    return status;
}
