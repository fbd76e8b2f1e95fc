// TLS as a layer over a connected TCP connection (OpenSSL). It encrypts and
// decrypts only; the bytes on the wire are counted by the connection below.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "net/connection.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace kurvane {

struct TlsOptions {
    bool verify = true;  // false: any certificate is accepted (--insecure)
    std::string caFile;  // PEM certificates trusted instead of the system's store; empty: the store
};

class TlsClient {
public:
    explicit TlsClient(TlsOptions options);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Runs the handshake over tcp, naming host (SNI unless it is an IP literal,
    // brackets already removed) and checking the certificate against it. On
    // failure: null, cause in words a user can act on, and what crossed the wire.
    std::unique_ptr<Connection> Handshake(std::unique_ptr<Connection> tcp, const std::string& host, std::string& cause,
                                          WireCounts& counts);

private:
    // Made on first use; false with cause when the trusted certificates cannot be read.
    bool Ready(std::string& cause);

    TlsOptions options_;
    std::mutex readying_;  // the requisites of a page shake hands on several threads
    SSL_CTX* context_ = nullptr;
};

}  // namespace kurvane
