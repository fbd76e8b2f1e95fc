// What both windows share in looks: the stand-ins for the Japanese system fonts,
// centring on the primary screen, and the line breaks of the program's texts.
#pragma once

#include <string_view>

#include <QFont>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;

namespace kurvane::gui {

// The faces the windows' texts are laid out for, each followed by its stand-ins in the
// order they are tried: the Windows name, the IPA gothic of fonts-ipafont-gothic, then
// the gothic fontconfig picks for Japanese text. Each family is named once.
QStringList GothicFamilies();  // fixed-pitch: the windows and their controls
QStringList PGothicFamilies();  // proportional: the address label and the editor
QFont GothicFont(int pixelSize);  // pixelSize is the character height
QFont PGothicFont(int pixelSize);

// The font with its letter spacing narrowed just enough for text to fit width pixels, so
// that a stand-in wider than the design's face keeps every character in view; the font
// unchanged when the text fits.
QFont FittedFont(QFont font, const QString& text, qreal width);
// Fits a label's, button's or check box's text into the room the control draws it in.
void FitText(QWidget& control);

// Puts family ahead of the control's own stand-ins, as on a machine where it is the
// first one installed, and fits the control's text again.
void PreferFamily(QWidget& control, const QString& family);

// Top-left corner that centres a window of outer size window on screen: the
// halves are whole numbers cut toward zero, also when the window is larger.
QPoint CentredOrigin(const QRect& screen, const QSize& window);

// The window's size with its frame: the frame the window manager drew once it is
// known, before that the client size plus the margins the platform reports.
QSize OuterSize(const QWidget& window);

// Centres a window on the primary screen by its outer size. The frame is known only
// once the window manager has framed the shown window, so the window is centred again
// when its outer size changes; a window the user moved keeps its size and stays put.
class ScreenCentring : public QObject {
public:
    explicit ScreenCentring(QWidget& window);

    void Centre();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    QSize centredSize_;  // outer size at the last centring; invalid until the first
};

// CR LF and lone CR become the line feed Qt's text widgets break lines at.
QString WithLineBreaks(const QString& text);

// One of the program's own texts (UTF-8, CR LF line ends) as the windows show it.
QString CoreText(std::string_view utf8);

}  // namespace kurvane::gui
