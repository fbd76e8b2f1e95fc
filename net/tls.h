// TLS as a layer over a connected TCP connection (OpenSSL). It encrypts and
// decrypts only; the bytes on the wire are counted by the connection below.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/connection.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace kurvane {

struct TlsOptions {
    bool verify = true;  // false: any certificate is accepted (--insecure)
    std::string caFile;  // PEM certificates trusted instead of the system's store; empty: the store
};

// Sessions a server gave (tickets or ids), kept per origin so that later
// connections to it resume them, as a browser does. Safe to share between threads.
class TlsSessions {
public:
    TlsSessions() = default;
    ~TlsSessions();
    TlsSessions(const TlsSessions&) = delete;
    TlsSessions& operator=(const TlsSessions&) = delete;

    // A copy of the latest session for the origin, which the caller frees; null if none.
    SSL_SESSION* Take(const std::string& origin);
    // Keeps a session (taking over the caller's reference), replacing an older one.
    void Keep(const std::string& origin, SSL_SESSION* session);

private:
    std::mutex mutex_;
    std::map<std::string, SSL_SESSION*> sessions_;
};

// How one handshake is made beyond the host: the application protocols offered
// by ALPN, in order of preference (none: no ALPN), and where sessions are kept
// and taken up (none: every handshake is a full one).
struct TlsHandshakeRequest {
    std::vector<std::string> alpn;
    TlsSessions* sessions = nullptr;
    std::string origin;  // the key sessions are kept under: "host:port"
    // The size in bytes (record header included) a browser's ClientHello takes
    // for a full handshake without a server name; ours is padded by the
    // difference, as a GREASE extension, so a handshake costs what the browser's
    // does. 0: as OpenSSL makes it.
    std::size_t browserHelloBytes = 0;
};

class TlsClient {
public:
    explicit TlsClient(TlsOptions options);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Runs the handshake over tcp, naming host (SNI unless it is an IP literal,
    // brackets already removed) and checking the certificate against it. On
    // failure: null with the error; counts holds what crossed the wire either way.
    std::unique_ptr<Connection> Handshake(std::unique_ptr<Connection> tcp, const std::string& host,
                                          const TlsHandshakeRequest& request, Error& error, WireCounts& counts);

private:
    // Made on first use; the error when the trusted certificates cannot be read.
    Error Ready();
    // What our ClientHello of a full handshake without a server name takes, ALPN h2 and http/1.1 offered.
    std::size_t OwnHelloBytes();

    TlsOptions options_;
    std::size_t ownHelloBytes_ = 0;
    std::mutex readying_;  // the requisites of a page shake hands on several threads
    SSL_CTX* context_ = nullptr;
};

}  // namespace kurvane
