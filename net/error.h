// The one error type of a measurement, from the sockets to the report: what
// failed (its kind) and the system's cause as data (errno, the lookup status,
// the TLS library's error or verification result), turned into words only by
// CauseText, at the edge.
#pragma once

#include <cstdint>
#include <string>

namespace kurvane {

enum class ErrorKind {
    None,
    // The address.
    BadAddress,  // starts with "/" or holds "//" once its prefixes are gone
    MalformedAddress,  // no host, a port that is not 1 to 65535, a broken IPv6 literal
    ImageNotWanted,  // the address names a GIF while images are off
    // The network.
    NoSocket,  // no socket could be created
    NoSuchHost,  // the name service has no address for the host
    ConnectFailed,
    SendFailed,
    ReceiveFailed,  // reset, time-out or another failure while the response came in
    TimeLimit,  // the measurement's own time limit ran out during the response
    // TLS.
    TlsUnavailable,  // the TLS library could not set up a context or connection
    TlsSetup,  // the trusted certificates cannot be read (subject: the file named, or none for the system's)
    TlsHandshake,  // the handshake broke off; the fields say how
    TlsCertificate,  // the server's certificate was not accepted (verify)
    NotTls,  // the server answered in something that is not TLS
    // HTTP.
    TooManyRedirects,  // limit: the redirects allowed
    ShortOfDeclaredLength,  // got bytes of limit declared arrived
    ClosedBeforeLastChunk,
    StreamRefused,  // HTTP/2: the server refused the stream (h2: its error code)
    StreamReset,  // HTTP/2: the server reset the stream (h2: its error code)
    ConnectionLost,  // HTTP/2: GOAWAY or a protocol error ended the connection (h2: the code)
    DecodingFailed,  // subject: why the body could not be decoded
    UnknownCoding,  // subject: the content coding
    // Files and memory.
    TemplateFile,  // system: errno of the failed read of header.cfg
    OutOfMemory,
};

// What the kind needs beyond itself; fields a kind does not use stay at their defaults.
struct Error {
    ErrorKind kind = ErrorKind::None;
    int system = 0;  // errno of the failed call
    int lookup = 0;  // getaddrinfo's status (EAI_*); EAI_SYSTEM defers to system
    unsigned long tls = 0;  // the TLS library's first queued error code
    long verify = 0;  // the certificate verification result
    int alert = -1;  // the fatal TLS alert the server sent, -1 for none
    bool peerClosed = false;  // the server closed the connection (TLS handshake)
    std::int64_t bytesBefore = 0;  // bytes received before a TLS failure
    std::uint32_t h2 = 0;  // an HTTP/2 error code
    std::int64_t limit = 0;  // the count the kind speaks of: redirects allowed, length declared
    std::int64_t got = 0;  // what arrived of it
    std::string subject{};  // what the kind speaks of: a host, a file, a coding, a decoder's reason
    std::string names{};  // the names the server's certificate is for, when it was not accepted

    explicit operator bool() const { return kind != ErrorKind::None; }
};

// The kind with errno's present value as its cause.
Error SystemError(ErrorKind kind);

// The cause in a few words a user can act on ("Connection refused",
// "self-signed certificate"); empty when the kind says all there is.
std::string CauseText(const Error& error);

// Whether the error ended a response after some of it arrived, rather than
// keeping the fetch from being made.
bool CutsShort(ErrorKind kind);

}  // namespace kurvane
