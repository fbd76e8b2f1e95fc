/*
 * Turns the RunOutcome of one address into a MeasuredAddress: figures for each tariff, kept in the
 * order given, and a budget verdict judged on the first tariff's figures for a completed outcome
 * only. It also sums the fetches and bytes of each resource kind.
 */
#include "cli/measured_address.h"

namespace kurvane {

namespace {

// Compared in ten-thousandths of a yen, exactly: 3 packets at 0.1 yen cost 0.3,
// which is not over a budget of 0.3.
BudgetVerdict Judge(const Figures& figures, const Budget& budget)
{
    BudgetVerdict verdict;
    if (budget.charge && figures.charge > Amount(*budget.charge)) {
        verdict.overCharge = true;
        verdict.chargeExcess = figures.charge - Amount(*budget.charge);
    }
    // A total equal to the budget is not over it; the excess is set only when over.
    if (budget.bytes && figures.total > *budget.bytes) {
        verdict.overBytes = true;
        verdict.bytesExcess = figures.total - *budget.bytes;
    }
    return verdict;
}

}  // namespace

std::vector<KindTotal> TotalsByKind(const RunOutcome& outcome)
{
    std::vector<KindTotal> totals;
    for (RequisiteKind kind : {RequisiteKind::Document, RequisiteKind::Stylesheet, RequisiteKind::Script,
                               RequisiteKind::Font, RequisiteKind::Image, RequisiteKind::Other})
        totals.push_back({kind, 0, 0});
    for (const FetchRecord& fetch : outcome.fetches) {
        // The index is the enum's value, so this relies on the push order above matching
        // RequisiteKind's values.
        KindTotal& total = totals[static_cast<std::size_t>(fetch.kind)];
        ++total.fetches;
        total.bytes += fetch.sent + fetch.received;
    }
    return totals;
}

MeasuredAddress PriceOutcome(std::string address, RunOutcome outcome, const std::vector<NamedTariff>& tariffs,
                             const Budget& budget, const std::string& decimalSeparator)
{
    MeasuredAddress measured{std::move(address), std::move(outcome), {}, {}};
    for (const NamedTariff& named : tariffs) {
        measured.tariffs.push_back(
            {named, ComputeFigures(measured.outcome.sent, measured.outcome.received, named.tariff, decimalSeparator)});
    }
    // An incomplete outcome keeps the default verdict, not over, so it alone never leads to exit
    // 3.
    if (measured.outcome.Completed())
        measured.budget = Judge(measured.Main(), budget);
    return measured;
}

}  // namespace kurvane
