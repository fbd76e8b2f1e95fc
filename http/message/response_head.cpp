#include "http/message/response_head.h"

#include "base/bytes.h"

namespace kurvane {

// How much of bytes belongs to the head: up to the first blank line, or all of
// it. What follows is body, and copying it here would cost as much as the
// body's own handling.
std::size_t ResponseHead::HeadBytesIn(std::string_view bytes) const
{
    const auto at = [&](std::size_t i, std::size_t back) {  // the byte back before bytes[i], across head_
        return back <= i ? bytes[i - back] : back - i <= head_.size() ? head_[head_.size() - (back - i)] : '\0';
    };
    for (std::size_t newline = bytes.find('\n'); newline != std::string_view::npos;
         newline = bytes.find('\n', newline + 1)) {
        if (at(newline, 1) == '\n' || (at(newline, 1) == '\r' && at(newline, 2) == '\n' && at(newline, 3) == '\r'))
            return newline + 1;
    }
    return bytes.size();
}

void ResponseHead::Feed(std::string_view bytes)
{
    if (ended_)
        return;
    const std::size_t searchFrom = head_.size() < 3 ? 0 : head_.size() - 3;
    head_.append(bytes.substr(0, HeadBytesIn(bytes.substr(0, kResponseHeadLimit - head_.size()))));
    const std::size_t blank = head_.find("\r\n\r\n", searchFrom);
    const std::size_t bareBlank = head_.find("\n\n", searchFrom == 0 ? 0 : searchFrom + 1);
    const std::size_t end = std::min(blank == std::string::npos ? blank : blank + 2, bareBlank);
    if (end != std::string::npos) {
        head_.resize(end + 1);
        length_ = end == bareBlank ? bareBlank + 2 : blank + 4;
        ended_ = true;
    } else if (head_.size() >= kResponseHeadLimit) {
        ended_ = true;
    }
}

int ResponseHead::Status() const
{
    // "HTTP/1.1 301 Moved": three digits after the first blank.
    if (!StartsWithIgnoreCase(head_, "HTTP/"))
        return 0;
    const std::size_t blank = head_.find(' ');
    if (blank == std::string::npos || blank + 4 > head_.size())
        return 0;
    int status = 0;
    for (std::size_t i = blank + 1; i < blank + 4; ++i) {
        if (head_[i] < '0' || head_[i] > '9')
            return 0;
        status = status * 10 + (head_[i] - '0');
    }
    return status;
}

std::string ResponseHead::Field(std::string_view name) const
{
    std::size_t start = head_.find('\n');
    while (start != std::string::npos && start + 1 < head_.size()) {
        const std::size_t lineStart = start + 1;
        const std::size_t lineEnd = head_.find('\n', lineStart);
        const std::string_view line = std::string_view(head_).substr(
            lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
        const std::size_t colon = line.find(':');
        if (colon == name.size() && StartsWithIgnoreCase(line, name))
            return std::string(TrimFieldBlanks(line.substr(colon + 1)));
        start = lineEnd;
    }
    return {};
}

}  // namespace kurvane
