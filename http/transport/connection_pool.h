// Connections kept per origin (scheme, host, port) and used again, as a
// browser keeps them: over TLS, HTTP/2 when the server offers it by ALPN, one
// connection carrying every request at once; otherwise HTTP/1.1 persistent
// connections, at most six per origin, one request at a time on each. Later
// TLS connections to an origin resume the session the server gave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/transport/connection_log.h"
#include "http/transport/connection_source.h"
#include "http/transport/http2_connection.h"
#include "http/transport/kept_exchange.h"
#include "net/sockets.h"
#include "net/tls.h"

namespace kurvane {

inline constexpr int kConnectionsPerOrigin = 6;  // HTTP/1.1, as browsers allow
inline constexpr int kConnectionsInAll = 64;

struct PoolSettings {
    bool http2 = true;  // offer h2 by ALPN over TLS; plain http:// never tries it
    int perOrigin = kConnectionsPerOrigin;
    int inAll = kConnectionsInAll;
    Http2Settings h2{};
    std::chrono::milliseconds idleTimeout{60'000};  // an HTTP/2 stream that hears nothing for this long fails
    bool spare = true;  // a second connection beside a TLS page's first, as a browser starts
    std::size_t browserHelloBytes = 0;  // the browser's ClientHello, which ours is padded to (see TlsHandshakeRequest)
};

class ConnectionPool final : public ConnectionSource, public KeptConnectionOwner {
public:
    ConnectionPool(Sockets& sockets, TlsClient& tls, PoolSettings settings);
    ~ConnectionPool() override;

    std::unique_ptr<Route> Reach(const FetchTarget& target, Error& error, ConnectionTimings& timings) override;
    // Closes every connection and answers what each carried.
    std::vector<ConnectionRecord> Close();

    // For routes and exchanges: an exchange on a kept connection, or a new one.
    // A request that goes again names the connection that could not answer it
    // (avoid, 0 for none): over HTTP/1.1 it always gets a new connection, over
    // HTTP/2 the origin's session if that is another one.
    std::unique_ptr<Exchange> Take(const FetchTarget& target, int avoid, Error& error, WireCounts& counts,
                                   ConnectionTimings& timings);
    void GiveBack(std::unique_ptr<KeptConnection> kept) override;
    void Drop(std::unique_ptr<KeptConnection> kept) override;

private:
    struct Lookup;
    struct Origin;
    Origin& OriginOf(const std::string& key);
    // A connection of the origin opened (+1) or closed (-1), in its count and the count in all.
    void CountOpen(Origin& origin, int change);
    std::vector<Endpoint> LookUpOnce(const FetchTarget& target, Error& error, ConnectionTimings& timings);
    // An exchange on what the origin already has, when it has something free.
    std::unique_ptr<Exchange> TakeKept(Origin& origin, int avoid);
    // The origin's HTTP/2 session serves no new stream: it is kept for its record only.
    void Retire(Origin& origin);
    std::unique_ptr<Exchange> OpenNew(const FetchTarget& target, Origin& origin, std::unique_lock<std::mutex>& lock,
                                      Error& error, WireCounts& counts, ConnectionTimings& timings);
    // Connects and shakes hands as a browser does; the connection's record goes to the log.
    std::unique_ptr<Connection> Connect(const FetchTarget& target, const std::vector<Endpoint>& endpoints, Error& error,
                                        ConnectionTimings& timings, int& id);
    void StartSpare(const FetchTarget& target, const std::vector<Endpoint>& endpoints);
    // Closes an idle connection of another origin when the limit in all is reached.
    bool MakeRoom();
    void Closing(const KeptConnection& kept);

    Sockets& sockets_;
    TlsClient& tls_;
    const PoolSettings settings_;
    TlsSessions sessions_;
    ConnectionLog log_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::unique_ptr<Origin>> origins_;
    std::map<std::string, Lookup> lookups_;  // by host and port
    std::vector<std::shared_ptr<Http2Connection>> retired_;  // sessions that serve no new stream, kept for their record
    std::vector<std::thread> spares_;  // spare connections being made
    int open_ = 0;  // connections open, every origin together
    bool closed_ = false;
};

}  // namespace kurvane
