/*
 * Stands in for the real dialogs and window setup so tests can drive the windows without a person.
 * FakeDialogs records every box shown and answers warning questions from a queue the test fills in
 * advance. WindowTest moves into the test directory while it lives, builds the main window on
 * request with a chosen codeset, and fills fields and presses buttons by object name.
 */
#include "gui_fixture.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QPushButton>

#include "ui/spin_edit.h"
#include "ui/window_look.h"

namespace kurvane::test {

namespace names = gui::main_window_names;

// Each question takes the next queued answer; an empty queue counts as a failure and answers no.
bool FakeDialogs::ConfirmWarning(const QString& text)
{
    Record(gui::BoxKind::Warning, text);
    if (answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return false;
    }
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

void FakeDialogs::Record(gui::BoxKind kind, const QString& text)
{
    boxes.push_back({kind, text});
    // The hook runs while the box would still be open, before the caller continues.
    if (whileOpen)
        whileOpen();
}

WindowTest::WindowTest()
{
    // The old directory is saved so the destructor can return to it; if getcwd fails, the root is
    // used.
    char* cwd = getcwd(nullptr, 0);
    previousDirectory_ = cwd != nullptr ? cwd : "/";
    std::free(cwd);
    EXPECT_EQ(chdir(dir_.Path().c_str()), 0);
}

WindowTest::~WindowTest()
{
    // The window goes first, while the test directory is still current.
    main_.reset();
    if (chdir(previousDirectory_.c_str()) != 0)
        ADD_FAILURE() << "cannot go back to " << previousDirectory_;
}

void WindowTest::OpenWindows(const std::string& codeset)
{
    // Any earlier window is destroyed before its replacement is built.
    main_.reset();
    main_ = std::make_unique<gui::MainWindow>(sockets_, dialogs_, gui::LocaleText(codeset));
    main_->show();
}

void WindowTest::SetField(const char* name, const QString& text)
{
    // Spin fields are looked up first; a name that matches neither kind is ignored.
    if (auto* spin = main_->findChild<gui::SpinEdit*>(QString::fromLatin1(name)))
        spin->setText(text);
    else if (auto* edit = Find<QLineEdit>(name))
        edit->setText(text);
}

QString WindowTest::FieldText(const char* name)
{
    if (auto* spin = main_->findChild<gui::SpinEdit*>(QString::fromLatin1(name)))
        return spin->text();
    auto* edit = Find<QLineEdit>(name);
    return edit != nullptr ? edit->text() : QString();
}

void WindowTest::Run(const QString& address)
{
    SetField(names::kAddressField, address);
    Find<QPushButton>(names::kStartButton)->click();
}

QString WindowTest::MessageText() { return Find<QTextEdit>(names::kMessageArea)->toPlainText(); }

QStringList WindowTest::Panels()
{
    return {Find<QLabel>(names::kSentPanel)->text(), Find<QLabel>(names::kReceivedPanel)->text(),
            Find<QLabel>(names::kChargePanel)->text()};
}

void WindowTest::Trigger(const char* actionName) { Find<QAction>(actionName)->trigger(); }

QString Shown(const std::string& coreText) { return gui::CoreText(coreText); }

}  // namespace kurvane::test
