/*
 * Checks the rules behind the task list's columns: which ones are shown at a given list width,
 * whether a column may be switched on or off, and what text, icon and colour the cells get. The
 * width tests share one budget, the list width minus 168, and compare it with the sum of the fixed
 * column widths, so a changed width moves several expected results at once. The colour tests build
 * AppColors from the default theme tokens and need no window.
 */
#include "widgets/task_list/task_columns.h"
#include "support/themed_window.h"

#include "i18n/locale_provider.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "widgets/kit/kit_style.h"

#include <QFontInfo>
#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Id = TaskColumnId;

class TaskColumnsTest : public ::testing::Test {
protected:
    void SetUp() override { test::useEnglishTexts(); }
    S s = currentS();
};

TEST_F(TaskColumnsTest, AllWidthsAddUpTo884) {
    // With the 168 that the budget sets aside, a list must be 884 + 168 = 1052 wide before it can
    // show every column.
    EXPECT_DOUBLE_EQ(columnsTotalWidth(QList<Id>(kAllTaskColumns.begin(), kAllTaskColumns.end())),
                     884);
    EXPECT_DOUBLE_EQ(columnsTotalWidth({}), 0);
}

TEST_F(TaskColumnsTest, StatusTextsShowWholeAtTheColumnsWidth) {
    // The platform's UI font (Noto Sans where the tests run).
    const QString family = QFontInfo(kitFont(12)).family();
    // The widths measured below depend on the font, so an unexpected family is reported here first
    // and explains any cut text that follows.
    EXPECT_TRUE(family == uiFontFamilies().at(0) || family == "Noto Sans") << qPrintable(family);
    const double width = taskColumnDef(Id::status).width;
    for (const QString& text : {s.statusCompleted(), s.statusPaused(), s.statusPending(),
                                s.statusError(), s.statusPreparing(), s.statusCanceled()}) {
        const double advance = QFontMetricsF(kitFont(12)).horizontalAdvance(text);
        // A result equal to the text's natural advance means nothing was elided. A longer text or
        // a narrower status column fails here.
        EXPECT_EQ(statusCellTextWidth(text, width), advance) << qPrintable(text) << " is cut";
    }
}

TEST_F(TaskColumnsTest, TheProgressTrackStaysVisibleOnTheSelectionFill) {
    for (const VelmThemeTokens& tokens :
         {VelmThemeTokens::defaultLight(), VelmThemeTokens::defaultDark()}) {
        const AppColors colors(tokens);
        const QColor fill = colors.elementSelected();
        // The track colour may be translucent, so it is blended over the selection fill before the
        // two are compared as they appear on screen.
        const QColor track = blendOver(progressTrackColor(colors, true), fill);
        const int difference = std::abs(track.red() - fill.red()) +
                               std::abs(track.green() - fill.green()) +
                               std::abs(track.blue() - fill.blue());
        EXPECT_GE(difference, 45) << qPrintable(fill.name()) << " vs " << qPrintable(track.name());
        EXPECT_EQ(progressTrackColor(colors, false), colors.surface3());
    }
}

TEST_F(TaskColumnsTest, EffectiveColumnsKeepDeclarationOrderAndCompactDrawsProgressAsSize) {
    ViewPrefs p;
    p.columns = {Id::status, Id::progress};
    EXPECT_EQ(effectiveColumns(p), (QList<Id>{Id::progress, Id::status}));
    p.density = ViewDensity::compact;
    // Compact density puts size in the place of progress. When both are chosen, as in the last
    // case, they merge into a single size column and not two.
    EXPECT_EQ(effectiveColumns(p), (QList<Id>{Id::size, Id::status}));
    p.columns = {Id::progress, Id::size};
    EXPECT_EQ(effectiveColumns(p), (QList<Id>{Id::size}));
}

TEST_F(TaskColumnsTest, FittingDropsInTheFixedOrder) {
    const QList<Id> all(kAllTaskColumns.begin(), kAllTaskColumns.end());
    // The budget is 900 - 168 = 732. Dropping source (148) from 884 leaves 736, still 4 too wide,
    // so another column has to go as well.
    EXPECT_EQ(fitColumnsToWidth(all, 900),
              (QList<Id>{Id::progress, Id::size, Id::created, Id::protocol, Id::speed, Id::eta,
                         Id::status}));
    EXPECT_EQ(fitColumnsToWidth(all, 2000), all);
    // Exactly the budget fits.
    EXPECT_EQ(fitColumnsToWidth({Id::progress}, 150 + 168), QList<Id>{Id::progress});
    // Very narrow: the chosen column last in the drop order survives.
    EXPECT_EQ(fitColumnsToWidth(all, 100), QList<Id>{Id::progress});
    // The budget is negative here, yet one column stays: the result is not empty even when nothing
    // fits.
    EXPECT_EQ(fitColumnsToWidth({Id::source, Id::eta}, 10), QList<Id>{Id::eta});
}

TEST_F(TaskColumnsTest, ToggleRefusals) {
    // A toggle answers nullopt when it is allowed and otherwise the message that explains the
    // refusal.
    const QList<Id> chosen{Id::progress, Id::speed, Id::eta, Id::status};  // 400
    EXPECT_EQ(tryToggleColumn(chosen, s, Id::size, 900), std::nullopt);
    // 400 + 148 = 548 > 500 - 168.
    EXPECT_EQ(tryToggleColumn(chosen, s, Id::source, 500), s.viewColumnsBudgetExceeded());
    // Exactly on the budget is allowed.
    EXPECT_EQ(tryToggleColumn(chosen, s, Id::size, 400 + 80 + 168), std::nullopt);
    EXPECT_EQ(tryToggleColumn({Id::eta}, s, Id::eta, 900), s.viewColumnsAtLeastOne());
    // Removing a column is not held to the budget. At width 100 even the remaining columns are too
    // wide, but the user can still take one away.
    EXPECT_EQ(tryToggleColumn(chosen, s, Id::eta, 100), std::nullopt);
}

TEST_F(TaskColumnsTest, StatusColours) {
    const AppColors c(VelmThemeTokens::defaultDark());
    EXPECT_EQ(taskStatusColor(TaskStatus::downloading, c, false), c.accent());
    EXPECT_EQ(taskStatusColor(TaskStatus::pending, c, false), c.accent());
    EXPECT_EQ(taskStatusColor(TaskStatus::paused, c, false), QColor::fromRgba(0xFFF59E0B));
    EXPECT_EQ(taskStatusColor(TaskStatus::completed, c, false), QColor::fromRgba(0xFF22C55E));
    // The last argument turns completed from its own colour to the one paused uses.
    EXPECT_EQ(taskStatusColor(TaskStatus::completed, c, true), QColor::fromRgba(0xFFF59E0B));
    EXPECT_EQ(taskStatusColor(TaskStatus::error, c, false), QColor::fromRgba(0xFFEF4444));
    EXPECT_EQ(taskStatusColor(TaskStatus::canceled, c, false), c.textMuted());
    EXPECT_EQ(taskStatusIcon(TaskStatus::preparing), taskStatusIcon(TaskStatus::downloading));
    EXPECT_EQ(taskStatusIcon(TaskStatus::paused), Icon("pause"));
}

TEST_F(TaskColumnsTest, FormatWhen) {
    const QDateTime now(QDate(2024, 3, 9), QTime(12, 0));
    EXPECT_EQ(formatWhen(QDateTime(QDate(2024, 3, 9), QTime(9, 5)), s, now), s.today() + " 09:05");
    // The calendar date decides, not the elapsed time: 23:10 is less than 13 hours before now but
    // already counts as yesterday.
    EXPECT_EQ(formatWhen(QDateTime(QDate(2024, 3, 8), QTime(23, 10)), s, now),
              s.yesterday() + " 23:10");
    EXPECT_EQ(formatWhen(QDateTime(QDate(2024, 3, 7), QTime(9, 5)), s, now), "2024-03-07 09:05");
    // A date after now, here three days ahead, is also labelled as today.
    EXPECT_EQ(formatWhen(QDateTime(QDate(2024, 3, 12), QTime(7, 0)), s, now), s.today() + " 07:00");
}

}  // namespace
}  // namespace velmora
