// Who each byte of an HTTP/2 connection belongs to: the frames read off the
// plaintext in one direction, each (its 9-byte header, payload and padding) to
// the stream it names; the client's connection preface and the frames of
// stream 0 to the connection itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace kurvane {

inline constexpr std::size_t kHttp2PrefaceSize = 24;  // "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
inline constexpr std::size_t kHttp2FrameHeaderSize = 9;

class Http2FrameMeter {
public:
    // stream 0 is the connection's own; frameType is -1 for the preface.
    using Attribute = std::function<void(std::int32_t stream, int frameType, std::size_t bytes)>;

    // withPreface: the client's direction, which starts with the preface.
    explicit Http2FrameMeter(bool withPreface) : prefaceLeft_(withPreface ? kHttp2PrefaceSize : 0) {}

    // The next bytes in this direction, as they pass; any split will do.
    void Feed(std::string_view bytes, const Attribute& attribute);

private:
    std::size_t prefaceLeft_;
    unsigned char header_[kHttp2FrameHeaderSize] = {};
    std::size_t headerFilled_ = 0;
    std::size_t payloadLeft_ = 0;
    std::int32_t stream_ = 0;
    int type_ = 0;
};

}  // namespace kurvane
