/*
 * Turns raw response bytes, head included, into the decoded body, which it hands to the sink in
 * pieces. Feed passes each piece to the phase it has reached: the head is parsed first, and
 * interim 1xx heads are skipped. The head then decides the framing (chunked, Content-Length or
 * close-delimited) and a chain of CodingStage objects, which are undone from the last listed
 * coding. The output of every stage and the final output are each cut at outputLimit_. State
 * leaves Decoding once, for Complete, Failed or BoundReached, and after that Feed ignores its
 * input. Finish must be called when the connection closes.
 */
#include "http/body_decoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/bytes.h"

namespace kurvane {

namespace {

// Each inflate or brotli call writes into a buffer this size, so the emit callback never gets a
// larger piece from one call.
constexpr std::size_t kStageBufferSize = 16 * 1024;  // output of one decoder call
// avail_in is a uInt, so input is handed to zlib in slices of this size and the cast in Inflate
// cannot truncate.
constexpr std::size_t kZlibSlice = 1024 * 1024;  // zlib counts its input in 32 bits

// Ok means go on; Stop means the emit callback refused output (the bound was reached or a later
// stage failed); Failed means this stage's stream is corrupt and the error text is set.
enum class StageStatus { Ok, Stop, Failed };

using Emit = std::function<bool(std::string_view)>;

// Only ASCII A to Z are changed, byte by byte, so the result does not depend on locale and other
// bytes pass through unchanged.
std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// "gzip, br" as {"gzip", "br"}; empty members dropped.
std::vector<std::string> CodingList(std::string_view field)
{
    // Each member is trimmed and lower-cased, so " GZip ,, br" gives {"gzip", "br"}. A field with
    // no commas gives one member.
    std::vector<std::string> codings;
    while (!field.empty()) {
        const std::size_t comma = field.find(',');
        const std::string coding = LowerAscii(Trim(field.substr(0, comma)));
        if (!coding.empty())
            codings.push_back(coding);
        field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    }
    return codings;
}

// A Content-Length of digits only; a repeated equal value ("5, 5") is accepted.
bool ParseContentLength(std::string_view field, std::size_t& length)
{
    // Splitting reuses CodingList, which drops empty members: "5,,5" gives 5, "5, 6" fails, and an
    // empty field fails because seen stays false.
    bool seen = false;
    for (const std::string& member : CodingList(field)) {
        std::size_t value = 0;
        for (char c : member) {
            if (c < '0' || c > '9')
                return false;
            const auto digit = static_cast<std::size_t>(c - '0');
            // Checks that value * 10 + digit still fits in size_t, so a huge length is rejected
            // instead of wrapping to a small one.
            if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10)
                return false;
            value = value * 10 + digit;
        }
        if (seen && value != length)
            return false;
        length = value;
        seen = true;
    }
    return seen;
}

// Returns -1 for any byte that is not a hex digit, which ChunkSizeByte reads as the end of the
// size.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// One content coding undone; the base class counts what went through.
class CodingStage {
public:
    virtual ~CodingStage() = default;
    virtual StageStatus Decode(std::string_view coded, const Emit& emit, std::string& error) = 0;
    virtual bool Ended() const = 0;

    bool Received() const { return received_; }
    // Running total of this stage's output.
    std::size_t CountOutput(std::size_t bytes) { return emitted_ += bytes; }
    // received_ records whether this stage was ever given a non-empty input. EndBody uses it so
    // that a coded body that arrives empty is not reported as cut short.
    StageStatus Run(std::string_view coded, const Emit& emit, std::string& error)
    {
        received_ = received_ || !coded.empty();
        return Decode(coded, emit, error);
    }

private:
    bool received_ = false;
    // Total output of the stage. CountOutput(0) reads it without changing it, and DecodeThrough
    // uses it to find how much room is left under the bound.
    std::size_t emitted_ = 0;
};

namespace {

// gzip, x-gzip and deflate through zlib. Servers send "deflate" both with and
// without the zlib wrapper, so its first two bytes decide.
class InflateStage final : public CodingStage {
public:
    explicit InflateStage(bool gzip) : gzip_(gzip), buffer_(kStageBufferSize) {}
    // inflateEnd runs only when inflateInit2 succeeded, because a stream that never started has
    // nothing to release.
    ~InflateStage() override
    {
        if (initialised_)
            inflateEnd(&stream_);
    }

    StageStatus Decode(std::string_view coded, const Emit& emit, std::string& error) override
    {
        if (ended_)
            return StageStatus::Ok;  // bytes after the stream's end are ignored, as browsers do
        if (!initialised_) {
            // For deflate, the zlib window bits cannot be chosen until both header bytes are
            // known, even when they arrive in separate Feed calls.
            if (!gzip_) {
                // The first two bytes are kept aside until both are here, then replayed.
                const std::size_t take = std::min(coded.size(), 2 - sniffed_.size());
                sniffed_.append(coded.substr(0, take));
                coded.remove_prefix(take);
                if (sniffed_.size() < 2)
                    return StageStatus::Ok;
            }
            if (!Initialise(error))
                return StageStatus::Failed;
            if (!gzip_) {
                // The two held-back bytes are inflated before the rest of this call's input, so
                // zlib sees the stream in the order it came. If the stream ends or stops inside
                // them, the rest of the input is not read.
                const std::string head = sniffed_;
                const StageStatus status = Inflate(head, emit, error);
                if (status != StageStatus::Ok || ended_)
                    return status;
            }
        }
        while (!coded.empty()) {
            // Input is fed one slice at a time; a stream that ends in an early slice leaves the
            // later slices unread.
            const std::string_view slice = coded.substr(0, kZlibSlice);
            coded.remove_prefix(slice.size());
            const StageStatus status = Inflate(slice, emit, error);
            if (status != StageStatus::Ok || ended_)
                return status;
        }
        return StageStatus::Ok;
    }

    bool Ended() const override { return ended_; }

private:
    // This is the zlib header test: the low nibble of the first byte is 8, and first * 256 +
    // second is a multiple of 31. For example, 0x78 0x9C gives 30876 = 31 * 996, so it counts as
    // wrapped.
    bool ZlibWrapped() const
    {
        const auto first = static_cast<unsigned char>(sniffed_[0]);
        const auto second = static_cast<unsigned char>(sniffed_[1]);
        return (first & 0x0f) == Z_DEFLATED && (first * 256 + second) % 31 == 0;
    }

    bool Initialise(std::string& error)
    {
        // gzip also takes a zlib wrapper (32); deflate is zlib-wrapped (15) or raw (-15).
        const int windowBits = gzip_ ? 15 + 32 : (ZlibWrapped() ? 15 : -15);
        if (inflateInit2(&stream_, windowBits) != Z_OK) {
            error = "zlib could not start";
            return false;
        }
        initialised_ = true;
        return true;
    }

    StageStatus Inflate(std::string_view coded, const Emit& emit, std::string& error)
    {
        // zlib's next_in is a non-const pointer; inflate only reads through it.
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
        stream_.avail_in = static_cast<uInt>(coded.size());
        // Each round fills the output buffer. The loop goes on while zlib still has input, or
        // while it filled the buffer and may have more output pending.
        for (;;) {
            stream_.next_out = buffer_.data();
            stream_.avail_out = static_cast<uInt>(buffer_.size());
            const int result = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t produced = buffer_.size() - stream_.avail_out;
            // What came out before a fault is handed on, however the input was split.
            if (produced > 0 && !emit({reinterpret_cast<const char*>(buffer_.data()), produced}))
                return StageStatus::Stop;
            // Z_BUF_ERROR is not a fault here: it only means zlib could make no progress with what
            // it has.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                error = gzip_ ? "corrupt gzip stream" : "corrupt deflate stream";
                return StageStatus::Failed;
            }
            if (result == Z_STREAM_END) {
                ended_ = true;
                return StageStatus::Ok;
            }
            // No progress possible, or all input taken with room to spare: wait for more.
            if (result == Z_BUF_ERROR || (stream_.avail_in == 0 && stream_.avail_out != 0))
                return StageStatus::Ok;
        }
    }

    bool gzip_;
    bool initialised_ = false;
    bool ended_ = false;
    std::string sniffed_;
    z_stream stream_{};
    std::vector<Bytef> buffer_;
};

// The decoder instance may fail to be created; Decode then reports Failed on its first call
// instead of the constructor throwing.
class BrotliStage final : public CodingStage {
public:
    BrotliStage() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)), buffer_(kStageBufferSize) {}
    ~BrotliStage() override { BrotliDecoderDestroyInstance(state_); }

    StageStatus Decode(std::string_view coded, const Emit& emit, std::string& error) override
    {
        if (ended_)
            return StageStatus::Ok;
        if (state_ == nullptr) {
            error = "brotli could not start";
            return StageStatus::Failed;
        }
        std::size_t availableIn = coded.size();
        const auto* nextIn = reinterpret_cast<const std::uint8_t*>(coded.data());
        // The loop repeats while brotli reports that it needs more output space, that is, while it
        // keeps filling the 16 KiB buffer.
        for (;;) {
            std::size_t availableOut = buffer_.size();
            std::uint8_t* nextOut = buffer_.data();
            const BrotliDecoderResult result =
                BrotliDecoderDecompressStream(state_, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            const std::size_t produced = buffer_.size() - availableOut;
            if (produced > 0 && !emit({reinterpret_cast<const char*>(buffer_.data()), produced}))
                return StageStatus::Stop;
            if (result == BROTLI_DECODER_RESULT_ERROR) {
                error = "corrupt brotli stream";
                return StageStatus::Failed;
            }
            if (result == BROTLI_DECODER_RESULT_SUCCESS) {
                ended_ = true;
                return StageStatus::Ok;
            }
            // All input is consumed; the stream goes on with the next Feed.
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                return StageStatus::Ok;
        }
    }

    bool Ended() const override { return ended_; }

private:
    BrotliDecoderState* state_;
    std::vector<std::uint8_t> buffer_;
    bool ended_ = false;
};

// Coding names arrive already lower-cased by CodingList. A null result tells SetUpCodings that
// this coding cannot be undone.
std::unique_ptr<CodingStage> StageFor(const std::string& coding)
{
    if (coding == "gzip" || coding == "x-gzip")
        return std::make_unique<InflateStage>(true);
    if (coding == "deflate")
        return std::make_unique<InflateStage>(false);
    if (coding == "br")
        return std::make_unique<BrotliStage>();
    return nullptr;
}

}  // namespace

BodyDecoder::BodyDecoder(Sink sink, std::size_t outputLimit) : sink_(std::move(sink)), outputLimit_(outputLimit) {}

BodyDecoder::~BodyDecoder() = default;

// Each phase handler returns the bytes it did not use. After the head, the same call goes on into
// the body with the rest. A close-delimited body takes everything that is left. Once the state
// leaves Decoding, the remaining bytes are dropped.
void BodyDecoder::Feed(std::string_view bytes)
{
    while (!bytes.empty() && state_ == BodyDecoderState::Decoding) {
        if (!headDone_) {
            bytes = FeedHead(bytes);
        } else if (framing_ == Framing::Chunked) {
            bytes = FeedChunkedBody(bytes);
        } else if (framing_ == Framing::Length) {
            bytes = FeedLengthBody(bytes);
        } else {
            DecodeBody(bytes);
            bytes = {};
        }
    }
}

// A close-delimited body ends normally here. A length or chunked body still decoding is short, and
// only that case sets endedEarly_.
void BodyDecoder::Finish()
{
    if (state_ != BodyDecoderState::Decoding)
        return;
    if (!headDone_)
        Fail("connection closed before the response head ended");
    else if (framing_ == Framing::Close)
        EndBody();
    else {
        endedEarly_ = true;
        Fail("connection closed before the body ended");
    }
}

std::string_view BodyDecoder::FeedHead(std::string_view bytes)
{
    // head_.Length() counts from the start of the head across every Feed call. If 100 bytes came
    // earlier and the head is 130 long, the body starts at offset 30 of this piece.
    const std::size_t seenBefore = headBytesSeen_;
    head_.Feed(bytes);
    headBytesSeen_ += bytes.size();
    if (!head_.Ended())
        return {};
    // A head that ended with a length of zero is taken as one that outgrew what ResponseHead
    // accepts.
    if (head_.Length() == 0) {
        Fail("response head too long");
        return {};
    }
    const std::string_view rest = bytes.substr(head_.Length() - seenBefore);
    const int status = head_.Status();
    if (status == 0) {
        Fail("no HTTP status line");
        return {};
    }
    // 101 Switching Protocols is excluded because it is final. headBytesSeen_ is reset so that the
    // next head's length is measured from its own start.
    if (status >= 100 && status < 200 && status != 101) {
        // An interim response (100 Continue, 103 Early Hints): the real head follows.
        head_ = ResponseHead();
        headBytesSeen_ = 0;
        return rest;
    }
    headDone_ = true;
    SetUpBody();
    return rest;
}

void BodyDecoder::SetUpBody()
{
    const int status = head_.Status();
    // These statuses carry no body, so the response is complete at once and anything after the
    // head is ignored.
    if (status == 101 || status == 204 || status == 304) {
        state_ = BodyDecoderState::Complete;
        return;
    }
    // Transfer codings other than chunked are undone like content codings, after them.
    std::vector<std::string> transfer = CodingList(head_.Field("Transfer-Encoding"));
    std::string codings = head_.Field("Content-Encoding");
    if (!transfer.empty() && transfer.back() == "chunked") {
        framing_ = Framing::Chunked;
        transfer.pop_back();
    } else if (!transfer.empty()) {
        framing_ = Framing::Close;
    } else if (const std::string length = head_.Field("Content-Length"); !length.empty()) {
        if (!ParseContentLength(length, remaining_)) {
            Fail("bad Content-Length");
            return;
        }
        framing_ = Framing::Length;
    } else {
        framing_ = Framing::Close;
    }
    // Transfer codings were applied after the content codings, so they are appended last and
    // undone first.
    for (const std::string& coding : transfer) {
        codings.append(", ");
        codings.append(coding);
    }
    if (!SetUpCodings(codings))
        return;
    // A known size is reported only when the body as sent is the output (no stage and no undecoded
    // coding), capped at the limit. BodyCollector reserves this much space.
    if (framing_ == Framing::Length && stages_.empty() && undecodedCoding_.empty())
        expectedOutput_ = std::min(remaining_, outputLimit_);
    // An empty Content-Length body ends here; otherwise it would wait for a byte that never comes,
    // and Finish would call it short.
    if (framing_ == Framing::Length && remaining_ == 0)
        EndBody();
}

bool BodyDecoder::SetUpCodings(const std::string& field)
{
    const std::vector<std::string> codings = CodingList(field);
    // A body with more codings than kMaxContentCodings fails outright, before any stage is built.
    if (codings.size() > kMaxContentCodings) {
        Fail("too many content codings");
        return false;
    }
    // Applied in the order listed, so undone from the last.
    for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
        // identity changes nothing, so it gets no stage.
        if (*coding == "identity")
            continue;
        std::unique_ptr<CodingStage> stage = StageFor(*coding);
        // Codings listed before the unknown one are not built: with "gzip, foo, br", only br is
        // undone, and the output still carries foo and gzip.
        if (!stage) {
            undecodedCoding_ = *coding;
            break;
        }
        stages_.push_back(std::move(stage));
    }
    return true;
}

std::string_view BodyDecoder::FeedLengthBody(std::string_view bytes)
{
    // substr clamps to remaining_, so bytes past the declared length are dropped.
    const std::string_view body = bytes.substr(0, remaining_);
    remaining_ -= body.size();
    DecodeBody(body);
    if (remaining_ == 0 && state_ == BodyDecoderState::Decoding)
        EndBody();
    return {};  // bytes past the body belong to nothing we decode
}

std::string_view BodyDecoder::FeedChunkedBody(std::string_view bytes)
{
    // The phases run Size, then Extension up to the LF, then Data (or Trailer after a zero size),
    // then DataCr and DataLf, then back to Size. remaining_ holds what is left of the current
    // chunk.
    while (!bytes.empty() && state_ == BodyDecoderState::Decoding) {
        if (chunkPhase_ == ChunkPhase::Data) {
            const std::string_view data = bytes.substr(0, remaining_);
            bytes.remove_prefix(data.size());
            remaining_ -= data.size();
            DecodeBody(data);
            // After the data, DataCr takes CR or LF, so a bare LF after the data is accepted.
            if (remaining_ == 0)
                chunkPhase_ = ChunkPhase::DataCr;
            continue;
        }
        const char c = bytes.front();
        bytes.remove_prefix(1);
        switch (chunkPhase_) {
        case ChunkPhase::Size:
            if (!ChunkSizeByte(c))
                return {};
            break;
        case ChunkPhase::Extension:
            // Extensions are skipped whole; the line ends at LF.
            if (c == '\n')
                chunkPhase_ = remaining_ == 0 ? ChunkPhase::Trailer : ChunkPhase::Data;
            break;
        case ChunkPhase::DataCr:
        case ChunkPhase::DataLf:
            if (c == '\r' && chunkPhase_ == ChunkPhase::DataCr) {
                chunkPhase_ = ChunkPhase::DataLf;
            } else if (c == '\n') {
                chunkPhase_ = ChunkPhase::Size;
                // remaining_ is already zero here, so the next size line's digits build up from
                // zero.
                chunkSizeDigits_ = false;
            } else {
                Fail("chunk data not followed by CRLF");
                return {};
            }
            break;
        case ChunkPhase::Trailer:
            // The body ends at an LF when only CRs came since the previous LF; a trailer line with
            // any other byte clears the flag. Trailer fields themselves are skipped.
            if (c == '\n') {
                if (trailerLineEmpty_) {
                    EndBody();
                    return {};
                }
                trailerLineEmpty_ = true;
            } else if (c != '\r') {
                trailerLineEmpty_ = false;
            }
            break;
        case ChunkPhase::Data:
            break;
        }
    }
    return {};
}

bool BodyDecoder::ChunkSizeByte(char c)
{
    const int digit = HexDigit(c);
    if (digit >= 0) {
        // Checks that one more hex digit (a shift by four) still fits, so a long size line fails
        // instead of wrapping.
        if (remaining_ > (std::numeric_limits<std::size_t>::max() >> 4)) {
            Fail("chunk size too large");
            return false;
        }
        remaining_ = remaining_ * 16 + static_cast<std::size_t>(digit);
        chunkSizeDigits_ = true;
        return true;
    }
    // At least one digit must come first, and the size ends at ';', a blank, CR or LF.
    // "1a;ext\r\n" gives 26, and the extension is skipped up to the LF.
    if (!chunkSizeDigits_ || (c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n')) {
        Fail("bad chunk size");
        return false;
    }
    chunkPhase_ = ChunkPhase::Extension;
    // A bare LF ends the size line directly, with no extension.
    if (c == '\n')
        chunkPhase_ = remaining_ == 0 ? ChunkPhase::Trailer : ChunkPhase::Data;
    return true;
}

void BodyDecoder::DecodeBody(std::string_view coded)
{
    // Empty pieces never reach the stages.
    if (!coded.empty())
        DecodeThrough(0, coded);
}

// Stage i hands its output through next into stage i + 1, and the last stage's output goes to
// Deliver. A false result travels back through the emit callback, so the stage returns Stop.
bool BodyDecoder::DecodeThrough(std::size_t stage, std::string_view data)
{
    if (state_ != BodyDecoderState::Decoding)
        return false;
    if (stage == stages_.size())
        return Deliver(data);
    // Every stage's output is held to the bound too, so no layer can balloon; like the
    // final output it is cut exactly there, so the outcome does not depend on the split.
    const Emit next = [&](std::string_view decoded) {
        // Output of the last stage is not bounded here, because Deliver bounds the final output.
        if (stage + 1 == stages_.size())
            return DecodeThrough(stage + 1, decoded);
        // With a limit of 100, 90 already emitted and a 30-byte piece, 10 bytes go on, the total
        // becomes 100, and the state turns to BoundReached.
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
    // Stop is not a failure: the state is already BoundReached or Failed.
    if (stages_[stage]->Run(data, next, error) == StageStatus::Failed) {
        Fail(error);
        return false;
    }
    return state_ == BodyDecoderState::Decoding;
}

bool BodyDecoder::Deliver(std::string_view decoded)
{
    // With a limit of 100, 95 delivered and an 8-byte piece, the sink gets 5 bytes, output_
    // becomes 100, and decoding stops at the bound.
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
    // A stage that received input but never saw its stream's end means the coded data was
    // truncated. A stage that never received anything is accepted.
    for (const auto& stage : stages_) {
        if (stage->Received() && !stage->Ended()) {
            Fail("coded body cut short");
            return;
        }
    }
    state_ = BodyDecoderState::Complete;
}

// Failed stops Feed and Finish from doing anything further, and the reason given is the one Error
// reports.
void BodyDecoder::Fail(std::string reason)
{
    state_ = BodyDecoderState::Failed;
    error_ = std::move(reason);
}

}  // namespace kurvane
