/*
 * Checks how opened links travel from the delegate through a method channel to a client, and what
 * happens when the client is absent, refuses or is slow. The fixture replaces the delegate's timer
 * with a queue, so a retry runs only when a test fires it. Answers arrive through the event loop,
 * which therefore has to be spun before results are read. A batch stays pending until it is taken
 * or its retries run out.
 */
#include "app_delegate.h"

#include "support/wait_until.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <deque>

namespace velmora::host {
namespace {

// Delivery with time under the test's control: retries wait in `scheduled` until fired.
class DelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        delegate.setMainWindow(&window);
        delegate.setMessenger(&messenger);
        // The delay is only recorded, never waited for, so a test can check the requested 500 ms
        // without spending it.
        delegate.setScheduler([this](int ms, std::function<void()> fn) {
            delays.push_back(ms);
            scheduled.push_back(std::move(fn));
        });
    }
    // Handles the instance's answer and fires the next retry, if any.
    bool fireRetry() {
        // An error answer has to be processed before it can queue a retry, so the loop is spun
        // before the queue is examined.
        test::spinEventLoop();
        if (scheduled.empty())
            return false;
        // The callback leaves the queue before it runs because it may append the next retry to
        // that same queue.
        auto fn = std::move(scheduled.front());
        scheduled.pop_front();
        fn();
        test::spinEventLoop();
        return true;
    }
    // Calling this again on the same channel replaces the earlier answer, which is how a test
    // turns a refusing client into an accepting one.
    void installClient(MethodResult answer) {
        MethodChannel(channels::kSingleInstance, &messenger)
            .setMethodCallHandler(
                [this, answer](const QString& method, const QVariant& args, MethodReply reply) {
                    calls << method;
                    received << args.toStringList();
                    reply(answer);
                });
    }

    QWidget window;
    BinaryMessenger messenger;
    // Declared after the window and messenger, whose addresses it holds, so it is destroyed before
    // them.
    AppDelegate delegate;
    std::deque<std::function<void()>> scheduled;
    std::vector<int> delays;
    QStringList calls;
    QList<QStringList> received;
};

TEST_F(DelegateTest, EmptyListsNeitherDeliverNorRestore) {
    delegate.openUrls({});
    delegate.openUrls({QString(), QString()});
    test::spinEventLoop();
    EXPECT_TRUE(scheduled.empty());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(DelegateTest, WithoutAHandlerMakesTwentyOneAttemptsThenDrops) {
    delegate.openUrls({QStringLiteral("magnet:?xt=urn:btih:A")});
    EXPECT_TRUE(window.isVisible());
    int retries = 0;
    // The first attempt happens inside openUrls, so 20 retries make 21 attempts. After the last
    // one the batch is dropped and nothing more is queued, which ends the loop.
    while (fireRetry())
        ++retries;
    EXPECT_EQ(retries, 20);
    EXPECT_TRUE(delegate.pendingUrls().isEmpty());
    EXPECT_EQ(delays, std::vector<int>(20, 500));
}

TEST_F(DelegateTest, HandlerInstalledLaterTakesTheBatchOnTheNextRetry) {
    delegate.openUrls({QStringLiteral("file:///tmp/a.torrent")});
    // These two retries find no handler and each queues another, leaving one for the client
    // installed next.
    fireRetry();
    fireRetry();
    installClient(MethodResult::success(false));  // false counts as taken, as null does
    fireRetry();
    EXPECT_EQ(received, QList<QStringList>{{QStringLiteral("file:///tmp/a.torrent")}});
    EXPECT_TRUE(delegate.pendingUrls().isEmpty());
    EXPECT_FALSE(fireRetry());
}

TEST_F(DelegateTest, ErrorAnswerRetriesAndASecondBatchJoinsTheFirst) {
    installClient(MethodResult::error(QStringLiteral("busy"), QStringLiteral("not yet")));
    delegate.openUrls({QStringLiteral("magnet:?a")});
    fireRetry();
    EXPECT_GT(delegate.deliverRetryCount(), 0);
    EXPECT_EQ(delegate.pendingUrls(), QStringList{QStringLiteral("magnet:?a")});
    installClient(MethodResult::success());
    delegate.openUrls({QStringLiteral("magnet:?b")});
    // A new batch resets the retry count and is tried at once, together with the links still
    // pending, without waiting for the queued retry.
    EXPECT_EQ(delegate.deliverRetryCount(), 0);
    test::spinEventLoop();
    ASSERT_FALSE(received.isEmpty());
    EXPECT_EQ(received.last(),
              (QStringList{QStringLiteral("magnet:?a"), QStringLiteral("magnet:?b")}));
    EXPECT_TRUE(delegate.pendingUrls().isEmpty());
}

TEST_F(DelegateTest, LinksOpenedDuringACallGoNextAndNoneTwice) {
    installClient(MethodResult::success());
    delegate.openUrls({QStringLiteral("magnet:?a")});
    // Opened before the first call was answered.
    delegate.openUrls({QStringLiteral("magnet:?b")});
    // The first call is already under way with its own list, so the second link gets a separate
    // call after the answer instead of joining or repeating the first.
    test::spinEventLoop(10);
    EXPECT_EQ(received,
              (QList<QStringList>{{QStringLiteral("magnet:?a")}, {QStringLiteral("magnet:?b")}}));
    EXPECT_TRUE(delegate.pendingUrls().isEmpty());
}

TEST_F(DelegateTest, RestoreAndHideNeedTheWindow) {
    EXPECT_TRUE(delegate.restoreMainWindow());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(delegate.hideMainWindowToTray());
    EXPECT_FALSE(window.isVisible());
    // A delegate that was never given a window reports false from both calls.
    AppDelegate orphan;
    EXPECT_FALSE(orphan.restoreMainWindow());
    EXPECT_FALSE(orphan.hideMainWindowToTray());
}

}  // namespace
}  // namespace velmora::host
