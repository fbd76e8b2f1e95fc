// Connections as the command made them before it fetched as a browser does,
// and still makes them for the template's requests: every fetch its own
// connection, each of the host's addresses tried in turn, TLS for https://
// without ALPN or resumption.
#pragma once

#include "http/transport/connection_log.h"
#include "http/transport/connection_source.h"
#include "net/sockets.h"
#include "net/tls.h"

namespace kurvane {

class FreshConnections final : public ConnectionSource {
public:
    FreshConnections(Sockets& sockets, TlsClient& tls) : sockets_(sockets), tls_(tls) {}
    std::unique_ptr<Route> Reach(const FetchTarget& target, Error& error, ConnectionTimings& timings) override;
    // Every connection made so far.
    std::vector<ConnectionRecord> Records() const { return log_.Records(); }

private:
    Sockets& sockets_;
    TlsClient& tls_;
    ConnectionLog log_;
};

// Connects to the first endpoint that answers and, for https://, shakes hands
// as request asks. counts holds what crossed the wire either way.
std::unique_ptr<Connection> OpenConnection(Sockets& sockets, TlsClient& tls, const FetchTarget& target,
                                           const std::vector<Endpoint>& endpoints, const TlsHandshakeRequest& request,
                                           Error& error, WireCounts& counts, ConnectionTimings& timings);

// Looks the target's host up, noting when.
std::vector<Endpoint> LookUp(Sockets& sockets, const FetchTarget& target, Error& error, ConnectionTimings& timings);

}  // namespace kurvane
