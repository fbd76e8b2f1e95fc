// The browser's request table (a user may name one with --browser-requests)
// and -H edits, and the requests they make.
//
// Input: TABLE-TEXT 0xFF HEADER-EDIT (the edit takes the rest).
//
// Checks: no crash; a refused table says why; from a table that is taken,
// every kind of fetch gives an HTTP/1.1 head whose lines are whole (a request
// line, then "Name: value" fields with token names, no CR, LF or NUL inside
// a line, one blank line at the end) and HTTP/2 fields with lower-case token
// names and values without CR, LF or NUL, edits applied or not.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "http/browser_requests.h"

namespace {

using kurvane::fuzz::Escaped;

bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!IsTokenChar(c))
            return false;
    return true;
}

bool HoldsLineBreakOrNul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

void CheckHttp1(const std::string& bytes, const std::string& table)
{
    FUZZ_CHECK(bytes.size() >= 4 && bytes.compare(bytes.size() - 4, 4, "\r\n\r\n") == 0,
               "request not ended by a blank line: " + Escaped(bytes) + " from " + Escaped(table));
    const std::string_view head(bytes.data(), bytes.size() - 4);
    std::size_t at = 0;
    bool first = true;
    while (at <= head.size()) {
        const std::size_t end = std::min(head.find("\r\n", at), head.size());
        const std::string_view line = head.substr(at, end - at);
        FUZZ_CHECK(!line.empty() && !HoldsLineBreakOrNul(line),
                   "a broken line " + Escaped(line) + " in " + Escaped(bytes) + " from " + Escaped(table));
        if (!first) {
            const std::size_t colon = line.find(": ");
            FUZZ_CHECK(colon != std::string_view::npos && IsToken(line.substr(0, colon)),
                       "a field that is not \"Name: value\": " + Escaped(line) + " from " + Escaped(table));
        }
        first = false;
        at = end + 2;
    }
}

void CheckHttp2(const std::vector<kurvane::HeaderField>& fields, const std::string& table)
{
    for (const auto& [name, value] : fields) {
        const std::string_view bare = !name.empty() && name.front() == ':' ? std::string_view(name).substr(1) : name;
        bool lower = true;
        for (char c : bare)
            lower = lower && !(c >= 'A' && c <= 'Z');
        FUZZ_CHECK(IsToken(bare) && lower, "an HTTP/2 field name " + Escaped(name) + " from " + Escaped(table));
        FUZZ_CHECK(!HoldsLineBreakOrNul(value), "an HTTP/2 value " + Escaped(value) + " from " + Escaped(table));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string_view> fields = kurvane::fuzz::SplitFields(kurvane::fuzz::AsText(data, size), 2);
    const std::string text(fields[0]);

    std::vector<kurvane::HeaderEdit> edits;
    if (const std::optional<kurvane::HeaderEdit> edit = kurvane::ParseHeaderEdit(fields[1])) {
        FUZZ_CHECK(IsToken(edit->name) && !HoldsLineBreakOrNul(edit->value),
                   "an edit taken from " + Escaped(fields[1]));
        edits.push_back(*edit);
    }

    std::string problem;
    const std::optional<kurvane::BrowserRequestTable> table = kurvane::ParseBrowserRequests(text, problem);
    if (!table) {
        FUZZ_CHECK(!problem.empty(), "a table refused without a reason: " + Escaped(text));
        return 0;
    }
    std::vector<std::string> kinds{"a kind the table lacks"};
    for (const auto& [kind, form] : table->forms)
        kinds.push_back(kind);
    for (const std::string_view site : {"same-origin", "cross-site", "none"}) {
        kurvane::RequestContext context;
        context.host = "example.test:8080";
        context.path = "/p/q.css?x=1";
        context.scheme = "https";
        context.referer = site == "none" ? "" : "https://example.test:8080/index.html";
        context.origin = "https://example.test:8080";
        context.site = std::string(site);
        for (const std::string& kind : kinds) {
            const kurvane::OutgoingRequest request = kurvane::BrowserRequest(*table, kind, context, edits);
            CheckHttp1(request.bytes, text);
            CheckHttp2(request.fields, text);
        }
    }
    return 0;
}
