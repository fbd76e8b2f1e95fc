// The real message boxes, answered by a timer as a user would with the mouse or
// the keyboard, and the centring arithmetic both windows use.
#include "ui/dialogs.h"

#include <functional>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ui/window_look.h"

namespace kurvane::gui {
namespace {

// Converts UTF-8 literals to QString, so the Japanese captions and button texts compare equal to
// what the boxes hold.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Runs answer on the box once it is up, then lets ask show it and wait.
template <typename Ask>
auto AnswerBox(std::function<void(QMessageBox&)> answer, Ask ask)
{
    // ask blocks inside the box's own event loop, so the answer cannot come from this thread's
    // next statement. A timer fires inside that loop every 10 ms until a modal message box is
    // active, then runs answer once on it. Closing the box lets ask return, and its result becomes
    // AnswerBox's result.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Until the box is shown there is no active modal widget, or it is not a message box, so
        // this tick does nothing and polling goes on.
        if (box == nullptr)
            return;
        poll->stop();
        // The timer is deleted later rather than now because this code runs inside the timer's own
        // timeout signal.
        poll->deleteLater();
        answer(*box);
    });
    // The timer must be started before ask, because ask does not return until the box has been
    // closed.
    poll->start(10);
    return ask();
}

QAbstractButton* ButtonWithText(QMessageBox& box, const char* text)
{
    // Matches the full button text, including any mnemonic such as "(&Y)".
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == Q(text))
            return button;
    }
    // Records a non-fatal failure, so the test goes on and the missing caption is named in the
    // output.
    ADD_FAILURE() << "no button " << text;
    return nullptr;
}

TEST(MessageBoxes, CarryTheirCaptionIconAndButtons)
{
    const struct {
        BoxKind kind;
        const char* caption;
        QMessageBox::Icon icon;
        int buttons;
    } cases[] = {
        {BoxKind::Plain, "Kurvane", QMessageBox::NoIcon, 1},
        {BoxKind::Information, "情報", QMessageBox::Information, 1},
        {BoxKind::Warning, "警告", QMessageBox::Warning, 2},
        {BoxKind::Error, "Kurvane", QMessageBox::Critical, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        const auto box = MakeMessageBox(c.kind, "text");
        EXPECT_EQ(box->windowTitle(), Q(c.caption));
        EXPECT_EQ(box->icon(), c.icon);
        EXPECT_EQ(box->buttons().size(), c.buttons);
        // Only the Warning box has two buttons, so only single-button boxes are expected to have
        // OK as their default.
        if (c.buttons == 1) {
            EXPECT_EQ(box->defaultButton()->text(), "OK");
        }
    }
}

TEST(MessageBoxes, ResetQuestionShowsItsCarriageReturnAsALineBreak)
{
    const auto box = MakeMessageBox(BoxKind::Warning, Q("カウンターをリセットします。\rよろしいですか？"));
    // The carriage return in the given text shows up in the box's text as a newline.
    EXPECT_EQ(box->text(), Q("カウンターをリセットします。\nよろしいですか？"));
    EXPECT_EQ(box->defaultButton()->text(), Q("はい(&Y)"));
    EXPECT_EQ(box->escapeButton()->text(), Q("いいえ(&N)"));
}

TEST(QtDialogs, WarningIsAnsweredByItsButtonsEnterAndEscape)
{
    QtDialogs dialogs;
    const QString question = Q("よろしいですか？");
    const struct {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        bool expected;
    } cases[] = {
        {"ClickYes", [](QMessageBox& box) { ButtonWithText(box, "はい(&Y)")->click(); }, true},
        {"ClickNo", [](QMessageBox& box) { ButtonWithText(box, "いいえ(&N)")->click(); }, false},
        {"EnterTakesTheDefault", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, true},
        {"EscapeIsNo", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerBox(c.answer, [&] { return dialogs.ConfirmWarning(question); }), c.expected);
    }
}

TEST(QtDialogs, ErrorBoxWaitsForOk)
{
    QtDialogs dialogs;
    QString shown;
    AnswerBox(
        [&shown](QMessageBox& box) {
            // The text is read while the box is still open, before OK closes it.
            shown = box.text();
            ButtonWithText(box, "OK")->click();
        },
        [&] {
            dialogs.ShowError(Q("ファイルが見つかりません."));
            return 0;
        });
    EXPECT_EQ(shown, Q("ファイルが見つかりません."));
}

// Each half is cut toward zero. For a 401 by 412 window on 1024 by 768, (1024-401)/2 = 311 and
// (768-412)/2 = 178. For the wider window on 300 by 200, (300-401)/2 = -101/2 = -50, not -51. The
// screen's own origin is added, so 1920 + (1280-509)/2 = 1920 + 385.
TEST(CentredOrigin, HalvesAreCutTowardZero)
{
    const struct {
        const char* name;
        QRect screen;
        QSize window;
        QPoint origin;
    } cases[] = {
        {"Even", {0, 0, 1024, 768}, {400, 400}, {312, 184}},
        {"OddRemainderDropped", {0, 0, 1024, 768}, {401, 412}, {311, 178}},
        {"WindowWiderThanScreen", {0, 0, 300, 200}, {401, 412}, {-50, -106}},
        {"ScreenNotAtOrigin", {1920, 0, 1280, 1024}, {509, 186}, {1920 + 385, 419}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CentredOrigin(c.screen, c.window), c.origin);
    }
}

QPoint CentredOnPrimaryScreen(const QWidget& window)
{
    // Uses the frame geometry, the outer size with title bar and borders, so the expected point
    // matches what the window's top-left corner should be.
    return CentredOrigin(QGuiApplication::primaryScreen()->geometry(), window.frameGeometry().size());
}

// The frame is drawn by the window manager after the window is shown; a window that
// grows by it has to be centred again, and one the user moved has to stay put.
TEST(ScreenCentring, CentresAgainWhenTheOuterSizeChangesButNotWhenMoved)
{
    QWidget window;
    window.setFixedSize(401, 412);
    ScreenCentring centring(window);
    centring.Centre();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.frameGeometry().topLeft(), CentredOnPrimaryScreen(window));

    // Growing the fixed size stands in for the window manager adding a frame around the window.
    window.setFixedSize(405, 434);  // as if a title bar and borders had been added
    // The move event keeps the position unchanged. It is sent synchronously, standing in for the
    // notice a window gets once it has been framed, so the centring can react to the new outer
    // size at once.
    QMoveEvent framed(window.pos(), window.pos());
    QCoreApplication::sendEvent(&window, &framed);
    EXPECT_EQ(window.frameGeometry().topLeft(), CentredOnPrimaryScreen(window));

    window.move(7, 9);
    // The short wait lets the move be processed. The outer size has not changed, so the centring
    // must leave the user's position alone.
    QTest::qWait(10);
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(7, 9));
}

// Without a call to Centre, showing the window must not move it from where it was placed.
TEST(ScreenCentring, AWindowNeverCentredIsLeftWhereItIs)
{
    QWidget window;
    window.setFixedSize(100, 50);
    ScreenCentring centring(window);
    window.move(3, 4);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(3, 4));
}

}  // namespace
}  // namespace kurvane::gui
