/*
 * Serves each connection the listener hands over as a kept-alive HTTP/1.1 conversation on a plain
 * socket. It records the requests read on it and the bytes moved each way. Serve opens the record
 * and runs the conversation, splitting each of the responder's whole responses into head and body.
 * It then writes the final counts and the closed mark before the descriptor closes.
 */
#include "support/keep_alive_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kurvane::test {

namespace {

// A plain TCP connection that counts what passes.
class CountedSocket : public ByteStream {
public:
    CountedSocket(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    long Read(char* buffer, std::size_t capacity) override
    {
        if (!WaitFor(fd_, POLLIN, kServerPollMilliseconds))
            return kNothingYet;
        const ssize_t n = recv(fd_, buffer, capacity, 0);
        // recv gives 0 when the peer closed and less than 0 on failure, and both end the stream.
        if (n <= 0) {
            peerEnded = true;
            return kEnded;
        }
        received += n;
        return n;
    }

    bool Write(const char* bytes, std::size_t length) override
    {
        for (std::size_t written = 0; written < length;) {
            // Checked on each pass, so a peer that stops reading cannot hold the writer past the
            // end of the test.
            if (stopping_)
                return false;
            if (!WaitFor(fd_, POLLOUT, kServerPollMilliseconds))
                continue;
            // MSG_NOSIGNAL turns a write to a closed peer into an error rather than SIGPIPE. sent
            // counts only the bytes the kernel accepted.
            const ssize_t n = send(fd_, bytes + written, length - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            written += static_cast<std::size_t>(n);
            sent += n;
        }
        return true;
    }

    std::int64_t received = 0;
    std::int64_t sent = 0;
    bool peerEnded = false;

private:
    int fd_;
    const std::atomic<bool>& stopping_;
};

}  // namespace

KeepAliveServer::KeepAliveServer(Responder responder, Http1Rules rules)
    : responder_(std::move(responder)), rules_(std::move(rules)),
      listener_([this](int connection, std::size_t number) { Serve(connection, number); })
{
}

KeepAliveServer::~KeepAliveServer() = default;

void KeepAliveServer::Serve(int connection, std::size_t index)
{
    records_.Open(index);
    CountedSocket socket(connection, listener_.Stopping());
    const Http1Conversation::Hooks hooks{
        [this](const std::string& request) { return SplitReply(responder_(request)); },
        [this, index](const std::string& request) {
            records_.Update(index, [&request](KeptConnection& kept) { kept.requests.push_back(request); });
        }};
    Http1Conversation::Run(socket, rules_, hooks, listener_.Stopping());
    // When this side ended the conversation, what LingerBeforeClose returns is added to received
    // before the counts are recorded.
    if (!socket.peerEnded)
        socket.received += LingerBeforeClose(connection, listener_.Stopping());
    // Recorded before the close, which is when the client's count ends.
    records_.Update(index, [&socket](KeptConnection& kept) {
        kept.received = socket.received;
        kept.sent = socket.sent;
        kept.closed = true;
    });
    close(connection);
}

}  // namespace kurvane::test
