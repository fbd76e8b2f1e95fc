// The command's addresses: host and port, IPv6 literals, the host line, and
// redirect targets resolved against the page that sent them.
#include <gtest/gtest.h>

#include "address/origin.h"
#include "address/url.h"

namespace kurvane {
namespace {

// Each case parses one typed authority with 8080 as the port for when none is written. The host
// line leaves the port out only when it is the scheme's own: "server:80" over Http gives "server",
// but over Https it keeps ":80". A host keeps its letter case, so "Server" gives "Server:8080".
TEST(CommandAddress, AuthoritiesAndTheirHostLines)
{
    // A null host marks text that ParseAuthority must reject; port and hostLine are then never
    // read.
    struct Case {
        const char* text;
        Scheme scheme;
        const char* host;  // nullptr: malformed
        int port;
        const char* hostLine;
    };
    // The rejected texts cover an empty host, ports outside 1..65535 ("0", "-1", "99999"), an
    // empty or non-digit port, an unclosed bracket, text after the closing bracket, and a
    // bracketed name that is no IPv6 literal. Brackets are taken off the host ("::1") but kept on
    // the host line ("[::1]").
    const Case cases[] = {
        {"Server", Scheme::Http, "Server", 8080, "Server:8080"},  // no port: --port
        {"server:80", Scheme::Http, "server", 80, "server"},
        {"server:8080", Scheme::Http, "server", 8080, "server:8080"},
        {"server", Scheme::Https, "server", 443, "server"},
        {"server:8443", Scheme::Https, "server", 8443, "server:8443"},
        {"server:80", Scheme::Https, "server", 80, "server:80"},
        {"[::1]", Scheme::Https, "::1", 443, "[::1]"},
        {"[::1]:8080", Scheme::Http, "::1", 8080, "[::1]:8080"},
        {"server:65535", Scheme::Http, "server", 65535, "server:65535"},
        {"", Scheme::Http, nullptr, 0, ""},
        {":80", Scheme::Http, nullptr, 0, ""},
        {"server:99999", Scheme::Http, nullptr, 0, ""},
        {"server:0", Scheme::Http, nullptr, 0, ""},
        {"server:", Scheme::Http, nullptr, 0, ""},
        {"server:8o", Scheme::Http, nullptr, 0, ""},
        {"server:-1", Scheme::Http, nullptr, 0, ""},
        {"[::1", Scheme::Http, nullptr, 0, ""},
        {"[::1]x", Scheme::Http, nullptr, 0, ""},
        {"[example]:80", Scheme::Http, nullptr, 0, ""},
        {"[]", Scheme::Http, nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Origin> origin = ParseAuthority(c.text, c.scheme, 8080);
        // ASSERT rather than EXPECT, so that a wrong accept ends the test before an empty optional
        // is dereferenced.
        ASSERT_EQ(origin.has_value(), c.host != nullptr);
        if (!origin)
            continue;
        EXPECT_EQ(origin->host, c.host);
        EXPECT_EQ(origin->port, c.port);
        EXPECT_EQ(origin->HostLine(), c.hostLine);
    }
}

TEST(CommandAddress, SchemesInAnyLetterCase)
{
    const std::tuple<const char*, Scheme, const char*> cases[] = {
        {"https://a/b", Scheme::Https, "a/b"}, {"HTTPS://a", Scheme::Https, "a"},    {"hTtP://a", Scheme::Http, "a"},
        {"a/b", Scheme::Http, "a/b"},          {"ftp://a", Scheme::Http, "ftp://a"},
    };
    for (const auto& [typed, scheme, rest] : cases) {
        std::string address = typed;
        EXPECT_EQ(TakeScheme(address), scheme) << typed;
        EXPECT_EQ(address, rest);
    }
}

// A Location is resolved as any reference is (address/url.h): its host
// lowercased, dot segments taken out, blanks percent-encoded.
TEST(CommandAddress, LocationsResolveAgainstTheResponsesUrl)
{
    // The base has a port, a directory and a query, so each case shows what a reference keeps.
    // "?r=2" keeps the whole path, while "x.html" replaces only the last segment.
    const std::string base = "https://host:8443/dir/page.html?q=1";
    const std::pair<const char*, const char*> cases[] = {
        {"http://other/x", "http://other/x"},
        {"HTTPS://Other:1/x", "https://other:1/x"},
        {"//other/x", "https://other/x"},
        {"/x", "https://host:8443/x"},
        {"x.html", "https://host:8443/dir/x.html"},
        {"sub/", "https://host:8443/dir/sub/"},
        {"../x", "https://host:8443/x"},
        {"../../../x", "https://host:8443/x"},
        {"./", "https://host:8443/dir/"},
        {"/a/./b/../c?d=../e", "https://host:8443/a/c?d=../e"},
        {"?r=2", "https://host:8443/dir/page.html?r=2"},
        {"x#frag", "https://host:8443/dir/x"},
        {"  /spaced", "https://host:8443/spaced"},
        {"/a b", "https://host:8443/a%20b"},
    };
    // "../../../x" stops at the root rather than failing. The fragment is dropped, leading blanks
    // are trimmed, and "../" inside the query is left as it is.
    for (const auto& [location, resolved] : cases)
        EXPECT_EQ(ResolveReference(base, location), resolved) << location;
    // A base with no path resolves as if its path were "/".
    EXPECT_EQ(ResolveReference("http://host", "x"), "http://host/x");
}

// Unlike ResolveReference, Key keeps the host's case ("Host") and always writes the port: 443 for
// https, the default 8080 for http with none. An empty path becomes "/", with any query after it.
TEST(CommandAddress, UrlsSplitIntoOriginAndTarget)
{
    struct Case {
        const char* url;
        const char* origin;  // nullptr: not an http(s) URL the command fetches
        const char* path;
    };
    const Case cases[] = {
        {"http://host", "http://host:8080", "/"},  // no port: --port
        {"http://[::1]:80/a?b", "http://[::1]:80", "/a?b"},
        {"HTTPS://Host/x", "https://Host:443", "/x"},
        {"https://host?q", "https://host:443", "/?q"},
        {"ftp://host/", nullptr, ""},
        {"http://host:0/", nullptr, ""},
        {"http:///x", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A null origin covers a scheme other than http(s), port 0 and an empty host.
        const std::optional<UrlTarget> target = SplitUrl(c.url, 8080);
        ASSERT_EQ(target.has_value(), c.origin != nullptr);
        if (!target)
            continue;
        EXPECT_EQ(target->origin.Key(), c.origin);
        EXPECT_EQ(target->path, c.path);
    }
}

}  // namespace
}  // namespace kurvane
