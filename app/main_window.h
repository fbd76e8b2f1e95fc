// The main window: the address and settings fields, the Start button that runs a
// measurement on this thread, the message area, the running totals in the status
// bar, and the menus. Each control carries its design name as objectName
// (ui/object_names.h).
#pragma once

#include <memory>
#include <string>

#include <QMainWindow>

#include "ui/locale_text.h"
#include "charges/totals.h"
#include "measurement/window_measurement.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QTextEdit;
class QToolBar;

namespace kurvane {
class Sockets;
}

namespace kurvane::gui {

class Dialogs;
class ScreenCentring;
class SpinEdit;
class TemplateEditor;

inline constexpr int kMainWindowClientWidth = 401;  // pixels at 96 dpi
inline constexpr int kMainWindowClientHeight = 393;

// Shows text in the message area: every line as high as the design's characters, and a
// line too wide for the area set closer rather than wrapped.
void ShowInMessageArea(QTextEdit& area, const QString& text);

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Creating the window runs StartUp: the header.cfg check, the centring and StartNetwork;
    // then the editor is created, hidden.
    MainWindow(Sockets& sockets, Dialogs& dialogs, LocaleText localeText, QWidget* parent = nullptr);
    ~MainWindow() override;  // stops the network

    // The editor the Edit template item opens; it enables this window again when it closes.
    TemplateEditor& Editor() { return *editor_; }

signals:
    // The program should end: the Exit item, the close box, or a missing header.cfg at start-up
    // (then delivered once the event loop runs, as the window is already being shown).
    void EndRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class FieldWriter;

    void CreateControls();
    void CreateSettings(QWidget* client);
    void CreateMessageArea(QWidget* client);
    void CreateStatusBar(QWidget* client);
    void CreateMenus();
    void SetTabOrder();

    void StartUp();
    void OnStartClicked();
    void OnExitTriggered();
    void OnAboutTriggered();
    void OnEditTemplateTriggered();
    void OnResetTriggered();
    void AddRunToTotals(const RunOutcome& outcome, const Tariff& tariff);
    void ShowTotals(const TotalsTexts& panels);
    void SetMessageText(const QString& text);

    Dialogs& dialogs_;
    LocaleText localeText_;
    std::string decimalSeparator_;  // of the user's number format, in the locale's code set
    WindowMeasurement measurement_;
    RunningTotals totals_;
    ScreenCentring* centring_ = nullptr;  // owned by the window
    // A window of its own, not a child: it must stay usable while this one is disabled.
    std::unique_ptr<TemplateEditor> editor_;

    QToolBar* toolBar_ = nullptr;  // an empty strip under the menu bar
    QLabel* addressLabel_ = nullptr;
    QLineEdit* addressField_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QGroupBox* settingsGroup_ = nullptr;
    QCheckBox* imagesCheckBox_ = nullptr;
    QLabel* packetSizeLabel_ = nullptr;
    QLineEdit* packetSizeField_ = nullptr;
    QLabel* packetSizeUnitLabel_ = nullptr;
    QLabel* portLabel_ = nullptr;
    SpinEdit* portField_ = nullptr;
    QLabel* priceLabel_ = nullptr;
    QLineEdit* priceField_ = nullptr;
    QLabel* priceUnitLabel_ = nullptr;
    QGroupBox* messageGroup_ = nullptr;
    QTextEdit* messageArea_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* sentPanel_ = nullptr;  // panel 0
    QLabel* receivedPanel_ = nullptr;  // panel 1
    QLabel* chargePanel_ = nullptr;  // panel 2, reaching the right end

    QMenu* fileMenu_ = nullptr;
    QAction* exitAction_ = nullptr;
    QMenu* toolsMenu_ = nullptr;
    QAction* counterAction_ = nullptr;
    QAction* resetAction_ = nullptr;
    QAction* toolsSeparator_ = nullptr;
    QAction* editTemplateAction_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* aboutAction_ = nullptr;
};

}  // namespace kurvane::gui
