#include "support/fake_clock.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/file_type_icon.h"
#include "widgets/common/number_selector.h"
#include "widgets/common/overflow_tooltip_text.h"
#include "widgets/common/split_action_button.h"
#include "widgets/common/title_drag_area.h"
#include "widgets/common/ui_scale_widget.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/tooltip.h"

#include <gtest/gtest.h>

#include <QTest>

namespace velmora {
namespace {

// ---- number selector ----------------------------------------------------------------------------

class SelectorTest : public ::testing::Test {
protected:
    test::ThemedWindow window;
    QList<int> reported;
    std::optional<std::optional<QString>> lastThreads;
    int threadReports = 0;

    NumberSelector* number(int value, QList<int> presets = {4, 8, 16, 32, 64}, int min = 1,
                           int max = 64, int fallback = 16) {
        auto* s = new NumberSelector(
            {value, presets, min, max, fallback, [this](int v) { reported << v; }}, window.root());
        s->show();
        return s;
    }
    ThreadSelector* threads(std::optional<QString> value) {
        auto* s = new ThreadSelector(
            value,
            [this](const std::optional<QString>& v) {
                lastThreads = v;
                ++threadReports;
            },
            0, window.root());
        s->show();
        return s;
    }
};

TEST_F(SelectorTest, NumberFieldClampsAboveTheRangeAndIgnoresBelowIt) {
    NumberSelector* s = number(7);
    ASSERT_TRUE(s->isCustomMode());  // 7 is no preset
    EXPECT_EQ(s->field()->text(), "7");
    s->field()->clear();
    QTest::keyClicks(s->field(), "99");
    EXPECT_EQ(s->field()->text(), "64");
    EXPECT_EQ(reported.last(), 64);
    reported.clear();
    s->field()->clear();
    QTest::keyClicks(s->field(), "0");
    EXPECT_TRUE(reported.isEmpty());
    s->exitCustom();
    EXPECT_EQ(reported, QList<int>{16});  // the fallback
    EXPECT_FALSE(s->isCustomMode());
}

TEST_F(SelectorTest, NumberFieldTakesOnlyDigitsUpToTheMaximumsLength) {
    NumberSelector* s = number(7, {1, 2}, 0, 999, 0);
    s->field()->clear();
    QTest::keyClicks(s->field(), "a12345");
    EXPECT_EQ(s->field()->text(), "123");
}

TEST_F(SelectorTest, ChoosingTheCustomEntryEntersTheFieldAndPresetsReport) {
    NumberSelector* s = number(8);
    ASSERT_FALSE(s->isCustomMode());
    s->select()->choose(2);  // 16
    EXPECT_EQ(reported, QList<int>{16});
    s->select()->choose(int(s->select()->options().size()) - 1);
    EXPECT_TRUE(s->isCustomMode());
    EXPECT_EQ(s->field()->selectedText(), "8");
}

TEST_F(SelectorTest, OutsideChangesReworkTheModeUnlessTheFieldHasFocus) {
    NumberSelector* s = number(8);
    const int identity = s->identity();
    s->setValue(5);
    EXPECT_TRUE(s->isCustomMode());
    EXPECT_EQ(s->field()->text(), "5");
    EXPECT_GT(s->identity(), identity);
    s->field()->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return s->field()->hasFocus(); }, 1000));
    s->setValue(16);
    EXPECT_TRUE(s->isCustomMode());
    EXPECT_EQ(s->field()->text(), "5");
}

TEST_F(SelectorTest, ThreadSelectorStartsCustomForANonPresetAndReturnsToAuto) {
    ThreadSelector* s = threads(QStringLiteral("12"));
    ASSERT_TRUE(s->isCustomMode());
    EXPECT_EQ(s->field()->text(), "12");
    s->exitCustom();
    EXPECT_FALSE(s->isCustomMode());
    ASSERT_TRUE(lastThreads.has_value());
    EXPECT_FALSE(lastThreads->has_value());
    EXPECT_EQ(s->select()->value().toString(), "auto");
}

TEST_F(SelectorTest, ThreadFieldRules) {
    ThreadSelector* s = threads(QStringLiteral("12"));
    struct Case {
        const char* typed;
        std::optional<QString> reported;
        const char* shown;
    };
    for (const Case& c :
         {Case{"300", QStringLiteral("256"), "256"}, Case{"08", QStringLiteral("08"), "08"},
          Case{"0", std::nullopt, "0"}, Case{"1", QStringLiteral("1"), "1"}}) {
        s->field()->clear();
        lastThreads.reset();
        QTest::keyClicks(s->field(), c.typed);
        ASSERT_TRUE(lastThreads.has_value()) << c.typed;
        EXPECT_EQ(*lastThreads, c.reported) << c.typed;
        EXPECT_EQ(s->field()->text(), c.shown);
    }
}

TEST_F(SelectorTest, ThreadSelectReportsNoneForAutoAndTheNumberOtherwise) {
    ThreadSelector* s = threads(std::nullopt);
    s->select()->choose(3);  // "16"
    EXPECT_EQ(*lastThreads, QStringLiteral("16"));
    s->select()->choose(0);  // auto
    EXPECT_FALSE(lastThreads->has_value());
}

TEST(EditThreads, CountRules) {
    EXPECT_EQ(editThreadsCount(std::nullopt), 0);
    EXPECT_EQ(editThreadsCount(QStringLiteral("16")), 16);
    EXPECT_EQ(editThreadsCount(QStringLiteral("0")), 0);
    EXPECT_EQ(editThreadsCount(QStringLiteral("x")), 0);
    EXPECT_EQ(editThreadsCount(QStringLiteral("999")), 256);
}

// ---- title drag area ----------------------------------------------------------------------------

struct FakeWindowOps : WindowDragOps {
    bool maximized = false;
    int drags = 0, toggles = 0;
    void startDrag(QWidget*) override { ++drags; }
    bool isMaximized(QWidget*) override { return maximized; }
    void maximize(QWidget*) override {
        maximized = true;
        ++toggles;
    }
    void restore(QWidget*) override {
        maximized = false;
        ++toggles;
    }
};

TEST(TitleDragArea, TwoClicksWithin300MsToggleMaximize) {
    test::FakeClock clock;
    test::ThemedWindow window;
    FakeWindowOps ops;
    auto* area = new TitleDragArea(nullptr, window.root());
    area->resize(300, 40);
    area->setWindowOps(&ops);
    area->show();
    const auto click = [&] { QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(50, 20)); };
    click();
    clock.advance(250);
    click();
    EXPECT_TRUE(ops.maximized);
    clock.advance(100);
    click();  // starts a new pair
    EXPECT_EQ(ops.toggles, 1);
    clock.advance(350);
    click();
    EXPECT_EQ(ops.toggles, 1);
    clock.advance(299);
    click();
    EXPECT_FALSE(ops.maximized);
    EXPECT_EQ(ops.drags, 0);
}

TEST(TitleDragArea, DraggingStartsANativeMoveAndIsNoClick) {
    test::ThemedWindow window;
    FakeWindowOps ops;
    auto* area = new TitleDragArea(nullptr, window.root());
    area->resize(300, 40);
    area->setWindowOps(&ops);
    area->show();
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(10, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 10), area->mapToGlobal(QPointF(60, 10)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(60, 10));
    EXPECT_EQ(ops.drags, 1);
}

// ---- interface scale ----------------------------------------------------------------------------

TEST(UiScale, LaysOutAtTheScaledSizeAndMapsHits) {
    const RenderUiScale r{1.25};
    EXPECT_EQ(r.childSize({1000, 800}), QSizeF(800, 640));
    EXPECT_EQ(r.toChild({500, 400}), QPointF(400, 320));
    test::ThemedWindow window;
    auto* w = new UiScaleWidget(1.0, new QWidget, window.root());
    w->resize(1000, 800);
    w->setScale(1.25);
    EXPECT_DOUBLE_EQ(window.scope().uiScale(), 1.25);
    EXPECT_EQ(w->logicalSize(), QSizeF(800, 640));
}

// ---- overflow tooltip text ----------------------------------------------------------------------

TEST(OverflowTooltipText, ShowsTheTooltipAfter500MsOnlyWhenCut) {
    test::FakeClock clock;
    test::ThemedWindow window;
    auto& tooltips = TooltipController::instance();
    auto* fits = new OverflowTooltipText(QStringLiteral("short"), {}, 1, window.root());
    fits->setGeometry(0, 0, 300, 20);
    auto* cut = new OverflowTooltipText(QStringLiteral("a rather long name that will never fit"),
                                        {}, 1, window.root());
    cut->setGeometry(0, 40, 60, 20);
    fits->show();
    cut->show();
    QEvent leave(QEvent::Leave);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));

    QCoreApplication::sendEvent(fits, &enter);
    clock.advance(2000);
    EXPECT_FALSE(tooltips.isShown());

    QCoreApplication::sendEvent(cut, &enter);
    clock.advance(499);
    EXPECT_FALSE(tooltips.isShown());
    clock.advance(1);
    EXPECT_TRUE(tooltips.isShown());
    EXPECT_EQ(tooltips.shownText(), cut->text());
    QCoreApplication::sendEvent(cut, &leave);
    EXPECT_FALSE(tooltips.isShown());

    QCoreApplication::sendEvent(cut, &enter);
    clock.advance(300);
    QCoreApplication::sendEvent(cut, &leave);
    clock.advance(1000);
    EXPECT_FALSE(tooltips.isShown());
}

TEST(OverflowTooltipText, TooltipWidthFollowsTheWindow) {
    EXPECT_EQ(overflowTooltipMaxWidth(100), 120);
    EXPECT_EQ(overflowTooltipMaxWidth(300), 268);
    EXPECT_EQ(overflowTooltipMaxWidth(2000), 420);
}

// ---- split action button ------------------------------------------------------------------------

TEST(SplitActionButton, TheDropdownPartNeverRunsTheMainActionAndDisabledDoesNothing) {
    test::ThemedWindow window;
    auto* b = new SplitActionButton(window.root());
    b->setLabel(QStringLiteral("Download"));
    b->setIcon(Icon("download"));
    int pressed = 0, menus = 0;
    b->setOnPressed([&] { ++pressed; });
    b->setOnMenu([&](QWidget* area) {
        ++menus;
        EXPECT_EQ(area, b->dropdownArea());
    });
    b->resize(200, 32);
    b->show();
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(40, 16));
    QTest::mouseClick(b->dropdownArea(), Qt::LeftButton, {}, QPoint(10, 16));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(b->dropdownArea()->width(), 30);
    b->setEnabled(false);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(40, 16));
    QTest::mouseClick(b->dropdownArea(), Qt::LeftButton, {}, QPoint(10, 16));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(menus, 1);
}

// ---- file type icons ----------------------------------------------------------------------------

TEST(FileTypeIcon, TableFirstThenCategoryAndColoursFollowTheCategory) {
    EXPECT_EQ(fileTypeIcon("ISO"), fileTypeIcon("iso"));
    EXPECT_NE(fileTypeIcon("iso"), fileTypeIcon("zip"));
    EXPECT_EQ(fileTypeIcon("zzz"), fileTypeIcon("other-unknown"));
    EXPECT_FALSE(fileTypeIcon("mp4").isNull());
    for (const char* ext : {"iso", "exe", "apk", "deb", "torrent", "xlsx", "pptx", "epub", "srt",
                            "ttf", "sqlite", "json", "py", "mp4", "mp3", "pdf", "png", "zip"})
        EXPECT_FALSE(fileTypeIcon(ext).isNull()) << ext;
    const AppColors colors(VelmThemeTokens::defaultLight());
    EXPECT_EQ(fileTypeColor("iso", colors), QColor::fromRgba(0xFFF59E0B));  // archive colours
    EXPECT_EQ(fileCategoryTileColors(FileCategory::all, colors),
              fileCategoryTileColors(FileCategory::other, colors));
    EXPECT_EQ(fileCategoryTileColors(FileCategory::program, colors),
              fileCategoryTileColors(FileCategory::other, colors));
    EXPECT_EQ(fileCategoryTileColors(FileCategory::video, colors).first,
              QColor::fromRgba(0x24A855F7));
}

}  // namespace
}  // namespace velmora
