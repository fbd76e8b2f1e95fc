#include "http/transport/connection_pool.h"

#include "http/transport/fresh_connections.h"
#include "http/transport/retrying_exchange.h"

namespace kurvane {

namespace {

constexpr const char* kHttp2 = "h2";
constexpr const char* kHttp11 = "http/1.1";

constexpr std::chrono::milliseconds kLastBytesQuiet{50};  // a closing connection's last bytes come within this

std::string OriginText(const FetchTarget& target)
{
    return std::string(target.scheme == Scheme::Https ? "https://" : "http://") + target.host + ":" +
           std::to_string(target.port);
}

// Requests without credentials are kept apart from the rest, as a browser keeps
// them: connections and TLS sessions of their own.
std::string OriginKey(const FetchTarget& target)
{
    return OriginText(target) + (target.credentialless ? " without credentials" : "");
}

// A browser starts the page's connection twice, not yet knowing whether the
// origin speaks HTTP/2: a navigation to a TLS origin gets a spare.
bool WantsSpare(const FetchTarget& target)
{
    return target.scheme == Scheme::Https && target.kind == "document" && target.initiator.empty();
}

// An HTTP/1.1 connection to keep for the origin's requests.
std::unique_ptr<KeptConnection> Kept(std::unique_ptr<Connection> connection, int id, const FetchTarget& target)
{
    auto kept = std::make_unique<KeptConnection>();
    kept->connection = std::move(connection);
    kept->id = id;
    kept->origin = OriginKey(target);
    return kept;
}

bool MayRepeat(const Exchange& exchange)
{
    if (const auto* kept = dynamic_cast<const KeptExchange*>(&exchange))
        return kept->Retryable();
    if (const auto* stream = dynamic_cast<const Http2Exchange*>(&exchange))
        return stream->Retryable();
    return false;
}

}  // namespace

// A host's addresses, looked up once for every origin and pool on it.
struct ConnectionPool::Lookup {
    bool resolved = false;
    bool resolving = false;
    std::vector<Endpoint> endpoints;
    Error error;
};

struct ConnectionPool::Origin {
    std::vector<Endpoint> endpoints;
    std::deque<std::unique_ptr<KeptConnection>> idle;  // HTTP/1.1 connections free to serve
    int open = 0;  // connections of this origin not closed
    std::shared_ptr<Http2Connection> h2;
    // A TLS connection that may carry every request is being made (the first, whose
    // protocol is not known yet, or one in place of a session that ended): others wait for it.
    bool opening = false;
    bool protocolKnown = false;
    bool speaksH2 = false;
};

namespace {

// A route of the pool: the origin looked up; the connection is taken when it opens.
class PoolRoute final : public Route {
public:
    PoolRoute(ConnectionPool& pool, FetchTarget target) : pool_(pool), target_(std::move(target)) {}

    std::unique_ptr<Exchange> Open(Error& error, WireCounts& counts, ConnectionTimings& timings) override
    {
        std::unique_ptr<Exchange> first = pool_.Take(target_, 0, error, counts, timings);
        if (!first)
            return nullptr;
        // The exchange lives within its fetch, and so do the fetch's timings: a retry's
        // new connection is noted there.
        return std::make_unique<RetryingExchange>(
            std::move(first), MayRepeat, [this, &timings](const Exchange& failed) {
                Error ignored;
                WireCounts none;
                timings = {};
                return pool_.Take(target_, failed.Shares().back().connection, ignored, none, timings);
            });
    }

private:
    ConnectionPool& pool_;
    FetchTarget target_;
};

}  // namespace

ConnectionPool::ConnectionPool(Sockets& sockets, TlsClient& tls, PoolSettings settings)
    : sockets_(sockets), tls_(tls), settings_(settings)
{
}

ConnectionPool::~ConnectionPool() { Close(); }

ConnectionPool::Origin& ConnectionPool::OriginOf(const std::string& key)
{
    std::unique_ptr<Origin>& origin = origins_[key];
    if (!origin)
        origin = std::make_unique<Origin>();
    return *origin;
}

std::unique_ptr<Route> ConnectionPool::Reach(const FetchTarget& target, Error& error, ConnectionTimings& timings)
{
    if (LookUpOnce(target, error, timings).empty())
        return nullptr;
    return std::make_unique<PoolRoute>(*this, target);
}

// The first fetch to an origin looks it up; the others wait for its answer.
std::vector<Endpoint> ConnectionPool::LookUpOnce(const FetchTarget& target, Error& error, ConnectionTimings& timings)
{
    std::unique_lock lock(mutex_);
    Lookup& lookup = lookups_[target.host + " " + std::to_string(target.port)];
    changed_.wait(lock, [&] { return !lookup.resolving; });
    if (!lookup.resolved) {
        lookup.resolving = true;
        lock.unlock();
        Error failure;
        std::vector<Endpoint> endpoints = LookUp(sockets_, target, failure, timings);
        lock.lock();
        lookup.endpoints = std::move(endpoints);
        lookup.error = failure;
        lookup.resolved = true;
        lookup.resolving = false;
        changed_.notify_all();
    }
    if (lookup.endpoints.empty())
        error = lookup.error;
    OriginOf(OriginKey(target)).endpoints = lookup.endpoints;
    return lookup.endpoints;
}

void ConnectionPool::CountOpen(Origin& origin, int change)
{
    origin.open += change;
    open_ += change;
}

void ConnectionPool::Retire(Origin& origin)
{
    retired_.push_back(std::move(origin.h2));
    CountOpen(origin, -1);
    changed_.notify_all();
}

std::unique_ptr<Exchange> ConnectionPool::TakeKept(Origin& origin, int avoid)
{
    // A session that took a GOAWAY or broke serves no new stream: its place goes to a new one.
    if (origin.h2 && !origin.h2->Accepting())
        Retire(origin);
    if (origin.h2 && origin.h2->Id() != avoid)
        return std::make_unique<Http2Exchange>(origin.h2, origin.h2->Started() > 0);
    if (avoid == 0 && !origin.idle.empty()) {
        std::unique_ptr<KeptConnection> kept = std::move(origin.idle.front());
        origin.idle.pop_front();
        return std::make_unique<KeptExchange>(*this, std::move(kept), true);
    }
    return nullptr;
}

std::unique_ptr<Exchange> ConnectionPool::Take(const FetchTarget& target, int avoid, Error& error, WireCounts& counts,
                                               ConnectionTimings& timings)
{
    counts = {};
    const std::string key = OriginKey(target);
    std::unique_lock lock(mutex_);
    Origin& origin = OriginOf(key);
    for (;;) {
        if (std::unique_ptr<Exchange> kept = TakeKept(origin, avoid))
            return kept;
        // Until a connection that may speak h2 is made, more would be waste: one carries everything.
        if (origin.opening && (avoid == 0 || origin.speaksH2)) {
            changed_.wait(lock);
            continue;
        }
        if ((origin.open < settings_.perOrigin || avoid != 0) && (open_ < settings_.inAll || MakeRoom()))
            return OpenNew(target, origin, lock, error, counts, timings);
        changed_.wait(lock);
    }
}

std::unique_ptr<Exchange> ConnectionPool::OpenNew(const FetchTarget& target, Origin& origin,
                                                  std::unique_lock<std::mutex>& lock, Error& error, WireCounts& counts,
                                                  ConnectionTimings& timings)
{
    CountOpen(origin, +1);
    const bool probing = target.scheme == Scheme::Https && (!origin.protocolKnown || origin.speaksH2);
    origin.opening = origin.opening || probing;
    const std::vector<Endpoint> endpoints = origin.endpoints;
    lock.unlock();
    if (probing && WantsSpare(target) && settings_.spare)
        StartSpare(target, endpoints);
    int id = 0;
    std::unique_ptr<Connection> connection = Connect(target, endpoints, error, timings, id);
    counts = {};
    lock.lock();
    if (probing)
        origin.opening = false;
    changed_.notify_all();
    if (!connection) {
        CountOpen(origin, -1);
        return nullptr;
    }
    origin.protocolKnown = origin.protocolKnown || target.scheme == Scheme::Https;
    const bool h2 = connection->Tls() && connection->Tls()->alpn == kHttp2;
    origin.speaksH2 = h2;
    if (h2) {
        // A session that refused a request still serves the streams it has; new ones go to this one.
        if (origin.h2)
            Retire(origin);
        ConnectionLog& log = log_;
        auto session = std::make_shared<Http2Connection>(
            std::move(connection), id, settings_.h2, settings_.idleTimeout,
            [&log, id](WireCounts wire) { log.Update(id, [&](ConnectionRecord& closed) { closed.wire = wire; }); });
        origin.h2 = session;
        return std::make_unique<Http2Exchange>(session, false);
    }
    return std::make_unique<KeptExchange>(*this, Kept(std::move(connection), id, target), false);
}

std::unique_ptr<Connection> ConnectionPool::Connect(const FetchTarget& target, const std::vector<Endpoint>& endpoints,
                                                    Error& error, ConnectionTimings& timings, int& id)
{
    TlsHandshakeRequest request;
    if (settings_.http2)
        request.alpn = {kHttp2, kHttp11};
    else
        request.alpn = {kHttp11};
    request.sessions = &sessions_;
    request.origin = OriginKey(target);
    request.browserHelloBytes = settings_.browserHelloBytes;
    WireCounts counts;
    std::unique_ptr<Connection> connection =
        OpenConnection(sockets_, tls_, target, endpoints, request, error, counts, timings);
    ConnectionRecord record;
    record.origin = OriginText(target);
    record.protocol = connection && connection->Tls() && connection->Tls()->alpn == kHttp2 ? kHttp2 : kHttp11;
    if (connection) {
        record.tls = connection->Tls();
        record.peer = connection->Peer();
    }
    record.timings = timings;
    record.wire = counts;
    // A handshake that failed still crossed the wire: its bytes are the connection's own.
    const bool reachedServer = connection || counts.sent > 0 || counts.received > 0;
    id = reachedServer ? log_.Add(record) : 0;
    return connection;
}

// The spare is made beside the page's connection. Should the origin speak
// HTTP/2 it is closed once its handshake is over, as a browser closes it;
// otherwise it serves the page's requisites as any kept connection.
void ConnectionPool::StartSpare(const FetchTarget& target, const std::vector<Endpoint>& endpoints)
{
    const std::lock_guard counting(mutex_);
    Origin& origin = OriginOf(OriginKey(target));
    CountOpen(origin, +1);
    spares_.emplace_back([this, target, endpoints, &origin] {
        Error ignored;
        ConnectionTimings unseen;
        int id = 0;
        std::unique_ptr<Connection> connection = Connect(target, endpoints, ignored, unseen, id);
        const bool h2 = connection && connection->Tls() && connection->Tls()->alpn == kHttp2;
        if (connection && h2)
            connection->Drain(kLastBytesQuiet);  // the session tickets the server sends after the handshake
        std::unique_lock lock(mutex_);
        if (connection && !h2 && !closed_) {
            origin.idle.push_back(Kept(std::move(connection), id, target));
        } else {
            if (connection) {
                const WireCounts wire = connection->Wire();
                log_.Update(id, [&](ConnectionRecord& record) { record.wire = wire; });
            }
            CountOpen(origin, -1);
        }
        changed_.notify_all();
    });
}

bool ConnectionPool::MakeRoom()
{
    for (auto& [key, origin] : origins_) {
        if (origin->idle.empty())
            continue;
        Closing(*origin->idle.front());
        origin->idle.pop_front();
        CountOpen(*origin, -1);
        return true;
    }
    return false;
}

void ConnectionPool::Closing(const KeptConnection& kept)
{
    const WireCounts wire = kept.connection->Wire();
    const int served = kept.served;
    log_.Update(kept.id, [&](ConnectionRecord& record) {
        record.wire = wire;
        record.fetches = served;
    });
}

void ConnectionPool::GiveBack(std::unique_ptr<KeptConnection> kept)
{
    const std::lock_guard lock(mutex_);
    OriginOf(kept->origin).idle.push_back(std::move(kept));
    changed_.notify_all();
}

void ConnectionPool::Drop(std::unique_ptr<KeptConnection> kept)
{
    // A server that ends the connection sends its last bytes (a close_notify, say) first.
    kept->connection->Drain(kLastBytesQuiet);
    const std::lock_guard lock(mutex_);
    Closing(*kept);
    Origin& origin = OriginOf(kept->origin);
    CountOpen(origin, -1);
    kept.reset();
    changed_.notify_all();
}

std::vector<ConnectionRecord> ConnectionPool::Close()
{
    for (std::thread& spare : spares_)
        spare.join();
    spares_.clear();
    std::vector<std::shared_ptr<Http2Connection>> sessions;
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            return log_.Records();
        closed_ = true;
        for (auto& [key, origin] : origins_) {
            for (const auto& kept : origin->idle)
                Closing(*kept);
            origin->idle.clear();
            if (origin->h2)
                sessions.push_back(std::move(origin->h2));
        }
        for (auto& session : retired_)
            sessions.push_back(std::move(session));
        retired_.clear();
    }
    // Each session reports its wire counts as it closes.
    for (const auto& session : sessions) {
        const int started = session->Started();
        log_.Update(session->Id(), [&](ConnectionRecord& record) { record.fetches = started; });
    }
    sessions.clear();
    return log_.Records();
}

}  // namespace kurvane
