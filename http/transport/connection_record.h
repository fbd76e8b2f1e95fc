// What one connection carried, for the report of where the bytes went: its
// origin and protocol, how its TLS handshake went, the bytes on the wire each
// way, and the fetches it carried. What it carried beyond its fetches' own
// bytes (handshakes, TLS record framing, HTTP/2's connection frames) is its
// overhead, worked out once every fetch is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/transport/timings.h"
#include "net/connection.h"

namespace kurvane {

struct ConnectionRecord {
    int id = 0;  // 1 for the first connection of a measurement
    std::string origin;  // "https://host:443"
    std::string protocol;  // "http/1.1" (also for HTTP/1.0 answers), "h2"
    std::optional<TlsDetails> tls;  // version, full or resumed, ALPN
    Endpoint peer;
    WireCounts wire;  // every byte of its TCP socket, each way
    ConnectionTimings timings;
    int fetches = 0;  // requests it carried (a retried one on each connection it went over)
    WireCounts overhead;  // wire less its fetches' own bytes
};

// The bytes a fetch was billed on one connection; a fetch retried on a new
// connection has a share on each.
struct ConnectionShare {
    int connection = 0;
    WireCounts bytes;
};

}  // namespace kurvane
