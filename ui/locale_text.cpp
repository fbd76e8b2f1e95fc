#include "ui/locale_text.h"

#include <iconv.h>

#include <cerrno>
#include <clocale>

#include <QByteArray>
#include <QStringView>

#include "measure/charset.h"

namespace kurvane::gui {

namespace {

// A byte that does not decode stands in the text as a lone low surrogate U+DC00 + byte.
// No decoding ever yields one, so a text shown and saved unchanged gives back its very bytes.
constexpr char16_t kEscapeFirst = 0xDC00;
constexpr char16_t kEscapeLast = 0xDCFF;

bool IsContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return byte >= low && byte <= high;
}

// Length of the well-formed UTF-8 sequence at the start of bytes, 0 when there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t WellFormedUtf8Length(std::string_view bytes)
{
    const auto at = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0; };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return IsContinuation(at(1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return IsContinuation(at(1), low, high) && IsContinuation(at(2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return IsContinuation(at(1), low, high) && IsContinuation(at(2)) && IsContinuation(at(3)) ? 4 : 0;
    }
    return 0;
}

// Collects decoded UTF-8 and escaped bytes into one QString.
class TextBuilder {
public:
    void AddUtf8(std::string_view utf8) { pending_.append(utf8); }
    void AddUndecodable(unsigned char byte)
    {
        Flush();
        text_ += QChar(static_cast<char16_t>(kEscapeFirst + byte));
    }
    QString Take()
    {
        Flush();
        return std::move(text_);
    }

private:
    void Flush()
    {
        text_ += QString::fromUtf8(pending_.data(), static_cast<qsizetype>(pending_.size()));
        pending_.clear();
    }

    std::string pending_;
    QString text_;
};

QString FromUtf8Bytes(std::string_view bytes)
{
    TextBuilder text;
    while (!bytes.empty()) {
        const std::size_t length = WellFormedUtf8Length(bytes);
        if (length == 0) {
            text.AddUndecodable(static_cast<unsigned char>(bytes.front()));
            bytes.remove_prefix(1);
            continue;
        }
        text.AddUtf8(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return text.Take();
}

// Through iconv; false when there is no converter for the code set.
bool FromLocaleBytes(std::string_view bytes, const std::string& codeset, QString& result)
{
    const iconv_t cd = iconv_open("UTF-8", codeset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    TextBuilder text;
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char block[4096];
    while (inLeft > 0) {
        char* out = block;
        std::size_t outLeft = sizeof block;
        const std::size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
        text.AddUtf8(std::string_view(block, static_cast<std::size_t>(out - block)));
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // EILSEQ, or a sequence cut off by the end: keep the byte and go on after it.
        text.AddUndecodable(static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    result = text.Take();
    return true;
}

bool IsEscapedByte(char16_t unit) { return unit >= kEscapeFirst && unit <= kEscapeLast; }

}  // namespace

LocaleText LocaleText::FromEnvironment()
{
    std::setlocale(LC_ALL, "");
    return LocaleText(LocaleConverter());
}

LocaleText::LocaleText(const std::string& codeset) : codeset_(ConverterFor(codeset)) {}

QString LocaleText::ToUnicode(std::string_view bytes) const
{
    if (codeset_ == "UTF-8")
        return FromUtf8Bytes(bytes);
    QString text;
    if (FromLocaleBytes(bytes, codeset_, text))
        return text;
    const std::string utf8 = ToUtf8(bytes, codeset_);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string LocaleText::FromUnicode(const QString& text) const
{
    std::string bytes;
    qsizetype runStart = 0;
    const auto convertRun = [&](qsizetype end) {
        const QByteArray utf8 = QStringView(text).mid(runStart, end - runStart).toUtf8();
        bytes += FromUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), codeset_);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;  // a whole character outside the BMP, whatever its low half
            continue;
        }
        if (!IsEscapedByte(unit))
            continue;
        convertRun(i);
        bytes += static_cast<char>(unit - kEscapeFirst);
        runStart = i + 1;
    }
    convertRun(text.size());
    return bytes;
}

}  // namespace kurvane::gui
