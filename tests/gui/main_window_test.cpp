// The main window driven through its real widgets: what it shows at start-up,
// runs against a loopback server, the corrected fields, the failure texts, the
// running totals and the menus.
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QWindow>

#include "charges/report.h"
#include "ui/spin_edit.h"
#include "gui_fixture.h"
#include "resources/texts.h"

namespace kurvane::test {
namespace {

using gui::BoxKind;
namespace names = gui::main_window_names;

// Source literals here are UTF-8, so every Japanese text the tests compare goes through this to
// become the QString the widgets hold.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// The message area's start-up text as the widget holds it, with plain \n breaks; the break inside
// the last word is part of the expected text and must stay where it is.
const QString kIntro = Q("アドレスを入力したら、『開始』ボタンを押してください。\n\n"
                         "また、コロン（:）を使って、ポート番号を指定しないでく\nださい。");
// The three status bar panels with nothing counted. They are expected at start-up, after a
// confirmed reset, and while the counter is off.
const QStringList kZeroPanels{Q("送信： 0Bytes"), Q("受信： 0Bytes"), Q("利用料金： 0円")};

// A template whose request for "127.0.0.1/" is exactly 300 bytes, and a reply of
// exactly 1000: the sizes of the worked example for the running totals.
const std::string kTemplate300 = "GET &Resource& HTTP/1.0\r\nX-Pad: " + std::string(273, 'a') + "\r\n";
// Builds a reply of exactly 1000 bytes, head included. The head here is 17 + 26 + 2 = 45 bytes, so
// the body is 955 'x'. The head must stay under 1000 bytes, since the length is a size_t
// subtraction.
Reply Reply1000()
{
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    return Reply::Body(head + std::string(1000 - head.size(), 'x'));
}

// The controls a container shows, in reading order.
struct Container {
    // Object name of the container widget.
    const char* name;
    // Object names of the controls that must be its direct children. The order lets the overlap
    // check visit each pair once.
    std::vector<const char*> controls;
};

// The client area, the settings group and the message group, each with the controls it must hold.
const Container kContainers[] = {
    {names::kClientArea,
     {names::kToolBar, names::kAddressLabel, names::kAddressField, names::kStartButton, names::kSettingsGroup,
      names::kMessageGroup, names::kStatusBar}},
    {names::kSettingsGroup,
     {names::kImagesCheckBox, names::kPacketSizeLabel, names::kPacketSizeField, names::kPacketSizeUnitLabel,
      names::kPortLabel, names::kPortField, names::kPriceLabel, names::kPriceField, names::kPriceUnitLabel}},
    {names::kMessageGroup, {names::kMessageArea}},
};

// The room a container leaves its controls: a group box's below its title.
QRect RoomInside(QWidget& container)
{
    // Only a group box reserves room for a title; any other container offers its whole rect.
    auto* group = qobject_cast<QGroupBox*>(&container);
    if (group == nullptr)
        return container.rect();
    // The option is filled as the group box fills it when painting. That makes the style return
    // the same label rectangle the user sees.
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    QRect room = group->rect();
    // QRect::bottom() is inclusive, so the room starts on the first row below the title.
    room.setTop(title.bottom() + 1);
    return room;
}

// Adds window activation and a loopback server to the shared window fixture.
class MainWindowTest : public WindowTest {
protected:
    // Key clicks and focus checks need the main window to be active. The ASSERT ends only this
    // helper, so a test that calls it goes on after a failure.
    void ActivateMain()
    {
        Main().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Main()));
    }

    // Opens the windows with the port field set to a loopback server that answers every
    // request with Reply1000.
    LoopbackServer& OpenWithServer(const std::string& codeset = "UTF-8")
    {
        // Destroys the previous server before the new one is made. Assigning alone would create
        // the new one first, so both would live at once. AddressIsSentInTheLocalesCharacterSet
        // opens twice in one test.
        server_.reset();
        server_ = std::make_unique<LoopbackServer>(Reply1000());
        // The windows must exist before the port field can be set. The server listens on its own
        // port, not the default 80.
        OpenWindows(codeset);
        SetField(names::kPortField, QString::number(server_->Port()));
        return *server_;
    }

private:
    // Kept in the fixture so the reference that OpenWithServer returns stays valid for the whole
    // test.
    std::unique_ptr<LoopbackServer> server_;
};

// Relies on the fixture's ready header.cfg, so start-up must neither beep nor show a box.
TEST_F(MainWindowTest, StartsWithItsTextsDefaultsAndZeroPanels)
{
    OpenWindows();
    EXPECT_EQ(dialogs_.beeps, 0);
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_EQ(Main().windowTitle(), Q("Kurvaneプログラム"));
    EXPECT_FALSE(Main().windowIcon().pixmap(32).isNull()) << "the icon needs Qt's svg plugin (libqt6svg6)";

    const struct {
        const char* name;
        const char* text;
    } labels[] = {{names::kAddressLabel, "アドレス"},      {names::kPacketSizeLabel, "パケットサイズ："},
                  {names::kPacketSizeUnitLabel, "バイト"}, {names::kPortLabel, "ポート番号："},
                  {names::kPriceLabel, "パケット単価："},  {names::kPriceUnitLabel, "円"}};
    for (const auto& label : labels) {
        SCOPED_TRACE(label.name);
        EXPECT_EQ(Find<QLabel>(label.name)->text(), Q(label.text));
    }
    EXPECT_EQ(Find<QPushButton>(names::kStartButton)->text(), Q("開始"));
    EXPECT_EQ(Find<QGroupBox>(names::kSettingsGroup)->title(), Q("設定"));
    EXPECT_EQ(Find<QGroupBox>(names::kMessageGroup)->title(), Q("メッセージ"));
    EXPECT_EQ(Find<QCheckBox>(names::kImagesCheckBox)->text(), Q("画像(gif)を読込む"));
    EXPECT_TRUE(Find<QCheckBox>(names::kImagesCheckBox)->isChecked());

    // Default settings: size 128, price 0.3 and port 80. The address starts empty.
    EXPECT_EQ(FieldText(names::kAddressField), "");
    EXPECT_EQ(FieldText(names::kPacketSizeField), "128");
    EXPECT_EQ(FieldText(names::kPriceField), "0.3");
    EXPECT_EQ(FieldText(names::kPortField), "80");
    EXPECT_EQ(MessageText(), kIntro);
    EXPECT_TRUE(Find<QTextEdit>(names::kMessageArea)->isReadOnly());
    EXPECT_EQ(Panels(), kZeroPanels);

    // The numeric fields take no composed input.
    for (const char* name : {names::kPacketSizeField, names::kPriceField})
        EXPECT_FALSE(Find<QLineEdit>(name)->testAttribute(Qt::WA_InputMethodEnabled)) << name;
}

// Each menu as the user opens it: its caption, then its items ("-" for a separator).
QStringList MenuAsSeen(QAction& menuAction)
{
    // The caption comes first, then one entry per item. Comparing whole lists checks the order of
    // items as well as their texts.
    QStringList seen{menuAction.text()};
    for (const QAction* item : menuAction.menu()->actions())
        seen << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return seen;
}

TEST_F(MainWindowTest, MenusShowTheirItemsInOrderAndTheCounterStartsTicked)
{
    OpenWindows();
    QList<QStringList> menus;
    for (QAction* menu : Find<QMenuBar>(names::kMenuBar)->actions())
        menus << MenuAsSeen(*menu);
    const QList<QStringList> expected{
        {Q("ファイル(&F)"), Q("終了(&X)")},
        {Q("ツール(&T)"), Q("カウンター(&C)"), Q("カウンターリセット(&R)"), "-", Q("ヘッダー編集(&H)...")},
        {Q("ヘルプ(&H)"), Q("バージョン情報(&A)...")},
    };
    // The outer list follows the menu bar, so the order of the menus is checked too.
    EXPECT_EQ(menus, expected);
    EXPECT_TRUE(Find<QAction>(names::kCounterAction)->isCheckable());
    EXPECT_TRUE(Find<QAction>(names::kCounterAction)->isChecked());
}

// Checks that each listed control is a direct child of its container, is visible, and lies wholly
// inside the container's room below any title. It also checks that no two controls of one
// container share a pixel.
TEST_F(MainWindowTest, ControlsLieInsideTheirGroupsWithoutOverlapping)
{
    OpenWindows();
    for (const Container& container : kContainers) {
        QWidget* parent = Find<QWidget>(container.name);
        ASSERT_NE(parent, nullptr);
        const QRect room = RoomInside(*parent);
        for (std::size_t i = 0; i < container.controls.size(); ++i) {
            SCOPED_TRACE(container.controls[i]);
            const QWidget* control = Find<QWidget>(container.controls[i]);
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->parentWidget(), parent);
            EXPECT_TRUE(control->isVisible());
            EXPECT_TRUE(room.contains(control->geometry())) << "reaches out of its container";
            // Starting j at i + 1 compares each pair once.
            for (std::size_t j = i + 1; j < container.controls.size(); ++j)
                EXPECT_FALSE(control->geometry().intersects(Find<QWidget>(container.controls[j])->geometry()))
                    << "overlaps " << container.controls[j];
        }
    }
}

// Each pair must read left to right on one line. The left control must end before the right one
// starts, and its vertical centre must fall within the right one's height. The number fields act
// both as the right of their label and the left of their unit.
TEST_F(MainWindowTest, EachLabelReadsWithItsFieldOnOneLine)
{
    OpenWindows();
    const struct {
        const char* left;
        const char* right;
    } pairs[] = {{names::kAddressLabel, names::kAddressField},
                 {names::kPacketSizeLabel, names::kPacketSizeField},
                 {names::kPacketSizeField, names::kPacketSizeUnitLabel},
                 {names::kPortLabel, names::kPortField},
                 {names::kPriceLabel, names::kPriceField},
                 {names::kPriceField, names::kPriceUnitLabel}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(std::string(pair.left) + " " + pair.right);
        const QRect left = Find<QWidget>(pair.left)->geometry();
        const QRect right = Find<QWidget>(pair.right)->geometry();
        // right() is inclusive, so the two may not share even a column.
        EXPECT_LT(left.right(), right.left());
        EXPECT_GE(left.center().y(), right.top());
        EXPECT_LE(left.center().y(), right.bottom());
    }
}

TEST_F(MainWindowTest, ClientAreaHasItsSizeAndNothingResizesTheWindow)
{
    OpenWindows();
    // 401 by 393 is the fixed size of the client area. Equal minimum and maximum sizes keep the
    // user from resizing it.
    EXPECT_EQ(Main().centralWidget()->size(), QSize(401, 393));
    EXPECT_EQ(Main().minimumSize(), Main().maximumSize());
    EXPECT_FALSE(Main().windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Main().windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST_F(MainWindowTest, IsCentredOnThePrimaryScreenByItsOuterSize)
{
    OpenWindows();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Main()));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = Main().frameGeometry();
    // The outer size is the client size grown by the window system's frame margins; centring is by
    // this outer size.
    EXPECT_EQ(frame.size(), Main().size().grownBy(Main().windowHandle()->frameMargins()));
    // Integer centring, for example a 1920-wide screen and a 413-wide frame give 1920 - 413 =
    // 1507, halved to 753.
    EXPECT_EQ(frame.left(), screen.left() + (screen.width() - frame.width()) / 2);
    EXPECT_EQ(frame.top(), screen.top() + (screen.height() - frame.height()) / 2);
}

TEST_F(MainWindowTest, StatusBarPanelsMeetEdgeToEdgeAcrossTheBottom)
{
    OpenWindows();
    const QWidget* client = Main().centralWidget();
    const QWidget* bar = Find<QWidget>(names::kStatusBar);
    // bottom() is inclusive, so a bar touching the bottom edge ends at height - 1.
    EXPECT_EQ(bar->geometry().bottom(), client->height() - 1);
    EXPECT_EQ(bar->width(), client->width());

    // Runs across the panels: each panel must begin exactly where the one before it ended, so gaps
    // and overlaps both fail.
    int left = 0;  // where the next panel starts: each where the one before it ends
    for (const char* name : {names::kSentPanel, names::kReceivedPanel, names::kChargePanel}) {
        SCOPED_TRACE(name);
        const QLabel* panel = Find<QLabel>(name);
        EXPECT_EQ(panel->parentWidget(), bar);
        EXPECT_EQ(panel->geometry().left(), left);
        EXPECT_GT(panel->width(), 0);
        EXPECT_EQ(panel->geometry().top(), 0);
        EXPECT_EQ(panel->height(), bar->height());
        EXPECT_EQ(panel->frameShape(), QFrame::Panel);
        EXPECT_EQ(panel->frameShadow(), QFrame::Sunken);
        EXPECT_TRUE(panel->isVisible());
        // One past the inclusive right edge, where the next panel must begin.
        left = panel->geometry().right() + 1;
    }
    EXPECT_EQ(left, bar->width()) << "the last panel reaches the end";
}

TEST_F(MainWindowTest, TabVisitsTheControlsInTheirOrderFromTheAddressField)
{
    OpenWindows();
    ActivateMain();
    const char* order[] = {names::kAddressField, names::kStartButton, names::kImagesCheckBox, names::kPacketSizeField,
                           names::kPriceField,   names::kPortField,   names::kMessageArea};
    // The address field holds the focus right after activation, before any Tab.
    EXPECT_TRUE(Find<QWidget>(order[0])->hasFocus()) << "typing goes to the address field first";
    for (std::size_t i = 1; i < std::size(order); ++i) {
        const char* next = order[i];
        SCOPED_TRACE(next);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        // Tab goes to whichever widget holds the focus now, so each step starts from where the
        // previous one landed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(Find<QWidget>(next)->hasFocus());
    }
}

TEST_F(MainWindowTest, RunFillsTheMessageAreaWithTheReportAndAddsToTheTotals)
{
    dir_.Write(kTemplate300);
    LoopbackServer& server = OpenWithServer();

    Run("127.0.0.1/");
    ASSERT_EQ(server.Exchanges().size(), 1u);
    EXPECT_EQ(server.Exchanges()[0].request.size(), 300u);
    // The whole text is built with the program's own report functions. The lines below then check
    // the key figures by hand.
    EXPECT_EQ(MessageText(), Shown(BuildReport(ComputeFigures(300, 1000, {128, 0.3}, "."), 0)));
    const QStringList lines = MessageText().split('\n');
    EXPECT_EQ(lines.value(0), Q("総送信バイト数：300 Bytes"));
    EXPECT_EQ(lines.value(1), Q("総受信バイト数：1000 Bytes"));
    // 300 + 1000 = 1300 bytes in 128-byte packets: 10 packets hold 1280, so 11 are needed. 11 ×
    // 0.3 = 3.3 yen.
    EXPECT_TRUE(lines.contains(Q("パケット数：11")));
    EXPECT_TRUE(lines.contains(Q("利用料金：3.3円")));
    EXPECT_EQ(Panels(), (QStringList{Q("送信： 300Bytes"), Q("受信： 1000Bytes"), Q("利用料金： 3.3円")}));

    // The packets of the totals are rounded up once, over the summed bytes: 21, not 22.
    Run("127.0.0.1/");
    // 2600 bytes in total: ceil(2600 / 128) = 21 packets, and 21 × 0.3 = 6.3 yen. Adding the two
    // runs' 11 packets would give 22 and 6.6.
    EXPECT_EQ(Panels(), (QStringList{Q("送信： 600Bytes"), Q("受信： 2000Bytes"), Q("利用料金： 6.3円")}));
    // Every socket the two runs opened must be closed by the time Run returns.
    EXPECT_TRUE(sockets_.AllClosed());
}

TEST_F(MainWindowTest, NewPacketSettingsRepriceEverythingAddedSoFar)
{
    dir_.Write(kTemplate300);
    OpenWithServer();
    Run("127.0.0.1/");
    // The new settings apply to the totals already counted as well as to the new run.
    SetField(names::kPacketSizeField, "100");
    SetField(names::kPriceField, "1");
    Run("127.0.0.1/");
    // 2600 bytes in 100-byte packets at 1 yen.
    EXPECT_EQ(Panels(), (QStringList{Q("送信： 600Bytes"), Q("受信： 2000Bytes"), Q("利用料金： 26円")}));
}

TEST_F(MainWindowTest, CounterOffLeavesTheTotalsAndIsNotMadeUpLater)
{
    dir_.Write(kTemplate300);
    OpenWithServer();

    // Triggering the checked action unticks it, switching counting off.
    Trigger(names::kCounterAction);
    EXPECT_FALSE(Find<QAction>(names::kCounterAction)->isChecked());
    Run("127.0.0.1/");
    // The report still shows the run's own figures; only the totals stay still.
    EXPECT_EQ(MessageText(), Shown(BuildReport(ComputeFigures(300, 1000, {128, 0.3}, "."), 0)));
    EXPECT_EQ(Panels(), kZeroPanels);

    // Ticking it again adds nothing for the run made while it was off.
    Trigger(names::kCounterAction);
    EXPECT_TRUE(Find<QAction>(names::kCounterAction)->isChecked());
    EXPECT_EQ(Panels(), kZeroPanels);
    Run("127.0.0.1/");
    EXPECT_EQ(Panels(), (QStringList{Q("送信： 300Bytes"), Q("受信： 1000Bytes"), Q("利用料金： 3.3円")}));
}

TEST_F(MainWindowTest, ResetAsksFirstAndClearsOnlyOnYes)
{
    dir_.Write(kTemplate300);
    OpenWithServer();
    Run("127.0.0.1/");
    const QStringList afterRun = Panels();

    // Answers "No" to the one confirmation the reset will ask.
    dialogs_.answers = {false};
    Trigger(names::kResetAction);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, BoxKind::Warning);
    // The question breaks its line with a lone CR.
    EXPECT_EQ(dialogs_.boxes[0].text, Q("カウンターをリセットします。\rよろしいですか？"));
    EXPECT_EQ(Panels(), afterRun);

    // Answers "Yes" this time; the second box joins the first in dialogs_.boxes.
    dialogs_.answers = {true};
    Trigger(names::kResetAction);
    EXPECT_EQ(Panels(), kZeroPanels);
    // A reset clears the totals but leaves counting switched on.
    EXPECT_TRUE(Find<QAction>(names::kCounterAction)->isChecked());

    // The next run counts from zero.
    Run("127.0.0.1/");
    // Equal to the first run's panels because counting restarts from zero.
    EXPECT_EQ(Panels(), afterRun);
}

// What a failure row may change after the first run: the sockets' faults, the template
// file and the window's own fields.
struct Fault {
    // Reached through the fixture, whose members outlive each row's arrange call.
    FakeSockets& sockets;
    TemplateDir& dir;
    // The window's own controls, found after the first run so a row can change them before the
    // failing run.
    QCheckBox& images;
    gui::SpinEdit& port;
};

// A port on 127.0.0.1 that refuses connections while the tests run.
std::uint16_t ClosedPort()
{
    static const test::RefusingPort refusing;
    return refusing.Port();
}

struct FailureCase {
    // Becomes the test name through the name generator below, so it must be a valid identifier and
    // unique.
    const char* name;
    const char* address;
    // Applied after the successful first run and before the failing one.
    std::function<void(Fault&)> arrange;
    const char* message;  // in the message area; nullptr: the area keeps its text
    const char* errorBox;  // nullptr: no box
    int connections;  // that reached the server in the failing run; -1: not looked at
};

// Googletest prints a parameter through a PrintTo it finds by argument lookup, so failure output
// shows the row's name instead of raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTextTest : public MainWindowTest, public ::testing::WithParamInterface<FailureCase> {};

// Each failure follows a successful run, whose totals it must leave as they were.
TEST_P(FailureTextTest, ShowsItsTextAndLeavesTheTotals)
{
    // Each row runs in a fresh fixture: new windows, a new server and new fakes.
    const FailureCase& c = GetParam();
    LoopbackServer& server = OpenWithServer();
    Run("127.0.0.1/");
    ASSERT_EQ(server.Exchanges().size(), 1u);
    const QStringList afterRun = Panels();
    const QString report = MessageText();
    // Without a nonzero first run, "leaves the totals" would hold even if failures cleared them.
    ASSERT_NE(afterRun, kZeroPanels);
    Fault fault{sockets_, dir_, *Find<QCheckBox>(names::kImagesCheckBox), *Find<gui::SpinEdit>(names::kPortField)};
    c.arrange(fault);

    // The failing run uses the same window and server as the first run.
    Run(Q(c.address));
    // A null message means the first run's report must still be there untouched.
    EXPECT_EQ(MessageText(), c.message != nullptr ? Shown(c.message) : report);
    EXPECT_EQ(Panels(), afterRun);
    if (c.errorBox != nullptr) {
        // Exactly one box: the first run showed none, so any extra box is a fault of the failing
        // run.
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].kind, BoxKind::Error);
        EXPECT_EQ(dialogs_.boxes[0].text, Q(c.errorBox));
    } else {
        EXPECT_TRUE(dialogs_.boxes.empty());
    }
    if (c.connections >= 0) {
        // The first run's one exchange plus those the failing run made.
        EXPECT_EQ(server.Exchanges().size(), 1u + c.connections);
    }
    EXPECT_TRUE(sockets_.AllClosed()) << "a socket was left open";
}

// UnknownHost uses a name the fake sockets cannot resolve, since they resolve only "localhost".
// SendFails does not count connections, because whether one reached the server is not checked.
const FailureCase kFailures[] = {
    {"BadAddress", "http:///page", [](Fault&) {}, texts::kBadAddress, nullptr, 0},
    {"OtherScheme", "https://127.0.0.1/", [](Fault&) {}, texts::kBadAddress, nullptr, 0},
    {"ImageWithImagesOff", "http://127.0.0.1/a.gif", [](Fault& f) { f.images.setChecked(false); },
     texts::kImageNotWanted, nullptr, 0},
    {"NoSocket", "127.0.0.1/", [](Fault& f) { f.sockets.failSocket = true; }, texts::kSocketError, nullptr, 0},
    {"UnknownHost", "no-such-host.test/", [](Fault&) {}, texts::kCannotConnect, nullptr, 0},
    {"NoReverseEntry", "127.0.0.1/", [](Fault& f) { f.sockets.failReverseLookup = true; }, texts::kCannotConnect,
     nullptr, 0},
    {"ConnectionRefused", "127.0.0.1/", [](Fault& f) { f.port.setText(QString::number(ClosedPort())); },
     texts::kCannotConnect, nullptr, 0},
    {"SendFails", "127.0.0.1/", [](Fault& f) { f.sockets.failSend = true; }, texts::kCannotSend, nullptr, -1},
    // Nothing may be sent without a request; the error box speaks instead of the message area.
    {"TemplateGone", "127.0.0.1/", [](Fault& f) { f.dir.Remove(); }, nullptr, "ファイルが見つかりません.", 0},
};

// The generator turns each row's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Runs, FailureTextTest, ::testing::ValuesIn(kFailures),
                         [](const auto& row) { return std::string(row.param.name); });

struct CorrectionCase {
    // The row's name, used as the test's name.
    const char* name;
    // Size, price and port, as typed into their fields before the run.
    const char* size;
    const char* price;
    const char* port;
    // What each field must show after the run, with the number of beeps the run may make.
    const char* sizeAfter;
    const char* priceAfter;
    const char* portAfter;
    int beeps;
};

void PrintTo(const CorrectionCase& c, std::ostream* os) { *os << c.name; }

class FieldCorrectionTest : public MainWindowTest, public ::testing::WithParamInterface<CorrectionCase> {};

// The address "/page" fails right after the settings are read, so only the corrections show.
TEST_P(FieldCorrectionTest, FieldsShowWhatTheRunUsed)
{
    // Each row starts with freshly opened windows, so fields and beeps begin at their defaults.
    const CorrectionCase& c = GetParam();
    OpenWindows();
    SetField(names::kPacketSizeField, Q(c.size));
    SetField(names::kPriceField, Q(c.price));
    SetField(names::kPortField, Q(c.port));
    // No network is touched: the address fails before any socket is opened.
    Run("/page");
    EXPECT_EQ(FieldText(names::kPacketSizeField), Q(c.sizeAfter));
    EXPECT_EQ(FieldText(names::kPriceField), Q(c.priceAfter));
    EXPECT_EQ(FieldText(names::kPortField), Q(c.portAfter));
    EXPECT_EQ(dialogs_.beeps, c.beeps);
    EXPECT_EQ(MessageText(), Shown(texts::kBadAddress));
}

// A size or price that is not a number, including "128 " with its blank, resets both fields to 128
// and 0.3. A number out of range resets only its own field. Zero is out of range for the size, and
// 65536 for the size and the price. "$80" and "1e2" are kept as typed. A bad port goes back to 80
// with one beep; 65535 is accepted.
const CorrectionCase kCorrections[] = {
    {"Valid", "256", "0.5", "8080", "256", "0.5", "8080", 0},
    {"SizeNotANumberResetsBoth", "abc", "0.5", "80", "128", "0.3", "80", 0},
    {"PriceNotANumberResetsBoth", "256", "abc", "80", "128", "0.3", "80", 0},
    {"TrailingBlankFails", "128 ", "0.5", "80", "128", "0.3", "80", 0},
    {"SizeOutOfRange", "65536", "0.5", "80", "128", "0.5", "80", 0},
    {"SizeZero", "0", "2", "80", "128", "2", "80", 0},
    {"HexSizeAccepted", "$80", "1e2", "65535", "$80", "1e2", "65535", 0},
    {"PriceOutOfRange", "64", "65536", "80", "64", "0.3", "80", 0},
    {"PortEmptyBeeps", "128", "0.3", "", "128", "0.3", "80", 1},
    {"PortZeroBeeps", "128", "0.3", "0", "128", "0.3", "80", 1},
    {"PortNegativeBeeps", "128", "0.3", "-5", "128", "0.3", "80", 1},
    {"PortTooLargeBeeps", "128", "0.3", "65536", "128", "0.3", "80", 1},
    {"PastedLettersInPort", "128", "0.3", "8o", "128", "0.3", "80", 1},
};

INSTANTIATE_TEST_SUITE_P(Settings, FieldCorrectionTest, ::testing::ValuesIn(kCorrections),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(MainWindowTest, EnterStartsARunInEveryControlButTheMessageArea)
{
    OpenWindows();
    ActivateMain();
    for (const char* name : {names::kAddressField, names::kPacketSizeField, names::kPriceField, names::kPortField,
                             names::kImagesCheckBox, names::kStartButton}) {
        SCOPED_TRACE(name);
        // Resetting the text each time makes any new report visible.
        Find<QTextEdit>(names::kMessageArea)->setPlainText("before");
        // "/page" makes a run end at once with the bad-address text.
        SetField(names::kAddressField, "/page");
        QWidget* control = Find<QWidget>(name);
        // Keys go to the widget that actually holds the focus after setFocus, which the keyClick
        // below targets.
        control->setFocus();
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(MessageText(), Shown(texts::kBadAddress));
    }
    // The keypad's Enter is Enter too.
    Find<QTextEdit>(names::kMessageArea)->setPlainText("before");
    Find<QWidget>(names::kAddressField)->setFocus();
    // The keypad's Enter key, sent with the keypad modifier as the keypad sends it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(MessageText(), Shown(texts::kBadAddress));

    Find<QTextEdit>(names::kMessageArea)->setPlainText("before");
    // Return in the message area does not start a run, so its text stays.
    Find<QWidget>(names::kMessageArea)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(MessageText(), "before");
}

TEST_F(MainWindowTest, PortFieldRefusesTypedLettersButNotPastedText)
{
    OpenWindows();
    ActivateMain();
    auto* spin = Find<gui::SpinEdit>(names::kPortField);
    // Starts empty so the keys typed below make the whole text.
    spin->setText("");
    spin->setFocus();
    // "8a0": the letter is refused with one beep, and the digits around it stay.
    QTest::keyClicks(spin, "8a0");
    EXPECT_EQ(spin->text(), "80");
    EXPECT_EQ(dialogs_.beeps, 1);
    // "+", "-" and "." go in with no beep.
    QTest::keyClicks(spin, "+-.");
    EXPECT_EQ(spin->text(), "80+-.");
    EXPECT_EQ(dialogs_.beeps, 1);

    // Pasting over the selected text takes letters in too, and does not beep.
    QApplication::clipboard()->setText("x9");
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(spin, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(spin->text(), "x9");
    EXPECT_EQ(dialogs_.beeps, 1);
    // Editing works as usual on pasted text.
    QTest::keyClick(spin, Qt::Key_Backspace);
    EXPECT_EQ(spin->text(), "x");
}

TEST_F(MainWindowTest, PortFieldStepsByOneWithoutBounds)
{
    OpenWindows();
    ActivateMain();
    auto* spin = Find<gui::SpinEdit>(names::kPortField);
    spin->setFocus();
    // Arrow keys step by one with no bounds at 0 or 65535. Text that is no number counts as 0, so
    // "abc" goes up to 1 and "" goes down to -1. "$10" is read as hex 16, giving 17. The largest
    // int, 2147483647, does not step past itself. PageUp does not step.
    const struct {
        const char* before;
        Qt::Key key;
        const char* after;
    } steps[] = {
        {"80", Qt::Key_Up, "81"},     {"80", Qt::Key_Down, "79"},
        {"0", Qt::Key_Down, "-1"},    {"65535", Qt::Key_Up, "65536"},
        {"abc", Qt::Key_Up, "1"},     {"", Qt::Key_Down, "-1"},
        {"$10", Qt::Key_Up, "17"},    {"2147483647", Qt::Key_Up, "2147483647"},
        {"80", Qt::Key_PageUp, "80"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.before);
        spin->setText(step.before);
        QTest::keyClick(spin, step.key);
        EXPECT_EQ(spin->text(), step.after);
    }
    spin->setText("80");
    // Stepping from code gives 80 + 1 - 3 = 78, with no beep.
    spin->stepBy(1);
    spin->stepBy(-3);
    EXPECT_EQ(spin->text(), "78");
    EXPECT_EQ(dialogs_.beeps, 0);
}

TEST_F(MainWindowTest, AddressIsSentInTheLocalesCharacterSet)
{
    const struct {
        const char* codeset;
        std::string path;
    } cases[] = {{"UTF-8", "/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.html"},
                 {"SHIFT_JIS", "/\x93\xFA\x96\x7B\x8C\xEA.html"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codeset);
        // Each case reopens the windows with its own code set and a fresh server, which has seen
        // exactly one request.
        LoopbackServer& server = OpenWithServer(c.codeset);
        Run(Q("127.0.0.1/日本語.html"));
        ASSERT_EQ(server.RequestPaths().size(), 1u);
        EXPECT_EQ(server.RequestPaths()[0], c.path);
    }
}

TEST_F(MainWindowTest, AboutShowsTheVersionLine)
{
    OpenWindows();
    Trigger(names::kAboutAction);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, BoxKind::Information);
    EXPECT_EQ(dialogs_.boxes[0].text, Q("Kurvaneプログラム Version 1.0"));
    // The About box leaves the message area as it was.
    EXPECT_EQ(MessageText(), kIntro);
}

TEST_F(MainWindowTest, ExitAndTheCloseBoxEndTheProgram)
{
    OpenWindows();
    // Counts end requests across both ways of closing the window.
    QSignalSpy ends(&Main(), &gui::MainWindow::EndRequested);
    // Exit asks once for the end and hides the window.
    Trigger(names::kExitAction);
    EXPECT_EQ(ends.count(), 1);
    EXPECT_FALSE(Main().isVisible());

    // Shown again so the close box can be tried on a visible window.
    Main().show();
    Main().close();
    EXPECT_EQ(ends.count(), 2);
}

// Plain window fixture with no server; the tests control header.cfg themselves.
class StartupTest : public WindowTest {};

TEST_F(StartupTest, WithoutHeaderCfgBeepsShowsThePlainBoxAndEnds)
{
    const struct {
        const char* name;
        bool directory;
    } cases[] = {{"Missing", false}, {"DirectoryOfThatName", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the fixture's header.cfg so start-up cannot find it.
        dir_.Remove();
        if (c.directory) {
            // A directory under the same name exists but cannot be read as the file.
            ASSERT_TRUE(QDir().mkdir("header.cfg"));
        }
        // Fresh fakes for each case, so boxes and beeps from the case before do not count.
        dialogs_ = FakeDialogs{};
        int beepsBeforeBox = -1;
        // Records the beep count while the box is up, to tell a beep made before it from one made
        // after.
        dialogs_.whileOpen = [this, &beepsBeforeBox] { beepsBeforeBox = dialogs_.beeps; };

        OpenWindows();
        // Made only after OpenWindows, yet it still catches the end, since the end is requested
        // later.
        QSignalSpy ends(&Main(), &gui::MainWindow::EndRequested);
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].kind, BoxKind::Plain);
        EXPECT_EQ(dialogs_.boxes[0].text, Q("header.cfg が読み込めません。"));
        EXPECT_EQ(beepsBeforeBox, 1) << "the beep sounds before the box";
        EXPECT_EQ(dialogs_.beeps, 1);
        // The end is requested once the event loop runs, not while the window is created.
        EXPECT_TRUE(ends.wait(1000));
        EXPECT_EQ(ends.count(), 1);
        if (c.directory) {
            // Removes the directory so the next case starts with nothing of that name.
            ASSERT_TRUE(QDir().rmdir("header.cfg"));
        }
    }
}

TEST_F(StartupTest, WithHeaderCfgNothingIsAskedAndNothingEnds)
{
    OpenWindows();
    QSignalSpy ends(&Main(), &gui::MainWindow::EndRequested);
    // Runs the event loop for 200 ms, in which no end may be requested.
    EXPECT_FALSE(ends.wait(200));
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_EQ(dialogs_.beeps, 0);
}

}  // namespace
}  // namespace kurvane::test
