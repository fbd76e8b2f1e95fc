/*
 * Parses the command's addresses into an Origin that carries the scheme, the host for lookup, the
 * host as written in URLs, and the port, and writes origins back as host lines, URL prefixes and
 * connection keys. SplitUrl handles a whole absolute URL: it demands an http or https prefix and
 * strips it with TakeScheme. It then hands the text before the first "/" or "?" to ParseAuthority
 * and keeps the rest as the request target. Text and HostLine omit the scheme's own port while Key
 * always writes it, so each origin has one key however its address was written.
 */
#include "address/origin.h"

#include <arpa/inet.h>

#include "base/bytes.h"

namespace kurvane {

namespace {

constexpr int kPortLimit = 65536;

int StandardPort(Scheme scheme) { return scheme == Scheme::Https ? kHttpsPort : kStandardHttpPort; }

const char* SchemeText(Scheme scheme) { return scheme == Scheme::Https ? "https" : "http"; }

bool IsIpv6(const std::string& text)
{
    unsigned char address[16];
    return inet_pton(AF_INET6, text.c_str(), address) == 1;
}

}  // namespace

// Five digits at most keep the value below 100000, so the int cannot overflow; leading zeros count
// toward them.
std::optional<int> PortNumber(std::string_view digits)
{
    if (digits.empty() || digits.size() > 5)
        return std::nullopt;
    int port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    // Zero is refused, and so are 65536 to 99999.
    if (port <= 0 || port >= kPortLimit)
        return std::nullopt;
    return port;
}

Scheme TakeScheme(std::string& address)
{
    if (StartsWithIgnoreCase(address, "https://")) {
        address.erase(0, 8);
        return Scheme::Https;
    }
    if (StartsWithIgnoreCase(address, "http://"))
        address.erase(0, 7);
    return Scheme::Http;
}

std::string Origin::HostLine() const
{
    return port == StandardPort(scheme) ? hostText : hostText + ":" + std::to_string(port);
}

std::string Origin::Text() const { return std::string(SchemeText(scheme)) + "://" + HostLine(); }

std::string Origin::Key() const
{
    return std::string(SchemeText(scheme)) + "://" + hostText + ":" + std::to_string(port);
}

std::optional<Origin> ParseAuthority(std::string_view text, Scheme scheme, int httpPort)
{
    Origin origin;
    origin.scheme = scheme;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        origin.host = std::string(text.substr(1, close - 1));
        if (!IsIpv6(origin.host))
            return std::nullopt;
        origin.hostText = std::string(text.substr(0, close + 1));
        rest = text.substr(close + 1);
    } else {
        const std::size_t colon = text.find(':');
        origin.host = std::string(text.substr(0, colon));
        origin.hostText = origin.host;
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (origin.host.empty())
        return std::nullopt;
    // An https address ignores httpPort and takes 443 when no port is written.
    origin.port = scheme == Scheme::Https ? kHttpsPort : httpPort;
    if (rest.empty())
        return origin;
    if (rest.front() != ':')
        return std::nullopt;
    const std::optional<int> port = PortNumber(rest.substr(1));
    if (!port)
        return std::nullopt;
    origin.port = *port;
    return origin;
}

std::optional<UrlTarget> SplitUrl(std::string_view url, int httpPort)
{
    std::string rest(url);
    // Unlike TakeScheme alone, which defaults to plain HTTP, this refuses a text without a scheme
    // prefix.
    const bool named = StartsWithIgnoreCase(rest, "http://") || StartsWithIgnoreCase(rest, "https://");
    if (!named)
        return std::nullopt;
    const Scheme scheme = TakeScheme(rest);
    const std::size_t slash = rest.find_first_of("/?");
    std::optional<Origin> origin = ParseAuthority(std::string_view(rest).substr(0, slash), scheme, httpPort);
    if (!origin)
        return std::nullopt;
    std::string path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    // A query right after the host gets a "/" in front, so the target still starts with a path.
    if (path.front() == '?')
        path.insert(0, 1, '/');
    return UrlTarget{std::move(*origin), std::move(path)};
}

}  // namespace kurvane
