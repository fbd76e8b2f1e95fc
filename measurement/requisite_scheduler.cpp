#include "measurement/requisite_scheduler.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "address/command_address.h"
#include "http/fetch_steps.h"
#include "page/page_text.h"
#include "http/request.h"
#include "http/response_head.h"
#include "net/sockets.h"

namespace kurvane {

namespace {

constexpr std::size_t kRequisiteBufferSize = 64 * 1024;

using Clock = std::chrono::steady_clock;

bool Past(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

bool IsParsed(RequisiteKind kind) { return kind == RequisiteKind::Stylesheet || kind == RequisiteKind::Document; }

// Browsers apply a stylesheet only from a successful answer; a frame shows whatever HTML it gets.
bool IsUsable(const FetchRecord& record)
{
    if (!record.error.empty() || record.status < 200)
        return false;
    if (record.kind == RequisiteKind::Stylesheet)
        return record.status < 300;
    return IsHtml(record);
}

class OneFetch {
public:
    OneFetch(Sockets& sockets, Resolver& resolver, TlsClient& tls, const RequisiteFetchRules& rules,
             FetchRecord& record)
        : sockets_(sockets), resolver_(resolver), tls_(tls), rules_(rules), record_(record)
    {
    }

    // The body goes to collector when there is one.
    void Run(const std::string& url, BodyCollector* collector)
    {
        std::string address = url;
        const Scheme scheme = TakeScheme(address);
        RunState split;
        SplitTarget(address, split);
        record_.url = url;
        record_.host = split.HostName;
        record_.path = split.RequestPath;
        const std::optional<Authority> authority = ParseAuthority(split.HostName, scheme, rules_.httpPort);
        if (!authority) {
            record_.error = "no host, or a port that is not 1 to 65535";
            return;
        }
        record_.host = authority->host;
        const std::string request =
            ExpandTemplateFor(rules_.templateBytes, split.RequestPath, HostLine(*authority, scheme));
        std::unique_ptr<Connection> connection = Open(*authority, scheme);
        if (!connection)
            return;
        if (connection->Send(request.data(), request.size()) < 0)
            record_.error = Cause(connection->FailureCause(), "the request could not be sent");
        else
            Receive(*connection, collector, request.rfind("HEAD ", 0) == 0);
        Settle(connection->Wire());
    }

private:
    static std::string Cause(std::string cause, const char* otherwise)
    {
        return cause.empty() ? std::string(otherwise) : cause;
    }

    std::unique_ptr<Connection> Open(const Authority& authority, Scheme scheme)
    {
        Failure failure = Failure::None;
        std::string cause;
        std::unique_ptr<Connection> connection = ConnectToHost(sockets_, resolver_, authority, failure, cause);
        if (!connection) {
            record_.error = Cause(cause, failure == Failure::SocketError ? "no socket" : "cannot connect");
            return nullptr;
        }
        if (scheme != Scheme::Https)
            return connection;
        WireCounts counts;
        connection = tls_.Handshake(std::move(connection), authority.host, cause, counts);
        if (!connection) {
            Settle(counts);
            record_.error = "TLS: " + Cause(cause, "handshake failed");
            return nullptr;
        }
        record_.tls = connection->Tls();
        return connection;
    }

    void Receive(Connection& connection, BodyCollector* collector, bool headRequest)
    {
        // One buffer per thread for all its fetches: nothing to allocate or clear per fetch.
        thread_local const std::unique_ptr<char[]> buffer(new char[kRequisiteBufferSize]);
        ResponseHead head;
        std::int64_t arrived = 0;
        for (;;) {
            const bool look = !head.Ended() || (collector && collector->Wants());
            const std::int64_t n =
                look ? connection.Receive(buffer.get(), kRequisiteBufferSize) : connection.Discard(kDiscardAllArrived);
            if (n < 0) {
                record_.cutShort = Past(rules_.deadline) ? CutShort::ByTimeLimit : CutShort::ByError;
                record_.cutCause = connection.FailureCause();
            }
            if (n <= 0)
                break;
            arrived += n;
            if (!look)
                continue;
            const std::string_view bytes(buffer.get(), static_cast<std::size_t>(n));
            if (!head.Ended())
                head.Feed(bytes);
            if (collector)
                collector->Feed(bytes);
        }
        DescribeResponse(head, record_);
        CheckDeclaredLength(head, arrived, headRequest, record_);
        if (collector)
            collector->FinishFor(head, record_);
    }

    void Settle(const WireCounts& counts)
    {
        record_.sent = counts.sent;
        record_.received = counts.received;
    }

    Sockets& sockets_;
    Resolver& resolver_;
    TlsClient& tls_;
    const RequisiteFetchRules& rules_;
    FetchRecord& record_;
};

}  // namespace

RequisiteResult FetchRequisite(const Requisite& requisite, Sockets& sockets, Resolver& resolver, TlsClient& tls,
                               const RequisiteFetchRules& rules)
{
    RequisiteResult result{requisite, {}, {}, false};
    std::string url = requisite.url;
    for (int hop = 0;; ++hop) {
        FetchRecord& record = result.fetches.emplace_back();
        record.kind = requisite.kind;
        record.referrer = requisite.referrer;
        std::optional<BodyCollector> collector;
        if (IsParsed(requisite.kind))
            collector.emplace();
        OneFetch(sockets, resolver, tls, rules, record).Run(url, collector ? &*collector : nullptr);
        if (!record.error.empty())
            return result;
        if (rules.followRedirects && IsFollowedRedirect(record.status) && !record.location.empty()) {
            if (hop >= rules.maxRedirects) {
                record.error = "more than " + std::to_string(rules.maxRedirects) + " redirects";
                return result;
            }
            url = record.location;
            continue;
        }
        if (collector) {
            result.body = collector->TakeText();
            result.bodyUsable = IsUsable(record);
        }
        return result;
    }
}

namespace {

// What a fetched requisite brings in: the stylesheet's or frame's own requisites.
std::vector<Requisite> Follow(RequisiteResult& result, RequisiteFinder& finder)
{
    std::vector<Requisite> more;
    if (IsParsed(result.requisite.kind) && !result.bodyUsable)
        more = finder.Failed(result.requisite.url);
    else if (result.requisite.kind == RequisiteKind::Document)
        more = finder.Fetched(result.requisite.url,
                              DocumentInUtf8(std::move(result.body), result.fetches.back().contentType));
    else if (result.requisite.kind == RequisiteKind::Stylesheet)
        more = finder.Fetched(result.requisite.url, result.body);
    std::string().swap(result.body);
    return more;
}

RequisiteRunEnd FetchOneAtATime(std::vector<Requisite> list, RequisiteFinder& finder, Sockets& sockets,
                                Resolver& resolver, TlsClient& tls, const RequisiteFetchRules& rules,
                                const std::function<void(RequisiteResult&)>& taken)
{
    for (std::size_t next = 0; next < list.size(); ++next) {
        if (Past(rules.deadline))
            return {true, list.size() - next};
        RequisiteResult result = FetchRequisite(list[next], sockets, resolver, tls, rules);
        std::vector<Requisite> more = Follow(result, finder);
        taken(result);
        list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return {};
}

// Workers fetch requisites at once; results reach the caller in discovery order,
// so the output does not depend on how many run at once. Stylesheets and frame
// documents go first, as in a browser, and reach the finder as soon as those
// found before them have: what they bring in (an @import, the images the rules
// name) is then found while images are still arriving, not after the last of
// those found before it. The finder sees them in discovery order all the same,
// and images tell it nothing, so it finds the same list. Under a time limit the
// order is plain discovery order, so that what is left unfetched is the end of
// the list.
class ParallelFetches {
public:
    ParallelFetches(RequisiteFinder& finder, Resolver& resolver, TlsClient& tls, const RequisiteFetchRules& rules)
        : finder_(finder), resolver_(resolver), tls_(tls), rules_(rules), ahead_(!rules.deadline)
    {
    }

    RequisiteRunEnd Run(std::vector<Requisite> first, std::vector<Sockets*> sockets,
                        const std::function<void(RequisiteResult&)>& taken)
    {
        Append(std::move(first));
        std::vector<std::thread> workers;
        for (Sockets* own : sockets)
            workers.emplace_back([this, own] { Work(*own); });
        const RequisiteRunEnd end = TakeInOrder(taken);
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        workToDo_.notify_all();
        for (std::thread& worker : workers)
            worker.join();
        return end;
    }

private:
    struct Slot {
        Requisite requisite;
        bool started = false;
        bool done = false;
        bool followed = false;  // what it brings in has gone to the finder
        RequisiteResult result{};
    };

    void Append(std::vector<Requisite> more)
    {
        for (Requisite& requisite : more)
            slots_.push_back(Slot{std::move(requisite)});
    }

    bool Parsed(std::size_t index) const { return IsParsed(slots_[index].requisite.kind); }

    // The next requisite to start: a stylesheet or document first, in discovery
    // order either way; none once the time limit has passed.
    std::optional<std::size_t> NextToStart()
    {
        if (Past(rules_.deadline))
            return std::nullopt;
        if (ahead_) {
            while (nextParsedToStart_ < slots_.size() &&
                   (slots_[nextParsedToStart_].started || !Parsed(nextParsedToStart_)))
                ++nextParsedToStart_;
            if (nextParsedToStart_ < slots_.size())
                return nextParsedToStart_;
        }
        while (nextToStart_ < slots_.size() && slots_[nextToStart_].started)
            ++nextToStart_;
        if (nextToStart_ < slots_.size())
            return nextToStart_;
        return std::nullopt;
    }

    void Work(Sockets& sockets)
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::optional<std::size_t> index;
            workToDo_.wait(lock, [&] { return stopping_ || (index = NextToStart()).has_value(); });
            if (stopping_)
                return;
            Slot& slot = slots_[*index];
            slot.started = true;
            lock.unlock();
            RequisiteResult result = FetchRequisite(slot.requisite, sockets, resolver_, tls_, rules_);
            lock.lock();
            slot.result = std::move(result);
            slot.done = true;
            // Only a result that lets the taker move on is worth waking it for.
            if (*index == nextToTake_ || (ahead_ && Parsed(*index)))
                resultReady_.notify_one();
        }
    }

    // Hands what the done stylesheets and documents bring in to the finder, in
    // discovery order, as far as they are done; the lock is held on entry and exit.
    void FollowAhead(std::unique_lock<std::mutex>& lock)
    {
        while (Followable())
            FollowSlot(nextToFollow_, lock);
    }

    // Whether the first stylesheet or document not yet followed is done; moves the cursor to it.
    bool Followable()
    {
        while (nextToFollow_ < slots_.size() && (slots_[nextToFollow_].followed || !Parsed(nextToFollow_)))
            ++nextToFollow_;
        return nextToFollow_ < slots_.size() && slots_[nextToFollow_].done;
    }

    void FollowSlot(std::size_t index, std::unique_lock<std::mutex>& lock)
    {
        RequisiteResult& result = slots_[index].result;
        lock.unlock();
        std::vector<Requisite> more = Follow(result, finder_);
        lock.lock();
        slots_[index].followed = true;
        const std::size_t added = more.size();
        Append(std::move(more));
        for (std::size_t i = 0; i < added; ++i)
            workToDo_.notify_one();
    }

    RequisiteRunEnd TakeInOrder(const std::function<void(RequisiteResult&)>& taken)
    {
        std::unique_lock lock(mutex_);
        for (std::size_t& next = nextToTake_; next < slots_.size(); ++next) {
            // Done, or never to be started: the time limit has passed.
            const auto settled = [&] { return slots_[next].done || (!slots_[next].started && Past(rules_.deadline)); };
            const auto ready = [&] { return settled() || (ahead_ && Followable()); };
            do {
                if (rules_.deadline)
                    resultReady_.wait_until(lock, *rules_.deadline, ready);
                resultReady_.wait(lock, ready);
                if (ahead_)
                    FollowAhead(lock);
            } while (!settled());
            if (!slots_[next].done)
                return {true, slots_.size() - next};
            if (!slots_[next].followed)
                FollowSlot(next, lock);
            RequisiteResult result = std::move(slots_[next].result);
            lock.unlock();
            taken(result);
            lock.lock();
        }
        return {};
    }

    RequisiteFinder& finder_;
    Resolver& resolver_;
    TlsClient& tls_;
    const RequisiteFetchRules& rules_;
    const bool ahead_;  // stylesheets and documents before images, and followed early
    std::mutex mutex_;
    std::condition_variable workToDo_;  // workers wait for requisites to fetch
    std::condition_variable resultReady_;  // the taker waits for the next result in order
    std::deque<Slot> slots_;  // references stay valid as it grows
    std::size_t nextToStart_ = 0;  // no requisite before it is waiting to start
    std::size_t nextParsedToStart_ = 0;  // no stylesheet or document before it is waiting to start
    std::size_t nextToFollow_ = 0;  // every stylesheet and document before it has been followed
    std::size_t nextToTake_ = 0;
    bool stopping_ = false;
};

}  // namespace

RequisiteRunEnd FetchAllRequisites(std::vector<Requisite> first, RequisiteFinder& finder, Sockets& sockets,
                                   Resolver& resolver, TlsClient& tls, const RequisiteFetchRules& rules,
                                   const RequisiteRunSetup& setup, const std::function<void(RequisiteResult&)>& taken)
{
    const int parallel = setup.moreSockets ? std::clamp(setup.parallel, 1, kMaxParallelFetches) : 1;
    if (parallel == 1)
        return FetchOneAtATime(std::move(first), finder, sockets, resolver, tls, rules, taken);
    std::vector<std::unique_ptr<Sockets>> owned;
    std::vector<Sockets*> all{&sockets};
    for (int i = 1; i < parallel; ++i) {
        owned.push_back(setup.moreSockets());
        owned.back()->SetDeadline(rules.deadline);
        all.push_back(owned.back().get());
    }
    return ParallelFetches(finder, resolver, tls, rules).Run(std::move(first), all, taken);
}

}  // namespace kurvane
