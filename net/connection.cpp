#include "net/connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace kurvane {

std::unique_ptr<TcpConnection> TcpConnection::Create(Sockets& sockets, const Endpoint& family)
{
    const SocketHandle s = sockets.SocketFor(family);
    if (s == kInvalidSocket)
        return nullptr;
    return std::make_unique<TcpConnection>(sockets, s);
}

TcpConnection::~TcpConnection() { sockets_.Close(s_); }

bool TcpConnection::Connect(const Endpoint& endpoint) { return sockets_.ConnectTo(s_, endpoint); }

std::int64_t TcpConnection::Send(const char* data, std::size_t length)
{
    const std::int64_t n = sockets_.Send(s_, data, length);
    if (n > 0)
        counts_.sent += n;
    return n;
}

std::int64_t TcpConnection::Receive(char* buffer, std::size_t capacity)
{
    const std::int64_t n = sockets_.Receive(s_, buffer, capacity);
    if (n > 0)
        counts_.received += n;
    return n;
}

std::int64_t TcpConnection::Discard(std::size_t capacity)
{
    const std::int64_t n = sockets_.Discard(s_, capacity);
    if (n > 0)
        counts_.received += n;
    return n;
}

namespace {

class SystemResolver final : public Resolver {
public:
    std::vector<Endpoint> Resolve(const std::string& host, std::uint16_t port, std::string& cause) override
    {
        std::vector<Endpoint> found;
        if (host.empty() || host.find('\0') != std::string::npos) {
            cause = "no such host";
            return found;
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const int status = getaddrinfo(host.c_str(), nullptr, &hints, &list);
        if (status != 0) {
            cause = status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
            return found;
        }
        for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next)
            Add(*entry, port, found);
        freeaddrinfo(list);
        return found;
    }

private:
    static void Add(const addrinfo& entry, std::uint16_t port, std::vector<Endpoint>& found)
    {
        Endpoint endpoint;
        endpoint.family = entry.ai_family;
        endpoint.port = port;
        if (entry.ai_family == AF_INET)
            std::memcpy(endpoint.address.data(), &reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr, 4);
        else if (entry.ai_family == AF_INET6)
            std::memcpy(endpoint.address.data(), &reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr, 16);
        else
            return;
        for (const Endpoint& known : found)
            if (known.family == endpoint.family && known.address == endpoint.address)
                return;
        found.push_back(endpoint);
    }
};

}  // namespace

std::unique_ptr<Resolver> MakeSystemResolver() { return std::make_unique<SystemResolver>(); }

}  // namespace kurvane
