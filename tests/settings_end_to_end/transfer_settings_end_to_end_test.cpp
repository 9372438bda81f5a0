// The tracker and eD2k server subscriptions offscreen, with the engine library loaded as the
// application loads it and a tracker list and an eD2k server list served on 127.0.0.1.
#include "bindings/bridge.h"
#include "i18n/locale_provider.h"
#include "models/settings_provider.h"
#include "support/engine_library_session.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/settings/bt_sections.h"
#include "widgets/settings/list_editors.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// The two halves reach a refresh by different routes: the tracker half types an address into the
// editor and confirms it, while the eD2k half stores the address in the provider and clicks the
// update button.
TEST(TransferSettingsEndToEnd, SubscriptionsRefreshThroughTheEngine) {
    QTemporaryDir home;
    // Set before the engine starts, so HOME already points into the temporary folder when the
    // library is loaded.
    ScopedEnv homeEnv("HOME", home.path().toStdString());
    TempDataDir data;
    TestHttpServer server;
    // The blank line between the two addresses is not a tracker, so the count checked below is 2
    // for three lines of text.
    server.addFile("/trackers.txt",
                   "udp://one.example:6969/announce\n\nhttp://two.example/announce\n");
    // A server list of two servers without tags: a header byte and the count, then each
    // server's address and port.
    server.addFile("/server.met", std::string("\x0e\x02\0\0\0"
                                              "\xc0\x00\x02\x01\x35\x12\0\0\0\0"
                                              "\xc6\x33\x64\x07\x36\x12\0\0\0\0",
                                              25));
    useEnglishTexts();
    // Resets the process-wide client state before it starts the engine, so it has to run before
    // the SettingsProvider below is built.
    startEngineLibrary();

    {
        SettingsProvider settings(false);
        bindings::sendToEngine(bindings::RequestConfig{});
        // An ASSERT, because the editors below work on the loaded settings and their checks would
        // mean little without them.
        ASSERT_TRUE(waitUntil([&] { return settings.isLoaded(); }, 30000));
        const S s = currentS();

        ThemedWindow window(false, 1.0, QSize(1100, 800));
        new VelmSonner(window.root());
        auto* trackers = new BtTrackerContent(settings, window.root());
        trackers->resize(1000, 600);
        window.root()->show();
        SubscriptionEditor* sub = trackers->subscriptionEditor();
        sub->setOpen(true);
        sub->box()->setText(QString::fromStdString(server.url("/trackers.txt")));
        sub->confirm();
        // Read straight after confirm(), before the test waits for anything, so the label still
        // shows the refresh under way.
        EXPECT_EQ(sub->statusLabel()->text(), s.btTrackerSubUpdating());
        // The flag going false says only that the refresh has ended. Whether it succeeded is told
        // by the error text and the count, checked next.
        ASSERT_TRUE(waitUntil([&] { return !settings.trackerSubRefreshing(); }, 30000));
        EXPECT_TRUE(settings.trackerSubError().isEmpty())
            << settings.trackerSubError().toStdString();
        EXPECT_EQ(settings.trackerSubCount(), 2);
        EXPECT_GT(settings.trackerSubUpdatedAt(), 0);
        // The expected text is built from the provider's own timestamp, since the time of the
        // refresh differs on each run.
        EXPECT_EQ(sub->statusLabel()->text(),
                  s.btTrackerSubStatus(2) + " · " +
                      s.btTrackerSubUpdatedAt(formatUpdatedAt(settings.trackerSubUpdatedAt())));
        // Deleted while the settings it was given and its parent window are both still alive.
        delete trackers;

        auto* servers = new Ed2kServersContent(settings, window.root());
        servers->show();
        SubscriptionEditor* ed2k = servers->subscriptionEditor();
        settings.setEd2kServerSubUrls(QString::fromStdString(server.url("/server.met")));
        QTest::mouseClick(ed2k->updateButton(), Qt::LeftButton, {},
                          ed2k->updateButton()->rect().center());
        // Checked with no wait in between: the click itself must set the flag. Otherwise the wait
        // below could pass at once, before any refresh had begun.
        EXPECT_TRUE(settings.ed2kServerSubRefreshing());
        ASSERT_TRUE(waitUntil([&] { return !settings.ed2kServerSubRefreshing(); }, 30000));
        EXPECT_TRUE(ed2k->updateButton()->isEnabled());
        EXPECT_TRUE(settings.ed2kServerSubError().isEmpty())
            << settings.ed2kServerSubError().toStdString();
        delete servers;
    }
    // The engine keeps running detached from the test's receive port.
    resetClientState();
}

}  // namespace
}  // namespace velmora::test
