/*
 * Drives the toast host on a fake clock through the whole life of a toast: shown, counted down,
 * hidden with an animation and removed from entries(). Time moves only through advance(), which
 * also runs the event loop, because removals are queued and would not happen on clock steps alone.
 * Pausing stops the countdown of the toasts present, and resuming starts it afresh.
 */
#include "widgets/common/velm_sonner.h"

#include "support/fake_clock.h"
#include "support/themed_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

namespace velmora {
namespace {

class VelmSonnerTest : public ::testing::Test {
protected:
    // Moves the fake clock in frames, letting queued removals run.
    void advance(qint64 ms) {
        // The last step is cut to fit, so the total is exact: advance(100) makes six steps of 16
        // ms and one of 4.
        for (qint64 t = 0; t < ms; t += 16) {
            clock.advance(std::min<qint64>(16, ms - t));
            QCoreApplication::processEvents();
        }
    }
    test::FakeClock clock;
    test::ThemedWindow window;
    // The window's root owns the host. Members are destroyed in reverse order, so the window and
    // the host go before the clock their timers run on.
    VelmSonner* host = new VelmSonner(window.root());
};

TEST_F(VelmSonnerTest, OfFindsTheHostOfTheWindowAndFailsWithoutOne) {
    auto* child = new QWidget(window.root());
    EXPECT_EQ(&VelmSonner::of(child), host);
    // A widget without a parent is its own window and has no host, which is an error and not a
    // null result.
    QWidget lonely;
    EXPECT_THROW(VelmSonner::of(&lonely), std::logic_error);
}

TEST_F(VelmSonnerTest, LifetimesDefaultToFiveSecondsPlusTheHideAnimation) {
    host->show({"default"});
    host->show({"quick", {}, ToastVariant::primary, 2000});
    advance(1990);
    EXPECT_EQ(host->entries().size(), 2u);
    // This reaches 2230 ms, past the quick toast's 2000 ms lifetime and its 200 ms hide animation.
    advance(240);
    ASSERT_EQ(host->entries().size(), 1u);
    EXPECT_EQ(host->entries()[0].toast.title, "default");
    // Stops at 4980 ms, just short of the default lifetime; the next step ends at 5240 ms, past
    // 5000 + 200.
    advance(5000 - 2230 - 20);
    EXPECT_EQ(host->entries().size(), 1u);
    advance(260);
    EXPECT_TRUE(host->entries().empty());
}

TEST_F(VelmSonnerTest, ThePointerOverTheToastsPausesAndLeavingRestartsTheFullLifetime) {
    host->show({"a", {}, ToastVariant::primary, 2000});
    advance(1500);
    host->pauseTimers();
    advance(60000);
    EXPECT_EQ(host->entries().size(), 1u);
    host->resumeTimers();
    // Only 500 ms were left at the pause, so surviving another 1900 ms proves that the full 2000
    // ms began again.
    advance(1900);
    EXPECT_EQ(host->entries().size(), 1u);
    advance(400);
    EXPECT_TRUE(host->entries().empty());
}

// A pause covers the toasts that exist when it is called; one added later runs its own timer.
TEST_F(VelmSonnerTest, ToastsShownWhileThePointerRestsStillExpire) {
    host->pauseTimers();
    host->show({"a", {}, ToastVariant::primary, 2000});
    advance(2300);
    EXPECT_TRUE(host->entries().empty());
}

TEST_F(VelmSonnerTest, EnterAndLeaveOfTheColumnPauseAndResume) {
    host->show({"a", {}, ToastVariant::primary, 2000});
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(host->column(), &enter);
    EXPECT_FALSE(host->entries()[0].timerActive);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(host->column(), &leave);
    EXPECT_TRUE(host->entries()[0].timerActive);
}

TEST_F(VelmSonnerTest, NewestToastIsNearestTheCorner) {
    host->show({"first"});
    host->show({"second"});
    host->show({"third"});
    advance(300);
    QWidget* column = host->column();
    // Direct children come in the order they were added, so index 2 is the newest toast.
    const auto toasts = column->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(toasts.size(), 3);
    EXPECT_LT(toasts[0]->y(), toasts[1]->y());
    EXPECT_LT(toasts[1]->y(), toasts[2]->y());
    // Bottom-right corner, 16 px in.
    const QRect inRoot(column->mapTo(window.root(), toasts[2]->pos()), toasts[2]->size());
    EXPECT_GT(inRoot.bottom(), window.root()->height() - 60);
    EXPECT_GT(inRoot.right(), window.root()->width() - 60);
}

TEST_F(VelmSonnerTest, HideReversesFromWhereTheEntryIsThenRemovesIt) {
    const ToastId id = host->show({"a"});
    advance(100);
    const double shown = host->entries()[0].shown;
    EXPECT_GT(shown, 0.3);
    EXPECT_LT(shown, 0.7);
    bool done = false;
    host->hide(id, [&] { done = true; });
    EXPECT_FALSE(host->entries()[0].timerActive);
    // Hiding from about 0.5 takes about 100 ms of the full 200, plus 40 ms of slack. A hide that
    // started from fully shown would not be finished by then.
    advance(shown * 200 + 40);
    EXPECT_TRUE(done);
    EXPECT_TRUE(host->entries().empty());
    host->hide(id);  // gone: ignored
}

TEST_F(VelmSonnerTest, DisposingTheHostLeavesNoTimerRunning) {
    host->show({"a"});
    host->show({"b"});
    advance(50);
    EXPECT_GT(clock.activeTimerCount(), 0);
    // Deleting the host also takes it out of the root's children, so the window won't delete it
    // again.
    delete host;
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

}  // namespace
}  // namespace velmora
