// Program start: the application object, the main window (which checks for
// header.cfg, centres itself, starts the network and creates the hidden editor
// window), and the event loop.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QByteArray>

#include "ui/dialogs.h"
#include "ui/locale_text.h"
#include "app/qt_translations.h"
#include "app/main_window.h"
#include "net/sockets.h"
#include "resources/icon.h"

namespace {

bool Set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt aborts with several lines of plugin talk when there is no display at all; one line says it better.
bool DisplayAvailable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true;
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char* argv[])
{
    using namespace kurvane::gui;

    const LocaleText localeText = LocaleText::FromEnvironment();
    if (!DisplayAvailable()) {
        std::fprintf(stderr, "kurvane: no display to open the window on (set DISPLAY, or start it with xvfb-run)\n");
        return EXIT_FAILURE;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kurvane"));
    QApplication::setDesktopFileName(QStringLiteral("kurvane"));
    QApplication::setWindowIcon(ProgramIcon());
    // Qt's own buttons and menus speak the user's language too; without the catalogue they stay English.
    const std::unique_ptr<QTranslator> qtTexts = LoadQtTranslations(QLocale::system());
    if (qtTexts)
        QApplication::installTranslator(qtTexts.get());

    QtDialogs dialogs;
    const std::unique_ptr<kurvane::Sockets> sockets = kurvane::MakePosixSockets();
    MainWindow window(*sockets, dialogs, localeText);
    QObject::connect(&window, &MainWindow::EndRequested, &app, &QApplication::quit, Qt::QueuedConnection);

    window.show();
    return app.exec();
}
