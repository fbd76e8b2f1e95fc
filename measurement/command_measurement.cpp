/*
 * Runs one command-line measurement of an address: fetches the page, following redirects as
 * configured, then either every requisite a browser would load or only the GIF images the page
 * scan queued. Each fetch, the byte totals and the connection records go into a RunOutcome.
 * Measure builds a fresh CommandSteps per call. Its Transporter chooses pooled browser-style
 * connections with a browser composer, or a fresh connection per fetch with the template composer.
 * TimeLimit puts one deadline on the sockets for the whole run and lifts it at the end; Finish
 * always runs, so connections are closed even after an error.
 */
#include "measurement/command_measurement.h"

#include <functional>

#include "address/url.h"
#include "address/window_address.h"
#include "base/bytes.h"
#include "gif/page_scan.h"
#include "http/body_collector.h"
#include "http/transport/connection_pool.h"
#include "http/transport/fresh_connections.h"
#include "http/template_composer.h"
#include "measurement/requisite_scheduler.h"
#include "page/page_text.h"

namespace kurvane {

namespace {

// Bounds a whole measurement's time at the sockets, so that no fetch, however
// slowly its bytes trickle in, outlasts it; lifted again when the measurement ends.
class TimeLimit {
public:
    // Without a limit no deadline is set, Reached stays false, and the destructor leaves the
    // sockets alone.
    TimeLimit(Sockets& sockets, std::optional<std::chrono::milliseconds> limit) : sockets_(sockets)
    {
        if (limit) {
            deadline_ = Clock::now() + *limit;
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

    bool Reached() const { return deadline_ && Clock::now() >= *deadline_; }
    const Deadline& When() const { return deadline_; }

private:
    Sockets& sockets_;
    Deadline deadline_;
};

// The URL is the origin's text followed by the path, which is moved in only after that
// concatenation has used it.
FetchTarget TargetOf(const Origin& origin, std::string path)
{
    FetchTarget target;
    target.scheme = origin.scheme;
    target.host = origin.host;
    target.port = origin.port;
    target.hostLine = origin.HostLine();
    target.url = origin.Text() + path;
    target.path = std::move(path);
    return target;
}

// The report counts GIF images: by the type the server gave, else by the name.
bool IsGif(const FetchResult& result)
{
    if (!result.contentType.empty())
        return StartsWithIgnoreCase(result.contentType, "image/gif");
    // Without a content type the path decides, with the query cut off and case ignored, so
    // "/A.GIF?x=1" counts; with no '?', find gives npos and the whole path is kept.
    const std::string path = LowerAscii(result.path.substr(0, result.path.find('?')));
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".gif") == 0;
}

// Browsers apply a stylesheet only from a successful answer; a frame shows whatever HTML it gets.
bool IsUsable(const FetchRecord& record)
{
    // Failed fetches and informational statuses never count.
    if (record.error || record.status < 200)
        return false;
    if (record.kind == RequisiteKind::Stylesheet)
        return record.status < 300;
    return IsHtml(record);
}

// Each hop of a chain as the run records it.
std::vector<FetchRecord> Records(const FetchChain& chain, RequisiteKind kind, const std::string& referrer)
{
    std::vector<FetchRecord> records;
    for (const FetchResult& hop : chain.hops) {
        FetchRecord& record = records.emplace_back();
        // Assigning through the base reference copies the hop's FetchResult fields into the
        // record; every hop of the chain gets the same kind and referrer.
        static_cast<FetchResult&>(record) = hop;
        record.kind = kind;
        record.referrer = referrer;
    }
    return records;
}

// Whether a browser sends the request without credentials: the manifest (unless
// it asks for them), and CORS requests to another origin that do not.
bool Credentialless(const Requisite& requisite, const std::string& page)
{
    if (requisite.withCredentials)
        return false;
    // Any relation other than "same-origin" counts as another origin, so a same-site request also
    // goes without credentials.
    return requisite.destination == Destination::Manifest || SiteRelation(page, requisite.url) != "same-origin";
}

// Requests and connections as the transport has them.
class Transporter {
public:
    Transporter(Sockets& sockets, TlsClient& tls, const CommandConfig& config)
        : templateFile_(config.templatePath, config.headers)
    {
        // The browser transport keeps connections in a pool and composes requests by the browser
        // profile; any other transport opens fresh connections. The template composer is built
        // either way.
        if (config.transport == Transport::Browser) {
            PoolSettings settings;
            settings.http2 = config.http2;
            settings.idleTimeout = config.idleTimeout;
            settings.browserHelloBytes = config.browserRequests->clientHelloBytes;
            settings.spare = config.spare;
            pool_ = std::make_unique<ConnectionPool>(sockets, tls, settings);
            browser_ = std::make_unique<BrowserComposer>(*config.browserRequests, config.headers);
        } else {
            fresh_ = std::make_unique<FreshConnections>(sockets, tls);
        }
    }

    // Only one of the pool and the fresh connections is ever built, and that one is the source.
    ConnectionSource& Source() { return pool_ ? static_cast<ConnectionSource&>(*pool_) : *fresh_; }
    // The page's composer: header.cfg read for every fetch, or the browser's.
    RequestComposer& PageComposer() { return browser_ ? static_cast<RequestComposer&>(*browser_) : templateFile_; }
    // The pool exists only for Transport::Browser, so this is true exactly when that transport was
    // configured.
    bool Browser() const { return pool_ != nullptr; }
    // Every connection, once no fetch needs one any more.
    std::vector<ConnectionRecord> Close() { return pool_ ? pool_->Close() : fresh_->Records(); }

private:
    std::unique_ptr<FreshConnections> fresh_;
    std::unique_ptr<ConnectionPool> pool_;
    TemplateFileComposer templateFile_;
    std::unique_ptr<BrowserComposer> browser_;
};

class CommandSteps {
public:
    CommandSteps(Sockets& sockets, TlsClient& tls, const CommandConfig& config, const std::string& address)
        : transport_(sockets, tls, config), config_(config), typed_(Trim(address)), limit_(sockets, config.maxTime)
    {
        redirects_.follow = config.followRedirects;
        redirects_.maxRedirects = config.maxRedirects;
        // The rule captures this, so the steps must stay where they were built while fetches run.
        redirects_.targetOf = [this](const std::string& url) { return TargetOfUrl(url); };
    }

    RunOutcome Execute()
    {
        startedAt_ = std::chrono::system_clock::now();
        started_ = Clock::now();
        Error stop = FetchPage();
        // A failed page or a limit already reached skips the second stage; Finish runs regardless.
        if (!stop && !timeLimitReached_)
            stop = config_.resources == Resources::All ? FetchRequisites() : FetchImages();
        return Finish(std::move(stop));
    }

private:
    std::optional<FetchTarget> TargetOfUrl(const std::string& url) const
    {
        // An address SplitUrl rejects gives no target; callers report it as a bad or malformed
        // address.
        const std::optional<UrlTarget> split = SplitUrl(url, config_.port);
        if (!split)
            return std::nullopt;
        return TargetOf(split->origin, split->path);
    }

    // The page and its images are received a scanner's chunk at a time, as in the window.
    FetchPolicy PagePolicy()
    {
        return FetchPolicy{transport_.Source(), transport_.PageComposer(), counting_,
                           limit_.When(),       kReceiveBufferSize,        true};
    }

    // The typed address: a scheme, a port and IPv6 literals besides the window's forms.
    Error PageTarget(FetchTarget& target)
    {
        std::string address = typed_;
        const Scheme scheme = TakeScheme(address);
        // In GIF mode any typed address containing ".GIF", in any case and anywhere, is taken as
        // one image and counted before it is fetched; with image loading off the run stops at
        // once.
        if (config_.resources == Resources::Gif && ContainsIgnoreCase(address, ".GIF")) {
            imageMode_ = true;
            gifCount_ = 1;
            imagePath_ = DirectImagePath(address);
            if (!config_.loadImages)
                return Error{ErrorKind::ImageNotWanted};
        }
        address = std::string(WithoutPrefixes(address));
        if (IsMalformedAddress(address))
            return Error{ErrorKind::BadAddress};
        const TargetSplit split = SplitTarget(address, imageMode_ ? &imagePath_ : nullptr);
        const std::optional<Origin> origin = ParseAuthority(split.HostName, scheme, config_.port);
        // A host part ParseAuthority rejects is reported with that host as the subject.
        if (!origin) {
            Error error{ErrorKind::MalformedAddress};
            error.subject = split.HostName;
            return error;
        }
        target = TargetOf(*origin, split.RequestPath);
        return {};
    }

    Error FetchPage()
    {
        FetchTarget target;
        if (Error error = PageTarget(target))
            return error;
        PageScan scan(queue_, gifCount_);
        // Resources::All keeps the page text for the requisite finder; GIF mode with images wanted
        // scans the page into queue_ and gifCount_; a direct image, or images turned off, feeds
        // neither.
        ResponseReader* reader = nullptr;
        if (config_.resources == Resources::All)
            reader = &page_;
        else if (config_.loadImages && !imageMode_)
            reader = &scan;
        const FetchChain chain = FetchFollowing(target, PagePolicy(), redirects_, reader, Moment(Now()));
        // Hops are recorded before the error check so a failed fetch still appears with the hops
        // before it; pageUrl_ takes the last hop's URL, which images and requisites resolve
        // against.
        Record(chain, imageMode_ ? RequisiteKind::Image : RequisiteKind::Document, {});
        if (chain.error)
            return chain.error;
        pageUrl_ = chain.hops.back().url;
        NoteTimeLimit(chain.stoppedByDeadline);
        return {};
    }

    // Once the time limit has passed, what is still queued is not fetched.
    void NoteTimeLimit(bool redirectNotFollowed)
    {
        // Nothing changes unless the deadline has passed or stopped a redirect.
        if (!redirectNotFollowed && !limit_.Reached())
            return;
        timeLimitReached_ = true;
        // Everything still queued counts as skipped, plus one for the redirect not followed: three
        // queued images and a stopped redirect give 4.
        fetchesSkipped_ = queue_.Count() + (redirectNotFollowed ? 1 : 0);
    }

    void Record(const FetchChain& chain, RequisiteKind kind, const std::string& referrer)
    {
        for (FetchRecord& record : Records(chain, kind, referrer)) {
            sent_ += record.sent;
            received_ += record.received;
            fetches_.push_back(std::move(record));
        }
    }

    // Where a queued image is fetched from. On an HTTPS page a reference is
    // resolved as a browser resolves it; on a plain HTTP page by the window's
    // rules, every image over plain HTTP, so the figures of the window's pages stay the same.
    Error ImageTarget(const std::string& reference, FetchTarget& target) const
    {
        // References are resolved against the final page URL; an unresolvable reference or one
        // without a target is a bad address.
        if (StartsWithIgnoreCase(pageUrl_, "https://")) {
            const std::optional<std::string> url = ResolveReference(pageUrl_, reference);
            const std::optional<FetchTarget> resolved = url ? TargetOfUrl(*url) : std::nullopt;
            if (!resolved)
                return Error{ErrorKind::BadAddress};
            target = *resolved;
            return {};
        }
        const ImageAddress image = ImageAddressFor(reference, pageUrl_);
        std::string address = image.TargetAddress;
        TakeScheme(address);
        address = std::string(WithoutPrefixes(address));
        if (IsMalformedAddress(address))
            return Error{ErrorKind::BadAddress};
        const TargetSplit split = SplitTarget(address, &image.ImagePath);
        // The window's rules always use plain HTTP, with the image's own port if it had one, else
        // the configured port.
        const std::optional<Origin> origin =
            ParseAuthority(split.HostName, Scheme::Http, image.port.value_or(config_.port));
        if (!origin) {
            Error error{ErrorKind::BadAddress};
            error.subject = split.HostName;
            return error;
        }
        target = TargetOf(*origin, split.RequestPath);
        return {};
    }

    Error FetchImages()
    {
        // Images are fetched one at a time in queue order; the first failure ends the whole run
        // with its error, and reaching the time limit leaves the rest queued, counted by
        // NoteTimeLimit.
        while (config_.loadImages && !queue_.Empty()) {
            const std::string reference = queue_.First();
            queue_.RemoveFirst();
            FetchTarget target;
            if (Error error = ImageTarget(reference, target))
                return error;
            const FetchChain chain = FetchFollowing(target, PagePolicy(), redirects_, nullptr, Moment(Now()));
            Record(chain, RequisiteKind::Image, pageUrl_);
            if (chain.error)
                return chain.error;
            NoteTimeLimit(chain.stoppedByDeadline);
            if (timeLimitReached_)
                break;
        }
        return {};
    }

    Error FetchRequisites()
    {
        // Only the page's chain has been recorded, so the last record is the page's final hop. It
        // is read only before the requisite run, since Take appends to fetches_ and may move it.
        const FetchRecord& page = fetches_.back();
        // A 3xx here is a redirect that was not followed.
        if (page.status >= 300 && page.status < 400)
            return {};  // a redirect not followed shows nothing
        if (!IsHtml(page)) {
            if (IsGif(page))
                gifCount_ = 1;  // an image's own address, as the window counts it
            return {};
        }
        std::unique_ptr<RequestComposer> templated;
        // Outside the browser transport the template is read once here and shared by every
        // requisite fetch; a read failure stops the run with its errno.
        if (!transport_.Browser()) {
            std::string templateBytes;
            FileError failure;
            if (!ReadWholeFile(config_.templatePath, templateBytes, failure)) {
                Error error{ErrorKind::TemplateFile};
                error.system = failure.code;
                return error;
            }
            templated = std::make_unique<TemplateComposer>(std::move(templateBytes), config_.headers);
        }
        RequestComposer& composer = templated ? *templated : transport_.PageComposer();
        RequisiteFinder finder;
        // The first requisites come from the page text, which DocumentInUtf8 converts using the
        // page's content type.
        std::vector<Requisite> first = finder.Page(page.url, DocumentInUtf8(page_.TakeText(), page.contentType));
        const RequisiteFetcher fetch = [&](const Requisite& requisite, Clock::time_point found) {
            return FetchRequisite(requisite, composer, found);
        };
        // The browser transport uses kBrowserFetchesAtOnce unless a count was given explicitly;
        // any other transport uses the configured count.
        const int parallel = transport_.Browser() && !config_.parallelGiven ? kBrowserFetchesAtOnce : config_.parallel;
        const RequisiteRunEnd end =
            FetchAllRequisites(std::move(first), finder, fetch, SchedulerSetup{parallel, limit_.When()},
                               [this](RequisiteResult& result) { Take(result); });
        // The scheduler's end replaces whatever the page fetch had set for the time limit and
        // skipped fetches.
        requisiteBoundReached_ = finder.LimitReached();
        timeLimitReached_ = end.timeLimitReached;
        fetchesSkipped_ = end.notFetched;
        return {};
    }

    // Safe on several threads at once: it touches nothing of the steps' own.
    RequisiteResult FetchRequisite(const Requisite& requisite, RequestComposer& composer, Clock::time_point found)
    {
        RequisiteResult result{requisite, {}, {}, false};
        std::optional<FetchTarget> target = TargetOfUrl(requisite.url);
        // A URL without a target still yields one record, with host and path split from it as far
        // as possible, so the report shows it with a MalformedAddress error.
        if (!target) {
            FetchRecord& record = result.fetches.emplace_back();
            std::string rest = requisite.url;
            TakeScheme(rest);
            TargetSplit split = SplitTarget(rest);
            record.url = requisite.url;
            record.host = std::move(split.HostName);
            record.path = std::move(split.RequestPath);
            record.kind = requisite.kind;
            record.referrer = requisite.referrer;
            record.error = Error{ErrorKind::MalformedAddress};
            return result;
        }
        target->kind = requisite.request;
        target->referrer = requisite.referrer;
        target->initiator = pageUrl_;
        target->credentialless = Credentialless(requisite, pageUrl_);
        std::optional<BodyCollector> collector;
        // Only kinds that are parsed for further requisites have their body collected.
        if (IsParsed(requisite.kind))
            collector.emplace();
        // Requisites are received kFetchChunkSize at a time, not by the page's receive buffer
        // size.
        const FetchPolicy policy{transport_.Source(), composer, counting_, limit_.When(), kFetchChunkSize, true};
        const FetchChain chain =
            FetchFollowing(*target, policy, redirects_, collector ? &*collector : nullptr, Moment(found));
        result.fetches = Records(chain, requisite.kind, requisite.referrer);
        if (chain.error) {
            // The chain's error goes on its last hop, the one that failed.
            result.fetches.back().error = chain.error;
            return result;
        }
        // A body cut off by the deadline is not handed on, so a partial file is never searched.
        if (collector && !chain.stoppedByDeadline) {
            result.body = collector->TakeText();
            result.bodyUsable = IsUsable(result.fetches.back());
        }
        return result;
    }

    void Take(RequisiteResult& result)
    {
        for (FetchRecord& record : result.fetches) {
            sent_ += record.sent;
            received_ += record.received;
            fetches_.push_back(std::move(record));
        }
        // Only an image's final hop is judged, so a redirect chain ending in a GIF counts once.
        if (result.requisite.kind == RequisiteKind::Image && IsGif(fetches_.back()))
            ++gifCount_;
    }

    RunOutcome Finish(Error stop)
    {
        RunOutcome outcome;
        outcome.error = std::move(stop);
        outcome.sent = sent_;
        outcome.received = received_;
        outcome.images = gifCount_;
        outcome.fetches = std::move(fetches_);
        outcome.settings.port = config_.port;
        outcome.settings.loadImages = config_.loadImages;
        outcome.timeLimitReached = timeLimitReached_;
        outcome.fetchesSkipped = fetchesSkipped_;
        outcome.requisiteBoundReached = requisiteBoundReached_;
        outcome.resources = config_.resources;
        outcome.startedAt = startedAt_;
        outcome.started = started_;
        // Connections are closed only now, after every fetch, and SettleConnections gets their
        // records with the outcome.
        SettleConnections(transport_.Close(), outcome);
        // Over kept connections the totals are the connections' own: the fetches' bytes and the overheads.
        if (transport_.Browser()) {
            // Both totals are reset and summed over every connection, so per-fetch counts are
            // replaced for the browser transport.
            outcome.sent = outcome.received = 0;
            for (const ConnectionRecord& connection : outcome.connections) {
                outcome.sent += connection.wire.sent;
                outcome.received += connection.wire.received;
            }
        }
        return outcome;
    }

    Transporter transport_;
    CountTheWire counting_;
    RedirectRule redirects_;
    const CommandConfig& config_;
    const std::string typed_;
    TimeLimit limit_;
    bool imageMode_ = false;  // the address names one GIF image
    std::string imagePath_;
    std::int32_t gifCount_ = 0;
    ImageQueue queue_;
    BodyCollector page_;  // the page's decoded text, with every resource
    std::string pageUrl_;  // the final page's absolute URL, for its images
    std::vector<FetchRecord> fetches_;
    std::int64_t sent_ = 0;
    std::int64_t received_ = 0;
    std::chrono::system_clock::time_point startedAt_{};
    Clock::time_point started_{};
    bool timeLimitReached_ = false;
    std::size_t fetchesSkipped_ = 0;
    bool requisiteBoundReached_ = false;
};

}  // namespace

CommandMeasurement::CommandMeasurement(Sockets& sockets, CommandConfig config)
    : sockets_(sockets), config_(std::move(config)), tls_(config_.tls)
{
}

CommandMeasurement::~CommandMeasurement() = default;

RunOutcome CommandMeasurement::Measure(const std::string& address)
{
    // Each call builds new steps, so nothing of one measurement carries into the next except the
    // sockets, the TLS client and the configuration.
    return CommandSteps(sockets_, tls_, config_, address).Execute();
}

}  // namespace kurvane
