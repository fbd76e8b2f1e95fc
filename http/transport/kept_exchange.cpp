#include "http/transport/kept_exchange.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kurvane {

namespace {

constexpr std::size_t kScratchSize = 16 * 1024;  // for framing bytes that are only counted

// A kept connection the server had closed shows so on the first write or read.
bool ClosedByServer(const Error& error)
{
    return error.system == EPIPE || error.system == ECONNRESET || error.kind == ErrorKind::ConnectionLost;
}

}  // namespace

KeptExchange::~KeptExchange()
{
    const bool whole = !failed_ && !overrun_ && framing_.State() == FramingState::Complete;
    if (whole && framing_.Reusable()) {
        owner_.GiveBack(std::move(kept_));
        return;
    }
    if (whole)
        ReadToTheClose();
    owner_.Drop(std::move(kept_));
}

// A server that said it closes sends its last bytes (TLS close_notify) and its
// FIN right after the answer: they cross the wire, so they are read and counted.
void KeptExchange::ReadToTheClose()
{
    for (;;) {
        const IoResult n = kept_->connection->Discard(kScratchSize);
        if (n.Failed() || n.bytes == 0)
            return;
    }
}

IoResult KeptExchange::Send(const OutgoingRequest& request)
{
    framing_ = MessageFraming(request.head);
    ++kept_->served;
    const IoResult sent = kept_->connection->Send(request.bytes.data(), request.bytes.size());
    if (sent.bytes > 0)
        bytes_.sent += sent.bytes;
    if (sent.Failed()) {
        failed_ = true;
        retryable_ = reused_ && ClosedByServer(sent.error);
    }
    return sent;
}

// Feeds what arrived to the framing; an end before any answer on a kept
// connection means the server had closed it.
IoResult KeptExchange::Took(IoResult result, const char* bytes)
{
    const bool nothingYet = bytes_.received == 0;
    if (result.Failed() || result.bytes == 0) {
        if (result.Failed())
            failed_ = true;
        if (nothingYet && reused_ && (result.bytes == 0 || ClosedByServer(result.error))) {
            failed_ = retryable_ = true;
            Error error{ErrorKind::ConnectionLost};
            error.peerClosed = true;
            return IoResult::Fail(error);
        }
        if (!result.Failed())
            framing_.Finish();
        return result;
    }
    bytes_.received += result.bytes;
    if (bytes != nullptr) {
        const std::size_t own =
            framing_.Feed(std::string_view(bytes, static_cast<std::size_t>(result.bytes)), [](std::string_view) {});
        overrun_ = overrun_ || own < static_cast<std::size_t>(result.bytes);
    } else {
        framing_.SkipBody(static_cast<std::size_t>(result.bytes));
    }
    return result;
}

IoResult KeptExchange::Receive(char* buffer, std::size_t capacity)
{
    if (framing_.State() == FramingState::Complete)
        return IoResult::Of(0);
    if (framing_.State() == FramingState::Body && framing_.Framing() == BodyFraming::Length)
        capacity = std::min(capacity, framing_.Remaining());
    return Took(kept_->connection->Receive(buffer, capacity), buffer);
}

IoResult KeptExchange::Discard(std::size_t capacity)
{
    if (framing_.State() == FramingState::Complete)
        return IoResult::Of(0);
    if (framing_.State() == FramingState::Body && framing_.Framing() == BodyFraming::Length)
        return Took(kept_->connection->Discard(std::min(capacity, framing_.Remaining())), nullptr);
    // Chunks and heads must be read to be told apart: through a scratch buffer.
    scratch_.resize(kScratchSize);
    return Took(kept_->connection->Receive(scratch_.data(), std::min(capacity, scratch_.size())), scratch_.data());
}

}  // namespace kurvane
