// An HTTPS server on 127.0.0.1 inside the test process that speaks HTTP/2
// (agreed by ALPN) or HTTP/1.1 kept alive, answering both from one responder.
// Certificates are made at run time (CaFile() is the authority to trust); TLS
// 1.3 sessions can be resumed with tickets. Each TCP connection is served on a
// thread of its own and recorded: every byte of the socket, the protocol, the
// resumption, and each request's header fields as they came. It misbehaves on
// demand: few concurrent streams, GOAWAY, refused or reset streams, closed
// connections, stalled paths. It never pushes, and never sends past the
// client's flow-control window. Closing first, it lingers to read (and count)
// what the client still sends, so that no reset takes the last answer.
#pragma once

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/connection_records.h"
#include "support/http_message.h"
#include "support/loopback_listener.h"

namespace kurvane::test {

class TlsStream;

struct H2Answer {
    int status = 200;
    Fields fields;  // after the status, as they are: lower-case names for HTTP/2
    Body body;
    std::chrono::milliseconds delay{0};  // before the answer starts; other streams go on meanwhile

    // A body with content-type and content-length fields.
    static H2Answer Text(std::string body, std::string contentType = "text/plain", int status = 200);
};

// One request the server received: an HTTP/2 stream, or a request over HTTP/1.1.
struct ServedRequest {
    std::int32_t streamId = 0;  // 0 over HTTP/1.1
    std::string method;
    std::string path;
    Fields fields;  // in the order received; HTTP/2: pseudo-headers included, as nghttp2 delivers them
    std::string raw;  // HTTP/1.1 only: the request's bytes
    bool answered = false;  // the whole answer was sent
};

struct ServedConnection {
    std::int64_t wireReceived = 0;  // every byte read from the TCP socket, handshake included
    std::int64_t wireSent = 0;  // every byte written to it
    // Of wireSent, what was written after the client had closed (a client that closed never reads it).
    std::int64_t wireSentAfterClientClosed = 0;
    bool handshake = false;  // the TLS handshake completed
    std::string version;  // "TLSv1.3"
    std::string alpn;  // "h2", "http/1.1", or empty when none was agreed (then HTTP/1.1 is spoken)
    bool resumed = false;  // the session was resumed from a ticket
    std::vector<ServedRequest> requests;  // in the order their heads completed
    std::size_t mostOpenStreams = 0;  // HTTP/2: the most streams open at once
    bool closed = false;  // the server is done with it; the counts are final
};

class H2Server {
public:
    enum class Alpn {
        H2AndHttp11,  // prefers h2
        Http11Only,
        None,  // no ALPN at all; HTTP/1.1 is spoken
    };

    // A stream answered with RST_STREAM instead of (or in the middle of) its answer.
    struct Reset {
        std::string path;
        std::uint32_t errorCode = NGHTTP2_INTERNAL_ERROR;
        bool firstOnly = false;  // only the first request for the path on this server; later ones are answered
        // -1: at once, before any answer; else after the headers and that many body bytes.
        std::int64_t afterBodyBytes = -1;
    };

    // GOAWAY once the afterStreams-th stream's request has come, naming that stream the last.
    // With NO_ERROR the streams up to it are answered, later ones refused, then the
    // connection closes; with another code the connection ends at once after it.
    struct GoAway {
        std::size_t afterStreams = 0;  // 0: never
        std::uint32_t errorCode = NGHTTP2_NO_ERROR;
    };

    // Streams, GOAWAY and resets are HTTP/2's; over HTTP/1.1 only closeAfterRequests and
    // stallPaths apply.
    struct Options {
        std::string cert;  // empty: the shared certificates' good leaf (localhost, 127.0.0.1, ::1)
        std::string key;
        Alpn alpn = Alpn::H2AndHttp11;
        bool sessionTickets = true;  // false: no tickets are issued, so nothing resumes
        std::uint32_t maxConcurrentStreams = 100;  // SETTINGS_MAX_CONCURRENT_STREAMS
        GoAway goAway;
        std::vector<Reset> resets;
        // After this many answered requests the connection is closed, without GOAWAY
        // or "Connection: close"; later requests on it stay unanswered (0: never).
        std::size_t closeAfterRequests = 0;
        std::set<std::string> stallPaths;  // accepted, and never answered
    };

    // Called on the connections' threads, possibly several at once.
    using Responder = std::function<H2Answer(const RequestHead& request)>;

    H2Server(Options options, Responder responder);
    ~H2Server();
    H2Server(const H2Server&) = delete;
    H2Server& operator=(const H2Server&) = delete;

    std::uint16_t Port() const;
    std::string PortText() const { return std::to_string(Port()); }
    std::string CaFile() const;
    // Every connection so far, in the order accepted; entries grow while connections live.
    std::vector<ServedConnection> Connections() const { return records_.All(); }
    // Waits (a few seconds at most) until count connections are closed by the server.
    std::vector<ServedConnection> WaitForClosed(std::size_t count) const { return records_.WaitForClosed(count); }
    // Waits (a few seconds at most) until count requests came, on all connections together.
    std::vector<ServedConnection> WaitForRequests(std::size_t count) const { return records_.WaitForRequests(count); }
    // The most connections open at once so far.
    std::size_t MostConnectionsAtOnce() const { return listener_->MostAtOnce(); }

private:
    void Serve(int connection, std::size_t index);
    void Converse(TlsStream& stream, std::size_t index);
    void ServeHttp2(TlsStream& stream, std::size_t index);
    void ServeHttp11(TlsStream& stream, std::size_t index);
    std::size_t Record(std::size_t index, ServedRequest request);
    void MarkAnswered(std::size_t index, std::size_t request);
    std::optional<Reset> ResetFor(const std::string& path);

    Options options_;
    Responder responder_;
    void* context_ = nullptr;  // SSL_CTX
    ConnectionRecords<ServedConnection> records_;
    std::mutex resetMutex_;
    std::set<std::string> resetOnce_;  // firstOnly paths already reset
    std::unique_ptr<LoopbackListener> listener_;  // made last, gone first
};

}  // namespace kurvane::test
