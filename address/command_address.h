// The addresses kurvane-measure accepts beyond the window's: http:// and
// https:// in any letter case, a port in the address, IPv6 literals in
// brackets, and redirect targets resolved against the page they came from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kurvane {

enum class Scheme { Http, Https };

inline constexpr int kHttpsPort = 443;
inline constexpr int kStandardHttpPort = 80;

// Removes a leading "http://" or "https://" (any letter case); plain HTTP when there is none.
Scheme TakeScheme(std::string& address);

struct Authority {
    std::string host;  // for the lookup, SNI and the certificate check: "::1", "Example.org"
    std::string hostText;  // as written in a URL: "[::1]", "Example.org"
    int port = kStandardHttpPort;
};

// Host and port of a "host", "host:port" or "[v6]:port" text. An http address
// without a port goes to httpPort (the --port value). Nullopt when malformed:
// no host, a port that is not 1 to 65535, an unclosed or invalid bracket.
std::optional<Authority> ParseAuthority(std::string_view text, Scheme scheme, int httpPort);

// The host line's text: the port is written whenever it is not the scheme's own.
std::string HostLine(const Authority& authority, Scheme scheme);

// "https://host:8443/path"; the port only when it is not the scheme's own.
std::string AbsoluteUrl(Scheme scheme, const Authority& authority, const std::string& path);

// A Location field resolved against the absolute URL of the response that carried it.
std::string ResolveLocation(const std::string& base, std::string_view location);

// The path of an absolute URL, "/" when it has none.
std::string PathOfUrl(const std::string& url);

}  // namespace kurvane
