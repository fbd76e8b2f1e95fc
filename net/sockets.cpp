#include "net/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kurvane {

namespace {

// What the default Discard receives per call: small enough for the stack.
constexpr std::size_t kDiscardScratchSize = 16 * 1024;

// The kernel is read in blocks this large; callers still get at most what they
// ask for per call. Fewer system calls per byte, and a fixed, small footprint.
constexpr std::size_t kReadAheadSize = 256 * 1024;
constexpr std::size_t kDirectReadSize = 16 * 1024;  // reads this large skip the read-ahead

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline)
{
    // Rounded up, so that a wait never ends before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for the socket to become ready; false on time-out or error.
bool WaitFor(SocketHandle s, short events, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        pollfd entry{s, events, 0};
        const int ready = poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready == 0 && Clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
    }
}

bool HasZeroByte(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string LookupFailureText(int status) { return status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status); }

class PosixSockets final : public Sockets {
public:
    explicit PosixSockets(SocketTimeouts timeouts) : timeouts_(timeouts) {}

    SocketHandle Socket() override { return SocketOf(AF_INET); }

    SocketHandle SocketFor(const Endpoint& endpoint) override { return SocketOf(endpoint.family); }

    bool Connect(SocketHandle s, std::uint32_t address, std::uint16_t port) override
    {
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = port;
        server.sin_addr.s_addr = address;
        return ConnectAddress(s, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    }

    bool ConnectTo(SocketHandle s, const Endpoint& endpoint) override
    {
        if (!endpoint.IsV6())
            return Sockets::ConnectTo(s, endpoint);
        sockaddr_in6 server{};
        server.sin6_family = AF_INET6;
        server.sin6_port = htons(endpoint.port);
        std::memcpy(&server.sin6_addr, endpoint.address.data(), sizeof server.sin6_addr);
        return ConnectAddress(s, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    }

    std::int64_t Send(SocketHandle s, const char* data, std::size_t length) override
    {
        std::size_t sent = 0;
        while (sent < length) {
            if (PastDeadline())
                return Failed(std::int64_t{-1});
            const ssize_t n = send(s, data + sent, length - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // The time-out counts from the last progress: a slow reader is not a failure.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(s, POLLOUT, timeouts_.send))
                continue;
            return Failed(std::int64_t{-1});
        }
        return static_cast<std::int64_t>(sent);
    }

    std::int64_t Receive(SocketHandle s, char* buffer, std::size_t capacity) override
    {
        if (owner_ != s) {
            owner_ = s;
            begin_ = end_ = 0;
        }
        if (begin_ == end_) {
            // A caller that asks for large blocks (TLS reading whole records) gets
            // them straight from the kernel: one copy less per byte.
            if (capacity >= kDirectReadSize)
                return ReadInto(s, buffer, capacity);
            const std::int64_t filled = Fill(s);
            if (filled <= 0)
                return filled;
        }
        const std::size_t n = std::min(capacity, end_ - begin_);
        std::memcpy(buffer, readAhead_.data() + begin_, n);
        begin_ += n;
        return static_cast<std::int64_t>(n);
    }

    // MSG_TRUNC: the kernel drops the bytes and reports their count, so nothing is copied.
    std::int64_t Discard(SocketHandle s, std::size_t capacity) override
    {
        if (owner_ == s && begin_ < end_) {
            const std::size_t n = std::min(capacity, end_ - begin_);
            begin_ += n;
            return static_cast<std::int64_t>(n);
        }
        return Recv(s, nullptr, std::min(capacity, kDiscardAllArrived), MSG_TRUNC);
    }

    void SetDeadline(std::optional<Clock::time_point> deadline) override { deadline_ = deadline; }

    void Close(SocketHandle s) override
    {
        if (owner_ == s) {
            owner_ = kInvalidSocket;
            begin_ = end_ = 0;
        }
        close(s);
    }

    std::uint32_t InetAddr(const std::string& text) override
    {
        if (HasZeroByte(text))
            return kAddressNone;
        return inet_addr(text.c_str());
    }

    std::optional<std::uint32_t> LookupName(const std::string& name) override
    {
        if (HasZeroByte(name))
            return std::nullopt;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int status = getaddrinfo(name.c_str(), nullptr, &hints, &found);
        if (status != 0 || found == nullptr) {
            cause_ = LookupFailureText(status);
            return std::nullopt;
        }
        const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(found);
        return address;
    }

    std::optional<std::uint32_t> LookupAddress(std::uint32_t address) override
    {
        sockaddr_in host{};
        host.sin_family = AF_INET;
        host.sin_addr.s_addr = address;
        char name[NI_MAXHOST];
        const int status = getnameinfo(reinterpret_cast<const sockaddr*>(&host), sizeof host, name, sizeof name,
                                       nullptr, 0, NI_NAMEREQD);
        if (status != 0) {
            cause_ = LookupFailureText(status);
            return std::nullopt;
        }
        return address;
    }

    std::string FailureCause() const override { return cause_; }

private:
    SocketHandle SocketOf(int family)
    {
        // Non-blocking from the start: the waits are ours, bounded by the time-outs.
        const int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (s < 0)
            return Failed(kInvalidSocket);
        return s;
    }

    bool ConnectAddress(SocketHandle s, const sockaddr* server, socklen_t length)
    {
        if (PastDeadline())
            return Failed(false);
        if (connect(s, server, length) == 0)
            return true;
        if (errno != EINPROGRESS && errno != EINTR)
            return Failed(false);
        if (!Wait(s, POLLOUT, timeouts_.connect))
            return Failed(false);
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0)
            return Failed(false);
        errno = error;
        return error == 0 || Failed(false);
    }

    // Keeps errno's text as the cause and passes the failed call's result on.
    template <typename Result>
    Result Failed(Result result)
    {
        cause_ = std::strerror(errno);
        return result;
    }

    // Reads what the kernel has into the read-ahead block.
    std::int64_t Fill(SocketHandle s)
    {
        if (readAhead_.empty())
            readAhead_.resize(kReadAheadSize);
        begin_ = end_ = 0;
        const std::int64_t n = ReadInto(s, readAhead_.data(), readAhead_.size());
        end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n;
    }

    // Reads what the kernel has, waiting up to the receive time-out for the first byte.
    std::int64_t ReadInto(SocketHandle s, char* buffer, std::size_t capacity) { return Recv(s, buffer, capacity, 0); }

    std::int64_t Recv(SocketHandle s, char* buffer, std::size_t capacity, int flags)
    {
        for (;;) {
            if (PastDeadline())
                return Failed(std::int64_t{-1});
            const ssize_t n = recv(s, buffer, capacity, flags);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(s, POLLIN, timeouts_.receive))
                continue;
            return Failed(std::int64_t{-1});
        }
    }

    // True once the deadline has passed, with errno ETIME for the cause.
    bool PastDeadline() const
    {
        if (!deadline_ || Clock::now() < *deadline_)
            return false;
        errno = ETIME;
        return true;
    }

    // WaitFor, cut off at the deadline.
    bool Wait(SocketHandle s, short events, std::chrono::milliseconds timeout) const
    {
        if (deadline_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
            if (left < timeout)
                timeout = std::max(left, std::chrono::milliseconds(0));
        }
        if (WaitFor(s, events, timeout))
            return true;
        PastDeadline();  // a wait the deadline cut off fails with ETIME, not ETIMEDOUT
        return false;
    }

    SocketTimeouts timeouts_;
    std::optional<Clock::time_point> deadline_;
    std::string cause_;
    std::vector<char> readAhead_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    SocketHandle owner_ = kInvalidSocket;
};

}  // namespace

Endpoint Endpoint::V4(std::uint32_t networkOrder, std::uint16_t port)
{
    Endpoint endpoint;
    endpoint.family = AF_INET;
    std::memcpy(endpoint.address.data(), &networkOrder, sizeof networkOrder);
    endpoint.port = port;
    return endpoint;
}

std::string Endpoint::AddressText() const
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(IsV6() ? AF_INET6 : AF_INET, address.data(), text, sizeof text);
    return text;
}

bool Sockets::ConnectTo(SocketHandle s, const Endpoint& endpoint)
{
    if (endpoint.IsV6())
        return false;
    std::uint32_t address = 0;
    std::memcpy(&address, endpoint.address.data(), sizeof address);
    return Connect(s, address, htons(endpoint.port));
}

std::int64_t Sockets::Discard(SocketHandle s, std::size_t capacity)
{
    char scratch[kDiscardScratchSize];
    return Receive(s, scratch, std::min(capacity, sizeof scratch));
}

namespace {

struct SigpipeHandling {
    bool saved = false;
    struct sigaction previous {};
};

SigpipeHandling& Sigpipe()
{
    static SigpipeHandling handling;
    return handling;
}

}  // namespace

// Sends already use MSG_NOSIGNAL; ignoring SIGPIPE covers every other write to a
// socket or pipe whose reader has gone.
void StartNetwork()
{
    SigpipeHandling& handling = Sigpipe();
    if (handling.saved)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    handling.saved = sigaction(SIGPIPE, &ignore, &handling.previous) == 0;
}

void StopNetwork()
{
    SigpipeHandling& handling = Sigpipe();
    if (!handling.saved)
        return;
    sigaction(SIGPIPE, &handling.previous, nullptr);
    handling.saved = false;
}

std::unique_ptr<Sockets> MakePosixSockets(SocketTimeouts timeouts) { return std::make_unique<PosixSockets>(timeouts); }

}  // namespace kurvane
