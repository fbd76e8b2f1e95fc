/*
 * Writes one measured address as a JSON object. Page and server bytes go through AsUtf8 (the
 * locale's character set, then CP932, then raw) and QuotedUtf8, which keeps undecodable bytes as
 * lone surrogate escapes. AddressToJson assembles fetches, connections, tariffs, settings and
 * budget from the per-part helpers. Figures that need a completed run are null otherwise.
 */
#include "cli/json.h"

#include <charconv>
#include <cstdio>
#include <iterator>

#include "cli/json_parts.h"
#include "cli/text_output.h"
#include "base/charset.h"

namespace kurvane {

namespace {

constexpr const char* kNull = "null";
// The converter tried when the locale's own one does not decode the bytes exactly.
constexpr const char* kShiftJis = "CP932";
// The longest shortest form of a double, -2.2250738585072014e-308, is 24 characters.
constexpr std::size_t kDoubleChars = 32;

std::string Escape(unsigned code)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    return escaped;
}

// Well-formed UTF-8 is copied; a byte that is not is kept as a lone low surrogate
// U+DC80..U+DCFF, the usual lossless stand-in for an undecodable byte.
std::string QuotedUtf8(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Utf8SequenceAt(text, i);
            out += length ? std::string(text.substr(i, length)) : Escape(0xDC00 | c);
            i += length ? length : 1;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c < 0x20 ? Escape(c) : std::string(1, static_cast<char>(c));
        }
        ++i;
    }
    return out + "\"";
}

std::string Field(const char* name, const std::string& value) { return JsonField(name, value); }
std::string Field(const char* name, std::int64_t value) { return JsonField(name, value); }
std::string Bool(bool value) { return JsonBool(value); }

// Amounts are written from their ten-thousandths: 0.3, never 0.30000000000000004.
std::string Number(const Amount& amount) { return FormatAmount(amount, "."); }

// A price is the double the charges are computed from, not a four-decimal amount.
std::string Price(double price) { return JsonNumber(price); }

std::string List(const std::vector<std::string>& items) { return JsonList(items); }
std::string Object(const std::vector<std::string>& fields) { return JsonObject(fields); }

// An empty value becomes null rather than "".
std::string OrNull(const std::string& bytes, const std::string& converter)
{
    return bytes.empty() ? kNull : JsonBytes(bytes, converter);
}

// A fetch's own TLS handshake bytes; null when it used no TLS.
std::string TlsToJson(const std::optional<TlsDetails>& tls)
{
    if (!tls)
        return kNull;
    return Object({Field("version", JsonText(tls->version)), Field("handshake_sent", tls->handshake.sent),
                   Field("handshake_received", tls->handshake.received)});
}

std::string ConnectionToJson(const ConnectionRecord& connection, const std::string& converter)
{
    // An empty ALPN is written as null inside the TLS object.
    const std::string tls =
        connection.tls ? Object({Field("version", JsonText(connection.tls->version)),
                                 Field("resumed", Bool(connection.tls->resumed)),
                                 Field("alpn", connection.tls->alpn.empty() ? kNull : JsonText(connection.tls->alpn))})
                       : kNull;
    return Object({Field("id", connection.id), Field("origin", JsonBytes(connection.origin, converter)),
                   Field("protocol", JsonText(connection.protocol)), Field("tls", tls),
                   Field("address", JsonText(connection.peer.AddressText())), Field("sent", connection.wire.sent),
                   Field("received", connection.wire.received), Field("fetches", connection.fetches),
                   Field("overhead_sent", connection.overhead.sent),
                   Field("overhead_received", connection.overhead.received)});
}

std::string KindsToJson(const RunOutcome& outcome)
{
    std::vector<std::string> kinds;
    // An object keyed by each kind's name, in the order TotalsByKind gives.
    for (const KindTotal& total : TotalsByKind(outcome)) {
        kinds.push_back(
            Field(KindName(total.kind), Object({Field("fetches", total.fetches), Field("bytes", total.bytes)})));
    }
    return Object(kinds);
}

std::string FetchToJson(const FetchRecord& fetch, const std::string& converter)
{
    // Status 0 is null. The connection is the one in the fetch's last share, null without shares.
    return Object({Field("url", JsonBytes(fetch.url, converter)), Field("host", JsonBytes(fetch.host, converter)),
                   Field("path", JsonBytes(fetch.path, converter)),
                   Field("status", fetch.status ? std::to_string(fetch.status) : kNull),
                   Field("content_type", OrNull(fetch.contentType, converter)),
                   Field("location", OrNull(fetch.location, converter)), Field("sent", fetch.sent),
                   Field("received", fetch.received), Field("tls", TlsToJson(fetch.tls)),
                   Field("complete", Bool(fetch.Complete())),
                   Field("cut_short", fetch.cut ? JsonBytes(CutShortReason(fetch), converter) : kNull),
                   Field("kind", JsonText(KindName(fetch.kind))), Field("referrer", OrNull(fetch.referrer, converter)),
                   Field("error", fetch.error ? JsonBytes(FetchErrorText(fetch), converter) : kNull),
                   Field("decoded_bound_reached", Bool(fetch.decodedBoundReached)),
                   Field("connection", fetch.shares.empty() ? kNull : std::to_string(fetch.shares.back().connection)),
                   Field("protocol", fetch.protocol.empty() ? kNull : JsonText(fetch.protocol)),
                   Field("decoding_problem", OrNull(CauseText(fetch.decoding), converter))});
}

// Packet size and price are always written; packets and charge only for a completed run.
std::string TariffToJson(const PricedTariff& priced, bool reported)
{
    return Object({Field("packet_size", priced.named.tariff.packetSize),
                   Field("price", Price(priced.named.tariff.packetPrice)),
                   Field("packets", reported ? std::to_string(priced.figures.packets) : kNull),
                   Field("charge", reported ? Number(priced.figures.charge) : kNull)});
}

// A limit that was not set is null.
std::string BudgetToJson(const Budget& budget)
{
    return Object({Field("max_charge", budget.charge ? Number(Amount(*budget.charge)) : kNull),
                   Field("max_bytes", budget.bytes ? std::to_string(*budget.bytes) : kNull)});
}

}  // namespace

std::string JsonText(std::string_view utf8) { return QuotedUtf8(utf8); }

// std::to_chars without a format gives the shortest text that reads back to the same double.
std::string JsonNumber(double value)
{
    char text[kDoubleChars];
    const std::to_chars_result written = std::to_chars(std::begin(text), std::end(text), value);
    return std::string(text, written.ptr);
}

// Tries the locale's converter, then CP932, each only if it decodes every byte. Otherwise the raw
// bytes are returned, and QuotedUtf8 then escapes the undecodable ones.
std::string AsUtf8(std::string_view bytes, const std::string& converter)
{
    if (std::optional<std::string> utf8 = ToUtf8Exactly(bytes, converter))
        return std::move(*utf8);
    if (std::optional<std::string> utf8 = ToUtf8Exactly(bytes, kShiftJis))
        return std::move(*utf8);
    return std::string(bytes);
}

std::string JsonBytes(std::string_view bytes, const std::string& converter)
{
    return QuotedUtf8(AsUtf8(bytes, converter));
}

// Reads measured.tariffs.front(), so at least one tariff is expected; the first one's size and
// price are reported as the settings.
std::string AddressToJson(const MeasuredAddress& measured, const Budget& budget, const std::string& converter)
{
    const RunOutcome& outcome = measured.outcome;
    const Figures& main = measured.Main();
    // Completed decides which fields are filled; sent, received and total are written either way.
    const bool reported = outcome.Completed();
    std::vector<std::string> fetches;
    for (const FetchRecord& fetch : outcome.fetches)
        fetches.push_back(FetchToJson(fetch, converter));
    std::vector<std::string> connections;
    for (const ConnectionRecord& connection : outcome.connections)
        connections.push_back(ConnectionToJson(connection, converter));
    std::vector<std::string> tariffs;
    for (const PricedTariff& priced : measured.tariffs)
        tariffs.push_back(TariffToJson(priced, reported));
    const UsedSettings& used = outcome.settings;
    const double price = measured.tariffs.front().named.tariff.packetPrice;
    const std::string settings =
        Object({Field("packet_size", measured.tariffs.front().named.tariff.packetSize), Field("price", Price(price)),
                Field("port", used.port), Field("images", Bool(used.loadImages))});
    // The schema comes first so a reader can check it before the rest.
    return Object({
        Field("schema", kJsonSchema),
        Field("address", JsonBytes(measured.address, converter)),
        Field("ok", Bool(reported)),
        Field("complete", Bool(outcome.Whole())),
        Field("message", reported ? kNull : JsonText(OutcomeText(outcome))),
        Field("cause", OrNull(CauseText(outcome.error), converter)),
        Field("sent", main.sent),
        Field("received", main.received),
        Field("total", main.total),
        Field("kilobytes", reported ? Number(main.kilobytes) : kNull),
        Field("packets", reported ? std::to_string(main.packets) : kNull),
        Field("charge", reported ? Number(main.charge) : kNull),
        Field("gif_count", outcome.images),
        Field("settings", settings),
        Field("tariffs", List(tariffs)),
        Field("budget", BudgetToJson(budget)),
        Field("over_budget", Bool(measured.budget.Over())),
        Field("resources", JsonText(outcome.resources == Resources::All ? "all" : "gif")),
        Field("kinds", KindsToJson(outcome)),
        Field("requisite_bound_reached", Bool(outcome.requisiteBoundReached)),
        Field("fetches_not_made", static_cast<std::int64_t>(outcome.fetchesSkipped)),
        Field("fetches", List(fetches)),
        Field("connections", List(connections)),
    });
}

}  // namespace kurvane
