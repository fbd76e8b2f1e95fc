#include "ui/locale_text.h"

#include <clocale>

#include <QByteArray>
#include <QStringView>

#include "base/charset.h"

namespace kurvane::gui {

namespace {

// A byte that does not decode stands in the text as a lone low surrogate U+DC00 + byte.
// No decoding ever yields one, so a text shown and saved unchanged gives back its very bytes.
constexpr char16_t kEscapeFirst = 0xDC00;
constexpr char16_t kEscapeLast = 0xDCFF;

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
    TextBuilder text;
    if (DecodeEach(
            bytes, codeset_, [&](std::string_view utf8) { text.AddUtf8(utf8); },
            [&](unsigned char byte) { text.AddUndecodable(byte); }))
        return text.Take();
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
