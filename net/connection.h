// A connection as an object that closes itself and counts every byte that
// crosses its TCP socket. Layers stack on it: TLS wraps a plain connection and
// counts nothing itself, so what is billed is always what the socket carried.
#pragma once

#include <chrono>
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

    WireCounts operator-(const WireCounts& other) const { return {sent - other.sent, received - other.received}; }
    WireCounts& operator+=(const WireCounts& other)
    {
        sent += other.sent;
        received += other.received;
        return *this;
    }
};

struct TlsDetails {
    std::string version;  // as negotiated: "TLSv1.3"
    WireCounts handshake;  // from connecting to the end of the handshake
    bool resumed = false;  // the session of an earlier connection was taken up again
    std::string alpn;  // the application protocol agreed on ("h2", "http/1.1"), empty if none
};

class Connection {
public:
    virtual ~Connection() = default;

    // Sends all of data.
    virtual IoResult Send(const char* data, std::size_t length) = 0;
    // Up to capacity bytes; 0 when the peer closed.
    virtual IoResult Receive(char* buffer, std::size_t capacity) = 0;
    // As Receive, for bytes that are only counted.
    virtual IoResult Discard(std::size_t capacity) = 0;
    virtual WireCounts Wire() const = 0;
    virtual std::optional<TlsDetails> Tls() const { return std::nullopt; }
    // Waits until a Receive would not block, or wakeFd is signalled, at most timeout.
    virtual Readiness WaitReadable(int wakeFd, std::chrono::milliseconds timeout) = 0;
    // Counts, unread, what the server still sends until it pauses for quiet or
    // closes: the last bytes of a connection about to be closed cross the wire too.
    virtual void Drain(std::chrono::milliseconds quiet) = 0;
    // The address the connection reached.
    virtual const Endpoint& Peer() const = 0;
    // At least this many bytes are sure to come before the response ends (0:
    // none known), so the connection may wait for many at a time.
    virtual void ExpectAtLeast(std::size_t bytes) { (void)bytes; }
};

// A TCP connection on a socket of the Sockets layer. The socket exists from
// Open on (the window's fetches make it before the name lookup) and is closed
// by the destructor.
class TcpConnection final : public Connection {
public:
    // Null with the error when no socket could be made.
    static std::unique_ptr<TcpConnection> Open(Sockets& sockets, AddressFamily family, Error& error);
    TcpConnection(Sockets& sockets, SocketHandle s) : sockets_(sockets), s_(s) {}
    ~TcpConnection() override;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    Error Connect(const Endpoint& endpoint);

    IoResult Send(const char* data, std::size_t length) override;
    IoResult Receive(char* buffer, std::size_t capacity) override;
    IoResult Discard(std::size_t capacity) override;
    WireCounts Wire() const override { return counts_; }
    const Endpoint& Peer() const override { return peer_; }
    Readiness WaitReadable(int wakeFd, std::chrono::milliseconds timeout) override
    {
        return sockets_.WaitReadable(s_, wakeFd, timeout);
    }
    void Drain(std::chrono::milliseconds quiet) override;
    void ExpectAtLeast(std::size_t bytes) override;

private:
    Sockets& sockets_;
    SocketHandle s_;
    Endpoint peer_;
    WireCounts counts_;
    std::size_t lowWater_ = 1;
};

// Connects to the first of the endpoints that answers, each on a socket of its
// family. Null with the last failure when none does (NoSocket when no socket
// could be made at all).
std::unique_ptr<Connection> Dial(Sockets& sockets, const std::vector<Endpoint>& endpoints, Error& error);

}  // namespace kurvane
