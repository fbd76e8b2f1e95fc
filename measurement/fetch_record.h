// What one fetch did, and the ways a measurement can fail: shared by the
// measurement and the fetches of a page's requisites.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/connection.h"
#include "page/requisite.h"

namespace kurvane {

// Each way a measurement can fail, with the message the user is shown for it.
enum class Failure {
    None,
    ImageNotWanted,  // the address names a GIF while images are off
    BadAddress,  // an address that starts with "/" or holds "//"
    SocketError,  // no socket could be created
    CannotConnect,  // the host has no entry, or the connection was not made
    CannotSend,  // the request could not be sent
    // Only for the command's addresses:
    MalformedAddress,  // the typed address has no host, a bad port or a broken IPv6 literal
    TlsFailed,  // the TLS handshake or the certificate check failed; cause says why
    TooManyRedirects,  // more redirects than the limit
};

// Why a response ended before all of it arrived; a window measurement counts
// such a response as it always has, the command reports it as cut short.
enum class CutShort {
    No,
    ByError,  // the connection failed: reset, or no byte within the idle time-out; cause says which
    ShortOfDeclaredLength,  // the server closed before the Content-Length it announced
    ByTimeLimit,  // the measurement's own time limit (maxTime) ran out
};

// One connection's worth: the page, a redirect, an image or another requisite.
struct FetchRecord {
    std::string host;
    std::string path;
    std::int64_t sent = 0;  // bytes sent on the connection (over TLS: every byte on the TCP socket)
    std::int64_t received = 0;  // bytes received on it, likewise
    std::string url{};  // absolute: "https://host:8443/path"
    int status = 0;  // of the response's status line; 0 when it had none
    std::string contentType{};  // empty when the response named none
    std::string location{};  // of a 3xx answer, resolved to an absolute URL; else empty
    std::optional<TlsDetails> tls{};  // for an https fetch whose handshake completed
    CutShort cutShort = CutShort::No;
    std::string cutCause{};  // the system's reason for ByError
    std::int64_t declaredLength = -1;  // Content-Length of the response, -1 when it gave none
    std::int64_t bodyReceived = 0;  // bytes of the response's body that arrived (decrypted)
    RequisiteKind kind = RequisiteKind::Document;  // the page and its redirects are documents
    std::string referrer{};  // the document or stylesheet that named it; empty for the page
    // Why a requisite's fetch could not be made or finished ("Connection refused",
    // "TLS: self-signed certificate"); the page's own failures end the run instead.
    std::string error{};
    bool decodedBoundReached = false;  // more text than the parser takes; the rest was only counted
    std::string decodingProblem{};  // why the body could not be decoded for parsing

    bool Complete() const { return cutShort == CutShort::No && error.empty(); }
};

}  // namespace kurvane
