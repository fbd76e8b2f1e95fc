// Qt's own texts follow the user's language once its catalogue is installed.
#include "app/qt_translations.h"

#include <memory>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStringList>

namespace kurvane::gui {
namespace {

QString CancelButtonText()
{
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

QStringList ContextMenuTexts()
{
    QLineEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text().section(u'\t', 0, 0);  // without the shortcut Qt appends
    }
    return texts;
}

// Installed for a test's length only, so the other tests keep Qt's built-in English.
class InstalledTranslator {
public:
    explicit InstalledTranslator(std::unique_ptr<QTranslator> translator) : translator_(std::move(translator))
    {
        if (translator_)
            QApplication::installTranslator(translator_.get());
    }
    ~InstalledTranslator()
    {
        if (translator_)
            QApplication::removeTranslator(translator_.get());
    }
    InstalledTranslator(const InstalledTranslator&) = delete;
    InstalledTranslator& operator=(const InstalledTranslator&) = delete;

    bool Loaded() const { return translator_ != nullptr; }

private:
    std::unique_ptr<QTranslator> translator_;
};

TEST(QtTranslations, JapaneseLocaleTurnsStandardButtonsAndContextMenuJapanese)
{
    ASSERT_EQ(CancelButtonText(), QStringLiteral("Cancel"));
    ASSERT_TRUE(ContextMenuTexts().contains(QStringLiteral("&Undo")));

    const InstalledTranslator japanese(LoadQtTranslations(QLocale(QStringLiteral("ja_JP"))));
    ASSERT_TRUE(japanese.Loaded()) << "no qtbase_ja.qm (package qt6-translations-l10n)";

    EXPECT_EQ(CancelButtonText(), QStringLiteral("キャンセル"));
    const QStringList menu = ContextMenuTexts();
    EXPECT_TRUE(menu.contains(QStringLiteral("元に戻す(&U)"))) << menu.join(u'|').toStdString();
    EXPECT_TRUE(menu.contains(QStringLiteral("貼り付け(&P)"))) << menu.join(u'|').toStdString();
}

TEST(QtTranslations, LanguageWithoutACatalogueGivesNone)
{
    // Qt keeps no catalogue for Latin; the program then runs with Qt's English.
    EXPECT_EQ(LoadQtTranslations(QLocale(QLocale::Latin)), nullptr);
}

}  // namespace
}  // namespace kurvane::gui
