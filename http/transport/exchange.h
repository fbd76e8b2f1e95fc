// One request and its response over a connection a connection source gave:
// the fetch steps talk to this and never to the connection below, so a
// connection of its own, a kept one or a stream of a shared one serve alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/transport/connection_record.h"
#include "net/connection.h"

namespace kurvane {

using HeaderField = std::pair<std::string, std::string>;

// The PRIORITY part of an HTTP/2 request's HEADERS frame; its stream dependency
// is worked out from the streams open when it is sent.
struct Http2Priority {
    bool exclusive = true;
    int weight = 16;  // 1 to 256
};

struct OutgoingRequest {
    std::string bytes;  // the request as sent over HTTP/1.x
    bool head = false;  // a HEAD request: no body follows the response head
    // The same request as fields, for HTTP/2: ":method", ":authority", ":scheme",
    // ":path" first, then the fields in the order sent. Empty: HTTP/1.x only.
    std::vector<HeaderField> fields;
    std::optional<Http2Priority> priority;
};

class Exchange {
public:
    virtual ~Exchange() = default;

    virtual IoResult Send(const OutgoingRequest& request) = 0;
    // The response as an HTTP/1 message (status line, fields, body); 0 bytes at its end.
    virtual IoResult Receive(char* buffer, std::size_t capacity) = 0;
    // As Receive, for bytes that are only counted.
    virtual IoResult Discard(std::size_t capacity) = 0;
    // The bytes this exchange is billed for on each connection it went over.
    virtual std::vector<ConnectionShare> Shares() const = 0;
    virtual std::optional<TlsDetails> Tls() const = 0;
    virtual std::string Protocol() const { return "http/1.1"; }
    // It went over a connection opened for an earlier exchange.
    virtual bool Reused() const { return false; }
    // What the request's and the response's heads took on the connection, where
    // that is not their length as HTTP/1 text (HTTP/2's compressed HEADERS frames).
    virtual std::optional<std::pair<std::int64_t, std::int64_t>> FramedHeadBytes() const { return std::nullopt; }
    // At least this many bytes of the response are still to come (0: none known).
    virtual void ExpectAtLeast(std::size_t bytes) { (void)bytes; }

    WireCounts Billed() const
    {
        WireCounts total;
        for (const ConnectionShare& share : Shares())
            total += share.bytes;
        return total;
    }
};

// An exchange that has a connection to itself: the response ends when the
// server closes it, and every byte of the connection is billed to it.
class ConnectionExchange final : public Exchange {
public:
    ConnectionExchange(std::unique_ptr<Connection> connection, int id = 0) : connection_(std::move(connection)), id_(id)
    {
    }

    IoResult Send(const OutgoingRequest& request) override
    {
        return connection_->Send(request.bytes.data(), request.bytes.size());
    }
    IoResult Receive(char* buffer, std::size_t capacity) override { return connection_->Receive(buffer, capacity); }
    IoResult Discard(std::size_t capacity) override { return connection_->Discard(capacity); }
    void ExpectAtLeast(std::size_t bytes) override { connection_->ExpectAtLeast(bytes); }
    std::vector<ConnectionShare> Shares() const override { return {{id_, connection_->Wire()}}; }
    std::optional<TlsDetails> Tls() const override { return connection_->Tls(); }
    const Connection& Below() const { return *connection_; }

private:
    std::unique_ptr<Connection> connection_;
    int id_;
};

}  // namespace kurvane
