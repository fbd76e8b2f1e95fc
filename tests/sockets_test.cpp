// The real sockets against the loopback server: what Discard counts, where the
// stream stands after it, and how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "net/sockets.h"
#include "support/fake_sockets.h"
#include "support/loopback_server.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Reply;

// Bytes that tell their own offset, so a byte received after a discard shows where the stream stands.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

class DiscardTest : public ::testing::Test {
protected:
    // A connected socket whose request the server has taken.
    SocketHandle Open(const LoopbackServer& server)
    {
        Error error;
        const SocketHandle s = sockets->Open(AddressFamily::Ipv4, error);
        EXPECT_NE(s, kInvalidSocket) << CauseText(error);
        EXPECT_FALSE(sockets->Connect(s, Endpoint::V4(test::Loopback(), server.Port())));
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        EXPECT_EQ(sockets->Send(s, request.data(), request.size()).bytes, static_cast<std::int64_t>(request.size()));
        return s;
    }

    // Discards until the stream ends; the sum of the counts and the final result.
    std::pair<std::int64_t, IoResult> DiscardToEnd(SocketHandle s)
    {
        std::int64_t total = 0;
        for (;;) {
            const IoResult n = sockets->Discard(s, kDiscardAllArrived);
            if (n.bytes <= 0)
                return {total, n};
            total += n.bytes;
            largest = std::max(largest, n.bytes);
        }
    }

    std::unique_ptr<Sockets> sockets = MakePosixSockets({2000ms, 1000ms, 300ms});
    std::int64_t largest = 0;
};

TEST_F(DiscardTest, BytesLeftFromReceiveAreCountedFirstAndTheStreamStaysInStep)
{
    // A first piece the read-ahead takes whole, then the rest after a pause.
    const std::string body = Pattern(300'000);
    LoopbackServer server(Reply{{body.substr(0, 5000), body.substr(5000)}, 100ms});
    const SocketHandle s = Open(server);

    char buffer[100];
    ASSERT_EQ(sockets->Receive(s, buffer, 100).bytes, 100);
    EXPECT_EQ(std::string(buffer, 100), body.substr(0, 100));
    ASSERT_EQ(sockets->Discard(s, 50).bytes, 50);
    ASSERT_EQ(sockets->Receive(s, buffer, 10).bytes, 10);
    EXPECT_EQ(std::string(buffer, 10), body.substr(150, 10));

    const auto [discarded, end] = DiscardToEnd(s);
    EXPECT_EQ(160 + discarded, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(end.bytes, 0);
    EXPECT_FALSE(end.Failed());
    sockets->Close(s);
}

TEST_F(DiscardTest, OneCallTakesWhateverHasArrived)
{
    const std::string body = Pattern(1 << 20);
    LoopbackServer server(Reply::Body(body));
    const SocketHandle s = Open(server);
    std::this_thread::sleep_for(200ms);  // let the kernel queue what the window allows

    const auto [discarded, end] = DiscardToEnd(s);
    EXPECT_EQ(discarded, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(end.bytes, 0);
    EXPECT_GT(largest, 64 * 1024);  // far more than a receive buffer's worth at once
    sockets->Close(s);
}

struct EndingCase {
    const char* name;
    Reply::Ending ending;
    ErrorKind error;  // None: the stream ended with 0 bytes
    int system;  // the errno the failure carries
    std::chrono::milliseconds minimumWait;
};

TEST_F(DiscardTest, EndsLikeReceive)
{
    const EndingCase cases[] = {
        {"peer closes", Reply::Ending::Close, ErrorKind::None, 0, 0ms},
        {"peer resets", Reply::Ending::Reset, ErrorKind::ReceiveFailed, ECONNRESET, 0ms},
        {"peer falls silent until the receive time-out", Reply::Ending::Silent, ErrorKind::ReceiveFailed, ETIMEDOUT,
         300ms},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(Reply{{std::string(7000, 'd'), ""}, 50ms, c.ending});
        const SocketHandle s = Open(server);
        const auto start = std::chrono::steady_clock::now();
        const auto [discarded, end] = DiscardToEnd(s);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(discarded, 7000);
        EXPECT_EQ(end.error.kind, c.error);
        EXPECT_EQ(end.error.system, c.system) << CauseText(end.error);
        EXPECT_EQ(end.bytes, c.error == ErrorKind::None ? 0 : -1);
        EXPECT_GE(waited, c.minimumWait);
        EXPECT_LT(waited, 3s);
        sockets->Close(s);
    }
}

// Sockets that only implement Receive still count right through the default Discard.
TEST(DefaultDiscard, ReceivesIntoScratchInPiecesNoLargerThanAsked)
{
    test::FakeSockets sockets;
    std::int64_t left = 100'000;
    std::size_t largestAsked = 0;
    sockets.receive = [&](char* buffer, std::size_t capacity) {
        largestAsked = std::max(largestAsked, capacity);
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(capacity));
        std::fill_n(buffer, n, 'z');
        left -= n;
        return IoResult::Of(n);
    };
    std::int64_t total = 0;
    EXPECT_EQ(sockets.Discard(kInvalidSocket, 10).bytes, 10);
    total += 10;
    for (std::int64_t n; (n = sockets.Discard(kInvalidSocket, kDiscardAllArrived).bytes) > 0;)
        total += n;
    EXPECT_EQ(total, 100'000);
    EXPECT_LE(largestAsked, std::size_t{64 * 1024});
}

}  // namespace
}  // namespace kurvane
