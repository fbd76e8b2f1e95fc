// The body of one HTTP response, decoded as its bytes stream in: the transfer
// framing (chunked, Content-Length or close-delimited) removed, then the
// content codings (gzip, deflate, br, zstd) undone. Output is bounded, and so is
// the memory used; a bad stream stops the decoding, never the caller.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message/message_framing.h"

namespace kurvane {

inline constexpr std::size_t kDecodedBodyLimit = 32 * 1024 * 1024;  // decoded bytes handed out at most
inline constexpr std::size_t kMaxContentCodings = 8;  // longer coding lists are refused

enum class BodyDecoderState {
    Decoding,  // more input is wanted
    Complete,  // the whole body was decoded; later input is ignored
    BoundReached,  // the output bound was hit; later input is ignored
    Failed,  // malformed framing or a corrupt stream; see Error()
};

class CodingStage;

class BodyDecoder {
public:
    using Sink = std::function<void(std::string_view)>;

    // Decoded text goes to sink, in order, never more than outputLimit bytes in all.
    explicit BodyDecoder(Sink sink, std::size_t outputLimit = kDecodedBodyLimit);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // The next received bytes of the response, head first; any split will do.
    void Feed(std::string_view bytes);
    // The connection closed: ends a close-delimited body; any other unfinished body failed.
    void Finish();

    BodyDecoderState State() const { return state_; }
    const std::string& Error() const { return error_; }  // short reason once Failed
    // Finish came before the Content-Length or the last chunk said the body ended.
    bool EndedEarly() const { return framing_.EndedEarly(); }
    const ResponseHead& Head() const { return framing_.Head(); }
    std::size_t OutputSize() const { return output_; }
    // The decoded size the head announces, within the bound: the Content-Length
    // of a body with no coding to undo; 0 when it cannot be known in advance.
    std::size_t ExpectedOutput() const { return expectedOutput_; }
    // A content coding this decoder does not know (empty if none): the output from
    // there on is still coded with it (and the codings applied before it).
    const std::string& UndecodedCoding() const { return undecodedCoding_; }

private:
    void Settle();
    void SetUpCodings();
    void DecodeBody(std::string_view coded);
    bool DecodeThrough(std::size_t stage, std::string_view data);
    bool Deliver(std::string_view decoded);
    void EndBody();
    void Fail(std::string reason);

    Sink sink_;
    std::size_t outputLimit_;
    BodyDecoderState state_ = BodyDecoderState::Decoding;
    std::string error_;
    MessageFraming framing_;
    bool codingsSetUp_ = false;
    std::vector<std::unique_ptr<CodingStage>> stages_;  // in decoding order
    std::string undecodedCoding_;
    std::size_t output_ = 0;
    std::size_t expectedOutput_ = 0;
};

}  // namespace kurvane
