// Runs against awkward servers and files, through real loopback sockets: a
// response one byte at a time, a page with 100,000 IMG tags whose images are
// all fetched, a template line of 10 MiB, the template removed in the middle
// of a run, and a connection request that is never answered.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gif/scanner.h"
#include "measurement/window_measurement.h"
#include "resources/texts.h"
#include "support/fake_sockets.h"
#include "support/loopback_server.h"
#include "support/recording_observer.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::LoopbackServer;
using test::Reply;

const std::string kImageReply = "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\nGIF89a";

// The chunks each receive call of a connection returned: what the run counted
// and what its scanner was given.
std::vector<std::string> ChunksOf(const test::FakeSockets& sockets, std::size_t connection)
{
    return sockets.Connections().at(connection).chunks;
}

std::int64_t SumOf(const std::vector<Exchange>& exchanges, bool requests)
{
    std::int64_t sum = 0;
    for (const Exchange& exchange : exchanges)
        sum += requests ? static_cast<std::int64_t>(exchange.request.size()) : exchange.replied;
    return sum;
}

// The names of the tags `<img src="NAME">` that lie whole inside one chunk:
// the only ones a scan that carries nothing between chunks can find.
std::set<std::string> WholeTagNames(const std::vector<std::string>& chunks)
{
    static const std::string kOpen = "<img src=\"";
    std::set<std::string> names;
    for (const std::string& chunk : chunks) {
        for (std::size_t at = chunk.find(kOpen); at != std::string::npos; at = chunk.find(kOpen, at + 1)) {
            const std::size_t name = at + kOpen.size();
            const std::size_t end = chunk.find("\">", name);
            if (end != std::string::npos)
                names.insert(chunk.substr(name, end - name));
        }
    }
    return names;
}

class FaultTest : public ::testing::Test {
protected:
    RunOutcome Measure(const std::string& address, const LoopbackServer& server, bool images = true)
    {
        const Settings input{address, "128", "0.3", server.PortText(), images};
        return run.Run(input, observer);
    }

    FaultTest() { sockets.keepTraffic = true; }

    test::TemplateDir dir;
    test::FakeSockets sockets{SocketTimeouts{2000ms, 5000ms, 5000ms}};
    WindowMeasurement run{sockets, WindowConfig{dir.TemplatePath(), "."}};
    test::RecordingObserver observer;
};

TEST_F(FaultTest, OneBytePerPacketIsCountedExactlyAndNoTagIsJoinedAcrossPackets)
{
    const std::string page = "HTTP/1.0 200 OK\r\n\r\n<p><img src=\"a.gif\"><IMG SRC=b.gif></p>";
    Reply trickle;
    for (char c : page)
        trickle.chunks.emplace_back(1, c);
    trickle.pause = 2ms;
    LoopbackServer server([&](const std::string& request) {
        return LoopbackServer::PathOf(request) == "/page.html" ? trickle : Reply::Body(kImageReply);
    });

    const RunOutcome result = Measure("127.0.0.1/page.html", server);

    ASSERT_TRUE(result.Completed()) << OutcomeText(result);
    const std::vector<Exchange> exchanges = server.Exchanges();
    ASSERT_FALSE(exchanges.empty());
    EXPECT_EQ(exchanges[0].replied, static_cast<std::int64_t>(page.size()));
    EXPECT_EQ(result.received, SumOf(exchanges, false));
    EXPECT_EQ(result.sent, SumOf(exchanges, true));

    const std::vector<std::string> pageChunks = ChunksOf(sockets, 0);
    std::string joined;
    for (const std::string& chunk : pageChunks)
        joined += chunk;
    EXPECT_EQ(joined, page);
    // Loopback may still merge a few bytes; most receive calls must see one.
    const auto single =
        std::count_if(pageChunks.begin(), pageChunks.end(), [](const std::string& chunk) { return chunk.size() == 1; });
    EXPECT_GT(single, static_cast<std::ptrdiff_t>(page.size() / 2)) << pageChunks.size() << " receive calls";
    // Only tags that arrived whole in one receive call are queued.
    ImageQueue expected;
    std::int32_t expectedCount = 0;
    for (const std::string& chunk : pageChunks)
        ScanImageReferences(chunk, expected, expectedCount);
    EXPECT_EQ(result.images, expectedCount);
    EXPECT_EQ(exchanges.size(), 1u + static_cast<std::size_t>(expectedCount));
}

// One connection per image: with tiny image replies the loopback takes tens of
// microseconds a fetch, so all 100,000 fit the suite's time.
TEST_F(FaultTest, PageWithAHundredThousandImgTagsFetchesEveryImageOnce)
{
    constexpr int kTags = 100'000;
    std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>\n";
    for (int i = 0; i < kTags; ++i) {
        char tag[48];
        std::snprintf(tag, sizeof tag, "<img src=\"i%06d.gif\">\n", i);
        page += tag;
    }
    page += "</body></html>\n";
    LoopbackServer server([&](const std::string& request) {
        return Reply::Body(LoopbackServer::PathOf(request) == "/page.html" ? page : kImageReply);
    });

    const auto start = std::chrono::steady_clock::now();
    const RunOutcome result = Measure("127.0.0.1/page.html", server);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    RecordProperty("milliseconds", std::to_string(took.count()));
    std::printf("%d tags: %zu fetches in %lld ms\n", kTags, result.fetches.size(),
                static_cast<long long>(took.count()));

    ASSERT_TRUE(result.Completed()) << OutcomeText(result);
    // A tag cut by the edge of a receive call is not joined, so a few are lost by design.
    const std::set<std::string> names = WholeTagNames(ChunksOf(sockets, 0));
    EXPECT_GT(names.size(), static_cast<std::size_t>(kTags) * 9 / 10);
    EXPECT_EQ(result.images, static_cast<std::int32_t>(names.size()));
    ASSERT_EQ(result.fetches.size(), 1 + names.size());
    std::size_t i = 1;
    for (const std::string& name : names) {  // the queue's order: zero-padded names sort as numbers
        ASSERT_EQ(result.fetches[i].path, "/" + name) << "fetch " << i;
        ++i;
    }
    const std::vector<Exchange> exchanges = server.Exchanges();
    ASSERT_EQ(exchanges.size(), result.fetches.size());
    EXPECT_EQ(exchanges[0].replied, static_cast<std::int64_t>(page.size()));
    EXPECT_EQ(result.sent, SumOf(exchanges, true));
    EXPECT_EQ(result.received, SumOf(exchanges, false));
    EXPECT_TRUE(sockets.AllClosed());
}

TEST_F(FaultTest, TemplateLineOfTenMebibytesIsSentAndCountedExactly)
{
    const std::string half(5 << 20, 'a');
    dir.Write("GET &Resource& HTTP/1.0\r\nX-Long: " + half + "&resource&" + half + "&HostAndPort&\r\n");
    LoopbackServer server(Reply::Body("HTTP/1.0 204 No Content\r\n\r\n"));

    const RunOutcome result = Measure("127.0.0.1/big", server, false);

    ASSERT_TRUE(result.Completed()) << OutcomeText(result);
    const std::string hostAndPort = "127.0.0.1:" + server.PortText();
    const std::string expected = "GET /big HTTP/1.0\r\nX-Long: " + half + "/big" + half + hostAndPort + "\r\n\r\n";
    const std::vector<Exchange> exchanges = server.Exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_TRUE(exchanges[0].request == expected)
        << "request of " << exchanges[0].request.size() << " bytes, expected " << expected.size();
    EXPECT_EQ(result.sent, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(result.received, exchanges[0].replied);
}

TEST_F(FaultTest, TemplateRemovedAfterThePageEndsTheRunWithTheFileError)
{
    const std::string page = "HTTP/1.0 200 OK\r\n\r\n<img src=\"a.gif\"><img src=\"b.gif\">";
    LoopbackServer server([&](const std::string& request) {
        if (LoopbackServer::PathOf(request) != "/page.html")
            return Reply::Body(kImageReply);
        dir.Remove();  // the page's request has been composed; the first image's cannot be
        return Reply::Body(page);
    });

    const RunOutcome result = Measure("127.0.0.1/page.html", server);

    EXPECT_EQ(result.error.kind, ErrorKind::TemplateFile);
    EXPECT_EQ(result.error.system, ENOENT);
    EXPECT_EQ(OutcomeText(result), "ファイルが見つかりません.");
    const std::vector<Exchange> exchanges = server.Exchanges();
    ASSERT_EQ(exchanges.size(), 1u);  // nothing was sent for the image
    EXPECT_EQ(result.sent, static_cast<std::int64_t>(exchanges[0].request.size()));
    EXPECT_EQ(result.received, static_cast<std::int64_t>(page.size()));
    EXPECT_EQ(sockets.Opened(), 2);
    EXPECT_TRUE(sockets.AllClosed());
}

// A listener whose accept queue is full and that never accepts: the kernel
// drops further connection requests, so a connect waits until its time-out.
class FullListener {
public:
    FullListener()
    {
        listener_ = test::BindLoopback(port_);
        if (listen(listener_, 0) != 0)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        // Fill the queue until a connection request goes unanswered.
        for (int i = 0; i < 16 && !full_; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(s);
            if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                continue;
            pollfd entry{s, POLLOUT, 0};
            full_ = poll(&entry, 1, 200) == 0;
        }
    }
    ~FullListener()
    {
        for (int s : fillers_)
            close(s);
        close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool Full() const { return full_; }
    std::string PortText() const { return std::to_string(port_); }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

TEST(ConnectTimeOut, ConnectionRequestNeverAnsweredEndsAtTheConnectTimeOut)
{
    FullListener listener;
    if (!listener.Full())
        GTEST_SKIP() << "the kernel answered every connection request to a full listener";
    test::TemplateDir dir;
    test::FakeSockets sockets{SocketTimeouts{300ms, 300ms, 300ms}};
    WindowMeasurement run{sockets, WindowConfig{dir.TemplatePath(), "."}};
    test::RecordingObserver observer;

    const auto start = std::chrono::steady_clock::now();
    const RunOutcome result = run.Run(Settings{"127.0.0.1/", "128", "0.3", listener.PortText(), true}, observer);
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(result.error.kind, ErrorKind::ConnectFailed);
    EXPECT_EQ(result.error.system, ETIMEDOUT);
    EXPECT_EQ(OutcomeText(result), texts::kCannotConnect);
    EXPECT_GT(result.sent, 0);  // the request is counted before the connection is tried
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(sockets.Opened(), 1);
    EXPECT_TRUE(sockets.AllClosed());
}

}  // namespace
}  // namespace kurvane
