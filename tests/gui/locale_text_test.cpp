// The conversion between the locale's bytes and the widgets' Unicode.
#include "ui/locale_text.h"

#include <gtest/gtest.h>

namespace kurvane::gui {
namespace {

TEST(ConverterFor, PicksCp932ForShiftJisAndUtf8ForPlainAscii)
{
    const struct {
        const char* codeset;
        const char* converter;
    } cases[] = {
        {"UTF-8", "UTF-8"},     {"utf8", "UTF-8"},          {"ANSI_X3.4-1968", "UTF-8"}, {"", "UTF-8"},
        {"SHIFT_JIS", "CP932"}, {"Shift-JIS", "CP932"},     {"SJIS", "CP932"},           {"WINDOWS-31J", "CP932"},
        {"EUC-JP", "EUC-JP"},   {"NO-SUCH-SET-9", "UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codeset);
        EXPECT_EQ(ConverterFor(c.codeset), c.converter);
    }
}

TEST(LocaleText, ShiftJisUsesTheWindowsMapping)
{
    const LocaleText sjis("SHIFT_JIS");
    // The backslash byte stays a backslash, 0x8160 is the full-width tilde, and
    // 0x87 0x40 (circled one) exists only in the Windows table.
    const std::string bytes = "C:\\\x95\x5C\x81\x60\x87\x40";
    const QString text = sjis.ToUnicode(bytes);
    EXPECT_EQ(text, QString::fromUtf8("C:\\表～①"));
    EXPECT_EQ(sjis.FromUnicode(text), bytes);
}

TEST(LocaleText, OtherCodeSetsRoundTrip)
{
    const LocaleText euc("EUC-JP");
    EXPECT_EQ(euc.FromUnicode(QString::fromUtf8("日本語")), "\xC6\xFC\xCB\xDC\xB8\xEC");
    EXPECT_EQ(euc.ToUnicode("\xC6\xFC\xCB\xDC\xB8\xEC"), QString::fromUtf8("日本語"));
    const LocaleText utf8("UTF-8");
    EXPECT_EQ(utf8.FromUnicode(QString::fromUtf8("日本語")), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
}

TEST(LocaleText, CharactersTheCodeSetLacksBecomeAQuestionMark)
{
    const LocaleText sjis("SHIFT_JIS");
    // An emoji has no Shift-JIS form: one "?" for the whole character.
    EXPECT_EQ(sjis.FromUnicode(QString::fromUtf8("a\U0001F600b")), "a?b");
}

// Bytes that do not decode are not lost: unchanged text converts back to the very same bytes.
TEST(LocaleText, BytesThatDoNotDecodeComeBackUnchanged)
{
    const struct {
        const char* name;
        const char* codeset;
        std::string bytes;
        const char* decodable;  // what the text shows apart from the kept bytes
    } cases[] = {
        {"Latin-1 e acute", "UTF-8", "caf\xE9 au lait", "caf au lait"},
        {"overlong slash", "UTF-8",
         "a\xC0\xAF"
         "b",
         "ab"},
        {"encoded surrogate", "UTF-8",
         "a\xED\xA0\x80"
         "b",
         "ab"},
        {"beyond U+10FFFF", "UTF-8",
         "a\xF4\x90\x80\x80"
         "b",
         "ab"},
        {"cut off at the end", "UTF-8", "\xE6\x97\xA5\xE6\x97", "日"},
        {"stray bytes", "UTF-8", "\xFF\xFE\x80", ""},
        {"a real U+FFFD stays one", "UTF-8", "\xEF\xBF\xBD\xE9", "\uFFFD"},
        {"lone lead byte, then a blank", "SHIFT_JIS", "a\x81 b", "a b"},
        {"lone lead byte at the end", "SHIFT_JIS", "\x95\x5C\x95", "表"},
        {"user-defined area", "SHIFT_JIS", "\xF0\x40\x81", "\uE000"},
        {"EUC-JP cut off", "EUC-JP", "\xC6\xFC\xC6", "日"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LocaleText locale(c.codeset);
        const QString text = locale.ToUnicode(c.bytes);
        EXPECT_EQ(locale.FromUnicode(text), c.bytes);
        QString shown = text;
        shown.removeIf([](QChar ch) { return ch.unicode() >= 0xDC00 && ch.unicode() <= 0xDCFF; });
        EXPECT_EQ(shown, QString::fromUtf8(c.decodable));
    }
}

TEST(LocaleText, CharactersOutsideTheBasicPlaneAreNotTakenForKeptBytes)
{
    // U+1F400's low surrogate is U+DC00, the kept byte 0x00's stand-in when alone.
    const QString rat = QString::fromUtf8("\xF0\x9F\x90\x80");
    EXPECT_EQ(LocaleText("UTF-8").FromUnicode(rat), "\xF0\x9F\x90\x80");
    EXPECT_EQ(LocaleText("UTF-8").ToUnicode("\xF0\x9F\x90\x80"), rat);
}

}  // namespace
}  // namespace kurvane::gui
