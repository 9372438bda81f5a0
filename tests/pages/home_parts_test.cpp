/*
 * Drives the batch-delete overlay, the boost banner and the resize handle on the fixture's root
 * widget. Engine messages go in through deliver(), and the overlay and banner are then checked
 * against the DownloadController they were built on. Time passes when a test advances the clock,
 * so animation and timeout limits can be checked to the millisecond. Commands going the other way
 * are read back from the engine's record of what was sent.
 */
#include "pages/home_parts.h"
#include "models/download_controller.h"
#include "support/main_window_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class HomePartsTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        controller = std::make_unique<DownloadController>();
    }
    void TearDown() override {
        // The controller goes before the base fixture is torn down, the reverse of the order in
        // SetUp.
        controller.reset();
        MainWindowTest::TearDown();
    }
    // Ticks the ids in manage mode and deletes what is ticked. The batch stays open afterwards,
    // until confirmDeleted() has been called for its ids or the confirm timeout runs out.
    void checkAndDelete(const QStringList& ids) {
        controller->enterManageMode();
        for (const QString& id : ids)
            controller->toggleTaskChecked(id);
        controller->deleteCheckedTasks(false);
    }
    void confirmDeleted(const QString& id) {
        deliver(bindings::TaskProgress{.taskId = id, .status = 4, .errorMessage = "deleted"});
    }
    std::unique_ptr<DownloadController> controller;
};

TEST_F(HomePartsTest, OverlayRunsToFullThenHides) {
    deliver(bindings::AllTasks{{info("a", 2), info("b", 2), info("c", 2), info("d", 2)}});
    BatchDeleteOverlay overlay(*controller, root());
    overlay.setGeometry(root()->rect());
    int gaveUp = 0;
    overlay.setOnGaveUp([&] { ++gaveUp; });
    checkAndDelete({"a", "b", "c", "d"});
    ASSERT_TRUE(overlay.isOverlayVisible());
    EXPECT_TRUE(overlay.isVisible());
    // Nothing under the overlay gets the mouse.
    EXPECT_EQ(root()->childAt(root()->rect().center()), &overlay);

    confirmDeleted("a");
    // One of four confirmed gives a target of 0.25. The bar glides there, so it is read after 400
    // ms, when the glide has ended.
    clock->advance(400);
    EXPECT_NEAR(overlay.barValue(), 0.25, 1e-9);
    confirmDeleted("b");
    clock->advance(400);
    EXPECT_NEAR(overlay.barValue(), 0.5, 1e-9);
    confirmDeleted("c");
    confirmDeleted("d");
    EXPECT_TRUE(overlay.isFinishing());
    // The overlay stays up for 500 ms after the last confirmation: still visible at 499, hidden
    // one millisecond later. The bar is already full by then.
    clock->advance(499);
    EXPECT_TRUE(overlay.isOverlayVisible());
    EXPECT_NEAR(overlay.barValue(), 1.0, 1e-9);
    clock->advance(1);
    EXPECT_FALSE(overlay.isOverlayVisible());
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(gaveUp, 0);
}

TEST_F(HomePartsTest, OverlayGivesUpWhenTheEngineNeverConfirms) {
    deliver(bindings::AllTasks{{info("a", 2), info("b", 2), info("c", 2)}});
    BatchDeleteOverlay overlay(*controller, root());
    int gaveUp = 0;
    overlay.setOnGaveUp([&] { ++gaveUp; });
    checkAndDelete({"a", "b", "c"});
    confirmDeleted("a");
    clock->advance(DownloadController::kBatchConfirmTimeoutMs);
    EXPECT_EQ(gaveUp, 1);
    // Giving up does not hide the overlay at once; it is checked after another 500 ms, with b and
    // c still unconfirmed.
    clock->advance(500);
    EXPECT_FALSE(overlay.isOverlayVisible());
}

TEST_F(HomePartsTest, BarNeverMovesBackwards) {
    // A small step still takes 150 ms and an oversized one takes 500. With a total of 0,
    // fraction() returns 0 instead of dividing.
    EXPECT_EQ(BatchDeleteOverlay::driveDurationMs(0.1), 150);
    EXPECT_EQ(BatchDeleteOverlay::driveDurationMs(0.5), 200);
    EXPECT_EQ(BatchDeleteOverlay::driveDurationMs(2), 500);
    EXPECT_EQ(BatchDeleteOverlay::fraction(3, 0), 0);

    deliver(bindings::AllTasks{{info("a", 2), info("b", 2)}});
    BatchDeleteOverlay overlay(*controller, root());
    checkAndDelete({"a", "b"});
    confirmDeleted("a");
    clock->advance(400);
    const double half = overlay.barValue();
    EXPECT_NEAR(half, 0.5, 1e-9);
    // A second batch raises the total: the fraction drops, the bar stays.
    deliver(bindings::AllTasks{{info("b", 2), info("x", 2), info("y", 2)}});
    // With b still open the batch grows from two tasks to four, so one confirmed is 1/4 = 0.25,
    // below the 0.5 already drawn.
    checkAndDelete({"x", "y"});
    clock->advance(400);
    EXPECT_GE(overlay.barValue(), half);
}

TEST_F(HomePartsTest, BoostBannerShowsWhileTheBoostedTaskExists) {
    deliver(bindings::AllTasks{{info("a", 1, {.fileName = "movie.mkv"}), info("b", 1)}});
    BoostBanner banner(*controller, root());
    banner.setGeometry(0, 0, 900, 30);
    EXPECT_FALSE(banner.isShown());
    EXPECT_EQ(banner.sizeHint().height(), 0);
    deliver(bindings::PriorityTaskChanged{"a", 1});
    banner.refresh();
    EXPECT_TRUE(banner.isShown());
    EXPECT_GT(banner.sizeHint().height(), 0);
    // Drops what was sent earlier, so the single SetPriorityTask counted below must come from the
    // click. Its empty id means that no task is boosted.
    engine->clearSent();
    QTest::mouseClick(&banner, Qt::LeftButton, {}, banner.cancelRect().center().toPoint());
    const auto sent = engine->sentOf<bindings::SetPriorityTask>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].taskId, "");

    // The priority now names a task that is not in the list, which must hide the banner just as
    // having no priority does.
    deliver(bindings::PriorityTaskChanged{"gone", 0});
    banner.refresh();
    EXPECT_FALSE(banner.isShown());
}

TEST_F(HomePartsTest, HandleReportsDragStepsInLogicalPixels) {
    window->setScale(2.0);
    QList<double> deltas;
    ResizeHandle handle(false, &ResizeHandle::sideColors, root());
    handle.setGeometry(100, 0, 14, 400);
    handle.setOnDelta([&](double d) { deltas << d; });
    QTest::mousePress(&handle, Qt::LeftButton, {}, QPoint(7, 100));
    EXPECT_TRUE(handle.isDragging());
    QTest::mouseMove(&handle, QPoint(27, 130));
    // The release is at the point of the last move, so it must not add a second delta.
    QTest::mouseRelease(&handle, Qt::LeftButton, {}, QPoint(27, 130));
    EXPECT_FALSE(handle.isDragging());
    EXPECT_EQ(deltas, QList<double>{10.0});  // 20 device pixels at scale 2, sideways only
}

}  // namespace
}  // namespace velmora
