// The one path every fetch takes (the page, a redirect hop, a GIF image, any
// requisite): reach the origin, compose the request, open the way, send,
// receive (reading what someone reads, only counting the rest), describe the
// response, note a cut-short end, and follow a redirect. How to open, how to
// compose and how to count are policies handed in, never flags tested here.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/transport/connection_source.h"
#include "http/fetch_result.h"
#include "http/message/response_head.h"

namespace kurvane {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

inline constexpr std::size_t kFetchChunkSize = 64 * 1024;  // bytes per receive call when the size does not matter

// Makes the request a fetch sends; an error (header.cfg could not be read) ends the fetch.
class RequestComposer {
public:
    virtual ~RequestComposer() = default;
    virtual Error Compose(const FetchTarget& target, OutgoingRequest& request) = 0;
};

// What a fetch is billed for: the window counts the request's length once it
// is composed and each chunk as it arrives; the command takes what crossed the
// connection, handshakes included.
class Counting {
public:
    virtual ~Counting() = default;
    virtual void Composed(FetchResult& result, std::size_t requestBytes) = 0;
    virtual void Arrived(FetchResult& result, std::int64_t bytes) = 0;
    // Once the fetch is over or broke off: what its exchange (or the way to it) was billed.
    virtual void Settled(FetchResult& result, const WireCounts& billed) = 0;
};

class CountRequestAndChunks final : public Counting {
public:
    void Composed(FetchResult& result, std::size_t requestBytes) override
    {
        result.sent += static_cast<std::int64_t>(requestBytes);
    }
    void Arrived(FetchResult& result, std::int64_t bytes) override { result.received += bytes; }
    void Settled(FetchResult&, const WireCounts&) override {}
};

class CountTheWire final : public Counting {
public:
    void Composed(FetchResult&, std::size_t) override {}
    void Arrived(FetchResult&, std::int64_t) override {}
    void Settled(FetchResult& result, const WireCounts& billed) override
    {
        result.sent = billed.sent;
        result.received = billed.received;
    }
};

// What reads a response besides the head, as it arrives.
class ResponseReader {
public:
    virtual ~ResponseReader() = default;
    // Whether bytes are still wanted; once not, the rest is only counted.
    virtual bool Wants() const = 0;
    // The next bytes as received, head included; an error (out of memory) ends the fetch.
    virtual Error Take(std::string_view chunk) = 0;
    // The response is over.
    virtual void Ended(const ResponseHead& head, FetchResult& result) { (void)head, (void)result; }
    // A redirect is followed: what was read belongs to an answer that is not the final one.
    virtual void Restart() {}
};

struct FetchPolicy {
    ConnectionSource& source;
    RequestComposer& composer;
    Counting& counting;
    Deadline deadline{};  // a receive that fails after it was cut by the time limit
    // Bytes asked for per receive call: what a reader finds may depend on the chunks it is shown.
    std::size_t chunkSize = kFetchChunkSize;
    // Bodies nobody reads are still decoded for their size, where it cannot be had otherwise.
    bool sizeBodies = false;
};

// One request and its response.
// result.error says why it could not be made; result.cut why its response ended
// early. queued: when the fetch became known, if it waited for its turn.
FetchResult FetchOnce(const FetchTarget& target, const FetchPolicy& policy, ResponseReader* reader,
                      const Moment& queued = std::nullopt);

// 301, 302, 303, 307 and 308.
bool IsFollowedRedirect(int status);

// An answer read as an HTML document: one that says it is HTML (or XHTML), or says nothing.
bool IsHtml(const FetchResult& result);

struct RedirectRule {
    bool follow = false;
    int maxRedirects = 10;  // hops followed; one more ends the chain
    // The target a Location URL names; nullopt when it cannot be fetched.
    std::function<std::optional<FetchTarget>(const std::string& url)> targetOf;
};

// A fetch and the redirects it is sent on, every hop a result of its own.
struct FetchChain {
    std::vector<FetchResult> hops;
    Error error;  // TooManyRedirects, or the last hop's own error
    bool stoppedByDeadline = false;  // a redirect was not followed because the time limit had passed
};

FetchChain FetchFollowing(FetchTarget target, const FetchPolicy& policy, const RedirectRule& redirects,
                          ResponseReader* reader, const Moment& queued = std::nullopt);

}  // namespace kurvane
