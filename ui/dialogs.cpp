/*
 * Builds the application's Qt message boxes and shows them modally for QtDialogs. MakeMessageBox
 * picks the caption, icon and buttons from the box kind and sets the text with line breaks added.
 * Show parents the box to the active window, runs exec and returns the button code. Only warning
 * boxes ask Yes or No, with Escape meaning No, and ConfirmWarning turns that answer into a bool.
 */
#include "ui/dialogs.h"

#include <QAbstractButton>
#include <QApplication>

#include "ui/window_look.h"
#include "resources/texts.h"

namespace kurvane::gui {

namespace {

// Only information and warning boxes get a caption of their own; plain and error boxes fall
// through to the application title.
QString CaptionOf(BoxKind kind)
{
    switch (kind) {
    case BoxKind::Information:
        return QString::fromUtf8(texts::kInformationCaption);
    case BoxKind::Warning:
        return QString::fromUtf8(texts::kWarningCaption);
    case BoxKind::Plain:
    case BoxKind::Error:
        break;
    }
    return QString::fromUtf8(texts::kAppTitle);
}

QMessageBox::Icon IconOf(BoxKind kind)
{
    switch (kind) {
    case BoxKind::Information:
        return QMessageBox::Information;
    case BoxKind::Warning:
        return QMessageBox::Warning;
    case BoxKind::Error:
        return QMessageBox::Critical;
    case BoxKind::Plain:
        break;
    }
    return QMessageBox::NoIcon;
}

// Button texts are set after setStandardButtons, because button() finds only buttons that already
// exist in the box.
void AddButtons(QMessageBox& box, BoxKind kind)
{
    if (kind != BoxKind::Warning) {
        box.setStandardButtons(QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(QString::fromUtf8(texts::kOkButton));
        box.setDefaultButton(QMessageBox::Ok);
        return;
    }
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QString::fromUtf8(texts::kYesButton));
    box.button(QMessageBox::No)->setText(QString::fromUtf8(texts::kNoButton));
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
}

// The box is owned by the unique_ptr and destroyed when Show returns, after exec has given back
// the code of the pressed button.
int Show(BoxKind kind, const QString& text)
{
    const std::unique_ptr<QMessageBox> box = MakeMessageBox(kind, text, QApplication::activeWindow());
    return box->exec();
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(BoxKind kind, const QString& text, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(CaptionOf(kind));
    box->setIcon(IconOf(kind));
    // Plain text, so markup-like characters in a message are shown as typed.
    box->setTextFormat(Qt::PlainText);
    box->setText(WithLineBreaks(text));
    AddButtons(*box, kind);
    return box;
}

void QtDialogs::Beep() { QApplication::beep(); }

void QtDialogs::ShowMessage(const QString& text) { Show(BoxKind::Plain, text); }

void QtDialogs::ShowInformation(const QString& text) { Show(BoxKind::Information, text); }

bool QtDialogs::ConfirmWarning(const QString& text) { return Show(BoxKind::Warning, text) == QMessageBox::Yes; }

void QtDialogs::ShowError(const QString& text) { Show(BoxKind::Error, text); }

}  // namespace kurvane::gui
