// The figures every front end renders, the report text and the status bar's totals.
#include <gtest/gtest.h>

#include "charges/figures.h"
#include "charges/report.h"
#include "charges/totals.h"

namespace kurvane {
namespace {

// Tariff for every test here; by the worked numbers below, 128 bytes make one packet and each
// packet costs 0.3.
constexpr Tariff kDefaultTariff{128, 0.3};

TEST(Figures, AreComputedOnceFromTheBytesAndTheTariff)
{
    // 1536 bytes in all make 1536 / 128 = 12 packets, and 12 × 0.3 = 3.6; the last argument is the
    // decimal separator, so both texts carry a comma.
    const Figures f = ComputeFigures(120, 1416, kDefaultTariff, ",");
    EXPECT_EQ(f.sent, 120);
    EXPECT_EQ(f.received, 1416);
    EXPECT_EQ(f.total, 1536);
    EXPECT_EQ(f.packets, 12);
    EXPECT_EQ(f.kilobytes, KiloBytes(1536));
    EXPECT_EQ(f.charge, PacketCharge(12, 0.3));
    EXPECT_EQ(f.kilobytesText, "1,5");
    EXPECT_EQ(f.chargeText, "3,6");
}

TEST(Report, OfTheWorkedExample)
{
    // Lines are joined by CR LF with none after the last, and the figures use the "." separator
    // passed to ComputeFigures below.
    const std::string expected = "総送信バイト数：120 Bytes\r\n"
                                 "総受信バイト数：1416 Bytes\r\n"
                                 "総送受信バイト数：1536 Bytes (1.5 KBytes)\r\n"
                                 "GIF画像数：0\r\n"
                                 "\r\n"
                                 "パケット数：12\r\n"
                                 "利用料金：3.6円\r\n"
                                 "※ここではひとつのホームページごとにパケット数を計算し\r\n"
                                 "　ていますが、実際には月ごとに計算されます。\r\n"
                                 "　したがって、実際より高く表示されることがあります。\r\n"
                                 "\r\n"
                                 "正確さを求めるのではなく、あくまでも目安としてお使いく\r\n"
                                 "ださい。";
    // The second argument of BuildReport is the GIF image count, shown on a line of its own.
    EXPECT_EQ(BuildReport(ComputeFigures(120, 1416, kDefaultTariff, "."), 0), expected);
}

TEST(Report, BeyondFourGigabytes)
{
    // 5 GiB plus 7 bytes, past what 32 bits can hold.
    const std::int64_t received = (std::int64_t{5} << 30) + 7;
    const std::string report = BuildReport(ComputeFigures(47, received, kDefaultTariff, "."), 2);
    EXPECT_NE(report.find("総受信バイト数：5368709127 Bytes\r\n"), std::string::npos);
    // 5368709174 / 1024 = 5242880.0527…, written with two decimals.
    EXPECT_NE(report.find("総送受信バイト数：5368709174 Bytes (5242880.05 KBytes)\r\n"), std::string::npos);
    EXPECT_NE(report.find("GIF画像数：2\r\n"), std::string::npos);
    // 5368709174 = 41943040 × 128 + 54, and the 54 bytes left over count as one more packet.
    EXPECT_NE(report.find("パケット数：41943041\r\n"), std::string::npos);
    EXPECT_NE(report.find("利用料金：12582912.3円\r\n"), std::string::npos);
}

TEST(Totals, PanelsPriceTheSummedBytesWithTheLatestTariff)
{
    RunningTotals totals;
    const TotalsTexts zero = ZeroPanelTexts();
    EXPECT_EQ(zero.sent, "送信： 0Bytes");
    EXPECT_EQ(zero.received, "受信： 0Bytes");
    EXPECT_EQ(zero.charge, "利用料金： 0円");
    totals.Add(300, 1000);
    // 1300 bytes are 10 packets and 20 bytes over, so 11 packets, and 11 × 0.3 = 3.3.
    TotalsTexts panels = PanelTexts(totals.Priced(kDefaultTariff, "."));
    EXPECT_EQ(panels.sent, "送信： 300Bytes");
    EXPECT_EQ(panels.received, "受信： 1000Bytes");
    EXPECT_EQ(panels.charge, "利用料金： 3.3円");
    // The panels price the summed 2600 bytes at once: 20 full packets and 40 bytes over, so 21.
    totals.Add(300, 1000);
    EXPECT_EQ(PanelTexts(totals.Priced(kDefaultTariff, ".")).charge, "利用料金： 6.3円");  // 21 packets, not 22
    EXPECT_EQ(PanelTexts(totals.Priced({1, 0.5}, ".")).charge, "利用料金： 1300円");  // all bytes re-priced
    // After Reset the panels read exactly as the ZeroPanelTexts do.
    totals.Reset();
    panels = PanelTexts(totals.Priced(kDefaultTariff, "."));
    EXPECT_EQ(panels.sent, zero.sent);
    EXPECT_EQ(panels.received, zero.received);
    EXPECT_EQ(panels.charge, zero.charge);
}

}  // namespace
}  // namespace kurvane
