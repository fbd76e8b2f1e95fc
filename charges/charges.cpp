/*
 * Builds the report text from raw byte counts, working out packets, kilobytes and charge here with
 * charges/arithmetic.h. Each line is a label from resources/texts.h followed by a figure, joined
 * by CR LF, with an empty line after the GIF count and after the third note.
 */
#include "charges/charges.h"

#include "resources/texts.h"

namespace kurvane {

namespace {

std::string Line(const char* label, std::int64_t count, const char* unit = "")
{
    return std::string(label) + std::to_string(count) + unit;
}

}  // namespace

std::string BuildReport(std::int64_t RunSent, std::int64_t RunReceived, std::int32_t GifCount, std::int32_t PacketSize,
                        double PacketPrice, std::string_view decimalSeparator)
{
    const std::int64_t total = RunSent + RunReceived;
    // Packets are taken from sent plus received together, so the rounding up happens once: 100 +
    // 29 bytes at 128 bytes a packet gives 2 packets.
    const std::int64_t packets = PacketCount(total, PacketSize);
    const std::string crlf = "\r\n";
    std::string report;
    report += Line(texts::kReportSent, RunSent, " Bytes") + crlf;
    report += Line(texts::kReportReceived, RunReceived, " Bytes") + crlf;
    report += Line(texts::kReportTotal, total, " Bytes (") + FormatAmount(KiloBytes(total), decimalSeparator) +
              " KBytes)" + crlf;
    report += Line(texts::kReportGifCount, GifCount) + crlf + crlf;
    report += Line(texts::kReportPackets, packets) + crlf;
    report +=
        texts::kReportCharge + FormatAmount(PacketCharge(packets, PacketPrice), decimalSeparator) + texts::kYen + crlf;
    report += std::string(texts::kReportNote1) + crlf + texts::kReportNote2 + crlf + texts::kReportNote3 + crlf + crlf;
    report += std::string(texts::kReportNote4) + crlf + texts::kReportNote5;
    return report;
}

}  // namespace kurvane
