/*
 * Builds the HTML report as one page. The head inlines the style sheet and the script and allows
 * only those two through a content security policy. A comparison table follows when there are
 * several addresses, then one section per address. PageSection works out each address's charge
 * breakdown once, when it is built, and renders from it the headline figures, the tariff table,
 * the stacked charge bar with per-kind and per-origin tables, the waterfall and a sortable fetch
 * table. An incomplete run shows its outcome message instead of figures, and text taken from
 * fetches passes through HtmlBytes with the style's converter.
 */
#include "cli/html_report.h"

#include <algorithm>
#include <ctime>

#include "cli/charge_breakdown.h"
#include "cli/fetch_phases.h"
#include "cli/html_text.h"
#include "cli/html_waterfall.h"
#include "cli/report_assets.h"
#include "resources/texts.h"

namespace kurvane {

namespace {

constexpr const char* kFullWidthColon = "：";
constexpr int kShareUnits = 1000;  // the share bars' width in SVG units

// A report label without the colon the text report puts after it.
std::string Label(const char* text)
{
    std::string label = text;
    // The text report's labels end in a full-width colon; it is cut only when present, so a label
    // without one stays whole.
    const std::string colon = kFullWidthColon;
    if (label.ends_with(colon))
        label.resize(label.size() - colon.size());
    return label;
}

std::string Bytes(std::int64_t bytes) { return std::to_string(bytes) + " Bytes"; }

// A bar as wide as part is of whole.
std::string ShareBar(const Amount& part, const Amount& whole)
{
    // Widths are in thousandths of the track, worked out in Amount to keep fractions: a part of 30
    // yen of 120 gives 250. A whole of zero or less gives an empty bar instead of dividing by
    // zero.
    const Amount units = whole > Amount(0) ? part * Amount(kShareUnits) / whole : Amount(0);
    return "<svg viewBox=\"0 0 " + std::to_string(kShareUnits) +
           " 10\" preserveAspectRatio=\"none\" aria-hidden=\"true\"><rect class=\"track\" width=\"" +
           std::to_string(kShareUnits) + "\" height=\"10\"/><rect class=\"fill\" width=\"" + ToString(units) +
           "\" height=\"10\"/></svg>";
}

std::string Cell(const std::string& content, const std::string& classes = {})
{
    return (classes.empty() ? "<td>" : "<td class=\"" + classes + "\">") + content + "</td>";
}

// A table cell the fetch table sorts by value; the text shown may differ.
std::string SortCell(const std::string& value, const std::string& content, const std::string& classes = {})
{
    // data-v holds the sort key, so a cell can show localized or dashed text and still sort by the
    // raw value.
    return "<td data-v=\"" + value + "\"" + (classes.empty() ? "" : " class=\"" + classes + "\"") + ">" + content +
           "</td>";
}

std::string LocalTime(std::chrono::system_clock::time_point when)
{
    // to_time_t drops the fraction of a second; the meta line shows whole seconds.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

class PageSection {
public:
    PageSection(const MeasuredAddress& measured, std::size_t index, const HtmlReportStyle& style)
        : measured_(measured), index_(index), style_(style), reported_(measured.outcome.Completed()),
          breakdown_(BreakDown(measured.outcome, reported_ ? measured.Main().charge : Amount(0)))
    {
    }

    std::string Html() const
    {
        std::string html = "<section class=\"page\" id=\"page-" + std::to_string(index_ + 1) + "\"><h2>" +
                           HtmlBytes(measured_.address, style_.converter) + "</h2>" + Headline();
        // The breakdown needs the charge, so only a completed run shows it; the waterfall and
        // fetch table appear for any run with fetches.
        if (reported_)
            html += Breakdown();
        if (!measured_.outcome.fetches.empty()) {
            html += std::string("<h3>") + texts::kHtmlWaterfall + "</h3>" + WaterfallLegendHtml() +
                    WaterfallHtml(measured_, breakdown_, reported_, style_) + "<h3>" + texts::kHtmlFetchTable +
                    "</h3>" + FetchTable();
        }
        return html + "</section>";
    }

private:
    std::string Yen(const Amount& amount) const { return FormatAmount(amount, style_.decimalSeparator) + texts::kYen; }

    std::string Headline() const
    {
        const RunOutcome& outcome = measured_.outcome;
        if (!reported_) {
            // An incomplete run has no figures, so the headline shows the escaped outcome message
            // in their place.
            return std::string("<div class=\"headline\"><p class=\"message\">") + texts::kHtmlNotMeasured + "<br>" +
                   HtmlEscape(OutcomeText(outcome)) + "</p></div>";
        }
        const Figures& main = measured_.Main();
        std::string html = "<div class=\"headline\"><p class=\"charge\"><span class=\"label\">" +
                           Label(texts::kReportCharge) + "</span><span class=\"figure\">" +
                           HtmlEscape(main.chargeText) + "</span><span class=\"unit\">" + texts::kYen +
                           "</span></p><dl class=\"figures\">";
        // The fetch-count label has no colon to cut, so it is used as it stands.
        const std::pair<std::string, std::string> figures[] = {
            {Label(texts::kReportTotal), Bytes(main.total) + " (" + HtmlEscape(main.kilobytesText) + " KBytes)"},
            {Label(texts::kReportSent), Bytes(main.sent)},
            {Label(texts::kReportReceived), Bytes(main.received)},
            {Label(texts::kReportPackets), std::to_string(main.packets)},
            {texts::kHtmlFetches, std::to_string(outcome.fetches.size()) + texts::kHtmlFetchCount},
        };
        for (const auto& [label, value] : figures)
            html += "<div><dt>" + label + "</dt><dd>" + value + "</dd></div>";
        return html + "</dl>" + Tariffs() + "</div>";
    }

    std::string Tariffs() const
    {
        std::string html = std::string("<div class=\"scroll\"><table class=\"tariffs\"><caption>") +
                           texts::kHtmlTariffs + "</caption><thead><tr><th>" + Label(texts::kPacketSizeLabel) +
                           "</th><th>" + Label(texts::kPriceLabel) + "</th><th class=\"n\">" +
                           Label(texts::kReportPackets) + "</th><th class=\"n\">" + Label(texts::kReportCharge) +
                           "</th></tr></thead><tbody>";
        for (std::size_t i = 0; i < measured_.tariffs.size(); ++i) {
            const PricedTariff& priced = measured_.tariffs[i];
            // The first tariff's row is the one marked main.
            html += std::string(i == 0 ? "<tr class=\"main\">" : "<tr>") + Cell(Bytes(priced.named.tariff.packetSize)) +
                    Cell(HtmlEscape(priced.named.priceText) + texts::kYen) +
                    Cell(std::to_string(priced.figures.packets), "n") +
                    Cell(HtmlEscape(priced.figures.chargeText) + texts::kYen, "n") + "</tr>";
        }
        return html + "</tbody></table></div>";
    }

    std::string Breakdown() const
    {
        const Amount whole = measured_.Main().charge;
        std::string stack = "<svg class=\"stack\" viewBox=\"0 0 " + std::to_string(kShareUnits) +
                            " 10\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" +
                            texts::kHtmlWhereTheYenGo + "\">";
        std::string rows;
        Amount at = 0;
        // A part with no bytes and no fetches is left out of both the stack and the table; one
        // with bytes but a zero charge still gets a row.
        for (std::size_t part = 0; part < kChargeParts; ++part) {
            const ChargeSlice& slice = breakdown_.parts[part];
            const std::string name = PartName(static_cast<ChargePart>(part));
            if (slice.bytes == 0 && slice.fetches == 0)
                continue;
            // Each segment's x and width come from running sums scaled to 1000, its width being
            // the difference of two scaled ends, so adjacent segments meet exactly: with parts of
            // 1 and 3 yen out of 4, the second runs from 250 to 1000. A zero whole draws no
            // segments.
            if (whole > Amount(0)) {
                stack +=
                    "<g class=\"k-" + name + "\"><rect class=\"fill\" x=\"" +
                    ToString(at * Amount(kShareUnits) / whole) + "\" width=\"" +
                    ToString((at + slice.charge) * Amount(kShareUnits) / whole - at * Amount(kShareUnits) / whole) +
                    "\" height=\"10\"><title>" + PartLabel(static_cast<ChargePart>(part)) + "</title></rect></g>";
            }
            at += slice.charge;
            rows += SliceRow("<svg class=\"swatch\" viewBox=\"0 0 10 10\" aria-hidden=\"true\"><rect class=\"fill\" "
                             "width=\"10\" height=\"10\"/></svg>" +
                                 std::string(PartLabel(static_cast<ChargePart>(part))),
                             "k-" + name, slice, whole);
        }
        std::string origins;
        // The origin rows follow the order BreakDown gave them.
        for (const ChargeSlice& slice : breakdown_.origins)
            origins += SliceRow(HtmlBytes(slice.name, style_.converter), "origin", slice, whole);
        return std::string("<h3>") + texts::kHtmlWhereTheYenGo + "</h3><div class=\"breakdown\">" + stack +
               "</svg><h4>" + texts::kHtmlByKind + "</h4>" + SliceTable(rows) + "<h4>" + texts::kHtmlByOrigin +
               "</h4>" + SliceTable(origins) + "</div>";
    }

    std::string SliceTable(const std::string& rows) const
    {
        return std::string("<div class=\"scroll\"><table class=\"slices\"><thead><tr><th class=\"name\"></th>"
                           "<th class=\"bar-cell\"></th><th class=\"n\">") +
               texts::kYen + "</th><th class=\"n\">" + texts::kHtmlShare + "</th><th class=\"n\">" + texts::kHtmlBytes +
               "</th><th class=\"n\">" + texts::kHtmlFetches + "</th></tr></thead><tbody>" + rows +
               "</tbody></table></div>";
    }

    std::string SliceRow(const std::string& name, const std::string& classes, const ChargeSlice& slice,
                         const Amount& whole) const
    {
        // ShareText gives the part's share of the whole as text, with the style's decimal
        // separator.
        return "<tr class=\"" + classes + "\">" + Cell(name, "name") + Cell(ShareBar(slice.charge, whole), "bar-cell") +
               Cell(Yen(slice.charge), "n") + Cell(ShareText(slice.charge, whole, style_.decimalSeparator), "n") +
               Cell(Bytes(slice.bytes), "n") + Cell(std::to_string(slice.fetches) + texts::kHtmlFetchCount, "n") +
               "</tr>";
    }

    std::string FetchTable() const
    {
        struct Heading {
            const char* label;
            const char* type;  // how the table's script compares the column: "number" or "text"
            const char* unit;
        };
        // The units appear only in the button text; data-type tells the table's script whether to
        // compare as numbers or as text.
        const Heading headings[] = {
            {"#", "number", ""},
            {"URL", "text", ""},
            {texts::kHtmlKind, "number", ""},
            {"Content-Type", "text", ""},
            {texts::kHtmlStatus, "number", ""},
            {texts::kHtmlBytes, "number", ""},
            {texts::kYen, "number", ""},
            {texts::kHtmlStart, "number", " (ms)"},
            {texts::kHtmlTime, "number", " (ms)"},
        };
        std::string html = "<div class=\"scroll\"><table class=\"fetches sortable\"><thead><tr>";
        for (const Heading& heading : headings) {
            // The fetches are listed in the order they were made.
            const bool first = &heading == &headings[0];
            html += std::string("<th data-type=\"") + heading.type + "\"" + (first ? " aria-sort=\"ascending\"" : "") +
                    "><button type=\"button\">" + heading.label + heading.unit + "</button></th>";
        }
        html += "</tr></thead><tbody>";
        for (std::size_t i = 0; i < measured_.outcome.fetches.size(); ++i)
            html += FetchRow(i);
        return html + "</tbody></table></div>";
    }

    std::string FetchRow(std::size_t i) const
    {
        const FetchRecord& fetch = measured_.outcome.fetches[i];
        const FetchPhases phases = PhasesOf(fetch.timings, measured_.outcome.started);
        const ChargePart part = PartOf(fetch);
        const std::string url = HtmlBytes(fetch.url, style_.converter);
        std::string marks;
        if (fetch.error)
            marks += std::string(" <span class=\"mark failed\">") + texts::kHtmlFailed + "</span>";
        if (fetch.cut)
            marks += std::string(" <span class=\"mark cut\">") + texts::kHtmlCutShort + "</span>";
        const std::int64_t bytes = fetch.sent + fetch.received;
        const Amount charge = breakdown_.fetchCharges[i];
        // The sort keys use '.' and "-1" for an unknown phase, while the text shown uses the
        // style's separator and a dash.
        const std::string start = phases.known ? MillisecondsText(phases.start) : "-1";
        const std::string time = phases.known ? MillisecondsText(phases.Total()) : "-1";
        return std::string("<tr class=\"k-") + PartName(part) + (fetch.error ? " failed" : "") + "\">" +
               SortCell(std::to_string(i + 1), std::to_string(i + 1), "n") + SortCell(url, url + marks, "url") +
               SortCell(std::to_string(static_cast<int>(part)), PartLabel(part)) +
               SortCell(HtmlBytes(fetch.contentType, style_.converter),
                        HtmlBytes(fetch.contentType, style_.converter)) +
               SortCell(std::to_string(fetch.status), fetch.status ? std::to_string(fetch.status) : "—", "n") +
               SortCell(std::to_string(bytes), std::to_string(bytes), "n") +
               SortCell(FormatAmount(charge, "."), reported_ ? FormatAmount(charge, style_.decimalSeparator) : "—",
                        "n") +
               SortCell(start, phases.known ? MillisecondsText(phases.start, style_.decimalSeparator) : "—", "n") +
               SortCell(time, phases.known ? MillisecondsText(phases.Total(), style_.decimalSeparator) : "—", "n") +
               "</tr>";
    }

    // measured_ and style_ are references, so a PageSection must not outlive what it was built
    // from; RunToHtml uses each one within a single expression.
    const MeasuredAddress& measured_;
    std::size_t index_;
    const HtmlReportStyle& style_;
    bool reported_;
    ChargeBreakdown breakdown_;
};

// The addresses by charge, most first, each linked to its section; those
// without a report last.
std::string Comparison(const std::vector<MeasuredAddress>& addresses, const HtmlReportStyle& style)
{
    std::vector<std::size_t> order(addresses.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto charge = [&](std::size_t i) {
        // An address without a report sorts at -1, below any real charge, and stable_sort keeps
        // the given order among equal charges.
        return addresses[i].outcome.Completed() ? addresses[i].Main().charge : Amount(-1);
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return charge(a) > charge(b); });
    // order is never empty here, since RunToHtml calls this only for two or more addresses; the
    // clamp keeps the bars' whole from going negative when the top entry is unreported.
    const Amount most = std::max(Amount(0), charge(order.front()));
    std::string rows;
    for (std::size_t i : order) {
        const MeasuredAddress& measured = addresses[i];
        const bool reported = measured.outcome.Completed();
        rows += "<tr>" +
                Cell("<a href=\"#page-" + std::to_string(i + 1) + "\">" + HtmlBytes(measured.address, style.converter) +
                         "</a>",
                     "url") +
                Cell(reported ? HtmlEscape(measured.Main().chargeText) + texts::kYen : texts::kHtmlNotMeasured, "n") +
                Cell(reported ? ShareBar(measured.Main().charge, most) : "") +
                Cell(reported ? Bytes(measured.Main().total) : "", "n") +
                Cell(reported ? std::to_string(measured.Main().packets) : "", "n") + "</tr>";
    }
    return std::string("<section class=\"comparison\"><h2>") + texts::kHtmlComparison +
           "</h2><div class=\"scroll\"><table class=\"fetches\"><thead><tr><th>" + texts::kHtmlAddress +
           "</th><th class=\"n\">" + Label(texts::kReportCharge) + "</th><th></th><th class=\"n\">" +
           Label(texts::kReportTotal) + "</th><th class=\"n\">" + Label(texts::kReportPackets) +
           "</th></tr></thead><tbody>" + rows + "</tbody></table></div></section>";
}

std::string Head(const std::vector<MeasuredAddress>& addresses, const HtmlReportStyle& style)
{
    std::string title = texts::kHtmlTitle;
    // A single-address report puts that address in the title; with several, the title stays plain.
    if (addresses.size() == 1)
        title += " — " + HtmlBytes(addresses.front().address, style.converter);
    // Only the report's own style sheet and script, by their hashes; nothing else from anywhere.
    const std::string policy = "default-src 'none'; style-src " + ContentHashSource(kReportCss) + "; script-src " +
                               ContentHashSource(kReportScript) + "; base-uri 'none'; form-action 'none'";
    return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
           policy +
           "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"generator\" content=\"kurvane-measure " KURVANE_VERSION "\">\n<title>" +
           title + "</title>\n<style>" + std::string(kReportCss) + "</style>\n</head>\n";
}

}  // namespace

std::string RunToHtml(const std::vector<MeasuredAddress>& addresses, const HtmlReportStyle& style)
{
    std::string html = Head(addresses, style) + "<body>\n<header><h1>" + texts::kHtmlTitle + "</h1><p class=\"meta\">";
    // The report's date is the first address's start; with no addresses it is left out.
    if (!addresses.empty())
        html += LocalTime(addresses.front().outcome.startedAt) + " · ";
    html += std::to_string(addresses.size()) + " " + texts::kHtmlAddresses +
            " · kurvane-measure " KURVANE_VERSION "</p></header>\n<main>\n";
    // The comparison appears only when there are at least two addresses to compare.
    if (addresses.size() > 1)
        html += Comparison(addresses, style) + "\n";
    for (std::size_t i = 0; i < addresses.size(); ++i)
        html += PageSection(addresses[i], i, style).Html() + "\n";
    // The script is inlined after main, so every table is already parsed when it runs.
    return html + "</main>\n<script>" + std::string(kReportScript) + "</script>\n</body>\n</html>\n";
}

}  // namespace kurvane
