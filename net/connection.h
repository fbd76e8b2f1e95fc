// One fetch's connection as an object that closes itself and counts every byte
// that crosses its TCP socket. Layers stack on it: TLS wraps a plain connection
// and counts nothing itself, so what is billed is always what the socket carried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/sockets.h"

namespace kurvane {

struct WireCounts {
    std::int64_t sent = 0;  // bytes handed to the TCP socket
    std::int64_t received = 0;  // bytes taken from it
};

struct TlsDetails {
    std::string version;  // as negotiated: "TLSv1.3"
    WireCounts handshake;  // from connecting to the end of the handshake
};

class Connection {
public:
    virtual ~Connection() = default;

    // Sends all of data; -1 on failure.
    virtual std::int64_t Send(const char* data, std::size_t length) = 0;
    // Up to capacity bytes; 0 when the peer closed, -1 on failure or time-out.
    virtual std::int64_t Receive(char* buffer, std::size_t capacity) = 0;
    // As Receive, for bytes that are only counted.
    virtual std::int64_t Discard(std::size_t capacity) = 0;
    virtual WireCounts Wire() const = 0;
    // Why the last call failed, in words a user can act on; empty when unknown.
    virtual std::string FailureCause() const = 0;
    virtual std::optional<TlsDetails> Tls() const { return std::nullopt; }
};

// A TCP connection on a socket of the Sockets layer. The socket exists from
// Create on (the window's fetches make it before the name lookup) and is closed
// by the destructor.
class TcpConnection final : public Connection {
public:
    // Null when no socket could be made.
    static std::unique_ptr<TcpConnection> Create(Sockets& sockets, const Endpoint& family);
    TcpConnection(Sockets& sockets, SocketHandle s) : sockets_(sockets), s_(s) {}
    ~TcpConnection() override;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    bool Connect(const Endpoint& endpoint);

    std::int64_t Send(const char* data, std::size_t length) override;
    std::int64_t Receive(char* buffer, std::size_t capacity) override;
    std::int64_t Discard(std::size_t capacity) override;
    WireCounts Wire() const override { return counts_; }
    std::string FailureCause() const override { return sockets_.FailureCause(); }

private:
    Sockets& sockets_;
    SocketHandle s_;
    WireCounts counts_;
};

// Host name to addresses, IPv4 and IPv6, in the order to try them.
class Resolver {
public:
    virtual ~Resolver() = default;
    // Empty with cause set when the host has no address.
    virtual std::vector<Endpoint> Resolve(const std::string& host, std::uint16_t port, std::string& cause) = 0;
};

// getaddrinfo; literals are taken as they are, without asking the name service.
std::unique_ptr<Resolver> MakeSystemResolver();

}  // namespace kurvane
