/*
 * Splits a page's charge over its fetches and its connections' overhead in proportion to their
 * bytes, then sums the shares by part and by origin. BreakDown builds one weight list, fetches
 * first and connections after, apportions the charge over it, and splits the amounts back at the
 * fetch count. The same index then lines up weights, amounts and records.
 */
#include "cli/charge_breakdown.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "resources/texts.h"

namespace kurvane {

namespace {

// The table is indexed by ChargePart's value, so its rows must follow the enum's order.
struct PartText {
    const char* label;
    const char* name;
};

constexpr PartText kPartTexts[kChargeParts] = {
    {texts::kKindDocument, "document"}, {texts::kKindStylesheet, "stylesheet"}, {texts::kKindScript, "script"},
    {texts::kKindFont, "font"},         {texts::kKindImage, "image"},           {texts::kKindFrame, "frame"},
    {texts::kKindOther, "other"},       {texts::kKindOverhead, "overhead"},
};

// Fetches pass 1 and connection overhead passes 0, so overhead adds bytes and yen to a slice
// without counting as a fetch.
void Add(ChargeSlice& slice, std::int64_t bytes, Amount charge, int fetches)
{
    slice.bytes += bytes;
    slice.charge += charge;
    slice.fetches += fetches;
}

}  // namespace

// This searches the connections linearly for the id of the fetch's last share.
const ConnectionRecord* AnsweringConnection(const RunOutcome& outcome, const FetchRecord& fetch)
{
    if (fetch.shares.empty())
        return nullptr;
    for (const ConnectionRecord& connection : outcome.connections) {
        if (connection.id == fetch.shares.back().connection)
            return &connection;
    }
    return nullptr;
}

ChargePart PartOf(const FetchRecord& fetch)
{
    // A document with a referrer was named by another document, so it is billed as a frame.
    if (fetch.kind == RequisiteKind::Document && !fetch.referrer.empty())
        return ChargePart::Frame;
    return PartOfKind(fetch.kind);
}

ChargePart PartOfKind(RequisiteKind kind)
{
    switch (kind) {
    case RequisiteKind::Document:
        return ChargePart::Document;
    case RequisiteKind::Stylesheet:
        return ChargePart::Stylesheet;
    case RequisiteKind::Script:
        return ChargePart::Script;
    case RequisiteKind::Font:
        return ChargePart::Font;
    case RequisiteKind::Image:
        return ChargePart::Image;
    case RequisiteKind::Other:
        break;
    }
    return ChargePart::Other;
}

const char* KindLabel(RequisiteKind kind) { return PartLabel(PartOfKind(kind)); }

const char* PartLabel(ChargePart part) { return kPartTexts[static_cast<std::size_t>(part)].label; }
const char* PartName(ChargePart part) { return kPartTexts[static_cast<std::size_t>(part)].name; }

std::vector<Amount> Apportion(Amount total, const std::vector<std::int64_t>& weights)
{
    std::vector<Amount> amounts(weights.size(), Amount(0));
    const Amount sum = std::accumulate(weights.begin(), weights.end(), Amount(0),
                                       [](Amount a, std::int64_t w) { return a + Amount(w); });
    if (sum <= Amount(0))
        return amounts;
    std::vector<Amount> remainders(weights.size(), Amount(0));
    Amount given = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // Amount is 128 bits, so charge times bytes fits. Example: total 10 over weights 1, 1, 1
        // gives sum 3 and quotients 3, 3, 3, each with remainder 1. The stable sort keeps the tie
        // in index order, so the first weight takes the leftover unit: 4, 3, 3.
        const Amount product = total * Amount(weights[i]);
        amounts[i] = product / sum;
        remainders[i] = product % sum;
        given += amounts[i];
    }
    std::vector<std::size_t> order(weights.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
    // With a non-negative total and weights, the leftover equals the remainders' sum divided by
    // sum. It is therefore fewer than the entries, so one unit each to the top entries hands all
    // of it out.
    for (std::size_t i = 0; given < total && i < order.size(); ++i, given += Amount(1))
        amounts[order[i]] += Amount(1);
    return amounts;
}

std::string OriginOf(const std::string& url)
{
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return url;
    const std::size_t end = url.find('/', schemeEnd + 3);
    std::string origin = url.substr(0, end);
    const std::string scheme = url.substr(0, schemeEnd);
    const std::string ownPort = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
    if (!ownPort.empty() && origin.ends_with(ownPort))
        origin.resize(origin.size() - ownPort.size());
    return origin;
}

ChargeBreakdown BreakDown(const RunOutcome& outcome, Amount charge)
{
    std::vector<std::int64_t> weights;
    for (const FetchRecord& fetch : outcome.fetches)
        weights.push_back(fetch.sent + fetch.received);
    for (const ConnectionRecord& connection : outcome.connections)
        weights.push_back(connection.overhead.sent + connection.overhead.received);
    std::vector<Amount> amounts = Apportion(charge, weights);

    ChargeBreakdown breakdown;
    const auto split = amounts.begin() + static_cast<std::ptrdiff_t>(outcome.fetches.size());
    breakdown.fetchCharges.assign(amounts.begin(), split);
    breakdown.overheadCharges.assign(split, amounts.end());
    std::map<std::string, ChargeSlice> origins;
    for (std::size_t i = 0; i < outcome.fetches.size(); ++i) {
        const FetchRecord& fetch = outcome.fetches[i];
        const ConnectionRecord* connection = AnsweringConnection(outcome, fetch);
        const std::string origin = OriginOf(connection ? connection->origin : fetch.url);
        Add(breakdown.parts[static_cast<std::size_t>(PartOf(fetch))], weights[i], breakdown.fetchCharges[i], 1);
        Add(origins[origin], weights[i], breakdown.fetchCharges[i], 1);
    }
    for (std::size_t i = 0; i < outcome.connections.size(); ++i) {
        const std::int64_t bytes = weights[outcome.fetches.size() + i];
        Add(breakdown.parts[static_cast<std::size_t>(ChargePart::Overhead)], bytes, breakdown.overheadCharges[i], 0);
        Add(origins[OriginOf(outcome.connections[i].origin)], bytes, breakdown.overheadCharges[i], 0);
    }
    // std::map yields origins in name order, so origins with equal charge and bytes stay in that
    // order after the stable sort.
    for (auto& [name, slice] : origins) {
        slice.name = name;
        breakdown.origins.push_back(slice);
    }
    std::stable_sort(breakdown.origins.begin(), breakdown.origins.end(),
                     [](const ChargeSlice& a, const ChargeSlice& b) {
                         return a.charge != b.charge ? a.charge > b.charge : a.bytes > b.bytes;
                     });
    return breakdown;
}

}  // namespace kurvane
