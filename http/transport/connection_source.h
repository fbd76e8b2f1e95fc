// Where a fetch gets its connection from, one origin at a time. A fetch first
// reaches the origin (a socket, a name lookup), then composes its request, then
// opens the way (connect, TLS): the order the window has always kept, so that
// each failure shows where it has always shown. A source may open a new
// connection for every fetch, hand out a kept one, or a stream of a shared one.
#pragma once

#include <memory>
#include <string>

#include "address/origin.h"
#include "http/transport/exchange.h"
#include "http/transport/timings.h"
#include "net/error.h"

namespace kurvane {

// One fetch's destination.
struct FetchTarget {
    Scheme scheme = Scheme::Http;
    std::string host;  // what is looked up (the window's host part whole)
    int port = kStandardHttpPort;
    std::string hostLine;  // what &HostandPort& becomes: the host, and the port unless it is the scheme's own
    std::string path;  // the request path
    std::string url;  // absolute, for the record
    // For a browser's request: which kind of fetch it is ("document", "style",
    // "image", ...), the document or stylesheet that named it, and the URL of
    // the document on whose behalf it is made (empty: the user typed it).
    std::string kind = "document";
    std::string referrer;
    std::string initiator;
    // Sent without credentials (cookies): a browser keeps such requests on
    // connections of their own, with sessions of their own.
    bool credentialless = false;
};

// The way to a target, found but not yet opened.
class Route {
public:
    virtual ~Route() = default;
    // Connects (and shakes hands) or takes up a kept connection, noting the
    // phases of a connection it opens. On failure: null with the error; counts
    // is what crossed the wire on the way that the fetch is billed for.
    virtual std::unique_ptr<Exchange> Open(Error& error, WireCounts& counts, ConnectionTimings& timings) = 0;
};

class ConnectionSource {
public:
    virtual ~ConnectionSource() = default;
    // Null with the error when the target cannot be reached (no socket, no such
    // host); a name lookup made for it is noted in timings.
    virtual std::unique_ptr<Route> Reach(const FetchTarget& target, Error& error, ConnectionTimings& timings) = 0;
};

}  // namespace kurvane
