// Whole runs with images on, through the loopback server: which requests the
// page's IMG tags lead to, in which order, and what the report then counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "measurement/window_measurement.h"
#include "resources/texts.h"
#include "support/fake_sockets.h"
#include "support/loopback_server.h"
#include "support/measure_command.h"
#include "support/recording_observer.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::FakeSockets;
using test::LoopbackServer;
using test::Reply;

// Begins with the GIF89a signature and also holds an img tag, so a test can show image data is
// never scanned for more images.
const std::string kGif = "GIF89a\x01\x00\x01\x00 <img src=\"inside-an-image.gif\">"s;

// A server holding the given paths; anything else is answered with a 404 page.
LoopbackServer::Responder Site(std::map<std::string, std::string> files)
{
    // Replies in HTTP/1.0 with the file chosen by the request's path.
    return [files = std::move(files)](const std::string& request) {
        const auto found = files.find(LoopbackServer::PathOf(request));
        // Unknown paths get a 404 page that the run still fetches and counts, as missing.gif
        // shows.
        if (found == files.end())
            return Reply::Body("HTTP/1.0 404 Not Found\r\n\r\n<html>no such file</html>");
        return Reply::Body("HTTP/1.0 200 OK\r\n\r\n" + found->second);
    };
}

std::string Request(const std::string& path, const std::string& hostAndPort)
{
    // The request the run is expected to send: an HTTP/1.0 GET with a Host line naming host and
    // port.
    return "GET " + path + " HTTP/1.0\r\nHost: " + hostAndPort + "\r\n\r\n";
}

class ImagesRunTest : public ::testing::Test {
protected:
    // The other two setting texts stay the same for every test; the port is the server's, and it
    // is also used for image references that name no port.
    RunOutcome Measure(const LoopbackServer& server, const std::string& address, bool images = true)
    {
        const Settings input{address, "128", "0.3", server.PortText(), images};
        return run.Run(input, observer);
    }

    // Every host name leads to the loopback server, except those meant to be unknown.
    void ResolveNamesToLoopback()
    {
        // Names holding ".invalid" fail to resolve; every other name leads to the loopback
        // address.
        sockets.names = [](const std::string& name) -> std::optional<std::uint32_t> {
            if (name.find(".invalid") != std::string::npos)
                return std::nullopt;
            return test::Loopback();
        };
    }

    test::TemplateDir dir;
    FakeSockets sockets{{2000ms, 1000ms, 1000ms}};
    // One run object serves all of a test's runs, so state such as the image queue is left from
    // one run for the next.
    WindowMeasurement run{sockets, WindowConfig{dir.TemplatePath(), "."}};
    test::RecordingObserver observer;
};

TEST_F(ImagesRunTest, PageThenEachGifOnceInQueueOrderAndTheReportSumsThemAll)
{
    // B.GIF repeats b.gif, x.jpg is no GIF, missing.gif gets a 404, and the
    // tag inside each image's data is never looked at.
    LoopbackServer server(Site({
        {"/dir/page.html", "<html><img src=\"b.gif\"><IMG SRC=A.gif WIDTH=1><img src=\"img/c.gif\">"
                           "<img src=\"/root/d.gif\"><img src=\"B.GIF\"><img src=x.jpg><img src=\"missing.gif\">"
                           "</html>"},
        {"/dir/A.gif", kGif},
        {"/dir/b.gif", kGif},
        {"/dir/img/c.gif", kGif},
        {"/root/d.gif", kGif},
    }));
    const RunOutcome result = Measure(server, "127.0.0.1/dir/page.html");

    ASSERT_TRUE(result.Completed()) << OutcomeText(result);
    // The page comes first, then the images ordered by their reference text: "/root/d.gif" first
    // since '/' sorts before letters, then A, b, img/c and missing; B.GIF counts as b.gif, and
    // x.jpg is never asked for.
    EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/dir/page.html", "/root/d.gif", "/dir/A.gif",
                                                               "/dir/b.gif", "/dir/img/c.gif", "/dir/missing.gif"}));
    // The server's exchanges, summed, must equal the run's totals, the 404 page included.
    std::int64_t sent = 0;
    std::int64_t received = 0;
    for (const test::Exchange& exchange : server.Exchanges()) {
        sent += static_cast<std::int64_t>(exchange.request.size());
        received += exchange.replied;
    }
    EXPECT_EQ(result.sent, sent);
    EXPECT_EQ(result.received, received);
    // Every image fetch counts, the one answered with a 404 too.
    EXPECT_EQ(result.images, 5);
    ASSERT_EQ(result.fetches.size(), 6u);
    EXPECT_EQ(result.fetches[1].path, "/root/d.gif");
    EXPECT_EQ(result.fetches[5].path, "/dir/missing.gif");
    // A completed run leaves nothing in its image queue.
    EXPECT_TRUE(run.State().imageQueue.Empty());
}

TEST_F(ImagesRunTest, HeaderLinesAreScannedLikeTheBody)
{
    LoopbackServer server([](const std::string& request) {
        // The only img tag is in a header line, yet it is followed.
        if (LoopbackServer::PathOf(request) == "/")
            return Reply::Body("HTTP/1.0 200 OK\r\nX-Logo: <img src=h.gif>\r\n\r\n<html></html>");
        return Reply::Body(kGif);
    });
    const RunOutcome result = Measure(server, "127.0.0.1");
    ASSERT_TRUE(result.Completed()) << OutcomeText(result);
    EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/", "/h.gif"}));
    EXPECT_EQ(result.images, 1);
}

TEST_F(ImagesRunTest, ImagesOffFetchesThePageAlone)
{
    LoopbackServer server(Site({{"/p.html", "<img src=\"a.gif\"><img src=\"b.gif\">"}}));
    // Images off: the page's two tags lead to no requests.
    const RunOutcome result = Measure(server, "127.0.0.1/p.html", false);
    ASSERT_TRUE(result.Completed()) << OutcomeText(result);
    EXPECT_EQ(server.RequestPaths(), std::vector<std::string>{"/p.html"});
    EXPECT_EQ(result.images, 0);
    EXPECT_TRUE(run.State().imageQueue.Empty());
}

struct CountCase {
    const char* name;
    const char* address;
    bool images;
    std::vector<std::string> paths;  // the requests the run must make
};

// Large bodies, so that the bytes only counted arrive in many pieces of many sizes.
TEST_F(ImagesRunTest, CountsStayExactWhetherTheBytesAreScannedOrOnlyCounted)
{
    // A 12 MiB page and a 9 MiB image, both served by one server for all three cases.
    const std::string filler(12 << 20, 'p');
    LoopbackServer server(Site({
        {"/page.html", "<html><img src=\"big.gif\">" + filler + "</html>"},
        {"/big.gif", "GIF89a" + std::string(9 << 20, '\x7f')},
    }));
    const CountCase cases[] = {
        {"page only counted, images off", "127.0.0.1/page.html", false, {"/page.html"}},
        {"page scanned, image only counted", "127.0.0.1/page.html", true, {"/page.html", "/big.gif"}},
        {"direct image only counted", "127.0.0.1/big.gif", true, {"/big.gif"}},
    };
    // The server's records grow across the cases; this marks where the current run's begin.
    std::size_t before = 0;
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RunOutcome result = Measure(server, c.address, c.images);
        ASSERT_TRUE(result.Completed()) << OutcomeText(result);
        const std::vector<test::Exchange> exchanges = server.Exchanges();
        const std::vector<std::string> paths = server.RequestPaths();
        // Only the paths this run asked for.
        EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()), c.paths);
        std::int64_t replied = 0;
        for (std::size_t i = before; i < exchanges.size(); ++i)
            replied += exchanges[i].replied;
        EXPECT_EQ(result.received, replied);
        ASSERT_EQ(result.fetches.size(), c.paths.size());
        // The last fetch record's bytes equal the reply of the last exchange.
        EXPECT_EQ(result.fetches.back().received, exchanges.back().replied);
        before = exchanges.size();
    }
}

struct RelativeCase {
    const char* typed;
    const char* pagePath;
    const char* reference;
    const char* imagePath;
};

TEST_F(ImagesRunTest, RelativeReferencesFollowTheTypedAddress)
{
    // A relative reference replaces everything after the path's last '/': "/dir" gives "/a.gif",
    // "/dir/" gives "/dir/a.gif", a '/' inside the query counts too, and "../", query and fragment
    // are sent as written.
    const RelativeCase cases[] = {
        {"127.0.0.1", "/", "img/a.gif", "/img/a.gif"},
        {"127.0.0.1/dir", "/dir", "a.gif", "/a.gif"},
        {"127.0.0.1/dir/", "/dir/", "a.gif", "/dir/a.gif"},
        {"http://127.0.0.1/cgi/q?u=/x/y", "/cgi/q?u=/x/y", "a.gif", "/cgi/q?u=/x/a.gif"},
        {"127.0.0.1/d/p.html", "/d/p.html", "../i/a.gif", "/d/../i/a.gif"},
        {"127.0.0.1/d/p.html", "/d/p.html", "/abs/a.gif", "/abs/a.gif"},
        {"127.0.0.1/d/p.html", "/d/p.html", "a.gif?v=2#top", "/d/a.gif?v=2#top"},
    };
    for (const RelativeCase& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " + " + c.reference);
        LoopbackServer server(Site({{c.pagePath, "<img src=\"" + std::string(c.reference) + "\">"}}));
        const RunOutcome result = Measure(server, c.typed);
        ASSERT_TRUE(result.Completed()) << OutcomeText(result);
        // The page, then its one image.
        EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{c.pagePath, c.imagePath}));
    }
}

TEST_F(ImagesRunTest, BlanksAroundTheTypedAddressAreNoPartOfARelativeImagesHost)
{
    ResolveNamesToLoopback();
    LoopbackServer server(Site({{"/d/p.html", "<img src=a.gif>"}, {"/d/a.gif", kGif}}));
    // Blanks and a tab around the typed address are dropped before it is used.
    const RunOutcome result = Measure(server, "  127.0.0.1/d/p.html \t");
    ASSERT_TRUE(result.Completed()) << OutcomeText(result);
    const std::vector<test::Exchange> exchanges = server.Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    // Both Host lines name the dotted address and the server's port, with no blanks.
    EXPECT_EQ(exchanges[0].request, Request("/d/p.html", "127.0.0.1:" + server.PortText()));
    EXPECT_EQ(exchanges[1].request, Request("/d/a.gif", "127.0.0.1:" + server.PortText()));
    EXPECT_TRUE(sockets.NamesLookedUp().empty());  // a dotted address, not a name with blanks
    EXPECT_EQ(result.images, 1);
}

// A page may name an image on another port: that port is used, only the host is
// looked up, and the host line names the port.
TEST_F(ImagesRunTest, AbsoluteReferenceWithItsOwnPortIsFetchedFromThatPort)
{
    ResolveNamesToLoopback();
    LoopbackServer images(Site({{"/b.gif", kGif}, {"/c.gif", kGif}}));
    const std::string other = images.PortText();
    // Three references: one with no scheme, one naming a host, and one with an upper-case scheme
    // and a port above 65535.
    LoopbackServer server(Site({{"/", "<img src=\"//127.0.0.1:" + other + "/b.gif\"><img src=\"http://img.example:" +
                                          other + "/c.gif\"><img src=\"HTTP://nowhere.invalid:99999/d.gif\">"}}));
    const RunOutcome result = Measure(server, "127.0.0.1/");

    EXPECT_EQ(result.error.kind, ErrorKind::NoSuchHost) << "a port beyond 65535 is no port: host and all are looked up";
    std::vector<std::string> requests;
    for (const test::Exchange& exchange : images.Exchanges())
        requests.push_back(exchange.request);
    EXPECT_EQ(requests, (std::vector<std::string>{Request("/b.gif", "127.0.0.1:" + other),
                                                  Request("/c.gif", "img.example:" + other)}));
    EXPECT_EQ(server.RequestPaths(), std::vector<std::string>{"/"});
    // img.example is looked up without its port; for the third reference the whole
    // "nowhere.invalid:99999" is taken as the name.
    EXPECT_EQ(sockets.NamesLookedUp(), (std::vector<std::string>{"img.example", "nowhere.invalid:99999"}));
    // Page, two images, and a record for the fetch that failed.
    ASSERT_EQ(result.fetches.size(), 4u);
    EXPECT_EQ(result.fetches[1].url, "http://127.0.0.1:" + other + "/b.gif");
    EXPECT_EQ(result.fetches[2].url, "http://img.example:" + other + "/c.gif");
}

TEST_F(ImagesRunTest, AbsoluteReferencesNameTheirOwnHostOnTheRunsPort)
{
    ResolveNamesToLoopback();
    LoopbackServer server(Site({{"/", "<img src=\"http://img.example/p/q.gif\"><img src=\"//cdn.example/q.gif\">"
                                      "<img src=\"http://u.gif\"><img src=\"img//s.gif\">"
                                      "<img src=\"ftp://files.example/v.gif\">"}}));
    const RunOutcome result = Measure(server, "127.0.0.1/");
    ASSERT_TRUE(result.Completed()) << OutcomeText(result);
    const std::string port = std::string(":").append(server.PortText());
    std::vector<std::string> requests;
    for (const test::Exchange& exchange : server.Exchanges())
        requests.push_back(exchange.request);
    EXPECT_EQ(requests, (std::vector<std::string>{
                            Request("/", "127.0.0.1" + port),
                            Request("/q.gif", "cdn.example" + port),
                            Request("/v.gif", "files.example" + port),
                            Request("/p/q.gif", "img.example" + port),
                            Request("/u.gif", "u.gif" + port),
                            Request("/s.gif", "s.gif" + port),
                        }));
    // The lookups follow the same order; the page's dotted address is never looked up.
    EXPECT_EQ(sockets.NamesLookedUp(),
              (std::vector<std::string>{"cdn.example", "files.example", "img.example", "u.gif", "s.gif"}));
}

TEST_F(ImagesRunTest, BadImageAddressEndsTheRunAndTheNextRunStartsAfresh)
{
    LoopbackServer server(Site({
        {"/dir/page.html", "<img src=a.gif><img src=\"http://127.0.0.1//t.gif\"><img src=z.gif>"},
        {"/dir/a.gif", kGif},
        {"/dir/plain.html", "<p>no images</p>"},
    }));
    const RunOutcome failed = Measure(server, "127.0.0.1/dir/page.html");
    EXPECT_EQ(failed.error.kind, ErrorKind::BadAddress);
    EXPECT_EQ(OutcomeText(failed), texts::kBadAddress);
    EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/dir/page.html", "/dir/a.gif"}));
    // Every socket is closed after the failed run.
    EXPECT_TRUE(sockets.AllClosed());

    // z.gif was left in the queue; the next run throws it away.
    const RunOutcome next = Measure(server, "127.0.0.1/dir/plain.html");
    ASSERT_TRUE(next.Completed()) << OutcomeText(next);
    EXPECT_EQ(next.images, 0);
    EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/dir/page.html", "/dir/a.gif", "/dir/plain.html"}));
}

TEST_F(ImagesRunTest, UnknownImageHostEndsTheRunWithoutAReport)
{
    ResolveNamesToLoopback();
    LoopbackServer server(Site({{"/", "<img src=\"http://nowhere.invalid/x.gif\"><img src=a.gif>"}, {"/a.gif", kGif}}));
    const RunOutcome result = Measure(server, "127.0.0.1/");
    EXPECT_EQ(result.error.kind, ErrorKind::NoSuchHost);
    // A host that cannot be found is reported with the cannot-connect text.
    EXPECT_EQ(OutcomeText(result), texts::kCannotConnect);
    EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/", "/a.gif"}));
    EXPECT_TRUE(sockets.AllClosed());
    // The fetch that could not be made has its record, naming its host.
    ASSERT_EQ(result.fetches.size(), 3u);
    // The third record is the failed fetch.
    EXPECT_EQ(result.fetches[2].host, "nowhere.invalid");
    EXPECT_EQ(result.fetches[2].error.kind, ErrorKind::NoSuchHost);
}

TEST_F(ImagesRunTest, EachChunkIsScannedByItselfUpToItsFirstZeroByte)
{
    // Receive calls deliver exactly these chunks: the page's, then one per image.
    const std::vector<std::vector<std::string>> responses = {
        {R"(<p><img src="a.gi)", R"(f"><img src="b.gif">)", "<img src=\"c.gif\">\0<img src=\"d.gif\">"s},
        {kGif},
        {kGif},
    };
    std::size_t response = 0;
    std::size_t chunk = 0;
    // Each call hands over the next chunk of the current response; once that response's chunks are
    // used up it returns 0, ending it, and moves to the next.
    sockets.receive = [&](char* buffer, std::size_t capacity) {
        if (response >= responses.size() || chunk == responses[response].size()) {
            ++response;
            chunk = 0;
            return IoResult::Of(0);
        }
        const std::string& bytes = responses[response][chunk++];
        EXPECT_LE(bytes.size(), capacity);
        std::memcpy(buffer, bytes.data(), bytes.size());
        return IoResult::Of(static_cast<std::int64_t>(bytes.size()));
    };
    // The server's replies are not read, since the fake sockets supply every chunk received.
    LoopbackServer server(Reply::Body(""));
    const RunOutcome result = Measure(server, "127.0.0.1/p.html");

    ASSERT_TRUE(result.Completed()) << OutcomeText(result);
    // The server may not have read every request yet, since no reply was awaited: ask the run.
    std::vector<std::string> paths;
    for (const FetchRecord& fetch : result.fetches)
        paths.push_back(fetch.path);
    // "a.gif" is split across two chunks and is lost; "d.gif" lies after the zero byte and is
    // never seen.
    EXPECT_EQ(paths, (std::vector<std::string>{"/p.html", "/b.gif", "/c.gif"}));
    EXPECT_EQ(result.images, 2);
    std::int64_t received = 0;
    for (const auto& chunks : responses) {
        for (const std::string& bytes : chunks)
            received += static_cast<std::int64_t>(bytes.size());  // bytes after a zero byte count too
    }
    // Bytes that are not scanned are still counted.
    EXPECT_EQ(result.received, received);
}

// kurvane-measure with images on and off, as a script sees it.
std::string RunMeasureCommand(const test::TemplateDir& dir, const std::vector<std::string>& args)
{
    // Runs kurvane-measure in the template directory and expects it to succeed.
    const test::CommandOutcome outcome = test::RunMeasureCommand(dir.Path(), args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.out;
}

TEST(MeasureCommandImages, JsonListsEveryFetchInOrderAndNoImagesFetchesThePageAlone)
{
    test::TemplateDir dir("GET &resource& HTTP/1.0\r\n");
    LoopbackServer server(Site({{"/p", "<img src=b.gif><img src=a.gif>"}, {"/a.gif", "A"}, {"/b.gif", "BB"}}));
    const std::string port = server.PortText();

    const std::string json = RunMeasureCommand(dir, {"--json", "--port", port, "127.0.0.1/p"});
    const std::size_t fetches = json.find("\"fetches\":");
    ASSERT_NE(fetches, std::string::npos) << json;
    EXPECT_NE(json.find("\"gif_count\":2"), std::string::npos) << json;
    // Searched from the fetches key onward, so the positions give the order of the fetch records.
    const std::size_t page = json.find("\"path\":\"/p\"", fetches);
    const std::size_t a = json.find("\"path\":\"/a.gif\"", fetches);
    const std::size_t b = json.find("\"path\":\"/b.gif\"", fetches);
    EXPECT_TRUE(page != std::string::npos && a != std::string::npos && b != std::string::npos) << json;
    EXPECT_LT(page, a);
    // a.gif before b.gif although the page names b.gif first, following the order of the reference
    // text.
    EXPECT_LT(a, b);

    const std::string off = RunMeasureCommand(dir, {"--json", "--no-images", "--port", port, "127.0.0.1/p"});
    EXPECT_NE(off.find("\"gif_count\":0"), std::string::npos) << off;
    // With --no-images no image is fetched or named.
    EXPECT_EQ(off.find(".gif"), std::string::npos) << off;
    // One server saw both runs: page and two images, then the page alone.
    EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/p", "/a.gif", "/b.gif", "/p"}));
}

}  // namespace
}  // namespace kurvane
