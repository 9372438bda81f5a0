#include "widgets/common/context_menu.h"

#include "support/themed_window.h"
#include "widgets/kit/overlay_layer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

namespace velmora {
namespace {

TEST(ContextMenuGeometry, WidthFollowsTheWidestLabel) {
    struct Case {
        double widest, menuWidth, expected;
    };
    for (const Case c : {Case{100, 180, 180}, Case{150, 180, 217}, Case{300, 180, 320},
                         Case{100, 230, 230}, Case{400, 350, 320}, Case{200, 350, 350}}) {
        const auto g = contextMenuGeometry(c.widest, 3, {}, c.menuWidth, {0, 0}, {2000, 2000});
        EXPECT_DOUBLE_EQ(g.width, c.expected) << c.widest << " " << c.menuWidth;
    }
}

TEST(ContextMenuGeometry, DividersAfterTheLastItemOrNegativeAreDropped) {
    const auto g = contextMenuGeometry(10, 5, {-1, 0, 3, 4, 9}, 180, {0, 0}, {2000, 2000});
    EXPECT_EQ(g.dividers, (QList<int>{0, 3}));
    EXPECT_DOUBLE_EQ(g.height, 5 * 36 + 2 * 9 + 8);
}

TEST(ContextMenuGeometry, MovesInsideTheRightAndBottomEdges) {
    const QSizeF window(1000, 700);
    // 50 px from the right edge: placed 184 px from it.
    auto g = contextMenuGeometry(10, 5, {1}, 180, {950, 100}, window);
    EXPECT_DOUBLE_EQ(g.topLeft.x(), 1000 - 180 - 4);
    EXPECT_DOUBLE_EQ(g.topLeft.y(), 100);
    // Near the bottom with five items and one divider.
    g = contextMenuGeometry(10, 5, {1}, 180, {100, 690}, window);
    EXPECT_DOUBLE_EQ(g.topLeft.y(), 700 - (5 * 36 + 9 + 8) - 4);
}

TEST(ContextMenuGeometry, NeverLeavesTheWindowAtTheLeftOrTop) {
    // A window narrower and lower than the menu: the right/bottom rule alone would push it out.
    const auto g = contextMenuGeometry(10, 20, {}, 180, {50, 50}, {150, 300});
    EXPECT_DOUBLE_EQ(g.topLeft.x(), 0);
    EXPECT_DOUBLE_EQ(g.topLeft.y(), 0);
}

class ContextMenuTest : public ::testing::Test {
protected:
    test::ThemedWindow window;
    QWidget* root() { return window.root(); }
    QPoint global(QPoint p) { return root()->mapToGlobal(p); }
    void open(QList<ContextMenuItem> items, QSet<int> dividers = {}) {
        showContextMenu(root(), global({100, 100}), std::move(items), dividers);
    }
    // Clicks the row at index (no dividers before it).
    void clickRow(int index) {
        QWidget* menu = openContextMenu(root());
        ASSERT_NE(menu, nullptr);
        QWidget* rows = menu->findChildren<QWidget*>().first();
        const QPoint p(rows->width() / 2, int(index * 36 + 18));
        QTest::mouseClick(rows, Qt::LeftButton, {}, p);
    }
};

TEST_F(ContextMenuTest, ChoosingAnItemClosesTheMenuThenRunsIt) {
    bool menuOpenWhenRun = true;
    int runs = 0;
    open({{Icon("pause"), "Pause", Qt::black,
           [&] {
               ++runs;
               menuOpenWhenRun = OverlayLayer::of(root()).topEntry() &&
                                 OverlayLayer::of(root()).topEntry()->isOpen();
           }},
          {Icon("play"), "Resume", Qt::black, [] {}}});
    clickRow(0);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(menuOpenWhenRun);
}

TEST_F(ContextMenuTest, DisabledRowsIgnoreClicks) {
    int runs = 0;
    open({{Icon("pause"), "Pause", Qt::black, [&] { ++runs; }, false}});
    clickRow(0);
    EXPECT_EQ(runs, 0);
    EXPECT_NE(openContextMenu(root()), nullptr);
}

TEST_F(ContextMenuTest, APressOutsideClosesWithoutAction) {
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        int runs = 0;
        open({{Icon("pause"), "Pause", Qt::black, [&] { ++runs; }}});
        QWidget* barrier = root()->childAt(QPoint(600, 600));
        ASSERT_NE(barrier, nullptr);
        QTest::mousePress(barrier, button, {}, barrier->mapFrom(root(), QPoint(600, 600)));
        EXPECT_EQ(runs, 0);
        EXPECT_EQ(OverlayLayer::of(root()).entries().size(), 0u);
    }
}

// The open menu has the keyboard: Up and Down step over the enabled rows (wrapping), Enter
// chooses, Escape closes it alone, and no key reaches the focused field under it.
TEST_F(ContextMenuTest, KeysMoveChooseAndCloseWithoutReachingTheWindow) {
    root()->activateWindow();
    QApplication::setActiveWindow(root());
    auto* field = new QLineEdit(root());
    field->setGeometry(10, 10, 200, 30);
    field->show();
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    QList<int> runs;
    auto item = [&](const char* label, int id, bool enabled = true) {
        return ContextMenuItem{Icon("pause"), label, Qt::black, [&runs, id] { runs << id; },
                               enabled};
    };
    open({item("One", 1), item("Two", 2, false), item("Three", 3)});
    QCoreApplication::processEvents();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus && openContextMenu(root())->isAncestorOf(focus));
    QTest::keyClick(focus, Qt::Key_A);
    QTest::keyClick(focus, Qt::Key_Down);  // One
    QTest::keyClick(focus, Qt::Key_Down);  // Three: Two is disabled
    QTest::keyClick(focus, Qt::Key_Down);  // wraps to One
    QTest::keyClick(focus, Qt::Key_Up);    // back to Three
    EXPECT_TRUE(field->text().isEmpty());
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_EQ(runs, QList<int>{3});
    EXPECT_FALSE(openContextMenu(root()));
    EXPECT_TRUE(field->hasFocus());

    // Escape closes the menu over a dialog, and only the menu.
    auto* content = new QWidget;
    content->resize(300, 200);
    OverlayOptions dialog;
    dialog.closeOnEscape = true;
    OverlayEntry* dialogEntry = OverlayLayer::of(root()).push(content, dialog);
    QPointer<OverlayEntry> guard(dialogEntry);
    QCoreApplication::processEvents();
    open({item("One", 1)});
    QCoreApplication::processEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(openContextMenu(root()));
    ASSERT_TRUE(guard && guard->isOpen());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(guard && guard->isOpen());
    EXPECT_EQ(runs, QList<int>{3});
}

}  // namespace
}  // namespace velmora
