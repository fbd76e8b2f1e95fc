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

// A document as UTF-8 for the HTML parser, which reads nothing else: decoded
// from the character set its Content-Type names, else the one a <meta> in its
// first 1024 bytes names (Shift_JIS, EUC-JP, ISO-2022-JP, windows-1252, ...).
// A page that names UTF-8, names none, or names one this system cannot decode
// is handed on as it is. Bytes that do not decode become U+FFFD, as in a browser.
std::string DocumentInUtf8(std::string bytes, std::string_view contentType);

}  // namespace kurvane
