// One address as kurvane-measure measured it: the outcome and everything the
// renderers need, computed once (figures for each tariff, the budget's verdict).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "charges/figures.h"
#include "cli/options.h"
#include "measurement/run_outcome.h"

namespace kurvane {

// A tariff with the price as the user wrote it (the locale's separator), for the report.
struct NamedTariff {
    Tariff tariff;
    std::string priceText;
};

struct PricedTariff {
    NamedTariff named;
    Figures figures;  // with the locale's decimal separator in its texts
};

struct BudgetVerdict {
    bool overCharge = false;
    bool overBytes = false;
    Amount chargeExcess{};  // how much over the charge budget, when over
    std::int64_t bytesExcess = 0;

    bool Over() const { return overCharge || overBytes; }
};

// Fetches and bytes (sent and received) of one kind of resource.
struct KindTotal {
    RequisiteKind kind = RequisiteKind::Other;
    std::int64_t fetches = 0;
    std::int64_t bytes = 0;
};

// One entry per kind, in the order document, stylesheet, script, font, image, other.
std::vector<KindTotal> TotalsByKind(const RunOutcome& outcome);

struct MeasuredAddress {
    std::string address;  // as given, in the locale's character set
    RunOutcome outcome;
    std::vector<PricedTariff> tariffs;  // the first is the report's
    BudgetVerdict budget;

    const Figures& Main() const { return tariffs.front().figures; }
};

MeasuredAddress PriceOutcome(std::string address, RunOutcome outcome, const std::vector<NamedTariff>& tariffs,
                             const Budget& budget, const std::string& decimalSeparator);

}  // namespace kurvane
