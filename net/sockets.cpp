/*
 * Implements the Sockets layer on non-blocking POSIX sockets while presenting calls that block.
 * Connect, Send, Receive and Discard retry on EINTR, and on EAGAIN or EINPROGRESS they poll and
 * then try again. Two limits bound every wait: per-operation time-outs, restarted with each wait,
 * and an optional deadline for the whole measurement. Wait shortens each poll to that deadline,
 * and PastDeadline checks it before every system call, setting errno to ETIME. Errors are built
 * from errno right after the failing call. Name lookups use getaddrinfo and getnameinfo, and
 * StartNetwork and StopNetwork save and restore the process's SIGPIPE handling.
 */
#include "net/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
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
// How long a receive waits before it takes what came short of the low-water mark.
constexpr std::chrono::milliseconds kLowWaterLook{20};

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline)
{
    // Rounded up, so that a wait never ends before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already passed gives 0, so poll only checks and returns at once; 1.2 ms left
    // gives 2.
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for the socket to become ready; false on time-out (errno ETIMEDOUT) or error.
bool WaitFor(SocketHandle s, short events, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        pollfd entry{s, events, 0};
        // Each round polls only for the time still left, so restarts after EINTR do not stretch
        // the total wait.
        const int ready = poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        // A zero return counts as a time-out only once the clock shows the deadline has passed;
        // otherwise poll runs again.
        if (ready == 0 && Clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
    }
}

// c_str would end the name at the zero byte, so a lookup would quietly ask for a shorter name.
bool HasZeroByte(const std::string& text) { return text.find('\0') != std::string::npos; }

Error LookupError(int status)
{
    Error error{ErrorKind::NoSuchHost};
    error.lookup = status;
    // errno is copied only for EAI_SYSTEM, the one status whose cause lives there.
    if (status == EAI_SYSTEM)
        error.system = errno;
    return error;
}

Endpoint EndpointOf(const addrinfo& entry, std::uint16_t port)
{
    Endpoint endpoint;
    endpoint.port = port;
    if (entry.ai_family == AF_INET6) {
        endpoint.family = AddressFamily::Ipv6;
        // IPv6 fills all 16 bytes; for IPv4 only the first 4 are written, the rest stay zero, and
        // family keeps its Ipv4 default.
        std::memcpy(endpoint.address.data(), &reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr, 16);
    } else {
        std::memcpy(endpoint.address.data(), &reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr, 4);
    }
    return endpoint;
}

class PosixSockets final : public Sockets {
public:
    explicit PosixSockets(SocketTimeouts timeouts) : timeouts_(timeouts) {}

    SocketHandle Open(AddressFamily family, Error& error) override
    {
        // Non-blocking from the start: the waits are ours, bounded by the time-outs.
        const int s = socket(family == AddressFamily::Ipv6 ? AF_INET6 : AF_INET,
                             SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (s < 0)
            error = SystemError(ErrorKind::NoSocket);
        return s < 0 ? kInvalidSocket : s;
    }

    Error Connect(SocketHandle s, const Endpoint& endpoint) override
    {
        if (endpoint.IsV6()) {
            sockaddr_in6 server{};
            server.sin6_family = AF_INET6;
            server.sin6_port = htons(endpoint.port);
            // The address bytes are already in network order and are copied as they are; only the
            // port goes through htons.
            std::memcpy(&server.sin6_addr, endpoint.address.data(), sizeof server.sin6_addr);
            return ConnectAddress(s, reinterpret_cast<const sockaddr*>(&server), sizeof server);
        }
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(endpoint.port);
        std::memcpy(&server.sin_addr, endpoint.address.data(), sizeof server.sin_addr);
        return ConnectAddress(s, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    }

    IoResult Send(SocketHandle s, const char* data, std::size_t length) override
    {
        std::size_t sent = 0;
        while (sent < length) {
            // Checked before every send, so a long run of partial sends still stops at the
            // deadline.
            if (PastDeadline())
                return IoResult::Fail(SystemError(ErrorKind::SendFailed));
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a signal.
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
            return IoResult::Fail(SystemError(ErrorKind::SendFailed));
        }
        // Reached only once sent equals length.
        return IoResult::Of(static_cast<std::int64_t>(sent));
    }

    IoResult Receive(SocketHandle s, char* buffer, std::size_t capacity) override
    {
        return Recv(s, buffer, capacity, 0);
    }

    // MSG_TRUNC: the kernel drops the bytes and reports their count, so nothing is copied.
    IoResult Discard(SocketHandle s, std::size_t capacity) override
    {
        // Example: a request for kDiscardAllArrived drops whatever is queued, up to 1 GiB, and
        // returns how many bytes were dropped.
        return Recv(s, nullptr, std::min(capacity, kDiscardAllArrived), MSG_TRUNC);
    }

    void SetDeadline(std::optional<Clock::time_point> deadline) override { deadline_ = deadline; }

    void SetReceiveLowWater(SocketHandle s, std::size_t bytes) override
    {
        // Linux makes the receive buffer large enough for the mark; a refusal leaves 1.
        const int mark = static_cast<int>(std::clamp<std::size_t>(bytes, 1, INT32_MAX));
        setsockopt(s, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
    }

    void Close(SocketHandle s) override { close(s); }

    std::vector<Endpoint> Resolve(const std::string& host, std::uint16_t port, Error& error) override
    {
        std::vector<Endpoint> found;
        // This error has lookup 0, which CauseText renders as "no such host".
        if (host.empty() || HasZeroByte(host)) {
            error = Error{ErrorKind::NoSuchHost};
            return found;
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        // No service is passed; instead, each Endpoint gets the port argument. AF_UNSPEC asks for
        // both families, and getaddrinfo's order is the order kept.
        const int status = getaddrinfo(host.c_str(), nullptr, &hints, &list);
        if (status != 0) {
            error = LookupError(status);
            return found;
        }
        for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
            // Entries of any other family are skipped.
            if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
                continue;
            const Endpoint endpoint = EndpointOf(*entry, port);
            // An address listed more than once is kept only at its first position.
            if (std::find(found.begin(), found.end(), endpoint) == found.end())
                found.push_back(endpoint);
        }
        // Freed only after copying; the early returns above happen before any list exists.
        freeaddrinfo(list);
        return found;
    }

    std::optional<std::uint32_t> LookupIpv4(const std::string& name, Error& error) override
    {
        if (HasZeroByte(name)) {
            error = LookupError(EAI_NONAME);
            return std::nullopt;
        }
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int status = getaddrinfo(name.c_str(), nullptr, &hints, &found);
        if (status != 0 || found == nullptr) {
            error = LookupError(status);
            return std::nullopt;
        }
        // Only the first entry is used, and s_addr is returned unchanged in network byte order.
        const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(found);
        return address;
    }

    bool HasEntryFor(std::uint32_t address, Error& error) override
    {
        sockaddr_in host{};
        host.sin_family = AF_INET;
        host.sin_addr.s_addr = address;
        char name[NI_MAXHOST];
        const int status = getnameinfo(reinterpret_cast<const sockaddr*>(&host), sizeof host, name, sizeof name,
                                       nullptr, 0, NI_NAMEREQD);
        if (status != 0)
            error = LookupError(status);
        return status == 0;
    }

private:
    Error ConnectAddress(SocketHandle s, const sockaddr* server, socklen_t length)
    {
        if (PastDeadline())
            return SystemError(ErrorKind::ConnectFailed);
        // A connect can finish at once, for example over loopback.
        if (connect(s, server, length) == 0)
            return {};
        // After EINPROGRESS or EINTR the connect carries on in the background, so both cases wait
        // for it.
        if (errno != EINPROGRESS && errno != EINTR)
            return SystemError(ErrorKind::ConnectFailed);
        // The socket becomes writable when the attempt ends, whether it succeeded or failed.
        if (!Wait(s, POLLOUT, timeouts_.connect))
            return SystemError(ErrorKind::ConnectFailed);
        int failure = 0;
        socklen_t failureLength = sizeof failure;
        // SO_ERROR holds the outcome of the background connect.
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &failure, &failureLength) != 0)
            return SystemError(ErrorKind::ConnectFailed);
        if (failure == 0)
            return {};
        // Moved into errno so that SystemError records the connect's own cause, such as
        // ECONNREFUSED.
        errno = failure;
        return SystemError(ErrorKind::ConnectFailed);
    }

    // Reads what the kernel has, waiting up to the receive time-out for the first byte.
    IoResult Recv(SocketHandle s, char* buffer, std::size_t capacity, int flags)
    {
        for (;;) {
            if (PastDeadline())
                return IoResult::Fail(SystemError(ErrorKind::ReceiveFailed));
            // buffer is null only for Discard, whose MSG_TRUNC needs none.
            const ssize_t n = recv(s, buffer, capacity, flags);
            if (n >= 0)
                return IoResult::Of(n);
            if (errno == EINTR)
                continue;
            // The receive fails only when no byte arrives within the receive time-out or the
            // deadline passes.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitToReceive(s))
                continue;
            return IoResult::Fail(SystemError(ErrorKind::ReceiveFailed));
        }
    }

    // Waits up to the receive time-out for something to receive. Under a
    // low-water mark poll stays quiet until that much has come: looked at every
    // few milliseconds, what came short of it is taken too.
    bool WaitToReceive(SocketHandle s) const
    {
        const Clock::time_point giveUp = Clock::now() + timeouts_.receive;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now());
            // Each poll lasts at most 20 ms. Example: with a mark of 262,144 and 10,000 bytes
            // queued, poll times out after 20 ms, FIONREAD sees 10,000, and true lets recv take
            // them.
            if (Wait(s, POLLIN, std::clamp(left, std::chrono::milliseconds(0), kLowWaterLook)))
                return true;
            // ETIMEDOUT only means one slice ended; any other errno ends the wait.
            if (errno != ETIMEDOUT)
                return false;  // the deadline (ETIME) or a failure
            int queued = 0;
            // FIONREAD counts queued bytes whatever the low-water mark is, which is how bytes
            // short of the mark are found.
            if (ioctl(s, FIONREAD, &queued) == 0 && queued > 0)
                return true;
            if (Clock::now() >= giveUp) {
                errno = ETIMEDOUT;
                return false;
            }
        }
    }

    // True once the deadline has passed, with errno ETIME for the cause.
    bool PastDeadline() const
    {
        // With no deadline set, no call is ever past it.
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
            // Example: a 30 s send time-out with 5 s left to the deadline waits 5 s; a negative
            // remainder becomes 0.
            if (left < timeout)
                timeout = std::max(left, std::chrono::milliseconds(0));
        }
        if (WaitFor(s, events, timeout))
            return true;
        PastDeadline();  // a wait the deadline cut off fails with ETIME, not ETIMEDOUT
        return false;
    }

    SocketTimeouts timeouts_;
    // Shared by every call on this object from any thread, and written only by SetDeadline.
    std::optional<Clock::time_point> deadline_;
};

}  // namespace

Endpoint Endpoint::V4(std::uint32_t networkOrder, std::uint16_t port)
{
    Endpoint endpoint;
    // Copied byte for byte, so the address stays in network order.
    std::memcpy(endpoint.address.data(), &networkOrder, sizeof networkOrder);
    endpoint.port = port;
    return endpoint;
}

std::string Endpoint::AddressText() const
{
    // Zeroed so that a failed inet_ntop yields an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(IsV6() ? AF_INET6 : AF_INET, address.data(), text, sizeof text);
    return text;
}

Readiness Sockets::WaitReadable(SocketHandle s, int wakeFd, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        pollfd entries[2] = {{s, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // With a negative wakeFd only the socket is in the poll set.
        const int ready = poll(entries, wakeFd >= 0 ? 2 : 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno != EINTR)
            return Readiness::Failed;
        // The socket is checked first, so Readable wins when the socket and wakeFd are ready
        // together.
        if (ready > 0 && entries[0].revents != 0)
            return Readiness::Readable;
        if (ready > 0 && entries[1].revents != 0)
            return Readiness::Woken;
        // As in WaitFor, a zero return counts as a time-out only once the deadline has passed on
        // the clock.
        if (ready == 0 && Clock::now() >= deadline)
            return Readiness::TimedOut;
    }
}

IoResult Sockets::Discard(SocketHandle s, std::size_t capacity)
{
    char scratch[kDiscardScratchSize];
    // Example: a kDiscardAllArrived request takes at most 16,384 bytes per call here.
    return Receive(s, scratch, std::min(capacity, sizeof scratch));
}

std::optional<std::uint32_t> DottedIpv4(const std::string& text)
{
    if (HasZeroByte(text))
        return std::nullopt;
    const in_addr_t address = inet_addr(text.c_str());
    if (address == INADDR_NONE)
        return std::nullopt;
    return address;
}

namespace {

struct SigpipeHandling {
    // saved is true only while SIG_IGN is installed by StartNetwork, with previous holding what it
    // replaced.
    bool saved = false;
    struct sigaction previous {};
};

SigpipeHandling& Sigpipe()
{
    // One instance for the whole process, shared by StartNetwork and StopNetwork.
    static SigpipeHandling handling;
    return handling;
}

}  // namespace

// Sends already use MSG_NOSIGNAL; ignoring SIGPIPE covers every other write to a
// socket or pipe whose reader has gone.
void StartNetwork()
{
    SigpipeHandling& handling = Sigpipe();
    // A second start does nothing, so previous keeps the first handling instead of the SIG_IGN
    // installed here.
    if (handling.saved)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // If sigaction fails, saved stays false and StopNetwork restores nothing.
    handling.saved = sigaction(SIGPIPE, &ignore, &handling.previous) == 0;
}

void StopNetwork()
{
    SigpipeHandling& handling = Sigpipe();
    if (!handling.saved)
        return;
    sigaction(SIGPIPE, &handling.previous, nullptr);
    // Cleared so that a later StartNetwork saves the handling again.
    handling.saved = false;
}

std::unique_ptr<Sockets> MakePosixSockets(SocketTimeouts timeouts) { return std::make_unique<PosixSockets>(timeouts); }

}  // namespace kurvane
