#include "app/main_window.h"

#include <algorithm>
#include <initializer_list>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QStatusBar>
#include <QtMath>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextFrameFormat>
#include <QTextLayout>
#include <QToolBar>

#include "ui/dialogs.h"
#include "ui/object_names.h"
#include "ui/spin_edit.h"
#include "ui/window_look.h"
#include "http/message/template_file.h"
#include "editor/template_editor.h"
#include "charges/report.h"
#include "base/bytes.h"
#include "address/window_address.h"
#include "net/sockets.h"
#include "resources/icon.h"
#include "resources/texts.h"

namespace kurvane::gui {

namespace {

namespace names = main_window_names;

constexpr int kFontPixels = 13;  // character height of the window's fonts
// The message area's lines are as high as its characters, as the design's font has
// them, so that a whole report fits; its text starts one pixel from the edges.
constexpr int kMessageLinePixels = kFontPixels;
constexpr int kMessageMarginPixels = 1;
constexpr int kSentPanelWidth = 110;
constexpr int kReceivedPanelWidth = 150;
constexpr int kChargePanelWidth = 50;  // at least; the last panel takes the rest of the bar
constexpr int kPanelTextIndentPixels = 2;

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

template <typename Control>
Control* Place(Control* control, const char* name, QRect geometry)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    return control;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect geometry)
{
    return Place(new QLabel(Text(text), parent), name, geometry);
}

// Fields that take numbers: nothing to compose, so no input method.
void SwitchOffInputMethod(QLineEdit* edit)
{
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    edit->setInputMethodHints(Qt::ImhLatinOnly | Qt::ImhPreferNumbers);
}

QString IntroText()
{
    return Text(texts::kIntroLine1) + "\n\n" + Text(texts::kIntroLine3) + "\n" + Text(texts::kIntroLine4);
}

// A status bar panel: a sunken box across the bar's height, its text just inside the edge.
QLabel* MakePanel(QStatusBar* bar, const char* name, int left, int width)
{
    auto* panel = Place(new QLabel(bar), name, {left, 0, width, bar->height()});
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setIndent(kPanelTextIndentPixels);
    return panel;
}

QAction* MakeAction(QMenu* menu, const char* name, const char* caption)
{
    QAction* action = menu->addAction(Text(caption));
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

QMenu* MakeMenu(QMenuBar* bar, const char* name, const char* caption)
{
    QMenu* menu = bar->addMenu(Text(caption));
    menu->setObjectName(QString::fromLatin1(name));
    menu->menuAction()->setObjectName(QString::fromLatin1(name));
    return menu;
}

// A line wider than the message area would wrap and push the last line out of view: such
// a line, and only such, has its letters set closer.
void FitMessageLines(QTextEdit& area)
{
    const qreal room = area.contentsRect().width() - 2 * area.document()->documentMargin();
    const QFontMetricsF metrics(area.font());
    for (QTextBlock line = area.document()->begin(); line.isValid(); line = line.next()) {
        if (metrics.horizontalAdvance(line.text()) <= room)
            continue;
        QTextCharFormat closer;
        closer.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        closer.setFontLetterSpacing(FittedFont(area.font(), line.text(), room).letterSpacing());
        QTextCursor cursor(line);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(closer);
    }
}

// The lines sit flush with their bottoms, so a face whose characters reach higher than the
// design's would lose the tops of the first line at the top edge: the text moves down by
// that much, which the room left under the thirteen lines of a report allows.
void KeepFirstLineInView(QTextEdit& area)
{
    QTextDocument& document = *area.document();
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setTopMargin(kMessageMarginPixels);
    document.rootFrame()->setFrameFormat(frame);
    const QTextBlock first = document.begin();
    const QRectF firstBox = document.documentLayout()->blockBoundingRect(first);
    if (first.layout() == nullptr || first.layout()->lineCount() == 0)
        return;
    const QTextLine line = first.layout()->lineAt(0);
    const qreal inkTop =
        firstBox.top() + line.y() + line.ascent() + QFontMetricsF(area.font()).tightBoundingRect(first.text()).top();
    if (inkTop >= 0)
        return;
    frame.setTopMargin(kMessageMarginPixels + qCeil(-inkTop));
    document.rootFrame()->setFrameFormat(frame);
}

}  // namespace

// Shows the run's corrections of the settings fields as they happen.
class MainWindow::FieldWriter final : public SettingsObserver {
public:
    explicit FieldWriter(MainWindow& window) : window_(window) {}

    void SettingCorrected(Setting setting, CorrectionReason, const std::string& newText) override
    {
        const QString text = window_.localeText_.ToUnicode(newText);
        switch (setting) {
        case Setting::PacketSize:
            window_.packetSizeField_->setText(text);
            break;
        case Setting::PacketPrice:
            window_.priceField_->setText(text);
            break;
        case Setting::Port:
            window_.portField_->setText(text);
            break;
        }
    }

    void Beep() override { window_.dialogs_.Beep(); }

private:
    MainWindow& window_;
};

MainWindow::MainWindow(Sockets& sockets, Dialogs& dialogs, LocaleText localeText, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), localeText_(std::move(localeText)),
      decimalSeparator_(LocaleDecimalSeparator()),
      measurement_(sockets, WindowConfig{kTemplateFileName, decimalSeparator_})
{
    CreateControls();
    centring_ = new ScreenCentring(*this);
    StartUp();
    editor_ = std::make_unique<TemplateEditor>(*this, dialogs_, localeText_);
}

MainWindow::~MainWindow() { StopNetwork(); }

void MainWindow::CreateControls()
{
    setObjectName(QString::fromLatin1(names::kWindow));
    setWindowTitle(Text(texts::kMainWindowCaption));
    setWindowIcon(ProgramIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(GothicFont(kFontPixels));

    auto* client = new QWidget(this);
    client->setObjectName(QString::fromLatin1(names::kClientArea));
    client->setFixedSize(kMainWindowClientWidth, kMainWindowClientHeight);
    setCentralWidget(client);

    toolBar_ = Place(new QToolBar(client), names::kToolBar, {0, 0, kMainWindowClientWidth, 3});
    addressLabel_ = MakeLabel(client, names::kAddressLabel, texts::kAddressLabel, {8, 12, 44, 13});
    addressLabel_->setFont(PGothicFont(kFontPixels));
    addressField_ = Place(new QLineEdit(client), names::kAddressField, {56, 8, 337, 21});
    startButton_ = Place(new QPushButton(Text(texts::kStartButton), client), names::kStartButton, {336, 32, 57, 25});
    connect(startButton_, &QPushButton::clicked, this, &MainWindow::OnStartClicked);

    CreateSettings(client);
    CreateMessageArea(client);
    CreateStatusBar(client);
    CreateMenus();
    SetTabOrder();
    addressField_->setFocus();

    for (QWidget* control :
         std::initializer_list<QWidget*>{addressLabel_, startButton_, imagesCheckBox_, packetSizeLabel_,
                                         packetSizeUnitLabel_, portLabel_, priceLabel_, priceUnitLabel_})
        FitText(*control);

    // Client area plus menu bar, and nothing resizes it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
}

void MainWindow::CreateSettings(QWidget* client)
{
    settingsGroup_ = Place(new QGroupBox(Text(texts::kSettingsGroup), client), names::kSettingsGroup, {8, 64, 377, 81});
    imagesCheckBox_ =
        Place(new QCheckBox(Text(texts::kImagesCheckBox), settingsGroup_), names::kImagesCheckBox, {8, 22, 137, 17});
    imagesCheckBox_->setChecked(true);
    packetSizeLabel_ = MakeLabel(settingsGroup_, names::kPacketSizeLabel, texts::kPacketSizeLabel, {168, 24, 104, 13});
    packetSizeField_ =
        Place(new QLineEdit(QStringLiteral("128"), settingsGroup_), names::kPacketSizeField, {272, 20, 49, 21});
    SwitchOffInputMethod(packetSizeField_);
    packetSizeUnitLabel_ =
        MakeLabel(settingsGroup_, names::kPacketSizeUnitLabel, texts::kPacketSizeUnit, {328, 24, 39, 13});
    portLabel_ = MakeLabel(settingsGroup_, names::kPortLabel, texts::kPortLabel, {8, 55, 78, 13});
    portField_ = Place(new SpinEdit(
                           localeText_.ToUnicode(decimalSeparator_), [this] { dialogs_.Beep(); }, settingsGroup_),
                       names::kPortField, {88, 51, 65, 22});
    portField_->setText(QString::number(kDefaultPort));
    priceLabel_ = MakeLabel(settingsGroup_, names::kPriceLabel, texts::kPriceLabel, {200, 56, 91, 13});
    // The default price in the user's number format, so that the first run reads it back.
    priceField_ = Place(new QLineEdit(localeText_.ToUnicode(DefaultPriceText(decimalSeparator_)), settingsGroup_),
                        names::kPriceField, {296, 52, 49, 21});
    SwitchOffInputMethod(priceField_);
    priceUnitLabel_ = MakeLabel(settingsGroup_, names::kPriceUnitLabel, texts::kYen, {356, 56, 13, 13});
}

void MainWindow::CreateMessageArea(QWidget* client)
{
    messageGroup_ = Place(new QGroupBox(Text(texts::kMessageGroup), client), names::kMessageGroup, {8, 152, 385, 209});
    // The image queue is a container of the run; no hidden list box is needed for it.
    messageArea_ = Place(new QTextEdit(messageGroup_), names::kMessageArea, {16, 24, 353, 177});
    messageArea_->setReadOnly(true);
    messageArea_->setFocusPolicy(Qt::StrongFocus);
    messageArea_->setFrameShape(QFrame::NoFrame);
    messageArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Button-face background, so that the text reads as part of the group.
    QPalette palette = messageArea_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    messageArea_->setPalette(palette);
    messageArea_->document()->setDocumentMargin(kMessageMarginPixels);
    SetMessageText(IntroText());
}

void MainWindow::CreateStatusBar(QWidget* client)
{
    statusBar_ = Place(new QStatusBar(client), names::kStatusBar, {0, 371, kMainWindowClientWidth, 22});
    statusBar_->setSizeGripEnabled(false);
    // Placed by hand rather than added to the bar's layout, which puts gaps between its items:
    // the panels meet edge to edge. The window is fixed, so the last one is sized once to the end.
    const int chargeLeft = kSentPanelWidth + kReceivedPanelWidth;
    sentPanel_ = MakePanel(statusBar_, names::kSentPanel, 0, kSentPanelWidth);
    receivedPanel_ = MakePanel(statusBar_, names::kReceivedPanel, kSentPanelWidth, kReceivedPanelWidth);
    chargePanel_ = MakePanel(statusBar_, names::kChargePanel, chargeLeft,
                             std::max(kChargePanelWidth, statusBar_->width() - chargeLeft));
    ShowTotals(ZeroPanelTexts());
}

void MainWindow::CreateMenus()
{
    QMenuBar* menus = menuBar();
    menus->setObjectName(QString::fromLatin1(names::kMenuBar));

    fileMenu_ = MakeMenu(menus, names::kFileMenu, texts::kFileMenu);
    exitAction_ = MakeAction(fileMenu_, names::kExitAction, texts::kExitItem);
    connect(exitAction_, &QAction::triggered, this, &MainWindow::OnExitTriggered);

    toolsMenu_ = MakeMenu(menus, names::kToolsMenu, texts::kToolsMenu);
    // The counter item only toggles its own check mark; a run reads it when it ends.
    counterAction_ = MakeAction(toolsMenu_, names::kCounterAction, texts::kCounterItem);
    counterAction_->setCheckable(true);
    counterAction_->setChecked(true);
    resetAction_ = MakeAction(toolsMenu_, names::kResetAction, texts::kResetItem);
    connect(resetAction_, &QAction::triggered, this, &MainWindow::OnResetTriggered);
    toolsSeparator_ = toolsMenu_->addSeparator();
    toolsSeparator_->setObjectName(QString::fromLatin1(names::kToolsSeparator));
    editTemplateAction_ = MakeAction(toolsMenu_, names::kEditTemplateAction, texts::kEditTemplateItem);
    connect(editTemplateAction_, &QAction::triggered, this, &MainWindow::OnEditTemplateTriggered);

    helpMenu_ = MakeMenu(menus, names::kHelpMenu, texts::kHelpMenu);
    aboutAction_ = MakeAction(helpMenu_, names::kAboutAction, texts::kAboutItem);
    connect(aboutAction_, &QAction::triggered, this, &MainWindow::OnAboutTriggered);
}

void MainWindow::SetTabOrder()
{
    setTabOrder(addressField_, startButton_);
    setTabOrder(startButton_, imagesCheckBox_);
    setTabOrder(imagesCheckBox_, packetSizeField_);
    setTabOrder(packetSizeField_, priceField_);
    setTabOrder(priceField_, portField_);
    setTabOrder(portField_, messageArea_);
}

void MainWindow::StartUp()
{
    if (!TemplateFilePresent(kTemplateFileName)) {
        dialogs_.Beep();
        dialogs_.ShowMessage(Text(texts::kNoTemplate));
        // Takes effect once the event loop runs; the window is created and placed all the same.
        QMetaObject::invokeMethod(this, &MainWindow::EndRequested, Qt::QueuedConnection);
    }
    centring_->Centre();
    StartNetwork();
}

void MainWindow::OnStartClicked()
{
    const Settings settings{localeText_.FromUnicode(addressField_->text()),
                            localeText_.FromUnicode(packetSizeField_->text()),
                            localeText_.FromUnicode(priceField_->text()), localeText_.FromUnicode(portField_->text()),
                            imagesCheckBox_->isChecked()};
    FieldWriter fields(*this);
    // The measurement blocks this thread until it ends: no input is taken meanwhile.
    const RunOutcome outcome = measurement_.Run(settings, fields);
    if (outcome.Completed()) {
        const Tariff tariff{outcome.settings.packetSize, outcome.settings.packetPrice};
        SetMessageText(CoreText(
            BuildReport(ComputeFigures(outcome.sent, outcome.received, tariff, decimalSeparator_), outcome.images)));
        AddRunToTotals(outcome, tariff);
    } else if (ShownInErrorBox(outcome.error)) {
        dialogs_.ShowError(CoreText(OutcomeText(outcome)));
    } else {
        SetMessageText(CoreText(OutcomeText(outcome)));
    }
}

void MainWindow::AddRunToTotals(const RunOutcome& outcome, const Tariff& tariff)
{
    if (!counterAction_->isChecked())
        return;
    totals_.Add(outcome.sent, outcome.received);
    ShowTotals(PanelTexts(totals_.Priced(tariff, decimalSeparator_)));
}

void MainWindow::OnResetTriggered()
{
    if (!dialogs_.ConfirmWarning(Text(texts::kResetQuestion)))
        return;
    totals_.Reset();
    ShowTotals(ZeroPanelTexts());
}

void MainWindow::ShowTotals(const TotalsTexts& panels)
{
    sentPanel_->setText(CoreText(panels.sent));
    receivedPanel_->setText(CoreText(panels.received));
    chargePanel_->setText(CoreText(panels.charge));
}

void ShowInMessageArea(QTextEdit& area, const QString& text)
{
    area.setPlainText(text);
    QTextCursor all(area.document());
    all.select(QTextCursor::Document);
    QTextBlockFormat lines;
    lines.setLineHeight(kMessageLinePixels, QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(lines);
    FitMessageLines(area);
    KeepFirstLineInView(area);
}

void MainWindow::SetMessageText(const QString& text) { ShowInMessageArea(*messageArea_, text); }

void MainWindow::OnExitTriggered() { close(); }

void MainWindow::OnAboutTriggered() { dialogs_.ShowInformation(Text(texts::kAboutText)); }

void MainWindow::OnEditTemplateTriggered()
{
    setEnabled(false);
    editor_->Open();
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Start is the default button: Enter left over by any control but the message area presses it.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && focusWidget() != messageArea_ && startButton_->isEnabled()) {
        event->accept();
        startButton_->click();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // While the editor is open this window takes no input, its close box included.
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    event->accept();
    emit EndRequested();
}

}  // namespace kurvane::gui
