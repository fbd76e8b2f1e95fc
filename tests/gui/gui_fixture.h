// What the window tests share: dialogs that answer themselves, sockets that can be
// made to fail where a loopback cannot, and both windows opened in a directory
// of their own with a ready header.cfg.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/dialogs.h"
#include "app/main_window.h"
#include "editor/template_editor.h"
#include "ui/object_names.h"
#include "support/fake_sockets.h"
#include "support/refusing_port.h"
#include "support/loopback_server.h"
#include "net/sockets.h"

namespace kurvane::test {

struct ShownBox {
    gui::BoxKind kind;
    QString text;
};

class FakeDialogs final : public gui::Dialogs {
public:
    void Beep() override { ++beeps; }
    void ShowMessage(const QString& text) override { Record(gui::BoxKind::Plain, text); }
    void ShowInformation(const QString& text) override { Record(gui::BoxKind::Information, text); }
    bool ConfirmWarning(const QString& text) override;
    void ShowError(const QString& text) override { Record(gui::BoxKind::Error, text); }

    int beeps = 0;
    std::vector<ShownBox> boxes;
    std::deque<bool> answers;  // for ConfirmWarning, taken in order; an unplanned question fails the test
    std::function<void()> whileOpen;  // runs while a box is up, to look at the windows then

private:
    void Record(gui::BoxKind kind, const QString& text);
};

// Both windows, created as the program creates them, in a fresh working directory.
class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;

    // Creates the main window (which checks for header.cfg and creates the editor), and shows
    // it; the windows convert user text with codeset. Events are not processed yet.
    void OpenWindows(const std::string& codeset = "UTF-8");

    gui::MainWindow& Main() { return *main_; }
    gui::TemplateEditor& Editor() { return main_->Editor(); }

    template <typename T>
    T* Find(QWidget& window, const char* name)
    {
        T* found = window.findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr)
            ADD_FAILURE() << "no control " << name;
        return found;
    }
    template <typename T>
    T* Find(const char* name)
    {
        return Find<T>(*main_, name);
    }

    void SetField(const char* name, const QString& text);
    QString FieldText(const char* name);
    // Types the address into the address field and presses Start.
    void Run(const QString& address);
    QString MessageText();
    QStringList Panels();
    void Trigger(const char* actionName);

    TemplateDir dir_;
    FakeDialogs dialogs_;
    FakeSockets sockets_;  // real loopback; only "localhost" resolves, no test asks a name server

private:
    std::string previousDirectory_;
    std::unique_ptr<gui::MainWindow> main_;
};

// The main window's fixed texts, as the windows show them (CR LF as line breaks).
QString Shown(const std::string& coreText);

}  // namespace kurvane::test
