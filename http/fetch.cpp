/*
 * Runs one fetch from start to end, and the redirects after it. FetchOnce asks policy.source for a
 * route, has policy.composer write the request, opens an exchange on the route, sends, and then
 * Receive reads chunks into a per-thread buffer. Those chunks go to the head parser and to any
 * reader, and the bytes are only discarded once nobody wants them. policy.counting is told when
 * the request is composed, as each chunk arrives, and once when the fetch settles. FetchFollowing
 * calls FetchOnce once per hop and stops on an error, a final answer, an unfollowable Location,
 * the deadline or the hop limit.
 */
#include "http/fetch.h"

#include <memory>

#include "address/url.h"
#include "base/bytes.h"
#include "http/body_collector.h"

namespace kurvane {

namespace {

using Clock = std::chrono::steady_clock;

// With no deadline set this is false; otherwise it uses the steady clock, so changes to wall-clock
// time do not move it.
bool Past(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

// The body length a response announced, when it is to be held to it: not for
// chunked answers, which frame themselves.
std::int64_t DeclaredLength(const ResponseHead& head)
{
    if (!head.Field("Transfer-Encoding").empty())
        return -1;
    const std::string length = head.Field("Content-Length");
    // At most 18 digits and nothing else keeps std::stoll from throwing or overflowing: "1234"
    // gives 1234, while "12a", "+5" or a 19-digit value give -1.
    if (length.empty() || length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(length);
}

// Answers that carry no body whatever their Content-Length says.
bool HasBody(const ResponseHead& head, bool headRequest)
{
    const int status = head.Status();
    // So a 304 that sends Content-Length: 500 is not held to those 500 bytes.
    return !headRequest && !(status >= 100 && status < 200) && status != 204 && status != 304;
}

void DescribeResponse(const ResponseHead& head, FetchResult& result)
{
    result.status = head.Status();
    result.contentType = head.Field("Content-Type");
    const std::string location = head.Field("Location");
    // A Location that cannot be resolved against this fetch's URL leaves location empty.
    if (result.status >= 300 && result.status < 400 && !location.empty())
        result.location = ResolveReference(result.url, location).value_or(std::string());
}

// The body's length, and whether a response that ended before the length it
// announced was cut short. arrived counts the response as the exchange handed it out.
void CheckDeclaredLength(const ResponseHead& head, std::int64_t arrived, bool headRequest, FetchResult& result)
{
    // A head of 0 bytes means nothing was parsed, so neither field is set.
    if (head.Length() == 0)
        return;
    result.bodyReceived = arrived - static_cast<std::int64_t>(head.Length());
    if (!HasBody(head, headRequest))
        return;
    result.declaredLength = DeclaredLength(head);
    // An earlier error or cut is kept. A 200-byte head with 1200 bytes arrived and Content-Length
    // 1500 gives bodyReceived 1000 and a cut with limit 1500 and got 1000.
    if (result.Complete() && result.declaredLength >= 0 && result.bodyReceived < result.declaredLength) {
        result.cut = Error{ErrorKind::ShortOfDeclaredLength};
        result.cut.limit = result.declaredLength;
        result.cut.got = result.bodyReceived;
    }
}

// One buffer per thread for all its fetches: nothing to allocate per fetch.
char* ReceiveBuffer(std::size_t size)
{
    thread_local std::unique_ptr<char[]> buffer;
    thread_local std::size_t capacity = 0;
    // The buffer only grows: a thread that once asked for 64 KiB keeps that buffer when it later
    // asks for 16 KiB.
    if (capacity < size) {
        buffer = std::make_unique_for_overwrite<char[]>(size);  // received into, never read first
        capacity = size;
    }
    return buffer.get();
}

// Until the response ends; bytes nobody reads are only counted, so they need
// not be copied out.
void Receive(Exchange& exchange, const FetchPolicy& policy, bool headRequest, ResponseReader* reader,
             FetchResult& result)
{
    const std::size_t chunkSize = policy.chunkSize;
    char* const buffer = ReceiveBuffer(chunkSize);
    ResponseHead head;
    std::int64_t arrived = 0;
    std::int64_t whole = -1;  // head and body, once the head gives the body's length
    for (;;) {
        // Read while the head is unfinished or the reader still wants bytes; otherwise everything
        // already arrived is discarded and counted, and the chunk below is empty.
        const bool look = !head.Ended() || (reader && reader->Wants());
        const IoResult n = look ? exchange.Receive(buffer, chunkSize) : exchange.Discard(kDiscardAllArrived);
        // A failed receive once the deadline has passed is reported as TimeLimit instead of the
        // transport's own error.
        if (n.Failed())
            result.cut = Past(policy.deadline) ? Error{ErrorKind::TimeLimit} : n.error;
        if (n.bytes <= 0)
            break;
        if (arrived == 0)
            result.timings.firstByte = Now();
        arrived += n.bytes;
        policy.counting.Arrived(result, n.bytes);
        const std::string_view chunk(buffer, look ? static_cast<std::size_t>(n.bytes) : 0);
        if (look && !head.Ended()) {
            head.Feed(chunk);
            // A 300-byte head with Content-Length 5000 makes whole 5300.
            if (head.Ended() && HasBody(head, headRequest) && DeclaredLength(head) >= 0)
                whole = static_cast<std::int64_t>(head.Length()) + DeclaredLength(head);
        }
        // After 1000 of those 5300 bytes this asks for at least 4300 more; it is 0 when the size
        // is unknown or already reached.
        exchange.ExpectAtLeast(whole > arrived ? static_cast<std::size_t>(whole - arrived) : 0);
        if (look && reader && (result.error = reader->Take(chunk)))
            break;
    }
    exchange.ExpectAtLeast(0);  // a kept connection's next response starts small
    result.timings.lastByte = Now();
    DescribeResponse(head, result);
    // An empty head stays empty, since npos plus one is 0.
    result.responseHead = head.Text().substr(0, head.Text().find_last_not_of("\r\n") + 1);
    result.responseHeadBytes = static_cast<std::int64_t>(head.Length());
    CheckDeclaredLength(head, arrived, headRequest, result);
    if (reader)
        reader->Ended(head, result);
}

}  // namespace

FetchResult FetchOnce(const FetchTarget& target, const FetchPolicy& policy, ResponseReader* reader,
                      const Moment& queued)
{
    FetchResult result;
    result.url = target.url;
    result.host = target.host;
    result.path = target.path;
    result.timings.queued = queued;
    result.timings.started = Now();
    // Reach is handed result.error to report into; without a route nothing is composed or billed.
    const std::unique_ptr<Route> route = policy.source.Reach(target, result.error, result.timings.connection);
    if (!route)
        return result;
    OutgoingRequest request;
    if ((result.error = policy.composer.Compose(target, request)))
        return result;
    policy.counting.Composed(result, request.bytes.size());
    WireCounts onTheWay;
    const std::unique_ptr<Exchange> exchange = route->Open(result.error, onTheWay, result.timings.connection);
    if (!exchange) {
        // A failed open still settles what the way to it was billed.
        policy.counting.Settled(result, onTheWay);
        return result;
    }
    result.tls = exchange->Tls();
    result.protocol = exchange->Protocol();
    result.connectionReused = exchange->Reused();
    // Without a blank line in the bytes, the whole request is kept as the head.
    result.requestHead = request.bytes.substr(0, request.bytes.find("\r\n\r\n"));
    result.requestHeadBytes = static_cast<std::int64_t>(request.bytes.size());
    result.timings.sendStart = Now();
    const IoResult sent = exchange->Send(request);
    result.timings.sendEnd = Now();
    std::optional<BodySizer> sizer;
    // The sizer lives in this scope, so it outlives Receive; a caller's reader or a HEAD request
    // gets none.
    if (!reader && policy.sizeBodies && !request.head)
        reader = &sizer.emplace();
    if (sent.Failed())
        result.error = sent.error;
    else
        Receive(*exchange, policy, request.head, reader, result);
    result.shares = exchange->Shares();
    // Framed head sizes from the exchange replace the HTTP/1 lengths taken above.
    if (const auto framed = exchange->FramedHeadBytes()) {
        result.requestHeadBytes = framed->first;
        result.responseHeadBytes = framed->second;
    }
    policy.counting.Settled(result, exchange->Billed());
    return result;
}

bool IsFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsHtml(const FetchResult& result)
{
    // "text/html; charset=utf-8" and "application/xhtml+xml" both match, and so does a missing
    // Content-Type.
    const std::string type = LowerAscii(result.contentType);
    return type.empty() || type.find("html") != std::string::npos;
}

FetchChain FetchFollowing(FetchTarget target, const FetchPolicy& policy, const RedirectRule& redirects,
                          ResponseReader* reader, const Moment& queued)
{
    FetchChain chain;
    for (int hop = 0;; ++hop) {
        // Each later hop clears the reader first, so it keeps only the final answer's bytes.
        if (hop > 0 && reader)
            reader->Restart();
        // Only the first hop carries the caller's queued moment.
        chain.hops.push_back(FetchOnce(target, policy, reader, hop == 0 ? queued : Moment(Now())));
        const FetchResult& last = chain.hops.back();
        if (last.error) {
            chain.error = last.error;
            return chain;
        }
        if (!redirects.follow || !IsFollowedRedirect(last.status) || last.location.empty())
            return chain;
        const std::optional<FetchTarget> next = redirects.targetOf(last.location);
        if (!next)
            return chain;
        // The deadline is checked only between hops, and passing it sets a flag, not an error.
        if (Past(policy.deadline)) {
            chain.stoppedByDeadline = true;
            return chain;
        }
        // With maxRedirects 10, eleven results are fetched (ten redirects followed), and a
        // redirect in the eleventh ends the chain with TooManyRedirects.
        if (hop >= redirects.maxRedirects) {
            chain.error = Error{ErrorKind::TooManyRedirects};
            chain.error.limit = redirects.maxRedirects;
            return chain;
        }
        target = *next;
    }
}

}  // namespace kurvane
