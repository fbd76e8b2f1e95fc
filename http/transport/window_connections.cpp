/*
 * Opens IPv4 connections for fetches in two steps. Reach makes the socket, looks up the host and
 * stamps the lookup times, then hands back a WindowRoute. The route's Open connects, stamps the
 * connect times and wraps the connected socket in a ConnectionExchange. A failure at either step
 * returns null with error set.
 */
#include "http/transport/window_connections.h"

namespace kurvane {

namespace {

class WindowRoute final : public Route {
public:
    WindowRoute(std::unique_ptr<TcpConnection> connection, Endpoint endpoint)
        : connection_(std::move(connection)), endpoint_(endpoint)
    {
    }

    std::unique_ptr<Exchange> Open(Error& error, WireCounts& counts, ConnectionTimings& timings) override
    {
        // The counts are reset to their empty value; nothing in this route adds to them.
        counts = {};
        timings.connectStart = Now();
        error = connection_->Connect(endpoint_);
        // connectEnd is stamped before the error check, so a failed connect still has both marks.
        timings.connectEnd = Now();
        if (error)
            return nullptr;
        // The connection moves into the exchange, which owns it from here on.
        return std::make_unique<ConnectionExchange>(std::move(connection_));
    }

private:
    std::unique_ptr<TcpConnection> connection_;
    Endpoint endpoint_;
};

}  // namespace

std::optional<std::uint32_t> ResolveTarget(const std::string& HostName, Sockets& sockets, Error& error)
{
    // A dotted address is used as it stands, but only when the name service has an entry for it;
    // any other text goes to LookupIpv4 whole.
    if (const std::optional<std::uint32_t> dotted = DottedIpv4(HostName)) {
        if (!sockets.HasEntryFor(*dotted, error))
            return std::nullopt;
        return dotted;
    }
    return sockets.LookupIpv4(HostName, error);
}

std::unique_ptr<Route> WindowConnections::Reach(const FetchTarget& target, Error& error, ConnectionTimings& timings)
{
    std::unique_ptr<TcpConnection> connection = TcpConnection::Open(sockets_, AddressFamily::Ipv4, error);
    if (!connection)
        return nullptr;
    // The socket already exists, so the DNS phase covers the lookup alone; when the socket cannot
    // be made, both marks stay unset.
    timings.dnsStart = Now();
    const std::optional<std::uint32_t> address = ResolveTarget(target.host, sockets_, error);
    timings.dnsEnd = Now();
    if (!address)
        return nullptr;
    return std::make_unique<WindowRoute>(std::move(connection),
                                         Endpoint::V4(*address, static_cast<std::uint16_t>(target.port)));
}

}  // namespace kurvane
