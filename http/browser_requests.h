// The requests a current desktop browser sends, read from a table observed on
// the wire (resources/browser-requests.txt, installed with the program): for
// each kind of fetch, the header fields in the order and letter case the
// browser writes them, over HTTP/1.1 and over HTTP/2. Placeholders in braces
// are filled per request; a field whose placeholder has no value is left out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/transport/exchange.h"
#include "http/fetch.h"

namespace kurvane {

// The table's file, as installed with the program.
inline constexpr const char* kBrowserRequestsFileName = "browser-requests.txt";

// One kind of fetch as the browser asks for it.
struct BrowserRequestForm {
    std::string requestLine = "GET {path} HTTP/1.1";  // HTTP/1.1
    std::vector<HeaderField> http1;  // the fields after it, in order and letter case
    std::vector<HeaderField> http2;  // pseudo-fields first, lower case
    std::optional<Http2Priority> priority;  // the PRIORITY part of the HTTP/2 HEADERS frame
};

// The forms by kind of fetch ("document", "stylesheet", "image-css", ...); a
// kind may have a form of its own for a request to another site ("image cross-site").
struct BrowserRequestTable {
    std::map<std::string, BrowserRequestForm> forms;
    // The browser's TLS ClientHello of a full handshake without a server name, in bytes.
    std::size_t clientHelloBytes = 0;
};

// Parses the table's text: "tls-client-hello BYTES" before the sections;
// "[KIND]" sections of "h1 LINE" (the request line, then fields), "h2 NAME:
// VALUE", "h2-priority exclusive=E weight=W" lines;
// "what" and "note" lines and comments are for readers. Nullopt with a reason
// (line number and what is wrong).
std::optional<BrowserRequestTable> ParseBrowserRequests(std::string_view text, std::string& problem);

// A change the user asked for in every request: "Name: value" adds or
// replaces the field, "Name:" removes it (curl's convention).
struct HeaderEdit {
    std::string name;
    std::string value;
    bool remove = false;
};
std::optional<HeaderEdit> ParseHeaderEdit(std::string_view text);

// What a request's placeholders are filled with.
struct RequestContext {
    std::string host;  // {host}: the authority, "host" or "host:port"
    std::string path;  // {path}
    std::string scheme;  // {scheme}: "https" or "http"
    std::string referer;  // {referer}: as the referrer policy gives it; empty: no field
    std::string origin;  // {origin}: the initiating document's origin
    std::string site;  // {site}: same-origin, same-site, cross-site or none
};

// The request of one kind as the browser sends it. HTTP/1.1: bytes; HTTP/2: fields.
OutgoingRequest BrowserRequest(const BrowserRequestTable& table, const std::string& kind, const RequestContext& context,
                               const std::vector<HeaderEdit>& edits);

class BrowserComposer final : public RequestComposer {
public:
    BrowserComposer(const BrowserRequestTable& table, std::vector<HeaderEdit> edits)
        : table_(table), edits_(std::move(edits))
    {
    }
    Error Compose(const FetchTarget& target, OutgoingRequest& request) override;

private:
    const BrowserRequestTable& table_;
    std::vector<HeaderEdit> edits_;
};

// Sec-Fetch-Site of a request to url from a document at initiator: "same-origin",
// "same-site" (same scheme and host after its first label is set aside) or "cross-site".
std::string SiteRelation(std::string_view initiator, std::string_view url);

// The Referer a request to url carries from referrer under the browsers'
// default policy (strict-origin-when-cross-origin): the whole address on the
// same origin, the origin and "/" on another, nothing from https to http.
std::string RefererFor(std::string_view referrer, std::string_view url);

}  // namespace kurvane
