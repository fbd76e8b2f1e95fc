// Connections as the window makes them: IPv4 only, the socket made before the
// host is looked up, a dotted address accepted only when the name service has
// an entry for it, one new connection per fetch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/transport/connection_source.h"
#include "net/sockets.h"

namespace kurvane {

// ResolveTarget's lookup of a host part (the split is SplitTarget's): a dotted
// address must have a reverse entry; anything else is looked up as a name, whole.
// The IPv4 address in network byte order, or nullopt with the error.
std::optional<std::uint32_t> ResolveTarget(const std::string& HostName, Sockets& sockets, Error& error);

class WindowConnections final : public ConnectionSource {
public:
    explicit WindowConnections(Sockets& sockets) : sockets_(sockets) {}
    std::unique_ptr<Route> Reach(const FetchTarget& target, Error& error, ConnectionTimings& timings) override;

private:
    Sockets& sockets_;
};

}  // namespace kurvane
