/*
 * Builds a throwaway certificate set and runs a loopback TLS server whose exchanges tests can
 * inspect. TestCertificates makes an EC P-256 CA and three leaves at construction, writes them as
 * PEM into a fresh temporary directory, and removes that directory when destroyed. TlsServer loads
 * a leaf into an SSL_CTX and listens on the loopback; a serving thread accepts connections and
 * hands each to a thread of its own, which runs Converse for the chosen Behaviour. Each finished
 * connection is appended to exchanges_ under mutex_ and announced on recorded_, so Exchanges and
 * WaitForExchanges read a consistent copy while handlers are still running.
 */
#include "support/tls_server.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "support/loopback_listener.h"
#include "support/loopback_server.h"

namespace kurvane::test {

namespace {

// Bounds every wait in Serve and in the Stall loop, so a stopping_ set by the destructor is
// noticed within about 20 ms.
constexpr int kPollMilliseconds = 20;  // how often a waiting server looks at its stop flag
// Used as the socket read and write timeouts in Handle, as the wait for a client's hello under
// Reset and Stall (10000 ms where poll wants milliseconds), and as the longest WaitForExchanges
// blocks.
constexpr int kServerPatienceSeconds = 10;  // a client that says nothing for this long is dropped

// These deleters let unique_ptr own OpenSSL keys and certificates, so a throw partway through
// TestCertificates frees what was already made.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key NewKey() { return Key(EVP_EC_gen("P-256")); }

// Builds one X509v3 extension from its text form and appends it at the end of the certificate's
// list. The context names both issuer and subject, so values such as a subject key identifier of
// "hash" can be computed.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    // A value that cannot be parsed throws instead of leaving a certificate without the extension.
    if (extension == nullptr)
        throw std::runtime_error("cannot make certificate extension " + value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// issuer null: self-signed. names: "DNS:localhost,IP:127.0.0.1", empty for none.
Cert NewCertificate(EVP_PKEY* key, const char* commonName, const std::string& names, X509* issuer, EVP_PKEY* issuerKey,
                    bool authority)
{
    // Shared by every certificate made in the process, so serials stay distinct across
    // TestCertificates instances: the first CA takes 1, the good leaf 2, and so on.
    static long serial = 1;
    Cert cert(X509_new());
    // Version value 2 means an X.509 v3 certificate, which the extensions below require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Valid from an hour ago until a week from now, so a small clock difference cannot make it not
    // yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    // A self-signed certificate is its own signer: its issuer name is copied from its own subject,
    // and the extension context is taken from itself.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // A CA gets critical CA:TRUE and keyCertSign so it may sign the leaves; a leaf gets CA:FALSE
    // and serverAuth.
    AddExtension(cert.get(), signer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (authority)
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    else
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Only the CA is made with empty names; each leaf gets its DNS and IP entries here.
    if (!names.empty())
        AddExtension(cert.get(), signer, NID_subject_alt_name, names);
    // Signed with the issuer's key when there is an issuer, otherwise with the certificate's own
    // key; SHA-256 digest.
    if (X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign a test certificate");
    return cert;
}

// Writes one certificate as PEM, replacing any file at path; a failure to open or to write throws.
void WritePem(const std::string& path, X509* cert)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr || PEM_write_X509(file, cert) != 1)
        throw std::runtime_error("cannot write " + path);
    std::fclose(file);
}

void WritePem(const std::string& path, EVP_PKEY* key)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr || PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write " + path);
    std::fclose(file);
}

// True only when fd becomes readable within the time (for a listener, when a connection is
// waiting); a timeout and a poll error both give false.
bool WaitReadable(int fd, int milliseconds)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, milliseconds) > 0;
}

// The servername callback used under Behaviour::Alert. It runs while the ClientHello is processed
// and fails it, so the client gets a fatal handshake_failure alert and no handshake completes.
int RefuseHello(SSL*, int* alert, void*)
{
    *alert = SSL_AD_HANDSHAKE_FAILURE;
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

// The CA is written first, and each leaf is signed with caKey while the CA is still alive. At the
// end the keys and in-memory certificates are freed, leaving only the files.
TestCertificates::TestCertificates()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kurvane-certs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory");
    dir_ = pattern;
    const Key caKey = NewKey();
    const Cert ca = NewCertificate(caKey.get(), "Kurvane Test CA", "", nullptr, nullptr, true);
    WritePem(CaFile(), ca.get());

    const Key goodKey = NewKey();
    // The names cover both loopback families, so the same leaf can serve an ipv6 server.
    const Cert good =
        NewCertificate(goodKey.get(), "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", ca.get(), caKey.get(), false);
    WritePem(GoodCert(), good.get());
    WritePem(GoodKey(), goodKey.get());

    // Its chain is valid, but its only name is other.example: neither localhost nor a loopback
    // address.
    const Key otherKey = NewKey();
    const Cert other =
        NewCertificate(otherKey.get(), "other.example", "DNS:other.example", ca.get(), caKey.get(), false);
    WritePem(OtherNameCert(), other.get());
    WritePem(OtherNameKey(), otherKey.get());

    // It carries the localhost names, but no CA signs it, so it differs from the good leaf only in
    // its chain.
    const Key selfKey = NewKey();
    const Cert self = NewCertificate(selfKey.get(), "localhost", "DNS:localhost,IP:127.0.0.1", nullptr, nullptr, false);
    WritePem(SelfSignedCert(), self.get());
    WritePem(SelfSignedKey(), selfKey.get());
}

// Errors are swallowed so destruction never throws.
TestCertificates::~TestCertificates()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// A function-local static: it is built once, on the first call, even when several threads call at
// once. Its files are removed when the process exits normally.
const TestCertificates& SharedCertificates()
{
    static const TestCertificates certificates;
    return certificates;
}

TlsServer::TlsServer(Options options, Responder responder)
    : options_(std::move(options)), responder_(std::move(responder))
{
    // The context is fully loaded before any port is opened, so a bad certificate throws before a
    // listener or a thread exists.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, options_.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, options_.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("test TLS server cannot load its certificate");
    if (options_.behaviour == Behaviour::Alert)
        SSL_CTX_set_tlsext_servername_callback(context, RefuseHello);
    context_ = context;

    listener_ = ListenOnLoopback(options_.ipv6, port_);
    // The thread starts last, once listener_ and context_ are set, because Serve and Converse use
    // both.
    thread_ = StartWithSignalsBlocked([this] { Serve(); });
}

// stopping_ is set first, so the serving thread leaves its poll loop within kPollMilliseconds and
// stops adding handlers. Only after thread_ is joined can handlers_ be walked without racing its
// push_back. The listener and the context are released after every thread that uses them has
// ended.
TlsServer::~TlsServer()
{
    stopping_ = true;
    thread_.join();
    for (std::thread& handler : handlers_)
        handler.join();
    close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

// Copies under the lock, so the caller's vector does not change as later connections are recorded.
std::vector<TlsExchange> TlsServer::Exchanges() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
}

void TlsServer::Serve()
{
    // The poll timeout lets the loop see stopping_ even when no client connects; accept4 runs only
    // once a connection is waiting.
    while (!stopping_) {
        if (!WaitReadable(listener_, kPollMilliseconds))
            continue;
        // SOCK_CLOEXEC keeps the connection from being inherited across exec by processes the
        // tests start.
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Each connection on a thread of its own: a client may hold one open, unused, while others are served.
        if (connection >= 0)
            handlers_.push_back(StartWithSignalsBlocked([this, connection] { Handle(connection); }));
    }
}

void TlsServer::Handle(int connection)
{
    // These timeouts bound every blocking recv, send, SSL_read and SSL_write on this socket, so a
    // client that falls silent frees its handler after 10 seconds.
    timeval patience{kServerPatienceSeconds, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    Converse(connection);
}

void TlsServer::Record(const TlsExchange& exchange)
{
    std::lock_guard<std::mutex> lock(mutex_);
    exchanges_.push_back(exchange);
    // notify_all wakes every WaitForExchanges caller; each one re-checks its own count.
    recorded_.notify_all();
}

// Returns once count exchanges are recorded or after 10 seconds, whichever comes first. On timeout
// it returns what is there, so callers must check the size.
std::vector<TlsExchange> TlsServer::WaitForExchanges(std::size_t count) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    recorded_.wait_for(lock, std::chrono::seconds(kServerPatienceSeconds),
                       [this, count] { return exchanges_.size() >= count; });
    return exchanges_;
}

// Two paths. Reset and Stall never start TLS and only read raw bytes; Serve and Alert run the
// OpenSSL handshake. Both paths record the exchange and then close.
TlsExchange TlsServer::Converse(int connection)
{
    TlsExchange exchange;
    if (options_.behaviour == Behaviour::Reset || options_.behaviour == Behaviour::Stall) {
        // One recv of up to 16 KiB takes the hello. wireReceived counts only that read, and it is
        // 0 when nothing arrived in time or recv failed.
        char hello[16 * 1024];
        if (WaitReadable(connection, kServerPatienceSeconds * 1000)) {
            const ssize_t n = recv(connection, hello, sizeof hello, 0);
            exchange.wireReceived = n > 0 ? n : 0;
        }
        if (options_.behaviour == Behaviour::Reset) {
            // Linger on with a zero time makes the close below send a RST instead of a FIN, so the
            // client sees a reset.
            linger abort{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        } else {
            // Silent until the client gives up or the test ends.
            while (!stopping_)
                if (WaitReadable(connection, kPollMilliseconds) && recv(connection, hello, sizeof hello, 0) <= 0)
                    break;
        }
        Record(exchange);
        close(connection);
        return exchange;
    }
    // BIO_NOCLOSE leaves the descriptor to the close at the end. The one BIO serves as both read
    // and write side, so its counters hold every byte in both directions, the handshake included.
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    BIO* wire = BIO_new_socket(connection, BIO_NOCLOSE);
    SSL_set_bio(ssl, wire, wire);
    // Under Alert, SSL_accept fails in the hello callback and this block is skipped. Version and
    // request stay empty, but the byte counts are still filled in below.
    if (SSL_accept(ssl) == 1) {
        exchange.version = SSL_get_version(ssl);
        char block[16 * 1024];
        // Reads until the end of the HTTP headers and does not wait for a body. A client that
        // closes or errors early leaves a partial request, which still goes to the responder.
        while (exchange.request.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, block, sizeof block);
            if (n <= 0)
                break;
            exchange.request.append(block, static_cast<std::size_t>(n));
        }
        const std::string reply = responder_(exchange.request);
        // The reply goes out in writeBlock-sized pieces: with the default 65536, a 150000-byte
        // reply becomes writes of 65536, 65536 and 18928. A failed write drops the rest.
        for (std::size_t at = 0; at < reply.size(); at += options_.writeBlock) {
            const std::size_t length = std::min(options_.writeBlock, reply.size() - at);
            if (SSL_write(ssl, reply.data() + at, static_cast<int>(length)) <= 0)
                break;
        }
        // A single call sends close_notify without waiting for the client's.
        SSL_shutdown(ssl);
    }
    // Clears whatever this connection left in the thread's OpenSSL error queue.
    ERR_clear_error();
    // The counters are read before SSL_free, which also frees the BIO.
    exchange.wireReceived = static_cast<std::int64_t>(BIO_number_read(wire));
    exchange.wireSent = static_cast<std::int64_t>(BIO_number_written(wire));
    SSL_free(ssl);
    Record(exchange);  // before the close, which is when the client's count ends
    close(connection);
    return exchange;
}

}  // namespace kurvane::test
