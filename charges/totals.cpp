/*
 * Accumulates bytes across measurements and prices the sums only when asked, through
 * ComputeFigures. Packets are therefore rounded up once over the summed total, not once per
 * measurement. The panel builders turn priced figures, or zeros, into the status bar's three
 * strings.
 */
#include "charges/totals.h"

#include "resources/texts.h"

namespace kurvane {

void RunningTotals::Add(std::int64_t sent, std::int64_t received)
{
    totalSent_ += sent;
    totalReceived_ += received;
}

void RunningTotals::Reset()
{
    totalReceived_ = 0;
    totalSent_ = 0;
}

Figures RunningTotals::Priced(const Tariff& tariff, std::string_view decimalSeparator) const
{
    return ComputeFigures(totalSent_, totalReceived_, tariff, decimalSeparator);
}

TotalsTexts PanelTexts(const Figures& totals)
{
    return {texts::kPanelSent + std::to_string(totals.sent) + texts::kPanelBytes,
            texts::kPanelReceived + std::to_string(totals.received) + texts::kPanelBytes,
            texts::kPanelCharge + totals.chargeText + texts::kYen};
}

// This gives the same strings as PanelTexts on zero figures, because FormatAmount of zero is "0",
// but it needs no tariff.
TotalsTexts ZeroPanelTexts()
{
    return {std::string(texts::kPanelSent) + "0" + texts::kPanelBytes,
            std::string(texts::kPanelReceived) + "0" + texts::kPanelBytes,
            std::string(texts::kPanelCharge) + "0" + texts::kYen};
}

}  // namespace kurvane
