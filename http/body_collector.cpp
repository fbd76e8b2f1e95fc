#include "http/body_collector.h"

#include <algorithm>

namespace kurvane {

BodyCollector::BodyCollector() { Restart(); }

void BodyCollector::Restart()
{
    std::string().swap(text_);
    decoder_ = std::make_unique<BodyDecoder>([this](std::string_view decoded) { Keep(decoded); });
}

void BodyCollector::Keep(std::string_view decoded)
{
    // Room for the whole body at once where its length is known: growing a
    // large body piece by piece copies it over and over into fresh memory.
    if (text_.empty())
        text_.reserve(std::max(decoder_->ExpectedOutput(), decoded.size()));
    text_.append(decoded);
}

void BodyCollector::Ended(const ResponseHead& head, FetchResult& result)
{
    decoder_->Finish();
    result.decodedBoundReached = decoder_->State() == BodyDecoderState::BoundReached;
    if (decoder_->State() == BodyDecoderState::Complete)
        result.decodedSize = static_cast<std::int64_t>(decoder_->OutputSize());
    result.decoding = Problem();
    // A chunked answer announces its end; a close before it is a cut.
    if (result.Complete() && decoder_->EndedEarly() && !head.Field("Transfer-Encoding").empty())
        result.cut = Error{ErrorKind::ClosedBeforeLastChunk};
}

Error BodyCollector::Problem() const
{
    Error problem;
    if (decoder_->State() == BodyDecoderState::Failed) {
        problem.kind = ErrorKind::DecodingFailed;
        problem.subject = decoder_->Error();
    } else if (!decoder_->UndecodedCoding().empty()) {
        problem.kind = ErrorKind::UnknownCoding;
        problem.subject = decoder_->UndecodedCoding();
    }
    return problem;
}

BodySizer::BodySizer() : decoder_([](std::string_view) {}, kSizedBodyLimit) {}

// The body is read only when its size cannot be had from its framing alone.
bool BodySizer::Wants() const
{
    if (decoder_.State() != BodyDecoderState::Decoding)
        return false;
    const ResponseHead& head = decoder_.Head();
    return !head.Ended() || !head.Field("Content-Encoding").empty() || !head.Field("Transfer-Encoding").empty();
}

void BodySizer::Ended(const ResponseHead& head, FetchResult& result)
{
    decoder_.Finish();
    if (decoder_.State() == BodyDecoderState::Complete && decoder_.UndecodedCoding().empty())
        result.decodedSize = static_cast<std::int64_t>(decoder_.OutputSize());
    else if (head.Field("Content-Encoding").empty() && head.Field("Transfer-Encoding").empty() && result.Complete())
        result.decodedSize = result.bodyReceived;  // what came is the body as it is
}

}  // namespace kurvane
