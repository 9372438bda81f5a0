/*
 * Checks the sidebar's update footer in two layers: the helpers that turn a model into version
 * text, bar value and percent, and the widget that picks its button, tooltip and height from the
 * status. The widget is driven through a fake source that stores a model and then signals the
 * change, and clicks come back to it as counted calls. The last test passes no source, so the
 * footer follows the shared UpdateService, which is reset before and after.
 */
#include "widgets/sidebar/update_footer.h"

#include "services/update_service.h"
#include "support/main_window_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using St = UpdateFooterStatus;

// Every model carries latestVersion, even an idle one, so the arrow in the version text has to
// depend on the status and not on whether a newer version is filled in.
UpdateFooterModel model(St status, std::optional<qint64> done = {},
                        std::optional<qint64> total = {}) {
    return UpdateFooterModel{.status = status,
                             .currentVersion = "0.4.7",
                             .latestVersion = "0.5.0",
                             .downloaded = done,
                             .total = total};
}

TEST(UpdateFooterText, VersionCarriesTheArrowOnlyWhileAnUpdateIsUnderway) {
    struct Case {
        St status;
        const char* text;
    };
    for (const Case& c :
         {Case{St::idle, "v0.4.7"}, Case{St::upToDate, "v0.4.7"}, Case{St::error, "v0.4.7"},
          Case{St::checking, "v0.4.7"}, Case{St::available, "v0.4.7 -> v0.5.0"},
          Case{St::downloading, "v0.4.7 -> v0.5.0"},
          Case{St::readyToInstall, "v0.4.7 -> v0.5.0"}}) {
        EXPECT_EQ(updateVersionText(model(c.status)), c.text) << int(c.status);
    }
}

TEST(UpdateFooterText, ProgressAndPercent) {
    struct Case {
        std::optional<qint64> done, total;
        double bar;
        const char* percent;
    };
    // A missing or zero total gives "..." and an empty bar, which avoids dividing by zero. 1023 of
    // 1024 is 99.9 and rounds to 100%. At 2048 of 1024 the bar stops at 1 but the percent is not
    // capped.
    for (const Case& c : {Case{{}, {}, 0, "..."}, Case{0, 0, 0, "..."}, Case{512, 1024, 0.5, "50%"},
                          Case{1023, 1024, 1023.0 / 1024, "100%"}, Case{2048, 1024, 1, "200%"}}) {
        const UpdateFooterModel m = model(St::downloading, c.done, c.total);
        EXPECT_DOUBLE_EQ(updateProgressValue(m), c.bar);
        EXPECT_EQ(updatePercentText(m), c.percent);
    }
}

class FakeUpdates final : public UpdateFooterSource {
public:
    UpdateFooterModel model() const override { return current; }
    void downloadUpdate() override { ++downloads; }
    void installUpdate() override { ++installs; }
    // The model is stored before the signal goes out, because a directly connected listener calls
    // model() during the emit and would otherwise read the previous state.
    void set(UpdateFooterModel m) {
        current = std::move(m);
        emit changed();
    }
    // Public so that a test can set the starting state before a footer exists, without a signal.
    UpdateFooterModel current;
    int downloads = 0;
    int installs = 0;
};

class UpdateFooterTest : public test::MainWindowTest {};

TEST_F(UpdateFooterTest, ActionsFollowTheStatus) {
    FakeUpdates updates;
    updates.current = model(St::idle);
    // The root widget becomes the parent and deletes the footer, so the test doesn't.
    auto* footer = new UpdateFooter(&updates, root());
    footer->setGeometry(0, 0, 224, footer->sizeHint().height());
    footer->show();
    EXPECT_EQ(footer->actionButton(), nullptr);
    EXPECT_EQ(footer->sizeHint().height(), 28);

    updates.set(model(St::checking));
    EXPECT_TRUE(footer->isSpinnerShown());
    EXPECT_EQ(footer->actionButton(), nullptr);

    updates.set(model(St::available));
    ASSERT_NE(footer->actionButton(), nullptr);
    EXPECT_EQ(footer->actionTooltip(), texts().downloadUpdateVersion("0.5.0"));
    click(footer->actionButton());
    EXPECT_EQ(updates.downloads, 1);

    updates.set(model(St::downloading, 512, 1024));
    // No button is offered while the download runs, so it can't be started a second time.
    EXPECT_EQ(footer->actionButton(), nullptr);
    // 28 px of row plus the bar gives 31.
    EXPECT_EQ(footer->sizeHint().height(), 31);  // the 3 px bar above the row

    updates.set(model(St::readyToInstall));
    ASSERT_NE(footer->actionButton(), nullptr);
    EXPECT_EQ(footer->actionTooltip(), texts().installAndRestart());
    click(footer->actionButton());
    EXPECT_EQ(updates.installs, 1);
    // Still 1: the button now installs and must not reach the download action as well.
    EXPECT_EQ(updates.downloads, 1);
}

TEST_F(UpdateFooterTest, FollowsTheApplicationsUpdateService) {
    // Clears whatever state an earlier test left in the shared service before the footer reads it.
    UpdateService::resetForTests();
    UpdateFooter footer(nullptr, root());
    EXPECT_EQ(updateVersionText(footer.model()), QStringLiteral("v") + VELMORA_VERSION);
    EXPECT_EQ(footer.actionButton(), nullptr);
    UpdateService::instance().start();
    deliver(bindings::UpdateCheckResult{.hasUpdate = true, .latestVersion = "9.9.9"});
    EXPECT_EQ(footer.model().status, UpdateFooterStatus::available);
    EXPECT_EQ(updateVersionText(footer.model()),
              QStringLiteral("v") + VELMORA_VERSION + " -> v9.9.9");
    ASSERT_NE(footer.actionButton(), nullptr);
    // Drops the 9.9.9 result so that later tests don't start with an update on offer.
    UpdateService::resetForTests();
}

}  // namespace
}  // namespace velmora
