// Qt's own texts (standard buttons, the text fields' context menus) in the user's language.
#pragma once

#include <memory>

#include <QLocale>
#include <QTranslator>

namespace kurvane::gui {

// Qt's catalogue for locale from Qt's translations folder (qt6-translations-l10n), or
// nullptr when there is none for that language; install it with QCoreApplication::installTranslator.
std::unique_ptr<QTranslator> LoadQtTranslations(const QLocale& locale);

}  // namespace kurvane::gui
