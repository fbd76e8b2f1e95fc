// HTML's whitespace (space, tab, LF, CR, FF: not the wider set of C's
// isspace), by which attribute values are trimmed and split into words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kurvane {

inline bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The text without HTML whitespace at either end.
inline std::string_view TrimmedView(std::string_view text)
{
    while (!text.empty() && IsHtmlSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsHtmlSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The words of a value such as class="" or rel="", in order, repeats kept.
std::vector<std::string> SpaceSeparated(std::string_view text);

}  // namespace kurvane
