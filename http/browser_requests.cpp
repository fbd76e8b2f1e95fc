/*
 * Reads a text table of request forms, one per request kind, and builds browser-like requests from
 * it. ParseBrowserRequests fills forms from sections holding an HTTP/1 request line, HTTP/1 and
 * HTTP/2 fields and an optional HTTP/2 priority, and it requires a [document] section.
 * BrowserRequest picks the form for a kind and fills the {placeholders} from a RequestContext. It
 * then applies the user's header edits, writes the HTTP/1 request bytes and keeps the HTTP/2 field
 * list. BrowserComposer::Compose builds that context from a FetchTarget, using SiteRelation and
 * RefererFor.
 */
#include "http/browser_requests.h"

#include <algorithm>

#include "address/origin.h"
#include "base/bytes.h"

namespace kurvane {

namespace {

constexpr std::string_view kHttp1 = "http/1.1";
constexpr std::string_view kHttp2 = "h2";


// "Name: value" with the name's colon; a pseudo-header's name starts with one of its own.
// A field name as HTTP has it: a token.
bool IsFieldName(std::string_view name)
{
    // These symbols, with letters and digits, make up an HTTP token.
    constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kSymbols.find(c) != std::string_view::npos;
    });
}

// A control byte in a value would end the line it stands in, or worse.
bool HoldsControl(std::string_view text)
{
    // Tab is allowed in a value; DEL and other C0 control bytes are not.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

// "Name: value" with a token name (after the ':' of an HTTP/2 pseudo-field,
// lower case for HTTP/2) and a value without control bytes.
std::optional<HeaderField> FieldOf(std::string_view line, bool http2)
{
    // For an HTTP/2 pseudo-field, the name's own leading colon is skipped when searching, so
    // ":method: GET" splits at the second colon.
    const bool pseudo = http2 && !line.empty() && line.front() == ':';  // HTTP/1 has none
    const std::size_t colon = line.find(':', pseudo ? 1 : 0);
    // A colon at position 0 would leave an empty name.
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    HeaderField field{std::string(TrimFieldBlanks(line.substr(0, colon))),
                      std::string(TrimFieldBlanks(line.substr(colon + 1)))};
    const std::string_view name = std::string_view(field.first).substr(pseudo ? 1 : 0);
    // The token check runs on the name without its pseudo colon. HTTP/2 names must already be
    // lower case, because they are not converted.
    if (!IsFieldName(name) || (http2 && LowerAscii(name) != name) || HoldsControl(field.second))
        return std::nullopt;
    return field;
}

// The value with its placeholders filled; nullopt when one of them has no value.
std::optional<std::string> Filled(const std::string& value, const RequestContext& context)
{
    const std::pair<std::string_view, const std::string*> placeholders[] = {
        {"{host}", &context.host},       {"{path}", &context.path},     {"{scheme}", &context.scheme},
        {"{referer}", &context.referer}, {"{origin}", &context.origin}, {"{site}", &context.site},
    };
    std::string out;
    out.reserve(value.size());
    std::size_t from = 0;
    for (std::size_t brace = value.find('{'); brace != std::string::npos; brace = value.find('{', brace + 1)) {
        for (const auto& [name, text] : placeholders) {
            if (value.compare(brace, name.size(), name) != 0)
                continue;
            // One empty placeholder voids the whole value; FilledFields then drops the field.
            if (text->empty())
                return std::nullopt;
            out.append(value, from, brace - from).append(*text);
            from = brace + name.size();
            brace = from - 1;
            break;
        }
    }
    return out.append(value, from, std::string::npos);
}

// A field whose placeholders cannot all be filled is left out rather than sent with a gap.
std::vector<HeaderField> FilledFields(const std::vector<HeaderField>& fields, const RequestContext& context)
{
    std::vector<HeaderField> out;
    for (const auto& [name, value] : fields) {
        if (std::optional<std::string> filled = Filled(value, context))
            out.emplace_back(name, std::move(*filled));
    }
    return out;
}

// Names match without regard to case. The first match takes the new value and later duplicates are
// erased. A removal erases every match, and an edit with no match is appended. For HTTP/2 the name
// is lower-cased first.
void Apply(const std::vector<HeaderEdit>& edits, std::vector<HeaderField>& fields, bool lowerCase)
{
    for (const HeaderEdit& edit : edits) {
        const std::string name = lowerCase ? LowerAscii(edit.name) : edit.name;
        bool found = false;
        for (auto field = fields.begin(); field != fields.end();) {
            if (CompareIgnoreCase(field->first, name) != 0) {
                ++field;
                continue;
            }
            if (edit.remove || found) {
                field = fields.erase(field);
                continue;
            }
            field->second = edit.value;
            found = true;
            ++field;
        }
        if (!found && !edit.remove)
            fields.emplace_back(name, edit.value);
    }
}

// The kind's form for a request to another site when the table has one, else its own;
// a kind the table lacks is asked for as a script's fetch() would be.
const BrowserRequestForm& FormFor(const BrowserRequestTable& table, const std::string& kind, const std::string& site)
{
    // kNone has no request line and no fields.
    static const BrowserRequestForm kNone;
    // A "KIND cross-site" section is preferred for cross-site requests, before the kind's plain
    // section.
    if (site == "cross-site") {
        if (const auto found = table.forms.find(kind + " cross-site"); found != table.forms.end())
            return found->second;
    }
    if (const auto found = table.forms.find(kind); found != table.forms.end())
        return found->second;
    const auto fetch = table.forms.find("fetch");
    return fetch != table.forms.end() ? fetch->second : kNone;
}

// Both keys must be present. Only a "1" right after "exclusive=" makes the priority exclusive.
// Everything after "weight=" is trimmed and handed to TextToInt, and the result must be 1 to 256.
std::optional<Http2Priority> PriorityOf(std::string_view text)
{
    Http2Priority priority;
    const std::size_t exclusive = text.find("exclusive=");
    const std::size_t weight = text.find("weight=");
    if (exclusive == std::string_view::npos || weight == std::string_view::npos)
        return std::nullopt;
    priority.exclusive = text.substr(exclusive + 10, 1) == "1";
    const std::optional<std::int32_t> value = TextToInt(std::string(Trim(text.substr(weight + 7))));
    if (!value || *value < 1 || *value > 256)
        return std::nullopt;
    priority.weight = *value;
    return priority;
}

}  // namespace

// requestLine marks that the next h1 line of the current section is its request line; later h1
// lines are fields. Blank lines and lines starting with '#' are skipped but still counted.
std::optional<BrowserRequestTable> ParseBrowserRequests(std::string_view text, std::string& problem)
{
    BrowserRequestTable table;
    BrowserRequestForm* form = nullptr;
    bool requestLine = false;  // the next h1 line is the request line
    int number = 0;
    // Problems are prefixed with the 1-based line number, counting blank and comment lines.
    const auto fail = [&](const std::string& what) {
        problem = "line " + std::to_string(number) + ": " + what;
        return std::nullopt;
    };
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = TrimFieldBlanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // "[x]" is the shortest valid section, hence the minimum size of 3.
            if (line.back() != ']' || line.size() < 3)
                return fail("a section is \"[KIND]\"");
            // operator[] creates the form. A repeated section name reopens the same form, and its
            // next h1 line replaces the request line.
            form = &table.forms[std::string(TrimFieldBlanks(line.substr(1, line.size() - 2)))];
            requestLine = true;
            continue;
        }
        const std::size_t space = line.find(' ');
        const std::string_view word = line.substr(0, space);
        const std::string_view rest =
            space == std::string_view::npos ? std::string_view() : TrimFieldBlanks(line.substr(space));
        if (word == "what" || word == "note")
            continue;
        // The ClientHello size is read only before the first section.
        if (word == "tls-client-hello" && !form) {
            const std::optional<std::int32_t> bytes = TextToInt(std::string(rest));
            if (!bytes || *bytes < 0)
                return fail("a ClientHello's size is a number of bytes");
            table.clientHelloBytes = static_cast<std::size_t>(*bytes);
            continue;
        }
        if (!form)
            return fail("a line before the first section");
        if (word == "h1" && requestLine) {
            if (rest.empty() || HoldsControl(rest))
                return fail("a request line is \"METHOD TARGET HTTP/1.1\"");
            form->requestLine = std::string(rest);
            requestLine = false;
        } else if (word == "h1" || word == "h2") {
            const std::optional<HeaderField> field = FieldOf(rest, word == "h2");
            if (!field)
                return fail(word == "h1" ? "a field is \"Name: value\"" : "a field is \"name: value\", in lower case");
            (word == "h1" ? form->http1 : form->http2).push_back(*field);
        } else if (word == "h2-priority") {
            if (!(form->priority = PriorityOf(rest)))
                return fail("a priority is \"exclusive=0|1 weight=1..256\"");
        } else {
            return fail("unknown line \"" + std::string(word) + "\"");
        }
    }
    // The check for [document] comes after the loop, so the table is rejected even when every line
    // parsed.
    if (table.forms.find("document") == table.forms.end()) {
        problem = "the table has no [document] section";
        return std::nullopt;
    }
    return table;
}

// "Name: value" sets a field, and "Name:" with an empty value removes it.
std::optional<HeaderEdit> ParseHeaderEdit(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    HeaderEdit edit;
    edit.name = std::string(TrimFieldBlanks(text.substr(0, colon)));
    edit.value = std::string(TrimFieldBlanks(text.substr(colon + 1)));
    if (!IsFieldName(edit.name) || HoldsControl(edit.value))
        return std::nullopt;
    edit.remove = edit.value.empty();
    return edit;
}

// The HTTP/1 request line falls back to "GET path HTTP/1.1" only when one of its placeholders has
// no value. Edits keep their name's case for HTTP/1 and are lower-cased for HTTP/2.
OutgoingRequest BrowserRequest(const BrowserRequestTable& table, const std::string& kind, const RequestContext& context,
                               const std::vector<HeaderEdit>& edits)
{
    const BrowserRequestForm& form = FormFor(table, kind, context.site);
    OutgoingRequest request;
    std::vector<HeaderField> http1 = FilledFields(form.http1, context);
    Apply(edits, http1, false);
    request.bytes = Filled(form.requestLine, context).value_or("GET " + context.path + " HTTP/1.1") + "\r\n";
    for (const auto& [name, value] : http1)
        request.bytes += name + ": " + value + "\r\n";
    request.bytes += "\r\n";
    request.fields = FilledFields(form.http2, context);
    Apply(edits, request.fields, true);
    request.priority = form.priority;
    return request;
}

// If either URL fails to parse, the relation is "cross-site". Same origin means the same scheme,
// host (compared without regard to case) and port.
std::string SiteRelation(std::string_view initiator, std::string_view url)
{
    const std::optional<UrlTarget> from = SplitUrl(initiator, kStandardHttpPort);
    const std::optional<UrlTarget> to = SplitUrl(url, kStandardHttpPort);
    if (!from || !to)
        return "cross-site";
    if (from->origin.scheme == to->origin.scheme && LowerAscii(from->origin.host) == LowerAscii(to->origin.host) &&
        from->origin.port == to->origin.port)
        return "same-origin";
    // Without the public suffix list: the same scheme and the same last two labels of the host.
    const auto registrable = [](const std::string& host) {
        const std::string lower = LowerAscii(host);
        const std::size_t last = lower.rfind('.');
        const std::size_t second =
            last == std::string::npos || last == 0 ? std::string::npos : lower.rfind('.', last - 1);
        return second == std::string::npos ? lower : lower.substr(second + 1);
    };
    if (from->origin.scheme == to->origin.scheme && registrable(from->origin.host) == registrable(to->origin.host))
        return "same-site";
    return "cross-site";
}

// No referer is sent from https to http. A same-origin request gets the full referrer without its
// fragment; any other request gets only the origin followed by "/".
std::string RefererFor(std::string_view referrer, std::string_view url)
{
    const std::optional<UrlTarget> from = SplitUrl(referrer, kStandardHttpPort);
    const std::optional<UrlTarget> to = SplitUrl(url, kStandardHttpPort);
    if (!from || !to)
        return {};
    if (from->origin.scheme == Scheme::Https && to->origin.scheme == Scheme::Http)
        return {};
    if (SiteRelation(referrer, url) == "same-origin")
        return std::string(referrer.substr(0, referrer.find('#')));
    return from->origin.Text() + "/";
}

// With no initiator, the site is "none". The origin is set only when the initiator parses. Compose
// always returns an empty Error.
Error BrowserComposer::Compose(const FetchTarget& target, OutgoingRequest& request)
{
    RequestContext context;
    context.host = target.hostLine;
    context.path = target.path;
    context.scheme = target.scheme == Scheme::Https ? "https" : "http";
    context.referer = target.referrer.empty() ? std::string() : RefererFor(target.referrer, target.url);
    context.site = target.initiator.empty() ? "none" : SiteRelation(target.initiator, target.url);
    if (const std::optional<UrlTarget> initiator = SplitUrl(target.initiator, kStandardHttpPort))
        context.origin = initiator->origin.Text();
    request = BrowserRequest(table_, target.kind, context, edits_);
    return {};
}

}  // namespace kurvane
