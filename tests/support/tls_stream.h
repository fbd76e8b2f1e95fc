// The server's end of one TLS connection on a non-blocking socket: the
// handshake, reads and writes that never wait past a poll period unless asked
// to, and every byte of the TCP socket counted, handshake included.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "support/http1_conversation.h"

namespace kurvane::test {

class TlsStream : public ByteStream {
public:
    // Takes the socket to non-blocking; the socket stays the caller's to close.
    TlsStream(SSL_CTX* context, int fd, const std::atomic<bool>& stopping);
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // False when the client's hello never came, or the handshake failed.
    bool Handshake();
    // Waits up to a poll period, as a ByteStream does.
    long Read(char* buffer, std::size_t capacity) override;
    bool Write(const char* bytes, std::size_t length) override;
    // Without waiting: bytes read, kNothingYet or kEnded.
    long ReadNow(char* buffer, std::size_t capacity);
    // Without waiting: bytes written (0 when the socket is full), or kEnded. A call
    // after 0 must offer the same bytes again first (more may follow them).
    long WriteNow(const char* bytes, std::size_t length);
    // Sends close_notify, unless the connection already failed; then, unless the
    // client already went, lingers for what it still sends (counted as received).
    void Shutdown();

    int Fd() const { return fd_; }
    std::string Alpn() const;  // empty when none was agreed
    std::string Version() const;  // "TLSv1.3"
    bool Resumed() const;
    std::int64_t WireReceived() const;
    std::int64_t WireSent() const;
    // What was written after the client had closed: the alert OpenSSL sends when a
    // client goes without close_notify, which crosses the wire but no client that
    // has closed reads.
    std::int64_t WireSentAfterPeerClosed() const;

private:
    bool WaitForHandshake(int error);

    SSL* ssl_ = nullptr;
    BIO* wire_ = nullptr;  // owned by ssl_
    int fd_ = -1;
    const std::atomic<bool>& stopping_;
    bool failed_ = false;  // a fatal error: no close_notify may follow
    bool peerEnded_ = false;  // the client closed, or the connection failed
    std::int64_t lingered_ = 0;  // bytes read after close_notify
    std::int64_t sentBeforePeerClosed_ = -1;  // -1: the client did not close first
};

}  // namespace kurvane::test
