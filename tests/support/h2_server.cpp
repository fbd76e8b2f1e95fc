/*
 * Runs the test HTTPS server: the constructor builds one TLS context (certificate, TLS floor,
 * ticket policy, ALPN choice) and gives a listener a callback that serves each accepted socket on
 * that socket's thread. Serve handshakes and records the version, ALPN and resumption. It then
 * hands the stream to the nghttp2 conversation or to the HTTP/1.1 conversation, and both answer
 * from the one responder. Both conversations report through Record and MarkAnswered, which write
 * into this connection's entry in records_ by index. Byte counts are written after the TLS
 * shutdown and before the socket closes. ResetFor is shared by all connection threads and is
 * guarded by resetMutex_.
 */
#include "support/h2_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/h2_conversation.h"
#include "support/http1_conversation.h"
#include "support/tls_server.h"
#include "support/tls_stream.h"

namespace kurvane::test {

namespace {

// ALPN protocol lists in wire form (a length byte before each name).
constexpr unsigned char kH2AndHttp11[] = "\x02h2\x08http/1.1";
constexpr unsigned char kHttp11[] = "\x08http/1.1";

// The server's choice among the client's protocols, in the server's order of preference.
int SelectProtocol(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* offered,
                   unsigned int offeredLength, void* argument)
{
    // argument is &options_.alpn, passed in the constructor, so it lives as long as the server and
    // its context.
    const auto alpn = *static_cast<const H2Server::Alpn*>(argument);
    const unsigned char* ours = alpn == H2Server::Alpn::H2AndHttp11 ? kH2AndHttp11 : kHttp11;
    // sizeof counts the literal's terminating NUL, hence the - 1: "\x02h2" is 3 bytes and
    // "\x08http/1.1" is 9, so the H2AndHttp11 list is 12 bytes.
    const unsigned int oursLength = alpn == H2Server::Alpn::H2AndHttp11 ? sizeof kH2AndHttp11 - 1 : sizeof kHttp11 - 1;
    unsigned char* chosen = nullptr;
    // The first name in our list that the client also offers wins, so a client offering http/1.1
    // before h2 still gets h2; chosen points into one of the two lists, which outlive the
    // handshake.
    if (SSL_select_next_proto(&chosen, outLength, ours, oursLength, offered, offeredLength) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;  // none in common: go on without ALPN, as servers do
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// Only the status line's text depends on this: a status under 400 without its own case reads "OK"
// (301 gives "OK"), anything else "Error" (500 gives "Error").
const char* ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 304:
        return "Not Modified";
    case 404:
        return "Not Found";
    default:
        return status < 400 ? "OK" : "Error";
    }
}

// The HTTP/1.1 form of an answer: the fields as they are, and a Content-Length when they have none.
Http1Reply AsHttp11(H2Answer answer)
{
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + ReasonPhrase(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.fields)
        head += name + ": " + value + "\r\n";
    // Text answers already carry content-length, so no second one is added; a chunked answer keeps
    // its framing and gets no length.
    if (!HasField(answer.fields, "content-length") && !HasField(answer.fields, "transfer-encoding"))
        head += "Content-Length: " + std::to_string(answer.body.size) + "\r\n";
    return Http1Reply{head + "\r\n", std::move(answer.body), answer.delay};
}

SSL_CTX* NewContext(const H2Server::Options& options)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    const std::string cert = options.cert.empty() ? SharedCertificates().GoodCert() : options.cert;
    const std::string key = options.key.empty() ? SharedCertificates().GoodKey() : options.key;
    // A null context short-circuits the loads, and SSL_CTX_free accepts null, so one cleanup path
    // serves every failure.
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        // Clears the queued load errors from this thread so they are not read back by later TLS
        // calls on it.
        ERR_clear_error();
        throw std::runtime_error("test HTTP/2 server cannot load its certificate");
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);  // HTTP/2 needs at least TLS 1.2
    if (!options.sessionTickets) {
        // TLS 1.3 would still issue stateful tickets from the session cache: turn both off.
        SSL_CTX_set_num_tickets(context, 0);
        SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    }
    return context;
}

}  // namespace

H2Answer H2Answer::Text(std::string body, std::string contentType, int status)
{
    H2Answer answer;
    answer.status = status;
    // The length is taken from body here, before the next line moves body away.
    answer.fields = {{"content-type", std::move(contentType)}, {"content-length", std::to_string(body.size())}};
    answer.body = Body::Text(std::move(body));
    return answer;
}

H2Server::H2Server(Options options, Responder responder)
    : options_(std::move(options)), responder_(std::move(responder))
{
    SSL_CTX* context = NewContext(options_);
    if (options_.alpn != Alpn::None)
        SSL_CTX_set_alpn_select_cb(context, SelectProtocol, &options_.alpn);
    context_ = context;
    // Made after context_ is set, because Serve reads context_ on the listener's threads as soon
    // as a connection is accepted.
    listener_ =
        std::make_unique<LoopbackListener>([this](int connection, std::size_t number) { Serve(connection, number); });
}

H2Server::~H2Server()
{
    listener_.reset();  // every connection's thread ends first
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::uint16_t H2Server::Port() const { return listener_->Port(); }

std::string H2Server::CaFile() const { return SharedCertificates().CaFile(); }

std::optional<H2Server::Reset> H2Server::ResetFor(const std::string& path)
{
    std::lock_guard<std::mutex> lock(resetMutex_);
    // A firstOnly rule matches only while its path is new to resetOnce_: the first request for the
    // path is reset, and later ones fall through to any further rule for the path, else are
    // answered.
    for (const Reset& reset : options_.resets)
        if (reset.path == path && (!reset.firstOnly || resetOnce_.insert(path).second))
            return reset;
    return std::nullopt;
}

void H2Server::Serve(int connection, std::size_t index)
{
    // Opened before the handshake, so a failed handshake still leaves an entry, with handshake
    // false.
    records_.Open(index);
    {
        // The inner scope ends the stream before close(connection), so the TLS object never
        // outlives its descriptor.
        TlsStream stream(static_cast<SSL_CTX*>(context_), connection, listener_->Stopping());
        if (stream.Handshake())
            Converse(stream, index);
        stream.Shutdown();
        // Recorded before the close, which is when the client's count ends.
        records_.Update(index, [&stream](ServedConnection& served) {
            served.wireReceived = stream.WireReceived();
            served.wireSent = stream.WireSent();
            served.wireSentAfterClientClosed = stream.WireSentAfterPeerClosed();
            served.closed = true;
        });
    }
    close(connection);
}

void H2Server::Converse(TlsStream& stream, std::size_t index)
{
    records_.Update(index, [&stream](ServedConnection& served) {
        served.handshake = true;
        served.version = stream.Version();
        served.alpn = stream.Alpn();
        served.resumed = stream.Resumed();
    });
    // An empty ALPN and "http/1.1" both lead to HTTP/1.1.
    if (stream.Alpn() == "h2")
        ServeHttp2(stream, index);
    else
        ServeHttp11(stream, index);
}

std::size_t H2Server::Record(std::size_t index, ServedRequest request)
{
    std::size_t at = 0;
    records_.Update(index, [&](ServedConnection& served) {
        served.requests.push_back(std::move(request));
        // The request's position in this connection's list, taken under the same update that
        // appends it; MarkAnswered expects it back.
        at = served.requests.size() - 1;
    });
    return at;
}

void H2Server::MarkAnswered(std::size_t index, std::size_t request)
{
    records_.Update(index, [request](ServedConnection& served) { served.requests[request].answered = true; });
}

void H2Server::ServeHttp2(TlsStream& stream, std::size_t index)
{
    const H2Hooks hooks{options_,
                        responder_,
                        [this](const std::string& path) { return ResetFor(path); },
                        [this, index](ServedRequest request) { return Record(index, std::move(request)); },
                        [this, index](std::size_t request) { MarkAnswered(index, request); },
                        [this, index](std::size_t open) {
                            // Keeps the high-water mark, so a later smaller count never lowers it.
                            records_.Update(index, [open](ServedConnection& served) {
                                served.mostOpenStreams = std::max(served.mostOpenStreams, open);
                            });
                        },
                        listener_->Stopping()};
    ServeH2(stream, hooks);
}

void H2Server::ServeHttp11(TlsStream& stream, std::size_t index)
{
    // The options that have a meaning over HTTP/1.1: closing a kept connection, stalling.
    const Http1Rules rules{options_.closeAfterRequests, false, options_.stallPaths};
    // Shared by the two lambdas below: MarkAnswered always marks the request recorded most
    // recently on this connection.
    std::size_t last = 0;
    const Http1Conversation::Hooks hooks{
        [this](const std::string& request) { return AsHttp11(responder_(ParseRequestHead(request))); },
        [this, index, &last](const std::string& request) {
            RequestHead head = ParseRequestHead(request);
            // HTTP/1.1 requests carry stream id 0 and keep their raw bytes; answered starts false.
            last = Record(index, ServedRequest{0, head.method, head.path, std::move(head.fields), request, false});
        },
        [this, index, &last] { MarkAnswered(index, last); }};
    Http1Conversation::Run(stream, rules, hooks, listener_->Stopping());
}

}  // namespace kurvane::test
