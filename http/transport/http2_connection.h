// One HTTP/2 connection carrying several requests at once (libnghttp2 for the
// framing, HPACK and flow control). A thread of its own does all its I/O, so
// the TLS layer below is only ever used from one thread; the fetches' threads
// submit requests and read their streams through it. Every byte of the
// connection is put down to the stream whose frame carried it, or to the
// connection itself (the preface, SETTINGS, PING, connection WINDOW_UPDATE, GOAWAY).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/transport/exchange.h"
#include "http/transport/http2_frames.h"
#include "net/connection.h"

typedef struct nghttp2_session nghttp2_session;

namespace kurvane {

// What a client says of itself in its first SETTINGS and WINDOW_UPDATE.
struct Http2Settings {
    std::uint32_t headerTableSize = 65536;
    bool enablePush = false;  // server push off, as browsers have it
    std::uint32_t initialWindowSize = 6 * 1024 * 1024;  // per stream
    std::uint32_t maxHeaderListSize = 256 * 1024;
    std::uint32_t connectionWindow = 15 * 1024 * 1024;  // the whole connection's receive window
    std::uint32_t assumedMaxStreams = 100;  // streams at once until the server's SETTINGS says
};

// What a stream's read ended with, beyond its bytes.
struct StreamRead {
    IoResult result;
    bool retryable = false;  // refused before any answer: the request may go again on another connection
};

class Http2Connection {
public:
    using Closed = std::function<void(WireCounts wire)>;

    // Starts the I/O thread over a connection whose TLS agreed on h2.
    Http2Connection(std::unique_ptr<Connection> connection, int id, const Http2Settings& settings,
                    std::chrono::milliseconds idleTimeout, Closed closed);
    // Stops the I/O thread and closes the connection.
    ~Http2Connection();
    Http2Connection(const Http2Connection&) = delete;
    Http2Connection& operator=(const Http2Connection&) = delete;

    int Id() const { return id_; }
    std::optional<TlsDetails> Tls() const { return tls_; }
    // Whether a new stream may start: no GOAWAY came and the connection stands.
    bool Accepting() const;
    // Streams started so far.
    int Started() const;

    // Submits a request (its fields, pseudo-headers first); the stream's id, or
    // 0 with the error when none could be made.
    std::int32_t Submit(const OutgoingRequest& request, Error& error);
    // Waits until the stream's HEADERS went out (or the stream or connection ended).
    Error AwaitSent(std::int32_t stream);
    // The stream's response as an HTTP/1 message: its head written out, then its
    // DATA; 0 bytes at its end. buffer null: the bytes are only counted.
    StreamRead Read(std::int32_t stream, char* buffer, std::size_t capacity);
    // The stream's frames' bytes so far, each way, and those of its HEADERS.
    WireCounts StreamBytes(std::int32_t stream) const;
    std::pair<std::int64_t, std::int64_t> HeadBytes(std::int32_t stream) const;
    // The exchange is done with the stream: what it left unread is let go.
    void Release(std::int32_t stream);

    // Called from nghttp2's callbacks, under the lock.
    struct Stream;
    Stream* Find(std::int32_t stream);
    void Notify() { changed_.notify_all(); }
    void NoteGoaway(std::int32_t lastStream, std::uint32_t code);

private:
    void Pump();
    bool FlushLocked();
    bool HasOpenStreams() const;
    void Fail(Error error);
    void Wake();

    std::unique_ptr<Connection> connection_;
    const int id_;
    const std::optional<TlsDetails> tls_;
    const std::chrono::milliseconds idleTimeout_;
    Closed closed_;
    nghttp2_session* session_ = nullptr;
    int wakeFd_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
    Http2FrameMeter sentFrames_{true};
    Http2FrameMeter receivedFrames_{false};
    bool stopping_ = false;
    bool goaway_ = false;
    std::int32_t goawayLast_ = 0;
    std::uint32_t goawayCode_ = 0;
    Error failure_;  // the connection broke; every open stream ends with it
    int started_ = 0;
    std::thread pump_;
};

// One request on a stream of an HTTP/2 connection.
class Http2Exchange final : public Exchange {
public:
    explicit Http2Exchange(std::shared_ptr<Http2Connection> connection, bool reused)
        : connection_(std::move(connection)), reused_(reused)
    {
    }
    ~Http2Exchange() override;

    IoResult Send(const OutgoingRequest& request) override;
    IoResult Receive(char* buffer, std::size_t capacity) override;
    IoResult Discard(std::size_t capacity) override;
    std::vector<ConnectionShare> Shares() const override;
    std::optional<TlsDetails> Tls() const override { return connection_->Tls(); }
    std::string Protocol() const override { return "h2"; }
    bool Reused() const override { return reused_; }
    std::optional<std::pair<std::int64_t, std::int64_t>> FramedHeadBytes() const override;
    // The last read failed in a way that lets the request go again elsewhere.
    bool Retryable() const { return retryable_; }

private:
    IoResult Read(char* buffer, std::size_t capacity);

    std::shared_ptr<Http2Connection> connection_;
    bool reused_;
    std::int32_t stream_ = 0;
    bool retryable_ = false;
};

}  // namespace kurvane
