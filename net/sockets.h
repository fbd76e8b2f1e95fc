// The thin sockets layer every fetch talks to: TCP, blocking as the caller sees
// it, each result carrying its error. One object serves a whole measurement and
// may be used from several threads at once. Tests replace it to produce what a
// real loopback cannot (no socket, a name service, a failing send).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/error.h"

namespace kurvane {

enum class AddressFamily { Ipv4, Ipv6 };

// An address and port to connect to, IPv4 or IPv6.
struct Endpoint {
    AddressFamily family = AddressFamily::Ipv4;
    std::array<std::uint8_t, 16> address{};  // network byte order; IPv4 uses the first 4 bytes
    std::uint16_t port = 0;  // host byte order

    static Endpoint V4(std::uint32_t networkOrder, std::uint16_t port);
    bool IsV6() const { return family == AddressFamily::Ipv6; }
    // "127.0.0.1" or "::1", without the port.
    std::string AddressText() const;
    bool operator==(const Endpoint&) const = default;
};

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// What a call did: bytes moved (0 on a receive: the peer closed), or an error.
struct IoResult {
    std::int64_t bytes = 0;
    Error error{};

    bool Failed() const { return static_cast<bool>(error); }
    static IoResult Of(std::int64_t n) { return IoResult{n, {}}; }
    static IoResult Fail(Error e) { return IoResult{-1, std::move(e)}; }
};

// A Discard capacity that takes whatever has arrived in one call, kept well below
// what one kernel call can return.
constexpr std::size_t kDiscardAllArrived = std::size_t{1} << 30;

// What waiting for a socket to become readable ended with.
enum class Readiness {
    Readable,  // bytes (or the peer's close) are there to receive
    Woken,  // the wake-up descriptor was signalled first
    TimedOut,
    Failed,
};

struct SocketTimeouts {
    std::chrono::milliseconds connect{30'000};  // no answer to the connection request
    std::chrono::milliseconds send{30'000};  // request not accepted by the kernel
    std::chrono::milliseconds receive{60'000};  // no byte arrives
};

class Sockets {
public:
    virtual ~Sockets() = default;

    // A TCP socket; kInvalidSocket with the error when none can be made.
    virtual SocketHandle Open(AddressFamily family, Error& error) = 0;
    virtual Error Connect(SocketHandle s, const Endpoint& endpoint) = 0;
    // Sends all of data.
    virtual IoResult Send(SocketHandle s, const char* data, std::size_t length) = 0;
    // Up to capacity bytes; 0 bytes when the peer closed.
    virtual IoResult Receive(SocketHandle s, char* buffer, std::size_t capacity) = 0;
    // Receives up to capacity bytes without handing them out, for callers that only
    // count. This default receives into a scratch buffer; the real sockets let the
    // kernel drop them.
    virtual IoResult Discard(SocketHandle s, std::size_t capacity);
    virtual void Close(SocketHandle s) = 0;
    // Waits until the socket has something to receive or wakeFd (an eventfd) is
    // signalled, at most timeout; a connection several threads share waits so.
    virtual Readiness WaitReadable(SocketHandle s, int wakeFd, std::chrono::milliseconds timeout);
    // Wakes a waiting receive only once this many bytes have come (or the peer
    // closed), for a large body of known length; 1 wakes it on every segment.
    // A receive still takes whatever has come after a short look, so a slow
    // sender is no time-out and nothing waits long unread.
    virtual void SetReceiveLowWater(SocketHandle s, std::size_t bytes)
    {
        (void)s;
        (void)bytes;
    }

    // The host's addresses, IPv4 and IPv6, in the order to try them; IP literals
    // are taken as they are. Empty with the error when there is none.
    virtual std::vector<Endpoint> Resolve(const std::string& host, std::uint16_t port, Error& error) = 0;
    // The first IPv4 address of the host's entry, network byte order.
    virtual std::optional<std::uint32_t> LookupIpv4(const std::string& name, Error& error) = 0;
    // Whether the name service has an entry for the IPv4 address (a reverse lookup).
    virtual bool HasEntryFor(std::uint32_t address, Error& error) = 0;

    // A point in time after which every call fails (errno ETIME), however the
    // bytes trickle in; nullopt lifts it. Bounds a whole measurement's time; set
    // before the measurement's threads start.
    virtual void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { (void)deadline; }
};

// inet_addr: the dotted IPv4 address (in any form the C library takes) in
// network byte order, or nullopt when the text is not one.
std::optional<std::uint32_t> DottedIpv4(const std::string& text);

// Starts and stops the sockets library for the process. On POSIX there is no
// library state; starting makes sure that a write to a closed peer cannot raise
// SIGPIPE (it is ignored until StopNetwork puts the previous handling back), so a
// reset connection is a failed call, never the end of the program.
void StartNetwork();
void StopNetwork();

// The real BSD sockets, blocking as seen by the caller, bounded by the time-outs.
std::unique_ptr<Sockets> MakePosixSockets(SocketTimeouts timeouts = {});

}  // namespace kurvane
