/*
 * Splits one direction's bytes into the preface and frames and reports each piece's stream through
 * the callback, keeping its place across calls so any split of the input works.
 */
#include "http/transport/http2_frames.h"

#include <algorithm>

namespace kurvane {

void Http2FrameMeter::Feed(std::string_view bytes, const Attribute& attribute)
{
    while (!bytes.empty()) {
        if (prefaceLeft_ > 0) {
            const std::size_t n = std::min(prefaceLeft_, bytes.size());
            prefaceLeft_ -= n;
            bytes.remove_prefix(n);
            attribute(0, -1, n);
            continue;
        }
        if (payloadLeft_ > 0) {
            const std::size_t n = std::min(payloadLeft_, bytes.size());
            payloadLeft_ -= n;
            bytes.remove_prefix(n);
            attribute(stream_, type_, n);
            continue;
        }
        // A header cut across two calls waits in header_ until all nine bytes are in; only then
        // are they billed, together.
        const std::size_t n = std::min(kHttp2FrameHeaderSize - headerFilled_, bytes.size());
        std::copy_n(bytes.data(), n, header_ + headerFilled_);
        headerFilled_ += n;
        bytes.remove_prefix(n);
        if (headerFilled_ < kHttp2FrameHeaderSize)
            continue;
        headerFilled_ = 0;
        // The length is the first three bytes, big-endian: 00 01 00 gives 256 payload bytes for
        // this frame's stream.
        payloadLeft_ = static_cast<std::size_t>(header_[0]) << 16 | static_cast<std::size_t>(header_[1]) << 8 |
                       static_cast<std::size_t>(header_[2]);
        type_ = header_[3];
        // The top bit of the stream id is reserved, so it is masked off.
        stream_ = static_cast<std::int32_t>((static_cast<std::uint32_t>(header_[5] & 0x7f) << 24) |
                                            static_cast<std::uint32_t>(header_[6]) << 16 |
                                            static_cast<std::uint32_t>(header_[7]) << 8 | header_[8]);
        attribute(stream_, type_, kHttp2FrameHeaderSize);
    }
}

}  // namespace kurvane
