// The running totals the status bar shows: bytes of every added measurement since
// start-up or the last reset, priced with the latest measurement's tariff.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "charges/figures.h"

namespace kurvane {

// The three panel texts: bytes sent, bytes received, and the charge for both.
struct TotalsTexts {
    std::string sent;
    std::string received;
    std::string charge;
};

class RunningTotals {
public:
    void Add(std::int64_t sent, std::int64_t received);
    void Reset();

    std::int64_t TotalSent() const { return totalSent_; }
    std::int64_t TotalReceived() const { return totalReceived_; }

    // Packets and charge are worked out from the summed bytes each time.
    Figures Priced(const Tariff& tariff, std::string_view decimalSeparator) const;

private:
    std::int64_t totalSent_ = 0;
    std::int64_t totalReceived_ = 0;
};

TotalsTexts PanelTexts(const Figures& totals);

// Before any measurement has been added, and after a reset.
TotalsTexts ZeroPanelTexts();

}  // namespace kurvane
