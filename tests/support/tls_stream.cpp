/*
 * Wraps one accepted socket in a server-side OpenSSL session that never blocks. The constructor
 * makes the socket non-blocking and binds an SSL to it through a socket BIO. Handshake retries
 * SSL_accept, waiting one poll period on each want-read or want-write, until it succeeds, fails,
 * runs out of time or stopping_ is set. ReadNow and WriteNow turn OpenSSL results into counts or
 * markers and set failed_ and peerEnded_, which Shutdown reads to decide on close_notify and
 * lingering.
 */
#include "support/tls_stream.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>

#include <chrono>

#include "support/loopback_listener.h"

namespace kurvane::test {

namespace {

constexpr std::chrono::seconds kHandshakePatience{10};  // a client silent this long in the handshake is dropped
constexpr int kShutdownTries = 5;  // close_notify is offered this many poll periods at most

}  // namespace

TlsStream::TlsStream(SSL_CTX* context, int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping)
{
    // Without O_NONBLOCK, SSL_accept, SSL_read and SSL_write could block past a poll period; the
    // want-read and want-write results handled below depend on it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    ssl_ = SSL_new(context);
    wire_ = BIO_new_socket(fd, BIO_NOCLOSE);
    SSL_set_bio(ssl_, wire_, wire_);
    // Partial writes let WriteNow report progress record by record. The moving-buffer mode lets a
    // retry after a want-write come from a different address, as long as it holds the same bytes.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TlsStream::~TlsStream()
{
    SSL_free(ssl_);
    ERR_clear_error();
}

bool TlsStream::WaitForHandshake(int error)
{
    if (error == SSL_ERROR_WANT_READ)
        WaitFor(fd_, POLLIN, kServerPollMilliseconds);
    else if (error == SSL_ERROR_WANT_WRITE)
        WaitFor(fd_, POLLOUT, kServerPollMilliseconds);
    else
        return false;
    return !stopping_;
}

bool TlsStream::Handshake()
{
    const auto deadline = std::chrono::steady_clock::now() + kHandshakePatience;
    while (std::chrono::steady_clock::now() < deadline) {
        const int result = SSL_accept(ssl_);
        if (result == 1)
            return true;
        if (!WaitForHandshake(SSL_get_error(ssl_, result)))
            break;
    }
    failed_ = true;
    peerEnded_ = true;
    return false;
}

long TlsStream::ReadNow(char* buffer, std::size_t capacity)
{
    // Taken before SSL_read, because the read that meets the client's close may itself write an
    // alert; WireSentAfterPeerClosed counts from this point.
    const std::int64_t sentBefore = WireSent();
    const int n = SSL_read(ssl_, buffer, static_cast<int>(capacity));
    if (n > 0)
        return n;
    const int error = SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return kNothingYet;
    // A clean close_notify (ZERO_RETURN) ends the stream without failure. Any other error marks it
    // failed, so Shutdown sends no close_notify.
    failed_ = error != SSL_ERROR_ZERO_RETURN;
    if (!peerEnded_)
        sentBeforePeerClosed_ = sentBefore;
    peerEnded_ = true;
    return kEnded;
}

long TlsStream::Read(char* buffer, std::size_t capacity)
{
    const long n = ReadNow(buffer, capacity);
    if (n != kNothingYet)
        return n;
    WaitFor(fd_, POLLIN, kServerPollMilliseconds);
    return ReadNow(buffer, capacity);
}

long TlsStream::WriteNow(const char* bytes, std::size_t length)
{
    const int n = SSL_write(ssl_, bytes, static_cast<int>(length));
    if (n > 0)
        return n;
    const int error = SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ)
        return 0;
    failed_ = true;
    return kEnded;
}

bool TlsStream::Write(const char* bytes, std::size_t length)
{
    for (std::size_t written = 0; written < length;) {
        if (stopping_)
            return false;
        const long n = WriteNow(bytes + written, length - written);
        if (n == kEnded)
            return false;
        // A full socket gives n of 0, so written stays put and the same bytes are offered again,
        // as WriteNow requires.
        if (n == 0)
            WaitFor(fd_, POLLOUT, kServerPollMilliseconds);
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void TlsStream::Shutdown()
{
    if (!failed_ && SSL_is_init_finished(ssl_))
        for (int i = 0; i < kShutdownTries && SSL_shutdown(ssl_) < 0; ++i)
            if (!WaitFor(fd_, POLLOUT, kServerPollMilliseconds))
                break;
    if (!peerEnded_)
        lingered_ = LingerBeforeClose(fd_, stopping_);
}

std::string TlsStream::Alpn() const
{
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl_, &protocol, &length);
    return protocol == nullptr ? "" : std::string(reinterpret_cast<const char*>(protocol), length);
}

std::string TlsStream::Version() const { return SSL_get_version(ssl_); }

bool TlsStream::Resumed() const { return SSL_session_reused(ssl_) == 1; }

// Bytes drained while lingering bypass the BIO, so they are added separately.
std::int64_t TlsStream::WireReceived() const { return static_cast<std::int64_t>(BIO_number_read(wire_)) + lingered_; }

std::int64_t TlsStream::WireSent() const { return static_cast<std::int64_t>(BIO_number_written(wire_)); }

std::int64_t TlsStream::WireSentAfterPeerClosed() const
{
    return sentBeforePeerClosed_ < 0 ? 0 : WireSent() - sentBeforePeerClosed_;
}

}  // namespace kurvane::test
