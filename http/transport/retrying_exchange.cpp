#include "http/transport/retrying_exchange.h"

namespace kurvane {

// Retries at most once, and only when the call failed, no response byte has come yet, the
// predicate accepts the current exchange and reopen_ yields a new one; the failed exchange's
// shares move to earlier_ so its bytes are still billed.
bool RetryingExchange::Again(const IoResult& failed)
{
    if (!failed.Failed() || answered_ || retried_ || !retryable_(*current_))
        return false;
    std::unique_ptr<Exchange> next = reopen_(*current_);
    if (!next)
        return false;
    retried_ = true;
    const std::vector<ConnectionShare> first = current_->Shares();
    earlier_.insert(earlier_.end(), first.begin(), first.end());
    current_ = std::move(next);
    // Success here means the request went out again on the new exchange.
    return !current_->Send(request_).Failed();
}

IoResult RetryingExchange::Send(const OutgoingRequest& request)
{
    request_ = request;
    const IoResult sent = current_->Send(request);
    if (Again(sent))
        return IoResult::Of(static_cast<std::int64_t>(request.bytes.size()));
    return sent;
}

IoResult RetryingExchange::Receive(char* buffer, std::size_t capacity)
{
    IoResult result = current_->Receive(buffer, capacity);
    if (Again(result))
        result = current_->Receive(buffer, capacity);
    // Once any byte has arrived, Again refuses every later failure, since part of the answer was
    // already handed out.
    answered_ = answered_ || result.bytes > 0;
    return result;
}

IoResult RetryingExchange::Discard(std::size_t capacity)
{
    IoResult result = current_->Discard(capacity);
    if (Again(result))
        result = current_->Discard(capacity);
    answered_ = answered_ || result.bytes > 0;
    return result;
}

std::vector<ConnectionShare> RetryingExchange::Shares() const
{
    std::vector<ConnectionShare> shares = earlier_;
    const std::vector<ConnectionShare> last = current_->Shares();
    shares.insert(shares.end(), last.begin(), last.end());
    return shares;
}

}  // namespace kurvane
