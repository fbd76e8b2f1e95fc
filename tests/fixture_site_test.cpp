// The fixture site held against the finder and the decoder: what the finder
// asks for on its page is exactly what a browser requests, and every framing
// the site serves decodes back to the plain bodies.
#include "support/fixture_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>

#include "http/message/body_decoder.h"
#include "page/requisite_finder.h"

namespace kurvane {
namespace {

namespace site = test::fixture_site;

const std::string kOrigin = "http://127.0.0.1:8080";

std::string PathOf(const std::string& url)
{
    return url.starts_with(kOrigin) ? url.substr(kOrigin.size()) : url;  // another origin shows as a mismatch
}

std::string Joined(const std::set<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths)
        text += "\n  " + path;
    return text;
}

// Drives the finder as a fetcher does: each requisite is fetched from the site
// and its body handed back; what the site answers with 404 is reported failed.
std::vector<std::string> RequestedPaths(RequisiteFinder& finder)
{
    std::vector<std::string> paths{std::string(site::kPagePath)};
    const site::Resource* page = site::Find(site::kPagePath);
    std::deque<Requisite> queue;
    for (Requisite& r : finder.Page(kOrigin + paths.front(), page->body))
        queue.push_back(std::move(r));
    while (!queue.empty()) {
        const Requisite r = queue.front();
        queue.pop_front();
        paths.push_back(PathOf(r.url));
        const site::Resource* resource = site::Find(paths.back());
        const bool ok = resource && resource->status == 200;
        for (Requisite& more : ok ? finder.Fetched(r.url, resource->body) : finder.Failed(r.url))
            queue.push_back(std::move(more));
    }
    return paths;
}

TEST(FixtureSite, FinderAsksForExactlyWhatABrowserRequests)
{
    RequisiteFinder finder;
    const std::vector<std::string> requested = RequestedPaths(finder);
    EXPECT_FALSE(finder.Waiting());
    EXPECT_FALSE(finder.LimitReached());

    std::map<std::string, int> times;
    for (const std::string& path : requested)
        ++times[path];
    for (const auto& [path, count] : times)
        EXPECT_EQ(count, 1) << path;

    const std::set<std::string> expected = site::ExpectedPaths();
    const std::set<std::string> got(requested.begin(), requested.end());
    std::set<std::string> missing;
    std::set<std::string> unexpected;
    std::ranges::set_difference(expected, got, std::inserter(missing, missing.end()));
    std::ranges::set_difference(got, expected, std::inserter(unexpected, unexpected.end()));
    EXPECT_TRUE(missing.empty()) << "not requested:" << Joined(missing);
    EXPECT_TRUE(unexpected.empty()) << "requested, but a browser does not:" << Joined(unexpected);
}

TEST(FixtureSite, TrapsAreServedButNotExpectedAndBodySizesDiffer)
{
    const std::set<std::string> expected = site::ExpectedPaths();
    for (const std::string& trap : site::TrapPaths()) {
        EXPECT_FALSE(expected.contains(trap)) << trap;
        ASSERT_NE(site::Find(trap), nullptr) << trap;
        EXPECT_EQ(site::Find(trap)->status, 200) << trap;
    }
    // Byte counts tell which resource was fetched only if no two bodies have the same size.
    std::map<std::size_t, std::string> bySize;
    for (const std::string& path : expected) {
        ASSERT_NE(site::Find(path), nullptr) << path;
        const auto [other, fresh] = bySize.emplace(site::Find(path)->body.size(), path);
        EXPECT_TRUE(fresh) << path << " is as large as " << other->second;
    }
    EXPECT_EQ(site::Find("/site/a/css/missing.css")->status, 404);
}

struct Decoded {
    BodyDecoderState state;
    std::string body;
    int status = 0;
    std::string transferEncoding;
    std::string contentEncoding;
};

// The reply written to the loopback, fed to the decoder piece by piece as it would arrive.
Decoded DecodeReply(const std::string& path, site::Framing framing)
{
    Decoded decoded{};
    BodyDecoder decoder([&](std::string_view bytes) { decoded.body.append(bytes); });
    for (const std::string& piece : site::ReplyTo("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", framing).chunks)
        decoder.Feed(piece);
    decoder.Finish();
    decoded.state = decoder.State();
    decoded.status = decoder.Head().Status();
    decoded.transferEncoding = decoder.Head().Field("Transfer-Encoding");
    decoded.contentEncoding = decoder.Head().Field("Content-Encoding");
    return decoded;
}

TEST(FixtureSite, EveryFramingDecodesBackToThePlainBodies)
{
    for (site::Framing framing : site::kFramings) {
        SCOPED_TRACE(site::FramingName(framing));
        std::set<std::string> codings;
        for (const site::Resource& resource : site::Resources()) {
            SCOPED_TRACE(resource.path);
            const Decoded decoded = DecodeReply(resource.path, framing);
            EXPECT_EQ(decoded.state, BodyDecoderState::Complete);
            EXPECT_EQ(decoded.status, resource.status);
            EXPECT_TRUE(decoded.body == resource.body) << decoded.body.size() << " bytes, not " << resource.body.size();
            const bool chunked = framing == site::Framing::Http11Chunked || framing == site::Framing::Http11KeptAlive;
            EXPECT_EQ(decoded.transferEncoding, chunked ? "chunked" : "");
            codings.insert(decoded.contentEncoding);
        }
        if (framing == site::Framing::Http11Chunked || framing == site::Framing::Http11KeptAlive)
            EXPECT_EQ(codings, (std::set<std::string>{"", "gzip", "deflate", "br"}));
        else
            EXPECT_EQ(codings, (std::set<std::string>{""}));

        const Decoded unknown = DecodeReply("/no/such/path", framing);
        EXPECT_EQ(unknown.state, BodyDecoderState::Complete);
        EXPECT_EQ(unknown.status, 404);
        EXPECT_EQ(unknown.body, site::Find("/site/a/css/missing.css")->body);
    }
}

}  // namespace
}  // namespace kurvane
