/*
 * Draws one address's waterfall as an ordered list of HTML rows with an SVG bar each. Every
 * fetch's phases are first computed against the run's start, and the latest end among them sets
 * one Axis shared by all bars, so rows line up in time. Fetches are then grouped under the
 * connection that answered them. Each group gets a heading, and each fetch gets a row with status,
 * URL, bytes, optional charge and a bar drawn by BarDrawer.
 */
#include "cli/html_waterfall.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>

#include "cli/fetch_phases.h"
#include "cli/html_text.h"
#include "resources/texts.h"

namespace kurvane {

namespace {

constexpr double kBarUnits = 10000;  // the bars' width in SVG units, whatever their width on screen
constexpr std::int64_t kMaxTicks = 5;  // intervals on the time axis at most
constexpr double kMinimumMark = 4;  // a phase that happened is drawn at least this wide (0.04%)
constexpr int kNoConnectionGroup = std::numeric_limits<int>::max();  // after every connection's id

// One shaded phase: name picks the CSS class, label is the legend's text.
struct Phase {
    const char* name;  // its class: p-NAME
    const char* label;
};

// The legend lists phases in this order, and BarDrawer refers to them by index.
constexpr Phase kPhases[] = {
    {"blocked", texts::kHtmlPhaseBlocked}, {"dns", texts::kHtmlPhaseDns},   {"connect", texts::kHtmlPhaseConnect},
    {"ssl", texts::kHtmlPhaseTls},         {"send", texts::kHtmlPhaseSend}, {"wait", texts::kHtmlPhaseWait},
    {"receive", texts::kHtmlPhaseReceive},
};

// The axis: a step of 1, 2 or 5 times a power of ten microseconds, as few as
// give at most kMaxTicks intervals, and the span they cover.
struct Axis {
    // Both fields are always overwritten by AxisFor; they count microseconds and intervals.
    std::int64_t step = 1000;
    std::int64_t intervals = 1;

    // The time the bar's right edge stands for, which can exceed the longest fetch.
    std::int64_t End() const { return step * intervals; }
};

// Tries steps from 1 µs upward and takes the first whose kMaxTicks intervals cover span. For span
// 12000: step 2000 covers only 10000, so step 5000 is chosen with ceil(12000 / 5000) = 3
// intervals, and End is 15000.
Axis AxisFor(std::int64_t span)
{
    Axis axis;
    for (std::int64_t power = 1;; power *= 10) {
        for (std::int64_t factor : {1, 2, 5}) {
            const std::int64_t step = factor * power;
            if (span <= step * kMaxTicks) {
                axis.step = step;
                axis.intervals = std::max<std::int64_t>(1, (span + step - 1) / step);
                return axis;
            }
        }
    }
}

// SVG coordinates with two fixed decimals, enough at a width of 10000 units.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Draws one fetch's bar in units of the shared axis, so equal times sit at equal x in every row.
class BarDrawer {
public:
    explicit BarDrawer(const Axis& axis) : axis_(axis) {}

    std::string Bar(const FetchPhases& phases) const
    {
        // The viewBox is 10000 by 10 and is stretched to whatever box the style sheet gives the
        // bar.
        std::string svg = "<svg class=\"bar\" viewBox=\"0 0 " + Number(kBarUnits) +
                          " 10\" preserveAspectRatio=\"none\" aria-hidden=\"true\">";
        // Ticks are drawn only at interior interval boundaries; the bar's edges stand for 0 and
        // End.
        for (std::int64_t i = 1; i < axis_.intervals; ++i) {
            const std::string x = Number(Units(i * axis_.step));
            svg += "<line class=\"tick\" x1=\"" + x + "\" x2=\"" + x +
                   "\" y1=\"0\" y2=\"10\" vector-effect=\"non-scaling-stroke\"/>";
        }
        // Without known timings the row still gets the tick grid, but no phases.
        if (!phases.known)
            return svg + "</svg>";
        std::int64_t at = phases.start;
        const std::int64_t sequence[] = {phases.blocked, phases.dns,  phases.connect,
                                         phases.send,    phases.wait, phases.receive};
        // Maps each sequence entry to its kPhases index, skipping 3 (ssl), which is drawn inside
        // connect rather than after it.
        const std::size_t classOf[] = {0, 1, 2, 4, 5, 6};
        for (std::size_t i = 0; i < std::size(sequence); ++i) {
            // A negative duration marks a phase that did not happen: nothing is drawn and the
            // position does not move.
            if (sequence[i] < 0)
                continue;
            svg += Rect(kPhases[classOf[i]].name, at, sequence[i]);
            // TLS is the end of the connect phase.
            if (classOf[i] == 2 && phases.ssl > 0)
                svg += Rect("ssl", at + sequence[i] - phases.ssl, phases.ssl);
            // Phases are laid end to end, each starting where the previous one ended.
            at += sequence[i];
        }
        return svg + "</svg>";
    }

private:
    // Microseconds to bar units: with End 15000, 3000 µs is 2000 units.
    double Units(std::int64_t micros) const { return static_cast<double>(micros) * kBarUnits / axis_.End(); }

    std::string Rect(const char* phase, std::int64_t from, std::int64_t length) const
    {
        // Even a zero-length phase gets kMinimumMark units. Its x is pulled left when needed, so
        // the widened rect never runs past the right edge.
        const double width = std::max(kMinimumMark, Units(length));
        return "<rect class=\"p-" + std::string(phase) + "\" x=\"" + Number(std::min(Units(from), kBarUnits - width)) +
               "\" y=\"1\" width=\"" + Number(width) + "\" height=\"8\"/>";
    }

    Axis axis_;
};

// Labels sit at the start of each interval (0, step, 2·step …), one per interval, with an empty
// cell for the row's text column.
std::string AxisHtml(const Axis& axis, const std::string& separator)
{
    std::string html = "<li class=\"axis\" aria-hidden=\"true\"><span class=\"what\"></span><span class=\"ticks\">";
    for (std::int64_t i = 0; i < axis.intervals; ++i)
        html += "<span>" + MillisecondsText(i * axis.step, separator) + " ms</span>";
    return html + "</span></li>";
}

// A null connection gives the heading for fetches that reached none. The origin is run through
// HtmlBytes as it came from the network, and the protocol and TLS version through HtmlEscape.
std::string ConnectionHeading(const ConnectionRecord* connection, const HtmlReportStyle& style)
{
    if (!connection)
        return std::string("<li class=\"connection\">") + texts::kHtmlNoConnection + "</li>";
    std::string heading = std::string("<li class=\"connection\">") + texts::kHtmlConnection + " " +
                          std::to_string(connection->id) + "：" + HtmlBytes(connection->origin, style.converter) +
                          " · " + HtmlEscape(connection->protocol);
    if (connection->tls) {
        heading += " · " + HtmlEscape(connection->tls->version);
        if (connection->tls->resumed)
            heading += std::string(" · ") + texts::kHtmlResumed;
    }
    heading += " · " + HtmlEscape(connection->peer.AddressText()) + " · " + texts::kConnectionsOverhead +
               std::to_string(connection->overhead.sent + connection->overhead.received) + " Bytes";
    return heading + "</li>";
}

// Text marks beside the URL, in addition to the row's failed and cut classes.
std::string Marks(const FetchRecord& fetch)
{
    std::string marks;
    if (fetch.error)
        marks += std::string("<span class=\"mark failed\">") + texts::kHtmlFailed + "</span>";
    if (fetch.cut)
        marks += std::string("<span class=\"mark cut\">") + texts::kHtmlCutShort + "</span>";
    return marks;
}

}  // namespace

std::string WaterfallHtml(const MeasuredAddress& measured, const ChargeBreakdown& breakdown, bool charges,
                          const HtmlReportStyle& style)
{
    const RunOutcome& outcome = measured.outcome;
    std::vector<FetchPhases> phases;
    // Starting at 1 keeps the axis end positive when no fetch has known timings, so Units never
    // divides by zero.
    std::int64_t span = 1;
    for (const FetchRecord& fetch : outcome.fetches) {
        // phases is filled in the same order as outcome.fetches, and drawer.Bar(phases[i]) relies
        // on that.
        phases.push_back(PhasesOf(fetch.timings, outcome.started));
        if (phases.back().known)
            span = std::max(span, phases.back().start + phases.back().Total());
    }
    const Axis axis = AxisFor(span);
    const BarDrawer drawer(axis);
    // Rows by the connection that answered them, in the order the connections
    // were opened; fetches that reached none last.
    std::map<int, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < outcome.fetches.size(); ++i) {
        const ConnectionRecord* connection = AnsweringConnection(outcome, outcome.fetches[i]);
        // kNoConnectionGroup is the largest int, so that group sorts after every connection id in
        // the ordered map.
        groups[connection ? connection->id : kNoConnectionGroup].push_back(i);
    }
    std::string html = "<ol class=\"waterfall\">" + AxisHtml(axis, style.decimalSeparator);
    for (const auto& [id, members] : groups) {
        // Every member of a group has the same answering connection, so the first one gives the
        // heading.
        html += ConnectionHeading(AnsweringConnection(outcome, outcome.fetches[members.front()]), style);
        for (std::size_t i : members) {
            const FetchRecord& fetch = outcome.fetches[i];
            // The k- class carries the fetch's kind, which colours its phases.
            std::string classes = std::string("fetch k-") + PartName(PartOf(fetch));
            if (fetch.error)
                classes += " failed";
            if (fetch.cut)
                classes += " cut";
            const std::string url = HtmlBytes(fetch.url, style.converter);
            // The escaped URL is used both as tooltip and as text; a status of 0 is shown as a
            // dash.
            html += "<li class=\"" + classes + "\"><span class=\"what\"><span class=\"status\">" +
                    (fetch.status ? std::to_string(fetch.status) : "—") + "</span> <span class=\"url\" title=\"" + url +
                    "\">" + url + "</span> " + Marks(fetch) + "<span class=\"figures\">" +
                    std::to_string(fetch.sent + fetch.received) + " Bytes";
            // fetchCharges is indexed by fetch position, so it must follow outcome.fetches' order.
            if (charges)
                html += " · " + FormatAmount(breakdown.fetchCharges[i], style.decimalSeparator) + texts::kYen;
            html += "</span></span>" + drawer.Bar(phases[i]) + "</li>";
        }
    }
    return html + "</ol>";
}

std::string WaterfallLegendHtml()
{
    std::string html = "<ul class=\"legend\">";
    for (const Phase& phase : kPhases) {
        html += "<li><svg class=\"swatch\" viewBox=\"0 0 10 10\" aria-hidden=\"true\"><rect class=\"p-" +
                std::string(phase.name) + "\" width=\"10\" height=\"10\"/></svg>" + phase.label + "</li>";
    }
    // Covers every ChargePart but the last, each as the same p-receive rect inside that kind's k-
    // class, like a fetch row.
    for (std::size_t part = 0; part + 1 < kChargeParts; ++part) {
        const auto kind = static_cast<ChargePart>(part);
        html += "<li class=\"k-" + std::string(PartName(kind)) +
                "\"><svg class=\"swatch\" viewBox=\"0 0 10 10\" aria-hidden=\"true\"><rect class=\"p-receive\" "
                "width=\"10\" height=\"10\"/></svg>" +
                PartLabel(kind) + "</li>";
    }
    return html + "</ul>";
}

}  // namespace kurvane
