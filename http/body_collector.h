// A response's body decoded for parsing, bounded to kDecodedBodyLimit: what
// goes past the bound, or cannot be decoded, is still received and counted.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/message/body_decoder.h"
#include "http/fetch.h"

namespace kurvane {

class BodyCollector final : public ResponseReader {
public:
    BodyCollector();
    // True while decoded text is still to come; after that the rest is only counted.
    bool Wants() const override { return decoder_->State() == BodyDecoderState::Decoding; }
    Error Take(std::string_view chunk) override
    {
        decoder_->Feed(chunk);
        return {};
    }
    // What the decoding says of the response goes to result (the bound, a
    // problem, a chunked answer cut before its last chunk).
    void Ended(const ResponseHead& head, FetchResult& result) override;
    void Restart() override;
    std::string TakeText() { return std::move(text_); }

private:
    void Keep(std::string_view decoded);
    // Why the text is not the whole body as sent: a corrupt or unknown coding, broken framing.
    Error Problem() const;

    std::string text_;
    std::unique_ptr<BodyDecoder> decoder_;
};

// A body only counted, whose decoded size is still wanted for the record: a
// compressed or chunked one is decoded and its output counted, nothing kept;
// one that comes as it is has the size of what came.
class BodySizer final : public ResponseReader {
public:
    BodySizer();
    bool Wants() const override;
    Error Take(std::string_view chunk) override
    {
        decoder_.Feed(chunk);
        return {};
    }
    void Ended(const ResponseHead& head, FetchResult& result) override;

private:
    BodyDecoder decoder_;
};

// Decoded bytes counted at most for a body's size; a larger one's size is not known.
inline constexpr std::size_t kSizedBodyLimit = std::size_t{256} << 20;

}  // namespace kurvane
