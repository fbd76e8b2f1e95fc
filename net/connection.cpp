/*
 * Wraps one socket from a Sockets object as a Connection that counts every byte it moves, and
 * dials a list of endpoints until one connects. Open makes the socket and Connect records the peer
 * and connects it. Send, Receive and Discard forward to Sockets and add each positive byte count
 * to counts_, and the destructor closes the socket. ExpectAtLeast and Drain build on these calls:
 * ExpectAtLeast changes the socket's receive low-water mark only when the mark changes, and Drain
 * discards until the socket goes quiet.
 */
#include "net/connection.h"

namespace kurvane {

std::unique_ptr<TcpConnection> TcpConnection::Open(Sockets& sockets, AddressFamily family, Error& error)
{
    const SocketHandle s = sockets.Open(family, error);
    // When this happens, sockets.Open has already filled error.
    if (s == kInvalidSocket)
        return nullptr;
    return std::make_unique<TcpConnection>(sockets, s);
}

TcpConnection::~TcpConnection() { sockets_.Close(s_); }

Error TcpConnection::Connect(const Endpoint& endpoint)
{
    // Recorded before the attempt, so Peer names the endpoint even when the connect fails.
    peer_ = endpoint;
    return sockets_.Connect(s_, endpoint);
}

IoResult TcpConnection::Send(const char* data, std::size_t length)
{
    const IoResult result = sockets_.Send(s_, data, length);
    // A failure carries -1 bytes and a close carries 0, so only real transfers are counted.
    if (result.bytes > 0)
        counts_.sent += result.bytes;
    return result;
}

IoResult TcpConnection::Receive(char* buffer, std::size_t capacity)
{
    const IoResult result = sockets_.Receive(s_, buffer, capacity);
    if (result.bytes > 0)
        counts_.received += result.bytes;
    return result;
}

IoResult TcpConnection::Discard(std::size_t capacity)
{
    const IoResult result = sockets_.Discard(s_, capacity);
    if (result.bytes > 0)
        counts_.received += result.bytes;
    return result;
}

// A reader faster than its sender is woken for every segment of a large body,
// thousands of times, and each wake costs the sender too; a quarter megabyte at
// a time takes a fraction of the wakes.
void TcpConnection::ExpectAtLeast(std::size_t bytes)
{
    constexpr std::size_t kLowWater = std::size_t{256} << 10;
    // Example: 1,000,000 expected bytes give a mark of 262,144; 100,000 or 0 give 1, which wakes
    // the reader on every segment.
    const std::size_t lowWater = bytes >= kLowWater ? kLowWater : 1;
    // lowWater_ starts at 1, so small bodies never touch the socket option.
    if (lowWater == lowWater_)
        return;
    sockets_.SetReceiveLowWater(s_, lowWater);
    lowWater_ = lowWater;
}

void TcpConnection::Drain(std::chrono::milliseconds quiet)
{
    // A wakeFd of -1 polls only the socket, so the loop ends when nothing arrives within quiet,
    // the wait fails, or a Discard returns 0 (closed) or fails.
    while (WaitReadable(-1, quiet) == Readiness::Readable) {
        const IoResult n = Discard(kDiscardAllArrived);
        if (n.bytes <= 0)
            return;
    }
}

std::unique_ptr<Connection> Dial(Sockets& sockets, const std::vector<Endpoint>& endpoints, Error& error)
{
    bool anySocket = false;
    // With no endpoints, this ConnectFailed without a cause is what the caller gets.
    Error last{ErrorKind::ConnectFailed};
    for (const Endpoint& endpoint : endpoints) {
        Error failure;
        std::unique_ptr<TcpConnection> tcp = TcpConnection::Open(sockets, endpoint.family, failure);
        if (!tcp) {
            // Open failures are kept only until some socket exists; after that, the latest connect
            // failure stays the reported one.
            if (!anySocket)
                last = failure;
            continue;
        }
        anySocket = true;
        failure = tcp->Connect(endpoint);
        // On failure, tcp is destroyed at the end of the iteration, so its socket is closed before
        // the next endpoint is tried.
        if (!failure)
            return tcp;
        last = failure;
    }
    error = last;
    return nullptr;
}

}  // namespace kurvane
