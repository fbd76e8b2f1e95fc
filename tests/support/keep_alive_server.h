// An HTTP/1.1 server on 127.0.0.1 inside the test process that keeps its
// connections alive: it answers request after request on each, every
// connection on a thread of its own, and records per connection each request's
// bytes in order and every byte received and sent. It can close a kept
// connection, stall a path, and answers without a length end in a close.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/connection_records.h"
#include "support/http1_conversation.h"
#include "support/loopback_listener.h"

namespace kurvane::test {

struct KeptConnection {
    std::vector<std::string> requests;  // each request's bytes, head and body, in the order they came
    std::int64_t received = 0;  // every byte read from the socket
    std::int64_t sent = 0;  // every byte written to it
    bool closed = false;  // the server is done with it
};

class KeepAliveServer {
public:
    // Gets a request's bytes; returns the whole reply, which carries its own framing
    // (Content-Length or chunked). A reply without either ends with a close, as
    // does one that says "Connection: close". Called on the connections' threads,
    // possibly several at once.
    using Responder = std::function<std::string(const std::string& request)>;

    explicit KeepAliveServer(Responder responder, Http1Rules rules = {});
    ~KeepAliveServer();
    KeepAliveServer(const KeepAliveServer&) = delete;
    KeepAliveServer& operator=(const KeepAliveServer&) = delete;

    std::uint16_t Port() const { return listener_.Port(); }
    std::string PortText() const { return std::to_string(Port()); }
    // Every connection so far, in the order accepted; a connection's entry grows while it lives.
    std::vector<KeptConnection> Connections() const { return records_.All(); }
    // Waits (a few seconds at most) until count connections are closed by the server.
    std::vector<KeptConnection> WaitForClosed(std::size_t count) const { return records_.WaitForClosed(count); }
    // Waits (a few seconds at most) until count requests came, on all connections together.
    std::vector<KeptConnection> WaitForRequests(std::size_t count) const { return records_.WaitForRequests(count); }
    // The most connections open at once so far.
    std::size_t MostConnectionsAtOnce() const { return listener_.MostAtOnce(); }

private:
    void Serve(int connection, std::size_t index);

    Responder responder_;
    Http1Rules rules_;
    ConnectionRecords<KeptConnection> records_;
    LoopbackListener listener_;  // last: its threads stop before the rest goes
};

}  // namespace kurvane::test
