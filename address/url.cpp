/*
 * Resolves a reference found in a page against an absolute http(s) base as a browser would, and
 * returns the URL it would request. Both texts pass through Cleaned, then ParseAbsolute fills a
 * Parts record. SchemeOf picks the scheme, ParseAuthorityText drops credentials, lowercases the
 * host, converts labels in other scripts through CodePoints, Punycode and Adapt, and normalizes
 * the port, and SetPathAndQuery roots the path. ResolveReference merges the reference into a copy
 * of the base's Parts, and Serialized writes the result, removing dot segments and
 * percent-encoding path and query.
 */
#include "address/url.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace kurvane {

namespace {

constexpr int kPortLimit = 65536;

// Serialized joins these fields with no further checks, so whatever fills them keeps the form
// noted beside each.
struct Parts {
    std::string scheme;  // "http" or "https"
    std::string host;  // lowercased; "[::1]" keeps its brackets
    std::string port;  // empty for the scheme's own
    std::string path;  // starts with "/"
    std::string query;  // with its "?", or empty
};

// Only a is lowercased, so b must already be lowercase; the size check skips lowering a text of
// the wrong length.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return a.size() == b.size() && LowerAscii(a) == b; }

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Browsers trim C0 controls and spaces at both ends and drop tabs and newlines anywhere.
std::string Cleaned(std::string_view reference)
{
    std::size_t begin = 0;
    std::size_t end = reference.size();
    while (begin < end && static_cast<unsigned char>(reference[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(reference[end - 1]) <= 0x20)
        --end;
    std::string out;
    out.reserve(end - begin);
    // Example: " /a\tb\\c " becomes "/ab/c": blanks at the ends go, the tab goes, and the
    // backslash turns into a slash.
    for (std::size_t i = begin; i < end; ++i)
        if (reference[i] != '\t' && reference[i] != '\n' && reference[i] != '\r')
            out += reference[i] == '\\' ? '/' : reference[i];
    return out;
}

// The scheme of "scheme:rest", lowercased; empty when the text has none.
std::string SchemeOf(std::string_view text)
{
    // A scheme starts with a letter and holds letters, digits, "+", "-" and "."; "HTTP:x" gives
    // "http", while "/a:b" and "a b:c" give none.
    if (text.empty() || !IsAlpha(text.front()))
        return {};
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':')
            return LowerAscii(text.substr(0, i));
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return {};
}

bool IsDefaultPort(const std::string& scheme, std::string_view port)
{
    // Compared as text; the caller strips leading zeros first, so "0443" on https counts too.
    return (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
}

// The code points of UTF-8 text; nullopt when it is not valid UTF-8 or holds U+FFFD
// (what a parser leaves for broken bytes: no browser would resolve such a host).
std::optional<std::u32string> CodePoints(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xxxxxxx one, 110xxxxx two, 1110xxxx three, 11110xxx
        // four; a stray continuation byte or 0xF8 and above gives zero and fails.
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size())
            return std::nullopt;
        // 0x7F >> length keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((byte & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (byte & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // The least table refuses overlong forms, such as C0 80 decoding to 0, which is below
        // 0x80; surrogates and values past U+10FFFF are refused too.
        if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFD)
            return std::nullopt;
        out += cp;
        i += static_cast<std::size_t>(length);
    }
    return out;
}

constexpr std::size_t kMaxLabelLength = 63;

// Punycode's bias adaptation with its fixed parameters; the bias it returns sets the digit
// thresholds for the next delta.
int Adapt(std::uint64_t delta, std::uint64_t points, bool first)
{
    constexpr std::uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
    // The first delta of a label is divided by 700 so one large jump does not skew the bias; later
    // ones are halved.
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    // 455 is (36 - 1) * 26 / 2; each division by 35 adds 36 to k.
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
        delta /= kBase - kTmin;
        k += kBase;
    }
    return static_cast<int>(k + (kBase - kTmin + 1) * delta / (delta + kSkew));
}

// One label in its "xn--" form, as browsers send names written in other scripts.
std::optional<std::string> Punycode(const std::u32string& label)
{
    constexpr std::uint64_t kBase = 36, kTmin = 1, kTmax = 26;
    auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
    std::string out;
    // The output starts with the label's ASCII code points in their order, then a "-" only when
    // there is at least one.
    for (char32_t c : label)
        if (c < 0x80)
            out += static_cast<char>(c);
    const std::size_t basic = out.size();
    if (basic > 0)
        out += '-';
    // n is the lowest code point not yet encoded, starting past ASCII; handled counts the code
    // points already placed, and 72 is Punycode's initial bias.
    std::uint64_t n = 0x80, delta = 0, handled = basic;
    int bias = 72;
    while (handled < label.size()) {
        std::uint64_t m = UINT64_MAX;
        for (char32_t c : label)
            if (c >= n && c < m)
                m = c;
        // Delta advances past every insertion position for each code point skipped between n and
        // m.
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : label) {
            if (c < n)
                ++delta;
            if (c != n)
                continue;
            std::uint64_t q = delta;
            // Delta is written as a variable-length base-36 number whose thresholds t are clamped
            // between 1 and 26 around the bias.
            for (std::uint64_t k = kBase;; k += kBase) {
                const std::uint64_t t = k <= static_cast<std::uint64_t>(bias) ? kTmin
                                        : k >= static_cast<std::uint64_t>(bias) + kTmax
                                            ? kTmax
                                            : k - static_cast<std::uint64_t>(bias);
                if (q < t)
                    break;
                out += digit(t + (q - t) % (kBase - t));
                q = (q - t) / (kBase - t);
            }
            out += digit(q);
            bias = Adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    // With the "xn--" prefix the label must still fit in 63 bytes; "bücher" becomes
    // "xn--bcher-kva".
    if (out.size() + 4 > kMaxLabelLength)
        return std::nullopt;
    std::string encoded("xn--");
    encoded += out;
    return encoded;
}

// A host with letters outside ASCII, label by label in its "xn--" form. Only
// ASCII letters are lowercased: the full Unicode mapping is not done here.
std::optional<std::string> AsciiHost(const std::string& host)
{
    std::optional<std::u32string> points = CodePoints(host);
    if (!points)
        return std::nullopt;
    for (char32_t& c : *points)
        if (c == 0x3002 || c == 0xFF0E || c == 0xFF61)
            c = '.';  // the dots of other scripts separate labels too
    std::string out;
    std::u32string label;
    // Running i up to the size flushes the last label; an empty label, as after a trailing dot,
    // adds nothing and keeps its dot.
    for (std::size_t i = 0; i <= points->size(); ++i) {
        if (i < points->size() && (*points)[i] != '.') {
            label += (*points)[i];
            continue;
        }
        // ASCII labels are copied as they stand, since the caller has already lowercased their
        // letters.
        const bool ascii = std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
        if (ascii) {
            for (char32_t c : label)
                out += static_cast<char>(c);
        } else {
            // A label longer than 63 code points cannot fit once encoded, so it fails before
            // Punycode runs.
            const std::optional<std::string> encoded = label.size() > kMaxLabelLength ? std::nullopt : Punycode(label);
            if (!encoded)
                return std::nullopt;
            out += *encoded;
        }
        if (i < points->size())
            out += '.';
        label.clear();
    }
    return out;
}

bool HasForbiddenHostByte(const std::string& host)
{
    for (char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        // ":" and the brackets are not listed, so IPv6 literals such as "[::1]" pass.
        if (byte <= 0x20 || byte == 0x7F || std::string_view(" #%/<>?@\\^|").find(c) != std::string_view::npos)
            return true;
    }
    return false;
}

// "user@host:port" into parts.host and parts.port; false when the host is empty or the port bad.
bool ParseAuthorityText(std::string_view authority, Parts& parts)
{
    // The last "@" ends the credentials, so "a@b@host" leaves "host".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);  // credentials are never sent in the request line
    std::size_t portStart = authority.size();
    const std::size_t close = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // A colon counts as the port separator only after any "]", so the colons inside "[::1]" stay
    // in the host while "[::1]:8080" gives port "8080".
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close))
        portStart = colon;
    parts.host = LowerAscii(authority.substr(0, portStart));
    // A byte at 0x80 or above means a name in another script, which is converted label by label.
    if (std::any_of(parts.host.begin(), parts.host.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        std::optional<std::string> ascii = AsciiHost(parts.host);
        if (!ascii)
            return false;
        parts.host = *ascii;
    }
    if (parts.host.empty() || HasForbiddenHostByte(parts.host))
        return false;
    if (parts.host.front() == '[' && parts.host.back() != ']')
        return false;
    std::string_view port = portStart < authority.size() ? authority.substr(portStart + 1) : std::string_view();
    // Leading zeros go but one digit stays: "0080" becomes "80" and "000" becomes "0".
    while (port.size() > 1 && port.front() == '0')
        port.remove_prefix(1);
    // More than five digits fail, so the value stays within int.
    if (port.size() > 5)
        return false;
    int value = 0;
    for (char c : port) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    if (value >= kPortLimit)
        return false;
    parts.port = port.empty() || IsDefaultPort(parts.scheme, port) ? std::string() : std::string(port);
    return true;
}

// Path and query of "/path?query" (the fragment already gone).
void SetPathAndQuery(std::string_view target, Parts& parts)
{
    const std::size_t question = target.find('?');
    parts.path = std::string(target.substr(0, question));
    parts.query = question == std::string_view::npos ? std::string() : std::string(target.substr(question));
    // A relative or empty path is rooted: "" gives "/" and "a" gives "/a".
    if (parts.path.empty() || parts.path.front() != '/') {
        std::string rooted(1, '/');
        rooted += parts.path;
        parts.path = std::move(rooted);
    }
}

std::optional<Parts> ParseAbsolute(std::string_view url)
{
    Parts parts;
    parts.scheme = SchemeOf(url);
    if (parts.scheme != "http" && parts.scheme != "https")
        return std::nullopt;
    std::string_view rest = url.substr(parts.scheme.size() + 1);
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    rest = rest.substr(0, rest.find('#'));
    const std::size_t authorityEnd = rest.find_first_of("/?");
    if (!ParseAuthorityText(rest.substr(0, authorityEnd), parts))
        return std::nullopt;
    SetPathAndQuery(authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd), parts);
    return parts;
}

bool IsSingleDot(std::string_view segment) { return segment == "." || EqualsIgnoreCase(segment, "%2e"); }

bool IsDoubleDot(std::string_view segment)
{
    return segment == ".." || EqualsIgnoreCase(segment, ".%2e") || EqualsIgnoreCase(segment, "%2e.") ||
           EqualsIgnoreCase(segment, "%2e%2e");
}

// Bytes a browser percent-encodes before sending: controls, space, a few
// punctuation marks, and every byte outside ASCII (the UTF-8 of the text).
std::string Encoded(std::string_view text, bool inPath)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool pathOnly = c == '`' || c == '{' || c == '}';
        // Example: "a b" gives "a%20b" and "é", bytes C3 A9, gives "%C3%A9"; "%" itself is kept,
        // so text that is already encoded is not encoded twice.
        if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '<' || c == '>' || (inPath && pathOnly)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

std::string Serialized(const Parts& parts)
{
    std::string url = parts.scheme + "://" + parts.host;
    if (!parts.port.empty())
        url += ":" + parts.port;
    // Dot segments are removed before encoding, so "%2e" segments still count as dots.
    return url + Encoded(WithoutDotSegments(parts.path), true) + Encoded(parts.query, false);
}

}  // namespace

std::string WithoutDotSegments(std::string_view target)
{
    const std::size_t query = target.find('?');
    const std::string_view path = target.substr(0, query);
    std::vector<std::string_view> kept;
    // Parsing starts after the first byte, which is taken to be the leading "/".
    std::size_t start = 1;  // after the leading "/"
    bool endsInDirectory = false;
    // The <= lets the empty segment after a final "/" be read, so "/a/" keeps its trailing slash.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        const bool last = slash == std::string_view::npos;
        endsInDirectory = false;
        // ".." drops the last kept segment and stops at the root; as the last segment it leaves
        // the path ending in "/", so "/a/b/.." gives "/a/".
        if (IsDoubleDot(segment)) {
            if (!kept.empty())
                kept.pop_back();
            endsInDirectory = last;
        } else if (IsSingleDot(segment)) {
            endsInDirectory = last;
        } else {
            kept.push_back(segment);
        }
        if (last)
            break;
        start = slash + 1;
    }
    std::string out;
    for (std::string_view segment : kept) {
        out += '/';
        out += segment;
    }
    // Example: "/a/./b/../c?q" keeps a and c and gives "/a/c?q"; when nothing is kept the result
    // is "/".
    if (out.empty() || endsInDirectory)
        out += "/";
    return out + std::string(query == std::string_view::npos ? std::string_view() : target.substr(query));
}

std::optional<std::string> ResolveReference(std::string_view base, std::string_view reference)
{
    // A base that is not an absolute http(s) URL gives nullopt, whatever the reference.
    const std::optional<Parts> baseParts = ParseAbsolute(Cleaned(base));
    if (!baseParts)
        return std::nullopt;
    std::string ref = Cleaned(reference);
    // std::min turns a missing "#" into the text's own size, so erase then removes nothing.
    ref.erase(std::min(ref.find('#'), ref.size()));
    const std::string scheme = SchemeOf(ref);
    if (!scheme.empty()) {
        // data:, javascript:, mailto: and every other scheme are refused.
        if (scheme != "http" && scheme != "https")
            return std::nullopt;
        std::string_view rest = std::string_view(ref).substr(scheme.size() + 1);
        // "http:x" on an http page is relative; with slashes, or another scheme, it names a host.
        if (scheme != baseParts->scheme || (!rest.empty() && rest.front() == '/')) {
            const std::optional<Parts> parts = ParseAbsolute(ref);
            return parts ? std::optional<std::string>(Serialized(*parts)) : std::nullopt;
        }
        // "http:img.gif" on an http page goes on as the relative "img.gif".
        ref = std::string(rest);
    }
    Parts parts = *baseParts;
    if (ref.rfind("//", 0) == 0) {
        const std::optional<Parts> absolute = ParseAbsolute(parts.scheme + ":" + ref);
        return absolute ? std::optional<std::string>(Serialized(*absolute)) : std::nullopt;
    }
    if (ref.empty())
        return Serialized(parts);
    if (ref.front() == '/') {
        // An absolute path replaces both the path and the query of the base.
        SetPathAndQuery(ref, parts);
    } else if (ref.front() == '?') {
        // A query-only reference keeps the base path and replaces only the query.
        parts.query = ref;
    } else {
        // Example: base path "/a/b.html" and "../c.gif" give "/a/../c.gif", which Serialized turns
        // into "/c.gif".
        const std::string directory = parts.path.substr(0, parts.path.rfind('/') + 1);
        SetPathAndQuery(directory + ref, parts);
    }
    return Serialized(parts);
}

}  // namespace kurvane
