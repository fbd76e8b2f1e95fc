// HTTPS fetches of the command against a real TLS server on the loopback:
// every byte on the TCP socket counted, certificates checked, a handshake
// that goes wrong named in words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measurement/command_measurement.h"
#include "resources/texts.h"
#include "support/fake_sockets.h"
#include "support/loopback_server.h"
#include "support/tls_server.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::SharedCertificates;
using test::TlsExchange;
using test::TlsServer;

// Builds an HTTP/1.0 200 reply whose Content-Length is the body's byte count, so the client can
// tell where the body ends; for example, "ok" gives Content-Length: 2.
std::string Page(const std::string& body, const std::string& type = "text/html")
{
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The shared good certificate and key, which the CA file set in the fixture's constructor
// verifies; the other option fields keep their defaults.
TlsServer::Options GoodServer() { return {SharedCertificates().GoodCert(), SharedCertificates().GoodKey()}; }

class TlsRunTest : public ::testing::Test {
protected:
    // Every test starts from this template and the shared CA file, so certificates from that
    // authority pass verification unless a test replaces config.tls.
    TlsRunTest()
    {
        config.templatePath = dir.TemplatePath();
        config.tls.caFile = SharedCertificates().CaFile();
    }

    RunOutcome Measure(const std::string& address) { return MeasureOn(sockets, address); }

    // A fresh CommandMeasurement is made for each call, so one measurement carries nothing into
    // the next except what the sockets object keeps.
    RunOutcome MeasureOn(Sockets& on, const std::string& address)
    {
        CommandMeasurement run(on, config);
        return run.Measure(address);
    }

    // Each fetch's counts against what the server's TCP sockets carried, in
    // order, from the server's exchange number first on.
    static void ExpectSameCounts(const RunOutcome& outcome, const TlsServer& server, std::size_t first = 0)
    {
        // Waits for the earlier exchanges plus one per fetch of this outcome, then drops the
        // earlier ones so that fetch i lines up with the i-th exchange of this run.
        std::vector<TlsExchange> exchanges = server.WaitForExchanges(first + outcome.fetches.size());
        exchanges.erase(exchanges.begin(), exchanges.begin() + static_cast<std::ptrdiff_t>(first));
        ASSERT_EQ(outcome.fetches.size(), exchanges.size());
        std::int64_t sent = 0;
        std::int64_t received = 0;
        for (std::size_t i = 0; i < exchanges.size(); ++i) {
            SCOPED_TRACE(outcome.fetches[i].url);
            // The two sides are crossed: what the client sent is what the server's socket
            // received, and the reverse.
            EXPECT_EQ(outcome.fetches[i].sent, exchanges[i].wireReceived);
            EXPECT_EQ(outcome.fetches[i].received, exchanges[i].wireSent);
            sent += exchanges[i].wireReceived;
            received += exchanges[i].wireSent;
        }
        // The run totals must equal the sums over its fetches, so no byte may be counted outside a
        // fetch.
        EXPECT_EQ(outcome.sent, sent);
        EXPECT_EQ(outcome.received, received);
    }

    // &Resource& and &HostandPort& are filled in for each fetch; the first test checks that every
    // request carries "Host: localhost:" followed by the port.
    test::TemplateDir dir{"GET &Resource& HTTP/1.0\r\nHost: &HostandPort&\r\n"};
    CommandConfig config;
    // A receive time-out far beyond what a busy machine takes to answer 32 MiB.
    test::FakeSockets sockets{{2000ms, 2000ms, 10s}};
};

TEST_F(TlsRunTest, EveryByteOnTheSocketIsCountedBothWays)
{
    // Three image references: relative, root-relative and scheme-relative. PORT is replaced by the
    // server's port once the server exists.
    const std::string gifs = "<img src=\"a.gif\"><img src=\"/img/b.gif\"><img src=\"//localhost:PORT/c.gif\">";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> paths;
    };
    // Expected request order is the page first, then its images in the listed order: with three
    // images, images must come out as 3.
    const Case cases[] = {
        {"small page", "<html>hello</html>", {"/dir/page.html"}},
        {"page with GIFs", gifs, {"/dir/page.html", "/c.gif", "/img/b.gif", "/dir/a.gif"}},
        {"32 MiB page", std::string(32 << 20, 'x'), {"/dir/page.html"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the handler captures it by reference and the PORT replacement below must
        // be what the server serves.
        std::string body = c.body;
        TlsServer server(GoodServer(), [&body](const std::string& request) {
            return LoopbackServer::PathOf(request) == "/dir/page.html" ? Page(body) : Page("GIF89a", "image/gif");
        });
        // Done after the server is made, since its port is only known then.
        if (const std::size_t at = body.find("PORT"); at != std::string::npos)
            body.replace(at, 4, server.PortText());
        const RunOutcome outcome = Measure("https://localhost:" + server.PortText() + "/dir/page.html");

        ASSERT_TRUE(outcome.Completed()) << OutcomeText(outcome) << CauseText(outcome.error);
        ExpectSameCounts(outcome, server);
        const std::vector<TlsExchange> exchanges = server.Exchanges();
        std::vector<std::string> paths;
        for (const TlsExchange& exchange : exchanges) {
            paths.push_back(LoopbackServer::PathOf(exchange.request));
            EXPECT_NE(exchange.request.find("\r\nHost: localhost:" + server.PortText() + "\r\n"), std::string::npos);
        }
        EXPECT_EQ(paths, c.paths);
        // Every fetch but the page counts as an image: four paths give 3.
        EXPECT_EQ(outcome.images, static_cast<std::int32_t>(c.paths.size() - 1));
        const FetchRecord& page = outcome.fetches.front();
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.contentType, "text/html");
        ASSERT_TRUE(page.tls.has_value());
        EXPECT_EQ(page.tls->version, exchanges.front().version);
        EXPECT_EQ(page.tls->version, "TLSv1.3");
        // The handshake is part of the counts, not all of them.
        EXPECT_GT(page.tls->handshake.sent, 0);
        // The handshake carries the server's certificate, so it takes more than 500 bytes from the
        // server, yet less than the whole fetch.
        EXPECT_GT(page.tls->handshake.received, 500);
        EXPECT_LT(page.tls->handshake.received, page.received);
        EXPECT_LT(page.tls->handshake.sent, page.sent);
        // The page's received count exceeds the body, since the HTTP headers and the TLS records
        // come on top of it.
        EXPECT_GT(page.received, static_cast<std::int64_t>(body.size()));
    }
}

TEST_F(TlsRunTest, TrustedByCaFileForANameAnIpv4AndAnIpv6Address)
{
    for (const bool ipv6 : {false, true}) {
        TlsServer::Options options = GoodServer();
        options.ipv6 = ipv6;
        TlsServer server(options, [](const std::string&) { return Page("ok"); });
        // For IPv4, both the numeric address and the name are tried; the name form uses an
        // upper-case scheme and has no path.
        const std::vector<std::string> addresses =
            ipv6 ? std::vector<std::string>{"https://[::1]:" + server.PortText() + "/"}
                 : std::vector<std::string>{"https://127.0.0.1:" + server.PortText() + "/",
                                            "HTTPS://localhost:" + server.PortText()};
        for (const std::string& address : addresses) {
            SCOPED_TRACE(address);
            const RunOutcome outcome = Measure(address);
            ASSERT_TRUE(outcome.Completed()) << CauseText(outcome.error);
            EXPECT_EQ(outcome.fetches.back().status, 200);
        }
        // One more measurement of the first address. Passing addresses.size() as first skips the
        // exchanges of the loop above, for example two for IPv4.
        const RunOutcome again = Measure(addresses.front());
        ExpectSameCounts(again, server, addresses.size());
    }
}

TEST_F(TlsRunTest, CertificatesThatCannotBeTrustedEndTheRunNamingWhy)
{
    const test::TestCertificates& certs = SharedCertificates();
    struct Case {
        const char* name;
        std::string cert, key, caFile;
        bool verify;
        std::string cause;  // empty: the run completes
        ErrorKind kind = ErrorKind::None;
    };
    const Case cases[] = {
        {"self-signed", certs.SelfSignedCert(), certs.SelfSignedKey(), "", true, "self-signed certificate",
         ErrorKind::TlsCertificate},
        {"self-signed, CA file", certs.SelfSignedCert(), certs.SelfSignedKey(), certs.CaFile(), true,
         "self-signed certificate", ErrorKind::TlsCertificate},
        {"other name", certs.OtherNameCert(), certs.OtherNameKey(), certs.CaFile(), true,
         "certificate is for other.example, not localhost", ErrorKind::TlsCertificate},
        {"unknown authority", certs.GoodCert(), certs.GoodKey(), "", true,
         "certificate issued by an authority that is not trusted", ErrorKind::TlsCertificate},
        {"insecure accepts a self-signed one", certs.SelfSignedCert(), certs.SelfSignedKey(), "", false, ""},
        {"insecure accepts another name", certs.OtherNameCert(), certs.OtherNameKey(), "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server({c.cert, c.key}, [](const std::string&) { return Page("secret"); });
        // Replaces the fixture's TLS options. With an empty CA file, even the good certificate's
        // authority is untrusted, as the unknown-authority case expects.
        config.tls = TlsOptions{c.verify, c.caFile};
        const RunOutcome outcome = Measure("https://localhost:" + server.PortText() + "/");
        // The server records one exchange even when the client ends the connection during the
        // handshake.
        ASSERT_EQ(server.WaitForExchanges(1).size(), 1u);
        if (c.cause.empty()) {
            EXPECT_TRUE(outcome.Completed()) << CauseText(outcome.error);
            ExpectSameCounts(outcome, server);
            continue;
        }
        EXPECT_EQ(outcome.error.kind, c.kind);
        EXPECT_EQ(OutcomeText(outcome), texts::kTlsFailed);
        EXPECT_EQ(CauseText(outcome.error), c.cause);
        // A refused handshake reaches the server as an exchange with an empty request.
        EXPECT_EQ(server.Exchanges()[0].request, "");  // nothing was asked of a server not trusted
        // The bytes of the failed handshake were on the wire all the same.
        EXPECT_GT(outcome.sent, 0);
        EXPECT_GT(outcome.received, 0);
    }
}

TEST_F(TlsRunTest, HandshakesThatGoWrongEndWithTheirCause)
{
    struct Case {
        const char* name;
        TlsServer::Behaviour behaviour;
        std::string cause;
    };
    const Case cases[] = {
        {"alert", TlsServer::Behaviour::Alert, "handshake failed: alert handshake failure"},
        {"reset", TlsServer::Behaviour::Reset, "connection reset during the TLS handshake"},
        {"stall", TlsServer::Behaviour::Stall, "the server stopped answering during the TLS handshake (time-out)"},
    };
    // The third time-out is the receive time-out; at 500 ms it ends the stalled handshake sooner
    // than the fixture's 10 s would.
    test::FakeSockets impatient{{2000ms, 2000ms, 500ms}};  // the stalled handshake ends at this time-out
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer::Options options = GoodServer();
        options.behaviour = c.behaviour;
        TlsServer server(options, [](const std::string&) { return Page("never"); });
        const RunOutcome outcome = MeasureOn(impatient, "https://localhost:" + server.PortText() + "/");
        EXPECT_EQ(outcome.error.kind, ErrorKind::TlsHandshake);
        EXPECT_EQ(OutcomeText(outcome), texts::kTlsFailed);
        EXPECT_EQ(CauseText(outcome.error), c.cause);
        // After each failed handshake, every socket the run opened must be closed.
        EXPECT_TRUE(impatient.AllClosed());
    }
    // A plain HTTP server answering an https address must fail as NotTls rather than as a
    // handshake error.
    LoopbackServer plain(test::Reply::Body(Page("plain")));
    const RunOutcome outcome = Measure("https://127.0.0.1:" + plain.PortText() + "/");
    EXPECT_EQ(outcome.error.kind, ErrorKind::NotTls);
    EXPECT_EQ(OutcomeText(outcome), texts::kTlsFailed);
    EXPECT_EQ(CauseText(outcome.error), "the server does not speak TLS");
}

}  // namespace
}  // namespace kurvane
