// The status line and the few header fields a fetch reports, read from the
// response as it streams by. Only the head is kept, and only up to a limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kurvane {

inline constexpr std::size_t kResponseHeadLimit = 64 * 1024;  // bytes of head kept at most

class ResponseHead {
public:
    // Takes the next received bytes; ignores everything after the head.
    void Feed(std::string_view bytes);

    // The head is complete (or past its limit): later bytes need not be looked at.
    bool Ended() const { return ended_; }

    // Bytes of the head, its blank line included; 0 while (or when) no blank line was seen.
    std::size_t Length() const { return length_; }

    int Status() const;  // 0 when the response has no HTTP status line
    // The head as kept (its end and anything past the limit left out).
    const std::string& Text() const { return head_; }
    std::string Field(std::string_view name) const;  // first field of that name, trimmed; empty if none

private:
    std::size_t HeadBytesIn(std::string_view bytes) const;

    std::string head_;
    bool ended_ = false;
    std::size_t length_ = 0;
};

}  // namespace kurvane
