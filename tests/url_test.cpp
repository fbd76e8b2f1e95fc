// References of a page resolved as a browser resolves them before fetching.
#include "address/url.h"

#include <gtest/gtest.h>

namespace kurvane {
namespace {

TEST(Url, ReferencesResolveAgainstTheBase)
{
    // The base has an upper-case host, the default port 443, a query and a fragment. Every result
    // has a lower-case host, drops the default port and never keeps the base's fragment.
    const std::string base = "https://Host.example:443/dir/sub/page.html?q=1#top";
    struct Case {
        const char* reference;
        const char* resolved;
    } const cases[] = {
        {"x.png", "https://host.example/dir/sub/x.png"},
        {"./x.png", "https://host.example/dir/sub/x.png"},
        {"../x.png", "https://host.example/dir/x.png"},
        {"../../../../x.png", "https://host.example/x.png"},
        {"a/./b/../c.png", "https://host.example/dir/sub/a/c.png"},
        {"..", "https://host.example/dir/"},
        {".", "https://host.example/dir/sub/"},
        {"%2e%2E/x", "https://host.example/dir/x"},
        {"/abs/x.css?v=2", "https://host.example/abs/x.css?v=2"},
        {"/a/../../b", "https://host.example/b"},
        {"?v=3", "https://host.example/dir/sub/page.html?v=3"},
        {"", "https://host.example/dir/sub/page.html?q=1"},
        {"#frag", "https://host.example/dir/sub/page.html?q=1"},
        {"x.png#frag", "https://host.example/dir/sub/x.png"},
        {"x.png?a=../b#c", "https://host.example/dir/sub/x.png?a=../b"},
        {"//cdn.Example/lib.js", "https://cdn.example/lib.js"},
        {"//cdn.example", "https://cdn.example/"},
        {"http://Other:80/x", "http://other/x"},
        {"HTTP://other:8080", "http://other:8080/"},
        {"https://u:p@other/x", "https://other/x"},
        {"https:x.png", "https://host.example/dir/sub/x.png"},
        {"http:other/x", "http://other/x"},
        {"  \tx y.png\n ", "https://host.example/dir/sub/x%20y.png"},
        {"im\nage.png", "https://host.example/dir/sub/image.png"},
        {"\\back\\slash.png", "https://host.example/back/slash.png"},
        {"caf\xc3\xa9.png?\xc3\xa9=\"1\"", "https://host.example/dir/sub/caf%C3%A9.png?%C3%A9=%221%22"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"//B\xc3\xbc" "cher.example/x", "https://xn--bcher-kva.example/x"},
        {"http://\xe4\xbe\x8b\xe3\x81\x88\xe3\x80\x82\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88/",
         "http://xn--r8jz45g.xn--zckzah/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        // Each reference is resolved against the same base and must yield a value.
        const std::optional<std::string> resolved = ResolveReference(base, c.reference);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(*resolved, c.resolved);
    }
}

TEST(Url, ReferencesABrowserWouldNotFetchOverHttpAreRejected)
{
    // Rejected: schemes other than http and https (case and leading spaces ignored), an empty
    // host, a port above 65535 or not numeric, a space in the host, and hosts with invalid or
    // control bytes.
    const char* const rejected[] = {
        "data:image/png;base64,AAAA",
        "javascript:void(0)",
        " JavaScript:alert(1)",
        "mailto:a@b",
        "ftp://x/y",
        "about:blank",
        "http://",
        "http://host:99999/",
        "http://host:x/",
        "//",
        "http://ho st/",
        "http://a\xef\xbf\xbd.test/",
        "http://a\xfc.test/",
        "http://a\x01b/",
    };
    for (const char* reference : rejected)
        EXPECT_EQ(ResolveReference("http://host/page", reference), std::nullopt) << reference;
    // A base that is not http or https gives no result, even for a plain relative reference.
    EXPECT_EQ(ResolveReference("file:///tmp/x.html", "a.png"), std::nullopt);
    // A base with no path resolves as if its path were "/", so "x" becomes /x.
    EXPECT_EQ(ResolveReference("http://host", "x"), "http://host/x");
}

}  // namespace
}  // namespace kurvane
