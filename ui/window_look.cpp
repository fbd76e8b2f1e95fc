#include "ui/window_look.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include "resources/texts.h"

namespace kurvane::gui {

namespace {

QFont FontOf(const QStringList& families, QFont::StyleHint hint, int pixelSize)
{
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(hint);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace

QFont GothicFont(int pixelSize)
{
    return FontOf({QString::fromUtf8(texts::kGothicFont), "MS Gothic", "IPAGothic", "Noto Sans Mono CJK JP"},
                  QFont::TypeWriter, pixelSize);
}

QFont PGothicFont(int pixelSize)
{
    return FontOf({QString::fromUtf8(texts::kPGothicFont), "MS PGothic", "IPAPGothic", "Noto Sans CJK JP"},
                  QFont::SansSerif, pixelSize);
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
    if (framed != window.size())
        return framed;
    const QWindow* handle = window.windowHandle();
    return handle == nullptr ? window.size() : window.size().grownBy(handle->frameMargins());
}

ScreenCentring::ScreenCentring(QWidget& window) : QObject(&window), window_(window)
{
    window_.installEventFilter(this);
}

void ScreenCentring::Centre()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    centredSize_ = OuterSize(window_);
    window_.move(CentredOrigin(screen->geometry(), centredSize_));
}

bool ScreenCentring::eventFilter(QObject* watched, QEvent* event)
{
    // The window manager's frame shows up as a move of the client area, after the show
    // and around the first activation.
    const QEvent::Type type = event->type();
    const bool mayBeFramed = type == QEvent::Show || type == QEvent::Move || type == QEvent::WindowActivate;
    if (watched == &window_ && mayBeFramed && centredSize_.isValid() && OuterSize(window_) != centredSize_)
        Centre();
    return QObject::eventFilter(watched, event);
}

QString WithLineBreaks(const QString& text)
{
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

QString CoreText(std::string_view utf8)
{
    return WithLineBreaks(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

}  // namespace kurvane::gui
