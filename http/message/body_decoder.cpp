/*
 * Feed passes raw response bytes to the framing. The framing's body callback sends each unframed
 * piece through the coding stages and then to the sink. After every Feed or Finish, Settle turns
 * the framing's state into the decoder's. Codings are set up once, lazily, as soon as the head is
 * known, whether that first shows as body bytes, the Body state or completion. Once the state
 * leaves Decoding, Feed and Finish return at once, so input after completion, a hit bound or a
 * failure is dropped.
 */
#include "http/message/body_decoder.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "http/message/content_codings.h"

namespace kurvane {

BodyDecoder::BodyDecoder(Sink sink, std::size_t outputLimit) : sink_(std::move(sink)), outputLimit_(outputLimit) {}

BodyDecoder::~BodyDecoder() = default;

void BodyDecoder::Feed(std::string_view bytes)
{
    if (state_ != BodyDecoderState::Decoding)
        return;
    framing_.Feed(bytes, [this](std::string_view body) {
        // Needed here too, because body bytes can arrive in the same Feed that ended the head,
        // before Settle runs.
        if (!codingsSetUp_)
            SetUpCodings();
        DecodeBody(body);
    });
    Settle();
}

void BodyDecoder::Finish()
{
    if (state_ != BodyDecoderState::Decoding)
        return;
    framing_.Finish();
    Settle();
}

// What the framing says of the response becomes the decoder's state.
void BodyDecoder::Settle()
{
    if (state_ != BodyDecoderState::Decoding)
        return;
    if (framing_.State() == FramingState::Failed) {
        Fail(framing_.Error());
    } else if (framing_.State() == FramingState::Complete) {
        // A response with no body bytes completes without ever calling the body callback. Setting
        // up codings here keeps UndecodedCoding and ExpectedOutput true to the head.
        if (!codingsSetUp_)
            SetUpCodings();
        // SetUpCodings may have failed on too many codings, and EndBody must not turn that Failed
        // into Complete.
        if (state_ == BodyDecoderState::Decoding)
            EndBody();
    } else if (framing_.State() == FramingState::Body && !codingsSetUp_) {
        SetUpCodings();
    }
}

void BodyDecoder::SetUpCodings()
{
    codingsSetUp_ = true;
    const ResponseHead& head = framing_.Head();
    std::vector<std::string> codings = CodingList(head.Field("Content-Encoding"));
    // Transfer codings other than chunked are undone like content codings, after them.
    for (const std::string& coding : framing_.TransferCodings())
        codings.push_back(coding);
    // The check comes before identity entries are skipped, so they count toward the limit too.
    if (codings.size() > kMaxContentCodings) {
        Fail("too many content codings");
        return;
    }
    // Applied in the order listed, so undone from the last.
    for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
        if (*coding == "identity")
            continue;
        std::unique_ptr<CodingStage> stage = StageFor(*coding);
        // Stages stop at the first unknown coding: every coding listed before it was applied
        // before it, so none of them can be undone either.
        if (!stage) {
            undecodedCoding_ = *coding;
            break;
        }
        stages_.push_back(std::move(stage));
    }
    // Only a Content-Length body with nothing to undo has a decoded size known in advance. For
    // example, Content-Length 100 with no coding gives 100, while the same body gzip-coded gives
    // 0.
    if (framing_.Framing() == BodyFraming::Length && stages_.empty() && undecodedCoding_.empty())
        expectedOutput_ = std::min(framing_.DeclaredLength(), outputLimit_);
}

void BodyDecoder::DecodeBody(std::string_view coded)
{
    if (!coded.empty())
        DecodeThrough(0, coded);
}

bool BodyDecoder::DecodeThrough(std::size_t stage, std::string_view data)
{
    if (state_ != BodyDecoderState::Decoding)
        return false;
    // Past the last stage the data is final output, and Deliver enforces the bound on what reaches
    // the sink.
    if (stage == stages_.size())
        return Deliver(data);
    // Every stage's output is held to the bound too, so no layer can balloon; like the
    // final output it is cut exactly there, so the outcome does not depend on the split.
    const Emit next = [&](std::string_view decoded) {
        // The last stage's output is not cut here, since Deliver applies the same bound to it.
        if (stage + 1 == stages_.size())
            return DecodeThrough(stage + 1, decoded);
        // CountOutput(0) reads the stage's running total without adding to it. For example, with
        // limit 100, 90 passed and 30 newly decoded, 10 go on and the state becomes BoundReached.
        const std::size_t room = outputLimit_ - stages_[stage]->CountOutput(0);
        const std::string_view within = decoded.substr(0, room);
        stages_[stage]->CountOutput(within.size());
        if (!within.empty() && !DecodeThrough(stage + 1, within))
            return false;
        if (within.size() < decoded.size()) {
            state_ = BodyDecoderState::BoundReached;
            return false;
        }
        return true;
    };
    std::string error;
    // Run marks the stage as having received input, which EndBody uses to tell an unstarted stream
    // from a cut one.
    if (stages_[stage]->Run(data, next, error) == StageStatus::Failed) {
        Fail(error);
        return false;
    }
    // A stage stopped by the bound returns Stop, not Failed. The state then already says
    // BoundReached, so false goes back up the chain.
    return state_ == BodyDecoderState::Decoding;
}

bool BodyDecoder::Deliver(std::string_view decoded)
{
    // output_ never passes outputLimit_, so room cannot wrap. For example, with limit 10, 8
    // delivered and 5 arriving, 2 go to the sink, output_ becomes 10 and decoding stops.
    const std::size_t room = outputLimit_ - output_;
    if (decoded.size() > room) {
        if (room > 0)
            sink_(decoded.substr(0, room));
        output_ = outputLimit_;
        state_ = BodyDecoderState::BoundReached;
        return false;
    }
    if (!decoded.empty())
        sink_(decoded);
    output_ += decoded.size();
    return true;
}

void BodyDecoder::EndBody()
{
    for (const auto& stage : stages_) {
        // A stage that got bytes but never saw its stream's end means the coded body was truncated
        // even though the framing completed. A stage that got nothing is not held to this.
        if (stage->Received() && !stage->Ended()) {
            Fail("coded body cut short");
            return;
        }
    }
    state_ = BodyDecoderState::Complete;
}

void BodyDecoder::Fail(std::string reason)
{
    state_ = BodyDecoderState::Failed;
    error_ = std::move(reason);
}

}  // namespace kurvane
