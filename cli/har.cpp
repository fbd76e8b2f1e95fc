/*
 * Builds an HTTP Archive JSON text from the measured addresses. RunToHar gives each address a page
 * id and shares its main charge out with BreakDown. It then emits one page object and one entry
 * per fetch, in the order the fetches were made. HarWriter holds a reference to the converter name
 * and turns raw bytes into JSON strings through JsonBytes; it also parses cookies from heads and
 * query pairs from URLs. Entry and LastEnd derive their timings with PhasesOf against the run's
 * start, and figures that only a completed run has are written as null otherwise.
 */
#include "cli/har.h"

#include <ctime>

#include "cli/charge_breakdown.h"
#include "cli/fetch_phases.h"
#include "cli/http_head.h"
#include "cli/json.h"
#include "cli/text_output.h"
#include "base/bytes.h"

namespace kurvane {

namespace {

constexpr const char* kHarVersion = "1.2";
constexpr const char* kNull = "null";
constexpr std::int64_t kUnknown = -1;  // HAR's value for a size that is not known

// Ten-thousandths of a yen as a JSON number: 0.3, never 0.30000000000000004.
std::string Yen(const Amount& amount) { return FormatAmount(amount, "."); }

// kNoPhase comes out as "-1", which is also HAR's value for a timing that did not happen.
std::string Milliseconds(std::int64_t micros) { return MillisecondsText(micros); }

// "2026-12-13T12:43:00.123+09:00": the local time and its offset from UTC.
std::string IsoTime(std::chrono::system_clock::time_point when)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    // Integer division truncates toward zero, so a time before the epoch with a fraction needs one
    // second less: -1.5 s gives seconds -2 and millis 500.
    const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000 - (micros % 1'000'000 < 0 ? 1 : 0));
    const long millis = static_cast<long>(((micros % 1'000'000) + 1'000'000) % 1'000'000 / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff is in seconds east of UTC; in minutes, 540 becomes "+09:00" and -330 becomes
    // "-05:30".
    const long offset = local.tm_gmtoff / 60;
    char rest[48];
    std::snprintf(rest, sizeof rest, ".%03ld%c%02ld:%02ld", millis, offset < 0 ? '-' : '+', std::labs(offset) / 60,
                  std::labs(offset) % 60);
    return std::string(date) + rest;
}

class HarWriter {
public:
    // The converter is held by reference, so the string passed in must outlive the writer;
    // RunToHar keeps the writer only for its own call.
    explicit HarWriter(const std::string& converter) : converter_(converter) {}

    std::string Text(std::string_view bytes) const { return JsonBytes(bytes, converter_); }
    // An empty value becomes JSON null rather than an empty string.
    std::string TextOrNull(std::string_view bytes) const { return bytes.empty() ? kNull : Text(bytes); }

    std::string Headers(const ParsedHead& head) const
    {
        std::vector<std::string> headers;
        for (const HeadField& field : head.fields)
            headers.push_back(JsonObject({JsonField("name", Text(field.name)), JsonField("value", Text(field.value))}));
        return JsonList(headers);
    }

    // "a=1; b=2" of each Cookie field.
    std::string RequestCookies(const ParsedHead& head) const
    {
        std::vector<std::string> cookies;
        // Several Cookie fields all add their pairs; empty pieces, such as the one between the
        // semicolons of "a=1;;b=2", are dropped.
        for (const std::string& value : FieldValues(head, "Cookie")) {
            std::string_view rest = value;
            while (!rest.empty()) {
                const std::size_t end = rest.find(';');
                const std::string pair = Trim(rest.substr(0, end));
                if (!pair.empty())
                    cookies.push_back(Cookie(pair, {}));
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            }
        }
        return JsonList(cookies);
    }

    // "name=value; Path=/; Secure" of each Set-Cookie field.
    std::string ResponseCookies(const ParsedHead& head) const
    {
        std::vector<std::string> cookies;
        for (const std::string& value : FieldValues(head, "Set-Cookie")) {
            const std::size_t end = value.find(';');
            std::vector<std::string> attributes;
            // Only the first ';' ends the name=value pair; the rest starts at that ';', which each
            // round removes before reading up to the next one. For "id=7; Path=/; Secure" the
            // attributes are "Path=/" and "Secure".
            std::string_view rest = end == std::string::npos ? std::string_view() : std::string_view(value).substr(end);
            while (!rest.empty()) {
                rest.remove_prefix(1);
                const std::size_t next = rest.find(';');
                attributes.push_back(Trim(rest.substr(0, next)));
                rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
            }
            cookies.push_back(Cookie(Trim(std::string_view(value).substr(0, end)), attributes));
        }
        return JsonList(cookies);
    }

    // name=value pairs of the URL's query, as written there.
    std::string QueryString(const std::string& url) const
    {
        std::vector<std::string> items;
        // The query runs from the first '?' up to any '#' and is split at '&'; a pair without '='
        // gets an empty value, so "?a=1&b#x" gives a=1 and b="". Nothing is percent-decoded.
        const std::size_t question = url.find('?');
        if (question == std::string::npos)
            return "[]";
        std::string_view rest = std::string_view(url).substr(question + 1);
        rest = rest.substr(0, rest.find('#'));
        while (!rest.empty()) {
            const std::size_t end = rest.find('&');
            const std::string_view pair = rest.substr(0, end);
            const std::size_t equals = pair.find('=');
            if (!pair.empty()) {
                items.push_back(
                    JsonObject({JsonField("name", Text(pair.substr(0, equals))),
                                JsonField("value", Text(equals == std::string_view::npos ? std::string_view()
                                                                                         : pair.substr(equals + 1)))}));
            }
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        return JsonList(items);
    }

private:
    std::string Cookie(const std::string& pair, const std::vector<std::string>& attributes) const
    {
        // A pair without '=' is all name and gets an empty value.
        const std::size_t equals = pair.find('=');
        std::vector<std::string> fields = {
            JsonField("name", Text(Trim(pair.substr(0, equals)))),
            JsonField("value", Text(equals == std::string::npos ? std::string() : Trim(pair.substr(equals + 1))))};
        for (const std::string& attribute : attributes) {
            const std::size_t at = attribute.find('=');
            const std::string name = LowerAscii(Trim(attribute.substr(0, at)));
            const std::string value = at == std::string::npos ? std::string() : Trim(attribute.substr(at + 1));
            // Attribute names match in any case. Path and domain keep their values, HttpOnly and
            // Secure become true, and any other attribute is left out of the cookie object.
            if (name == "path" || name == "domain")
                fields.push_back(JsonField(name, Text(value)));
            else if (name == "httponly")
                fields.push_back(JsonField("httpOnly", "true"));
            else if (name == "secure")
                fields.push_back(JsonField("secure", "true"));
        }
        return JsonObject(fields);
    }

    const std::string& converter_;
};

// What HAR calls the HTTP version: "HTTP/2" for a fetch over h2, whatever its
// head (kept in HTTP/1 form) says; else the version its first line names.
std::string HttpVersion(const FetchRecord& fetch, const std::string& fromHead)
{
    if (fetch.protocol == "h2")
        return "HTTP/2";
    return fromHead;
}

// The decoded body's size: the core decodes a coded or chunked body for it
// (up to a bound) and knows an uncoded one by what came; -1 where neither
// could be had (a body past the bound, a coding not known here).
std::int64_t ContentSize(const FetchRecord& fetch)
{
    if (fetch.responseHead.empty())
        return 0;
    return fetch.decodedSize >= 0 ? fetch.decodedSize : kUnknown;
}

std::string Timings(const FetchPhases& phases)
{
    // A phase of kNoPhase is written as -1. ssl is listed although Total leaves it out, since it
    // lies inside connect.
    return JsonObject({JsonField("blocked", Milliseconds(phases.blocked)), JsonField("dns", Milliseconds(phases.dns)),
                       JsonField("connect", Milliseconds(phases.connect)), JsonField("send", Milliseconds(phases.send)),
                       JsonField("wait", Milliseconds(phases.wait)), JsonField("receive", Milliseconds(phases.receive)),
                       JsonField("ssl", Milliseconds(phases.ssl))});
}

std::string Request(const HarWriter& writer, const FetchRecord& fetch)
{
    const ParsedHead head = ParseHead(fetch.requestHead);
    // A request that was never sent has no head: its method is written as GET, and its header and
    // body sizes as -1; a sent one gets a bodySize of 0.
    const bool sent = !fetch.requestHead.empty();
    return JsonObject({
        JsonField("method", writer.Text(sent ? head.first : "GET")),
        JsonField("url", writer.Text(fetch.url)),
        JsonField("httpVersion", JsonText(HttpVersion(fetch, head.third))),
        JsonField("cookies", writer.RequestCookies(head)),
        JsonField("headers", writer.Headers(head)),
        JsonField("queryString", writer.QueryString(fetch.url)),
        JsonField("headersSize", sent ? fetch.requestHeadBytes : kUnknown),
        JsonField("bodySize", sent ? 0 : kUnknown),
    });
}

std::string Response(const HarWriter& writer, const FetchRecord& fetch)
{
    const ParsedHead head = ParseHead(fetch.responseHead);
    // A response's first line puts the version first and the reason phrase third, the reverse of a
    // request's. Without a head, the version is an empty string and both sizes are -1.
    const bool answered = !fetch.responseHead.empty();
    std::vector<std::string> content = {JsonField("size", ContentSize(fetch)),
                                        JsonField("mimeType", writer.Text(fetch.contentType))};
    return JsonObject({
        JsonField("status", fetch.status),
        JsonField("statusText", writer.Text(head.third)),
        JsonField("httpVersion", JsonText(answered ? HttpVersion(fetch, head.first) : "")),
        JsonField("cookies", writer.ResponseCookies(head)),
        JsonField("headers", writer.Headers(head)),
        JsonField("content", JsonObject(content)),
        JsonField("redirectURL", writer.Text(fetch.location)),
        JsonField("headersSize", answered ? fetch.responseHeadBytes : kUnknown),
        JsonField("bodySize", answered ? fetch.bodyReceived : kUnknown),
    });
}

std::string Entry(const HarWriter& writer, const MeasuredAddress& measured, const std::string& pageId,
                  std::size_t index, const Amount& charge)
{
    const RunOutcome& outcome = measured.outcome;
    const FetchRecord& fetch = outcome.fetches[index];
    // Phases count from the run's monotonic start, and startedDateTime adds a fetch's offset to
    // the wall-clock start: a fetch 250 ms in is stamped 250 ms after the page. A fetch with no
    // known start gets the page's own time and a time of 0.
    const FetchPhases phases = PhasesOf(fetch.timings, outcome.started);
    const ConnectionRecord* connection = AnsweringConnection(outcome, fetch);
    std::vector<std::string> fields = {
        JsonField("pageref", JsonText(pageId)),
        JsonField("startedDateTime", JsonText(IsoTime(outcome.startedAt + std::chrono::microseconds(phases.start)))),
        JsonField("time", Milliseconds(phases.Total())),
        JsonField("request", Request(writer, fetch)),
        JsonField("response", Response(writer, fetch)),
        JsonField("cache", "{}"),
        JsonField("timings", Timings(phases)),
    };
    // Without an answering connection, serverIPAddress and connection are left out of the entry.
    if (connection) {
        fields.push_back(JsonField("serverIPAddress", JsonText(connection->peer.AddressText())));
        // The connection id is written as a JSON string, since HAR's connection field is text.
        fields.push_back(JsonField("connection", JsonText(std::to_string(connection->id))));
    }
    // Kurvane's own fields follow the standard ones; the error and cut-short reasons are null when
    // there is none.
    fields.insert(fields.end(), {
                                    JsonField("_kind", JsonText(KindName(fetch.kind))),
                                    JsonField("_referrer", writer.TextOrNull(fetch.referrer)),
                                    JsonField("_sent", fetch.sent),
                                    JsonField("_received", fetch.received),
                                    JsonField("_charge", Yen(charge)),
                                    JsonField("_connectionReused", JsonBool(fetch.connectionReused)),
                                    JsonField("_error", fetch.error ? writer.Text(FetchErrorText(fetch)) : kNull),
                                    JsonField("_cutShort", fetch.cut ? writer.Text(CutShortReason(fetch)) : kNull),
                                });
    return JsonObject(fields);
}

std::string Tls(const std::optional<TlsDetails>& tls)
{
    // A connection without TLS details gets null, and an empty ALPN also becomes null.
    if (!tls)
        return kNull;
    return JsonObject({JsonField("version", JsonText(tls->version)), JsonField("resumed", JsonBool(tls->resumed)),
                       JsonField("alpn", tls->alpn.empty() ? kNull : JsonText(tls->alpn)),
                       JsonField("handshakeSent", tls->handshake.sent),
                       JsonField("handshakeReceived", tls->handshake.received)});
}

std::string Connection(const HarWriter& writer, const ConnectionRecord& connection, const Amount& overheadCharge)
{
    return JsonObject({JsonField("id", connection.id), JsonField("origin", writer.Text(connection.origin)),
                       JsonField("protocol", JsonText(connection.protocol)), JsonField("tls", Tls(connection.tls)),
                       JsonField("serverIPAddress", JsonText(connection.peer.AddressText())),
                       JsonField("sent", connection.wire.sent), JsonField("received", connection.wire.received),
                       JsonField("fetches", connection.fetches), JsonField("overheadSent", connection.overhead.sent),
                       JsonField("overheadReceived", connection.overhead.received),
                       JsonField("overheadCharge", Yen(overheadCharge))});
}

std::string Tariff(const PricedTariff& priced, bool reported)
{
    // Packet size and price are always written; packets and charge only for a completed run.
    return JsonObject({JsonField("packetSize", priced.named.tariff.packetSize),
                       JsonField("price", JsonNumber(priced.named.tariff.packetPrice)),
                       JsonField("packets", reported ? std::to_string(priced.figures.packets) : kNull),
                       JsonField("charge", reported ? Yen(priced.figures.charge) : kNull)});
}

// When the last fetch ended, from the start: where a HAR viewer draws the page as loaded.
std::int64_t LastEnd(const RunOutcome& outcome)
{
    // Stays -1 when no fetch has a known start, and onLoad then shows -1; a fetch starting at 100
    // ms that takes 40 ms gives 140000 µs, written as "140".
    std::int64_t last = kUnknown;
    for (const FetchRecord& fetch : outcome.fetches) {
        const FetchPhases phases = PhasesOf(fetch.timings, outcome.started);
        if (phases.known)
            last = std::max(last, phases.start + phases.Total());
    }
    return last;
}

std::string Page(const HarWriter& writer, const MeasuredAddress& measured, const std::string& id,
                 const ChargeBreakdown& breakdown)
{
    const RunOutcome& outcome = measured.outcome;
    const Figures& main = measured.Main();
    // Every figure-or-null choice here follows Completed, while _complete comes from Whole, a
    // separate test on the outcome.
    const bool reported = outcome.Completed();
    std::vector<std::string> tariffs;
    for (const PricedTariff& priced : measured.tariffs)
        tariffs.push_back(Tariff(priced, reported));
    std::vector<std::string> connections;
    // Each connection takes the overhead charge at its own index in the breakdown.
    for (std::size_t i = 0; i < outcome.connections.size(); ++i)
        connections.push_back(Connection(writer, outcome.connections[i], breakdown.overheadCharges[i]));
    return JsonObject({
        JsonField("startedDateTime", JsonText(IsoTime(outcome.startedAt))),
        JsonField("id", JsonText(id)),
        JsonField("title", writer.Text(measured.address)),
        JsonField("pageTimings",
                  JsonObject({JsonField("onContentLoad", "-1"), JsonField("onLoad", Milliseconds(LastEnd(outcome)))})),
        JsonField("_complete", JsonBool(outcome.Whole())),
        JsonField("_message", reported ? kNull : JsonText(OutcomeText(outcome))),
        JsonField("_sent", main.sent),
        JsonField("_received", main.received),
        JsonField("_total", main.total),
        JsonField("_kilobytes", reported ? Yen(main.kilobytes) : kNull),
        JsonField("_packets", reported ? std::to_string(main.packets) : kNull),
        JsonField("_charge", reported ? Yen(main.charge) : kNull),
        JsonField("_tariffs", JsonList(tariffs)),
        JsonField("_connections", JsonList(connections)),
    });
}

}  // namespace

std::string RunToHar(const std::vector<MeasuredAddress>& addresses, const std::string& converter)
{
    const HarWriter writer(converter);
    std::vector<std::string> pages;
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const MeasuredAddress& measured = addresses[i];
        // Page ids count from 1: the first address is page_1, and each of its entries names it in
        // pageref.
        const std::string id = "page_" + std::to_string(i + 1);
        // An address that did not complete has no charge to share out.
        const Amount charge = measured.outcome.Completed() ? measured.Main().charge : Amount(0);
        const ChargeBreakdown breakdown = BreakDown(measured.outcome, charge);
        pages.push_back(Page(writer, measured, id, breakdown));
        for (std::size_t f = 0; f < measured.outcome.fetches.size(); ++f)
            entries.push_back(Entry(writer, measured, id, f, breakdown.fetchCharges[f]));
    }
    const std::string creator =
        JsonObject({JsonField("name", JsonText("kurvane-measure")), JsonField("version", JsonText(KURVANE_VERSION))});
    // The whole archive is one JSON object under "log", followed by a newline.
    return JsonObject({JsonField(
               "log", JsonObject({JsonField("version", JsonText(kHarVersion)), JsonField("creator", creator),
                                  JsonField("pages", JsonList(pages)), JsonField("entries", JsonList(entries))}))}) +
           "\n";
}

}  // namespace kurvane
