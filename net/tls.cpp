#include "net/tls.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace kurvane {

namespace {

constexpr std::size_t kDiscardBlock = 16 * 1024;  // one TLS record's plaintext at most
constexpr std::size_t kReadAheadBytes = 64 * 1024;

// What the connection below did on the last read or write the TLS layer asked for.
struct WireState {
    Connection* below = nullptr;
    bool closed = false;  // the peer closed the connection
    Error failure;  // a send or receive below failed (reset, time-out)
};

int WireWrite(BIO* bio, const char* data, int length)
{
    auto* state = static_cast<WireState*>(BIO_get_data(bio));
    BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    const IoResult sent = state->below->Send(data, static_cast<std::size_t>(length));
    if (sent.Failed()) {
        state->failure = sent.error;
        return -1;
    }
    return static_cast<int>(sent.bytes);
}

int WireRead(BIO* bio, char* buffer, int capacity)
{
    auto* state = static_cast<WireState*>(BIO_get_data(bio));
    BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    const IoResult received = state->below->Receive(buffer, static_cast<std::size_t>(capacity));
    if (received.bytes == 0)
        state->closed = true;
    if (received.Failed()) {
        state->failure = received.error;
        return -1;
    }
    return static_cast<int>(received.bytes);
}

long WireControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int WireCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* WireMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kurvane connection");
        BIO_meth_set_write(m, WireWrite);
        BIO_meth_set_read(m, WireRead);
        BIO_meth_set_ctrl(m, WireControl);
        BIO_meth_set_create(m, WireCreate);
        return m;
    }();
    return method;
}

bool IsIpLiteral(const std::string& host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string IpText(const ASN1_OCTET_STRING* ip)
{
    char text[INET6_ADDRSTRLEN] = {};
    const int length = ASN1_STRING_length(ip);
    if (length == 4 || length == 16)
        inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), text, sizeof text);
    return text;
}

// The names a certificate is for: its alternative names, or its common name when it has none.
std::string CertificateNames(X509* certificate)
{
    std::string names;
    const auto append = [&names](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
    auto* alternatives =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(alternatives)); ++i) {
        const auto* name =
            static_cast<const GENERAL_NAME*>(OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(alternatives), i));
        if (name->type == GEN_DNS)
            append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)));
        else if (name->type == GEN_IPADD)
            append(IpText(name->d.iPAddress));
    }
    GENERAL_NAMES_free(alternatives);
    if (names.empty()) {
        char common[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common, sizeof common) > 0)
            append(common);
    }
    return names.empty() ? "no name" : names;
}

bool IsNotTls(unsigned long error)
{
    if (ERR_GET_LIB(error) != ERR_LIB_SSL)
        return false;
    const int reason = ERR_GET_REASON(error);
    return reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
           reason == SSL_R_UNKNOWN_PROTOCOL || reason == SSL_R_RECORD_LENGTH_MISMATCH;
}

// What the callbacks learn during a handshake, for its failure's cause, and
// where a session the server hands over afterwards is kept.
struct HandshakeNotes {
    int alert = -1;  // the fatal alert the server sent
    std::string certificateNames;  // the names of a leaf certificate that failed the check
    TlsSessions* sessions = nullptr;
    std::string origin;
    std::size_t helloPadding = 0;  // bytes of the padding extension, 0 for none
};

// An extension type reserved for GREASE: servers ignore it, and its content may
// be of any length and content (RFC 8701).
constexpr unsigned int kPaddingExtension = 0x1a1a;
constexpr std::size_t kExtensionHeader = 4;  // its type and length

int NotesIndex()
{
    static const int index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void NoteAlert(const SSL* ssl, int where, int value)
{
    if ((where & SSL_CB_READ_ALERT) == 0)
        return;
    auto* notes = static_cast<HandshakeNotes*>(SSL_get_ex_data(ssl, NotesIndex()));
    if (notes != nullptr && notes->alert < 0 && (value >> 8) == SSL3_AL_FATAL)
        notes->alert = value;
}

// Keeps the names of the server's own certificate when it fails the check:
// after a failed handshake the connection no longer holds it.
int NoteCertificate(int ok, X509_STORE_CTX* store)
{
    if (ok || X509_STORE_CTX_get_error_depth(store) != 0)
        return ok;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* notes = ssl ? static_cast<HandshakeNotes*>(SSL_get_ex_data(ssl, NotesIndex())) : nullptr;
    if (notes != nullptr && X509_STORE_CTX_get_current_cert(store) != nullptr)
        notes->certificateNames = CertificateNames(X509_STORE_CTX_get_current_cert(store));
    return ok;
}

// A session the server handed over (TLS 1.3 tickets come after the handshake)
// is kept for the next connection to the same origin.
int KeepSession(SSL* ssl, SSL_SESSION* session)
{
    auto* notes = static_cast<HandshakeNotes*>(SSL_get_ex_data(ssl, NotesIndex()));
    if (notes == nullptr || notes->sessions == nullptr)
        return 0;
    notes->sessions->Keep(notes->origin, session);
    return 1;  // the reference is ours now
}

// Why a handshake broke off, the first that applies: an alert from the server,
// an answer that is not TLS, a failure or a close of the connection below.
Error HandshakeError(int alert, unsigned long tlsError, const WireState& wire, std::int64_t bytesBefore)
{
    Error error{ErrorKind::TlsHandshake};
    error.alert = alert;
    error.tls = tlsError;
    if (alert >= 0)
        return error;
    if (IsNotTls(tlsError))
        error.kind = ErrorKind::NotTls;
    else if (wire.failure)
        error.system = wire.failure.system;
    else
        error.peerClosed = wire.closed;
    error.bytesBefore = bytesBefore;
    return error;
}

int AddPadding(SSL* ssl, unsigned int, unsigned int, const unsigned char** out, std::size_t* length, X509*, std::size_t,
               int*, void*)
{
    static const std::vector<unsigned char> kZeros(64 * 1024);
    const auto* notes = static_cast<HandshakeNotes*>(SSL_get_ex_data(ssl, NotesIndex()));
    if (notes == nullptr || notes->helloPadding == 0)
        return 0;
    *out = kZeros.data();
    *length = std::min(notes->helloPadding, kZeros.size());
    return 1;
}

class TlsConnection final : public Connection {
public:
    TlsConnection(std::unique_ptr<Connection> below, SSL* ssl) : below_(std::move(below)), ssl_(ssl)
    {
        wire_.below = below_.get();
        BIO* bio = BIO_new(WireMethod());
        BIO_set_data(bio, &wire_);
        SSL_set_bio(ssl_, bio, bio);
        SSL_set_ex_data(ssl_, NotesIndex(), &notes_);
    }
    ~TlsConnection() override { SSL_free(ssl_); }
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    void KeepSessionsIn(TlsSessions* sessions, std::string origin)
    {
        notes_.sessions = sessions;
        notes_.origin = std::move(origin);
    }
    void PadHelloBy(std::size_t bytes) { notes_.helloPadding = bytes; }

    Error Handshake(const std::string& host, bool verified)
    {
        ERR_clear_error();
        if (SSL_connect(ssl_) == 1) {
            details_.version = SSL_get_version(ssl_);
            details_.handshake = below_->Wire();
            details_.resumed = SSL_session_reused(ssl_) == 1;
            const unsigned char* protocol = nullptr;
            unsigned int length = 0;
            SSL_get0_alpn_selected(ssl_, &protocol, &length);
            details_.alpn.assign(reinterpret_cast<const char*>(protocol), protocol ? length : 0);
            return {};
        }
        Error error;
        const long verification = SSL_get_verify_result(ssl_);
        if (verified && verification != X509_V_OK) {
            error.kind = ErrorKind::TlsCertificate;
            error.verify = verification;
            error.names = notes_.certificateNames;
            error.subject = host;
        } else {
            error = HandshakeError(notes_.alert, ERR_peek_error(), wire_, below_->Wire().received);
        }
        ERR_clear_error();
        return error;
    }

    // Every failure below empties OpenSSL's error queue, so that the next call's
    // error is its own without emptying it before every read.
    IoResult Send(const char* data, std::size_t length) override
    {
        if (length == 0)
            return IoResult::Of(0);
        const int n = SSL_write(ssl_, data, static_cast<int>(length));
        if (n > 0)
            return IoResult::Of(n);
        return IoResult::Fail(LayerError(ErrorKind::SendFailed));
    }

    IoResult Receive(char* buffer, std::size_t capacity) override
    {
        const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(capacity, INT32_MAX)));
        if (n > 0)
            return IoResult::Of(n);
        if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN || wire_.closed) {
            ERR_clear_error();
            return IoResult::Of(0);
        }
        return IoResult::Fail(LayerError(ErrorKind::ReceiveFailed));
    }

    IoResult Discard(std::size_t capacity) override
    {
        if (scratch_.empty())
            scratch_.resize(kDiscardBlock);
        return Receive(scratch_.data(), std::min(capacity, scratch_.size()));
    }

    WireCounts Wire() const override { return below_->Wire(); }
    std::optional<TlsDetails> Tls() const override { return details_; }
    // What comes now is never read: it is counted below, as it arrives.
    void Drain(std::chrono::milliseconds quiet) override { below_->Drain(quiet); }
    // Records read ahead may hold bytes the socket no longer shows.
    Readiness WaitReadable(int wakeFd, std::chrono::milliseconds timeout) override
    {
        if (SSL_has_pending(ssl_) == 1)
            return Readiness::Readable;
        return below_->WaitReadable(wakeFd, timeout);
    }
    const Endpoint& Peer() const override { return below_->Peer(); }
    // Bytes read ahead may already hold part of what is due.
    void ExpectAtLeast(std::size_t bytes) override
    {
        constexpr std::size_t kHeldAhead = kReadAheadBytes + 2 * kDiscardBlock;
        below_->ExpectAtLeast(bytes > kHeldAhead ? bytes - kHeldAhead : 0);
    }

private:
    // A failure below keeps its own cause; one of the TLS layer's says so.
    Error LayerError(ErrorKind kind)
    {
        Error error = wire_.failure ? wire_.failure : Error{kind};
        error.kind = kind;
        if (!wire_.failure)
            error.tls = ERR_peek_error() != 0 ? ERR_peek_error() : SSL_R_UNEXPECTED_RECORD;
        ERR_clear_error();
        return error;
    }

    std::unique_ptr<Connection> below_;
    SSL* ssl_;
    WireState wire_;
    HandshakeNotes notes_;
    TlsDetails details_;
    std::vector<char> scratch_;
};

// The ALPN list in its wire form: each protocol name after its length byte.
std::string AlpnWire(const std::vector<std::string>& protocols)
{
    std::string wire;
    for (const std::string& protocol : protocols) {
        wire += static_cast<char>(protocol.size());
        wire += protocol;
    }
    return wire;
}

}  // namespace

TlsSessions::~TlsSessions()
{
    for (auto& [origin, session] : sessions_)
        SSL_SESSION_free(session);
}

SSL_SESSION* TlsSessions::Take(const std::string& origin)
{
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(origin);
    if (found == sessions_.end())
        return nullptr;
    // A copy for each connection: a TLS 1.3 client marks the session it resumed
    // from unusable once the server sends a ticket, which would leave connections
    // that took the same object, or take it next, without one.
    return SSL_SESSION_dup(found->second);
}

void TlsSessions::Keep(const std::string& origin, SSL_SESSION* session)
{
    const std::lock_guard lock(mutex_);
    SSL_SESSION*& kept = sessions_[origin];
    if (kept != nullptr)
        SSL_SESSION_free(kept);
    kept = session;
}

TlsClient::TlsClient(TlsOptions options) : options_(std::move(options)) {}

TlsClient::~TlsClient() { SSL_CTX_free(context_); }

Error TlsClient::Ready()
{
    const std::lock_guard lock(readying_);
    if (context_ != nullptr)
        return {};
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr)
        return Error{ErrorKind::TlsUnavailable};
    // Servers often close without close_notify; the response ends there, as over plain TCP.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Whole records per read from the connection below, not header and body apart.
    SSL_CTX_set_read_ahead(context, 1);
    // Several records per read where they have arrived: a large body then takes
    // a quarter of the reads from the socket.
    SSL_CTX_set_default_read_buffer_len(context, kReadAheadBytes);
    SSL_CTX_set_info_callback(context, NoteAlert);
    // Sessions are kept by TlsSessions, only for handshakes that ask for it.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, KeepSession);
    const bool trusted = options_.caFile.empty()
                             ? SSL_CTX_set_default_verify_paths(context) == 1
                             : SSL_CTX_load_verify_locations(context, options_.caFile.c_str(), nullptr) == 1;
    ERR_clear_error();
    if (options_.verify && !trusted) {
        SSL_CTX_free(context);
        Error error{ErrorKind::TlsSetup};
        error.subject = options_.caFile;
        return error;
    }
    SSL_CTX_set_verify(context, options_.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, NoteCertificate);
    SSL_CTX_add_custom_ext(context, kPaddingExtension, SSL_EXT_CLIENT_HELLO, AddPadding, nullptr, nullptr, nullptr,
                           nullptr);
    context_ = context;
    ownHelloBytes_ = OwnHelloBytes();
    return {};
}

// A ClientHello written into memory, never sent: its length is what OpenSSL's takes.
std::size_t TlsClient::OwnHelloBytes()
{
    SSL* ssl = SSL_new(context_);
    if (ssl == nullptr)
        return 0;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    const std::string alpn = AlpnWire({"h2", "http/1.1"});
    SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(alpn.data()),
                        static_cast<unsigned int>(alpn.size()));
    SSL_connect(ssl);
    const std::size_t bytes = BIO_ctrl_pending(out);
    SSL_free(ssl);
    ERR_clear_error();
    return bytes;
}

std::unique_ptr<Connection> TlsClient::Handshake(std::unique_ptr<Connection> tcp, const std::string& host,
                                                 const TlsHandshakeRequest& request, Error& error, WireCounts& counts)
{
    counts = tcp->Wire();
    if ((error = Ready()))
        return nullptr;
    SSL* ssl = SSL_new(context_);
    if (ssl == nullptr) {
        error = Error{ErrorKind::TlsUnavailable};
        return nullptr;
    }
    const bool literal = IsIpLiteral(host);
    if (!literal)
        SSL_set_tlsext_host_name(ssl, host.c_str());
    if (options_.verify) {
        X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
        if (literal)
            X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str());
        else
            X509_VERIFY_PARAM_set1_host(check, host.c_str(), host.size());
    }
    if (!request.alpn.empty()) {
        const std::string wire = AlpnWire(request.alpn);
        SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned int>(wire.size()));
    }
    if (request.sessions != nullptr) {
        if (SSL_SESSION* session = request.sessions->Take(request.origin)) {
            SSL_set_session(ssl, session);
            SSL_SESSION_free(session);
        }
    }
    auto tls = std::make_unique<TlsConnection>(std::move(tcp), ssl);
    tls->KeepSessionsIn(request.sessions, request.origin);
    if (request.browserHelloBytes > ownHelloBytes_ + kExtensionHeader)
        tls->PadHelloBy(request.browserHelloBytes - ownHelloBytes_ - kExtensionHeader);
    error = tls->Handshake(host, options_.verify);
    counts = tls->Wire();
    if (error)
        return nullptr;
    return tls;
}

}  // namespace kurvane
