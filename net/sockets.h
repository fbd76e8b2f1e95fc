// The thin sockets layer the measurement run talks to: TCP, blocking
// semantics, results recognised by value alone (-1 is failure). The window's
// fetches use IPv4 only; the command's also reach IPv6. Tests replace it to
// produce what a real loopback cannot (no socket, no name service).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kurvane {

// An address and port to connect to, IPv4 or IPv6.
struct Endpoint {
    int family = 2;  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> address{};  // network byte order; IPv4 uses the first 4 bytes
    std::uint16_t port = 0;  // host byte order

    static Endpoint V4(std::uint32_t networkOrder, std::uint16_t port);
    bool IsV6() const { return family != 2; }
    // "127.0.0.1" or "::1", without the port.
    std::string AddressText() const;
};

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// A Discard capacity that takes whatever has arrived in one call, kept well below
// what one kernel call can return.
constexpr std::size_t kDiscardAllArrived = std::size_t{1} << 30;

// All-ones: the text is not a dotted IPv4 address.
constexpr std::uint32_t kAddressNone = 0xFFFFFFFFu;

struct SocketTimeouts {
    std::chrono::milliseconds connect{30'000};  // no answer to the connection request
    std::chrono::milliseconds send{30'000};  // request not accepted by the kernel
    std::chrono::milliseconds receive{60'000};  // no byte arrives
};

class Sockets {
public:
    virtual ~Sockets() = default;

    virtual SocketHandle Socket() = 0;
    // A socket of the endpoint's family; only IPv4 unless a layer knows better.
    virtual SocketHandle SocketFor(const Endpoint& endpoint) { return endpoint.IsV6() ? kInvalidSocket : Socket(); }
    // Addresses and ports in network byte order, as the lookups give them.
    virtual bool Connect(SocketHandle s, std::uint32_t address, std::uint16_t port) = 0;
    virtual bool ConnectTo(SocketHandle s, const Endpoint& endpoint);
    // Sends all of data; -1 on failure or when blocked past the send time-out.
    virtual std::int64_t Send(SocketHandle s, const char* data, std::size_t length) = 0;
    // Up to capacity bytes; 0 when the peer closed, -1 on failure or time-out.
    virtual std::int64_t Receive(SocketHandle s, char* buffer, std::size_t capacity) = 0;
    // Receives up to capacity bytes without handing them out, for callers that only
    // count: the number of bytes consumed, with the results and waiting of Receive.
    // Bytes that earlier Receive calls left buffered come first. This default
    // receives into a scratch buffer; the real sockets let the kernel drop them.
    virtual std::int64_t Discard(SocketHandle s, std::size_t capacity);
    virtual void Close(SocketHandle s) = 0;

    // inet_addr: the dotted address in network byte order, or kAddressNone.
    virtual std::uint32_t InetAddr(const std::string& text) = 0;
    // First IPv4 address of the host entry, network byte order; nullopt: no entry.
    virtual std::optional<std::uint32_t> LookupName(const std::string& name) = 0;
    // Reverse lookup; the entry's first address is the one asked about.
    virtual std::optional<std::uint32_t> LookupAddress(std::uint32_t address) = 0;

    // A point in time after which every call fails (errno ETIME), however the
    // bytes trickle in; nullopt lifts it. Bounds a whole measurement's time.
    virtual void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { (void)deadline; }

    // The system's reason for the last failed call ("Connection refused"), empty when it gave none.
    virtual std::string FailureCause() const { return {}; }
};

// Starts and stops the sockets library for the process. On POSIX there is no
// library state; starting makes sure that a write to a closed peer cannot raise
// SIGPIPE (it is ignored until StopNetwork puts the previous handling back), so a
// reset connection is a failed call, never the end of the program.
void StartNetwork();
void StopNetwork();

// The real BSD sockets, blocking as seen by the caller, bounded by the time-outs.
std::unique_ptr<Sockets> MakePosixSockets(SocketTimeouts timeouts = {});

}  // namespace kurvane
