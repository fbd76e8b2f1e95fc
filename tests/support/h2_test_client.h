// The client end the server tests drive: TLS with ALPN and session resumption
// (OpenSSL), HTTP/2 with nghttp2's client side, on a socket whose byte counts
// are read from the kernel, so that a server's own counts can be checked
// against figures it had no hand in. Every wait has a time limit.
#pragma once

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_message.h"

namespace kurvane::test {

inline constexpr std::chrono::milliseconds kClientPatience{5000};  // the longest any wait of the client lasts

using SessionTicket = std::shared_ptr<SSL_SESSION>;

class TlsTestClient {
public:
    struct Options {
        std::string caFile;  // the server must have a certificate from it, for "localhost"
        std::vector<std::string> alpn;  // offered in this order; none: no ALPN
        SessionTicket resume;  // a session to resume, from an earlier client's Ticket()
    };

    // Connects to 127.0.0.1:port and completes the handshake; throws if it cannot.
    TlsTestClient(std::uint16_t port, Options options);
    ~TlsTestClient();
    TlsTestClient(const TlsTestClient&) = delete;
    TlsTestClient& operator=(const TlsTestClient&) = delete;

    std::string Alpn() const;
    bool Resumed() const;
    // The last session ticket the server sent (TLS 1.3 sends them after the handshake:
    // read something first), or null.
    SessionTicket Ticket() const { return ticket_; }

    bool Write(std::string_view bytes);
    // Waits up to wait for bytes and appends one record's worth; false once the server closed.
    bool ReadSome(std::string& into, std::chrono::milliseconds wait);
    // Reads until count bytes came, the server closed, or the patience ran out.
    std::string Read(std::size_t count);
    // Reads until the server closes (or the patience runs out); true if it closed.
    bool ReadUntilClosed(std::string& into);
    bool ServerClosed() const { return closed_; }
    // Sends close_notify and reads until the server closes: every byte either side
    // wrote has then been read, so both sides' counts are final.
    void Finish();

    // Exact once the server closed cleanly; a connection it reset may have counted its FIN.
    struct WireCounts {
        std::int64_t sent = 0;  // bytes of ours the server's end acknowledged
        std::int64_t received = 0;  // bytes that came in order from the server
        int state = 0;  // the kernel's TCP state
        // False where the kernel's counts are not to be had: qemu-user answers
        // TCP_INFO with its first four bytes only.
        bool known = false;
    };
    WireCounts KernelCounts() const;

    int Fd() const { return fd_; }

private:
    static int KeepTicket(SSL* ssl, SSL_SESSION* session);
    void Release();
    bool Wait(int error, std::chrono::steady_clock::time_point deadline) const;

    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    SessionTicket ticket_;
    bool closed_ = false;
};

struct H2Reply {
    int status = 0;
    Fields fields;
    std::string body;  // the first kKeptBody bytes
    std::int64_t bodyBytes = 0;
    bool ended = false;  // the server's END_STREAM came
    bool closed = false;
    std::uint32_t closeCode = NGHTTP2_NO_ERROR;  // RST_STREAM's code, or REFUSED_STREAM after GOAWAY
};

class H2TestClient {
public:
    static constexpr std::size_t kKeptBody = 1 << 20;
    using DataHook = std::function<void(std::int32_t stream, std::int64_t offset, std::string_view data)>;

    struct Options {
        std::uint32_t streamWindow = 1 << 24;  // SETTINGS_INITIAL_WINDOW_SIZE, and the connection's window
        bool holdWindow = false;  // no WINDOW_UPDATE until ReleaseWindow()
        DataHook onData;  // sees every DATA payload as it comes
    };

    explicit H2TestClient(TlsTestClient& tls) : H2TestClient(tls, Options{}) {}
    H2TestClient(TlsTestClient& tls, Options options);
    ~H2TestClient();
    H2TestClient(const H2TestClient&) = delete;
    H2TestClient& operator=(const H2TestClient&) = delete;

    // Submits a request (sent by the next Run); extra fields follow the pseudo-headers.
    std::int32_t Request(const std::string& path, const Fields& extra = {}, const std::string& method = "GET");
    // Exchanges frames until done() holds, the connection ends, or the time is up; returns done().
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kClientPatience);
    bool RunUntilAllClosed(std::chrono::milliseconds limit = kClientPatience);
    // Exchanges frames for that long whatever happens.
    void RunFor(std::chrono::milliseconds time);

    const H2Reply& Reply(std::int32_t stream) const { return replies_.at(stream); }
    struct GoAwayFrame {
        std::int32_t lastStreamId = 0;
        std::uint32_t errorCode = NGHTTP2_NO_ERROR;
    };
    std::optional<GoAwayFrame> GoAway() const { return goAway_; }
    bool ConnectionEnded() const { return ended_; }
    std::uint32_t RemoteSetting(nghttp2_settings_id id) const;
    // Gives back every held byte of window, and holds no more.
    void ReleaseWindow();

private:
    static H2TestClient& Of(void* user) { return *static_cast<H2TestClient*>(user); }
    static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
                        const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* user);
    static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int OnData(nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t* data, std::size_t length,
                      void* user);
    static int OnStreamClose(nghttp2_session*, std::int32_t stream, std::uint32_t code, void* user);
    bool Exchange(std::chrono::milliseconds wait);

    TlsTestClient& tls_;
    Options options_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, H2Reply> replies_;
    std::map<std::int32_t, std::int64_t> held_;  // bytes of DATA not yet given back, by stream
    std::optional<GoAwayFrame> goAway_;
    std::string incoming_;  // kept between reads, so that its room is made once
    bool ended_ = false;
};

}  // namespace kurvane::test
