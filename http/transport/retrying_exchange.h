// A request that goes again once, on a new connection, when its first
// connection turned out unable to answer it: a kept HTTP/1.1 connection the
// server had closed, or an HTTP/2 stream the server refused (REFUSED_STREAM,
// or above the last stream a GOAWAY accepted). Browsers do the same for
// requests that are safe to repeat; both attempts are billed.
#pragma once

#include <functional>
#include <memory>

#include "http/transport/exchange.h"

namespace kurvane {

class RetryingExchange final : public Exchange {
public:
    // Whether the exchange's last failure lets the request go again.
    using Retryable = std::function<bool(const Exchange&)>;
    // A new exchange on a connection other than the failed exchange's; null when none can be had.
    using Reopen = std::function<std::unique_ptr<Exchange>(const Exchange& failed)>;

    RetryingExchange(std::unique_ptr<Exchange> first, Retryable retryable, Reopen reopen)
        : current_(std::move(first)), retryable_(std::move(retryable)), reopen_(std::move(reopen))
    {
    }

    IoResult Send(const OutgoingRequest& request) override;
    IoResult Receive(char* buffer, std::size_t capacity) override;
    IoResult Discard(std::size_t capacity) override;
    void ExpectAtLeast(std::size_t bytes) override { current_->ExpectAtLeast(bytes); }
    std::vector<ConnectionShare> Shares() const override;
    std::optional<TlsDetails> Tls() const override { return current_->Tls(); }
    std::string Protocol() const override { return current_->Protocol(); }
    bool Reused() const override { return current_->Reused(); }
    std::optional<std::pair<std::int64_t, std::int64_t>> FramedHeadBytes() const override
    {
        return current_->FramedHeadBytes();
    }

private:
    // After a failure: the request sent again elsewhere when it may go again.
    bool Again(const IoResult& failed);

    std::unique_ptr<Exchange> current_;
    std::vector<ConnectionShare> earlier_;  // the first attempt's bytes
    Retryable retryable_;
    Reopen reopen_;
    OutgoingRequest request_;
    bool answered_ = false;  // some of the response arrived
    bool retried_ = false;
};

}  // namespace kurvane
