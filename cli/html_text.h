// Text for the HTML report: everything that came from a page or a server
// (URLs, header values, content types, addresses) goes through HtmlBytes, so
// that none of it can close an element, open a script or break an attribute.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "charges/arithmetic.h"

namespace kurvane {

// UTF-8 text with & < > " ' written as character references; bytes that are
// not UTF-8 and control characters other than tab and line feed become U+FFFD.
std::string HtmlEscape(std::string_view utf8);

// Bytes in the locale's character set (converter), read as the JSON output
// reads them, then escaped.
std::string HtmlBytes(std::string_view bytes, const std::string& converter);

// part of whole as a percentage with one decimal ("12.3%"), half up; "0%" of nothing.
std::string ShareText(const Amount& part, const Amount& whole, std::string_view decimalSeparator);

}  // namespace kurvane
