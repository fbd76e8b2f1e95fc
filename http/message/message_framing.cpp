/*
 * Splits one HTTP/1.x response stream into head and body. Feed runs a state machine from Head
 * through Body to Complete or Failed, passing body bytes to the caller's sink with chunk framing
 * removed. SetUpBody picks the framing once from the head. It is chunked when Transfer-Encoding
 * ends in chunked, close-delimited for any other transfer coding or when no length is given, and
 * Content-Length otherwise. Finish marks the connection's close, which ends a close-delimited body
 * and fails any other unfinished one. Reusable then says whether the connection can carry another
 * response.
 */
#include "http/message/message_framing.h"

#include <algorithm>
#include <limits>

#include "base/bytes.h"

namespace kurvane {

namespace {

// A Content-Length of digits only; a repeated equal value ("5, 5") is accepted.
bool ParseContentLength(std::string_view field, std::size_t& length)
{
    bool seen = false;
    // CodingList splits on commas and trims, so "5, 5" gives two members equal to 5, while "5, 6"
    // fails, and a field of only commas gives no member and fails.
    for (const std::string& member : CodingList(field)) {
        std::size_t value = 0;
        for (char c : member) {
            if (c < '0' || c > '9')
                return false;
            const auto digit = static_cast<std::size_t>(c - '0');
            // The check runs before multiplying, so value * 10 + digit always fits in size_t.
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

std::vector<std::string> CodingList(std::string_view field)
{
    std::vector<std::string> codings;
    while (!field.empty()) {
        const std::size_t comma = field.find(',');
        // Members are trimmed and lower-cased and empty ones dropped. For example, "gzip, , BR"
        // gives gzip and br.
        const std::string coding = LowerAscii(Trim(field.substr(0, comma)));
        if (!coding.empty())
            codings.push_back(coding);
        field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    }
    return codings;
}

std::size_t MessageFraming::Feed(std::string_view bytes, const BodySink& body)
{
    std::size_t taken = 0;
    // Each pass consumes part of bytes in the current state, so one call can end the head and go
    // on into the body. The loop stops at Complete or Failed with the rest untaken.
    while (taken < bytes.size() && (state_ == FramingState::Head || state_ == FramingState::Body)) {
        const std::string_view rest = bytes.substr(taken);
        if (state_ == FramingState::Head) {
            taken += FeedHead(rest);
        } else if (framing_ == BodyFraming::Chunked) {
            taken += FeedChunked(rest, body);
        } else if (framing_ == BodyFraming::Length) {
            // A Length body takes at most remaining_ bytes. Bytes past it are left untaken,
            // belonging to whatever follows on the connection.
            const std::string_view part = rest.substr(0, remaining_);
            remaining_ -= part.size();
            taken += part.size();
            body(part);
            if (remaining_ == 0)
                Complete();
        } else {
            // A close-delimited body takes everything, since only the connection's close ends it.
            taken += rest.size();
            body(rest);
        }
    }
    // A broken response keeps every byte: nothing after it can be told apart.
    return state_ == FramingState::Failed ? bytes.size() : taken;
}

void MessageFraming::Finish()
{
    if (state_ == FramingState::Head)
        Fail("connection closed before the response head ended");
    else if (state_ == FramingState::Body && framing_ == BodyFraming::Close)
        Complete();
    else if (state_ == FramingState::Body) {
        // Set only for a body cut short, not for a head that never ended.
        endedEarly_ = true;
        Fail("connection closed before the body ended");
    }
}

void MessageFraming::SkipBody(std::size_t bytes)
{
    // Clamped, so skipping more than remains cannot wrap remaining_.
    remaining_ -= std::min(bytes, remaining_);
    if (remaining_ == 0)
        Complete();
}

std::size_t MessageFraming::FeedHead(std::string_view bytes)
{
    // head_ is fed cumulatively, and seenBefore is how much of it came in earlier calls. For
    // example, with a 120-byte head, 100 bytes seen before and 50 now, used is 20 and the other 30
    // bytes are body.
    const std::size_t seenBefore = headBytesSeen_;
    head_.Feed(bytes);
    headBytesSeen_ += bytes.size();
    if (!head_.Ended())
        return bytes.size();
    // A head that ended yet reports length 0 is taken as one that passed the head's size limit.
    if (head_.Length() == 0) {
        Fail("response head too long");
        return bytes.size();
    }
    const std::size_t used = head_.Length() - seenBefore;
    const int status = head_.Status();
    if (status == 0) {
        Fail("no HTTP status line");
        return bytes.size();
    }
    if (status >= 100 && status < 200 && status != 101) {
        // An interim response (100 Continue, 103 Early Hints): the real head follows.
        head_ = ResponseHead();
        headBytesSeen_ = 0;
        return used;
    }
    SetUpBody();
    return used;
}

void MessageFraming::SetUpBody()
{
    state_ = FramingState::Body;
    const int status = head_.Status();
    // No body is read after a HEAD request or a 101, 204 or 304 answer, whatever the length fields
    // say.
    if (headRequest_ || status == 101 || status == 204 || status == 304) {
        Complete();
        return;
    }
    transferCodings_ = CodingList(head_.Field("Transfer-Encoding"));
    // Chunked frames the body only when it is the last transfer coding. It is removed so the
    // codings left are undone like content codings.
    if (!transferCodings_.empty() && transferCodings_.back() == "chunked") {
        framing_ = BodyFraming::Chunked;
        transferCodings_.pop_back();
    } else if (!transferCodings_.empty()) {
        // Any other transfer coding leaves the length unknown, so the body runs to the close and
        // Content-Length is not read.
        framing_ = BodyFraming::Close;
    } else if (const std::string length = head_.Field("Content-Length"); !length.empty()) {
        if (!ParseContentLength(length, remaining_)) {
            Fail("bad Content-Length");
            return;
        }
        framing_ = BodyFraming::Length;
        declaredLength_ = remaining_;
        // Content-Length 0 completes at once, with no body bytes.
        if (remaining_ == 0)
            Complete();
    } else {
        framing_ = BodyFraming::Close;
    }
}

std::size_t MessageFraming::FeedChunked(std::string_view bytes, const BodySink& body)
{
    std::size_t taken = 0;
    while (taken < bytes.size() && state_ == FramingState::Body) {
        if (chunkPhase_ == ChunkPhase::Data) {
            // substr clamps to what is both present and left in the chunk, so one chunk may span
            // many Feed calls.
            const std::string_view data = bytes.substr(taken, remaining_);
            taken += data.size();
            remaining_ -= data.size();
            body(data);
            if (remaining_ == 0)
                chunkPhase_ = ChunkPhase::DataCr;
            continue;
        }
        // Every phase other than chunk data reads one byte at a time.
        const char c = bytes[taken++];
        switch (chunkPhase_) {
        case ChunkPhase::Size:
            if (!ChunkSizeByte(c))
                return taken;
            break;
        case ChunkPhase::Extension:
            // Extensions are skipped whole; the line ends at LF.
            if (c == '\n')
                chunkPhase_ = remaining_ == 0 ? ChunkPhase::Trailer : ChunkPhase::Data;
            break;
        case ChunkPhase::DataCr:
        case ChunkPhase::DataLf:
            // A bare LF after chunk data is accepted as well as CRLF.
            if (c == '\r' && chunkPhase_ == ChunkPhase::DataCr) {
                chunkPhase_ = ChunkPhase::DataLf;
            } else if (c == '\n') {
                chunkPhase_ = ChunkPhase::Size;
                // remaining_ is already zero after the data, so the next size line accumulates
                // from zero and must again hold a digit.
                chunkSizeDigits_ = false;
            } else {
                Fail("chunk data not followed by CRLF");
            }
            break;
        case ChunkPhase::Trailer:
            if (c == '\n') {
                // CR is ignored and any other byte marks the line non-empty. An LF closing an
                // empty line completes the body, and each LF sets the flag again for the next
                // line.
                if (trailerLineEmpty_)
                    Complete();
                trailerLineEmpty_ = true;
            } else if (c != '\r') {
                trailerLineEmpty_ = false;
            }
            break;
        case ChunkPhase::Data:
            break;
        }
    }
    return taken;
}

bool MessageFraming::ChunkSizeByte(char c)
{
    const int digit = HexDigit(c);
    if (digit >= 0) {
        // Checked before shifting in a hex digit, so remaining_ * 16 + digit cannot overflow.
        if (remaining_ > (std::numeric_limits<std::size_t>::max() >> 4)) {
            Fail("chunk size too large");
            return false;
        }
        remaining_ = remaining_ * 16 + static_cast<std::size_t>(digit);
        chunkSizeDigits_ = true;
        return true;
    }
    // A size ends only at ';', space, tab, CR or LF, and only after at least one digit. For
    // example, "1a;x\r\n" gives 26, and the extension is skipped up to the LF.
    if (!chunkSizeDigits_ || (c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n')) {
        Fail("bad chunk size");
        return false;
    }
    chunkPhase_ = ChunkPhase::Extension;
    if (c == '\n')
        chunkPhase_ = remaining_ == 0 ? ChunkPhase::Trailer : ChunkPhase::Data;
    return true;
}

bool MessageFraming::Reusable() const
{
    if (state_ != FramingState::Complete || framing_ == BodyFraming::Close || head_.Status() == 101)
        return false;
    const std::string connection = LowerAscii(head_.Field("Connection"));
    // This is a substring test, so any Connection value containing close, even in a list, stops
    // reuse.
    if (connection.find("close") != std::string::npos)
        return false;
    // An HTTP/1.0 answer keeps the connection only when it says so.
    return !StartsWithIgnoreCase(head_.Text(), "HTTP/1.0") || connection.find("keep-alive") != std::string::npos;
}

void MessageFraming::Fail(std::string reason)
{
    state_ = FramingState::Failed;
    error_ = std::move(reason);
}

}  // namespace kurvane
