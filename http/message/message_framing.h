// Where one HTTP/1.x response ends: its head, then a body framed by
// Content-Length, by chunks, or by the close of the connection (or none at all:
// a HEAD request, 1xx, 204, 304). The framing is removed; what the body says is
// not looked at. A connection that is kept for more requests needs this to
// know when to stop reading; the body decoder uses it to find the body.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message/response_head.h"

namespace kurvane {

enum class FramingState {
    Head,  // the head is still arriving
    Body,  // the body is arriving
    Complete,  // the whole response has arrived; bytes after it are not its own
    Failed,  // the framing is broken; see Error()
};

enum class BodyFraming { None, Length, Chunked, Close };

class MessageFraming {
public:
    using BodySink = std::function<void(std::string_view)>;

    // headRequest: the response to a HEAD request has a head alone.
    explicit MessageFraming(bool headRequest = false) : headRequest_(headRequest) {}

    // The next received bytes; body bytes, their framing removed, go to body.
    // Answers how many of the bytes belong to the response: all of them,
    // unless it completed before their end.
    std::size_t Feed(std::string_view bytes, const BodySink& body);
    // The connection closed: a body that runs to the close ends; any other unfinished response failed.
    void Finish();
    // Body bytes under a Content-Length that were received without being looked at.
    void SkipBody(std::size_t bytes);

    FramingState State() const { return state_; }
    const std::string& Error() const { return error_; }  // short reason once Failed
    // Finish came before the Content-Length or the last chunk said the body ended.
    bool EndedEarly() const { return endedEarly_; }
    // The final head (an interim 1xx head is replaced by the one that follows it).
    const ResponseHead& Head() const { return head_; }
    BodyFraming Framing() const { return framing_; }
    // Body bytes still to come under a Content-Length.
    std::size_t Remaining() const { return remaining_; }
    // The body's length a Content-Length gave (with BodyFraming::Length).
    std::size_t DeclaredLength() const { return declaredLength_; }
    // Transfer codings other than chunked, in the order applied (undone like content codings).
    const std::vector<std::string>& TransferCodings() const { return transferCodings_; }
    // The server lets the connection serve another request after this response.
    bool Reusable() const;

private:
    enum class ChunkPhase { Size, Extension, Data, DataCr, DataLf, Trailer };

    std::size_t FeedHead(std::string_view bytes);
    void SetUpBody();
    std::size_t FeedChunked(std::string_view bytes, const BodySink& body);
    bool ChunkSizeByte(char c);
    void Complete() { state_ = FramingState::Complete; }
    void Fail(std::string reason);

    bool headRequest_;
    FramingState state_ = FramingState::Head;
    std::string error_;
    bool endedEarly_ = false;
    ResponseHead head_;
    std::size_t headBytesSeen_ = 0;
    BodyFraming framing_ = BodyFraming::None;
    std::vector<std::string> transferCodings_;
    std::size_t remaining_ = 0;  // of the Content-Length, or of the current chunk
    std::size_t declaredLength_ = 0;
    ChunkPhase chunkPhase_ = ChunkPhase::Size;
    bool chunkSizeDigits_ = false;
    bool trailerLineEmpty_ = true;
};

// "gzip, br" as {"gzip", "br"} in lower case; empty members dropped.
std::vector<std::string> CodingList(std::string_view field);

}  // namespace kurvane
