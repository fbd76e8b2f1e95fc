// Where a page's charge goes. The charge is for the page's bytes as a whole
// (its packets, rounded up once), so each fetch, and each connection's
// overhead, is given the part of it that its bytes are of the page's: parts in
// ten-thousandths of a yen that add up exactly to the charge.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "charges/arithmetic.h"
#include "measurement/run_outcome.h"

namespace kurvane {

// What the bytes were for. A frame is a document that another document named:
// the kind model has no kind of its own for it, but it is a document with a referrer.
enum class ChargePart { Document, Stylesheet, Script, Font, Image, Frame, Other, Overhead };
inline constexpr std::size_t kChargeParts = 8;

ChargePart PartOf(const FetchRecord& fetch);
ChargePart PartOfKind(RequisiteKind kind);
// A kind in the reports' Japanese words ("文書" ... "その他"): the text report's
// kind lines and the HTML report; JSON and HAR keep KindName's English.
const char* KindLabel(RequisiteKind kind);
// Japanese, for the HTML report: "文書" ... "接続のオーバーヘッド".
const char* PartLabel(ChargePart part);
// English, for class names: "document" ... "frame", "other", "overhead".
const char* PartName(ChargePart part);

// Amounts in proportion to the weights, adding up to total exactly: each gets
// its quotient rounded down, and what is left goes a ten-thousandth at a time to
// the largest remainders (the earlier one first when equal). All zero when the
// weights are.
std::vector<Amount> Apportion(Amount total, const std::vector<std::int64_t>& weights);

struct ChargeSlice {
    std::string name;  // an origin ("https://host"), or empty for a part
    std::int64_t bytes = 0;  // sent and received
    Amount charge{};
    int fetches = 0;
};

struct ChargeBreakdown {
    std::vector<Amount> fetchCharges;  // one per fetch of the outcome
    std::vector<Amount> overheadCharges;  // one per connection of the outcome
    std::array<ChargeSlice, kChargeParts> parts;  // by ChargePart
    std::vector<ChargeSlice> origins;  // overheads with their connection's origin; most yen first
};

ChargeBreakdown BreakDown(const RunOutcome& outcome, Amount charge);

// The connection that answered the fetch (its last share's); null when it had none.
const ConnectionRecord* AnsweringConnection(const RunOutcome& outcome, const FetchRecord& fetch);

// "scheme://host[:port]" of a URL or of a connection's origin, the scheme's own port left out.
std::string OriginOf(const std::string& url);

}  // namespace kurvane
