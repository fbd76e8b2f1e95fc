// kurvane-measure over HTTPS and with the command's addresses, end to end.
#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/measure_command.h"
#include "support/tls_server.h"

namespace kurvane {
namespace {

using test::RunMeasureCommand;
using test::SharedCertificates;
using test::TlsServer;

// There is no Content-Length, so under HTTP/1.0 the body ends when the server closes the
// connection.
const std::string kPage = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>secure</html>";

// Builds the server options from a certificate and its key, so each test can pick the good pair or
// the self-signed one.
TlsServer::Options Serving(const std::string& cert, const std::string& key) { return {cert, key}; }

TEST(MeasureCommandHttps, ReportsTheBytesOnTheWireAndTheTlsDetailsInJson)
{
    test::TemplateDir dir;
    TlsServer server(Serving(SharedCertificates().GoodCert(), SharedCertificates().GoodKey()),
                     [](const std::string&) { return kPage; });
    const std::string url = "https://127.0.0.1:" + server.PortText() + "/";
    const test::CommandOutcome outcome =
        RunMeasureCommand(dir.Path(), {"--json", "--cacert", SharedCertificates().CaFile(), url});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const test::TlsExchange exchange = server.WaitForExchanges(1).at(0);
    // The command's sent bytes are what the server received on the wire, and its received bytes
    // what the server sent, TLS records included. The keys must appear in this order.
    EXPECT_NE(outcome.out.find("\"sent\":" + std::to_string(exchange.wireReceived) +
                               ",\"received\":" + std::to_string(exchange.wireSent) + ",\"total\":"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("{\"url\":\"" + url +
                               "\",\"host\":\"127.0.0.1\",\"path\":\"/\",\"status\":200,"
                               "\"content_type\":\"text/html\",\"location\":null,"),
              std::string::npos)
        << outcome.out;
    // The TLS details must include the negotiated version and a count of handshake bytes.
    EXPECT_NE(outcome.out.find("\"tls\":{\"version\":\"TLSv1.3\",\"handshake_sent\":"), std::string::npos);
}

TEST(MeasureCommandHttps, UntrustedCertificateFailsWithItsCauseAndInsecureAcceptsIt)
{
    test::TemplateDir dir;
    TlsServer server(Serving(SharedCertificates().SelfSignedCert(), SharedCertificates().SelfSignedKey()),
                     [](const std::string&) { return kPage; });
    // localhost with a self-signed certificate cannot be verified. The message gives the
    // underlying cause in parentheses after the translated text.
    const std::string url = "https://localhost:" + server.PortText() + "/";
    test::CommandOutcome outcome = RunMeasureCommand(dir.Path(), {url});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "kurvane-measure: " + url + ": 安全な接続（TLS）を確立できません。 (self-signed certificate)\n");
    // Both spellings of the option must accept the same certificate and print the text report.
    for (const char* insecure : {"-k", "--insecure"}) {
        outcome = RunMeasureCommand(dir.Path(), {insecure, url});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.out.find("総送信バイト数："), std::string::npos);
    }
}

TEST(MeasureCommandHttps, RedirectsAreFollowedOnlyWhenAsked)
{
    test::TemplateDir dir;
    test::LoopbackServer server([](const std::string& request) {
        return test::LoopbackServer::PathOf(request) == "/old"
                   ? test::Reply::Body("HTTP/1.0 301 Moved\r\nLocation: /new\r\n\r\n")
                   : test::Reply::Body("HTTP/1.0 200 OK\r\n\r\nnew");
    });
    const std::string old = "http://127.0.0.1:" + server.PortText() + "/old";
    EXPECT_EQ(RunMeasureCommand(dir.Path(), {old}).status, 0);
    // Without -L only /old is requested. Each of -L and --location then adds /old and /new, which
    // gives the five paths below.
    EXPECT_EQ(server.RequestPaths(), std::vector<std::string>{"/old"});
    for (const char* location : {"-L", "--location"})
        EXPECT_EQ(RunMeasureCommand(dir.Path(), {location, old}).status, 0);
    EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/old", "/old", "/new", "/old", "/new"}));
    // With no redirects allowed, the first one fails the address with status 1. A non-number for
    // --max-redirs is instead a usage error with status 2.
    const test::CommandOutcome limited = RunMeasureCommand(dir.Path(), {"-L", "--max-redirs", "0", old});
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "kurvane-measure: " + old + ": 転送（リダイレクト）が多すぎます。 (more than 0 redirects)\n");
    EXPECT_EQ(RunMeasureCommand(dir.Path(), {"--max-redirs", "x", old}).status, 2);
}

TEST(MeasureCommandHttps, MalformedAddressesExitWithTwoNamingTheAddress)
{
    test::TemplateDir dir;
    // A port out of range, a scheme with no host, an unclosed IPv6 bracket, and port 0 behind an
    // upper-case scheme.
    for (const char* address : {"host:99999", "https://", "http://[::1/x", "HTTPS://host:0/"}) {
        SCOPED_TRACE(address);
        const test::CommandOutcome outcome = RunMeasureCommand(dir.Path(), {address});
        EXPECT_EQ(outcome.status, 2);
        // rfind from position 0 checks that the message begins with the program name and then the
        // address.
        EXPECT_EQ(outcome.err.rfind(std::string("kurvane-measure: ") + address + ": ", 0), 0u) << outcome.err;
        EXPECT_NE(outcome.err.find("a port that is not 1 to 65535, or a broken IPv6 address"), std::string::npos);
        EXPECT_EQ(outcome.out, "");
    }
}

}  // namespace
}  // namespace kurvane
