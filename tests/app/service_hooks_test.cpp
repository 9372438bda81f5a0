/*
 * Checks that the app's service hooks and the home screen's links act on live widgets and
 * services: a feedback dialog becomes an overlay entry over the window, the changelog's update
 * button reaches the engine as a download call, and analytics starts from the settings. The
 * fixture takes the default hooks and installs the links after the store and the services have
 * been reset. The tests then act through those hooks and links and read the outcome from the
 * overlay layer, the fake engine or the service instance.
 */
#include "i18n/s.h"
#include "app/app_root.h"
#include "app/app_service_hooks.h"
#include "base/kv_store.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "services/analytics_service.h"
#include "services/update_service.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/themed_window.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/overlay_layer.h"

#include <QTest>

#include <gtest/gtest.h>

namespace velmora {
namespace {

class ServiceHooksTest : public test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        KvStore::resetForTests();
        UpdateService::resetForTests();
        AnalyticsService::resetForTests();
        hooks = defaultAppServiceHooks();
        installScreenLinks(links);
    }
    void TearDown() override {
        // The resets run in the reverse of SetUp's order, the store last, and come before the base
        // class takes down its own part.
        AnalyticsService::resetForTests();
        UpdateService::resetForTests();
        KvStore::resetForTests();
        BridgeTest::TearDown();
    }
    // Zero stands both for a window without an overlay layer and for a layer with no entries, so a
    // count of 1 also proves that the layer was made.
    static int openEntries(QWidget* window) {
        OverlayLayer* layer = OverlayLayer::find(window);
        return layer ? static_cast<int>(layer->entries().size()) : 0;
    }

    test::FakeClock clock;
    AppServiceHooks hooks;
    HomeLinks links;
};

TEST_F(ServiceHooksTest, DialogsOpenOverTheWindow) {
    test::ThemedWindow window;
    ASSERT_TRUE(links.showFeedbackDialog);
    links.showFeedbackDialog(window.root());
    EXPECT_EQ(openEntries(window.root()), 1);
}

TEST_F(ServiceHooksTest, UpdateNowInTheChangelogStartsTheDownload) {
    test::ThemedWindow window;
    UpdateService::instance().start();
    bindings::signalStream<bindings::UpdateCheckResult>().add(
        {{true,
          QStringLiteral("0.5.0"),
          {},
          QStringLiteral("https://dl.example/p.zip"),
          10,
          {},
          {}}});
    // Runs the queued microtasks, so that the update result is delivered before the dialog opens.
    bindings::Microtasks::flush();
    hooks.showChangelogDialog(window.root(), QStringLiteral("0.5.0"));
    ASSERT_EQ(openEntries(window.root()), 1);
    KitButton* updateNow = nullptr;
    for (KitButton* b : window.root()->findChildren<KitButton*>()) {
        // The button is known only by its English label, so the lookup goes through the same
        // translation getter.
        if (b->text() == S::of(QStringLiteral("en")).changelogUpdateNow())
            updateNow = b;
    }
    ASSERT_NE(updateNow, nullptr);
    QTest::mouseClick(updateNow, Qt::LeftButton, {}, updateNow->rect().center());
    EXPECT_EQ(engine->countOf<bindings::DownloadUpdate>(), 1);
    EXPECT_EQ(UpdateService::instance().status(), UpdateStatus::downloading);
}

TEST_F(ServiceHooksTest, AnalyticsStartsWithTheRootSettings) {
    SettingsProvider::resetForTests();
    SettingsProvider settings(false);
    hooks.initAnalytics(settings);
    hooks.initAnalytics(settings);  // only the first acts; no endpoint: no request
    EXPECT_FALSE(AnalyticsService::instance().reportRunning());
    SettingsProvider::resetForTests();
}

}  // namespace
}  // namespace velmora
