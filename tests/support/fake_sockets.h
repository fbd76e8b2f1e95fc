// The one stand-in for the sockets layer in the tests, the window's test
// fixture and the fuzz targets. Underneath are the real loopback sockets, or
// (InMemory) no network at all: each connection is answered from memory. Name
// lookups never reach the system's name service: IP literals and localhost
// resolve, `names` answers the rest. Seams produce what a real loopback cannot:
// no socket, a failing send, no reverse entry, a scripted receive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/sockets.h"

namespace kurvane::test {

// 127.0.0.1 in network byte order.
std::uint32_t Loopback();

class FakeSockets final : public Sockets {
public:
    // Over the real loopback sockets.
    explicit FakeSockets(SocketTimeouts timeouts = {});
    // In memory: every connection's request is answered by respond(request,
    // connection index), handed out at most pieceSize bytes per receive call.
    using Responder = std::function<std::string(const std::string& request, std::size_t connection)>;
    FakeSockets(Responder respond, std::size_t pieceSize);
    ~FakeSockets() override;

    // Seams, set before a run.
    bool failSocket = false;
    bool failSend = false;
    bool failReverseLookup = false;
    // The IPv4 address (network byte order) of a name; nullopt: no such host.
    // Without it only "localhost" resolves.
    std::function<std::optional<std::uint32_t>(const std::string& name)> names;
    // Replaces receiving altogether (the connection is still made).
    std::function<IoResult(char* buffer, std::size_t capacity)> receive;
    // Keep the bytes each connection sent and received (off: large bodies stay uncopied).
    bool keepTraffic = false;

    // What happened, per connection in the order they were opened.
    struct Traffic {
        std::string sent;
        std::vector<std::string> chunks;  // what each receive call returned
        Endpoint peer;
    };
    int Opened() const;
    int Closed() const;
    bool AllClosed() const { return Opened() == Closed(); }
    std::vector<Traffic> Connections() const;
    std::vector<std::string> NamesLookedUp() const;  // by the window's lookup and by Resolve alike
    std::set<std::size_t> ReceiveCapacities() const;  // what receive calls asked for (in memory)

    SocketHandle Open(AddressFamily family, Error& error) override;
    Error Connect(SocketHandle s, const Endpoint& endpoint) override;
    IoResult Send(SocketHandle s, const char* data, std::size_t length) override;
    IoResult Receive(SocketHandle s, char* buffer, std::size_t capacity) override;
    IoResult Discard(SocketHandle s, std::size_t capacity) override;
    void Close(SocketHandle s) override;
    std::vector<Endpoint> Resolve(const std::string& host, std::uint16_t port, Error& error) override;
    std::optional<std::uint32_t> LookupIpv4(const std::string& name, Error& error) override;
    bool HasEntryFor(std::uint32_t address, Error& error) override;
    void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override;

private:
    struct Connection;
    Connection& Find(SocketHandle s);
    std::optional<std::uint32_t> Name(const std::string& name);
    IoResult Deliver(SocketHandle s, char* buffer, std::size_t capacity);

    std::unique_ptr<Sockets> real_;  // null in memory
    Responder respond_;
    std::size_t pieceSize_ = 0;
    mutable std::mutex mutex_;
    std::map<SocketHandle, std::size_t> byHandle_;  // to the index in connections_
    std::vector<std::unique_ptr<Connection>> connections_;
    int closed_ = 0;
    SocketHandle nextHandle_ = 1000;  // in memory
    std::vector<std::string> namesLookedUp_;
    std::set<std::size_t> receiveCapacities_;
};

}  // namespace kurvane::test
