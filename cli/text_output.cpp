/*
 * Turns one measured address into terminal text. ReportBlock gives the report, then tariff,
 * per-kind and connection lines. DiagnosticLines gives one "kurvane-measure: ADDRESS: " line for
 * each run failure, fetch problem, bound reached or budget overrun. TotalsBlock joins three
 * running totals. Each builds its text in UTF-8 and converts it once with FromUtf8 and the style's
 * converter. The address and system causes are added without conversion. For an incomplete run
 * ReportBlock returns empty, and the failure appears only among the diagnostic lines.
 */
#include "cli/text_output.h"

#include "charges/report.h"
#include "cli/charge_breakdown.h"
#include "http/message/body_decoder.h"
#include "base/charset.h"
#include "resources/texts.h"

namespace kurvane {

namespace {

constexpr const char* kProgram = "kurvane-measure: ";

// Drops a carriage return only when a line feed follows it, so "a\r\nb" becomes "a\nb", while a
// lone "\r" is kept.
std::string WithLineFeeds(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

// Strips any mix of trailing CR and LF, so "text\r\n\n" becomes "text"; Diagnostic then adds the
// one line feed the line ends with.
std::string WithoutTrailingLineBreaks(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// One tariff's packets and charge, for a report that prices several.
std::string TariffLine(const PricedTariff& priced)
{
    // Packet size and price text come from the named tariff, packet count and charge text from its
    // figures; all pieces are UTF-8 and are converted later with the rest of the block.
    return std::string(texts::kTariffLabel) + std::to_string(priced.named.tariff.packetSize) + " Bytes / " +
           priced.named.priceText + texts::kYen + texts::kTariffPackets + std::to_string(priced.figures.packets) +
           texts::kTariffCharge + priced.figures.chargeText + texts::kYen;
}

// "種類 スタイルシート：取得 3 件、5120 Bytes"
std::string KindLine(const KindTotal& total)
{
    return std::string(texts::kKindLabel) + KindLabel(total.kind) + texts::kKindFetches +
           std::to_string(total.fetches) + texts::kKindBytes + std::to_string(total.bytes) + " Bytes";
}

// "接続：h2 1 本、http/1.1 2 本、オーバーヘッド 5123 Bytes": connections by protocol, and
// what they carried beyond their fetches' own bytes.
std::string ConnectionsLine(const std::vector<ConnectionRecord>& connections)
{
    // Only the two protocol names below are counted, in that fixed order, and a protocol with no
    // connections is left out; a connection of any other protocol still adds to the overhead.
    std::string line = texts::kConnectionsLabel;
    std::int64_t overhead = 0;
    for (const char* protocol : {"h2", "http/1.1"}) {
        int count = 0;
        for (const ConnectionRecord& connection : connections) {
            if (connection.protocol == protocol)
                ++count;
        }
        if (count > 0)
            line += std::string(protocol) + " " + std::to_string(count) + texts::kConnectionsCount;
    }
    // Overhead adds sent and received of every connection, for example 3000 + 2123 gives 5123.
    for (const ConnectionRecord& connection : connections)
        overhead += connection.overhead.sent + connection.overhead.received;
    return line + texts::kConnectionsOverhead + std::to_string(overhead) + " Bytes";
}

// The address and the system's cause are already in the locale's character set.
std::string Diagnostic(const MeasuredAddress& measured, const std::string& utf8Text, const TextOutputStyle& style,
                       const std::string& cause = {})
{
    // Only utf8Text is converted; the address and the cause are joined as they are, per the
    // comment above.
    std::string line = kProgram + measured.address + ": " + FromUtf8(utf8Text, style.converter);
    if (!cause.empty())
        line += " (" + cause + ")";
    return line + "\n";
}

// The system's cause, or words of our own when it gave none.
std::string CauseOr(const Error& error, const char* otherwise)
{
    // Falls back to the caller's words when CauseText gives an empty string.
    const std::string cause = CauseText(error);
    return cause.empty() ? std::string(otherwise) : cause;
}

// What went wrong with one fetch, if anything: each its own line. A failure
// that ended the measurement has its own line already.
std::string FetchDiagnostics(const MeasuredAddress& measured, const FetchRecord& fetch, const TextOutputStyle& style)
{
    std::string lines;
    // Compared by address, not by value: only the very last fetch of an incomplete run is the one
    // whose failure DiagnosticLines already reports through the outcome text.
    const bool endedTheRun = !measured.outcome.Completed() && &fetch == &measured.outcome.fetches.back();
    // Only the error line is skipped for that fetch; its cut, bound and decoding lines are still
    // written.
    if (fetch.error && !endedTheRun)
        lines += Diagnostic(measured, fetch.url + " could not be fetched: " + FetchErrorText(fetch), style);
    if (fetch.cut)
        lines += Diagnostic(measured, fetch.url + " was cut short: " + CutShortReason(fetch), style);
    // The decoded-body bound only limited parsing; the bytes beyond it still went into the counts.
    if (fetch.decodedBoundReached) {
        lines += Diagnostic(measured,
                            fetch.url + ": only its first " + std::to_string(kDecodedBodyLimit) +
                                " bytes of text were parsed; the rest was counted",
                            style);
    }
    if (fetch.decoding)
        lines +=
            Diagnostic(measured, fetch.url + " could not be decoded for parsing: " + CauseText(fetch.decoding), style);
    return lines;
}

}  // namespace

std::string CutShortReason(const FetchRecord& fetch)
{
    // A fetch that was not cut gives an empty reason.
    if (!fetch.cut)
        return {};
    // An expired time limit gets fixed words naming the option rather than a system cause.
    if (fetch.cut.kind == ErrorKind::TimeLimit)
        return "--max-time ran out";
    return CauseOr(fetch.cut, "the connection failed");
}

std::string FetchErrorText(const FetchRecord& fetch)
{
    switch (fetch.error.kind) {
    // A malformed address gets fixed words; no system cause is looked at.
    case ErrorKind::MalformedAddress:
        return "no host, or a port that is not 1 to 65535";
    case ErrorKind::NoSocket:
        return CauseOr(fetch.error, "no socket");
    case ErrorKind::NoSuchHost:
    case ErrorKind::ConnectFailed:
        return CauseOr(fetch.error, "cannot connect");
    case ErrorKind::SendFailed:
        return CauseOr(fetch.error, "the request could not be sent");
    case ErrorKind::TlsUnavailable:
    case ErrorKind::TlsSetup:
    case ErrorKind::TlsHandshake:
    case ErrorKind::TlsCertificate:
    case ErrorKind::NotTls:
        // All five TLS kinds share the "TLS: " prefix and the same fallback words.
        return "TLS: " + CauseOr(fetch.error, "handshake failed");
    default:
        return CauseOr(fetch.error, "the fetch failed");
    }
}

std::string ReportBlock(const MeasuredAddress& measured, const TextOutputStyle& style)
{
    // An incomplete run has no report; its failure comes from DiagnosticLines.
    if (!measured.outcome.Completed())
        return {};
    // The report text is brought to line feeds before the extra lines are appended after it.
    std::string block = WithLineFeeds(BuildReport(measured.Main(), measured.outcome.images)) + "\n";
    if (style.tariffLines) {
        for (const PricedTariff& priced : measured.tariffs)
            block += TariffLine(priced) + "\n";
    }
    // Per-kind and connection lines appear only when all resources were fetched; the connection
    // line also needs at least one connection.
    if (measured.outcome.resources == Resources::All) {
        for (const KindTotal& total : TotalsByKind(measured.outcome))
            block += KindLine(total) + "\n";
        if (!measured.outcome.connections.empty())
            block += ConnectionsLine(measured.outcome.connections) + "\n";
    }
    // The whole block is converted in one call; the heading is added afterwards, so the address in
    // it is not converted.
    std::string converted = FromUtf8(block, style.converter);
    if (style.headings)
        converted = "==> " + measured.address + " <==\n" + converted;
    return converted;
}

std::string DiagnosticLines(const MeasuredAddress& measured, const TextOutputStyle& style)
{
    const RunOutcome& outcome = measured.outcome;
    std::string lines;
    // The run's failure comes first; its trailing line breaks are stripped because Diagnostic ends
    // the line itself.
    if (!outcome.Completed()) {
        lines += Diagnostic(measured, WithoutTrailingLineBreaks(WithLineFeeds(OutcomeText(outcome))), style,
                            CauseText(outcome.error));
    }
    for (const FetchRecord& fetch : outcome.fetches)
        lines += FetchDiagnostics(measured, fetch, style);
    if (outcome.requisiteBoundReached) {
        lines += Diagnostic(measured,
                            "the page names more than " + std::to_string(kMaxRequisites) +
                                " requisites; the rest were not fetched",
                            style);
    }
    // The skipped count is reported only when the time limit caused it and at least one fetch was
    // skipped.
    if (outcome.timeLimitReached && outcome.fetchesSkipped > 0) {
        lines += Diagnostic(measured,
                            "--max-time ran out; " + std::to_string(outcome.fetchesSkipped) + " more fetches not made",
                            style);
    }
    const BudgetVerdict& budget = measured.budget;
    if (budget.overCharge) {
        // The charge excess is written by FormatAmount with "." as its second argument.
        lines += Diagnostic(measured, "over budget by " + FormatAmount(budget.chargeExcess, ".") + " yen", style);
    }
    if (budget.overBytes)
        lines += Diagnostic(measured, "over budget by " + std::to_string(budget.bytesExcess) + " bytes", style);
    return lines;
}

std::string TotalsBlock(const std::string& sent, const std::string& received, const std::string& charge,
                        const TextOutputStyle& style)
{
    // Three lines, each ending in a line feed, converted together.
    return FromUtf8(sent + "\n" + received + "\n" + charge + "\n", style.converter);
}

}  // namespace kurvane
