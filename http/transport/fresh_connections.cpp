#include "http/transport/fresh_connections.h"

namespace kurvane {

namespace {

// Its connection's wire counts go to the log when the exchange ends.
class LoggedExchange final : public Exchange {
public:
    LoggedExchange(std::unique_ptr<Connection> connection, ConnectionLog& log, int id)
        : exchange_(std::move(connection), id), log_(log), id_(id)
    {
    }
    // The record is filled in only here, once reading has ended, so it holds every byte the
    // connection carried for its single response.
    ~LoggedExchange() override
    {
        const WireCounts wire = exchange_.Below().Wire();
        log_.Update(id_, [&](ConnectionRecord& record) {
            record.wire = wire;
            // A connection from this source never carries a second request, so the count is set
            // rather than added to.
            record.fetches = 1;
        });
    }

    IoResult Send(const OutgoingRequest& request) override { return exchange_.Send(request); }
    IoResult Receive(char* buffer, std::size_t capacity) override { return exchange_.Receive(buffer, capacity); }
    IoResult Discard(std::size_t capacity) override { return exchange_.Discard(capacity); }
    void ExpectAtLeast(std::size_t bytes) override { exchange_.ExpectAtLeast(bytes); }
    std::vector<ConnectionShare> Shares() const override { return exchange_.Shares(); }
    std::optional<TlsDetails> Tls() const override { return exchange_.Tls(); }

private:
    ConnectionExchange exchange_;
    ConnectionLog& log_;
    int id_;
};

// Holds a copy of the target and the resolved endpoints, so the connection can be opened later,
// after the request is composed.
class FreshRoute final : public Route {
public:
    FreshRoute(Sockets& sockets, TlsClient& tls, ConnectionLog& log, FetchTarget target,
               std::vector<Endpoint> endpoints)
        : sockets_(sockets), tls_(tls), log_(log), target_(std::move(target)), endpoints_(std::move(endpoints))
    {
    }

    std::unique_ptr<Exchange> Open(Error& error, WireCounts& counts, ConnectionTimings& timings) override
    {
        std::unique_ptr<Connection> connection =
            OpenConnection(sockets_, tls_, target_, endpoints_, TlsHandshakeRequest{}, error, counts, timings);
        // When opening fails, nothing is logged: error and counts stay as OpenConnection left
        // them, and only connections that came up get a record.
        if (!connection)
            return nullptr;
        ConnectionRecord record;
        record.origin = OriginKey(target_);
        record.protocol = "http/1.1";
        record.tls = connection->Tls();
        record.peer = connection->Peer();
        // These are the caller's timings after OpenConnection filled the connect and TLS phases,
        // together with any lookup phase the caller had already noted.
        record.timings = timings;
        const int id = log_.Add(std::move(record));
        return std::make_unique<LoggedExchange>(std::move(connection), log_, id);
    }

private:
    static std::string OriginKey(const FetchTarget& target)
    {
        return std::string(target.scheme == Scheme::Https ? "https://" : "http://") + target.hostLine;
    }

    Sockets& sockets_;
    TlsClient& tls_;
    ConnectionLog& log_;
    FetchTarget target_;
    std::vector<Endpoint> endpoints_;
};

}  // namespace

std::unique_ptr<Connection> OpenConnection(Sockets& sockets, TlsClient& tls, const FetchTarget& target,
                                           const std::vector<Endpoint>& endpoints, const TlsHandshakeRequest& request,
                                           Error& error, WireCounts& counts, ConnectionTimings& timings)
{
    // Cleared first, so a dial that fails reports zero bytes crossed, since no handshake ran.
    counts = {};
    timings.connectStart = Now();
    std::unique_ptr<Connection> connection = Dial(sockets, endpoints, error);
    if (connection && target.scheme == Scheme::Https) {
        timings.tlsStart = Now();
        connection = tls.Handshake(std::move(connection), target.host, request, error, counts);
        timings.tlsEnd = Now();
    }
    // Taken after the handshake, so the connect phase spans TLS as well.
    timings.connectEnd = Now();
    return connection;
}

std::vector<Endpoint> LookUp(Sockets& sockets, const FetchTarget& target, Error& error, ConnectionTimings& timings)
{
    timings.dnsStart = Now();
    std::vector<Endpoint> endpoints = sockets.Resolve(target.host, static_cast<std::uint16_t>(target.port), error);
    timings.dnsEnd = Now();
    return endpoints;
}

std::unique_ptr<Route> FreshConnections::Reach(const FetchTarget& target, Error& error, ConnectionTimings& timings)
{
    std::vector<Endpoint> endpoints = LookUp(sockets_, target, error, timings);
    // No endpoints ends the fetch here with Resolve's error, and no route is made.
    if (endpoints.empty())
        return nullptr;
    return std::make_unique<FreshRoute>(sockets_, tls_, log_, target, std::move(endpoints));
}

}  // namespace kurvane
