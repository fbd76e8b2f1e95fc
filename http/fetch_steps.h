// Steps every fetch of the command's addresses shares, whether it is the page,
// a redirect or one of the page's requisites.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/body_decoder.h"
#include "address/command_address.h"
#include "net/connection.h"
#include "measurement/fetch_record.h"
#include "http/response_head.h"

namespace kurvane {

// Connects to the first of the host's addresses that answers; null with the
// failure and the system's cause when none does.
std::unique_ptr<Connection> ConnectToHost(Sockets& sockets, Resolver& resolver, const Authority& authority,
                                          Failure& failure, std::string& cause);

// 301, 302, 303, 307 and 308.
bool IsFollowedRedirect(int status);

// An answer read as an HTML document: one that says it is HTML (or XHTML), or says nothing.
bool IsHtml(const FetchRecord& record);

// Status, content type and the resolved Location of a 3xx answer.
void DescribeResponse(const ResponseHead& head, FetchRecord& record);

// The body's length, and whether a response that closed before the length it
// announced was cut short. arrived counts the response as the connection handed it out.
void CheckDeclaredLength(const ResponseHead& head, std::int64_t arrived, bool headRequest, FetchRecord& record);

// A response's body decoded for parsing, bounded to kDecodedBodyLimit: what
// goes past the bound, or cannot be decoded, is still received and counted.
class BodyCollector {
public:
    BodyCollector();
    void Feed(std::string_view bytes) { decoder_.Feed(bytes); }
    void Finish() { decoder_.Finish(); }
    // True while decoded text is still to come; after that the rest is only counted.
    bool Wants() const { return decoder_.State() == BodyDecoderState::Decoding; }
    // The connection closed before the framing said the body ended.
    bool EndedEarly() const { return decoder_.EndedEarly(); }
    bool BoundReached() const { return decoder_.State() == BodyDecoderState::BoundReached; }
    // Why the text is not the whole body as sent: a corrupt or unknown coding, broken framing.
    std::string Problem() const;
    std::string TakeText() { return std::move(text_); }
    // Once the connection closed: what the decoding says of the response goes to
    // record (the bound, a problem, a chunked answer cut before its last chunk).
    void FinishFor(const ResponseHead& head, FetchRecord& record);

private:
    void Keep(std::string_view decoded);

    std::string text_;
    BodyDecoder decoder_;
};

}  // namespace kurvane
