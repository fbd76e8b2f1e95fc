// Runs with the command's addresses: the same figures as the window for every
// address the window takes, redirects followed as hops that are each counted,
// and images taken from the last page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measurement/command_measurement.h"
#include "measurement/window_measurement.h"
#include "resources/texts.h"
#include "support/fake_sockets.h"
#include "support/loopback_server.h"
#include "support/recording_observer.h"
#include "support/tls_server.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using test::FakeSockets;
using test::LoopbackServer;
using test::Reply;
using test::TlsServer;

// Each reply closes its connection, so a fetch ends at the end of the stream. Every field passed
// in must end in CRLF, because only the blank line is added here.
std::string Answer(const std::string& status, const std::string& fields, const std::string& body = "")
{
    return "HTTP/1.1 " + status + "\r\n" + fields + "Connection: close\r\n\r\n" + body;
}

// Two seconds for each of the three socket time-outs, so a stalled server fails the test instead
// of hanging it.
SocketTimeouts Timeouts() { return {2000ms, 2000ms, 2000ms}; }

// A run and every connection it made, with the bytes it sent and where to.
struct TracedRun {
    RunOutcome outcome;
    // Kept in the order the connections were opened, which is the order ExpectTheSame compares
    // them in.
    std::vector<FakeSockets::Traffic> connections;
};

class CommandRunTest : public ::testing::Test {
protected:
    // Every run in this fixture reads its template from a temporary directory and takes the shared
    // test CA, so TLS servers using the shared good certificate are accepted.
    CommandRunTest()
    {
        config.templatePath = dir.TemplatePath();
        config.tls.caFile = test::SharedCertificates().CaFile();
    }

    RunOutcome Measure(const std::string& address)
    {
        // A new CommandMeasurement is built on each call and takes config as it is then, so
        // changes made between calls apply to the next run. The sockets are the fixture's, so
        // Opened() and NamesLookedUp() add up across runs.
        CommandMeasurement measurement(sockets, config);
        return measurement.Measure(address);
    }

    // The window's run and the command's of one address, each on sockets of its own.
    TracedRun Window(const std::string& address, int port)
    {
        // Each run gets sockets of its own so the two traffic logs cannot mix, and keepTraffic
        // makes Connections() hold the bytes sent.
        FakeSockets traced(Timeouts());
        traced.keepTraffic = true;
        WindowMeasurement window(traced, WindowConfig{dir.TemplatePath(), "."});
        test::RecordingObserver observer;
        // The window takes the port as text. Command gives the same port to the command through
        // CommandConfig::port.
        const RunOutcome outcome = window.Run(Settings{address, "128", "0.3", std::to_string(port), true}, observer);
        return {outcome, traced.Connections()};
    }

    TracedRun Command(const std::string& address, int port)
    {
        FakeSockets traced(Timeouts());
        traced.keepTraffic = true;
        // The copy carries over the template and CA settings while the port change stays local to
        // this run.
        CommandConfig used = config;
        used.port = port;
        CommandMeasurement command(traced, used);
        const RunOutcome outcome = command.Measure(address);
        return {outcome, traced.Connections()};
    }

    static void ExpectTheSame(const TracedRun& command, const TracedRun& window)
    {
        // Both runs must complete before anything is compared; on failure the message shows the
        // outcome text, and for the command its cause too.
        ASSERT_TRUE(window.outcome.Completed()) << OutcomeText(window.outcome);
        ASSERT_TRUE(command.outcome.Completed()) << OutcomeText(command.outcome) << CauseText(command.outcome.error);
        // Both must have the same number of connections, each sending the same bytes to the same
        // peer in the same order. Equal totals built from different requests would fail here.
        ASSERT_EQ(command.connections.size(), window.connections.size());
        for (std::size_t i = 0; i < window.connections.size(); ++i) {
            EXPECT_EQ(command.connections[i].sent, window.connections[i].sent);
            EXPECT_EQ(command.connections[i].peer, window.connections[i].peer);
        }
        EXPECT_EQ(command.outcome.sent, window.outcome.sent);
        EXPECT_EQ(command.outcome.received, window.outcome.received);
        EXPECT_EQ(command.outcome.images, window.outcome.images);
        // Each fetch is compared one by one, so equal sums split differently across fetches still
        // fail.
        ASSERT_EQ(command.outcome.fetches.size(), window.outcome.fetches.size());
        for (std::size_t i = 0; i < window.outcome.fetches.size(); ++i) {
            EXPECT_EQ(command.outcome.fetches[i].sent, window.outcome.fetches[i].sent);
            EXPECT_EQ(command.outcome.fetches[i].received, window.outcome.fetches[i].received);
            EXPECT_EQ(command.outcome.fetches[i].url, window.outcome.fetches[i].url);
        }
    }

    // Holds the template files; a test can delete them with dir.Remove().
    test::TemplateDir dir;
    CommandConfig config;
    // Shared by every Measure call in one test, so its counts and recorded names add up across
    // runs.
    FakeSockets sockets{Timeouts()};
};

// Each address is run twice, through the window and through the command, and the two must agree
// byte for byte. The page names a relative image, an absolute path in capitals, a full http URL, a
// protocol-relative one, an upper-case HTTPS one, and one on another server's port.
TEST_F(CommandRunTest, AddressesTheWindowTakesGiveTheSameRequestsAndCounts)
{
    // Images on another port come from a server of their own.
    LoopbackServer images(Reply::Body("HTTP/1.0 200 OK\r\n\r\nGIF89a other port"));
    const std::string page = "HTTP/1.0 200 OK\r\n\r\n<img src=\"a.gif\"><img src=\"/abs/B.GIF\">"
                             "<img src=\"http://127.0.0.1/far/c.gif\"><img src=\"//localhost/d.gif\">"
                             "<img src=\"HTTPS://localhost/e.gif\"><img src=\"//127.0.0.1:" +
                             images.PortText() + "/o.gif\">";
    // Any path without ".gif" or ".GIF" gets the page; every other path gets a GIF body, so image
    // fetches succeed wherever they were resolved to.
    LoopbackServer server([&page](const std::string& request) {
        return LoopbackServer::PathOf(request).find(".gif") == std::string::npos &&
                       LoopbackServer::PathOf(request).find(".GIF") == std::string::npos
                   ? Reply::Body(page)
                   : Reply::Body("HTTP/1.0 200 OK\r\n\r\nGIF89a");
    });
    // Blanks around the typed address are no part of the relative images' host.
    const char* const addresses[] = {
        "127.0.0.1/dir/page.html",
        "http://127.0.0.1/dir/",
        "HtTp://localhost",
        "//localhost/a/b",
        "localhost/cgi/q?u=/x/y",
        "127.0.0.1/direct.gif",
        "  127.0.0.1/dir/page.html \t",
    };
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        // The images server's log keeps growing across addresses, so its size is taken before each
        // pair of runs.
        const std::size_t before = images.Exchanges().size();
        const TracedRun window = Window(address, server.Port());
        ExpectTheSame(Command(address, server.Port()), window);
        // Only runs that counted more than one image are checked against the images server. In
        // those, the window and the command each fetched the other-port image once, so the log
        // grew by two, and the last request's host line names that port.
        if (window.outcome.images > 1) {
            // Both fetched the image that names its own port from that port.
            EXPECT_EQ(images.Exchanges().size(), before + 2);
            EXPECT_NE(images.Exchanges().back().request.find("\r\nHost: 127.0.0.1:" + images.PortText() + "\r\n"),
                      std::string::npos);
        }
    }
}

// The chain runs from a plain 301 to https "/a", then a 302 to "/b/", then a 303 to the relative
// "c.html" (resolved against "/b/" to "/b/c.html"), and ends at a 200 page with one image. Each
// redirect body names an image of its own, to show that a hop's images are not fetched.
TEST_F(CommandRunTest, RedirectsAcrossSchemesAndPathsAreHopsEachCounted)
{
    TlsServer secure({test::SharedCertificates().GoodCert(), test::SharedCertificates().GoodKey()},
                     [](const std::string& request) {
                         const std::string path = LoopbackServer::PathOf(request);
                         if (path == "/a")
                             return Answer("302 Found", "Location: /b/\r\n", "<img src=\"hop.gif\">");
                         if (path == "/b/")
                             return Answer("303 See Other", "Location: c.html\r\n");
                         if (path == "/b/c.html")
                             return Answer("200 OK", "Content-Type: text/html\r\n", "<img src=\"i.gif\">");
                         // Any other path, that is the image, gets a GIF.
                         return Answer("200 OK", "Content-Type: image/gif\r\n", "GIF89a");
                     });
    const std::string secureUrl = "https://localhost:" + secure.PortText();
    LoopbackServer plain(
        Reply::Body(Answer("301 Moved Permanently", "Location: " + secureUrl + "/a\r\n", "<img src=\"x.gif\">")));

    const std::string start = "http://127.0.0.1:" + plain.PortText() + "/start";
    // With redirects not followed, the 301 is itself the page: its x.gif is fetched, making two
    // fetches, and its Location is only recorded.
    const RunOutcome unfollowed = Measure(start);
    ASSERT_TRUE(unfollowed.Completed()) << CauseText(unfollowed.error);
    ASSERT_EQ(unfollowed.fetches.size(), 2u);  // the 301 is the page, and its image
    EXPECT_EQ(unfollowed.fetches[0].status, 301);
    EXPECT_EQ(unfollowed.fetches[0].location, secureUrl + "/a");

    // Takes effect from the next Measure call, since each call builds its measurement from config.
    config.followRedirects = true;
    // Indexes the plain server's exchange for the followed run, past the one from the unfollowed
    // run.
    const std::size_t plainBefore = plain.Exchanges().size();
    const RunOutcome followed = Measure(start);
    ASSERT_TRUE(followed.Completed()) << OutcomeText(followed) << CauseText(followed.error);
    std::vector<std::string> urls;
    std::vector<int> statuses;
    for (const FetchRecord& fetch : followed.fetches) {
        urls.push_back(fetch.url);
        statuses.push_back(fetch.status);
    }
    EXPECT_EQ(urls, (std::vector<std::string>{start, secureUrl + "/a", secureUrl + "/b/", secureUrl + "/b/c.html",
                                              secureUrl + "/b/i.gif"}));
    EXPECT_EQ(statuses, (std::vector<int>{301, 302, 303, 200, 200}));
    // Only i.gif from the final page counts; hop.gif and x.gif were never fetched.
    EXPECT_EQ(followed.images, 1);  // the hops' images are not the page's

    // Four TLS exchanges: "/a", "/b/", "/b/c.html" and "/b/i.gif". Adding the server's wire counts
    // to the plain exchange's bytes means the totals include handshakes and record overhead, not
    // only plaintext.
    const std::vector<test::TlsExchange> hops = secure.WaitForExchanges(4);
    const test::Exchange first = plain.Exchanges().at(plainBefore);
    std::int64_t sent = static_cast<std::int64_t>(first.request.size());
    std::int64_t received = first.replied;
    for (const test::TlsExchange& hop : hops) {
        // What the server received is what the client sent, and the reverse.
        sent += hop.wireReceived;
        received += hop.wireSent;
    }
    EXPECT_EQ(followed.sent, sent);
    EXPECT_EQ(followed.received, received);
}

// A Location is resolved as a browser resolves a reference: the host
// lowercased (and looked up so), dot segments gone, blanks percent-encoded; one
// that names no http(s) URL is not followed.
TEST_F(CommandRunTest, RedirectLocationsAreResolvedAsReferencesAre)
{
    // Captured by reference, so each case changes the Location the server sends without restarting
    // it.
    std::string location;
    LoopbackServer server([&location](const std::string& request) {
        if (LoopbackServer::PathOf(request) == "/start")
            return Reply::Body(Answer("302 Found", "Location: " + location + "\r\n"));
        return Reply::Body(Answer("200 OK", "Content-Type: text/plain\r\n", "there"));
    });
    // Only example.test resolves, to loopback; any other name fails. Every lookup is recorded for
    // NamesLookedUp.
    sockets.names = [](const std::string& name) -> std::optional<std::uint32_t> {
        return name == "example.test" ? std::optional(test::Loopback()) : std::nullopt;
    };
    sockets.keepTraffic = true;
    config.followRedirects = true;
    const std::string port = server.PortText();
    const std::string start = "http://127.0.0.1:" + port + "/start";
    struct Case {
        std::string location;
        std::string followed;  // the URL fetched next; empty: none
        std::string request;  // its request line and host line
    };
    // Worked cases. An upper-case scheme and host are lowercased, and "/a%20b/../c" reduces to
    // "/c". The fragment is dropped. Leading blanks are trimmed and inner blanks in the path and
    // query become "%20". A mailto and an ftp Location are not followed.
    const Case cases[] = {
        {"HTTP://Example.test:" + port + "/a%20b/../c", "http://example.test:" + port + "/c",
         "GET /c HTTP/1.0\r\nHost: example.test:" + port + "\r\n"},
        {"//EXAMPLE.test:" + port + "/d/./e#part", "http://example.test:" + port + "/d/e",
         "GET /d/e HTTP/1.0\r\nHost: example.test:" + port + "\r\n"},
        {"  /x y?q=a b", "http://127.0.0.1:" + port + "/x%20y?q=a%20b",
         "GET /x%20y?q=a%20b HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\n"},
        {"mailto:someone@example.test", "", ""},
        {"ftp://example.test/file", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        location = c.location;
        // Opened() counts every run on the shared sockets, so the count is taken before each run.
        const int before = sockets.Opened();
        const RunOutcome outcome = Measure(start);
        ASSERT_TRUE(outcome.Completed()) << CauseText(outcome.error);
        EXPECT_EQ(outcome.fetches.at(0).location, c.followed);
        // A Location that is not followed is recorded as empty; the run makes one fetch and opens
        // one socket only.
        if (c.followed.empty()) {
            EXPECT_EQ(outcome.fetches.size(), 1u);
            EXPECT_EQ(sockets.Opened(), before + 1);
            continue;
        }
        ASSERT_EQ(outcome.fetches.size(), 2u);
        EXPECT_EQ(outcome.fetches[1].url, c.followed);
        EXPECT_EQ(outcome.fetches[1].status, 200);
        // rfind(..., 0) == 0 means the request starts with that request line and host line. The
        // host line keeps the server's port.
        EXPECT_EQ(sockets.Connections().back().sent.rfind(c.request, 0), 0u) << sockets.Connections().back().sent;
    }
    EXPECT_EQ(sockets.NamesLookedUp(), (std::vector<std::string>{"example.test", "example.test"}));
}

// Every request is redirected to "/loop" again. With limit L the run records L+1 fetches before
// failing: limit 3 fetches "/loop" four times, and limit 0 fails on the first 302.
TEST_F(CommandRunTest, RedirectLoopEndsAfterTheLimit)
{
    LoopbackServer server(Reply::Body(Answer("302 Found", "Location: /loop\r\n")));
    config.followRedirects = true;
    // Used for the typed address, which names no port.
    config.port = server.Port();
    for (const int limit : {0, 3}) {
        SCOPED_TRACE(limit);
        config.maxRedirects = limit;
        const RunOutcome outcome = Measure("127.0.0.1/loop");
        EXPECT_EQ(outcome.error.kind, ErrorKind::TooManyRedirects);
        EXPECT_EQ(CauseText(outcome.error), "more than " + std::to_string(limit) + " redirects");
        EXPECT_EQ(outcome.fetches.size(), static_cast<std::size_t>(limit + 1));
    }
}

// Every case fails before a name is looked up or a socket opened, and both error kinds show the
// same kBadAddress text. The cases are an out-of-range port, an empty authority, an unclosed
// bracket and a missing host with a port (MalformedAddress), and an empty host before a path or an
// ftp scheme (BadAddress).
TEST_F(CommandRunTest, TypedAddressesThatCannotBeReached)
{
    struct Case {
        const char* address;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"host:99999/x", ErrorKind::MalformedAddress},  {"https://", ErrorKind::MalformedAddress},
        {"http://[::1/x", ErrorKind::MalformedAddress}, {"http://:80/", ErrorKind::MalformedAddress},
        {"http:///page", ErrorKind::BadAddress},        {"ftp://host/", ErrorKind::BadAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const RunOutcome outcome = Measure(c.address);
        EXPECT_EQ(outcome.error.kind, c.kind);
        EXPECT_EQ(OutcomeText(outcome), texts::kBadAddress);
        // Zero after every case, since the count adds up across runs and no case may open a
        // socket.
        EXPECT_EQ(sockets.Opened(), 0);
        EXPECT_TRUE(sockets.NamesLookedUp().empty());
    }
}

// The window's order: the host is looked up before header.cfg is read, and the
// template before a connection is tried. Nothing is sent either way.
TEST_F(CommandRunTest, TheHostIsLookedUpBeforeTheTemplateIsRead)
{
    // It must see no request at all, as the last check shows.
    LoopbackServer server(Reply::Body("HTTP/1.0 200 OK\r\n\r\nunseen"));
    // With the template gone, any run that gets as far as reading it fails there.
    dir.Remove();
    struct Case {
        std::string address;
        ErrorKind kind;
        std::string text;
    };
    // nowhere.test fails at lookup, so NoSuchHost comes before the missing template. The loopback
    // literal needs no lookup, so it reaches the template read and fails there, before any
    // connection.
    const Case cases[] = {
        {"nowhere.test/x", ErrorKind::NoSuchHost, texts::kCannotConnect},
        {"127.0.0.1:" + server.PortText() + "/x", ErrorKind::TemplateFile, "ファイルが見つかりません."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const RunOutcome outcome = Measure(c.address);
        EXPECT_EQ(outcome.error.kind, c.kind);
        EXPECT_EQ(OutcomeText(outcome), c.text);
        // Neither failure sends a byte; each is still recorded as one fetch carrying the error.
        EXPECT_EQ(outcome.sent, 0);
        ASSERT_EQ(outcome.fetches.size(), 1u);
        EXPECT_EQ(outcome.fetches[0].error.kind, c.kind);
    }
    EXPECT_EQ(sockets.NamesLookedUp(), std::vector<std::string>{"nowhere.test"});
    EXPECT_EQ(sockets.Opened(), 0);
    EXPECT_TRUE(server.Exchanges().empty());
}

// A port written in the address overrides config.port: 1 for the plain server, 80 for the IPv6
// one.
TEST_F(CommandRunTest, PortInTheAddressWinsAndIpv6LiteralsAreReached)
{
    LoopbackServer server(Reply::Body("HTTP/1.0 200 OK\r\n\r\nv4"));
    config.port = 1;
    const RunOutcome outcome = Measure("localhost:" + server.PortText() + "/p");
    ASSERT_TRUE(outcome.Completed()) << CauseText(outcome.error);
    // An HTTP/1.0 request whose host line keeps the written port.
    EXPECT_EQ(server.Exchanges().at(0).request, "GET /p HTTP/1.0\r\nHost: localhost:" + server.PortText() + "\r\n\r\n");

    TlsServer::Options options{test::SharedCertificates().GoodCert(), test::SharedCertificates().GoodKey()};
    options.ipv6 = true;
    TlsServer v6(options, [](const std::string&) { return Answer("200 OK", ""); });
    config.port = 80;
    const RunOutcome secure = Measure("https://[::1]:" + v6.PortText() + "/x");
    ASSERT_TRUE(secure.Completed()) << CauseText(secure.error);
    EXPECT_EQ(secure.fetches.at(0).url, "https://[::1]:" + v6.PortText() + "/x");
    // For the IPv6 literal the host line keeps both the brackets and the port.
    EXPECT_EQ(v6.WaitForExchanges(1).at(0).request, "GET /x HTTP/1.0\r\nHost: [::1]:" + v6.PortText() + "\r\n\r\n");
}

}  // namespace
}  // namespace kurvane
