// The HTTPS test server a browser's transport is checked against: HTTP/2 by
// ALPN (or HTTP/1.1 kept alive), resumable sessions, every byte of each TCP
// connection counted, and each way it misbehaves on demand, seen from a client
// made of OpenSSL and nghttp2's client side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "support/h2_server.h"
#include "support/h2_test_client.h"
#include "support/process_resources.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using test::Fields;
using test::H2Answer;
using test::H2Reply;
using test::H2Server;
using test::H2TestClient;
using test::RequestHead;
using test::ServedConnection;
using test::TlsTestClient;

// The client's usual ALPN offer, h2 before http/1.1; the server still chooses from it by its own
// order of preference, which is why the first test can offer http/1.1 first and still get h2.
const std::vector<std::string> kH2First = {"h2", "http/1.1"};

// Each path answers with its own body; /slow... after a while.
H2Answer Site(const RequestHead& request)
{
    // The body names the path, so every reply can be told apart: "/page" gives "body of /page", 8
    // + 5 = 13 bytes, the content-length the first test expects.
    H2Answer answer = H2Answer::Text("body of " + request.path);
    // Any path starting with /slow, such as "/slow" or "/slower", waits 100 ms before its answer,
    // so a plain path asked for later can finish first.
    if (request.path.starts_with("/slow"))
        answer.delay = 100ms;
    return answer;
}

// Holds every answer back, so several streams are still open on the server when a concurrency
// limit or a GOAWAY takes effect.
H2Answer Delayed(const RequestHead& request)
{
    H2Answer answer = Site(request);
    // Overrides Site's own delay, so even a /slow path waits 50 ms here and not 100 ms.
    answer.delay = 50ms;
    return answer;
}

// Client options from the server's CA file, an ALPN list and an optional session ticket; the tests
// pass a null ticket for a full handshake and a saved one to try resuming.
TlsTestClient::Options Offering(const H2Server& server, std::vector<std::string> alpn = kH2First,
                                test::SessionTicket resume = nullptr)
{
    return TlsTestClient::Options{server.CaFile(), std::move(alpn), std::move(resume)};
}

// The server's counts of a closed connection are what the client's kernel saw pass.
void ExpectSameWireCounts(const TlsTestClient& client, const ServedConnection& served)
{
    // Callers pass connections taken from WaitForClosed, so the server has seen the close and its
    // counts are final.
    EXPECT_TRUE(served.closed);
    const TlsTestClient::WireCounts kernel = client.KernelCounts();
    // Where the client's kernel gives no TCP counts, the comparison is skipped with a note and the
    // test does not fail.
    if (!kernel.known) {
        std::cerr << "the kernel's TCP counts are not to be had here (an emulator?): not compared\n";
        return;
    }
    // The directions cross: what the server read is what the client's kernel sent, and the
    // reverse, so equality shows the server counted every byte on the TCP connection, TLS
    // handshake included.
    EXPECT_EQ(served.wireReceived, kernel.sent);
    EXPECT_EQ(served.wireSent, kernel.received) << "TCP state " << kernel.state;
}

bool Answered(const H2Reply& reply, const std::string& body)
{
    // A reply counts only if it got status 200, its stream ended normally and the whole body
    // matches; a stream reset partway through fails the ended check even with a 200 status.
    return reply.status == 200 && reply.ended && reply.body == body;
}

TEST(H2Server, ServesStreamsByAlpnAndRecordsTheirFieldsAndEveryByte)
{
    H2Server server({}, Site);
    TlsTestClient tls(server.Port(), Offering(server, {"http/1.1", "h2"}));  // the server's preference wins
    EXPECT_EQ(tls.Alpn(), "h2");
    // Each Request returns the stream id that later calls use to look up that stream's reply.
    H2TestClient h2(tls);
    const std::int32_t page = h2.Request("/page", {{"accept", "text/html"}, {"x-second", "2"}});
    const std::int32_t style = h2.Request("/style.css");
    // A HEAD for the same path ends its stream with no body bytes, although the GET for it brings
    // 18.
    const std::int32_t head = h2.Request("/style.css", {}, "HEAD");
    ASSERT_TRUE(h2.RunUntilAllClosed());
    EXPECT_TRUE(Answered(h2.Reply(page), "body of /page"));
    // The 13 is the length of "body of /page"; no other fields are sent with the reply.
    EXPECT_EQ(h2.Reply(page).fields, (Fields{{"content-type", "text/plain"}, {"content-length", "13"}}));
    EXPECT_TRUE(Answered(h2.Reply(style), "body of /style.css"));
    EXPECT_TRUE(h2.Reply(head).ended);
    EXPECT_EQ(h2.Reply(head).bodyBytes, 0);
    // WaitForClosed(1) below waits for the connection that this ends.
    tls.Finish();

    const std::vector<ServedConnection> connections = server.WaitForClosed(1);
    ASSERT_EQ(connections.size(), 1u);
    const ServedConnection& served = connections[0];
    EXPECT_EQ(served.alpn, "h2");
    // A first connection has no ticket to offer, so it is never resumed.
    EXPECT_EQ(served.version, "TLSv1.3");
    EXPECT_FALSE(served.resumed);
    ASSERT_EQ(served.requests.size(), 3u);
    // Requests are recorded in the order they came, each with the stream id the client gave it.
    EXPECT_EQ(served.requests[0].streamId, page);
    // Pseudo-header fields come first, then the regular fields in the order the client gave them.
    EXPECT_EQ(served.requests[0].fields, (Fields{{":method", "GET"},
                                                 {":scheme", "https"},
                                                 {":authority", "localhost"},
                                                 {":path", "/page"},
                                                 {"accept", "text/html"},
                                                 {"x-second", "2"}}));
    EXPECT_EQ(served.requests[2].streamId, head);
    EXPECT_EQ(served.requests[2].method, "HEAD");
    // Every one of the three requests was answered, the HEAD included.
    EXPECT_TRUE(std::all_of(served.requests.begin(), served.requests.end(), [](const auto& r) { return r.answered; }));
    ExpectSameWireCounts(tls, served);
}

// Without h2 agreed the server speaks HTTP/1.1, keeping the connection for request after request.
TEST(H2Server, SpeaksHttp11KeptAliveUnlessH2IsAgreed)
{
    struct Case {
        const char* name;
        H2Server::Alpn alpn;
        std::vector<std::string> offered;
        std::string agreed;
    };
    // The ways to end up without h2; where no ALPN is agreed at all the agreed name is empty, yet
    // HTTP/1.1 is still spoken.
    const Case cases[] = {
        {"client offers only http/1.1", H2Server::Alpn::H2AndHttp11, {"http/1.1"}, "http/1.1"},
        {"server offers only http/1.1", H2Server::Alpn::Http11Only, kH2First, "http/1.1"},
        {"server knows no ALPN", H2Server::Alpn::None, kH2First, ""},
        {"client offers no ALPN", H2Server::Alpn::H2AndHttp11, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        H2Server::Options options;
        options.alpn = c.alpn;
        H2Server server(options, Site);
        TlsTestClient tls(server.Port(), Offering(server, c.offered));
        EXPECT_EQ(tls.Alpn(), c.agreed);
        std::vector<std::string> requests;
        // Two requests on one connection show it is kept alive between them.
        for (const std::string path : {"/one", "/two"}) {
            requests.push_back("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n");
            ASSERT_TRUE(tls.Write(requests.back()));
            // The 12 is the body's length: "body of " is 8 bytes and "/one" or "/two" 4 more.
            const std::string reply =
                "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 12\r\n\r\nbody of " + path;
            // Reads exactly the expected length, so a reply that is shorter, or a close before it
            // ends, fails the comparison.
            EXPECT_EQ(tls.Read(reply.size()), reply);
        }
        tls.Finish();
        const std::vector<ServedConnection> connections = server.WaitForClosed(1);
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_EQ(connections[0].alpn, c.agreed);
        ASSERT_EQ(connections[0].requests.size(), 2u);
        // raw keeps the second request's bytes exactly as they were written.
        EXPECT_EQ(connections[0].requests[1].raw, requests[1]);
        // HTTP/1.1 requests have no stream, so their id is 0, and their field names keep the case
        // they were sent in.
        EXPECT_EQ(connections[0].requests[1].streamId, 0);
        EXPECT_EQ(connections[0].requests[1].fields, (Fields{{"Host", "localhost"}, {"Accept", "*/*"}}));
        EXPECT_TRUE(connections[0].requests[1].answered);
        ExpectSameWireCounts(tls, connections[0]);
    }
}

TEST(H2Server, ResumesSessionsFromTicketsUnlessTicketsAreOff)
{
    // Runs once with tickets issued and once without.
    for (const bool tickets : {true, false}) {
        SCOPED_TRACE(tickets ? "tickets" : "no tickets");
        H2Server::Options options;
        options.sessionTickets = tickets;
        H2Server server(options, Site);
        test::SessionTicket ticket;
        {
            TlsTestClient first(server.Port(), Offering(server));
            H2TestClient h2(first);
            h2.Request("/");
            ASSERT_TRUE(h2.RunUntilAllClosed());  // tickets come after the handshake
            first.Finish();
            // Taken after the finished session; it stays null when the server issued none.
            ticket = first.Ticket();
        }
        // A ticket exists exactly when the server was set to issue them.
        EXPECT_EQ(ticket != nullptr, tickets);
        TlsTestClient second(server.Port(), Offering(server, kH2First, ticket));
        EXPECT_EQ(second.Resumed(), tickets);
        second.Finish();
        const std::vector<ServedConnection> connections = server.WaitForClosed(2);
        ASSERT_EQ(connections.size(), 2u);
        EXPECT_FALSE(connections[0].resumed);
        // Only the second connection can resume, and only when tickets are on.
        EXPECT_EQ(connections[1].resumed, tickets);
        // The wire counts must still match for a resumed handshake.
        ExpectSameWireCounts(second, connections[1]);
    }
}

TEST(H2Server, KeepsStreamsWithinItsMaxConcurrentStreams)
{
    H2Server::Options options;
    // The server advertises a limit of one open stream at a time.
    options.maxConcurrentStreams = 1;
    H2Server server(options, Delayed);
    {
        // A client that waits for the server's SETTINGS opens one stream at a time.
        TlsTestClient tls(server.Port(), Offering(server));
        H2TestClient h2(tls);
        // Waits until the server's SETTINGS frame with the limit has arrived, so nghttp2 holds the
        // second and third request back until the first closes.
        ASSERT_TRUE(h2.RunUntil([&h2] { return h2.RemoteSetting(NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) == 1; }));
        const std::vector<std::int32_t> ids = {h2.Request("/a"), h2.Request("/b"), h2.Request("/c")};
        ASSERT_TRUE(h2.RunUntilAllClosed());
        for (const std::int32_t id : ids)
            EXPECT_EQ(h2.Reply(id).status, 200);
        tls.Finish();
    }
    {
        // One that sends all three at once has the streams over the limit refused.
        TlsTestClient tls(server.Port(), Offering(server));
        H2TestClient h2(tls);
        // Sent before the server's SETTINGS are seen, so the client assumes no limit and opens all
        // three streams at once.
        const std::vector<std::int32_t> ids = {h2.Request("/a"), h2.Request("/b"), h2.Request("/c")};
        ASSERT_TRUE(h2.RunUntilAllClosed());
        EXPECT_TRUE(Answered(h2.Reply(ids[0]), "body of /a"));
        EXPECT_EQ(h2.Reply(ids[1]).closeCode, NGHTTP2_REFUSED_STREAM);
        EXPECT_EQ(h2.Reply(ids[2]).closeCode, NGHTTP2_REFUSED_STREAM);
        tls.Finish();
    }
    const std::vector<ServedConnection> connections = server.WaitForClosed(2);
    // The patient client got all three answered, and the server never had more than one stream
    // open at once.
    EXPECT_EQ(connections[0].requests.size(), 3u);
    EXPECT_EQ(connections[0].mostOpenStreams, 1u);
    // The streams refused over the limit are not recorded as requests.
    EXPECT_EQ(connections[1].requests.size(), 1u);
}

TEST(H2Server, GoesAwayAfterNStreamsGracefullyOrWithAnError)
{
    // Once with a graceful GOAWAY and once with an error code.
    for (const std::uint32_t code : {NGHTTP2_NO_ERROR, NGHTTP2_INTERNAL_ERROR}) {
        SCOPED_TRACE(code);
        H2Server::Options options;
        // After two streams the server sends GOAWAY with the given code.
        options.goAway = {2, code};
        H2Server server(options, Delayed);  // the answers are still to come when GOAWAY goes
        TlsTestClient tls(server.Port(), Offering(server));
        H2TestClient h2(tls);
        const std::vector<std::int32_t> ids = {h2.Request("/1"), h2.Request("/2"), h2.Request("/3"), h2.Request("/4")};
        // Its result is not asserted here; the close is checked by the reads below.
        h2.RunUntil([&tls] { return tls.ServerClosed(); });
        std::string afterSession;
        // After the server's close nothing more arrives on the TLS connection.
        EXPECT_TRUE(tls.ReadUntilClosed(afterSession));
        EXPECT_EQ(afterSession, "");
        ASSERT_TRUE(h2.GoAway());
        // The last stream id is the second request's, so GOAWAY tells the client that only streams
        // 1 and 2 are handled.
        EXPECT_EQ(h2.GoAway()->lastStreamId, ids[1]);
        EXPECT_EQ(h2.GoAway()->errorCode, code);
        // Streams up to the last one finish after a graceful GOAWAY; the later ones are refused.
        EXPECT_EQ(Answered(h2.Reply(ids[0]), "body of /1"), code == NGHTTP2_NO_ERROR);
        // With the error code even the first two streams, which GOAWAY covers, get no full answer.
        EXPECT_EQ(Answered(h2.Reply(ids[1]), "body of /2"), code == NGHTTP2_NO_ERROR);
        for (const std::int32_t later : {ids[2], ids[3]}) {
            // Status 0 means no response header ever came for the stream.
            EXPECT_EQ(h2.Reply(later).status, 0);
            EXPECT_EQ(h2.Reply(later).closeCode, NGHTTP2_REFUSED_STREAM);
        }
        // The wire counts hold even for a connection the server ended itself.
        ExpectSameWireCounts(tls, server.WaitForClosed(1)[0]);
    }
}

TEST(H2Server, ResetsStreamsOfGivenPathsAtOnceOrMidBody)
{
    H2Server::Options options;
    // Each entry gives a path, the code for the reset and, for /cut, the number of body bytes to
    // send first; the third field set to true makes only the first request of that path reset, as
    // the retried /refused shows.
    options.resets = {{"/refused", NGHTTP2_REFUSED_STREAM, true},
                      {"/broken", NGHTTP2_INTERNAL_ERROR},
                      {"/cut", NGHTTP2_CANCEL, false, 1000}};
    H2Server server(options, [](const RequestHead& request) {
        // /cut gets a 5000-byte body, so a reset after 1000 bytes falls in the middle of it.
        return request.path == "/cut" ? H2Answer::Text(std::string(5000, 'x')) : Site(request);
    });
    TlsTestClient tls(server.Port(), Offering(server));
    H2TestClient h2(tls);
    const std::int32_t refused = h2.Request("/refused");
    const std::int32_t retried = h2.Request("/refused");  // only the first request of the path is refused
    const std::int32_t broken = h2.Request("/broken");
    // /broken has no once-only flag, so asking twice shows that each request of it is reset.
    const std::int32_t brokenAgain = h2.Request("/broken");
    const std::int32_t cut = h2.Request("/cut");
    ASSERT_TRUE(h2.RunUntilAllClosed());

    EXPECT_EQ(h2.Reply(refused).status, 0);
    EXPECT_EQ(h2.Reply(refused).closeCode, NGHTTP2_REFUSED_STREAM);
    EXPECT_TRUE(Answered(h2.Reply(retried), "body of /refused"));
    for (const std::int32_t id : {broken, brokenAgain}) {
        EXPECT_EQ(h2.Reply(id).status, 0);
        EXPECT_EQ(h2.Reply(id).closeCode, NGHTTP2_INTERNAL_ERROR);
    }
    EXPECT_EQ(h2.Reply(cut).status, 200);
    // Exactly 1000 body bytes arrived before the CANCEL; the stream never ended.
    EXPECT_EQ(h2.Reply(cut).bodyBytes, 1000);
    EXPECT_FALSE(h2.Reply(cut).ended);
    EXPECT_EQ(h2.Reply(cut).closeCode, NGHTTP2_CANCEL);
    tls.Finish();
    const std::vector<ServedConnection> connections = server.WaitForClosed(1);
    // All five requests are recorded; the retried /refused, second in order, was answered, and the
    // cut /cut, fifth, was not.
    ASSERT_EQ(connections[0].requests.size(), 5u);
    EXPECT_EQ(connections[0].requests[1].answered, true);
    EXPECT_EQ(connections[0].requests[4].answered, false);
}

TEST(H2Server, ClosesTheConnectionAfterNRequestsWithoutGoAway)
{
    H2Server::Options options;
    // After two requests the server drops the connection, with no GOAWAY sent.
    options.closeAfterRequests = 2;
    H2Server server(options, Site);
    TlsTestClient tls(server.Port(), Offering(server));
    H2TestClient h2(tls);
    const std::vector<std::int32_t> ids = {h2.Request("/1"), h2.Request("/2"), h2.Request("/3")};
    // Runs until the server has closed.
    h2.RunUntil([&tls] { return tls.ServerClosed(); });
    EXPECT_TRUE(tls.ServerClosed());
    EXPECT_FALSE(h2.GoAway());
    EXPECT_TRUE(Answered(h2.Reply(ids[0]), "body of /1"));
    EXPECT_TRUE(Answered(h2.Reply(ids[1]), "body of /2"));
    // Status 0: the third stream got no response header.
    EXPECT_EQ(h2.Reply(ids[2]).status, 0);
    const std::vector<ServedConnection> connections = server.WaitForClosed(1);
    const std::vector<test::ServedRequest>& requests = connections[0].requests;
    // At least two requests; whether the third is recorded depends on timing.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_TRUE(requests[0].answered && requests[1].answered);
    // The third is read before the close or, as bytes only, while the server lingers.
    EXPECT_TRUE(requests.size() == 2 || !requests[2].answered);
    ExpectSameWireCounts(tls, connections[0]);
}

TEST(H2Server, DelaysAndStallsOneStreamWhileOthersGoOn)
{
    H2Server::Options options;
    // A stalled path is read and recorded but never answered.
    options.stallPaths = {"/stall"};
    H2Server server(options, Site);
    TlsTestClient tls(server.Port(), Offering(server));
    H2TestClient h2(tls);
    const std::int32_t stall = h2.Request("/stall");
    const std::int32_t slow = h2.Request("/slow");
    const std::int32_t fast = h2.Request("/fast");
    // /fast has no delay, so it closes while /slow still waits its 100 ms.
    ASSERT_TRUE(h2.RunUntil([&] { return h2.Reply(fast).closed; }));
    EXPECT_FALSE(h2.Reply(slow).closed);
    ASSERT_TRUE(h2.RunUntil([&] { return h2.Reply(slow).closed; }));
    EXPECT_TRUE(Answered(h2.Reply(slow), "body of /slow"));
    // Another 100 ms with nothing for /stall shows the stall is not just a long delay.
    h2.RunFor(100ms);
    EXPECT_FALSE(h2.Reply(stall).closed);
    EXPECT_EQ(h2.Reply(stall).status, 0);
    // The server has recorded /stall as the first request, yet it keeps the connection open.
    EXPECT_EQ(server.Connections()[0].requests[0].path, "/stall");
    EXPECT_FALSE(server.Connections()[0].closed);
    tls.Finish();
    // Only the client's finish lets the server record the connection as closed.
    EXPECT_TRUE(server.WaitForClosed(1)[0].closed);
}

TEST(H2Server, SendsNoMoreThanTheClientsWindow)
{
    // Every request is answered with a 5000-byte body.
    H2Server server({}, [](const RequestHead&) { return H2Answer::Text(std::string(5000, 'w')); });
    TlsTestClient tls(server.Port(), Offering(server));
    // The client starts with a 1000-byte window and, as the rest of the test shows, does not widen
    // it until ReleaseWindow.
    H2TestClient h2(tls, H2TestClient::Options{1000, true, nullptr});
    const std::int32_t id = h2.Request("/");
    ASSERT_TRUE(h2.RunUntil([&] { return h2.Reply(id).bodyBytes >= 1000; }));
    // Waits another 100 ms, so any bytes sent past the window would have arrived.
    h2.RunFor(100ms);
    EXPECT_EQ(h2.Reply(id).bodyBytes, 1000);
    // Widening the window lets the other 4000 bytes through.
    h2.ReleaseWindow();
    ASSERT_TRUE(h2.RunUntilAllClosed());
    EXPECT_TRUE(Answered(h2.Reply(id), std::string(5000, 'w')));
    tls.Finish();
}

TEST(H2Server, StreamsAQuarterGigabyteBodyFromItsGenerator)
{
    // 256 << 20 = 268,435,456 bytes.
    constexpr std::int64_t kSize = std::int64_t{256} << 20;
    const test::Body pattern = test::Body::Pattern(kSize);
    // Written by the body generator on the server's side and read by the test, hence atomic.
    std::atomic<std::size_t> largestFill = 0;
    H2Server server({}, [&pattern, &largestFill](const RequestHead&) {
        H2Answer answer;
        answer.fields = {{"content-length", std::to_string(kSize)}};
        // The body is its size and a callback that fills each piece asked for at the given offset,
        // so the server never needs the whole body in memory.
        answer.body = {kSize, [&pattern, &largestFill](std::int64_t offset, std::span<char> out) {
                           largestFill = std::max<std::size_t>(largestFill, out.size());
                           pattern.fill(offset, out);
                       }};
        return answer;
    });
    // Checked as it comes against the pattern.
    std::int64_t mismatches = 0;
    // Called with each piece of body data and its offset, and compares it with what the pattern
    // has there.
    const auto check = [&pattern, &mismatches](std::int32_t, std::int64_t offset, std::string_view data) {
        std::string expected(data.size(), '\0');
        pattern.fill(offset, expected);
        // Counts pieces that differ, not bytes.
        mismatches += data != expected;
    };
    TlsTestClient tls(server.Port(), Offering(server));
    // A 16 MiB window (1 << 24 = 16,777,216 bytes) that, unlike the window test's client, the
    // client is not holding back, so the transfer keeps going.
    H2TestClient h2(tls, H2TestClient::Options{1 << 24, false, check});
    const std::int32_t id = h2.Request("/big");
    // A longer limit than the other tests' for a quarter gigabyte.
    ASSERT_TRUE(h2.RunUntilAllClosed(30s));
    EXPECT_TRUE(h2.Reply(id).ended);
    EXPECT_EQ(h2.Reply(id).bodyBytes, kSize);
    EXPECT_EQ(mismatches, 0);
    // Made a frame at a time, never held whole.
    EXPECT_LE(largestFill.load(), std::size_t{16384});
    if (const TlsTestClient::WireCounts kernel = tls.KernelCounts(); kernel.known) {
        // The kernel's count passes the body size, since headers, framing and TLS records come on
        // top.
        EXPECT_GT(kernel.received, kSize);
    }
    tls.Finish();
}

TEST(H2Server, LeavesNoThreadOrDescriptorBehindWhenConnectionsOutliveIt)
{
    // Counts taken before the server exists, to compare with after it and its clients are gone.
    const std::size_t descriptors = test::OpenFileDescriptors();
    const std::size_t threads = test::Threads();
    {
        H2Server::Options options;
        options.stallPaths = {"/stall"};
        // Held by pointer so the server can be destroyed while both clients are still connected.
        auto server = std::make_unique<H2Server>(options, Site);
        TlsTestClient stalled(server->Port(), Offering(*server));
        H2TestClient h2(stalled);
        const std::int32_t stall = h2.Request("/stall");
        // An HTTP/1.1 client that sends nothing at all.
        TlsTestClient idle(server->Port(), Offering(*server, {"http/1.1"}));
        // Waits until the server has recorded the stalled request, so both connections are being
        // served.
        ASSERT_TRUE(h2.RunUntil([&server] { return server->Connections()[0].requests.size() == 1; }));
        EXPECT_EQ(test::Threads(), threads + 3);  // the acceptor and one a connection
        server.reset();  // with both clients still connected
        // Destroying the server closes its connections; this waits for the stalled client to see
        // that.
        h2.RunUntil([&stalled] { return stalled.ServerClosed(); });
        EXPECT_TRUE(stalled.ServerClosed());
        // The stalled stream was never answered.
        EXPECT_EQ(h2.Reply(stall).status, 0);
        std::string rest;
        // The idle client sees its connection closed as well.
        EXPECT_TRUE(idle.ReadUntilClosed(rest));
    }
    // Once the clients are gone too, descriptors and threads are back to what they were.
    EXPECT_EQ(test::OpenFileDescriptors(), descriptors);
    EXPECT_EQ(test::Threads(), threads);
}

}  // namespace
}  // namespace kurvane
