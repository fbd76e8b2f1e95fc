// Text between tags matters to the requisite finder only by being there (an
// element with text uses its font and is not :empty); what it says never does.
// Cutting each run of it to one character before the HTML parser reads the
// page leaves the same tree with the same requisites, and most of a large
// page's parsing time is spent on its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kurvane {

// The page with every run of plain text (no character reference, no "<" that
// is not markup) cut to one character, and to a space before it where it began
// with one; tags, comments, and the contents of script, style and the other raw
// text elements are kept byte for byte. Nullopt when the page holds markup
// whose end this scan cannot be sure of (an abruptly closed comment, CDATA):
// such a page is parsed as it is.
std::optional<std::string> WithTextCut(std::string_view html);

}  // namespace kurvane
