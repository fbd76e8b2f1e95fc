// The request template editor: views and edits header.cfg as plain text, inserts
// the two placeholders, and saves with or without the trailing blanks. While it is
// open the main window is disabled, so it acts as a modal dialog without a modal loop.
// Each control carries its design name as objectName (ui/object_names.h).
#pragma once

#include <string>

#include <QWidget>

#include "ui/locale_text.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace kurvane::gui {

class Dialogs;
class ScreenCentring;

inline constexpr int kTemplateEditorWidth = 509;  // pixels at 96 dpi
inline constexpr int kTemplateEditorHeight = 186;

class TemplateEditor : public QWidget {
    Q_OBJECT

public:
    // mainWindow is enabled again whenever the editor closes.
    TemplateEditor(QWidget& mainWindow, Dialogs& dialogs, LocaleText localeText);

    // Shows the editor and asks for it to become the active window, which centres
    // it and loads the file.
    void Open();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void StayAboveMainWindow();
    void OnOpeningActivated();
    void LoadTemplate();
    void OnSaveClicked();
    void OnCancelClicked();
    void OnInsertPathClicked();
    void OnInsertHostClicked();
    void OnClosed();

    QString ShownTextOf(const std::string& fileText) const;
    std::string FileTextOf(const QPlainTextEdit& edit) const;

    QWidget& mainWindow_;
    Dialogs& dialogs_;
    LocaleText localeText_;
    // Activation centres and loads once per opening; coming back from another
    // application is not an opening.
    bool activatedSinceShown_ = false;

    ScreenCentring* centring_ = nullptr;  // owned by the window

    QPlainTextEdit* templateText_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* insertPathButton_ = nullptr;
    QPushButton* insertHostButton_ = nullptr;
    QCheckBox* trimCheckBox_ = nullptr;
};

}  // namespace kurvane::gui
