#include "editor/template_editor.h"

#include <initializer_list>

#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QWindow>

#include "ui/dialogs.h"
#include "ui/object_names.h"
#include "ui/window_look.h"
#include "http/message/template_file.h"
#include "resources/icon.h"
#include "resources/texts.h"

namespace kurvane::gui {

namespace {

namespace names = template_editor_names;

constexpr int kButtonFontPixels = 12;  // buttons and check box
constexpr int kTextFontPixels = 16;

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

bool IsEnterKey(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* button = new QPushButton(Text(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    // No default button: Enter in the text area is a line break, and elsewhere it does nothing.
    button->setAutoDefault(false);
    // A focused button still takes Enter as a press, as it takes Space (the editor's filter).
    button->installEventFilter(parent);
    return button;
}

}  // namespace

TemplateEditor::TemplateEditor(QWidget& mainWindow, Dialogs& dialogs, LocaleText localeText)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      mainWindow_(mainWindow), dialogs_(dialogs), localeText_(std::move(localeText))
{
    CreateControls();
    centring_ = new ScreenCentring(*this);
}

void TemplateEditor::CreateControls()
{
    setObjectName(QString::fromLatin1(names::kWindow));
    setWindowTitle(Text(texts::kTemplateEditorCaption));
    setWindowIcon(ProgramIcon());
    setFont(PGothicFont(kButtonFontPixels));
    setFixedSize(kTemplateEditorWidth, kTemplateEditorHeight);

    templateText_ = new QPlainTextEdit(this);
    templateText_->setObjectName(QString::fromLatin1(names::kTemplateText));
    templateText_->setGeometry(0, 0, kTemplateEditorWidth, 129);
    templateText_->setFont(PGothicFont(kTextFontPixels));
    templateText_->setLineWrapMode(QPlainTextEdit::NoWrap);
    templateText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    templateText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    templateText_->setTabChangesFocus(true);

    saveButton_ = MakeButton(this, names::kSaveButton, texts::kSaveButton, {8, 160, 73, 22});
    cancelButton_ = MakeButton(this, names::kCancelButton, texts::kCancelButton, {104, 160, 73, 22});
    insertPathButton_ = MakeButton(this, names::kInsertPathButton, texts::kInsertUriButton, {216, 160, 137, 22});
    insertHostButton_ = MakeButton(this, names::kInsertHostButton, texts::kInsertHostButton, {368, 160, 137, 22});
    trimCheckBox_ = new QCheckBox(Text(texts::kTrimOnSave), this);
    trimCheckBox_->setObjectName(QString::fromLatin1(names::kTrimCheckBox));
    trimCheckBox_->setGeometry(264, 132, 241, 25);
    trimCheckBox_->setChecked(true);

    connect(saveButton_, &QPushButton::clicked, this, &TemplateEditor::OnSaveClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &TemplateEditor::OnCancelClicked);
    connect(insertPathButton_, &QPushButton::clicked, this, &TemplateEditor::OnInsertPathClicked);
    connect(insertHostButton_, &QPushButton::clicked, this, &TemplateEditor::OnInsertHostClicked);

    for (QWidget* control : std::initializer_list<QWidget*>{saveButton_, cancelButton_, insertPathButton_,
                                                            insertHostButton_, trimCheckBox_})
        FitText(*control);

    setTabOrder(templateText_, saveButton_);
    setTabOrder(saveButton_, cancelButton_);
    setTabOrder(cancelButton_, insertPathButton_);
    setTabOrder(insertPathButton_, insertHostButton_);
    setTabOrder(insertHostButton_, trimCheckBox_);
    templateText_->setFocus();
}

void TemplateEditor::Open()
{
    StayAboveMainWindow();
    setVisible(true);
    activateWindow();
}

void TemplateEditor::StayAboveMainWindow()
{
    // Transient for the main window, so the window manager keeps it above that one. Not a
    // child widget: disabling the main window would disable the editor along with it.
    QWindow* mainWindow = mainWindow_.window()->windowHandle();
    if (mainWindow == nullptr)
        return;
    if (windowHandle() == nullptr)
        create();
    windowHandle()->setTransientParent(mainWindow);
}

bool TemplateEditor::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && !activatedSinceShown_) {
        activatedSinceShown_ = true;
        OnOpeningActivated();
    }
    return QWidget::event(event);
}

bool TemplateEditor::eventFilter(QObject* watched, QEvent* event)
{
    // Without autoDefault a push button ignores Enter; the focused one is pressed here instead.
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button != nullptr && IsEnterKey(event)) {
        if (button->isEnabled())
            button->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TemplateEditor::hideEvent(QHideEvent* event)
{
    activatedSinceShown_ = false;
    QWidget::hideEvent(event);
}

void TemplateEditor::closeEvent(QCloseEvent* event)
{
    OnClosed();
    event->accept();
}

void TemplateEditor::OnOpeningActivated()
{
    centring_->Centre();
    LoadTemplate();
}

void TemplateEditor::LoadTemplate()
{
    std::string text;
    FileError error;
    if (!LoadTemplateText(kTemplateFileName, text, error)) {
        // The text area keeps what it held; a save then writes that.
        dialogs_.ShowError(CoreText(WithFullStop(error.Text())));
        return;
    }
    templateText_->setPlainText(ShownTextOf(text));
}

void TemplateEditor::OnSaveClicked()
{
    FileError error;
    if (!SaveTemplateText(kTemplateFileName, FileTextOf(*templateText_), trimCheckBox_->isChecked(), error)) {
        // The editor stays open with its text, so the user can try again or cancel.
        dialogs_.ShowError(CoreText(WithFullStop(error.Text())));
        return;
    }
    close();
}

void TemplateEditor::OnCancelClicked() { close(); }

void TemplateEditor::OnInsertPathClicked() { templateText_->insertPlainText(Text(texts::kResourcePlaceholder)); }

void TemplateEditor::OnInsertHostClicked() { templateText_->insertPlainText(Text(texts::kHostAndPortPlaceholder)); }

void TemplateEditor::OnClosed() { mainWindow_.setEnabled(true); }

QString TemplateEditor::ShownTextOf(const std::string& fileText) const
{
    return WithLineBreaks(localeText_.ToUnicode(fileText));
}

std::string TemplateEditor::FileTextOf(const QPlainTextEdit& edit) const
{
    // The raw text keeps every character as typed (toPlainText would turn no-break
    // spaces into blanks); its paragraph separators are the typed line breaks.
    QString text = edit.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return localeText_.FromUnicode(text);
}

}  // namespace kurvane::gui
