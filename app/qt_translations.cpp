#include "app/qt_translations.h"

#include <QLibraryInfo>
#include <QString>

namespace kurvane::gui {

std::unique_ptr<QTranslator> LoadQtTranslations(const QLocale& locale)
{
    auto translator = std::make_unique<QTranslator>();
    // Tries qtbase_ja_JP.qm, then qtbase_ja.qm: the catalogues are per language.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    return translator;
}

}  // namespace kurvane::gui
