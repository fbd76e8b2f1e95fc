#include "address/command_address.h"

#include <arpa/inet.h>

#include "base/bytes.h"
#include "address/url.h"

namespace kurvane {

namespace {

constexpr int kPortLimit = 65536;

// The port a URL may leave unwritten; the --port value never counts here, so an http Authority on
// 8080 is written with ":8080".
int StandardPort(Scheme scheme) { return scheme == Scheme::Https ? kHttpsPort : kStandardHttpPort; }

const char* SchemeText(Scheme scheme) { return scheme == Scheme::Https ? "https" : "http"; }

// Digits only, 1 to 65535; nullopt otherwise.
std::optional<int> PortNumber(std::string_view digits)
{
    // Five digits at most keep the running value below 100000, so the int cannot overflow; leading
    // zeros count toward the five, so "080" gives 80 but "000080" is refused.
    if (digits.empty() || digits.size() > 5)
        return std::nullopt;
    int port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    // Zero is refused here, and 65536 to 99999 by the limit.
    if (port <= 0 || port >= kPortLimit)
        return std::nullopt;
    return port;
}

bool IsIpv6(const std::string& text)
{
    unsigned char address[16];
    // inet_pton returns 1 only for a valid IPv6 text; the decoded bytes are not used.
    return inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// "https://host:8443" of an absolute URL.
std::string_view Origin(std::string_view url)
{
    const std::size_t hostStart = url.find("://");
    const std::size_t slash = url.find('/', hostStart == std::string_view::npos ? 0 : hostStart + 3);
    return url.substr(0, slash);
}

}  // namespace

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

std::optional<Authority> ParseAuthority(std::string_view text, Scheme scheme, int httpPort)
{
    Authority authority;
    std::string_view rest;
    // A bracketed host: "[::1]:8080" gives host "::1", hostText "[::1]" and rest ":8080"; other
    // text after "]", as in "[::1]x", fails below.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        authority.host = std::string(text.substr(1, close - 1));
        if (!IsIpv6(authority.host))
            return std::nullopt;
        authority.hostText = std::string(text.substr(0, close + 1));
        rest = text.substr(close + 1);
    } else {
        const std::size_t colon = text.find(':');
        authority.host = std::string(text.substr(0, colon));
        authority.hostText = authority.host;
        // Everything from the first colon is the port text, so "h:1:2" leaves ":1:2", which fails
        // the digit check.
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (authority.host.empty())
        return std::nullopt;
    // An https address with no port takes 443 whatever httpPort is.
    authority.port = scheme == Scheme::Https ? kHttpsPort : httpPort;
    if (rest.empty())
        return authority;
    if (rest.front() != ':')
        return std::nullopt;
    const std::optional<int> port = PortNumber(rest.substr(1));
    if (!port)
        return std::nullopt;
    authority.port = *port;
    return authority;
}

std::string HostLine(const Authority& authority, Scheme scheme)
{
    return authority.port == StandardPort(scheme) ? authority.hostText
                                                  : authority.hostText + ":" + std::to_string(authority.port);
}

std::string AbsoluteUrl(Scheme scheme, const Authority& authority, const std::string& path)
{
    return std::string(SchemeText(scheme)) + "://" + HostLine(authority, scheme) + path;
}

std::string ResolveLocation(const std::string& base, std::string_view location)
{
    std::string_view ref = location;
    while (!ref.empty() && (ref.front() == ' ' || ref.front() == '\t'))
        ref.remove_prefix(1);
    ref = ref.substr(0, ref.find('#'));
    // An absolute target keeps its text, with the scheme prefix written in lowercase.
    if (StartsWithIgnoreCase(ref, "https://"))
        return "https://" + std::string(ref.substr(8));
    if (StartsWithIgnoreCase(ref, "http://"))
        return "http://" + std::string(ref.substr(7));
    if (ref.substr(0, 2) == "//")
        return base.substr(0, base.find(':') + 1) + std::string(ref);
    const std::string origin(Origin(base));
    const std::string basePath = PathOfUrl(base);
    if (ref.empty())
        return origin + basePath;
    if (ref.front() == '/')
        return origin + WithoutDotSegments(ref);
    // The base's query is dropped before a query-only or relative target is applied.
    const std::string_view pathOnly = std::string_view(basePath).substr(0, basePath.find('?'));
    if (ref.front() == '?')
        return origin + std::string(pathOnly) + std::string(ref);
    const std::string_view directory = pathOnly.substr(0, pathOnly.rfind('/') + 1);
    return origin + WithoutDotSegments(std::string(directory) + std::string(ref));
}

std::string PathOfUrl(const std::string& url)
{
    const std::size_t origin = Origin(url).size();
    // A url whose origin spans all of it has no path, so "/" is returned.
    return origin < url.size() ? url.substr(origin) : "/";
}

}  // namespace kurvane
