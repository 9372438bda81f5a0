/*
 * Runs the floating ball service with its surroundings replaced by recording callbacks: the host
 * channel, the renderer, the main window, the quick dialog and the tray. A test adjusts the
 * settings, calls start(), then feeds in download events, host calls or clock steps. It checks
 * which host calls, renders and hand-overs follow. FakeBallHost can hold back its answers, which
 * lets a test look at the service between a request and its reply.
 */
#include "services/floating_ball/floating_ball_service.h"

#include "../models/controller_fixture.h"
#include "base/kv_store.h"
#include "models/settings_provider.h"
#include "support/log_capture.h"

#include <deque>

namespace velmora::test {
namespace {

// The host's side of the channel: records every call and answers when the test says so.
struct FakeBallHost {
    struct Call {
        QString method;
        QVariantMap args;
        MethodReply reply;
    };
    std::vector<Call> calls;
    std::deque<MethodReply> pending;
    bool autoAnswer = true;

    void call(const QString& method, const QVariant& args, MethodReply reply) {
        // Recorded before answering, because a reply can make the service call the host again at
        // once; the list then keeps the order in which calls were made.
        calls.push_back({method, args.toMap(), reply});
        if (autoAnswer)
            reply(MethodResult::success());
        else
            pending.push_back(reply);
    }
    void answerNext() {
        // Taken off the queue before it is run, since running it may queue the next call's reply.
        // The queue must not be empty.
        auto reply = pending.front();
        pending.pop_front();
        reply(MethodResult::success());
    }
    int count(const QString& method) const {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [&](const Call& c) { return c.method == method; }));
    }
    // Searches from the newest call back and gives null when there is none. The pointer goes into
    // a vector, so use it before the service makes another call.
    const Call* last(const QString& method) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->method == method)
                return &*it;
        }
        return nullptr;
    }
};

class FloatingBallServiceTest : public ControllerTest {
protected:
    // The settings object is made after the store is reset and initialised, and the ball is
    // switched on here so that start() enables it unless a test says otherwise.
    void SetUp() override {
        ControllerTest::SetUp();
        KvStore::resetForTests();
        KvStore::instance().init();
        SettingsProvider::resetForTests();
        settings = std::make_unique<SettingsProvider>(false);
        settings->setFloatingBallEnabled(true);
    }
    void TearDown() override {
        // The service holds a plain pointer to the settings, so it has to go first; the store and
        // the base fixture are taken down after both.
        service.reset();
        settings.reset();
        SettingsProvider::resetForTests();
        KvStore::resetForTests();
        ControllerTest::TearDown();
    }

    FloatingBallPorts ports() {
        FloatingBallPorts p;
        p.callHost = [this](const QString& m, const QVariant& a, MethodReply r) {
            host.call(m, a, std::move(r));
        };
        p.render = [this](const BallLook& look) {
            renders.push_back(look);
            // Two by two pixels at four bytes each make the 16 bytes. The content does not matter,
            // since the tests look at the recorded look and not at the picture.
            return BallImage{2, 2, QByteArray(16, '\x7f')};
        };
        p.pixelRatio = [] { return 2.0; };
        p.isDark = [] { return false; };
        p.mainWindowVisible = [] { return false; };
        p.restoreMainWindow = [this](std::function<void(bool)> done) {
            ++restores;
            done(true);
        };
        p.quickDialog.hasContext = [] { return true; };
        // The completion callback is dropped, so as far as the service can tell a shown dialog
        // stays unfinished.
        p.quickDialog.show = [this](const QuickDownloadRequest& r, std::function<void()>) {
            dialogs.push_back(r);
        };
        p.quickDialog.addToOpenDialog = [this](const QString& links) {
            // False tells the service that no dialog took the links, and it then opens one of its
            // own through show.
            if (!dialogOpen)
                return false;
            givenToOpenDialog << links;
            return true;
        };
        p.sendTorrentFile = [this](const QString& path, const QString& dir) {
            torrents << path + " -> " + dir;
        };
        p.refreshTray = [this] { ++trayRefreshes; };
        return p;
    }

    void start() {
        service = std::make_unique<FloatingBallService>(ports(), settings.get());
        service->init();
    }

    // Expects a reply before handleHostCall returns, and a successful one with no value. This
    // holds for ignored and unknown methods too, so each use of this helper also checks the
    // answer.
    void call(const QString& method, const QVariantMap& args = {}) {
        bool answered = false;
        service->handleHostCall(method, args, [&](const MethodResult& r) {
            answered = r.isSuccess() && r.value.isNull();
        });
        EXPECT_TRUE(answered) << method.toStdString();
    }

    // By default 10 of 100 bytes, the progress of 0.1 that the wave test works with.
    void downloading(qint64 done = 10) {
        snapshot({info("a", 1, {.downloadedBytes = done, .totalBytes = 100})});
    }

    FakeBallHost host;
    std::vector<BallLook> renders;
    std::vector<QuickDownloadRequest> dialogs;
    bool dialogOpen = false;
    QStringList givenToOpenDialog;
    QStringList torrents;
    int restores = 0;
    int trayRefreshes = 0;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<FloatingBallService> service;
};

TEST_F(FloatingBallServiceTest, ActiveOnlyShowsTheBallOnlyWhileDownloadsRun) {
    settings->setFloatingBallActiveOnly(true);
    start();
    EXPECT_TRUE(service->isEnabled());
    // Enabled and visible are separate: the service is on and its heartbeat runs, though the host
    // has been asked for nothing yet.
    EXPECT_TRUE(service->heartbeatRunning());
    EXPECT_EQ(host.count("showBall"), 0);
    EXPECT_EQ(host.count("pushBitmap"), 0);

    downloading();
    EXPECT_TRUE(service->isVisible());
    EXPECT_EQ(host.count("showBall"), 1);
    ASSERT_GE(host.count("pushBitmap"), 1);
    const auto* push = host.last("pushBitmap");
    // The scale sent with the bitmap comes from the pixelRatio port, which reports 2.0.
    EXPECT_EQ(push->args.value("scale").toDouble(), 2.0);
    EXPECT_EQ(renders.back().variant, BallVariant::active);

    deliver(progress("a", 3, {.downloadedBytes = 100, .totalBytes = 100}));
    EXPECT_FALSE(service->isVisible());
    // The ball is hidden with hideBall here, whereas switching it off from the menu uses
    // destroyBall.
    EXPECT_EQ(host.count("hideBall"), 1);
}

TEST_F(FloatingBallServiceTest, AtStartTheSettingsThatHeardTheConfigurationDecide) {
    deliver(bindings::ConfigLoaded{{{"floating_ball_enabled", "true"}}});
    ASSERT_TRUE(settings->isLoaded());
    // A screen's own settings object, made later and not told yet.
    SettingsProvider newer(false);
    // Confirms the premise: the later object has taken over as the global instance, while start()
    // still hands the service the first one, which has loaded its configuration.
    ASSERT_EQ(SettingsProvider::globalInstance(), &newer);
    start();
    EXPECT_TRUE(service->isEnabled());
}

TEST_F(FloatingBallServiceTest, DeferredWithoutDownloadController) {
    // Removed before start(), so that enabling finds no controller. The service must then stay off
    // and leave the host alone, not show a ball it cannot feed.
    controller.reset();
    LogCapture log;
    start();
    EXPECT_FALSE(service->isEnabled());
    EXPECT_EQ(log.count("enable() deferred: DownloadController not ready"), 1);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(FloatingBallServiceTest, RequestsDuringARenderFoldIntoOne) {
    // With answers held back, no bitmap goes out until showBall has been answered, and a push
    // counts as running until its own reply arrives.
    host.autoAnswer = false;
    start();
    host.answerNext();  // showBall
    ASSERT_EQ(host.count("pushBitmap"), 1);
    host.answerNext();  // the first render
    EXPECT_TRUE(service->isEnabled());

    call("onDragEnter");
    ASSERT_EQ(host.count("pushBitmap"), 2);
    // This sends leave, enter, leave, enter, leave. Each one reverses the state before it, so none
    // could be dropped as a mere repeat; they have to be remembered while the push is unanswered.
    for (int i = 0; i < 5; ++i)
        call(i % 2 ? "onDragEnter" : "onDragLeave");
    EXPECT_EQ(host.count("pushBitmap"), 2);
    host.answerNext();
    // The five requests become a single push once the reply is in, and answering that one starts
    // no other.
    EXPECT_EQ(host.count("pushBitmap"), 3);
    host.answerNext();
    EXPECT_EQ(host.count("pushBitmap"), 3);
    EXPECT_TRUE(host.pending.empty());
}

TEST_F(FloatingBallServiceTest, WaveRunsOnlyWhileActiveAndNotUnderADrag) {
    start();
    EXPECT_FALSE(service->waveTickerRunning());
    downloading();
    EXPECT_TRUE(service->waveTickerRunning());

    const auto before = renders.size();
    clock->advance(FloatingBallService::kWaveTickMs);
    EXPECT_EQ(renders.size(), before + 1);
    // One tick covers 16% of the distance from 0 to the progress: 0.1 times 0.16 is 0.016.
    EXPECT_NEAR(service->waveLevel(), 0.1 * 0.16, 1e-9);  // towards the 0.1 progress

    call("onDragEnter");
    EXPECT_FALSE(service->waveTickerRunning());
    EXPECT_EQ(renders.back().variant, BallVariant::dragTarget);
    call("onDragLeave");
    // The download is still running when the drag leaves, so the ticker has to start again without
    // a new download event.
    EXPECT_TRUE(service->waveTickerRunning());

    // The byte counts are the same as before and just the state differs, so it is the state that
    // stops the wave.
    deliver(progress("a", 2, {.downloadedBytes = 10, .totalBytes = 100}));
    EXPECT_FALSE(service->waveTickerRunning());
}

TEST_F(FloatingBallServiceTest, AWakeGapAboveThirtySecondsRedrawsEverything) {
    start();
    const auto idleRenders = renders.size();
    ASSERT_EQ(idleRenders, 1u);

    // Moving the time of day does not run the heartbeat; the advance that follows does. The beat
    // thus sees 20 s plus its own 10 s, exactly 30, which is not yet a wake. With 21 s it sees 31
    // and redraws.
    clock->setNow(clock->now().addSecs(20));
    clock->advance(FloatingBallService::kHeartbeatMs);  // a gap of 30 s
    EXPECT_EQ(renders.size(), idleRenders);

    clock->setNow(clock->now().addSecs(21));
    LogCapture log;
    clock->advance(FloatingBallService::kHeartbeatMs);  // 31 s
    EXPECT_EQ(renders.size(), idleRenders + 1);
    EXPECT_TRUE(log.contains("wake detected (gap=31s), revalidating"));
}

TEST_F(FloatingBallServiceTest, PositionIsSentRounded) {
    struct Case {
        double x, y, sentX, sentY;
    } cases[] = {{-1, -1, -1, -1}, {100.4, 200.6, 100, 201}};
    for (const auto& c : cases) {
        settings->setFloatingBallPosition(c.x, c.y);
        // The old service goes before the list is cleared, so calls it makes on its way out are
        // not taken for those of the new one.
        service.reset();
        host.calls.clear();
        start();
        const auto* show = host.last("showBall");
        ASSERT_TRUE(show);
        EXPECT_EQ(show->args.value("x").toDouble(), c.sentX);
        EXPECT_EQ(show->args.value("y").toDouble(), c.sentY);
        // The rounded position must still travel as a double, not as an integer.
        EXPECT_EQ(show->args.value("x").typeId(), QMetaType::Double);
    }
}

TEST_F(FloatingBallServiceTest, DroppedFiles) {
    start();
    settings->setDefaultSaveDir("/dl");
    LogCapture log;
    // The ending is matched without regard to case, so A.TORRENT is accepted. The other file is
    // logged and skipped without stopping the one beside it.
    call("onDropPayload", {{"kind", "files"}, {"values", QStringList{"/x/A.TORRENT", "/x/b.txt"}}});
    EXPECT_EQ(torrents, QStringList{"/x/A.TORRENT -> /dl"});
    EXPECT_TRUE(log.contains("drop file ignored (not .torrent): /x/b.txt"));
    EXPECT_EQ(restores, 1);
}

TEST_F(FloatingBallServiceTest, DroppedTorrentsWithoutASaveFolder) {
    start();
    settings->setDefaultSaveDir("");
    if (!settings->effectiveDefaultSaveDir().isEmpty())
        GTEST_SKIP() << "the default folder is filled in here";
    LogCapture log;
    call("onDropPayload", {{"kind", "files"}, {"values", QStringList{"/a.torrent", "/b.torrent"}}});
    EXPECT_TRUE(torrents.isEmpty());
    // Each of the two files is logged, none is sent, and the main window stays as it was.
    EXPECT_EQ(log.count("drop torrent: defaultSaveDir empty, skip"), 2);
    EXPECT_EQ(restores, 0);
}

TEST_F(FloatingBallServiceTest, DroppedTextOpensTheQuickDialog) {
    start();
    settings->setDefaultSaveDir("/dl");
    // Without a "kind" the payload is treated as text. The words "get" and "and" fall away, the
    // two links are joined by a line break, and the comma stays because a link runs up to the next
    // blank.
    call("onDropPayload", {{"values", QStringList{"get HTTP://a.b/c, and ftp://d/e"}}});
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].url, "HTTP://a.b/c,\nftp://d/e");
    EXPECT_EQ(dialogs[0].saveDir, "/dl");
    // The folder was filled in from the default setting, and the flag tells the dialog that the
    // request did not choose it.
    EXPECT_FALSE(dialogs[0].saveDirFromRequest);
    EXPECT_EQ(dialogs[0].source, QuickRequestSource::floatingBall);

    // A download dialog open already takes the links: no second one over it.
    dialogOpen = true;
    call("onDropPayload", {{"values", QStringList{"https://a.b/d"}}});
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(givenToOpenDialog, QStringList{"https://a.b/d"});
    dialogOpen = false;

    LogCapture log;
    call("onDropPayload", {{"kind", "text"}, {"values", QStringList{"no link here"}}});
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(log.contains("drop text contained no URL, ignored"));
}

TEST(BallDropLinks, Table) {
    // Values are split at blanks and kept in order. Schemes match in any case and duplicates stay,
    // while text without an accepted scheme, such as a bare www name or a mailto address, gives
    // nothing.
    struct Case {
        QStringList values;
        QStringList links;
    } cases[] = {
        {{"https://a/1 https://b/2"}, {"https://a/1", "https://b/2"}},
        {{"x https://a/1, y"}, {"https://a/1,"}},
        {{"FTP://A/1", "https://a/1 https://a/1"}, {"FTP://A/1", "https://a/1", "https://a/1"}},
        {{"www.example.com", "mailto:x@y"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ballDropLinks(c.values), c.links) << c.values.join('|').toStdString();
}

TEST_F(FloatingBallServiceTest, MovesOutsideTheSaneRangeAreNotStored) {
    start();
    // One coordinate out of range rejects the whole move: x stays at -1 although y = 10 would do.
    // The next call sits exactly on the limits, -500 and 20000, which are accepted, and its x is
    // an integer that is still read.
    call("onBallMoved", {{"x", -501.0}, {"y", 10.0}});
    EXPECT_EQ(settings->floatingBallX(), -1.0);
    call("onBallMoved", {{"x", -500}, {"y", 20000.0}});
    EXPECT_EQ(settings->floatingBallX(), -500.0);
    EXPECT_EQ(settings->floatingBallY(), 20000.0);
}

TEST_F(FloatingBallServiceTest, MenuRequestAndHideItem) {
    start();
    call("onContextMenuRequested");
    const auto* menu = host.last("showContextMenu");
    ASSERT_TRUE(menu);
    const QVariantList items = menu->args.value("items").toList();
    QList<int> ids;
    for (const auto& item : items)
        ids << item.toMap().value("id").toInt();
    // The order is part of the check, so adding or moving a menu item changes this list. The host
    // sends a chosen id back through onMenuAction.
    EXPECT_EQ(ids, (QList<int>{1, 2, 0, 3, 4, 0, 5}));

    // Hiding from the menu is lasting: the setting is switched off along with the service, and the
    // tray is refreshed so that it can follow.
    call("onMenuAction", {{"id", 4}});
    EXPECT_FALSE(service->isEnabled());
    EXPECT_FALSE(settings->floatingBallEnabled());
    EXPECT_EQ(host.count("destroyBall"), 1);
    EXPECT_EQ(trayRefreshes, 1);
    EXPECT_FALSE(service->heartbeatRunning());

    call("onMenuAction");  // no id: nothing
    // An unknown method gets the same empty success as a known one, not an error.
    call("somethingElse");
}

}  // namespace
}  // namespace velmora::test
