/*
 * Drives the test server from the client side. TlsTestClient owns a nonblocking loopback socket
 * and an OpenSSL client session. It handshakes before a deadline, keeps the last session ticket
 * issued for a later resume, reads and writes with poll-based waits, and reports the kernel's TCP
 * byte counts. H2TestClient puts an nghttp2 client session on one TlsTestClient. Request queues a
 * stream, Exchange flushes pending frames and feeds one read's bytes back, and RunUntil and its
 * variants repeat Exchange until a condition holds, the session ends or time runs out. The
 * callbacks fill replies_ by stream id and can keep flow-control credit back until ReleaseWindow.
 */
#include "support/h2_test_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "support/loopback_server.h"

namespace kurvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// 16 KiB, the most plaintext one TLS record carries.
constexpr std::size_t kReadBlock = 16 * 1024;
constexpr std::chrono::milliseconds kExchangeStep{10};  // one read's wait in a run of frames
constexpr std::uint8_t kCloseWait = 8;  // TCP state: the peer's FIN came, ours has not gone (we never shut down first)
constexpr const char* kServerName = "localhost";  // the name the test certificates carry

// A server in a test may hang up while the client writes: SIGPIPE is held back on
// the client's thread while any client lives there, and dropped afterwards.
class SigpipeHold {
public:
    // depth_ counts clients alive on this thread; only the outermost Enter blocks SIGPIPE and
    // saves the mask it replaces.
    static void Enter()
    {
        if (depth_++ > 0)
            return;
        sigset_t pipe = PipeSet();
        pthread_sigmask(SIG_BLOCK, &pipe, &saved_);
    }

    static void Leave()
    {
        if (--depth_ > 0)
            return;
        sigset_t pipe = PipeSet();
        const timespec now{0, 0};
        // A zero timeout drains any SIGPIPE left pending while blocked, so restoring the mask
        // cannot deliver it and end the process; sigtimedwait returns -1 once none is pending.
        while (sigtimedwait(&pipe, nullptr, &now) > 0) {}
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }

private:
    static sigset_t PipeSet()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        return pipe;
    }

    // Signal masks are per thread, so the count and the saved mask are kept per thread too.
    static thread_local int depth_;
    static thread_local sigset_t saved_;
};

thread_local int SigpipeHold::depth_ = 0;
thread_local sigset_t SigpipeHold::saved_;

int Connect(std::uint16_t port)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        throw std::runtime_error("test client cannot connect");
    // Nonblocking, so every SSL call returns WANT_READ or WANT_WRITE instead of blocking, and each
    // wait goes through poll with a deadline.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

std::string AlpnWire(const std::vector<std::string>& protocols)
{
    std::string wire;
    // Each name gets its length byte first: {"h2", "http/1.1"} becomes 3 + 9 = 12 bytes.
    for (const std::string& protocol : protocols)
        wire += static_cast<char>(protocol.size()) + protocol;
    return wire;
}

// Clamped at zero because poll treats a negative timeout as waiting forever.
std::chrono::milliseconds Left(Clock::time_point deadline)
{
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

TlsTestClient::TlsTestClient(std::uint16_t port, Options options)
{
    fd_ = Connect(port);
    // Only after Connect succeeded; the failing handshake below calls Release, which calls Leave,
    // so Enter and Leave stay paired even when the constructor throws.
    SigpipeHold::Enter();
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(context_, options.caFile.c_str(), nullptr);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    // Sessions are not cached inside OpenSSL; they reach only KeepTicket, which keeps them in
    // ticket_.
    SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context_, KeepTicket);
    SSL_CTX_set_read_ahead(context_, 1);  // a record in one read, not two: large bodies come quicker
    ssl_ = SSL_new(context_);
    SSL_set_app_data(ssl_, this);
    SSL_set_tlsext_host_name(ssl_, kServerName);
    // Makes peer verification also check the certificate's name against localhost.
    SSL_set1_host(ssl_, kServerName);
    const std::string alpn = AlpnWire(options.alpn);
    if (!alpn.empty())
        SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>(alpn.data()),
                            static_cast<unsigned int>(alpn.size()));
    if (options.resume)
        SSL_set_session(ssl_, options.resume.get());
    SSL_set_fd(ssl_, fd_);
    const auto deadline = Clock::now() + kClientPatience;
    int result = 0;
    while ((result = SSL_connect(ssl_)) != 1)
        if (!Wait(SSL_get_error(ssl_, result), deadline)) {
            // Zero when the wait ran out or the peer left without an error queued; then the
            // message says "no answer".
            const unsigned long error = ERR_get_error();
            Release();
            throw std::runtime_error(std::string("test client handshake failed: ") +
                                     (error ? ERR_reason_error_string(error) : "no answer"));
        }
}

TlsTestClient::~TlsTestClient() { Release(); }

void TlsTestClient::Release()
{
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    ERR_clear_error();
    close(fd_);
    SigpipeHold::Leave();
}

int TlsTestClient::KeepTicket(SSL* ssl, SSL_SESSION* session)
{
    // Returning 1 leaves OpenSSL's reference with us, freed by SessionTicket's deleter; each new
    // ticket replaces the one kept before.
    static_cast<TlsTestClient*>(SSL_get_app_data(ssl))->ticket_ = SessionTicket(session, SSL_SESSION_free);
    return 1;  // the session is ours now
}

bool TlsTestClient::Wait(int error, Clock::time_point deadline) const
{
    // Any other error (closed, syscall, protocol) cannot be waited out.
    const short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (events == 0)
        return false;
    pollfd entry{fd_, events, 0};
    // poll gives 0 on timeout and -1 on error, and both mean the wait failed.
    return poll(&entry, 1, static_cast<int>(Left(deadline).count())) > 0;
}

std::string TlsTestClient::Alpn() const
{
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl_, &protocol, &length);
    return protocol == nullptr ? "" : std::string(reinterpret_cast<const char*>(protocol), length);
}

bool TlsTestClient::Resumed() const { return SSL_session_reused(ssl_) == 1; }

bool TlsTestClient::Write(std::string_view bytes)
{
    const auto deadline = Clock::now() + kClientPatience;
    while (!bytes.empty()) {
        // After a WANT error the same bytes are offered again, which OpenSSL requires when a write
        // is retried.
        const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (n > 0)
            bytes.remove_prefix(static_cast<std::size_t>(n));
        else if (!Wait(SSL_get_error(ssl_, n), deadline))
            return false;
    }
    return true;
}

// True when bytes were appended or the wait ran out with the connection open; a timeout returns
// true with nothing added. False only once closed_, which never clears, is set.
bool TlsTestClient::ReadSome(std::string& into, std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    char block[kReadBlock];
    while (!closed_) {
        const int n = SSL_read(ssl_, block, sizeof block);
        if (n > 0) {
            into.append(block, static_cast<std::size_t>(n));
            return true;
        }
        const int error = SSL_get_error(ssl_, n);
        // A close_notify or any hard error ends the connection for good.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            closed_ = true;
        else if (!Wait(error, deadline))
            return true;
    }
    return false;
}

std::string TlsTestClient::Read(std::size_t count)
{
    const auto deadline = Clock::now() + kClientPatience;
    std::string bytes;
    // Stops at count, the deadline or the close; a whole read is appended, so the result can
    // exceed count, and it falls short on timeout.
    while (bytes.size() < count && Clock::now() < deadline && ReadSome(bytes, Left(deadline))) {}
    return bytes;
}

bool TlsTestClient::ReadUntilClosed(std::string& into)
{
    const auto deadline = Clock::now() + kClientPatience;
    // Reports whether the end was actually seen before the deadline.
    while (Clock::now() < deadline && ReadSome(into, Left(deadline))) {}
    return closed_;
}

void TlsTestClient::Finish()
{
    const auto deadline = Clock::now() + kClientPatience;
    int result = 0;
    // SSL_shutdown gives 0 once our close_notify is sent; only a negative result is waited on and
    // retried.
    while ((result = SSL_shutdown(ssl_)) < 0 && Wait(SSL_get_error(ssl_, result), deadline)) {}
    std::string rest;
    // Drains whatever the server still sends until its close_notify or EOF.
    ReadUntilClosed(rest);
    // The server's close_notify can come before its FIN: wait for the FIN too, so
    // that the kernel's counts and state hold still for KernelCounts. (A receive
    // that sees the end returns only once the kernel has taken the FIN in whole.)
    pollfd entry{fd_, POLLIN, 0};
    char byte = 0;
    if (poll(&entry, 1, static_cast<int>(Left(deadline).count())) > 0)
        recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
}

TlsTestClient::WireCounts TlsTestClient::KernelCounts() const
{
    tcp_info info{};
    socklen_t length = sizeof info;
    // A shorter struct from the kernel leaves tcpi_bytes_received unfilled, so the counts are
    // flagged unknown.
    const bool known = getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
                       length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
    // The kernel counts sequence numbers: our SYN, and the server's FIN once it came.
    const bool finReceived = info.tcpi_state == kCloseWait;
    // Example: bytes_acked 1201 gives 1200 sent; bytes_received 3401 in CLOSE_WAIT gives 3400
    // received, and outside CLOSE_WAIT the count is taken as is.
    return WireCounts{static_cast<std::int64_t>(info.tcpi_bytes_acked) - 1,
                      static_cast<std::int64_t>(info.tcpi_bytes_received) - (finReceived ? 1 : 0), info.tcpi_state,
                      known};
}

H2TestClient::H2TestClient(TlsTestClient& tls, Options options) : tls_(tls), options_(std::move(options))
{
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrameReceived);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnData);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    nghttp2_option_set_no_auto_window_update(option, 1);  // windows are given back by hand, to hold them on demand
    nghttp2_session_client_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                               {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, options_.streamWindow}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    // The connection window starts at 65535 bytes. A larger stream window would be capped by it,
    // so the connection window is raised to match (a 1 MiB stream window gives a 1 MiB connection
    // window).
    if (options_.streamWindow > NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE)
        nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                              static_cast<std::int32_t>(options_.streamWindow));
}

H2TestClient::~H2TestClient() { nghttp2_session_del(session_); }

std::int32_t H2TestClient::Request(const std::string& path, const Fields& extra, const std::string& method)
{
    // Pseudo-headers come first, as HTTP/2 requires, then the extra fields in their given order.
    Fields fields = {{":method", method}, {":scheme", "https"}, {":authority", kServerName}, {":path", path}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    std::vector<nghttp2_nv> nva;
    for (const auto& [name, value] : fields)
        nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                                 reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                                 value.size(), NGHTTP2_NV_FLAG_NONE});
    const std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), nullptr, nullptr);
    if (id < 0)
        throw std::runtime_error("test client cannot submit a request");
    // Creates the stream's empty reply at once, so RunUntilAllClosed waits for it before any frame
    // for it arrives.
    replies_[id];
    return id;
}

bool H2TestClient::Exchange(std::chrono::milliseconds wait)
{
    while (nghttp2_session_want_write(session_)) {
        const std::uint8_t* data = nullptr;
        // nghttp2 hands out one serialized chunk at a time; 0 means nothing is left for now.
        const ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n <= 0)
            break;
        if (!tls_.Write(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n))))
            return !(ended_ = true);
    }
    // Neither side has more to do, for example after GOAWAY once every stream closed.
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))
        return !(ended_ = true);
    incoming_.clear();
    const bool open = tls_.ReadSome(incoming_, wait);
    if (!incoming_.empty() &&
        nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(incoming_.data()), incoming_.size()) <
            0)
        ended_ = true;
    // ended_ stays set once set; a closed connection ends the session as well.
    ended_ = ended_ || !open;
    return !ended_;
}

bool H2TestClient::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done() && !ended_ && Clock::now() < deadline)
        Exchange(std::min(kExchangeStep, Left(deadline)));
    return done();
}

bool H2TestClient::RunUntilAllClosed(std::chrono::milliseconds limit)
{
    return RunUntil(
        [this] {
            // With no streams requested all_of is true, so this returns at once.
            return std::all_of(replies_.begin(), replies_.end(), [](const auto& entry) { return entry.second.closed; });
        },
        limit);
}

void H2TestClient::RunFor(std::chrono::milliseconds time)
{
    // The condition never holds, so this runs the whole time unless the session ends first.
    RunUntil([] { return false; }, time);
}

std::uint32_t H2TestClient::RemoteSetting(nghttp2_settings_id id) const
{
    return nghttp2_session_get_remote_settings(session_, id);
}

void H2TestClient::ReleaseWindow()
{
    options_.holdWindow = false;
    for (const auto& [stream, bytes] : held_) {
        // Without automatic window updates, both the connection and the stream window shrink with
        // every DATA byte, so the credit goes back to both.
        nghttp2_session_consume_connection(session_, static_cast<std::size_t>(bytes));
        nghttp2_session_consume_stream(session_, stream, static_cast<std::size_t>(bytes));
    }
    held_.clear();
}

int H2TestClient::OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                           std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength, std::uint8_t,
                           void* user)
{
    const std::string fieldName(reinterpret_cast<const char*>(name), nameLength);
    const std::string fieldValue(reinterpret_cast<const char*>(value), valueLength);
    // operator[] creates an entry even for a stream this client never requested.
    H2Reply& reply = Of(user).replies_[frame->hd.stream_id];
    if (fieldName == ":status")
        reply.status = std::stoi(fieldValue);
    else
        reply.fields.emplace_back(fieldName, fieldValue);
    return 0;
}

int H2TestClient::OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    H2TestClient& self = Of(user);
    if (frame->hd.type == NGHTTP2_GOAWAY)
        self.goAway_ = GoAwayFrame{frame->goaway.last_stream_id, frame->goaway.error_code};
    // END_STREAM comes on HEADERS for an answer without a body, otherwise on the last DATA frame.
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
        self.replies_[frame->hd.stream_id].ended = true;
    return 0;
}

int H2TestClient::OnData(nghttp2_session* session, std::uint8_t, std::int32_t stream, const std::uint8_t* data,
                         std::size_t length, void* user)
{
    H2TestClient& self = Of(user);
    H2Reply& reply = self.replies_[stream];
    const std::string_view bytes(reinterpret_cast<const char*>(data), length);
    if (self.options_.onData)
        self.options_.onData(stream, reply.bodyBytes, bytes);
    // Once body holds kKeptBody bytes the substring is empty; bodyBytes still counts every byte.
    reply.body.append(bytes.substr(0, kKeptBody - std::min(kKeptBody, reply.body.size())));
    reply.bodyBytes += static_cast<std::int64_t>(length);
    if (self.options_.holdWindow)
        self.held_[stream] += static_cast<std::int64_t>(length);
    else
        nghttp2_session_consume(session, stream, length);
    return 0;
}

int H2TestClient::OnStreamClose(nghttp2_session*, std::int32_t stream, std::uint32_t code, void* user)
{
    H2Reply& reply = Of(user).replies_[stream];
    reply.closed = true;
    // 0 for a normal close, otherwise the error code from RST_STREAM or the session's end.
    reply.closeCode = code;
    return 0;
}

}  // namespace kurvane::test
