/*
 * Helpers for how the windows look: font family lists that join fixed names with fontconfig's
 * choices, letter spacing narrowed so a control's text fits, centring on the primary screen, and
 * line-end conversion. FitText measures a control's room and calls FittedFont, and PreferFamily
 * reorders the families and then calls FitText. ScreenCentring is a child object of its window and
 * watches that window's events; it does nothing until Centre has been called once, because only
 * Centre records a size to compare against.
 */
#include "ui/window_look.h"

#include <fontconfig/fontconfig.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <QWindow>

#include "resources/texts.h"

namespace kurvane::gui {

namespace {

constexpr qreal kSpacingStepPixels = 0.25;

// The family fontconfig would draw Japanese text of this generic kind in, or nothing.
QString FontconfigChoice(const char* pattern)
{
    // The parsed and matched patterns belong to the caller and are destroyed before returning; the
    // family name points into match, so it is copied into a QString first.
    FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (wanted == nullptr)
        return {};
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, wanted, &result);
    QString family;
    FcChar8* name = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
        family = QString::fromUtf8(reinterpret_cast<const char*>(name));
    if (match != nullptr)
        FcPatternDestroy(match);
    FcPatternDestroy(wanted);
    return family;
}

// Keeps each family's first position and drops empty strings, so a fontconfig lookup that found
// nothing leaves no entry.
QStringList WithoutRepeats(const QStringList& families)
{
    QStringList once;
    for (const QString& family : families)
        if (!family.isEmpty() && !once.contains(family))
            once << family;
    return once;
}

QFont FontOf(const QStringList& families, QFont::StyleHint hint, int pixelSize)
{
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(hint);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace

QStringList GothicFamilies()
{
    return WithoutRepeats({QString::fromUtf8(texts::kGothicFont), "MS Gothic", "IPAGothic",
                           FontconfigChoice("monospace:lang=ja"), FontconfigChoice("sans-serif:lang=ja")});
}

QStringList PGothicFamilies()
{
    return WithoutRepeats(
        {QString::fromUtf8(texts::kPGothicFont), "MS PGothic", "IPAPGothic", FontconfigChoice("sans-serif:lang=ja")});
}

QFont GothicFont(int pixelSize) { return FontOf(GothicFamilies(), QFont::TypeWriter, pixelSize); }

QFont PGothicFont(int pixelSize) { return FontOf(PGothicFamilies(), QFont::SansSerif, pixelSize); }

QFont FittedFont(QFont font, const QString& text, qreal width)
{
    // Spacing is reset first so a font that was already fitted is measured at its natural width
    // again, as PreferFamily needs after a family change.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    const qreal natural = QFontMetricsF(font).horizontalAdvance(text);
    if (natural <= width || text.isEmpty())
        return font;
    // An even share of the excess per character, then a little more where the glyph
    // positions round up, down to half a character's height at the most.
    qreal spacing = (width - natural) / text.size();
    // Example: natural 110 px, width 100, five characters gives -2 px; if rounding still
    // overflows, the loop tries -2.25, -2.5 and so on, stopping once it reaches half the pixel
    // size (-6 for a 12 px font), even if the text still overflows.
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    const qreal tightest = -font.pixelSize() / 2.0;
    while (QFontMetricsF(font).horizontalAdvance(text) > width && spacing > tightest) {
        spacing -= kSpacingStepPixels;
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    }
    return font;
}

void FitText(QWidget& control)
{
    QString text;
    // Labels use their contents rectangle; for buttons and check boxes the style's contents
    // rectangle is used instead, which leaves out the check indicator. Other widgets are left
    // unchanged.
    QRect room = control.contentsRect();
    if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
        text = button->text();
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        const bool isCheckBox = qobject_cast<const QCheckBox*>(button) != nullptr;
        room = control.style()->subElementRect(isCheckBox ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents,
                                               &option, button);
    } else {
        return;
    }
    control.setFont(FittedFont(control.font(), text, room.width()));
}

void PreferFamily(QWidget& control, const QString& family)
{
    QFont font = control.font();
    // The preferred family goes first and any earlier copy of it is dropped, so each family is
    // still named once.
    font.setFamilies(WithoutRepeats(QStringList{family} + font.families()));
    control.setFont(font);
    FitText(control);
}

QPoint CentredOrigin(const QRect& screen, const QSize& window)
{
    // C++ division truncates toward zero, as the placement has always done.
    return {screen.left() + (screen.width() - window.width()) / 2,
            screen.top() + (screen.height() - window.height()) / 2};
}

QSize OuterSize(const QWidget& window)
{
    const QSize framed = window.frameGeometry().size();
    // Until the window manager has framed the window, the frame geometry equals the client size,
    // so the platform's reported margins are added instead.
    if (framed != window.size())
        return framed;
    const QWindow* handle = window.windowHandle();
    return handle == nullptr ? window.size() : window.size().grownBy(handle->frameMargins());
}

// Parenting to the window deletes the filter with it, so window_ stays valid for as long as the
// filter exists.
ScreenCentring::ScreenCentring(QWidget& window) : QObject(&window), window_(window)
{
    window_.installEventFilter(this);
}

void ScreenCentring::Centre()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // The size is recorded so the filter can tell when a frame arrives and changes the outer size.
    centredSize_ = OuterSize(window_);
    window_.move(CentredOrigin(screen->geometry(), centredSize_));
}

bool ScreenCentring::eventFilter(QObject* watched, QEvent* event)
{
    // The window manager's frame shows up as a move of the client area, after the show
    // and around the first activation.
    const QEvent::Type type = event->type();
    const bool mayBeFramed = type == QEvent::Show || type == QEvent::Move || type == QEvent::WindowActivate;
    // A user's move keeps the outer size, so it does not trigger a new centring.
    if (watched == &window_ && mayBeFramed && centredSize_.isValid() && OuterSize(window_) != centredSize_)
        Centre();
    // Events are always passed on and never consumed here.
    return QObject::eventFilter(watched, event);
}

QString WithLineBreaks(const QString& text)
{
    QString result = text;
    // CR LF must go first; otherwise each pair would become two line feeds.
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

QString CoreText(std::string_view utf8)
{
    return WithLineBreaks(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

}  // namespace kurvane::gui
