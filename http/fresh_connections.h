// Connections as the command made them before it fetched as a browser does,
// and still makes them for the template's requests: every fetch its own
// connection, each of the host's addresses tried in turn, TLS for https://
// without ALPN or resumption.
#pragma once

#include "http/connection_source.h"
#include "net/sockets.h"
#include "net/tls.h"

namespace kurvane {

class FreshConnections final : public ConnectionSource {
public:
    FreshConnections(Sockets& sockets, TlsClient& tls) : sockets_(sockets), tls_(tls) {}
    std::unique_ptr<Route> Reach(const FetchTarget& target, Error& error) override;

private:
    Sockets& sockets_;
    TlsClient& tls_;
};

// Connects to the first endpoint that answers and, for https://, shakes hands
// as request asks; what crossed the wire goes to counts either way.
std::unique_ptr<Connection> OpenConnection(Sockets& sockets, TlsClient& tls, const FetchTarget& target,
                                           const std::vector<Endpoint>& endpoints, const TlsHandshakeRequest& request,
                                           Error& error, WireCounts& counts);

}  // namespace kurvane
