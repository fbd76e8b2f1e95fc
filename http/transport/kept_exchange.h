// One request on an HTTP/1.1 connection that is kept for more: the response is
// read to the end its framing gives (never further), and the connection goes
// back to its owner when the server lets it serve again. The exchange is
// billed its request and response as they crossed the connection (inside TLS);
// what TLS adds is the connection's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/transport/exchange.h"
#include "http/message/message_framing.h"

namespace kurvane {

struct KeptConnection {
    std::unique_ptr<Connection> connection;
    int id = 0;
    std::string origin;
    int served = 0;  // requests sent on it
};

// Where a kept connection goes when its exchange ends.
class KeptConnectionOwner {
public:
    virtual ~KeptConnectionOwner() = default;
    // The response ended where the connection may serve again.
    virtual void GiveBack(std::unique_ptr<KeptConnection> kept) = 0;
    // It cannot serve again.
    virtual void Drop(std::unique_ptr<KeptConnection> kept) = 0;
};

class KeptExchange final : public Exchange {
public:
    KeptExchange(KeptConnectionOwner& owner, std::unique_ptr<KeptConnection> kept, bool reused)
        : owner_(owner), kept_(std::move(kept)), reused_(reused)
    {
    }
    ~KeptExchange() override;

    IoResult Send(const OutgoingRequest& request) override;
    IoResult Receive(char* buffer, std::size_t capacity) override;
    IoResult Discard(std::size_t capacity) override;
    void ExpectAtLeast(std::size_t bytes) override { kept_->connection->ExpectAtLeast(bytes); }
    std::vector<ConnectionShare> Shares() const override { return {{kept_->id, bytes_}}; }
    std::optional<TlsDetails> Tls() const override { return kept_->connection->Tls(); }
    bool Reused() const override { return reused_; }
    // A kept connection the server closed before answering: the request may go again.
    bool Retryable() const { return retryable_; }

private:
    IoResult Took(IoResult result, const char* bytes);
    void ReadToTheClose();

    KeptConnectionOwner& owner_;
    std::unique_ptr<KeptConnection> kept_;
    bool reused_;
    MessageFraming framing_;
    WireCounts bytes_;
    bool failed_ = false;
    bool retryable_ = false;
    bool overrun_ = false;  // bytes came past the response's end: the connection cannot serve again
    std::vector<char> scratch_;
};

}  // namespace kurvane
