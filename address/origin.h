// Where a fetch goes: scheme, host and port. The command's addresses carry
// more than the window's: http:// and https:// in any letter case, a port in
// the address, IPv6 literals in brackets.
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

struct Origin {
    Scheme scheme = Scheme::Http;
    std::string host;  // for the lookup, SNI and the certificate check: "::1", "Example.org"
    std::string hostText;  // as written in a URL: "[::1]", "Example.org"
    int port = kStandardHttpPort;

    // The host line's text: the port is written whenever it is not the scheme's own.
    std::string HostLine() const;
    // "https://host:8443"; the port only when it is not the scheme's own.
    std::string Text() const;
    // "https://host:8443" always with the port: what connections are kept under.
    std::string Key() const;
    bool operator==(const Origin&) const = default;
};

// A port written as digits alone, 1 to 65535; nullopt otherwise.
std::optional<int> PortNumber(std::string_view digits);

// Host and port of a "host", "host:port" or "[v6]:port" text. An http address
// without a port goes to httpPort (the --port value). Nullopt when malformed:
// no host, a port that is not 1 to 65535, an unclosed or invalid bracket.
std::optional<Origin> ParseAuthority(std::string_view text, Scheme scheme, int httpPort);

// An absolute http(s) URL split into its origin and its target (path and query,
// "/" when it has none); an http URL without a port goes to httpPort.
struct UrlTarget {
    Origin origin;
    std::string path;
};
std::optional<UrlTarget> SplitUrl(std::string_view url, int httpPort);

}  // namespace kurvane
