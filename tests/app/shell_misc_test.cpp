/*
 * Tests two parts of the start-up: the refresh of the launch-at-login entry, driven through a
 * recording service, and the quick-popup run of appMain, which must return 0 and leave the log,
 * the store, the engine and the app object unopened. The first reads its results from the recorder
 * and the captured log, the second from process-wide objects.
 */
#include "app/app_main.h"
#include "app/app_startup.h"

#include "base/kv_store.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "models/settings_provider.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class RecordingLoginItem final : public LaunchAtLoginService {
public:
    void isEnabled(std::function<void(std::optional<bool>)> done) override {
        ++asks;
        // Answers before returning, so the refresh can be checked without a wait.
        done(state);
    }
    void setEnabled(bool enable, std::function<void(bool)> done) override {
        sets << enable;
        done(true);
    }
    std::optional<bool> state;
    int asks = 0;
    QList<bool> sets;
};

TEST(LoginItemRefresh, OffIsOnlyAskedOnIsSetAgainUnknownIsSkipped) {
    test::LogCapture log;
    for (const std::optional<bool> state :
         {std::optional<bool>(false), std::optional<bool>(true), std::optional<bool>()}) {
        auto item = std::make_shared<RecordingLoginItem>();
        item->state = state;
        int done = 0;
        refreshLoginItem(item, [&] { ++done; });
        EXPECT_EQ(done, 1);
        EXPECT_EQ(item->asks, 1);
        // An empty optional is not equal to true, so the three rounds expect {}, {true} and {}.
        EXPECT_EQ(item->sets, state == true ? QList<bool>{true} : QList<bool>{});
    }
    // The capture spans all three rounds: one line for on, one for unknown, and a closing line for
    // each round.
    EXPECT_EQ(log.count(QStringLiteral("login item re-enabled with --silentStart")), 1);
    EXPECT_EQ(log.count(QStringLiteral("login item refresh skipped")), 1);
    EXPECT_EQ(log.count(QStringLiteral("login item setup done")), 3);
}

TEST(QuickPopupInstance, OpensNoLogStoreOrEngine) {
    bindings::resetBridgeForTests();
    KvStore::resetForTests();
    LogService::resetForTests();
    EXPECT_EQ(appMain({QStringLiteral("--quick-popup")}, HostContext{}), 0);
    // Gives anything appMain posted to the event loop its chance to run before the checks.
    test::spinEventLoop();
    EXPECT_FALSE(LogService::instance().isEnabled());
    EXPECT_FALSE(KvStore::instance().isInitialized());
    EXPECT_EQ(bindings::engineLibrary(), nullptr);
    EXPECT_EQ(velmoraApp(), nullptr);
}

}  // namespace
}  // namespace velmora
