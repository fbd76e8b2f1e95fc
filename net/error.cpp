/*
 * Turns an Error's kind and raw cause fields into a few words, and sorts kinds into those that cut
 * a response short and those that do not. CauseText switches on the kind and passes lookup,
 * certificate and handshake failures to helpers. Each helper picks the most specific field that is
 * set and takes its wording from strerror, gai_strerror or the OpenSSL string functions.
 * SystemError reads errno when it is called, so it must run right after the failing call, before
 * anything else can overwrite errno.
 */
#include "net/error.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace kurvane {

namespace {

// An errno of 0 gives empty text, so a kind with no recorded cause adds nothing to the message.
std::string SystemText(int system) { return system == 0 ? std::string() : std::strerror(system); }

std::string LookupText(const Error& error)
{
    // Both lookup and system are 0 when Resolve rejects an empty host or one holding a zero byte;
    // that case reads "no such host".
    if (error.lookup == 0)
        return error.system != 0 ? SystemText(error.system) : "no such host";
    // EAI_SYSTEM means the real cause is in errno, which LookupError copied into system.
    return error.lookup == EAI_SYSTEM ? SystemText(error.system) : gai_strerror(error.lookup);
}

std::string CertificateText(const Error& error)
{
    switch (error.verify) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "self-signed certificate";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "certificate is for " + (error.names.empty() ? std::string("another host") : error.names) + ", not " +
               error.subject;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return "certificate issued by an authority that is not trusted";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "certificate is not yet valid";
    default:
        // Every other verification code gets OpenSSL's own text after a fixed prefix.
        return std::string("certificate not accepted: ") + X509_verify_cert_error_string(error.verify);
    }
}

std::string HandshakeText(const Error& error)
{
    // The checks run from the most telling cause down: the server's alert, then errno, then the
    // peer's close, then the TLS library's queued error.
    if (error.alert >= 0)
        return std::string("handshake failed: alert ") + SSL_alert_desc_string_long(error.alert);
    if (error.system == ECONNRESET || error.system == EPIPE)
        return "connection reset during the TLS handshake";
    if (error.system == ETIMEDOUT)
        return "the server stopped answering during the TLS handshake (time-out)";
    if (error.system != 0)
        return "handshake failed: " + SystemText(error.system);
    if (error.peerClosed)
        return error.bytesBefore == 0 ? "the server does not speak TLS (it closed the connection)"
                                      : "the server closed the connection during the TLS handshake";
    // Both tls 0 and a code that has no reason string fall back to the fixed text.
    const char* reason = error.tls != 0 ? ERR_reason_error_string(error.tls) : nullptr;
    return std::string("handshake failed: ") + (reason != nullptr ? reason : "the server broke off the handshake");
}

// HTTP/2 error codes by their names in the protocol.
std::string Http2CodeName(std::uint32_t code)
{
    static const char* const kNames[] = {"NO_ERROR",
                                         "PROTOCOL_ERROR",
                                         "INTERNAL_ERROR",
                                         "FLOW_CONTROL_ERROR",
                                         "SETTINGS_TIMEOUT",
                                         "STREAM_CLOSED",
                                         "FRAME_SIZE_ERROR",
                                         "REFUSED_STREAM",
                                         "CANCEL",
                                         "COMPRESSION_ERROR",
                                         "CONNECT_ERROR",
                                         "ENHANCE_YOUR_CALM",
                                         "INADEQUATE_SECURITY",
                                         "HTTP_1_1_REQUIRED"};
    // The code is the index: 0 gives "NO_ERROR" and 13 gives "HTTP_1_1_REQUIRED"; 14 or more gives
    // text such as "error 14".
    if (code < sizeof kNames / sizeof kNames[0])
        return kNames[code];
    return "error " + std::to_string(code);
}

}  // namespace

Error SystemError(ErrorKind kind)
{
    Error error{kind};
    // errno is read here, so the caller must call this right after the failed call.
    error.system = errno;
    return error;
}

std::string CauseText(const Error& error)
{
    switch (error.kind) {
    case ErrorKind::None:
    case ErrorKind::BadAddress:
    case ErrorKind::ImageNotWanted:
    case ErrorKind::TimeLimit:
    case ErrorKind::TemplateFile:
    case ErrorKind::OutOfMemory:
        // These kinds carry no cause beyond themselves, so the caller shows the kind alone.
        return {};
    case ErrorKind::MalformedAddress:
        return "no host, a port that is not 1 to 65535, or a broken IPv6 address in \"" + error.subject + "\"";
    case ErrorKind::NoSocket:
    case ErrorKind::ConnectFailed:
    case ErrorKind::SendFailed:
        // This is empty when no errno was recorded.
        return SystemText(error.system);
    case ErrorKind::ReceiveFailed:
        // Over TLS a record the library refused fails the read without a system error.
        return error.system != 0 ? SystemText(error.system) : error.tls != 0 ? "TLS error" : std::string();
    case ErrorKind::NoSuchHost:
        return LookupText(error);
    case ErrorKind::TlsUnavailable:
        return "TLS cannot be set up";
    case ErrorKind::TlsSetup:
        // An empty subject means the system's certificate store was being read, not a named file.
        return error.subject.empty() ? "the system's trusted certificates cannot be read"
                                     : "no certificates can be read from " + error.subject;
    case ErrorKind::TlsHandshake:
        return HandshakeText(error);
    case ErrorKind::TlsCertificate:
        return CertificateText(error);
    case ErrorKind::NotTls:
        return "the server does not speak TLS";
    case ErrorKind::TooManyRedirects:
        return "more than " + std::to_string(error.limit) + " redirects";
    case ErrorKind::ShortOfDeclaredLength:
        // Example: got 700 and limit 1000 give "700 of 1000 declared bytes arrived".
        return std::to_string(error.got) + " of " + std::to_string(error.limit) + " declared bytes arrived";
    case ErrorKind::ClosedBeforeLastChunk:
        return "connection closed before the last chunk";
    case ErrorKind::StreamRefused:
        return "the server refused the stream";
    case ErrorKind::StreamReset:
        return "the server reset the stream (" + Http2CodeName(error.h2) + ")";
    case ErrorKind::ConnectionLost:
        return "the server ended the connection (" + Http2CodeName(error.h2) + ")";
    case ErrorKind::DecodingFailed:
        return error.subject;
    case ErrorKind::UnknownCoding:
        return "unknown content coding \"" + error.subject + "\"";
    }
    // Reached only for a value that matches no enumerator, since every named kind returns inside
    // the switch.
    return {};
}

bool CutsShort(ErrorKind kind)
{
    // Every kind not listed here, StreamRefused among them, counts as having stopped the fetch
    // rather than cut it short.
    switch (kind) {
    case ErrorKind::ReceiveFailed:
    case ErrorKind::TimeLimit:
    case ErrorKind::ShortOfDeclaredLength:
    case ErrorKind::ClosedBeforeLastChunk:
    case ErrorKind::StreamReset:
    case ErrorKind::ConnectionLost:
        return true;
    default:
        return false;
    }
}

}  // namespace kurvane
