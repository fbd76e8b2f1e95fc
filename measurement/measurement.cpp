/*
 * Runs one measurement of an address and turns it into a RunOutcome. Each Run builds a fresh
 * MeasurementSteps. It resets the shared RunState, checks the packet and port settings and reports
 * each correction to the observer. It then loops: fetch an address, follow a redirect, then take
 * either the next scanned GIF image or, with every resource, all of the page's requisites through
 * the scheduler. Window addresses use IPv4, the template's request and per-chunk byte counts;
 * command addresses add schemes, TLS and counts taken from the socket. Every fetch appends a
 * FetchRecord, and a TimeLimit bounds all fetches at the sockets while the steps object lives.
 */
#include "measurement/measurement.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/bytes.h"
#include "address/command_address.h"
#include "http/fetch_steps.h"
#include "gif/scanner.h"
#include "page/page_text.h"
#include "measurement/requisite_scheduler.h"
#include "page/requisite_finder.h"
#include "http/response_head.h"
#include "net/sockets.h"
#include "resources/texts.h"

namespace kurvane {

namespace {

// An exclusive bound, used by both CheckRanges and ReadPort: 65535 is accepted, while 65536 is
// corrected to the default.
constexpr std::int32_t kPortLimit = 65536;  // ports and packet sizes stay below this
// Exclusive as well: a price of 65535.5 passes, and 65536 is reset.
constexpr double kPriceLimit = 65536;  // yen per packet stays below this

std::string_view WithoutPrefixes(std::string_view address)
{
    if (StartsWithIgnoreCase(address, "HTTP://"))
        address.remove_prefix(7);
    if (address.substr(0, 2) == "//")
        address.remove_prefix(2);
    return address;
}

// The image path of an address that names a GIF: from its first "/" on.
std::string DirectImagePath(std::string_view address, bool commandAddresses)
{
    std::string withoutScheme(address);
    if (commandAddresses)
        TakeScheme(withoutScheme);
    const std::string_view rest = WithoutPrefixes(withoutScheme);
    const std::size_t slash = rest.find('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(slash));
}

// Tested after the prefixes are gone: "/x" and "host//x.gif" are malformed, and an empty address
// is not.
bool IsMalformedAddress(std::string_view address)
{
    return (!address.empty() && address.front() == '/') || address.find("//") != std::string_view::npos;
}

// The chunk the scanner sees: the received bytes up to the first zero byte.
std::string_view ChunkText(const char* buffer, std::size_t received)
{
    // The search stays within the received bytes. A chunk "ab", zero, "cd" reaches the scanner as
    // "ab"; nothing after the zero is scanned.
    const void* zero = std::memchr(buffer, 0, received);
    return {buffer, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer) : received};
}

}  // namespace

// MalformedAddress shows the same text as BadAddress, and None gives empty text. The final return
// covers values outside the enumerators.
const char* FailureMessage(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return "";
    case Failure::ImageNotWanted:
        return texts::kImageNotWanted;
    case Failure::BadAddress:
        return texts::kBadAddress;
    case Failure::SocketError:
        return texts::kSocketError;
    case Failure::CannotConnect:
        return texts::kCannotConnect;
    case Failure::CannotSend:
        return texts::kCannotSend;
    case Failure::MalformedAddress:
        return texts::kBadAddress;
    case Failure::TlsFailed:
        return texts::kTlsFailed;
    case Failure::TooManyRedirects:
        return texts::kTooManyRedirects;
    }
    return "";
}

// A completed run has no text. Template file errors and out-of-memory get a full stop added;
// failures use their message as it stands.
std::string OutcomeText(const RunOutcome& outcome)
{
    switch (outcome.end) {
    case RunEnd::Completed:
        return {};
    case RunEnd::Failed:
        return FailureMessage(outcome.failure);
    case RunEnd::TemplateFileError:
        return WithFullStop(outcome.fileError.Text());
    case RunEnd::OutOfMemory:
        return WithFullStop(texts::kCannotInsertLine);
    }
    return {};
}

// True only when the run completed, its time limit was not reached and every record is Complete,
// meaning not cut short and with no error; a completed run with no records counts as whole.
bool RunOutcome::Whole() const
{
    if (!Completed() || timeLimitReached)
        return false;
    for (const FetchRecord& fetch : fetches) {
        if (!fetch.Complete())
            return false;
    }
    return true;
}

// Built with the caller's separator, so "," gives "0,3", as the settings field would show it.
std::string DefaultPriceText(const std::string& decimalSeparator) { return "0" + decimalSeparator + "3"; }

// With no resolver passed, the system resolver is made and owned here; resolver_ points at
// whichever one is used.
Measurement::Measurement(Sockets& sockets, MeasurementConfig config, Resolver* resolver)
    : sockets_(sockets), config_(std::move(config)), ownResolver_(resolver ? nullptr : MakeSystemResolver()),
      resolver_(resolver ? resolver : ownResolver_.get()), tls_(config_.tls)
{
}

Measurement::~Measurement() = default;

namespace {

// How a measurement stops before its last fetch is done.
struct Stop {
    // A default Stop is a failure; fileError matters only for RunEnd::TemplateFileError.
    RunEnd end = RunEnd::Failed;
    Failure failure = Failure::None;
    std::string cause;
    FileError fileError;
};

Stop FailedWith(Failure failure, std::string cause = {}) { return Stop{RunEnd::Failed, failure, std::move(cause), {}}; }

// Bounds a whole measurement's time at the sockets, so that no fetch, however
// slowly its bytes trickle in, outlasts it; lifted again when the measurement ends.
class TimeLimit {
public:
    // Without a limit nothing is set at the sockets, and the destructor leaves them alone. The
    // deadline is fixed once, when the object is built.
    TimeLimit(Sockets& sockets, std::optional<std::chrono::milliseconds> limit) : sockets_(sockets)
    {
        if (limit) {
            deadline_ = std::chrono::steady_clock::now() + *limit;
            sockets_.SetDeadline(deadline_);
        }
    }
    ~TimeLimit()
    {
        if (deadline_)
            sockets_.SetDeadline(std::nullopt);
    }
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

    // Always false when no limit was given.
    bool Reached() const { return deadline_ && std::chrono::steady_clock::now() >= *deadline_; }
    std::optional<std::chrono::steady_clock::time_point> Deadline() const { return deadline_; }

private:
    Sockets& sockets_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Lives for one Run only and holds references to the caller's state, settings and observer, so it
// must not outlive that call.
class MeasurementSteps {
public:
    MeasurementSteps(Sockets& sockets, Resolver& resolver, TlsClient& tls, const MeasurementConfig& config,
                     RunState& state, const Settings& settings, SettingsObserver& observer)
        : sockets_(sockets), resolver_(resolver), tls_(tls), config_(config), state_(state), settings_(settings),
          observer_(observer)
    {
    }

    // The order matters. Packet settings are read before their ranges are checked, so that
    // defaults and typed values alike pass through CheckRanges. The port is read before the first
    // fetch uses it. Each pass of the loop fetches one address. The time limit is checked before
    // any redirect is followed or any image is fetched.
    RunOutcome Execute()
    {
        Reset();
        ReadPacketSettings();
        CheckRanges();
        ReadPort();
        std::optional<Stop> stop = CheckDirectImage();
        int redirects = 0;
        while (!stop) {
            stop = Fetch();
            if (stop)
                break;
            if (limit_.Reached()) {
                // What arrived is reported; what is still queued is not fetched.
                timeLimitReached_ = true;
                // Counts the queued images plus the redirect target that would have been fetched
                // next.
                fetchesSkipped_ = state_.imageQueue.Count() + (FollowsRedirect() ? 1 : 0);
                break;
            }
            if (FollowsRedirect()) {
                // With maxRedirects 2, the third redirect in a row stops the run; its 3xx record
                // is already kept.
                if (++redirects > config_.maxRedirects) {
                    stop = FailedWith(Failure::TooManyRedirects,
                                      "more than " + std::to_string(config_.maxRedirects) + " redirects");
                    break;
                }
                GoTo(fetches_.back().location);
                continue;
            }
            // The count restarts after each non-redirect answer, so every image fetch gets the
            // full allowance of its own.
            redirects = 0;
            // With every resource, the requisites are fetched in one call and the loop ends;
            // otherwise the next queued image is taken until the queue gives none.
            if (AllResources()) {
                stop = FetchRequisites();
                break;
            }
            if (!NextImage())
                break;
        }
        // A loop that ended without a stop is a completed run.
        return Finish(std::move(stop).value_or(Stop{RunEnd::Completed, Failure::None, {}, {}}));
    }

private:
    // RunState outlives a run, so every counter, the image mode and the queue are cleared here;
    // the target address is trimmed from the settings.
    void Reset()
    {
        state_.ImageMode = false;
        state_.GifCount = 0;
        state_.RunReceived = 0;
        state_.RunSent = 0;
        state_.imageQueue.Clear();
        state_.TargetAddress = Trim(settings_.address);
    }

    // A packet setting that is not a number resets both, without a word.
    void ReadPacketSettings()
    {
        const std::optional<std::int32_t> size = TextToInt(settings_.packetSize);
        const std::optional<double> price =
            size ? TextToFloat(settings_.packetPrice, config_.decimalSeparator) : std::nullopt;
        if (size && price) {
            state_.PacketSize = *size;
            state_.PacketPrice = *price;
            return;
        }
        state_.PacketSize = kDefaultPacketSize;
        state_.PacketPrice = kDefaultPacketPrice;
        observer_.SettingCorrected(Setting::PacketSize, CorrectionReason::NotANumber, "128");
        observer_.SettingCorrected(Setting::PacketPrice, CorrectionReason::NotANumber,
                                   DefaultPriceText(config_.decimalSeparator));
    }

    void CheckRanges()
    {
        // Each value is corrected on its own: a size of 0 or 70000 is reset while a valid price is
        // kept.
        if (state_.PacketSize <= 0 || state_.PacketSize >= kPortLimit) {
            state_.PacketSize = kDefaultPacketSize;
            observer_.SettingCorrected(Setting::PacketSize, CorrectionReason::OutOfRange, "128");
        }
        if (state_.PacketPrice <= 0 || state_.PacketPrice >= kPriceLimit) {
            state_.PacketPrice = kDefaultPacketPrice;
            observer_.SettingCorrected(Setting::PacketPrice, CorrectionReason::OutOfRange,
                                       DefaultPriceText(config_.decimalSeparator));
        }
    }

    void ReadPort()
    {
        // Text that does not parse becomes 0 and so fails the range test. The reason sent tells
        // these apart: "99999" gives OutOfRange and "abc" gives NotANumber. Both cases beep first.
        const std::optional<std::int32_t> value = TextToInt(settings_.port);
        port_ = value.value_or(0);
        if (port_ >= kPortLimit || port_ <= 0) {
            observer_.Beep();
            port_ = kDefaultPort;
            observer_.SettingCorrected(Setting::Port,
                                       value ? CorrectionReason::OutOfRange : CorrectionReason::NotANumber,
                                       std::to_string(kDefaultPort));
        }
    }

    std::optional<Stop> CheckDirectImage()
    {
        if (AllResources())
            return std::nullopt;  // what the address is, the answer says
        // ".GIF" in any case anywhere in the address, even in the host, switches to image mode
        // with one image; the path runs from the first "/" on, query included.
        if (ContainsIgnoreCase(state_.TargetAddress, ".GIF")) {
            state_.ImageMode = true;
            state_.GifCount = 1;
            state_.ImagePath = DirectImagePath(state_.TargetAddress, config_.commandAddresses);
        }
        // The run stops before any fetch, with no record.
        if (!settings_.loadImages && state_.ImageMode)
            return FailedWith(Failure::ImageNotWanted);
        return std::nullopt;
    }

    std::optional<Stop> Fetch() { return config_.commandAddresses ? FetchCommandAddress() : FetchWindowAddress(); }

    // The window's rules: IPv4, the socket made before the lookup, the port from
    // the field, and the request's length counted before connecting.
    std::optional<Stop> FetchWindowAddress()
    {
        state_.TargetAddress = std::string(WithoutPrefixes(state_.TargetAddress));
        if (IsMalformedAddress(state_.TargetAddress))
            return FailedWith(Failure::BadAddress);
        const std::unique_ptr<TcpConnection> connection = TcpConnection::Create(sockets_, Endpoint{});
        if (!connection)
            return FailedWith(Failure::SocketError, sockets_.FailureCause());

        // Cleared first, so a failure from an earlier fetch in the run is not read as this one's.
        state_.ResolveFailed = false;
        const std::uint32_t address = ResolveTarget(state_.TargetAddress, state_, sockets_);
        if (state_.ResolveFailed)
            return FailedWith(Failure::CannotConnect, sockets_.FailureCause());
        // The record is appended only after the lookup; a socket, address or lookup failure leaves
        // no record for this fetch.
        FetchRecord& record = fetches_.emplace_back();
        record.host = state_.HostName;
        record.path = state_.RequestPath;
        record.url = "http://" + HostAndPort(state_.HostName, port_) + state_.RequestPath;

        std::string RequestText;
        FileError error;
        if (!ComposeRequest(config_.templatePath, port_, state_, RequestText, error))
            return Stop{RunEnd::TemplateFileError, Failure::None, {}, error};
        // Counted before connecting, so a refused connection still adds the request's length to
        // the run and the record.
        state_.RunSent += static_cast<std::int64_t>(RequestText.size());
        record.sent = static_cast<std::int64_t>(RequestText.size());

        if (!connection->Connect(Endpoint::V4(address, static_cast<std::uint16_t>(port_))))
            return FailedWith(Failure::CannotConnect, connection->FailureCause());
        // Marks a template that asks for the head alone, so that a body that never comes is not
        // counted as short of its Content-Length.
        requestIsHead_ = RequestText.rfind("HEAD ", 0) == 0;
        if (connection->Send(RequestText.data(), RequestText.size()) < 0)
            return FailedWith(Failure::CannotSend, connection->FailureCause());
        return ReceiveResponse(*connection, record);
    }

    // The command's rules: a scheme, a port and IPv6 literals in the address,
    // every address the resolver gives tried in turn, TLS for https://, and
    // every byte that crosses the TCP socket counted.
    std::optional<Stop> FetchCommandAddress()
    {
        std::string address = state_.TargetAddress;
        const Scheme scheme = TakeScheme(address);
        state_.TargetAddress = std::string(WithoutPrefixes(address));
        if (IsMalformedAddress(state_.TargetAddress))
            return FailedWith(Failure::BadAddress);
        SplitTarget(state_.TargetAddress, state_);
        const std::optional<Authority> authority = ParseAuthority(state_.HostName, scheme, port_);
        // The typed address gets MalformedAddress; a redirect target or an image found later gets
        // BadAddress.
        if (!authority)
            return FailedWith(fetches_.empty() ? Failure::MalformedAddress : Failure::BadAddress,
                              "no host, a port that is not 1 to 65535, or a broken IPv6 address in \"" +
                                  state_.HostName + "\"");
        // Appended before connecting, so a failed connection, handshake or send still leaves this
        // fetch's record in the outcome.
        FetchRecord& record = fetches_.emplace_back();
        record.host = authority->host;
        record.path = state_.RequestPath;
        record.url = AbsoluteUrl(scheme, *authority, state_.RequestPath);
        if (state_.ImageMode) {
            record.kind = RequisiteKind::Image;
            record.referrer = pageUrl_;
        }

        std::string RequestText;
        FileError error;
        if (!ComposeRequestFor(config_.templatePath, HostLine(*authority, scheme), state_, RequestText, error))
            return Stop{RunEnd::TemplateFileError, Failure::None, {}, error};

        Failure failure = Failure::None;
        std::string cause;
        std::unique_ptr<Connection> connection = ConnectToHost(sockets_, resolver_, *authority, failure, cause);
        if (!connection)
            return FailedWith(failure, cause);
        if (scheme == Scheme::Https) {
            WireCounts counts;
            connection = tls_.Handshake(std::move(connection), authority->host, cause, counts);
            if (!connection) {
                // A failed handshake still cost bytes, and they are charged to the record and the
                // run.
                Settle(record, counts);
                return FailedWith(Failure::TlsFailed, cause);
            }
            record.tls = connection->Tls();
        }
        std::optional<Stop> stop;
        requestIsHead_ = RequestText.rfind("HEAD ", 0) == 0;
        if (connection->Send(RequestText.data(), RequestText.size()) < 0)
            stop = FailedWith(Failure::CannotSend, connection->FailureCause());
        else
            stop = ReceiveResponse(*connection, record);
        // Runs whether the send failed or the response was read; the socket's counts replace any
        // per-chunk counting.
        Settle(record, connection->Wire());
        return stop;
    }

    // What crossed the connection's socket is what the fetch and the run cost.
    void Settle(FetchRecord& record, const WireCounts& counts)
    {
        // Overwrites the record's counts and adds them to the run, so it must run once for each
        // record.
        record.sent = counts.sent;
        record.received = counts.received;
        state_.RunSent += counts.sent;
        state_.RunReceived += counts.received;
    }

    // Until the server closes; a failed receive ends the response the same way.
    std::optional<Stop> ReceiveResponse(Connection& connection, FetchRecord& record)
    {
        // Scanning for images happens only in GIF mode on a page, with images wanted; an image's
        // own bytes are never scanned.
        const bool scan = settings_.loadImages && !state_.ImageMode && !AllResources();
        std::optional<BodyCollector> page;
        if (AllResources())
            page.emplace();
        // Command fetches are counted from the socket in Settle, so counting chunks here as well
        // would count them twice.
        const bool countChunks = !config_.commandAddresses;
        ResponseHead head;
        std::optional<Stop> stop;
        std::int64_t arrived = 0;  // bytes of the response as the connection hands them out
        for (;;) {
            // Bytes are copied out while the head is unfinished, while the scanner looks, or while
            // the page collector still wants text; after that they are only discarded and counted.
            const std::int64_t n = ReceiveNext(connection, scan || !head.Ended() || (page && page->Wants()));
            if (n < 0) {
                // A receive that fails after the deadline is put down to the time limit, and any
                // other failure to the connection; a zero return is a normal close.
                record.cutShort = limit_.Reached() ? CutShort::ByTimeLimit : CutShort::ByError;
                record.cutCause = connection.FailureCause();
            }
            if (n <= 0)
                break;
            arrived += n;
            if (countChunks) {
                state_.RunReceived += n;
                record.received += n;
            }
            if (!head.Ended())
                head.Feed(std::string_view(buffer_.get(), static_cast<std::size_t>(n)));
            if (page && page->Wants())
                page->Feed(std::string_view(buffer_.get(), static_cast<std::size_t>(n)));
            // When the queue cannot grow, the run ends as out of memory and the rest of the
            // response is not read.
            if (scan && !Scan(ChunkText(buffer_.get(), static_cast<std::size_t>(n)))) {
                stop = Stop{RunEnd::OutOfMemory, Failure::None, {}, {}};
                break;
            }
        }
        DescribeResponse(head, record);
        // The arrived count includes the head's bytes; CheckDeclaredLength is given the whole
        // figure.
        CheckDeclaredLength(head, arrived, requestIsHead_, record);
        if (page)
            KeepPageText(*page, head, record);
        return stop;
    }

    // The page's decoded text, for finding its requisites once it is the final answer.
    void KeepPageText(BodyCollector& page, const ResponseHead& head, FetchRecord& record)
    {
        page.FinishFor(head, record);
        pageText_ = page.TakeText();
    }

    // Every resource applies only to command addresses; for window addresses the setting is
    // ignored.
    bool AllResources() const { return config_.commandAddresses && config_.resources == Resources::All; }

    // The final answer decides what follows: an unfollowed 3xx fetches nothing, a GIF counts as
    // one image, and only HTML is parsed. The template is read whole once and shared by every
    // requisite fetch, which shares the run's deadline too.
    std::optional<Stop> FetchRequisites()
    {
        const FetchRecord& page = fetches_.back();
        if (page.status >= 300 && page.status < 400)
            return std::nullopt;  // a redirect not followed shows nothing
        if (!IsHtml(page)) {  // an image's own address costs the image alone
            if (IsGif(page))
                state_.GifCount = 1;  // an image's own address, as the window counts it
            return std::nullopt;
        }
        RequisiteFetchRules rules;
        FileError error;
        if (!ReadWholeFile(config_.templatePath, rules.templateBytes, error))
            return Stop{RunEnd::TemplateFileError, Failure::None, {}, error};
        rules.httpPort = port_;
        rules.followRedirects = config_.followRedirects;
        rules.maxRedirects = config_.maxRedirects;
        rules.deadline = limit_.Deadline();
        RequisiteFinder finder;
        std::vector<Requisite> first = finder.Page(page.url, DocumentInUtf8(std::move(pageText_), page.contentType));
        // Swapping with an empty string releases the page text's memory before the requisite
        // fetches start.
        std::string().swap(pageText_);
        const RequisiteRunEnd end = FetchAllRequisites(std::move(first), finder, sockets_, resolver_, tls_, rules,
                                                       RequisiteRunSetup{config_.parallel, config_.moreSockets},
                                                       [this](RequisiteResult& result) { Take(result); });
        requisiteBoundReached_ = finder.LimitReached();
        timeLimitReached_ = end.timeLimitReached;
        fetchesSkipped_ = end.notFetched;
        return std::nullopt;
    }

    // A result may hold several records when it followed redirects. Only its last record, the
    // final answer, decides whether an image counts as a GIF.
    void Take(RequisiteResult& result)
    {
        for (FetchRecord& record : result.fetches) {
            state_.RunSent += record.sent;
            state_.RunReceived += record.received;
            fetches_.push_back(std::move(record));
        }
        if (result.requisite.kind == RequisiteKind::Image && IsGif(fetches_.back()))
            ++state_.GifCount;
    }

    // The report counts GIF images: by the type the server gave, else by the name.
    static bool IsGif(const FetchRecord& record)
    {
        // A type the server gave decides on its own; "image/gif; x=y" counts.
        if (!record.contentType.empty())
            return StartsWithIgnoreCase(record.contentType, "image/gif");
        // Failing that, the path without its query is compared in lower case: "/a/B.GIF?x=1"
        // counts.
        const std::string path = LowerAscii(record.path.substr(0, record.path.find('?')));
        return path.size() >= 4 && path.compare(path.size() - 4, 4, ".gif") == 0;
    }

    bool FollowsRedirect() const
    {
        // Only command addresses with following turned on follow redirects, and only for a
        // followed status that has a resolved location.
        if (!config_.commandAddresses || !config_.followRedirects)
            return false;
        const FetchRecord& last = fetches_.back();
        return IsFollowedRedirect(last.status) && !last.location.empty();
    }

    // The next hop of a redirect. Images come from the final page only.
    void GoTo(const std::string& url)
    {
        // In image mode, a hop changes only the image's path. When the page itself moves, the
        // images and count from the previous answer are dropped.
        if (state_.ImageMode) {
            state_.ImagePath = PathOfUrl(url);
        } else {
            state_.imageQueue.Clear();
            state_.GifCount = 0;
        }
        state_.TargetAddress = url;
    }

    // Relative images are requested from the page's own scheme, host and port.
    // On an HTTPS page an absolute reference keeps its scheme ("//" takes the
    // page's); on a plain HTTP page every image goes over plain HTTP, as the
    // window fetches them, so the figures of the window's pages stay the same.
    bool NextImage()
    {
        // Window addresses resolve images against the typed address from the settings.
        if (!config_.commandAddresses)
            return TakeNextImage(state_, settings_.loadImages, settings_.address);
        // Only the page sets pageUrl_, so every image of the page is resolved against it.
        if (!state_.ImageMode)
            pageUrl_ = fetches_.back().url;
        // Read before TakeNextImage rewrites TargetAddress, since the scheme choice below needs
        // the reference as the page wrote it.
        const std::string reference = state_.imageQueue.Empty() ? std::string() : state_.imageQueue.First();
        const std::size_t doubleSlash = reference.find("//");
        if (!TakeNextImage(state_, settings_.loadImages, pageUrl_))
            return false;
        if (doubleSlash != std::string::npos) {
            const std::string_view before = std::string_view(reference).substr(0, doubleSlash);
            const bool https = StartsWithIgnoreCase(pageUrl_, "https://") &&
                               (before.empty() || CompareIgnoreCase(before, "https:") == 0);
            state_.TargetAddress = (https ? "https://" : "http://") + state_.TargetAddress;
        }
        return true;
    }

    // Bytes nobody reads are only counted, so they need not be copied out: once
    // the head is read, unless the scanner wants them. The scanner gets chunks of
    // the receive buffer's size, which its results depend on.
    std::int64_t ReceiveNext(Connection& connection, bool look)
    {
        if (look)
            return connection.Receive(buffer_.get(), kReceiveBufferSize);
        // Reads whatever has arrived without copying it into buffer_; the return value is still
        // the byte count.
        return connection.Discard(kDiscardAllArrived);
    }

    // False when the image queue cannot take another entry.
    bool Scan(std::string_view chunk)
    {
        try {
            // Anything other than bad_alloc is not caught here.
            ScanImageReferences(chunk, state_.imageQueue, state_.GifCount);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // Moves the records out, so it is called once, at the end. Window addresses report
    // Resources::Gif whatever the configuration says.
    RunOutcome Finish(Stop stop)
    {
        RunOutcome outcome;
        outcome.end = stop.end;
        outcome.failure = stop.failure;
        outcome.cause = std::move(stop.cause);
        outcome.fileError = stop.fileError;
        outcome.sent = state_.RunSent;
        outcome.received = state_.RunReceived;
        outcome.images = state_.GifCount;
        outcome.fetches = std::move(fetches_);
        outcome.settings = UsedSettings{state_.PacketSize, state_.PacketPrice, port_, settings_.loadImages};
        outcome.timeLimitReached = timeLimitReached_;
        outcome.fetchesSkipped = fetchesSkipped_;
        outcome.requisiteBoundReached = requisiteBoundReached_;
        outcome.resources = AllResources() ? Resources::All : Resources::Gif;
        return outcome;
    }

    Sockets& sockets_;
    Resolver& resolver_;
    TlsClient& tls_;
    const MeasurementConfig& config_;
    RunState& state_;
    const Settings& settings_;
    SettingsObserver& observer_;
    // Used as it stands until ReadPort sets it.
    int port_ = kDefaultPort;
    std::vector<FetchRecord> fetches_;
    // Declared after sockets_ and config_, so it is built after them; timing starts when the steps
    // object is built, before any setting is read.
    TimeLimit limit_{sockets_, config_.maxTime};
    bool timeLimitReached_ = false;
    std::size_t fetchesSkipped_ = 0;
    bool requestIsHead_ = false;  // the template asks for the head alone: no body follows
    std::string pageUrl_;  // the final page's absolute URL, for its relative images
    std::string pageText_;  // the page decoded, with every resource
    bool requisiteBoundReached_ = false;
    // Receive fills at most kReceiveBufferSize bytes, so the scanned chunks are at most this size.
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kReceiveBufferSize);
};

}  // namespace

RunOutcome Measurement::Run(const Settings& settings, SettingsObserver& observer)
{
    // A fresh steps object per run gives each run its own records, counters and time limit;
    // RunState persists, and Reset clears it.
    return MeasurementSteps(sockets_, *resolver_, tls_, config_, state_, settings, observer).Execute();
}

}  // namespace kurvane
