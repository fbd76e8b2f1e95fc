// The HTTP/1.1 test server that keeps connections alive: request after request
// on one connection, each recorded as it came and every byte counted, and the
// ways such a server ends a connection or stalls.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/keep_alive_server.h"
#include "support/loopback_server.h"
#include "support/process_resources.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using test::KeepAliveServer;
using test::KeptConnection;

// How long Read waits for each next piece of data before giving up on it.
constexpr int kReadPatienceMilliseconds = 3000;

std::string Ok(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A single chunk whose size is in hex, followed by the terminating zero-size chunk; "chunks of
// /chunked" is 18 bytes, so its size line is "12".
std::string Chunked(const std::string& body)
{
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body +
           "\r\n0\r\n\r\n";
}

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

// Every path gets its own body; /chunked is sent chunked.
std::string Site(const std::string& request)
{
    // Paths that differ get bodies that differ, so a reply that went to the wrong request shows up
    // in the comparison.
    const std::string path = test::LoopbackServer::PathOf(request);
    return path == "/chunked" ? Chunked("chunks of " + path) : Ok("body of " + path);
}

// A blocking client socket that counts what it sends and receives.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : fd_(test::ConnectLoopback(port)) { EXPECT_GE(fd_, 0); }
    ~RawClient() { Close(); }

    void Send(const std::string& bytes)
    {
        // MSG_NOSIGNAL makes a send to a peer that has closed return an error instead of raising
        // SIGPIPE; the whole request must go out for sent to match what the server counts.
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        sent += static_cast<std::int64_t>(bytes.size());
    }

    // Reads until count bytes came, or the server closed or went quiet.
    std::string Read(std::size_t count, int patience = kReadPatienceMilliseconds)
    {
        std::string bytes;
        char block[4096];
        while (bytes.size() < count) {
            pollfd entry{fd_, POLLIN, 0};
            // A timeout or an error from poll ends the read short without marking the connection
            // closed.
            if (poll(&entry, 1, patience) <= 0)
                break;
            // Asks for no more than the bytes still wanted, so the next reply stays in the socket
            // for the next Read.
            const ssize_t n = recv(fd_, block, std::min(sizeof block, count - bytes.size()), 0);
            // Zero means the server closed the connection in order; an error is treated the same
            // way.
            if (n <= 0) {
                closedByServer = true;
                break;
            }
            bytes.append(block, static_cast<std::size_t>(n));
        }
        // Short reads are counted as well, so received always matches the bytes the server wrote.
        received += static_cast<std::int64_t>(bytes.size());
        return bytes;
    }

    // With npos as the count, the read goes on until the server closes or goes quiet.
    std::string ReadUntilClosed() { return Read(std::string::npos); }

    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        // Resetting to -1 means the destructor does not close again after an explicit Close.
        fd_ = -1;
    }

    std::int64_t sent = 0;
    std::int64_t received = 0;
    bool closedByServer = false;

private:
    int fd_;
};

TEST(KeepAliveServer, AnswersRequestAfterRequestOnOneConnectionAndRecordsEachAsItCame)
{
    KeepAliveServer server(Site);
    RawClient client(server.Port());
    const std::string first = Get("/first");
    // The body holds a blank line: only its Content-Length says where the request ends.
    const std::string post = "POST /form HTTP/1.1\r\nHost: localhost\r\nContent-Length: 11\r\n\r\na\r\n\r\nb=c&dd";
    const std::string head = "HEAD /chunked HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string chunked = Get("/chunked");

    client.Send(first);
    EXPECT_EQ(client.Read(Ok("body of /first").size()), Ok("body of /first"));
    // Split in the request line, and right after the blank line inside the body.
    client.Send(post.substr(0, 7));
    // The pauses give the server time to read each piece separately before the next one arrives.
    std::this_thread::sleep_for(30ms);
    client.Send(post.substr(7, post.size() - 7 - 6));
    std::this_thread::sleep_for(30ms);
    client.Send(post.substr(post.size() - 6));
    EXPECT_EQ(client.Read(Ok("body of /form").size()), Ok("body of /form"));
    // Two requests in one write: the second is read from what was left over.
    client.Send(head + chunked);
    const std::string chunkedReply = Chunked("chunks of /chunked");
    // A HEAD answer carries only the head, up to and including the first blank line, and the GET's
    // full chunked reply follows it.
    const std::string bothReplies = chunkedReply.substr(0, chunkedReply.find("\r\n\r\n") + 4).append(chunkedReply);
    EXPECT_EQ(client.Read(bothReplies.size()), bothReplies);
    client.Close();

    const std::vector<KeptConnection> connections = server.WaitForClosed(1);
    ASSERT_EQ(connections.size(), 1u);
    // Each request is recorded byte for byte, body included, in the order it arrived.
    EXPECT_EQ(connections[0].requests, (std::vector<std::string>{first, post, head, chunked}));
    // The server's byte counts must match the client's in both directions, so no stray byte went
    // either way.
    EXPECT_EQ(connections[0].received, client.sent);
    EXPECT_EQ(connections[0].sent, client.received);
}

TEST(KeepAliveServer, ClosesAKeptConnectionAfterNRequestsSayingSoOrNot)
{
    for (const bool announce : {true, false}) {
        SCOPED_TRACE(announce ? "announced" : "unannounced");
        // With these rules the connection ends after the second request; announce says whether the
        // second reply states Connection: close.
        KeepAliveServer server(Site, test::Http1Rules{2, announce, {}});
        RawClient client(server.Port());
        client.Send(Get("/1"));
        EXPECT_EQ(client.Read(Ok("body of /1").size()), Ok("body of /1"));
        client.Send(Get("/2"));
        const std::string second = announce
                                       ? "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nbody of /2"
                                       : Ok("body of /2");
        EXPECT_EQ(client.Read(second.size()), second);
        if (!announce) {
            // Still open after the second answer; the third request is read, then dropped.
            EXPECT_EQ(client.Read(1, 100), "");
            EXPECT_FALSE(client.closedByServer);
            client.Send(Get("/3"));
        }
        EXPECT_EQ(client.ReadUntilClosed(), "");
        EXPECT_TRUE(client.closedByServer);
        const std::vector<KeptConnection> connections = server.WaitForClosed(1);
        ASSERT_EQ(connections.size(), 1u);
        // When the close is not announced, the third request is still recorded before the
        // connection is dropped.
        EXPECT_EQ(connections[0].requests.size(), announce ? 2u : 3u);
        EXPECT_EQ(connections[0].received, client.sent);
        EXPECT_EQ(connections[0].sent, client.received);
    }
}

TEST(KeepAliveServer, AReplyThatCannotBeDelimitedOtherwiseEndsTheConnection)
{
    struct Case {
        const char* name;
        std::string reply;
        bool closes;
    };
    const Case cases[] = {
        {"no length: the close ends the body", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end",
         true},
        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok", true},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
        {"HTTP/1.0 kept alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", false},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false},
        {"chunked", Chunked("in chunks"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeepAliveServer server([&c](const std::string& request) {
            // c is captured by reference, and the server calls this for each request: /next always
            // gets a normal reply, and anything else gets the row's reply.
            return test::LoopbackServer::PathOf(request) == "/next" ? Ok("next") : c.reply;
        });
        RawClient client(server.Port());
        client.Send(Get("/reply"));
        // Reads exactly the reply's size, so even a reply with no length is read in full before
        // the close is seen.
        EXPECT_EQ(client.Read(c.reply.size()), c.reply);
        client.Send(Get("/next"));
        // If the server ended the connection after the first reply, the read for /next sees the
        // close and returns nothing.
        EXPECT_EQ(client.Read(Ok("next").size()), c.closes ? "" : Ok("next"));
        EXPECT_EQ(server.WaitForClosed(c.closes ? 1 : 0)[0].requests.size(), c.closes ? 1u : 2u);
    }
}

TEST(KeepAliveServer, AStalledPathHoldsOnlyItsOwnConnection)
{
    KeepAliveServer server(Site, test::Http1Rules{0, true, {"/stall"}});
    RawClient stalled(server.Port());
    stalled.Send(Get("/stall"));
    // A browser's other five connections to the origin are served meanwhile.
    const std::vector<std::string> paths = {"/a", "/b", "/c", "/d", "/e"};
    std::vector<std::unique_ptr<RawClient>> others;
    for (const std::string& path : paths) {
        others.push_back(std::make_unique<RawClient>(server.Port()));
        others.back()->Send(Get(path));
    }
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(others[i]->Read(Ok("body of /a").size()), Ok("body of " + paths[i]));
    // The stalled connection gets nothing within 200 ms, yet it is still open.
    EXPECT_EQ(stalled.Read(1, 200), "");
    EXPECT_FALSE(stalled.closedByServer);
    stalled.Close();
    // Dropping the other clients closes their sockets, so all six connections can end.
    others.clear();

    const std::vector<KeptConnection> connections = server.WaitForClosed(6);
    ASSERT_EQ(connections.size(), 6u);
    // The stalled connection was accepted first and closed first, and its record holds the request
    // that was never answered.
    EXPECT_EQ(connections[0].requests, std::vector<std::string>{Get("/stall")});
    EXPECT_EQ(connections[0].sent, 0);
}

TEST(KeepAliveServer, LeavesNoThreadOrDescriptorBehindWhenConnectionsOutliveIt)
{
    // Baselines taken before the server exists, which are compared once everything is gone.
    const std::size_t descriptors = test::OpenFileDescriptors();
    const std::size_t threads = test::Threads();
    std::unique_ptr<RawClient> kept;
    std::unique_ptr<RawClient> stalled;
    {
        KeepAliveServer server(Site, test::Http1Rules{0, true, {"/stall"}});
        kept = std::make_unique<RawClient>(server.Port());
        stalled = std::make_unique<RawClient>(server.Port());
        kept->Send(Get("/a"));
        EXPECT_EQ(kept->Read(Ok("body of /a").size()), Ok("body of /a"));
        stalled->Send(Get("/stall"));
        EXPECT_EQ(server.WaitForRequests(2).size(), 2u);
        EXPECT_EQ(test::Threads(), threads + 3);  // the acceptor and one a connection
    }
    // Both clients are still connected when the server goes: it hangs up on them.
    EXPECT_EQ(kept->ReadUntilClosed(), "");
    EXPECT_EQ(stalled->ReadUntilClosed(), "");
    EXPECT_TRUE(kept->closedByServer && stalled->closedByServer);
    kept.reset();
    stalled.reset();
    // The clients' own sockets are closed by the resets, so the counts return to baseline only if
    // the server closed its listening socket and every connection and ended every thread.
    EXPECT_EQ(test::OpenFileDescriptors(), descriptors);
    EXPECT_EQ(test::Threads(), threads);
}

}  // namespace
}  // namespace kurvane
