// Connections count what crosses their TCP socket, whether the bytes are read
// or only counted, and TLS over a connection counts nothing of its own.
#include <gtest/gtest.h>

#include <chrono>

#include "net/connection.h"
#include "net/tls.h"
#include "support/fake_sockets.h"
#include "support/loopback_server.h"
#include "support/tls_server.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;

const std::string kRequest = "GET / HTTP/1.0\r\n\r\n";
const std::string kReply = "HTTP/1.0 200 OK\r\n\r\n" + std::string(3 << 20, 'r');

std::unique_ptr<TcpConnection> Connected(Sockets& sockets, std::uint16_t port)
{
    Error error;
    std::unique_ptr<TcpConnection> tcp = TcpConnection::Open(sockets, AddressFamily::Ipv4, error);
    if (!tcp || tcp->Connect(Endpoint::V4(test::Loopback(), port)))
        return nullptr;
    return tcp;
}

// Sends the request, then takes the reply to its end, read or only counted.
std::int64_t Exchange(Connection& connection, bool discard)
{
    EXPECT_EQ(connection.Send(kRequest.data(), kRequest.size()).bytes, static_cast<std::int64_t>(kRequest.size()));
    std::vector<char> buffer(10241);
    std::int64_t total = 0;
    for (;;) {
        const IoResult n = discard ? connection.Discard(64 * 1024) : connection.Receive(buffer.data(), buffer.size());
        EXPECT_FALSE(n.Failed()) << CauseText(n.error);
        if (n.bytes <= 0)
            return total;
        total += n.bytes;
    }
}

TEST(Connection, PlainCountsWhatCrossedTheSocketReadOrDiscarded)
{
    const std::unique_ptr<Sockets> sockets = MakePosixSockets({2000ms, 2000ms, 2000ms});
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discarded" : "read");
        test::LoopbackServer server(test::Reply{{kReply.substr(0, 5), kReply.substr(5)}, 10ms});
        std::unique_ptr<TcpConnection> tcp = Connected(*sockets, server.Port());
        ASSERT_TRUE(tcp);
        EXPECT_EQ(Exchange(*tcp, discard), static_cast<std::int64_t>(kReply.size()));
        EXPECT_EQ(tcp->Wire().sent, static_cast<std::int64_t>(kRequest.size()));
        EXPECT_EQ(tcp->Wire().received, server.Exchanges().at(0).replied);
    }
}

// Told that a megabyte is due, the connection waits for much at a time; a
// sender that then trickles for longer than the receive time-out is still
// making progress, and what it sends is taken, not given up on.
TEST(Connection, ASlowSenderUnderTheLowWaterMarkIsNoTimeOut)
{
    const std::unique_ptr<Sockets> sockets = MakePosixSockets({2000ms, 2000ms, 150ms});
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discarded" : "read");
        std::vector<std::string> pieces{kReply.substr(0, 16 << 10)};
        for (std::size_t at = 16 << 10; at < (28 << 10); at += 1 << 10)
            pieces.push_back(kReply.substr(at, 1 << 10));
        pieces.push_back(kReply.substr(28 << 10));
        test::LoopbackServer server(test::Reply{pieces, 40ms});
        std::unique_ptr<TcpConnection> tcp = Connected(*sockets, server.Port());
        ASSERT_TRUE(tcp);
        tcp->ExpectAtLeast(kReply.size());
        EXPECT_EQ(Exchange(*tcp, discard), static_cast<std::int64_t>(kReply.size()));
        EXPECT_EQ(tcp->Wire().received, server.Exchanges().at(0).replied);
    }
}

TEST(Connection, TlsCountsTheSocketBelowItReadOrDiscarded)
{
    const std::unique_ptr<Sockets> sockets = MakePosixSockets({2000ms, 2000ms, 2000ms});
    TlsClient client(TlsOptions{true, test::SharedCertificates().CaFile()});
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discarded" : "read");
        test::TlsServer server({test::SharedCertificates().GoodCert(), test::SharedCertificates().GoodKey()},
                               [](const std::string&) { return kReply; });
        Error error;
        WireCounts handshake;
        std::unique_ptr<Connection> tls =
            client.Handshake(Connected(*sockets, server.Port()), "127.0.0.1", TlsHandshakeRequest{}, error, handshake);
        ASSERT_TRUE(tls) << CauseText(error);
        EXPECT_EQ(Exchange(*tls, discard), static_cast<std::int64_t>(kReply.size()));  // the plaintext
        const test::TlsExchange exchange = server.WaitForExchanges(1).at(0);
        EXPECT_EQ(tls->Wire().sent, exchange.wireReceived);
        EXPECT_EQ(tls->Wire().received, exchange.wireSent);
        EXPECT_GT(tls->Wire().received, static_cast<std::int64_t>(kReply.size()));
    }
}

}  // namespace
}  // namespace kurvane
