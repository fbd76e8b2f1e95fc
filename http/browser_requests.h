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

#include "http/exchange.h"
#include "http/fetch.h"

namespace kurvane {

// The table's file, as installed with the program.
inline constexpr const char* kBrowserRequestsFileName = "browser-requests.txt";

// The sections of the table, by protocol and kind of fetch ("document", "style", ...).
struct BrowserRequestTable {
    std::map<std::string, std::vector<HeaderField>> http1;
    std::map<std::string, std::vector<HeaderField>> http2;
};

// Parses the table's text; nullopt with a reason (line number and what is wrong).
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
    std::string referer;  // {referer}: empty for a typed navigation
    std::string origin;  // {origin}: the initiating document's origin, for requests that carry it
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

}  // namespace kurvane
