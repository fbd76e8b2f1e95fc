/*
 * Opens a new connection for every exchange. Reach resolves the target's host and port once. Each
 * Open on the resulting route dials those endpoints and, for https, adds a TLS handshake with a
 * default request. When resolution yields no endpoints, no route is made, so Open always has
 * addresses to try.
 */
#include "http/fresh_connections.h"

namespace kurvane {

namespace {

class FreshRoute final : public Route {
public:
    FreshRoute(Sockets& sockets, TlsClient& tls, FetchTarget target, std::vector<Endpoint> endpoints)
        : sockets_(sockets), tls_(tls), target_(std::move(target)), endpoints_(std::move(endpoints))
    {
    }

    // Each call builds its own connection. OpenConnection resets counts first, so counts only
    // reflect this connection's traffic.
    std::unique_ptr<Exchange> Open(Error& error, WireCounts& counts) override
    {
        std::unique_ptr<Connection> connection =
            OpenConnection(sockets_, tls_, target_, endpoints_, TlsHandshakeRequest{}, error, counts);
        if (!connection)
            return nullptr;
        return std::make_unique<ConnectionExchange>(std::move(connection));
    }

private:
    Sockets& sockets_;
    TlsClient& tls_;
    FetchTarget target_;
    std::vector<Endpoint> endpoints_;
};

}  // namespace

std::unique_ptr<Connection> OpenConnection(Sockets& sockets, TlsClient& tls, const FetchTarget& target,
                                           const std::vector<Endpoint>& endpoints, const TlsHandshakeRequest& request,
                                           Error& error, WireCounts& counts)
{
    // Cleared before dialing, so a failed dial leaves zeros rather than an earlier connection's
    // numbers.
    counts = {};
    std::unique_ptr<Connection> connection = Dial(sockets, endpoints, error);
    // A failed dial (null) or a plain http connection is returned as it is. Only a live https
    // connection goes on to the handshake.
    if (!connection || target.scheme != Scheme::Https)
        return connection;
    return tls.Handshake(std::move(connection), target.host, request, error, counts);
}

std::unique_ptr<Route> FreshConnections::Reach(const FetchTarget& target, Error& error)
{
    // The endpoint list is resolved once per Reach and moved into the route, and every later Open
    // reuses it.
    std::vector<Endpoint> endpoints = sockets_.Resolve(target.host, static_cast<std::uint16_t>(target.port), error);
    if (endpoints.empty())
        return nullptr;
    return std::make_unique<FreshRoute>(sockets_, tls_, target, std::move(endpoints));
}

}  // namespace kurvane
