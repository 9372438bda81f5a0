/*
 * Settings travel both ways between this device and a fake account server: local edits gather as
 * dirty keys and leave in one delayed push, and revisions announced on the event stream are pulled
 * and applied. The watermark, stored per account, decides whether an announced revision needs a
 * pull. Many tests give it and the server the same revision before attach(), so the first
 * connection starts level. Timers run on a clock moved by hand, while waitUntil() and settle() let
 * network answers arrive, so a test must wait for an answer before advancing past the timer that
 * answer starts.
 */
#include "services/cloud/config_sync_service.h"

#include "cloud_fixture.h"
#include "theme/sync_catalog_builder.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::waitUntil;

class ConfigSyncTest : public test::CloudFixture {
protected:
    void TearDown() override {
        // The service works on the session, client, settings and theme owned by the base fixture,
        // so it has to go before the base class takes those down.
        sync.reset();
        CloudFixture::TearDown();
    }

    // Another device's item, as the account already holds it.
    void remoteItem(const char* key, const Json& value, const char* deviceName = "Laptop") {
        // Each call raises the server's revision by one, so two calls on a new server give
        // revisions 1 and 2. No event is sent: a test that wants the item announced writes the
        // event itself.
        server.syncItems[key] = {{"key", key},
                                 {"value", value},
                                 {"version", ++server.syncRevision},
                                 {"deviceId", "other"},
                                 {"deviceName", deviceName}};
    }
    // Pass false when the first connection is meant to fail or be stopped, because the wait for
    // synced would then fail. A failed assertion in here leaves this helper, not the calling test.
    void attach(bool waitForSync = true) {
        sync = std::make_unique<ConfigSyncService>(*auth, client, &buildSyncCatalog,
                                                   [this] { ++cdnRefreshes; });
        // The callback is set before attach() because the first pull may already apply items. "-"
        // is recorded when no device name is given.
        sync->onRemoteApplied = [this](int count, std::optional<QString> name) {
            applied.append({count, name.value_or("-")});
        };
        sync->attach(&locale, settings.get(), &theme);
        if (waitForSync) {
            ASSERT_TRUE(synced());
        }
    }
    // This looks at the present status. If the service is already synced it returns at once, so it
    // does not prove that a new round has taken place.
    bool synced() {
        return waitUntil([&] { return sync->status() == CloudSyncStatus::synced; });
    }
    // Bodies come back in request order, so pushes()[1] is the second push since the server
    // started. The method filter matters because pulls use the same path.
    QList<Json> pushes() const {
        QList<Json> out;
        for (const auto& r : requests("PUT", "/sync/items"))
            out.append(body(r));
        return out;
    }
    static QStringList keysOf(const Json& push) {
        QStringList keys;
        for (const Json& item : push["items"])
            keys.append(QString::fromStdString(item["key"].get<std::string>()));
        return keys;
    }
    int pulls() const { return requests("GET", "/sync/items").size(); }
    int streams() const { return requests("GET", "/sync/events").size(); }
    // The key includes the account id, so each account has its own watermark. Tests call this
    // before attach() so that the first connection starts from it.
    void setWatermark(qint64 rev) {
        KvStore::instance().setString("cloud_sync_rev." + account.id, QString::number(rev));
    }

    std::unique_ptr<ConfigSyncService> sync;
    QList<QPair<int, QString>> applied;
    int cdnRefreshes = 0;
};

// No watermark is set here, which is what makes this a first sign-in: the account's two items are
// applied first, then the remaining settings go up.
TEST_F(ConfigSyncTest, FirstSignInAppliesTheAccountAndPushesEverythingItNeverHad) {
    remoteItem("download.max_concurrent_tasks", 9, "Laptop");
    remoteItem("ui.show_sidebar_rss", false, "Desk");
    attach();
    ASSERT_TRUE(waitUntil([&] { return streams() == 1; }));

    EXPECT_EQ(settings->maxConcurrentTasks(), 9);
    EXPECT_FALSE(settings->showSidebarRss());
    // One pull gives one notification, however many items it holds. The count is 2 and the name is
    // "Desk", from the item with the higher revision.
    EXPECT_EQ(applied, (QList<QPair<int, QString>>{{2, "Desk"}}));
    ASSERT_EQ(pushes().size(), 1);
    const QStringList pushed = keysOf(pushes()[0]);
    // The count and the first key depend on the sync catalogue, so adding, removing or reordering
    // synchronised settings changes these expectations.
    EXPECT_EQ(pushed.size(), 49);
    EXPECT_FALSE(pushed.contains("download.max_concurrent_tasks"));
    EXPECT_EQ(pushed.first(), "appearance.theme_mode");
    EXPECT_TRUE(sync->dirtyKeys().isEmpty());
    // The push made revision 3 right after the pull's 2: the watermark follows.
    EXPECT_EQ(sync->watermark(), 3);
    EXPECT_EQ(KvStore::instance().getString("cloud_sync_dirty." + account.id), "[]");
}

TEST_F(ConfigSyncTest, ThreeQuickChangesGoOutInOnePushOneDebounceLater) {
    setWatermark(5);
    server.syncRevision = 5;
    attach();
    ASSERT_TRUE(pushes().isEmpty());

    settings->setMaxConcurrentTasks(2);
    clock->advance(200);
    settings->setUseServerTime(true);
    // The changes fall at 0, 200 and 599 ms. Each comes before the 600 ms wait of the previous one
    // has run out and starts it anew, so the push is due at 1199 ms and not at 600.
    clock->advance(399);
    theme.setThemeMode(ThemeMode::dark);
    clock->advance(599);
    settle();
    EXPECT_TRUE(pushes().isEmpty());
    clock->advance(1);
    ASSERT_TRUE(waitUntil([&] { return pushes().size() == 1; }));
    // Keys go out in the order they were changed. The theme, first in the catalogue's order, comes
    // last here.
    EXPECT_EQ(keysOf(pushes()[0]),
              (QStringList{"download.max_concurrent_tasks", "download.use_server_time",
                           "appearance.theme_mode"}));
    EXPECT_EQ(pushes()[0]["items"][2]["value"], "dark");
    ASSERT_TRUE(waitUntil([&] { return sync->dirtyKeys().isEmpty(); }));
    EXPECT_EQ(sync->watermark(), 6);
}

// A key with an unsent local change is left alone by a pull. The device keeps 4 and later
// overwrites the account's 8 with it.
TEST_F(ConfigSyncTest, LocalValueWinsOverAnUnpushedRemoteChange) {
    setWatermark(1);
    server.syncRevision = 1;
    attach();
    settings->setMaxConcurrentTasks(4);
    remoteItem("download.max_concurrent_tasks", 8);
    // The event arrives before the debounced push.
    server.writeEvent(0, {{"revision", server.syncRevision}});
    // attach() made the first pull and the event causes the second. The count rises when the
    // request reaches the server, so settle() is still needed for the answer to be handled before
    // the value is checked.
    ASSERT_TRUE(waitUntil([&] { return pulls() == 2; }));
    settle();
    EXPECT_EQ(settings->maxConcurrentTasks(), 4);
    clock->advance(600);
    ASSERT_TRUE(waitUntil([&] { return pushes().size() == 1; }));
    EXPECT_EQ(server.syncItems["download.max_concurrent_tasks"]["value"], 4);
}

TEST_F(ConfigSyncTest, AnAnnouncedRevisionIsPulledAndAppliedThroughTheSettings) {
    setWatermark(3);
    server.syncRevision = 3;
    attach();
    remoteItem("download.speed_limit_bytes", 1024, "Laptop");
    // Clearing the engine's record first leaves what the pull causes, so the last save can be tied
    // to the applied item.
    engine->clearSent();
    server.writeEvent(0, {{"revision", server.syncRevision}});
    ASSERT_TRUE(waitUntil([&] { return settings->speedLimitBytes() == 1024; }));
    EXPECT_EQ(saves().back(), test::KeyValue("speed_limit_bytes", "1024"));
    EXPECT_EQ(applied, (QList<QPair<int, QString>>{{1, "Laptop"}}));
    EXPECT_EQ(sync->watermark(), 4);
    // No push follows a pull of this kind.
    settle();
    // 1000 ms is more than the 600 ms push delay. Had the applied value been marked as a local
    // change, it would go back to the server here.
    clock->advance(1000);
    settle();
    EXPECT_TRUE(pushes().isEmpty());
}

TEST_F(ConfigSyncTest, WatermarkMovesOnlyWhenThePushMadeTheNextRevision) {
    setWatermark(10);
    server.syncRevision = 10;
    attach();

    settings->setMaxAutoRetries(7);
    clock->advance(600);
    ASSERT_TRUE(waitUntil([&] { return pushes().size() == 1; }));
    // The push took the server from 10 to 11, exactly one above the watermark, so nothing can have
    // been missed and the watermark may follow.
    ASSERT_TRUE(waitUntil([&] { return sync->watermark() == 11; }));
    // The event for our own revision needs no pull.
    const int before = pulls();
    server.writeEvent(0, {{"revision", 11}});
    settle();
    EXPECT_EQ(pulls(), before);

    // Another device wrote in between: the answer skips a revision and the watermark stays.
    server.syncRevision = 14;
    // The push now makes revision 15 while the watermark is 11. Moving on to 15 would hide
    // revisions 12 to 14, so it stays and the event for 15 brings the pull that catches up.
    settings->setMaxAutoRetries(8);
    clock->advance(600);
    ASSERT_TRUE(waitUntil([&] { return pushes().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return sync->dirtyKeys().isEmpty(); }));
    EXPECT_EQ(sync->watermark(), 11);
    server.writeEvent(0, {{"revision", 15}});
    ASSERT_TRUE(waitUntil([&] { return pulls() == before + 1; }));
    ASSERT_TRUE(waitUntil([&] { return sync->watermark() == 15; }));
}

TEST_F(ConfigSyncTest, ARefusedItemIsNotCountedAndThisDevicesValueGoesBack) {
    setWatermark(1);
    server.syncRevision = 1;
    // This is set before attach(), so it is the value to be kept and not a change that the service
    // sees and queues.
    settings->setMaxConcurrentTasks(3);
    attach();
    // The setting takes a number, so the text "many" cannot be applied. The valid item beside it
    // in the same pull still is, which is why one item is counted and not two.
    remoteItem("download.max_concurrent_tasks", "many");
    remoteItem("bt.enable_dht", false);
    server.writeEvent(0, {{"revision", server.syncRevision}});
    ASSERT_TRUE(waitUntil([&] { return !settings->btEnableDht(); }));
    EXPECT_EQ(applied, (QList<QPair<int, QString>>{{1, "Laptop"}}));
    EXPECT_EQ(settings->maxConcurrentTasks(), 3);
    // A refused key becomes dirty, so the next push puts this device's 3 over the unusable value
    // in the account.
    EXPECT_EQ(sync->dirtyKeys(), QStringList{"download.max_concurrent_tasks"});
    clock->advance(600);
    ASSERT_TRUE(waitUntil([&] { return pushes().size() == 1; }));
    EXPECT_EQ(pushes()[0]["items"],
              Json::parse(R"([{"key":"download.max_concurrent_tasks","value":3}])"));
}

TEST_F(ConfigSyncTest, AKeyChangedWhileItsPushIsInFlightIsPushedAgain) {
    setWatermark(1);
    server.syncRevision = 1;
    attach();
    int puts = 0;
    // This handler takes the place of the server's own answer and runs while the push is waiting
    // for it, so the edit to 12 falls between sending 11 and hearing back.
    server.on("PUT", "/sync/items", [&](const test::FakeCloudServer::Request&) {
        // The user edits again while the request is under way.
        if (++puts == 1)
            settings->setMaxConcurrentTasks(12);
        return test::FakeCloudServer::Response{200, R"({"revision":2})"};
    });
    settings->setMaxConcurrentTasks(11);
    clock->advance(600);
    ASSERT_TRUE(waitUntil([&] { return puts == 1 && sync->status() == CloudSyncStatus::synced; }));
    // A successful answer clears a key only if its value has not changed since it was sent.
    // Clearing it regardless would leave 12 on this device and 11 in the account.
    EXPECT_EQ(sync->dirtyKeys(), QStringList{"download.max_concurrent_tasks"});
    clock->advance(600);
    ASSERT_TRUE(waitUntil([&] { return pushes().size() == 2; }));
    EXPECT_EQ(pushes()[1]["items"][0]["value"], 12);
    ASSERT_TRUE(waitUntil([&] { return sync->dirtyKeys().isEmpty(); }));
}

TEST_F(ConfigSyncTest, FailuresRetryOnTheLadderAndDeviceLimitIsFatal) {
    setWatermark(1);
    server.syncRevision = 1;
    // The first pull and the retries after 5 and 15 seconds get status 500. The retry after 60
    // seconds is the fourth request and succeeds.
    int failing = 3;
    server.on("GET", "/sync/items", [&](const test::FakeCloudServer::Request&) {
        if (failing-- > 0)
            return test::FakeCloudServer::Response{500, R"({"code":"boom","message":"down"})"};
        return test::FakeCloudServer::Response{200, R"({"revision":1,"items":[]})"};
    });
    attach(false);
    ASSERT_TRUE(waitUntil([&] { return sync->status() == CloudSyncStatus::error; }));
    EXPECT_EQ(sync->lastError(), "down");
    int failures = 0;
    for (int wait : {5000, 15000, 60000}) {
        // The ladder's next step is taken when the failure has come back.
        ++failures;
        ASSERT_TRUE(waitUntil([&] { return log->count("sync/connect failed") == failures; }));
        const int before = pulls();
        // Stopping one millisecond short and then adding it pins the exact delay: a retry that
        // came early would already have raised the count.
        clock->advance(wait - 1);
        settle();
        EXPECT_EQ(pulls(), before) << wait;
        clock->advance(1);
        ASSERT_TRUE(waitUntil([&] { return pulls() == before + 1; })) << wait;
    }
    ASSERT_TRUE(synced());

    // This code is treated as final: the message shown is the app's own translated text and not
    // the server's "x", and no retry is scheduled. The key stays unsent, so syncNow() can push it
    // later.
    server.on("PUT", "/sync/items", [](const test::FakeCloudServer::Request&) {
        return test::FakeCloudServer::Response{403,
                                               R"({"code":"sync_device_limit","message":"x"})"};
    });
    settings->setMaxAutoRetries(1);
    clock->advance(600);
    ASSERT_TRUE(waitUntil([&] { return sync->status() == CloudSyncStatus::error; }));
    EXPECT_EQ(sync->lastError(), currentS().cloudSyncErrorDeviceLimit());
    const int before = pushes().size();
    // Well past the first step of the ladder, and short of the stream's idle limit.
    clock->advance(70000);
    settle();
    EXPECT_EQ(pushes().size(), before);
    // The user may try again.
    sync->syncNow();
    ASSERT_TRUE(waitUntil([&] { return pushes().size() == before + 1; }));
}

TEST_F(ConfigSyncTest, AStreamRefusedWith401IsReopenedAfterARenewingPull) {
    setWatermark(1);
    server.syncRevision = 1;
    int opens = 0;
    server.on("GET", "/sync/events", [&](const test::FakeCloudServer::Request&) {
        test::FakeCloudServer::Response r;
        if (++opens == 1) {
            // The stream's 401 alone would not renew the session. With the access tokens revoked
            // as well, the pull on the next attempt is refused too, and that is what leads to the
            // one refresh request checked at the end.
            server.revokeAccessTokens();
            r.status = 401;
            r.body = "token expired";
        } else {
            r.stream = true;
        }
        return r;
    });
    attach(false);
    ASSERT_TRUE(waitUntil([&] { return sync->status() == CloudSyncStatus::error; }));
    EXPECT_EQ(sync->lastError(), "token expired");
    clock->advance(5000);
    ASSERT_TRUE(synced());
    // The renewed session notifies, and a notification while signed in starts over once more.
    EXPECT_GE(opens, 2);
    EXPECT_EQ(requests("POST", "/auth/refresh").size(), 1);
}

TEST_F(ConfigSyncTest, SilenceFor75SecondsReconnectsAfterTheNextRetryStep) {
    setWatermark(1);
    server.syncRevision = 1;
    attach();
    ASSERT_EQ(streams(), 1);
    // The idle limit is 75,000 ms. One millisecond short of it the connection still counts as
    // synced.
    clock->advance(74999);
    settle();
    EXPECT_EQ(sync->status(), CloudSyncStatus::synced);
    clock->advance(1);
    EXPECT_TRUE(log->contains("sse idle for 75s, reconnecting"));
    // The silence is noticed within the clock step itself, so no wait is needed. The new stream
    // opens only after the first retry delay of 5 seconds.
    EXPECT_EQ(sync->status(), CloudSyncStatus::connecting);
    clock->advance(5000);
    ASSERT_TRUE(waitUntil([&] { return streams() == 2; }));
    ASSERT_TRUE(synced());
}

TEST_F(ConfigSyncTest, CdnConfigEventAsksForTheConfigurationAndPullsNothing) {
    setWatermark(1);
    server.syncRevision = 1;
    attach();
    const int before = pulls();
    // Revision 99 is far above the watermark of 1, so an ordinary event with it would cause a
    // pull. The kind is what keeps this one from doing so.
    server.writeEvent(0, {{"kind", "cdn_config"}, {"revision", 99}});
    ASSERT_TRUE(waitUntil([&] { return cdnRefreshes == 1; }));
    settle();
    EXPECT_EQ(pulls(), before);
    EXPECT_TRUE(log->contains("cdn config revision changed via sse, refreshing"));
}

TEST_F(ConfigSyncTest, StopWhileAPullIsUnderWayChangesNothingAfterwards) {
    setWatermark(1);
    server.syncRevision = 1;
    remoteItem("download.max_concurrent_tasks", 9);
    server.on("GET", "/sync/items", [&](const test::FakeCloudServer::Request&) {
        // Stopping inside the handler means that the request is already out and its answer still
        // comes back. That answer holds a newer revision and another value, so applying any of it
        // would show in the checks below.
        sync->stop();
        return test::FakeCloudServer::Response{
            200, R"({"revision":2,"items":[{"key":"download.max_concurrent_tasks","value":9,)"
                 R"("deviceId":"other"}]})"};
    });
    attach(false);
    ASSERT_TRUE(waitUntil([&] { return pulls() == 1; }));
    settle();
    EXPECT_EQ(sync->status(), CloudSyncStatus::disabled);
    // 5 is the value the settings start with, so the 9 in the late answer was not applied.
    EXPECT_EQ(settings->maxConcurrentTasks(), 5);
    EXPECT_EQ(streams(), 0);
    EXPECT_EQ(sync->watermark(), 1);
    // 400 seconds is longer than the retry delays of 5, 15 and 60 seconds and the 75-second idle
    // limit, so a timer left running would show as another pull.
    clock->advance(400000);
    settle();
    EXPECT_EQ(pulls(), 1);
}

TEST_F(ConfigSyncTest, SwitchedOffAndSignedOutItStaysQuiet) {
    setWatermark(1);
    server.syncRevision = 1;
    attach();
    // Switching off takes effect at once and is stored, so both can be checked without waiting.
    sync->setEnabled(false);
    EXPECT_EQ(sync->status(), CloudSyncStatus::disabled);
    EXPECT_EQ(KvStore::instance().getBool("cloud_sync_enabled"), false);
    settings->setMaxConcurrentTasks(2);
    clock->advance(1000);
    settle();
    EXPECT_TRUE(pushes().isEmpty());
    sync->setEnabled(true);
    ASSERT_TRUE(synced());

    bool out = false;
    auth->logout([&] { out = true; });
    ASSERT_TRUE(waitUntil([&] { return out && !auth->isAuthenticated(); }));
    EXPECT_EQ(sync->status(), CloudSyncStatus::disabled);
    settings->setMaxConcurrentTasks(3);
    clock->advance(1000);
    settle();
    EXPECT_TRUE(pushes().isEmpty());
    // The user's watermark stays for the next sign-in.
    EXPECT_EQ(KvStore::instance().getString("cloud_sync_rev." + account.id), "1");
}

TEST_F(ConfigSyncTest, ASettingsObjectThatGoesEndsSynchronisationUntilTheNextAttach) {
    setWatermark(1);
    server.syncRevision = 1;
    attach();
    // The service was given a plain pointer to this object. It has to notice the destruction by
    // itself and stop at once, before anything else can reach the settings through it.
    settings.reset();
    EXPECT_EQ(sync->status(), CloudSyncStatus::disabled);
    // A sign-in notification no longer reaches the settings that went.
    const int before = pulls();
    // Refreshing the devices makes the session notify, and while signed in such a notification
    // would normally start synchronisation over.
    auth->refreshDevices();
    settle();
    EXPECT_EQ(pulls(), before);
    EXPECT_EQ(sync->status(), CloudSyncStatus::disabled);

    make();
    deliver({});
    // The same service object can be attached again once a new, loaded settings object exists. A
    // new service is not needed.
    sync->attach(&locale, settings.get(), &theme);
    ASSERT_TRUE(synced());
}

}  // namespace
}  // namespace velmora
