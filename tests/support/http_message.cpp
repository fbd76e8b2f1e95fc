/*
 * Splits HTTP/1.x heads, looks up fields by name without regard to case, and makes Body bytes on
 * demand. ParseRequestHead feeds ContentLengthOf, which the conversation code uses to find where a
 * request ends.
 */
#include "support/http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace kurvane::test {

namespace {

constexpr std::int64_t kPatternRun = 1 << 20;  // bytes of one letter in a pattern body

bool SameName(std::string_view a, std::string_view b)
{
    // Each byte reaches tolower as unsigned char, as the C library requires.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string FieldValue(const Fields& fields, std::string_view name)
{
    // The first match wins. A missing field and an empty value both give "", and HasField tells
    // the two apart.
    for (const auto& [fieldName, value] : fields)
        if (SameName(fieldName, name))
            return value;
    return "";
}

bool HasField(const Fields& fields, std::string_view name)
{
    return std::any_of(fields.begin(), fields.end(), [name](const auto& field) { return SameName(field.first, name); });
}

RequestHead ParseRequestHead(std::string_view head)
{
    RequestHead request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t methodEnd = requestLine.find(' ');
    request.method = std::string(requestLine.substr(0, methodEnd));
    if (methodEnd != std::string_view::npos) {
        const std::size_t pathEnd = requestLine.find(' ', methodEnd + 1);
        // "GET /a HTTP/1.1" gives method GET and path "/a". With no second space the path runs to
        // the end of the line, and a line with no space at all is all method.
        request.path = std::string(requestLine.substr(methodEnd + 1, pathEnd - methodEnd - 1));
    }
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view line = head.substr(start, lineEnd - start);
        // The split is at the first colon, so "Host: a:80" gives Host and "a:80".
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos)
            continue;
        request.fields.emplace_back(std::string(line.substr(0, colon)), std::string(Trimmed(line.substr(colon + 1))));
    }
    return request;
}

std::int64_t ContentLengthOf(std::string_view head)
{
    const std::string text = FieldValue(ParseRequestHead(head).fields, "content-length");
    std::int64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The whole value must be a positive number that fits: "12abc", "-5", "0" and "" all give 0.
    return error == std::errc() && end == text.data() + text.size() && length > 0 ? length : 0;
}

Body Body::Text(std::string bytes)
{
    // Every copy of the Body shares the text. offset plus out.size() must not pass size.
    auto text = std::make_shared<const std::string>(std::move(bytes));
    return Body{static_cast<std::int64_t>(text->size()), [text](std::int64_t offset, std::span<char> out) {
                    std::memcpy(out.data(), text->data() + offset, out.size());
                }};
}

Body Body::Pattern(std::int64_t size)
{
    return Body{size, [](std::int64_t offset, std::span<char> out) {
                    // One memset a run keeps even a quarter gigabyte quick to make.
                    std::size_t at = 0;
                    while (at < out.size()) {
                        const std::int64_t here = offset + static_cast<std::int64_t>(at);
                        // Each run stops at the next 1 MiB boundary: offset 1048570 with 16 bytes
                        // asked makes 6 'a' and then 10 'b'.
                        const std::size_t run = std::min<std::size_t>(
                            out.size() - at, static_cast<std::size_t>(kPatternRun - here % kPatternRun));
                        std::memset(out.data() + at, PatternByte(here), run);
                        at += run;
                    }
                }};
}

// Offset 27 MiB is in run 27, and 27 % 26 = 1 gives 'b'.
char Body::PatternByte(std::int64_t offset) { return static_cast<char>('a' + (offset / kPatternRun) % 26); }

}  // namespace kurvane::test
