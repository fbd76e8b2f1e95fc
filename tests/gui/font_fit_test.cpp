// The windows' texts fit their controls in every face the windows may fall back to:
// for each stand-in that is installed here, forced ahead of the others, no label,
// button or check box text is cut and a long report fits the message area whole.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextEdit>
#include <QTextLayout>

#include "app/main_window.h"
#include "charges/figures.h"
#include "charges/report.h"
#include "gui_fixture.h"
#include "ui/window_look.h"

namespace kurvane::test {
namespace {

enum class Face { Gothic, PGothic };

enum class Window { Main, Editor };

struct Control {
    Window window;
    const char* name;
    Face face;
};

namespace main_names = gui::main_window_names;
namespace editor_names = gui::template_editor_names;

std::string WindowName(Window window) { return window == Window::Main ? "main window" : "editor"; }

// Every control whose text must be seen whole, with the face it is drawn in.
const Control kControls[] = {
    {Window::Main, main_names::kAddressLabel, Face::PGothic},
    {Window::Main, main_names::kPortLabel, Face::Gothic},
    {Window::Main, main_names::kPriceLabel, Face::Gothic},
    {Window::Main, main_names::kPacketSizeLabel, Face::Gothic},
    {Window::Main, main_names::kPacketSizeUnitLabel, Face::Gothic},
    {Window::Main, main_names::kPriceUnitLabel, Face::Gothic},
    {Window::Main, main_names::kStartButton, Face::Gothic},
    {Window::Main, main_names::kImagesCheckBox, Face::Gothic},
    {Window::Editor, editor_names::kSaveButton, Face::PGothic},
    {Window::Editor, editor_names::kCancelButton, Face::PGothic},
    {Window::Editor, editor_names::kInsertPathButton, Face::PGothic},
    {Window::Editor, editor_names::kInsertHostButton, Face::PGothic},
    {Window::Editor, editor_names::kTrimCheckBox, Face::PGothic},
};

// The room a control draws its text in: a label all of it, a button or check box
// what its style leaves inside the frame or beside the box.
QRect TextRoom(QWidget& control)
{
    auto* button = qobject_cast<QAbstractButton*>(&control);
    if (button == nullptr)
        return control.contentsRect();
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const bool isCheckBox = qobject_cast<QCheckBox*>(button) != nullptr;
    return control.style()->subElementRect(isCheckBox ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents,
                                           &option, button);
}

// Draws text into room as the controls draw theirs, vertically centred, on a canvas with
// a margin all round, and tells whether any ink fell outside the room. Rendered rather
// than measured: the glyphs' outline boxes of some faces are taller than their ink.
bool InkStaysInside(const QFont& font, const QString& text, const QRect& room)
{
    constexpr int kMargin = 20;
    QImage canvas(room.size() + QSize(2 * kMargin, 2 * kMargin), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QRect inside(QPoint(kMargin, kMargin), room.size());
    painter.drawText(inside, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.end();
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (qGray(canvas.pixel(x, y)) < 255 && !inside.contains(x, y))
                return false;
    return true;
}

// The same for a laid-out document drawn at the top left of room, as its view draws it.
bool DocumentInkStaysInside(QTextDocument& document, const QRect& room)
{
    constexpr int kMargin = 20;
    QImage canvas(room.size() + QSize(2 * kMargin, 2 * kMargin), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.translate(kMargin, kMargin);
    document.drawContents(&painter);
    painter.end();
    const QRect inside(QPoint(kMargin, kMargin), room.size());
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (qGray(canvas.pixel(x, y)) < 255 && !inside.contains(x, y))
                return false;
    return true;
}

QString TextOf(QWidget& control)
{
    if (auto* label = qobject_cast<QLabel*>(&control))
        return label->text();
    return qobject_cast<QAbstractButton*>(&control)->text();
}

// Japanese gothics that fontconfig picks on other systems, where the IPA fonts are missing.
const QStringList kOtherSystemGothics = {"Noto Sans CJK JP", "Noto Sans Mono CJK JP", "VL Gothic",
                                         "VL PGothic",       "TakaoGothic",           "TakaoPGothic"};

// The stand-ins of one face, and the other systems' gothics, that this machine has.
std::vector<QString> InstalledFamilies(const QStringList& families)
{
    std::vector<QString> installed;
    for (const QString& family : families + kOtherSystemGothics) {
        if (std::find(installed.begin(), installed.end(), family) != installed.end())
            continue;
        if (QFontDatabase::hasFamily(family))
            installed.push_back(family);
        else
            std::cout << "[ SKIPPED  ] font " << family.toStdString() << ": not installed\n";
    }
    return installed;
}

// The report with the longest figures a run can give, ten-digit byte counts.
QString LongReport()
{
    const Figures figures = ComputeFigures(1999999999, 2147483647, {1, 65535.0}, ".");
    return Shown(BuildReport(figures, 2147483647));
}

class FontFitTest : public WindowTest {
protected:
    QWidget& WindowOf(Window window) { return window == Window::Main ? static_cast<QWidget&>(Main()) : Editor(); }
};

TEST_F(FontFitTest, EveryControlTextFitsInEachInstalledStandIn)
{
    OpenWindows();
    for (const Face face : {Face::Gothic, Face::PGothic}) {
        const QStringList families = face == Face::Gothic ? gui::GothicFamilies() : gui::PGothicFamilies();
        for (const QString& family : InstalledFamilies(families)) {
            for (const Control& c : kControls) {
                if (c.face != face)
                    continue;
                SCOPED_TRACE(family.toStdString() + " " + WindowName(c.window) + "." + c.name);
                auto* control = Find<QWidget>(WindowOf(c.window), c.name);
                ASSERT_NE(control, nullptr);
                gui::PreferFamily(*control, family);
                const QFontMetrics metrics(control->font());
                const QString text = TextOf(*control);
                const QRect room = TextRoom(*control);
                std::cout << family.toStdString() << " " << WindowName(c.window) << "." << c.name << ": text "
                          << metrics.horizontalAdvance(text) << " in " << room.width() << "\n";
                EXPECT_LE(metrics.horizontalAdvance(text), room.width());
                EXPECT_TRUE(InkStaysInside(control->font(), text, room)) << "the text is cut";
            }
        }
    }
}

TEST_F(FontFitTest, ALongReportFitsTheMessageAreaInEachInstalledStandIn)
{
    OpenWindows();
    auto* area = Find<QTextEdit>(main_names::kMessageArea);
    ASSERT_NE(area, nullptr);
    for (const QString& family : InstalledFamilies(gui::GothicFamilies())) {
        SCOPED_TRACE(family.toStdString());
        gui::PreferFamily(*area, family);
        gui::ShowInMessageArea(*area, LongReport());
        QTextDocument& document = *area->document();
        ASSERT_EQ(document.blockCount(), 13);
        int widest = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            SCOPED_TRACE(block.text().toStdString());
            ASSERT_NE(block.layout(), nullptr);
            EXPECT_EQ(block.layout()->lineCount(), 1) << "a report line wraps";
            widest = std::max(widest, qCeil(block.layout()->lineAt(0).naturalTextWidth()));
        }
        // The last line's box reaches as low as its face's natural height, lower than its ink.
        const QRectF last = document.documentLayout()->blockBoundingRect(document.lastBlock());
        std::cout << family.toStdString() << " report: widest line " << widest << " in " << area->viewport()->width()
                  << ", bottom " << last.bottom() << " in " << area->viewport()->height() << "\n";
        EXPECT_TRUE(DocumentInkStaysInside(document, area->viewport()->rect())) << "a line is cut at an edge";
    }
}

// Whatever face is installed: a text too wide for its room is set just close enough,
// and one that fits is left alone.
TEST(FittedFont, NarrowsTheLetterSpacingOnlyAsFarAsTheTextNeeds)
{
    const QFont font = gui::PGothicFont(13);
    const QString text = QString::fromUtf8("アドレス");
    const qreal natural = QFontMetricsF(font).horizontalAdvance(text);

    EXPECT_EQ(gui::FittedFont(font, text, natural).letterSpacing(), 0);
    const qreal room = natural - 8;
    const QFont closer = gui::FittedFont(font, text, room);
    EXPECT_LT(closer.letterSpacing(), 0);
    EXPECT_LE(QFontMetricsF(closer).horizontalAdvance(text), room);
    EXPECT_GT(QFontMetricsF(closer).horizontalAdvance(text), room - text.size()) << "closer than needed";
}

TEST_F(FontFitTest, OnlyTheReportLinesTooWideForTheMessageAreaAreSetCloser)
{
    OpenWindows();
    auto* area = Find<QTextEdit>(main_names::kMessageArea);
    ASSERT_NE(area, nullptr);
    area->setFixedWidth(300);  // narrower than the report's longest lines in any face
    gui::ShowInMessageArea(*area, LongReport());
    int closer = 0;
    for (QTextBlock block = area->document()->begin(); block.isValid(); block = block.next()) {
        SCOPED_TRACE(block.text().toStdString());
        EXPECT_EQ(block.layout()->lineCount(), 1) << "a report line wraps";
        const bool fits = QFontMetricsF(area->font()).horizontalAdvance(block.text()) <= 300 - 2;
        const qreal spacing = block.begin().fragment().charFormat().fontLetterSpacing();
        EXPECT_EQ(spacing < 0, !fits);
        closer += spacing < 0 ? 1 : 0;
    }
    EXPECT_GT(closer, 0);
}

}  // namespace
}  // namespace kurvane::test
