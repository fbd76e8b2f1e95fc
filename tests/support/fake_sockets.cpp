/*
 * Implements the test sockets in one of two modes fixed by the constructor: forwarding to real
 * sockets, optionally copying their traffic, or in memory, where each send recomputes a
 * connection's pending response and receives hand it out in pieces. Every opened socket gets a
 * record, in opening order, that byHandle_ maps from its handle. Records, counters and lookups
 * change only under mutex_, so a test thread can read them while other threads use the sockets.
 * Seams such as failSocket, failSend and receive are checked first and take precedence in both
 * modes.
 */
#include "support/fake_sockets.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kurvane::test {

struct FakeSockets::Connection {
    Traffic traffic;
    std::string response;  // in memory: what is still to be received
    bool open = true;
};

std::uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

namespace {

Error NoSuchHost()
{
    Error error{ErrorKind::NoSuchHost};
    error.lookup = EAI_NONAME;
    return error;
}

}  // namespace

FakeSockets::FakeSockets(SocketTimeouts timeouts) : real_(MakePosixSockets(timeouts)) {}

FakeSockets::FakeSockets(Responder respond, std::size_t pieceSize)
    : respond_(std::move(respond)), pieceSize_(pieceSize)
{
}

FakeSockets::~FakeSockets() = default;

// Callers must hold mutex_. An unknown or closed handle throws, so a use after Close fails the
// test instead of touching a stale record.
FakeSockets::Connection& FakeSockets::Find(SocketHandle s)
{
    const auto found = byHandle_.find(s);
    if (found == byHandle_.end() || !connections_[found->second]->open)
        throw std::logic_error("socket " + std::to_string(s) + " used while not open");
    return *connections_[found->second];
}

SocketHandle FakeSockets::Open(AddressFamily family, Error& error)
{
    if (failSocket) {
        error = Error{ErrorKind::NoSocket};
        error.system = EMFILE;
        return kInvalidSocket;
    }
    // The real socket is opened outside the lock. If it fails, no record is made, so Opened()
    // counts only sockets that exist; in-memory handles count up from 1000.
    const SocketHandle s = real_ ? real_->Open(family, error) : kInvalidSocket;
    const std::lock_guard lock(mutex_);
    const SocketHandle handle = real_ ? s : nextHandle_++;
    if (handle == kInvalidSocket)
        return handle;
    byHandle_[handle] = connections_.size();
    connections_.push_back(std::make_unique<Connection>());
    return handle;
}

Error FakeSockets::Connect(SocketHandle s, const Endpoint& endpoint)
{
    {
        const std::lock_guard lock(mutex_);
        // The peer is recorded before connecting, so the record keeps the endpoint even when the
        // connect fails.
        Find(s).traffic.peer = endpoint;
    }
    return real_ ? real_->Connect(s, endpoint) : Error{};
}

IoResult FakeSockets::Send(SocketHandle s, const char* data, std::size_t length)
{
    if (failSend) {
        Error error{ErrorKind::SendFailed};
        error.system = EPIPE;
        return IoResult::Fail(error);
    }
    if (!real_) {
        const std::lock_guard lock(mutex_);
        Connection& connection = Find(s);
        connection.traffic.sent.append(data, length);
        // The responder sees the whole request sent so far and its answer replaces any unread
        // remainder. A request sent in two calls is answered twice, and the second answer wins.
        connection.response = respond_(connection.traffic.sent, byHandle_[s]);
        return IoResult::Of(static_cast<std::int64_t>(length));
    }
    const IoResult result = real_->Send(s, data, length);
    if (keepTraffic && result.bytes > 0) {
        const std::lock_guard lock(mutex_);
        Find(s).traffic.sent.append(data, static_cast<std::size_t>(result.bytes));
    }
    return result;
}

IoResult FakeSockets::Deliver(SocketHandle s, char* buffer, std::size_t capacity)
{
    const std::lock_guard lock(mutex_);
    Connection& connection = Find(s);
    // With a 5000-byte response, capacity 100 and pieceSize 4096, 100 bytes are handed out and
    // 4900 remain. Discard passes a null buffer, so the bytes are dropped uncopied and a kept
    // chunk holds that many zero bytes.
    const std::size_t n = std::min({connection.response.size(), capacity, pieceSize_});
    if (buffer != nullptr)
        std::memcpy(buffer, connection.response.data(), n);
    connection.response.erase(0, n);
    if (keepTraffic && n > 0)
        connection.traffic.chunks.emplace_back(buffer != nullptr ? std::string(buffer, n) : std::string(n, '\0'));
    return IoResult::Of(static_cast<std::int64_t>(n));
}

IoResult FakeSockets::Receive(SocketHandle s, char* buffer, std::size_t capacity)
{
    if (receive)
        return receive(buffer, capacity);
    if (!real_) {
        {
            const std::lock_guard lock(mutex_);
            // Only the in-memory path records capacities, as the header promises.
            receiveCapacities_.insert(capacity);
        }
        std::memset(buffer, 0x55, capacity);  // the whole buffer offered must be the caller's own
        return Deliver(s, buffer, capacity);
    }
    const IoResult result = real_->Receive(s, buffer, capacity);
    if (keepTraffic && result.bytes > 0) {
        const std::lock_guard lock(mutex_);
        Find(s).traffic.chunks.emplace_back(buffer, static_cast<std::size_t>(result.bytes));
    }
    return result;
}

IoResult FakeSockets::Discard(SocketHandle s, std::size_t capacity)
{
    // Unscripted in-memory discards skip the copy, and real ones without keepTraffic reach the
    // real Discard, so its own counting is what gets tested.
    if (receive || (real_ && keepTraffic))
        return Sockets::Discard(s, capacity);  // through Receive, so that it is scripted or kept
    if (!real_)
        return Deliver(s, nullptr, capacity);
    return real_->Discard(s, capacity);
}

void FakeSockets::Close(SocketHandle s)
{
    {
        const std::lock_guard lock(mutex_);
        // The record stays after closing, so Connections() still reports it, and a second Close of
        // the same handle throws.
        Find(s).open = false;
        ++closed_;
    }
    if (real_)
        real_->Close(s);
}

std::optional<std::uint32_t> FakeSockets::Name(const std::string& name)
{
    {
        const std::lock_guard lock(mutex_);
        namesLookedUp_.push_back(name);
    }
    if (names)
        return names(name);
    if (name == "localhost")
        return Loopback();
    return std::nullopt;
}

std::vector<Endpoint> FakeSockets::Resolve(const std::string& host, std::uint16_t port, Error& error)
{
    Endpoint endpoint;
    endpoint.port = port;
    in_addr v4{};
    // A host containing NUL skips both literal parsers, since c_str() would cut it short. Literals
    // never reach Name, so NamesLookedUp() lists only hosts that are not literals.
    if (host.find('\0') == std::string::npos && inet_pton(AF_INET6, host.c_str(), endpoint.address.data()) == 1) {
        endpoint.family = AddressFamily::Ipv6;
        return {endpoint};
    }
    if (host.find('\0') == std::string::npos && inet_aton(host.c_str(), &v4) != 0)
        return {Endpoint::V4(v4.s_addr, port)};
    const std::optional<std::uint32_t> address = Name(host);
    if (!address) {
        error = NoSuchHost();
        return {};
    }
    return {Endpoint::V4(*address, port)};
}

std::optional<std::uint32_t> FakeSockets::LookupIpv4(const std::string& name, Error& error)
{
    const std::optional<std::uint32_t> address = Name(name);
    if (!address)
        error = NoSuchHost();
    return address;
}

bool FakeSockets::HasEntryFor(std::uint32_t address, Error& error)
{
    // Address 0 fails like a missing reverse entry even when the seam is off.
    if (failReverseLookup || address == 0) {
        error = NoSuchHost();
        return false;
    }
    return true;
}

void FakeSockets::SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    // In memory, deadlines are ignored.
    if (real_)
        real_->SetDeadline(deadline);
}

int FakeSockets::Opened() const
{
    const std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
}

int FakeSockets::Closed() const
{
    const std::lock_guard lock(mutex_);
    return closed_;
}

std::vector<FakeSockets::Traffic> FakeSockets::Connections() const
{
    const std::lock_guard lock(mutex_);
    std::vector<Traffic> all;
    for (const auto& connection : connections_)
        all.push_back(connection->traffic);
    return all;
}

std::vector<std::string> FakeSockets::NamesLookedUp() const
{
    const std::lock_guard lock(mutex_);
    return namesLookedUp_;
}

std::set<std::size_t> FakeSockets::ReceiveCapacities() const
{
    const std::lock_guard lock(mutex_);
    return receiveCapacities_;
}

}  // namespace kurvane::test
