// A small web site held in memory: a top page with one requisite of each kind a
// browser fetches to show it, and next to each a trap it must not fetch. Tests
// serve it over the loopback (plain or TLS) in several framings and hold what
// was requested against ExpectedPaths().
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.h"

namespace kurvane::test::fixture_site {

inline constexpr std::string_view kPagePath = "/site/index.html";

// How a response is put on the wire.
enum class Framing {
    Http10Length,  // HTTP/1.0, Content-Length, body as it is
    Http10Close,  // HTTP/1.0, no length: the body ends when the connection closes
    Http11Chunked,  // HTTP/1.1, chunked at awkward sizes, text content-coded (see Resource::coding)
    Http11KeptAlive,  // the same, with the connection kept for the next request
};
inline constexpr Framing kFramings[] = {Framing::Http10Length, Framing::Http10Close, Framing::Http11Chunked,
                                        Framing::Http11KeptAlive};
const char* FramingName(Framing framing);

// The content coding a text resource gets in the chunked framing; binary
// bodies stay as they are, as servers leave images and fonts.
enum class Coding { Identity, Gzip, Deflate, Brotli };
const char* CodingName(Coding coding);  // as in Content-Encoding; "identity" for none

struct Resource {
    std::string path;  // path and query as on the request line
    std::string contentType;
    std::string body;  // decoded; every body has a size of its own
    int status = 200;
    Coding coding = Coding::Identity;
};

// Every resource the site has, the page first.
const std::vector<Resource>& Resources();
// The resource at that request path, or nullptr (answered 404 like the missing one).
const Resource* Find(std::string_view path);

// Exactly the request paths a browser sends for the page, the page included, each once.
std::set<std::string> ExpectedPaths();
// Paths the page names (or that a careless finder would make up) that a browser
// does not request; the site answers them, so a wrong request is seen, not failed.
std::set<std::string> TrapPaths();

// The answer for a path (the 404 page for one the site lacks) as a server that
// frames it itself would send it: status, type, coding and the coded body.
struct CodedAnswer {
    int status = 200;
    std::string contentType;
    std::string contentEncoding;  // empty for identity
    std::string body;  // content-coded as in the chunked framings
};
CodedAnswer Coded(std::string_view path);

// The full response for a path, head and framed (and coded) body.
std::string Response(std::string_view path, Framing framing);
// The response to a raw request ("GET /path HTTP/1.x\r\n..."); for TlsServer.
std::string Answer(const std::string& request, Framing framing);
// The same response written in pieces split at awkward places; for LoopbackServer.
Reply ReplyTo(const std::string& request, Framing framing);

// zlib's deflate: window bits 15 + 16 for gzip, 15 for the zlib format of "deflate";
// runsOnly codes only runs of one byte (fast and small for such text).
std::string Zlib(std::string_view text, int windowBits, bool runsOnly = false);

}  // namespace kurvane::test::fixture_site
