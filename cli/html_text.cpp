/*
 * Escapes text for the HTML report and writes shares as percentages. HtmlEscape walks UTF-8 byte
 * by byte: it copies each well-formed multibyte sequence whole, writes the five markup characters
 * as references and replaces undecodable bytes and stray control characters. HtmlBytes first turns
 * locale bytes into UTF-8 the way the JSON output does.
 */
#include "cli/html_text.h"

#include "base/charset.h"
#include "cli/json_parts.h"

namespace kurvane {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

const char* Reference(char c)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    default:
        return nullptr;
    }
}

}  // namespace

std::string HtmlEscape(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x80) {
            // A length of 0 means no well-formed sequence starts here: that one byte is replaced
            // and skipped, so the next byte is tried on its own.
            const std::size_t length = Utf8SequenceAt(utf8, i);
            out += length ? std::string(utf8.substr(i, length)) : std::string(kReplacement);
            i += length ? length : 1;
            continue;
        }
        if (const char* reference = Reference(static_cast<char>(c)))
            out += reference;
        else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
            out += kReplacement;
        else
            out += static_cast<char>(c);
        ++i;
    }
    return out;
}

std::string HtmlBytes(std::string_view bytes, const std::string& converter)
{
    return HtmlEscape(AsUtf8(bytes, converter));
}

std::string ShareText(const Amount& part, const Amount& whole, std::string_view decimalSeparator)
{
    // A zero or negative whole would divide by zero or give a meaningless share.
    if (whole <= Amount(0))
        return "0%";
    // Tenths of a percent, half up.
    const Amount tenths = (part * Amount(2000) + whole) / (whole * Amount(2));
    // Adding whole before dividing by twice whole rounds half up: part 1 of whole 8 gives (2000 +
    // 8) / 16 = 125 tenths, written as 12.5%.
    return FormatAmount(tenths * Amount(1000), decimalSeparator) + "%";
}

}  // namespace kurvane
