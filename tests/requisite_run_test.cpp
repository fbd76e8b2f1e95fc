// Measurements with every resource a browser fetches: each requisite over a
// connection of its own, the same fetches and figures whatever the number at
// once, and a requisite that fails counted as a fetch without ending the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "measurement/command_measurement.h"
#include "support/fake_sockets.h"
#include "support/loopback_server.h"
#include "support/refusing_port.h"
#include "support/tls_server.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Reply;

// A whole HTTP/1.0 200 answer; Content-Length is the body's byte count, so the reader knows where
// the body ends.
std::string Ok(const std::string& type, const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// An answer with no body; each field passed in must end in CR LF.
std::string Status(const std::string& status, const std::string& fields = {})
{
    return "HTTP/1.0 " + status + "\r\n" + fields + "Content-Length: 0\r\n\r\n";
}

// One chunk of a chunked body: the size in hexadecimal, CR LF, the data, CR LF. Twenty bytes hold
// the hex digits of any 64-bit size, the line end and the terminating NUL.
std::string Chunk(const std::string& data)
{
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// A page whose requisites arrive in an order unlike the order they are named in:
// the first stylesheet is the slowest, and what it names depends on it.
const std::map<std::string, std::string>& Site()
{
    // What each resource names: slow.css imports nested.css, whose #top rule names title.png; h1
    // uses quick.css's font, so head.woff2 is named; frame.html names in-frame.png. a.png is named
    // twice, x.png's rule matches no element, in-frame.gif is never named, and icon.png stands in
    // for the favicon.
    static const std::map<std::string, std::string> site = {
        {"/index.html", Ok("text/html", R"(<!doctype html><html><head>
<link rel="stylesheet" href="slow.css"><link rel="stylesheet" href="quick.css">
<script src="app.js"></script><link rel="icon" href="icon.png"></head>
<body class="home"><h1 id="top">Title</h1><img src="a.png"><img src="b.png">
<iframe src="frame.html"></iframe><img src="a.png"></body></html>)")},
        {"/slow.css", Ok("text/css", "@import 'nested.css'; body.home { background: url(back.png) }")},
        {"/nested.css",
         Ok("text/css", "#top { background-image: url(\"title.png\") } .none { background: url(x.png) }")},
        {"/quick.css",
         Ok("text/css", "@font-face { font-family: Head; src: url(head.woff2) } h1 { font-family: Head }")},
        {"/frame.html", Ok("text/html", "<html><body><img src='in-frame.png'></body></html>")},
        {"/app.js", Ok("text/javascript", std::string(3000, 'j'))},
        {"/icon.png", Ok("image/png", std::string(100, 'i'))},
        {"/a.png", Ok("image/png", std::string(5000, 'a'))},
        {"/b.png", Ok("image/png", std::string(7000, 'b'))},
        {"/back.png", Ok("image/png", std::string(900, 'k'))},
        {"/title.png", Ok("image/png", std::string(800, 't'))},
        {"/head.woff2", Ok("font/woff2", std::string(4000, 'f'))},
        {"/in-frame.gif", Ok("image/gif", "GIF89a")},
        {"/in-frame.png", Ok("image/png", std::string(300, 'p'))},
    };
    return site;
}

Reply SiteReply(const std::string& request)
{
    const std::string path = LoopbackServer::PathOf(request);
    const auto found = Site().find(path);
    // Paths the site lacks get a 404 with an empty body.
    Reply reply = Reply::Body(found == Site().end() ? Status("404 Not Found") : found->second);
    // Later in the list answers sooner, so parallel fetches finish out of order.
    if (path == "/slow.css")
        reply.pause = 120ms;
    if (path == "/nested.css" || path == "/a.png")
        reply.pause = 40ms;
    // A delayed answer is given as two pieces, its first 20 bytes and the rest.
    if (reply.pause > 0ms)
        reply.chunks = {reply.chunks[0].substr(0, 20), reply.chunks[0].substr(20)};
    return reply;
}

class RequisiteRunTest : public ::testing::Test {
protected:
    RequisiteRunTest()
    {
        // Every measurement in this fixture builds its requests from the template in dir and
        // fetches all resources, not only the page.
        config.templatePath = dir.TemplatePath();
        config.resources = Resources::All;
    }

    // Every fetch of a measurement, on all its threads, through one Sockets object.
    RunOutcome Measure(const std::string& address, int parallel = 1)
    {
        // A fresh FakeSockets per call, so Opened and AllClosed speak of the last measurement
        // only; each of its three timeouts is two seconds.
        sockets = std::make_unique<test::FakeSockets>(SocketTimeouts{2000ms, 2000ms, 2000ms});
        // The copy keeps each call's parallel setting out of the fixture's config.
        CommandConfig used = config;
        used.parallel = parallel;
        CommandMeasurement run(*sockets, used);
        return run.Measure(address);
    }

    test::TemplateDir dir;
    CommandConfig config;
    std::unique_ptr<test::FakeSockets> sockets;  // the last measurement's
};

// One line per fetch with everything two runs must share: URL, kind, referrer, status and byte
// counts. Nothing about timing is in it, so runs with different numbers at once compare equal.
std::string Described(const FetchRecord& fetch)
{
    return fetch.url + " " + KindName(fetch.kind) + " from " + fetch.referrer + " status " +
           std::to_string(fetch.status) + " sent " + std::to_string(fetch.sent) + " received " +
           std::to_string(fetch.received);
}

std::vector<std::string> Described(const RunOutcome& outcome)
{
    std::vector<std::string> lines;
    for (const FetchRecord& fetch : outcome.fetches)
        lines.push_back(Described(fetch));
    return lines;
}

TEST_F(RequisiteRunTest, FetchesEveryRequisiteOnceAndTheSameWhateverTheNumberAtOnce)
{
    LoopbackServer server(SiteReply, LoopbackServer::Concurrently{});
    const std::string page = "http://127.0.0.1:" + server.PortText() + "/index.html";
    const RunOutcome single = Measure(page, 1);
    ASSERT_TRUE(single.Whole()) << OutcomeText(single) << CauseText(single.error);
    // Sorted, since the order of arrival depends on the pauses. Each path appears once although
    // a.png is named twice, and favicon.ico is not asked for because the page names its own icon.
    std::vector<std::string> paths = server.RequestPaths();
    std::sort(paths.begin(), paths.end());
    const std::vector<std::string> expected = {
        "/a.png",        "/app.js",     "/b.png",      "/back.png",  "/frame.html", "/head.woff2", "/icon.png",
        "/in-frame.png", "/index.html", "/nested.css", "/quick.css", "/slow.css",   "/title.png",
    };
    EXPECT_EQ(paths, expected);

    std::int64_t sent = 0;
    std::int64_t received = 0;
    for (const FetchRecord& fetch : single.fetches) {
        sent += fetch.sent;
        received += fetch.received;
    }
    // What the server says it wrote must equal what the measurement counts as received, and the
    // run's totals must equal the sums over its fetches.
    std::int64_t replied = 0;
    for (const test::Exchange& exchange : server.Exchanges())
        replied += exchange.replied;
    EXPECT_EQ(single.sent, sent);
    EXPECT_EQ(single.received, received);
    EXPECT_EQ(single.received, replied);
    EXPECT_EQ(single.images, 0);  // none of them is a GIF

    // Two, six or sixteen at once must yield the same fetches in the same order with the same
    // counts; sixteen is more than there are requisites.
    for (int parallel : {2, 6, 16}) {
        SCOPED_TRACE(parallel);
        const RunOutcome many = Measure(page, parallel);
        EXPECT_EQ(Described(many), Described(single));
        EXPECT_EQ(many.sent, single.sent);
        EXPECT_EQ(many.received, single.received);
        // The one Sockets object of the measurement served every thread, and kept count.
        EXPECT_EQ(sockets->Opened(), static_cast<int>(expected.size()));
        EXPECT_TRUE(sockets->AllClosed());
    }
}

// Over HTTPS each requisite shakes hands on its own connection, and every byte
// the server's sockets carried is counted: handshakes, records, alerts.
TEST_F(RequisiteRunTest, OverHttpsEveryByteOfEveryConnectionCounts)
{
    // The TLS server answers from the same site with no pauses, using the shared test certificate
    // and key.
    test::TlsServer server({test::SharedCertificates().GoodCert(), test::SharedCertificates().GoodKey()},
                           [](const std::string& request) {
                               const std::string path = LoopbackServer::PathOf(request);
                               const auto found = Site().find(path);
                               return found == Site().end() ? Status("404 Not Found") : found->second;
                           });
    // The measurement trusts the test CA, so each certificate check passes.
    config.tls.caFile = test::SharedCertificates().CaFile();
    const RunOutcome outcome = Measure("https://127.0.0.1:" + server.PortText() + "/index.html", 3);
    ASSERT_TRUE(outcome.Whole()) << OutcomeText(outcome) << CauseText(outcome.error);
    ASSERT_EQ(outcome.fetches.size(), 13u);
    // One exchange per connection, thirteen in all: a TLS connection for every fetch.
    const std::vector<test::TlsExchange> exchanges = server.WaitForExchanges(13);
    std::int64_t serverSent = 0;
    std::int64_t serverReceived = 0;
    for (const test::TlsExchange& exchange : exchanges) {
        serverSent += exchange.wireSent;
        serverReceived += exchange.wireReceived;
    }
    // The client's counts are taken on the wire, so handshakes and record overhead are in them:
    // what the server sent is what the client received.
    EXPECT_EQ(outcome.received, serverSent);
    EXPECT_EQ(outcome.sent, serverReceived);
    for (const FetchRecord& fetch : outcome.fetches) {
        ASSERT_TRUE(fetch.tls.has_value()) << fetch.url;
        // rfind from position 0 checks the prefix: every requisite kept the https scheme and the
        // server's port.
        EXPECT_EQ(fetch.url.rfind("https://127.0.0.1:" + server.PortText() + "/", 0), 0u) << fetch.url;
    }
}

TEST_F(RequisiteRunTest, RequisitesCarryTheirKindAndWhatNamedThem)
{
    LoopbackServer server(SiteReply, LoopbackServer::Concurrently{});
    const std::string base = "http://127.0.0.1:" + server.PortText();
    const RunOutcome outcome = Measure(base + "/index.html", 4);
    ASSERT_TRUE(outcome.Whole());
    std::map<std::string, std::pair<RequisiteKind, std::string>> seen;
    // Keyed by path; a.png's two mentions are a single fetch, so each path has one entry.
    for (const FetchRecord& fetch : outcome.fetches)
        seen[fetch.path] = {fetch.kind, fetch.referrer};
    using Seen = std::pair<RequisiteKind, std::string>;
    // The page is a Document with no referrer; every other resource names the URL of the one whose
    // text named it, a stylesheet for what a stylesheet names.
    EXPECT_EQ(seen["/index.html"], Seen(RequisiteKind::Document, ""));
    EXPECT_EQ(seen["/slow.css"], Seen(RequisiteKind::Stylesheet, base + "/index.html"));
    EXPECT_EQ(seen["/nested.css"], Seen(RequisiteKind::Stylesheet, base + "/slow.css"));
    EXPECT_EQ(seen["/title.png"], Seen(RequisiteKind::Image, base + "/nested.css"));
    EXPECT_EQ(seen["/head.woff2"], Seen(RequisiteKind::Font, base + "/quick.css"));
    EXPECT_EQ(seen["/app.js"], Seen(RequisiteKind::Script, base + "/index.html"));
    // A frame is a Document too, and what it names points back to the frame.
    EXPECT_EQ(seen["/frame.html"], Seen(RequisiteKind::Document, base + "/index.html"));
    EXPECT_EQ(seen["/in-frame.png"], Seen(RequisiteKind::Image, base + "/frame.html"));
}

// A closed port, a reset, an error status: each is a fetch of its own, counted,
// and the measurement still reaches its report.
TEST_F(RequisiteRunTest, AFailedRequisiteIsAFetchAndTheRunGoesOn)
{
    // A port that refuses connections, named by an absolute URL inside the page.
    const test::RefusingPort refusing;
    const std::string refused = "http://127.0.0.1:" + refusing.PortText() + "/refused.js";
    LoopbackServer server(
        [&refused](const std::string& request) {
            const std::string path = LoopbackServer::PathOf(request);
            if (path == "/")
                return Reply::Body(Ok("text/html", "<link rel=stylesheet href=missing.css><script src='" + refused +
                                                       "'></script><img src=reset.gif><div class=x></div>"));
            if (path == "/reset.gif")
                return Reply{{"HTTP/1.0 200 OK\r\n\r\nGIF"}, 0ms, Reply::Ending::Reset};
            return Reply::Body(Status("404 Not Found"));
        },
        LoopbackServer::Concurrently{});
    // An address without a scheme is measured here over plain HTTP, three fetches at once.
    const RunOutcome outcome = Measure("127.0.0.1:" + server.PortText() + "/", 3);

    // Completed means the run reached its report; Whole is false because some fetches failed.
    ASSERT_TRUE(outcome.Completed()) << OutcomeText(outcome);
    EXPECT_FALSE(outcome.Whole());
    std::map<std::string, const FetchRecord*> byPath;
    for (const FetchRecord& fetch : outcome.fetches)
        byPath[fetch.path] = &fetch;
    ASSERT_EQ(byPath.size(), 5u);  // the page, the stylesheet, the script, the image, the icon
    EXPECT_EQ(byPath["/missing.css"]->status, 404);
    // An error status is an answer, so the fetch is complete.
    EXPECT_TRUE(byPath["/missing.css"]->Complete());
    // A refused connection is recorded in error, and nothing was received.
    EXPECT_EQ(byPath["/refused.js"]->error.kind, ErrorKind::ConnectFailed);
    EXPECT_EQ(CauseText(byPath["/refused.js"]->error), "Connection refused");
    EXPECT_EQ(byPath["/refused.js"]->received, 0);
    // A reset while reading is recorded in cut, and the request had been sent.
    EXPECT_EQ(byPath["/reset.gif"]->cut.kind, ErrorKind::ReceiveFailed);
    EXPECT_EQ(CauseText(byPath["/reset.gif"]->cut), "Connection reset by peer");
    EXPECT_GT(byPath["/reset.gif"]->sent, 0);
    EXPECT_EQ(byPath["/favicon.ico"]->status, 404);
    std::int64_t received = 0;
    for (const FetchRecord& fetch : outcome.fetches)
        received += fetch.received;
    // Failed and cut fetches still count in the run's total.
    EXPECT_EQ(outcome.received, received);
}

// A Shift_JIS page names its image in Shift_JIS; the browser asks for it in
// UTF-8, percent-encoded, and so must the measurement. A frame is read the same way.
TEST_F(RequisiteRunTest, PagesInJapaneseEncodingsNameTheirRequisitesAsABrowserAsksForThem)
{
    LoopbackServer server([](const std::string& request) {
        const std::string path = LoopbackServer::PathOf(request);
        if (path == "/")
            return Reply::Body(Ok("text/html; charset=Shift_JIS", "<img src=\"\x89\xe6\x91\x9c.gif\">"
                                                                  "<iframe src=frame.html></iframe>"));
        if (path == "/frame.html")
            return Reply::Body(Ok("text/html", "<meta charset=euc-jp><img src=\"\xc9\xbd.png\">"));
        // Everything else, favicon.ico included, is answered as a GIF.
        return Reply::Body(Ok("image/gif", "GIF89a"));
    });
    const RunOutcome outcome = Measure("127.0.0.1:" + server.PortText() + "/");
    ASSERT_TRUE(outcome.Whole());
    // The order found: the page, its image, the frame, the favicon, then the frame's image.
    const std::vector<std::string> found = {"/", "/%E7%94%BB%E5%83%8F.gif", "/frame.html", "/favicon.ico",
                                            "/%E8%A1%A8.png"};
    std::vector<std::string> reported;
    for (const FetchRecord& fetch : outcome.fetches)
        reported.push_back(fetch.path);
    EXPECT_EQ(reported, found);
    // The frame document is asked for ahead of the image, as a browser does; the report keeps the order found.
    EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{found[0], found[2], found[1], found[3], found[4]}));
    EXPECT_EQ(outcome.images, 3);  // the server calls each a GIF
}

TEST_F(RequisiteRunTest, RedirectedRequisitesAreFollowedHopByHopOnlyWhenAsked)
{
    LoopbackServer server([](const std::string& request) {
        const std::string path = LoopbackServer::PathOf(request);
        if (path == "/")
            return Reply::Body(Ok("text/html", "<link rel=icon href=/old.png><link rel=stylesheet href=/loop.css>"));
        if (path == "/old.png")
            return Reply::Body(Status("301 Moved Permanently", "Location: /new.png\r\n"));
        if (path == "/loop.css")
            return Reply::Body(Status("302 Found", "Location: /loop.css\r\n"));
        return Reply::Body(Ok("image/png", "png"));
    });
    const std::string address = "127.0.0.1:" + server.PortText() + "/";

    // Redirects are not followed by default: each 3xx answer is a fetch of its own, and no
    // Location is asked for.
    const RunOutcome staying = Measure(address);
    EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/", "/loop.css", "/old.png"}));  // stylesheets first
    EXPECT_TRUE(staying.Whole());
    // A page that is itself a redirect not followed has nothing to show, whatever its body names.
    const std::size_t before = server.RequestPaths().size();
    // The page itself answers 301, so only that one request is made.
    EXPECT_TRUE(Measure("127.0.0.1:" + server.PortText() + "/old.png").Whole());
    EXPECT_EQ(server.RequestPaths().size(), before + 1);

    // With at most two redirects, old.png leads to new.png, and loop.css is asked for three times,
    // once and then two hops, before TooManyRedirects ends it.
    config.followRedirects = true;
    config.maxRedirects = 2;
    const RunOutcome following = Measure(address);
    std::vector<std::string> paths;
    for (const FetchRecord& fetch : following.fetches)
        paths.push_back(fetch.path + " " + KindName(fetch.kind));
    // Each hop comes right after the fetch it came from and has that fetch's kind. The icon stays
    // ahead of the stylesheet, in the order the page names them, though the stylesheet was asked
    // for first.
    EXPECT_EQ(paths, (std::vector<std::string>{"/ document", "/old.png image", "/new.png image", "/loop.css stylesheet",
                                               "/loop.css stylesheet", "/loop.css stylesheet"}));
    // The run completes although its last fetch ended in an error.
    EXPECT_TRUE(following.Completed());
    EXPECT_EQ(following.fetches.back().error.kind, ErrorKind::TooManyRedirects);
    EXPECT_EQ(CauseText(following.fetches.back().error), "more than 2 redirects");
}

// The page and its stylesheets are read through their framing: a chunked answer
// is parsed whole, and one that closes before its last chunk is cut short.
TEST_F(RequisiteRunTest, ChunkedAnswersAreReadThroughAndHeldToTheirLastChunk)
{
    const std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The link tag is split across two chunks, so it is found only if the chunks are joined before
    // the page is read.
    const std::string chunkedPage =
        chunked + Chunk("<link rel=sty") + Chunk("lesheet href=cut.css><body>") + "0\r\n\r\n";
    LoopbackServer server([&chunked, &chunkedPage](const std::string& request) {
        const std::string path = LoopbackServer::PathOf(request);
        if (path == "/")
            return Reply::Body(chunkedPage);
        if (path == "/cut.css")
            return Reply::Body(chunked + Chunk("body { background: url(a.png) }"));
        return Reply::Body(Ok("image/png", "png"));
    });
    const RunOutcome outcome = Measure("127.0.0.1:" + server.PortText() + "/");

    ASSERT_TRUE(outcome.Completed());
    // Even cut short, cut.css is read: its a.png is still asked for, after the favicon.
    ASSERT_EQ(server.RequestPaths(), (std::vector<std::string>{"/", "/cut.css", "/favicon.ico", "/a.png"}));
    EXPECT_TRUE(outcome.fetches[0].Complete());
    EXPECT_EQ(outcome.fetches[1].cut.kind, ErrorKind::ClosedBeforeLastChunk);
    EXPECT_EQ(CauseText(outcome.fetches[1].cut), "connection closed before the last chunk");
}

// As in a browser, stylesheets go ahead of images, and what one brings in is
// found at once: the @imported sheet is asked for while slow images are still
// coming, not after the last image found before it. The list is the same.
TEST_F(RequisiteRunTest, StylesheetsGoAheadOfImagesAndTheListStaysTheSame)
{
    LoopbackServer server(
        [](const std::string& request) {
            const std::string path = LoopbackServer::PathOf(request);
            if (path == "/")
                return Reply::Body(Ok("text/html", "<link rel=stylesheet href=a.css><body><img src=1.png><img "
                                                   "src=2.png><img src=3.png><img src=4.png><img src=5.png>"));
            if (path == "/a.css")
                return Reply::Body(Ok("text/css", "@import 'b.css';"));
            if (path == "/b.css")
                return Reply::Body(Ok("text/css", "body { background: url(bg.png) }"));
            Reply image = Reply::Body(Ok("image/png", "png"));
            // Images come in two pieces; all but bg.png and the favicon are held 120 ms.
            image.chunks = {"HTTP/1.0 200 OK\r\n", "\r\npng"};
            image.pause = path == "/bg.png" || path == "/favicon.ico" ? 0ms : 120ms;
            return image;
        },
        LoopbackServer::Concurrently{});
    const std::string page = "127.0.0.1:" + server.PortText() + "/";
    // One at a time, then two at once: the fetch list and the bytes received must not change.
    const RunOutcome single = Measure(page, 1);
    ASSERT_TRUE(single.Whole()) << OutcomeText(single) << CauseText(single.error);
    const RunOutcome two = Measure(page, 2);
    ASSERT_TRUE(two.Whole()) << OutcomeText(two) << CauseText(two.error);
    EXPECT_EQ(Described(two), Described(single));
    EXPECT_EQ(two.received, single.received);

    const std::vector<std::string> all = server.RequestPaths();
    // The server saw the first run's requests first, one per fetch; the rest belong to the second
    // run.
    const std::vector<std::string> asked(all.begin() + static_cast<std::ptrdiff_t>(single.fetches.size()), all.end());
    ASSERT_EQ(asked.size(), two.fetches.size());
    const auto at = [&asked](const std::string& path) { return std::find(asked.begin(), asked.end(), path) - asked.begin(); };
    // b.css is known only once a.css arrives; with two at a time and slow images, it must still be
    // asked for ahead of the third image.
    EXPECT_LT(at("/b.css"), at("/3.png")) << "the imported sheet waited for the images found before it";
}

TEST_F(RequisiteRunTest, TheTimeLimitLeavesTheRestUnfetchedAndSaysHowMany)
{
    LoopbackServer server([](const std::string& request) {
        const std::string path = LoopbackServer::PathOf(request);
        if (path == "/")
            return Reply::Body(Ok("text/html", "<img src=1.png><img src=2.png><img src=3.png><img src=4.png>"));
        Reply slow = Reply::Body(Ok("image/png", "png"));
        slow.chunks = {"HTTP/1.0 200 OK\r\n", "\r\npng"};
        slow.pause = 150ms;
        return slow;
    });
    // With a 250 ms limit and 150 ms for each image, the four images cannot all be answered,
    // whether one or two are fetched at once.
    config.maxTime = 250ms;
    for (int parallel : {1, 2}) {
        SCOPED_TRACE(parallel);
        const RunOutcome outcome = Measure("127.0.0.1:" + server.PortText() + "/", parallel);
        ASSERT_TRUE(outcome.Completed());
        EXPECT_TRUE(outcome.timeLimitReached);
        // fetchesSkipped counts the requisites never asked for.
        EXPECT_GT(outcome.fetchesSkipped, 0u);
        // Every requisite is either a fetch or one of those not made: the icon makes five.
        EXPECT_EQ(outcome.fetches.size() - 1 + outcome.fetchesSkipped, 5u);
    }
}

}  // namespace
}  // namespace kurvane
