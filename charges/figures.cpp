/*
 * Fills one Figures from sent and received bytes and a tariff: the total is billed as whole
 * packets rounded up, and both amounts are formatted here once, with the caller's separator.
 */
#include "charges/figures.h"

namespace kurvane {

Figures ComputeFigures(std::int64_t sent, std::int64_t received, const Tariff& tariff,
                       std::string_view decimalSeparator)
{
    Figures figures;
    figures.sent = sent;
    figures.received = received;
    figures.total = sent + received;
    figures.packets = PacketCount(figures.total, tariff.packetSize);
    figures.kilobytes = KiloBytes(figures.total);
    figures.charge = PacketCharge(figures.packets, tariff.packetPrice);
    figures.kilobytesText = FormatAmount(figures.kilobytes, decimalSeparator);
    figures.chargeText = FormatAmount(figures.charge, decimalSeparator);
    return figures;
}

}  // namespace kurvane
