// The response body decoder on any input.
//
// Input: one byte that picks the output bound, one that picks the piece size,
// then the response bytes (head and body).
//
// Checks: no crash; the output never goes past the bound and is counted as
// handed out; a failure gives a reason; fed in pieces, the decoder reaches the
// same state and text as fed whole (a corrupt stream may fail or hit the bound).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "http/message/body_decoder.h"

namespace {

using kurvane::BodyDecoder;
using kurvane::BodyDecoderState;
using kurvane::fuzz::Escaped;

struct Outcome {
    std::string text;
    BodyDecoderState state;
    std::string error;
};

Outcome DecodeInPieces(std::string_view response, std::size_t limit, std::size_t pieceSize)
{
    Outcome outcome;
    BodyDecoder decoder([&](std::string_view piece) { outcome.text.append(piece); }, limit);
    for (std::size_t at = 0; at < response.size(); at += pieceSize)
        decoder.Feed(response.substr(at, pieceSize));
    decoder.Finish();
    outcome.state = decoder.State();
    outcome.error = decoder.Error();
    FUZZ_CHECK(outcome.text.size() <= limit, "output past the bound from " + Escaped(response));
    FUZZ_CHECK(outcome.text.size() == decoder.OutputSize(), "output miscounted");
    FUZZ_CHECK((outcome.state == BodyDecoderState::Failed) == !outcome.error.empty(), "failure without a reason");
    FUZZ_CHECK(outcome.state != BodyDecoderState::Decoding, "still decoding after close");
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t limit = std::size_t{1} << (data[0] % 21);  // 1 byte to 1 MiB
    const std::size_t pieceSize = 1 + data[1] % 64;
    const std::string_view response = kurvane::fuzz::AsText(data + 2, size - 2);
    const Outcome whole = DecodeInPieces(response, limit, response.size() + 1);
    const Outcome pieces = DecodeInPieces(response, limit, pieceSize);
    // A decoder may hold back output it has not flushed when it meets a fault, so
    // on a corrupt stream the split decides how much text came out first, and so
    // whether the bound was hit before the fault was seen. Otherwise all agrees.
    const bool failed = whole.state == BodyDecoderState::Failed || pieces.state == BodyDecoderState::Failed;
    if (failed) {
        const auto tolerated = [](BodyDecoderState state) {
            return state == BodyDecoderState::Failed || state == BodyDecoderState::BoundReached;
        };
        FUZZ_CHECK(tolerated(whole.state) && tolerated(pieces.state),
                   "pieces of " + std::to_string(pieceSize) + " fail otherwise than whole: " + Escaped(response));
    } else {
        FUZZ_CHECK(whole.state == pieces.state && whole.text == pieces.text,
                   "pieces of " + std::to_string(pieceSize) + " decode otherwise than whole: " + Escaped(response));
    }
    return 0;
}
