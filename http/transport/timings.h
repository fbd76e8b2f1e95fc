// When the phases of a fetch happened, on the monotonic clock. A phase that
// did not happen for this fetch (a kept connection has no connect or TLS phase
// of its own) stays unset. Renderers turn these into durations; nothing else
// measures time.
#pragma once

#include <chrono>
#include <optional>

namespace kurvane {

using Clock = std::chrono::steady_clock;
using Moment = std::optional<Clock::time_point>;

// The phases of opening a connection.
struct ConnectionTimings {
    Moment dnsStart, dnsEnd;  // the name lookup
    Moment connectStart, connectEnd;  // TCP, TLS included
    Moment tlsStart, tlsEnd;  // the TLS handshake
};

struct FetchTimings {
    Moment queued;  // the fetch became known and waited for its turn
    Moment started;  // the fetch began: its connection was asked for
    ConnectionTimings connection;  // the phases of a connection opened for this fetch
    Moment sendStart, sendEnd;  // the request went out
    Moment firstByte;  // the first byte of the response arrived
    Moment lastByte;  // the response ended (or broke off)
};

inline Clock::time_point Now() { return Clock::now(); }

}  // namespace kurvane
