// HTTP messages as the test servers see them: a request's head taken apart,
// header fields in the order they came, and response bodies made while they
// are sent, so that a test can serve hundreds of megabytes without holding them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kurvane::test {

// Header fields in the order they were received or are to be sent; names as
// they are (HTTP/2 delivers them lower-case, pseudo-headers first).
using Fields = std::vector<std::pair<std::string, std::string>>;

// The value of the first field of that name (compared without case), or empty.
std::string FieldValue(const Fields& fields, std::string_view name);
bool HasField(const Fields& fields, std::string_view name);

// What a responder is asked: the request line's parts and the fields.
struct RequestHead {
    std::string method;
    std::string path;
    Fields fields;
};

// An HTTP/1.x request head ("GET /path HTTP/1.1\r\nName: value\r\n...\r\n\r\n").
RequestHead ParseRequestHead(std::string_view head);
// The Content-Length of an HTTP/1.x head, 0 when it has none or an unreadable one.
std::int64_t ContentLengthOf(std::string_view head);

// A response body of a known size whose bytes are made as they are sent.
struct Body {
    // Writes the body's bytes from offset on into out, exactly out.size() of them.
    using Fill = std::function<void(std::int64_t offset, std::span<char> out)>;

    std::int64_t size = 0;
    Fill fill;

    static Body Text(std::string bytes);
    // Each byte is 'a' + (offset / 1 MiB) % 26: cheap to make and to check at any size.
    static Body Pattern(std::int64_t size);
    static char PatternByte(std::int64_t offset);
};

}  // namespace kurvane::test
