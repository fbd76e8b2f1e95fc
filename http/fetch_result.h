// What one fetch did: where it went, what it cost on the wire, what came back,
// and how it ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/transport/connection_record.h"
#include "http/transport/timings.h"
#include "net/connection.h"
#include "net/error.h"

namespace kurvane {

struct FetchResult {
    std::string url;  // absolute: "https://host:8443/path"
    std::string host;  // as looked up
    std::string path;  // as requested
    std::int64_t sent = 0;  // bytes the fetch is billed for, each way
    std::int64_t received = 0;
    int status = 0;  // of the response's status line; 0 when it had none
    std::string contentType;  // empty when the response named none
    std::string location;  // of a 3xx answer, resolved to an absolute URL; else empty
    std::optional<TlsDetails> tls;  // for an https fetch whose handshake completed
    Error error;  // the fetch could not be made
    Error cut;  // the response ended before all of it arrived
    std::int64_t declaredLength = -1;  // Content-Length of the response, -1 when it gave none
    std::int64_t bodyReceived = 0;  // bytes of the response's body that arrived (decrypted)
    bool decodedBoundReached = false;  // more text than the parser takes; the rest was only counted
    std::int64_t decodedSize = -1;  // the body's size with its codings undone; -1 when not known
    Error decoding;  // why the body could not be decoded for parsing
    // The connections it went over and what it was billed on each; the last answered it.
    std::vector<ConnectionShare> shares;
    bool connectionReused = false;  // it went over a connection opened for an earlier fetch
    std::string protocol;  // "http/1.1", "h2"; empty when no request went out
    std::string requestHead;  // the request's head as sent (an HTTP/2 request written as HTTP/1)
    std::string responseHead;  // the response's head as received (likewise), its blank line left out
    std::int64_t requestHeadBytes = 0;  // what the request's head took on the connection
    std::int64_t responseHeadBytes = 0;  // what the response's head took on it
    FetchTimings timings;

    bool Complete() const { return !error && !cut; }
};

}  // namespace kurvane
