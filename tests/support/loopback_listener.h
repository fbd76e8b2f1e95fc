// A listening socket on the loopback that hands each accepted connection to a
// thread of its own, for servers whose connections live long (kept alive, or
// carrying many streams) and must be served side by side.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kurvane::test {

// How often a waiting server thread looks at its stop flag.
inline constexpr int kServerPollMilliseconds = 20;

class LoopbackListener {
public:
    // Gets each connection's socket, and its number in the order accepted (from 0);
    // closes the socket before returning, and returns soon once Stopping() is true.
    using Handler = std::function<void(int connection, std::size_t number)>;

    explicit LoopbackListener(Handler handler, bool ipv6 = false);
    // Stops accepting, and waits for every connection's thread to finish.
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t Port() const { return port_; }
    const std::atomic<bool>& Stopping() const { return stopping_; }
    // The most connections served at once so far: from accept until the handler
    // returns, so a connection the client has closed may still count for a poll period.
    std::size_t MostAtOnce() const { return mostAtOnce_; }

private:
    void Accept();
    void Count(int change);

    Handler handler_;
    std::uint16_t port_ = 0;  // before listener_, which sets it
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex countMutex_;
    std::size_t atOnce_ = 0;
    std::atomic<std::size_t> mostAtOnce_{0};
    std::vector<std::thread> connections_;  // only the accepting thread adds to it
    std::thread acceptor_;
};

// A listening socket on 127.0.0.1 (or ::1) at a port the system chose, written to
// port; throws if there is none.
int ListenOnLoopback(bool ipv6, std::uint16_t& port);

// Waits until fd is ready for events or milliseconds pass; true when ready.
bool WaitFor(int fd, short events, int milliseconds);

// Before a server closes a connection the client has not closed: sends FIN, then
// reads (and counts) what the client still sends until it closes or goes quiet,
// so that closing with unread bytes never turns into a reset that would take
// the last answer, and the client's FIN, with it. Returns the bytes read.
std::int64_t LingerBeforeClose(int fd, const std::atomic<bool>& stopping);

}  // namespace kurvane::test
