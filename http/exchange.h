// One request and its response over a connection a connection source gave:
// the fetch steps talk to this and never to the connection below, so a
// connection of its own, a kept one or a stream of a shared one serve alike.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "net/connection.h"

namespace kurvane {

struct OutgoingRequest {
    std::string bytes;  // the request as sent over HTTP/1.x
    bool head = false;  // a HEAD request: no body follows the response head
};

class Exchange {
public:
    virtual ~Exchange() = default;

    virtual IoResult Send(const OutgoingRequest& request) = 0;
    // The response as an HTTP/1 message (status line, fields, body); 0 bytes at its end.
    virtual IoResult Receive(char* buffer, std::size_t capacity) = 0;
    // As Receive, for bytes that are only counted.
    virtual IoResult Discard(std::size_t capacity) = 0;
    // The bytes this exchange is billed for, each way.
    virtual WireCounts Billed() const = 0;
    virtual std::optional<TlsDetails> Tls() const = 0;
};

// An exchange that has a connection to itself: the response ends when the
// server closes it, and every byte of the connection is billed to it.
class ConnectionExchange final : public Exchange {
public:
    explicit ConnectionExchange(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

    IoResult Send(const OutgoingRequest& request) override
    {
        return connection_->Send(request.bytes.data(), request.bytes.size());
    }
    IoResult Receive(char* buffer, std::size_t capacity) override { return connection_->Receive(buffer, capacity); }
    IoResult Discard(std::size_t capacity) override { return connection_->Discard(capacity); }
    WireCounts Billed() const override { return connection_->Wire(); }
    std::optional<TlsDetails> Tls() const override { return connection_->Tls(); }

private:
    std::unique_ptr<Connection> connection_;
};

}  // namespace kurvane
