/*
 * Renders a Figures as the report text, taking every byte figure and both formatted amounts from
 * it and adding only the GIF count. Each line is a label from resources/texts.h plus a value,
 * joined by CR LF, with an empty line after the GIF count and after the third note.
 */
#include "charges/report.h"

#include "resources/texts.h"

namespace kurvane {

namespace {

std::string Line(const char* label, std::int64_t count, const char* unit = "")
{
    return std::string(label) + std::to_string(count) + unit;
}

}  // namespace

std::string BuildReport(const Figures& figures, std::int32_t gifCount)
{
    const std::string crlf = "\r\n";
    std::string report;
    report += Line(texts::kReportSent, figures.sent, " Bytes") + crlf;
    report += Line(texts::kReportReceived, figures.received, " Bytes") + crlf;
    // The kilobyte text comes already formatted, so no arithmetic happens here.
    report += Line(texts::kReportTotal, figures.total, " Bytes (") + figures.kilobytesText + " KBytes)" + crlf;
    report += Line(texts::kReportGifCount, gifCount) + crlf + crlf;
    report += Line(texts::kReportPackets, figures.packets) + crlf;
    report += texts::kReportCharge + figures.chargeText + texts::kYen + crlf;
    report += std::string(texts::kReportNote1) + crlf + texts::kReportNote2 + crlf + texts::kReportNote3 + crlf + crlf;
    report += std::string(texts::kReportNote4) + crlf + texts::kReportNote5;
    return report;
}

}  // namespace kurvane
