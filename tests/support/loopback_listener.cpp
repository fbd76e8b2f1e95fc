/*
 * Opens a listening socket on the IPv4 or IPv6 loopback and runs an accepting thread that polls it
 * every kServerPollMilliseconds, starting one thread per accepted connection that calls the
 * handler with the socket and its accept number. A mutex-guarded count follows each connection
 * from accept until its handler returns, and keeps the highest value reached in mostAtOnce_. The
 * destructor sets the stop flag, joins the acceptor so connections_ stops growing, joins every
 * connection thread, then closes the listening socket. LingerBeforeClose lets a handler half-close
 * a connection and drain it before closing.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/loopback_server.h"

namespace kurvane::test {

namespace {

constexpr int kBacklog = 64;  // a browser opens a few connections at once per origin, tests a few origins
constexpr int kLingerQuietMilliseconds = 100;  // a client silent this long after the server's FIN is done

}  // namespace

// A timeout and a poll error both give false, so callers simply loop and look at their stop flag
// again.
bool WaitFor(int fd, short events, int milliseconds)
{
    pollfd entry{fd, events, 0};
    return poll(&entry, 1, milliseconds) > 0;
}

std::int64_t LingerBeforeClose(int fd, const std::atomic<bool>& stopping)
{
    // SHUT_WR sends the FIN but keeps the read side open, so the client sees the reply end and can
    // still send.
    shutdown(fd, SHUT_WR);
    std::int64_t read = 0;
    char sink[16 * 1024];
    // quiet counts milliseconds without data, and each read resets it. With 20 ms polls, five
    // empty polls in a row (0, 20, 40, 60, 80) end the linger 100 ms after the last byte. The stop
    // flag cuts the linger short.
    for (int quiet = 0; quiet < kLingerQuietMilliseconds && !stopping; quiet += kServerPollMilliseconds) {
        if (!WaitFor(fd, POLLIN, kServerPollMilliseconds))
            continue;
        // MSG_DONTWAIT keeps recv from blocking. A result of 0 (the client closed) or an error
        // ends the linger.
        const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0)
            break;
        read += n;
        // Set to minus one period because the loop's increment brings it back to 0.
        quiet = -kServerPollMilliseconds;
    }
    return read;
}

// Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back
// after listen.
int ListenOnLoopback(bool ipv6, std::uint16_t& port)
{
    const int listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    }
    // A failed socket() is caught here along with the later steps. Whatever was opened is closed
    // before throwing.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, kBacklog) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            close(listener);
        throw std::runtime_error("test server cannot listen on the loopback");
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return listener;
}

// port_ is declared before listener_, so its default 0 is set first and ListenOnLoopback's write
// to it is kept. The accepting thread starts only after every member is set.
LoopbackListener::LoopbackListener(Handler handler, bool ipv6)
    : handler_(std::move(handler)), listener_(ListenOnLoopback(ipv6, port_))
{
    acceptor_ = StartWithSignalsBlocked([this] { Accept(); });
}

LoopbackListener::~LoopbackListener()
{
    stopping_ = true;
    // The acceptor is joined first because only it appends to connections_. After that the vector
    // no longer changes while it is walked.
    acceptor_.join();
    for (std::thread& connection : connections_)
        connection.join();
    close(listener_);
}

void LoopbackListener::Count(int change)
{
    // Increments come from the acceptor and decrements from connection threads, so both happen
    // under the lock. mostAtOnce_ is atomic so MostAtOnce can read it without the lock.
    const std::lock_guard<std::mutex> lock(countMutex_);
    atOnce_ = change > 0 ? atOnce_ + 1 : atOnce_ - 1;
    mostAtOnce_ = std::max<std::size_t>(mostAtOnce_, atOnce_);
}

void LoopbackListener::Accept()
{
    while (!stopping_) {
        if (!WaitFor(listener_, POLLIN, kServerPollMilliseconds))
            continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is retried after the next poll.
        if (connection < 0)
            continue;
        // Small answers go out at once rather than waiting for the client's acknowledgement.
        const int on = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The index the new thread will take in connections_, counting from 0.
        const std::size_t number = connections_.size();
        // Counted before the thread starts, so its decrement can never come first.
        Count(+1);
        connections_.emplace_back([this, connection, number] {
            handler_(connection, number);
            Count(-1);
        });
    }
}

}  // namespace kurvane::test
