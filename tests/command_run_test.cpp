// Runs with the command's addresses: the same figures as the window for every
// address the window takes, redirects followed as hops that are each counted,
// and images taken from the last page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measurement/measurement.h"
#include "support/loopback_server.h"
#include "support/recording_observer.h"
#include "support/scripted_sockets.h"
#include "support/tls_server.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Reply;
using test::TlsServer;

std::string Answer(const std::string& status, const std::string& fields, const std::string& body = "")
{
    return "HTTP/1.1 " + status + "\r\n" + fields + "Connection: close\r\n\r\n" + body;
}

class CommandRunTest : public ::testing::Test {
protected:
    CommandRunTest() { config.tls.caFile = test::SharedCertificates().CaFile(); }

    RunOutcome Measure(bool commandAddresses, const std::string& address, const std::string& port)
    {
        MeasurementConfig used = config;
        used.commandAddresses = commandAddresses;
        Measurement run(sockets, used);
        return run.Run(Settings{address, "128", "0.3", port, true}, observer);
    }

    static std::vector<std::string> Requests(const LoopbackServer& server)
    {
        std::vector<std::string> requests;
        for (const test::Exchange& exchange : server.Exchanges())
            requests.push_back(exchange.request);
        return requests;
    }

    test::TemplateDir dir;
    MeasurementConfig config{dir.TemplatePath(), "."};
    test::ScriptedSockets sockets{{2000ms, 2000ms, 2000ms}};
    test::RecordingObserver observer;
};

TEST_F(CommandRunTest, AddressesTheWindowTakesGiveTheSameRequestsAndCounts)
{
    const std::string page = "HTTP/1.0 200 OK\r\n\r\n<img src=\"a.gif\"><img src=\"/abs/B.GIF\">"
                             "<img src=\"http://127.0.0.1/far/c.gif\"><img src=\"//localhost/d.gif\">"
                             "<img src=\"HTTPS://localhost/e.gif\">";
    LoopbackServer server([&page](const std::string& request) {
        return LoopbackServer::PathOf(request).find(".gif") == std::string::npos &&
                       LoopbackServer::PathOf(request).find(".GIF") == std::string::npos
                   ? Reply::Body(page)
                   : Reply::Body("HTTP/1.0 200 OK\r\n\r\nGIF89a");
    });
    const char* const addresses[] = {
        "127.0.0.1/dir/page.html", "http://127.0.0.1/dir/",  "HtTp://localhost",
        "//localhost/a/b",         "localhost/cgi/q?u=/x/y", "127.0.0.1/direct.gif",
    };
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        const std::size_t before = server.Exchanges().size();
        const RunOutcome window = Measure(false, address, server.PortText());
        std::vector<std::string> windowRequests = Requests(server);
        windowRequests.erase(windowRequests.begin(), windowRequests.begin() + static_cast<std::ptrdiff_t>(before));
        const RunOutcome command = Measure(true, address, server.PortText());
        std::vector<std::string> commandRequests = Requests(server);
        commandRequests.erase(commandRequests.begin(),
                              commandRequests.begin() + static_cast<std::ptrdiff_t>(before + windowRequests.size()));

        ASSERT_TRUE(window.Completed()) << OutcomeText(window);
        ASSERT_TRUE(command.Completed()) << OutcomeText(command) << command.cause;
        EXPECT_EQ(commandRequests, windowRequests);
        EXPECT_EQ(command.sent, window.sent);
        EXPECT_EQ(command.received, window.received);
        EXPECT_EQ(command.images, window.images);
        ASSERT_EQ(command.fetches.size(), window.fetches.size());
        for (std::size_t i = 0; i < window.fetches.size(); ++i) {
            EXPECT_EQ(command.fetches[i].sent, window.fetches[i].sent);
            EXPECT_EQ(command.fetches[i].received, window.fetches[i].received);
            EXPECT_EQ(command.fetches[i].url, window.fetches[i].url);
        }
    }
}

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
                         return Answer("200 OK", "Content-Type: image/gif\r\n", "GIF89a");
                     });
    const std::string secureUrl = "https://localhost:" + secure.PortText();
    LoopbackServer plain(
        Reply::Body(Answer("301 Moved Permanently", "Location: " + secureUrl + "/a\r\n", "<img src=\"x.gif\">")));

    const std::string start = "http://127.0.0.1:" + plain.PortText() + "/start";
    const RunOutcome unfollowed = Measure(true, start, "80");
    ASSERT_TRUE(unfollowed.Completed()) << unfollowed.cause;
    ASSERT_EQ(unfollowed.fetches.size(), 2u);  // the 301 is the page, and its image
    EXPECT_EQ(unfollowed.fetches[0].status, 301);
    EXPECT_EQ(unfollowed.fetches[0].location, secureUrl + "/a");

    config.followRedirects = true;
    const std::size_t plainBefore = plain.Exchanges().size();
    const RunOutcome followed = Measure(true, start, "80");
    ASSERT_TRUE(followed.Completed()) << OutcomeText(followed) << followed.cause;
    std::vector<std::string> urls;
    std::vector<int> statuses;
    for (const FetchRecord& fetch : followed.fetches) {
        urls.push_back(fetch.url);
        statuses.push_back(fetch.status);
    }
    EXPECT_EQ(urls, (std::vector<std::string>{start, secureUrl + "/a", secureUrl + "/b/", secureUrl + "/b/c.html",
                                              secureUrl + "/b/i.gif"}));
    EXPECT_EQ(statuses, (std::vector<int>{301, 302, 303, 200, 200}));
    EXPECT_EQ(followed.images, 1);  // the hops' images are not the page's

    const std::vector<test::TlsExchange> hops = secure.WaitForExchanges(4);
    const test::Exchange first = plain.Exchanges().at(plainBefore);
    std::int64_t sent = static_cast<std::int64_t>(first.request.size());
    std::int64_t received = first.replied;
    for (const test::TlsExchange& hop : hops) {
        sent += hop.wireReceived;
        received += hop.wireSent;
    }
    EXPECT_EQ(followed.sent, sent);
    EXPECT_EQ(followed.received, received);
}

TEST_F(CommandRunTest, RedirectLoopEndsAfterTheLimit)
{
    LoopbackServer server(Reply::Body(Answer("302 Found", "Location: /loop\r\n")));
    config.followRedirects = true;
    for (const int limit : {0, 3}) {
        SCOPED_TRACE(limit);
        config.maxRedirects = limit;
        const RunOutcome outcome = Measure(true, "127.0.0.1/loop", server.PortText());
        EXPECT_EQ(outcome.end, RunEnd::Failed);
        EXPECT_EQ(outcome.failure, Failure::TooManyRedirects);
        EXPECT_EQ(outcome.fetches.size(), static_cast<std::size_t>(limit + 1));
    }
}

TEST_F(CommandRunTest, TypedAddressesThatCannotBeReached)
{
    struct Case {
        const char* address;
        Failure failure;
    };
    const Case cases[] = {
        {"host:99999/x", Failure::MalformedAddress},  {"https://", Failure::MalformedAddress},
        {"http://[::1/x", Failure::MalformedAddress}, {"http://:80/", Failure::MalformedAddress},
        {"http:///page", Failure::BadAddress},        {"ftp://host/", Failure::BadAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const RunOutcome outcome = Measure(true, c.address, "80");
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_EQ(sockets.opened, 0);
    }
}

TEST_F(CommandRunTest, PortInTheAddressWinsAndIpv6LiteralsAreReached)
{
    LoopbackServer server(Reply::Body("HTTP/1.0 200 OK\r\n\r\nv4"));
    const RunOutcome outcome = Measure(true, "localhost:" + server.PortText() + "/p", "1");
    ASSERT_TRUE(outcome.Completed()) << outcome.cause;
    EXPECT_EQ(server.Exchanges().at(0).request, "GET /p HTTP/1.0\r\nHost: localhost:" + server.PortText() + "\r\n\r\n");

    TlsServer::Options options{test::SharedCertificates().GoodCert(), test::SharedCertificates().GoodKey()};
    options.ipv6 = true;
    TlsServer v6(options, [](const std::string&) { return Answer("200 OK", ""); });
    const RunOutcome secure = Measure(true, "https://[::1]:" + v6.PortText() + "/x", "80");
    ASSERT_TRUE(secure.Completed()) << secure.cause;
    EXPECT_EQ(secure.fetches.at(0).url, "https://[::1]:" + v6.PortText() + "/x");
    EXPECT_EQ(v6.WaitForExchanges(1).at(0).request, "GET /x HTTP/1.0\r\nHost: [::1]:" + v6.PortText() + "\r\n\r\n");
}

}  // namespace
}  // namespace kurvane
