/*
 * Holds the fetch steps that fill a FetchRecord. ConnectToHost tries each resolved endpoint in
 * turn. The helpers turn a response head into status, type, location and a length shortfall.
 * BodyCollector gathers decoded body text through its decoder. FinishFor must run after the
 * response ends, since it finishes the decoder and then reads its final state into the record.
 */
#include "http/fetch_steps.h"

#include <algorithm>
#include <vector>

#include "base/bytes.h"

namespace kurvane {

std::unique_ptr<Connection> ConnectToHost(Sockets& sockets, Resolver& resolver, const Authority& authority,
                                          Failure& failure, std::string& cause)
{
    const std::vector<Endpoint> endpoints =
        resolver.Resolve(authority.host, static_cast<std::uint16_t>(authority.port), cause);
    // Set first, so an empty resolve returns CannotConnect along with the resolver's cause.
    failure = Failure::CannotConnect;
    if (endpoints.empty())
        return nullptr;
    bool anySocket = false;
    // Endpoints are tried in the resolver's order, and cause keeps the reason of the last one that
    // failed.
    for (const Endpoint& endpoint : endpoints) {
        std::unique_ptr<TcpConnection> tcp = TcpConnection::Create(sockets, endpoint);
        if (!tcp) {
            cause = sockets.FailureCause();
            continue;
        }
        anySocket = true;
        if (tcp->Connect(endpoint)) {
            failure = Failure::None;
            return tcp;
        }
        cause = tcp->FailureCause();
    }
    // SocketError only when not a single socket could be made; a connect that fails on every
    // endpoint is CannotConnect.
    failure = anySocket ? Failure::CannotConnect : Failure::SocketError;
    return nullptr;
}

bool IsFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsHtml(const FetchRecord& record)
{
    const std::string type = LowerAscii(record.contentType);
    return type.empty() || type.find("html") != std::string::npos;
}

void DescribeResponse(const ResponseHead& head, FetchRecord& record)
{
    record.status = head.Status();
    record.contentType = head.Field("Content-Type");
    const std::string location = head.Field("Location");
    // Location is kept only on a 3xx that names one.
    if (record.status >= 300 && record.status < 400 && !location.empty())
        record.location = ResolveLocation(record.url, location);
}

namespace {

// The body length a response announced, when it is to be held to it: not for
// chunked answers, which frame themselves.
std::int64_t DeclaredLength(const ResponseHead& head)
{
    if (!head.Field("Transfer-Encoding").empty())
        return -1;
    const std::string length = head.Field("Content-Length");
    if (length.empty() || length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(length);
}

// Answers that carry no body whatever their Content-Length says.
bool HasBody(const ResponseHead& head, bool headRequest)
{
    const int status = head.Status();
    return !headRequest && !(status >= 100 && status < 200) && status != 204 && status != 304;
}

}  // namespace

void CheckDeclaredLength(const ResponseHead& head, std::int64_t arrived, bool headRequest, FetchRecord& record)
{
    if (head.Length() == 0)
        return;
    record.bodyReceived = arrived - static_cast<std::int64_t>(head.Length());
    if (!HasBody(head, headRequest))
        return;
    record.declaredLength = DeclaredLength(head);
    // The record is marked only when it has no earlier error or cut.
    if (record.Complete() && record.declaredLength >= 0 && record.bodyReceived < record.declaredLength)
        record.cutShort = CutShort::ShortOfDeclaredLength;
}

// The decoder hands each decoded piece to Keep, so text_ grows as bytes are decoded.
BodyCollector::BodyCollector() : decoder_([this](std::string_view decoded) { Keep(decoded); }) {}

void BodyCollector::Keep(std::string_view decoded)
{
    // Room for the whole body at once where its length is known: growing a
    // large body piece by piece copies it over and over into fresh memory.
    if (text_.empty())
        text_.reserve(std::max(decoder_.ExpectedOutput(), decoded.size()));
    text_.append(decoded);
}

void BodyCollector::FinishFor(const ResponseHead& head, FetchRecord& record)
{
    // Finish comes first so that BoundReached, Problem and EndedEarly see the decoder's final
    // state.
    Finish();
    record.decodedBoundReached = BoundReached();
    record.decodingProblem = Problem();
    // A chunked answer announces its end; a close before it is a cut.
    if (record.Complete() && EndedEarly() && !head.Field("Transfer-Encoding").empty()) {
        record.cutShort = CutShort::ByError;
        record.cutCause = "connection closed before the last chunk";
    }
}

std::string BodyCollector::Problem() const
{
    // A decoder failure takes precedence over an unknown coding; an empty string means no problem.
    if (decoder_.State() == BodyDecoderState::Failed)
        return decoder_.Error();
    if (!decoder_.UndecodedCoding().empty())
        return "unknown content coding \"" + decoder_.UndecodedCoding() + "\"";
    return {};
}

}  // namespace kurvane
