// The template editor driven through its real widgets: opening from the main
// window's menu, loading by the template's line rules, saving with and without
// the trim, the placeholder buttons, and the failures of both.
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QWindow>

#include "gui_fixture.h"

namespace kurvane::test {
namespace {

using gui::BoxKind;
namespace main_names = gui::main_window_names;
namespace editor_names = gui::template_editor_names;

// Builds expected QStrings from UTF-8 literals, used wherever an expectation holds Japanese text.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Reads the whole file in binary mode so every CR, LF and undecodable byte comes back unchanged; a
// missing file gives an empty string.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Adds opening the editor through the menu. The windows are created lazily by the first
// OpenEditor, using codeset_, so a test sets codeset_ before that call or calls ResetWindows to
// have a new value take effect.
class EditorTest : public WindowTest {
protected:
    // Chooses the menu item, as the user does, and waits for the editor to become active.
    void OpenEditor()
    {
        // Only the first call builds the windows; later calls reuse the same main window, so a
        // reopened editor belongs to the same window as before.
        if (!windowsOpen_) {
            OpenWindows(codeset_);
            windowsOpen_ = true;
        }
        Trigger(main_names::kEditTemplateAction);
        // An ASSERT in a void helper only leaves the helper, and the test body carries on after
        // it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Editor()));
    }

    QPlainTextEdit* TemplateText() { return Find<QPlainTextEdit>(Editor(), editor_names::kTemplateText); }
    void Press(const char* button) { Find<QPushButton>(Editor(), button)->click(); }
    // Reads the template file as it is on disk now, so it shows what a save wrote rather than what
    // the editor holds.
    std::string Saved() { return FileBytes(dir_.TemplatePath()); }

    // The next OpenEditor creates the windows afresh, with codeset_.
    void ResetWindows() { windowsOpen_ = false; }

    // Handed to LocaleText when the windows are created.
    std::string codeset_ = "UTF-8";

private:
    bool windowsOpen_ = false;
};

TEST_F(EditorTest, OpensFromTheMenuWithTheMainWindowDisabledUntilItCloses)
{
    // The file ends in CRLF, yet the shown text has LF breaks and no trailing break.
    dir_.Write("GET &Resource& HTTP/1.0\r\nHost: &HostandPort&\r\n");
    OpenEditor();
    EXPECT_TRUE(Editor().isVisible());
    EXPECT_EQ(Editor().windowTitle(), Q("ヘッダー編集"));
    EXPECT_EQ(TemplateText()->toPlainText(), "GET &Resource& HTTP/1.0\nHost: &HostandPort&");
    EXPECT_FALSE(Main().isEnabled());
    // Disabled means no input at all: the fields, the Start button and the menu.
    EXPECT_FALSE(Find<QWidget>(main_names::kAddressField)->isEnabled());
    EXPECT_FALSE(Find<QWidget>(main_names::kStartButton)->isEnabled());
    EXPECT_FALSE(Find<QMenuBar>(main_names::kMenuBar)->isEnabled());
    // The click on the disabled Start button is ignored, so the message area still holds the text
    // it had before.
    QTest::mouseClick(Find<QPushButton>(main_names::kStartButton), Qt::LeftButton);
    EXPECT_EQ(Find<QTextEdit>(main_names::kMessageArea)->toPlainText().left(5), Q("アドレスを"));
    QSignalSpy ends(&Main(), &gui::MainWindow::EndRequested);
    // The main window refuses to close while the editor is open, and it requests no end.
    EXPECT_FALSE(Main().close());
    EXPECT_TRUE(Main().isVisible());
    EXPECT_EQ(ends.count(), 0);

    // Both ways of closing must hide the editor and enable the main window again.
    const char* closers[] = {"cancel button", "close box"};
    for (const char* closer : closers) {
        SCOPED_TRACE(closer);
        // Comparing pointers is enough, since closer always comes from this same array.
        if (closer == closers[0])
            Press(editor_names::kCancelButton);
        else
            Editor().close();
        EXPECT_FALSE(Editor().isVisible());
        EXPECT_TRUE(Main().isEnabled());
        // The editor is reopened after Cancel so that the second pass has an open editor to close
        // by its close box.
        if (closer == closers[0])
            OpenEditor();
    }
}

TEST_F(EditorTest, IsCentredByItsOuterSizeAtEveryOpeningEvenAfterTheUserMovedIt)
{
    for (const char* opening : {"first", "after a move"}) {
        SCOPED_TRACE(opening);
        OpenEditor();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect frame = Editor().frameGeometry();
        // The outer frame is centred, with integer division: a 1920-pixel screen and a 515-pixel
        // frame give a left edge of 702.
        EXPECT_EQ(frame.left(), screen.left() + (screen.width() - frame.width()) / 2);
        EXPECT_EQ(frame.top(), screen.top() + (screen.height() - frame.height()) / 2);
        Editor().move(frame.topLeft() + QPoint(40, 30));
        // Gives the window system time to apply the move before it is checked.
        QTest::qWait(10);
        EXPECT_EQ(Editor().frameGeometry().topLeft(), frame.topLeft() + QPoint(40, 30)) << "a user's move stays";
        // Closing here makes the next pass's OpenEditor a new opening, which must centre the
        // editor again despite the move.
        Press(editor_names::kCancelButton);
    }
}

TEST_F(EditorTest, StaysAboveTheMainWindowAndIsOnlyHiddenWhenClosed)
{
    OpenEditor();
    // Becomes null if the editor is deleted, which lets the test tell hiding apart from
    // destruction.
    QPointer<gui::TemplateEditor> editor(&Editor());
    EXPECT_TRUE(Editor().isWindow());
    EXPECT_EQ(Editor().parentWidget(), nullptr) << "a child would be disabled with the main window";
    ASSERT_NE(Editor().windowHandle(), nullptr);
    // The transient parent keeps the editor above the main window.
    EXPECT_EQ(Editor().windowHandle()->transientParent(), Main().windowHandle());
    EXPECT_TRUE(Editor().isEnabled());
    // The mask drops the window type bits, so exactly these three hints remain and no minimise or
    // maximise button is shown.
    EXPECT_EQ(Editor().windowFlags() & ~Qt::WindowType_Mask,
              Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    EXPECT_TRUE(Editor().close());
    // Flushes any pending deleteLater, so an editor set to be deleted on close would be gone by
    // the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(editor.isNull()) << "closing destroyed the editor";
    EXPECT_TRUE(editor->isHidden());
    OpenEditor();
    EXPECT_EQ(Editor().windowHandle()->transientParent(), Main().windowHandle());
}

TEST_F(EditorTest, ShowsItsControlsWholeAndApartWithTheTextOnTop)
{
    OpenEditor();
    const struct {
        const char* name;
        const char* text;
    } controls[] = {
        {editor_names::kTemplateText, ""},
        {editor_names::kSaveButton, "保存"},
        {editor_names::kCancelButton, "キャンセル"},
        {editor_names::kInsertPathButton, "接続先のURIを挿入"},
        {editor_names::kInsertHostButton, "接続先のホスト名を挿入"},
        {editor_names::kTrimCheckBox, "保存時に文末の空白およびCRLFを取り除く"},
    };
    // The editor's client size is fixed.
    EXPECT_EQ(Editor().size(), QSize(509, 186));
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        SCOPED_TRACE(controls[i].name);
        QWidget* widget = Find<QWidget>(Editor(), controls[i].name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->isVisible());
        EXPECT_TRUE(Editor().rect().contains(widget->geometry())) << "reaches out of the window";
        // Each pair of controls is checked once, since j starts past i.
        for (std::size_t j = i + 1; j < std::size(controls); ++j)
            EXPECT_FALSE(widget->geometry().intersects(Find<QWidget>(Editor(), controls[j].name)->geometry()))
                << "overlaps " << controls[j].name;
        // Only buttons and the check box carry text; the text area's empty entry is never
        // compared.
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            EXPECT_EQ(button->text(), Q(controls[i].text));
        }
    }
    // The text area runs across the whole width at the top, the controls below it.
    EXPECT_EQ(TemplateText()->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(TemplateText()->width(), Editor().width());

    // An opening starts with the trim checked, the text unwrapped and the focus in the text.
    EXPECT_TRUE(Find<QCheckBox>(Editor(), editor_names::kTrimCheckBox)->isChecked());
    EXPECT_EQ(TemplateText()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(QApplication::focusWidget(), TemplateText());
    for (const char* name : {editor_names::kSaveButton, editor_names::kCancelButton, editor_names::kInsertPathButton,
                             editor_names::kInsertHostButton}) {
        const auto* button = Find<QPushButton>(Editor(), name);
        // Because no button is default, Enter in the window presses nothing unless a button has
        // the focus.
        EXPECT_FALSE(button->isDefault() || button->autoDefault()) << name;
    }
}

TEST_F(EditorTest, TabLeavesTheTextForTheButtonsThenTheCheckBox)
{
    OpenEditor();
    const char* order[] = {editor_names::kTemplateText,     editor_names::kSaveButton,
                           editor_names::kCancelButton,     editor_names::kInsertPathButton,
                           editor_names::kInsertHostButton, editor_names::kTrimCheckBox};
    EXPECT_TRUE(Find<QWidget>(Editor(), order[0])->hasFocus());
    for (std::size_t i = 1; i < std::size(order); ++i) {
        const char* next = order[i];
        SCOPED_TRACE(next);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        // The Tab goes to whichever widget has the focus now, as the keyboard would send it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(Find<QWidget>(Editor(), next)->hasFocus());
    }
    EXPECT_EQ(TemplateText()->toPlainText().count('\t'), 0) << "Tab is not typed into the text";
}

TEST_F(EditorTest, EnterPressesTheFocusedButtonAndIsALineBreakInTheTextArea)
{
    // The file has no trailing break, so the Return adds the only one.
    dir_.Write("GET / HTTP/1.0");
    OpenEditor();
    TemplateText()->moveCursor(QTextCursor::End);
    QTest::keyClick(TemplateText(), Qt::Key_Return);
    EXPECT_EQ(TemplateText()->toPlainText(), "GET / HTTP/1.0\n");
    EXPECT_TRUE(Editor().isVisible());

    // Elsewhere Enter presses nothing: there is no default button.
    auto* checkBox = Find<QCheckBox>(Editor(), editor_names::kTrimCheckBox);
    // Return on the check box neither toggles it nor saves, so the file keeps its bytes.
    checkBox->setFocus();
    QTest::keyClick(checkBox, Qt::Key_Return);
    EXPECT_TRUE(checkBox->isChecked());
    EXPECT_TRUE(Editor().isVisible());
    EXPECT_EQ(Saved(), "GET / HTTP/1.0");

    // On a button, Return and the keypad's Enter press it, and only it.
    const struct {
        const char* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } presses[] = {{editor_names::kInsertPathButton, Qt::Key_Return, Qt::NoModifier},
                   {editor_names::kInsertHostButton, Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& press : presses) {
        auto* button = Find<QPushButton>(Editor(), press.button);
        button->setFocus();
        QTest::keyClick(button, press.key, press.modifiers);
    }
    // Each placeholder goes in at the caret, which sits after the new line break, in the order
    // they were pressed.
    EXPECT_EQ(TemplateText()->toPlainText(), "GET / HTTP/1.0\n&Resource&&HostandPort&");
    EXPECT_TRUE(Editor().isVisible());

    auto* save = Find<QPushButton>(Editor(), editor_names::kSaveButton);
    save->setFocus();
    QTest::keyClick(save, Qt::Key_Return);
    // The save writes CRLF breaks, and the trim that is on by default leaves no trailing break;
    // pressing Save also closes the editor.
    EXPECT_EQ(Saved(), "GET / HTTP/1.0\r\n&Resource&&HostandPort&");
    EXPECT_FALSE(Editor().isVisible());
    EXPECT_TRUE(Main().isEnabled());
}

// The raw bytes of the file and the UTF-8 text the editor should show for them.
struct LoadCase {
    const char* name;
    std::string file;
    const char* shown;
};

// Makes gtest print the case's name rather than its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class EditorLoadTest : public EditorTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(EditorLoadTest, ShowsTheLinesTheRequestWouldCarry)
{
    dir_.Write(GetParam().file);
    OpenEditor();
    EXPECT_EQ(TemplateText()->toPlainText(), Q(GetParam().shown));
}

// Loading drops any CR not followed by LF, stops at a line that starts with Ctrl-Z, and removes
// the blank run at the end of the whole text. For example, "A\r\n  B \t\r\n\r\n" shows "A\n  B",
// while the spaces of "  A  " stay because more text follows them.
const LoadCase kLoads[] = {
    {"CrLfLines", "GET / HTTP/1.0\r\nHost: a\r\n", "GET / HTTP/1.0\nHost: a"},
    {"LfLines", "GET / HTTP/1.0\nHost: a\n", "GET / HTTP/1.0\nHost: a"},
    {"LoneCrDropped", "GET /\r HTTP/1.0\r\nHo\rst: a", "GET / HTTP/1.0\nHost: a"},
    {"CtrlZLineEndsTheFile",
     "A\r\nB\r\n\x1A"
     "C\r\nD\r\n",
     "A\nB"},
    {"CtrlZInsideALineStays", "A\x1A\r\nB", "A\x1A\nB"},
    {"TrailingBlankLinesAndSpaces", "A\r\n  B \t\r\n\r\n \r\n\t\r\n", "A\n  B"},
    {"LeadingAndInnerBlanksStay", "  A  \r\n\r\nB", "  A  \n\nB"},
    {"EmptyFile", "", ""},
};

// Each case is named by its name field, which must therefore be a valid test name.
INSTANTIATE_TEST_SUITE_P(Files, EditorLoadTest, ::testing::ValuesIn(kLoads),
                         [](const auto& row) { return std::string(row.param.name); });

struct SaveCase {
    const char* name;
    const char* typed;
    bool trim;
    std::string written;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class EditorSaveTest : public EditorTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(EditorSaveTest, WritesTheTextWithCrLfLineBreaks)
{
    const SaveCase& c = GetParam();
    // The old contents prove the save replaces the file rather than appending to it.
    dir_.Write("old contents\r\n");
    OpenEditor();
    TemplateText()->setPlainText(Q(c.typed));
    Find<QCheckBox>(Editor(), editor_names::kTrimCheckBox)->setChecked(c.trim);
    Press(editor_names::kSaveButton);
    EXPECT_EQ(Saved(), c.written);
    EXPECT_FALSE(Editor().isVisible());
    EXPECT_TRUE(Main().isEnabled());
    // A successful save shows no box.
    EXPECT_TRUE(dialogs_.boxes.empty());
}

// The trim removes spaces, tabs and line breaks from the end of the whole text only, so the space
// after "  A" stays. Without the trim, each LF becomes CRLF and nothing else changes. A no-break
// space is not a blank and is written back as its UTF-8 bytes.
const SaveCase kSaves[] = {
    {"TrimmedEndsWithTheLastLine", "GET / HTTP/1.0\nHost: a\n\n", true, "GET / HTTP/1.0\r\nHost: a"},
    {"UntrimmedKeepsTheLineBreaks", "GET / HTTP/1.0\nHost: a\n\n", false, "GET / HTTP/1.0\r\nHost: a\r\n\r\n"},
    {"TrimmedRemovesTrailingBlanksOnly", "  A \nB\t \n", true, "  A \r\nB"},
    {"UntrimmedKeepsEveryBlank", "  A \nB\t ", false, "  A \r\nB\t "},
    {"EmptyText", "", true, ""},
    {"EmptyTextUntrimmed", "", false, ""},
    {"NoBreakSpaceKept", "A\u00a0B", true,
     "A\xC2\xA0"
     "B"},
};

INSTANTIATE_TEST_SUITE_P(Texts, EditorSaveTest, ::testing::ValuesIn(kSaves),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(EditorTest, OpenAndSaveTurnsTheFileIntoWhatTheRequestUses)
{
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"LfBecomesCrLf", "GET / HTTP/1.0\nHost: a\n", "GET / HTTP/1.0\r\nHost: a"},
        {"LoneCrGone", "GET /\r HTTP/1.0", "GET / HTTP/1.0"},
        {"LinesAfterCtrlZGone",
         "A\r\n\x1A"
         "B\r\nC",
         "A"},
    };
    // Each save closes the editor, so every OpenEditor in the loop loads the file afresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.Write(c.before);
        OpenEditor();
        Press(editor_names::kSaveButton);
        EXPECT_EQ(Saved(), c.after);
    }
}

TEST_F(EditorTest, PlaceholdersReplaceTheSelectionAndLeaveTheCaretAfterThem)
{
    dir_.Write("GET XXX HTTP/1.0\r\nHost: ");
    OpenEditor();
    QTextCursor cursor = TemplateText()->textCursor();
    // Selects positions 4 to 7, the "XXX".
    cursor.setPosition(4);
    cursor.setPosition(7, QTextCursor::KeepAnchor);
    TemplateText()->setTextCursor(cursor);
    Press(editor_names::kInsertPathButton);
    // The space after "Host:" is gone because loading removed the blanks at the end of the text.
    EXPECT_EQ(TemplateText()->toPlainText(), "GET &Resource& HTTP/1.0\nHost:");
    // The caret lands just after the 10 characters of &Resource&, at 4 + 10 = 14.
    EXPECT_EQ(TemplateText()->textCursor().position(), 4 + 10);
    EXPECT_FALSE(TemplateText()->textCursor().hasSelection());

    // The local cursor shares the document, so End here is the end of the edited text.
    cursor.movePosition(QTextCursor::End);
    TemplateText()->setTextCursor(cursor);
    Press(editor_names::kInsertHostButton);
    Press(editor_names::kInsertHostButton);
    EXPECT_EQ(TemplateText()->toPlainText(), "GET &Resource& HTTP/1.0\nHost:&HostandPort&&HostandPort&");
    EXPECT_TRUE(TemplateText()->textCursor().atEnd());
}

TEST_F(EditorTest, CancelDiscardsTheEditsAndTheNextOpeningReloads)
{
    dir_.Write("GET / HTTP/1.0");
    OpenEditor();
    TemplateText()->setPlainText("something else");
    Press(editor_names::kCancelButton);
    // Cancel writes nothing, and the next opening loads the file rather than the discarded edits.
    EXPECT_EQ(Saved(), "GET / HTTP/1.0");
    OpenEditor();
    EXPECT_EQ(TemplateText()->toPlainText(), "GET / HTTP/1.0");
}

TEST_F(EditorTest, ReactivationWithinOneOpeningDoesNotReload)
{
    dir_.Write("first");
    OpenEditor();
    TemplateText()->setPlainText("typed");
    // Changes the file behind the open editor, so a reload would show "second".
    dir_.Write("second");
    {
        // Another window takes the focus for a while, as another application would.
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    }
    // Activating the window again does not reload the file; only a new opening does.
    Editor().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Editor()));
    EXPECT_EQ(TemplateText()->toPlainText(), "typed");
}

TEST_F(EditorTest, LoadFailureShowsTheErrorBoxAndKeepsTheText)
{
    dir_.Write("kept");
    OpenEditor();
    // Cancelling first leaves "kept" in the text widget for the next opening.
    Press(editor_names::kCancelButton);
    dir_.Remove();

    // With no file, the opening shows one error box but still opens, keeping the text from before.
    OpenEditor();
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(dialogs_.boxes[0].text, Q("ファイルが見つかりません."));
    EXPECT_TRUE(Editor().isVisible());
    EXPECT_EQ(TemplateText()->toPlainText(), "kept");

    // Saving then writes that text, creating the file anew.
    Press(editor_names::kSaveButton);
    EXPECT_EQ(Saved(), "kept");
}

// Writes past a file size limit fail as on a full disk; root is not exempt.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // process.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // Copying is forbidden because each copy's destructor would restore the old limit once more.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(EditorTest, FailedSaveKeepsTheFileAndTheEditorOpen)
{
    dir_.Write("GET / HTTP/1.0\r\n");
    OpenEditor();
    // 200 bytes is more than the 64-byte limit, so the save must fail.
    TemplateText()->setPlainText(QString(200, 'x'));
    {
        // The limit is lifted when this block ends, before the checks and the second try.
        FileSizeLimit limit(64);
        Press(editor_names::kSaveButton);
    }
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(dialogs_.boxes[0].text, Q("I/O エラー (27)")) << "EFBIG; no full stop after the parenthesis";
    // The file still holds its old bytes, and the main window stays disabled while the editor
    // remains open.
    EXPECT_EQ(Saved(), "GET / HTTP/1.0\r\n");
    EXPECT_TRUE(Editor().isVisible());
    EXPECT_FALSE(Main().isEnabled());
    EXPECT_EQ(TemplateText()->toPlainText(), QString(200, 'x'));

    // The user can try again once the cause is gone.
    Press(editor_names::kSaveButton);
    EXPECT_EQ(Saved(), std::string(200, 'x'));
    EXPECT_FALSE(Editor().isVisible());
    EXPECT_TRUE(Main().isEnabled());
}

TEST_F(EditorTest, ShiftJisFileComesBackByteForByte)
{
    // 表 has a backslash byte as its second byte, ～ differs between CP932 and strict JIS,
    // and the backslash and tilde bytes on their own stay ASCII.
    const std::string file = "GET /\x95\x5C?q=\x81\x60 HTTP/1.0\r\nX-Path: C:\\dir~\r\nHost: &HostandPort&";
    // The trailing CRLF is dropped on loading, so the save writes back file without it.
    dir_.Write(file + "\r\n");
    // Set before the first OpenEditor so that the windows are created for Shift_JIS.
    codeset_ = "SHIFT_JIS";
    OpenEditor();
    EXPECT_EQ(TemplateText()->toPlainText(), Q("GET /表?q=～ HTTP/1.0\nX-Path: C:\\dir~\nHost: &HostandPort&"));
    Press(editor_names::kSaveButton);
    EXPECT_EQ(Saved(), file);
}

TEST_F(EditorTest, BytesTheLocaleCannotDecodeAreSavedBackAsTheyWere)
{
    const struct {
        const char* codeset;
        std::string file;
        const char* shownStart;
    } cases[] = {
        {"UTF-8", "GET /caf\xE9 HTTP/1.0\r\nX-Raw: \xFF\xFE\x80\r\nHost: &HostandPort&", "GET /caf"},
        {"SHIFT_JIS", "GET /\x81 \x95\x5C HTTP/1.0\r\nX-Cut: \x95\r\nHost: &HostandPort&", "GET /"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codeset);
        dir_.Write(c.file);
        codeset_ = c.codeset;
        OpenEditor();
        // Only the text before the first undecodable byte is checked; the test asserts nothing
        // about how the rest is shown.
        EXPECT_TRUE(TemplateText()->toPlainText().startsWith(Q(c.shownStart)));
        Press(editor_names::kSaveButton);
        EXPECT_EQ(Saved(), c.file);
        // The next case's OpenEditor then creates the windows for its own codeset.
        ResetWindows();
    }
}

TEST_F(EditorTest, NextRunSendsWhatWasSaved)
{
    LoopbackServer server(Reply::Body("HTTP/1.0 200 OK\r\n\r\n"));
    dir_.Write("GET &Resource& HTTP/1.0");
    OpenEditor();
    // The steps build "HEAD &Resource& HTTP/1.0\n&HostandPort&" in the editor, through the buttons
    // and typed text.
    TemplateText()->setPlainText("HEAD ");
    QTextCursor cursor = TemplateText()->textCursor();
    cursor.movePosition(QTextCursor::End);
    TemplateText()->setTextCursor(cursor);
    Press(editor_names::kInsertPathButton);
    TemplateText()->insertPlainText(" HTTP/1.0\n");
    Press(editor_names::kInsertHostButton);
    Press(editor_names::kSaveButton);

    SetField(main_names::kPortField, QString::number(server.Port()));
    Run("127.0.0.1/x");
    ASSERT_EQ(server.Exchanges().size(), 1u);
    EXPECT_EQ(server.Exchanges()[0].request,
              "HEAD /x HTTP/1.0\r\n127.0.0.1:" + std::to_string(server.Port()) + "\r\n\r\n");
}

}  // namespace
}  // namespace kurvane::test
