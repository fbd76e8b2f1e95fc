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

// What the connection below did on the last read or write the TLS layer asked for.
struct WireState {
    Connection* below = nullptr;
    bool closed = false;  // the peer closed the connection
    bool failed = false;  // a send or receive failed (reset, time-out)
    std::string cause;  // the failure's reason from below
};

int WireWrite(BIO* bio, const char* data, int length)
{
    auto* state = static_cast<WireState*>(BIO_get_data(bio));
    BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    const std::int64_t n = state->below->Send(data, static_cast<std::size_t>(length));
    if (n < 0) {
        state->failed = true;
        state->cause = state->below->FailureCause();
        return -1;
    }
    return static_cast<int>(n);
}

int WireRead(BIO* bio, char* buffer, int capacity)
{
    auto* state = static_cast<WireState*>(BIO_get_data(bio));
    BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    const std::int64_t n = state->below->Receive(buffer, static_cast<std::size_t>(capacity));
    if (n == 0)
        state->closed = true;
    if (n < 0) {
        state->failed = true;
        state->cause = state->below->FailureCause();
        return -1;
    }
    return static_cast<int>(n);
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

std::string VerificationCause(long result, const std::string& certificateNames, const std::string& host)
{
    switch (result) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "self-signed certificate";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "certificate is for " + (certificateNames.empty() ? std::string("another host") : certificateNames) +
               ", not " + host;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return "certificate issued by an authority that is not trusted";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "certificate is not yet valid";
    default:
        return std::string("certificate not accepted: ") + X509_verify_cert_error_string(result);
    }
}

bool IsNotTls(unsigned long error)
{
    if (ERR_GET_LIB(error) != ERR_LIB_SSL)
        return false;
    const int reason = ERR_GET_REASON(error);
    return reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
           reason == SSL_R_UNKNOWN_PROTOCOL || reason == SSL_R_RECORD_LENGTH_MISMATCH;
}

// What the callbacks learn during a handshake, for its failure's cause.
struct HandshakeNotes {
    std::string alert;  // the fatal alert the server sent
    std::string certificateNames;  // the names of a leaf certificate that failed the check
};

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
    if (notes != nullptr && notes->alert.empty() && (value >> 8) == SSL3_AL_FATAL)
        notes->alert = SSL_alert_desc_string_long(value);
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

std::string WireFailureCause(const WireState& wire)
{
    // The layer below gives its reason as the system's text.
    if (wire.cause == std::strerror(ECONNRESET) || wire.cause == std::strerror(EPIPE))
        return "connection reset during the TLS handshake";
    if (wire.cause == std::strerror(ETIMEDOUT))
        return "the server stopped answering during the TLS handshake (time-out)";
    return "handshake failed: " + (wire.cause.empty() ? std::string("the connection broke") : wire.cause);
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

    bool Handshake(const std::string& host, bool verified, std::string& cause)
    {
        ERR_clear_error();
        if (SSL_connect(ssl_) == 1) {
            details_.version = SSL_get_version(ssl_);
            details_.handshake = below_->Wire();
            return true;
        }
        const unsigned long error = ERR_peek_error();
        const long verification = SSL_get_verify_result(ssl_);
        if (verified && verification != X509_V_OK)
            cause = VerificationCause(verification, notes_.certificateNames, host);
        else if (!notes_.alert.empty())
            cause = "handshake failed: alert " + notes_.alert;
        else if (IsNotTls(error))
            cause = "the server does not speak TLS";
        else if (wire_.failed)
            cause = WireFailureCause(wire_);
        else if (wire_.closed)
            cause = below_->Wire().received == 0 ? "the server does not speak TLS (it closed the connection)"
                                                 : "the server closed the connection during the TLS handshake";
        else
            cause = std::string("handshake failed: ") +
                    (error ? ERR_reason_error_string(error) : "the server broke off the handshake");
        ERR_clear_error();
        return false;
    }

    // Every failure below empties OpenSSL's error queue, so that the next call's
    // error is its own without emptying it before every read.
    std::int64_t Send(const char* data, std::size_t length) override
    {
        if (length == 0)
            return 0;
        const int n = SSL_write(ssl_, data, static_cast<int>(length));
        if (n > 0)
            return n;
        ERR_clear_error();
        return -1;
    }

    std::int64_t Receive(char* buffer, std::size_t capacity) override
    {
        const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(capacity, INT32_MAX)));
        if (n > 0)
            return n;
        const int error = SSL_get_error(ssl_, n);
        ERR_clear_error();
        return error == SSL_ERROR_ZERO_RETURN || wire_.closed ? 0 : -1;
    }

    std::int64_t Discard(std::size_t capacity) override
    {
        if (scratch_.empty())
            scratch_.resize(kDiscardBlock);
        return Receive(scratch_.data(), std::min(capacity, scratch_.size()));
    }

    WireCounts Wire() const override { return below_->Wire(); }
    std::string FailureCause() const override { return wire_.failed ? wire_.cause : std::string("TLS error"); }
    std::optional<TlsDetails> Tls() const override { return details_; }

private:
    std::unique_ptr<Connection> below_;
    SSL* ssl_;
    WireState wire_;
    HandshakeNotes notes_;
    TlsDetails details_;
    std::vector<char> scratch_;
};

}  // namespace

TlsClient::TlsClient(TlsOptions options) : options_(std::move(options)) {}

TlsClient::~TlsClient()
{
    SSL_CTX_free(context_);
}

bool TlsClient::Ready(std::string& cause)
{
    const std::lock_guard lock(readying_);
    if (context_ != nullptr)
        return true;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        cause = "TLS cannot be set up";
        return false;
    }
    // Servers often close without close_notify; the response ends there, as over plain TCP.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Whole records per read from the connection below, not header and body apart.
    SSL_CTX_ctrl(context, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
    SSL_CTX_set_info_callback(context, NoteAlert);
    const bool trusted = options_.caFile.empty()
                             ? SSL_CTX_set_default_verify_paths(context) == 1
                             : SSL_CTX_load_verify_locations(context, options_.caFile.c_str(), nullptr) == 1;
    ERR_clear_error();
    if (options_.verify && !trusted) {
        cause = options_.caFile.empty() ? "the system's trusted certificates cannot be read"
                                        : "no certificates can be read from " + options_.caFile;
        SSL_CTX_free(context);
        return false;
    }
    SSL_CTX_set_verify(context, options_.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, NoteCertificate);
    context_ = context;
    return true;
}

std::unique_ptr<Connection> TlsClient::Handshake(std::unique_ptr<Connection> tcp, const std::string& host,
                                                 std::string& cause, WireCounts& counts)
{
    counts = tcp->Wire();
    if (!Ready(cause))
        return nullptr;
    SSL* ssl = SSL_new(context_);
    if (ssl == nullptr) {
        cause = "TLS cannot be set up";
        return nullptr;
    }
    const bool literal = IsIpLiteral(host);
    if (!literal)
        SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str()));
    if (options_.verify) {
        X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
        if (literal)
            X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str());
        else
            X509_VERIFY_PARAM_set1_host(check, host.c_str(), host.size());
    }
    auto tls = std::make_unique<TlsConnection>(std::move(tcp), ssl);
    const bool done = tls->Handshake(host, options_.verify, cause);
    counts = tls->Wire();
    if (!done)
        return nullptr;
    return tls;
}

}  // namespace kurvane
