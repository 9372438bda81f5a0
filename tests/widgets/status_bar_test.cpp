#include "widgets/status_bar/status_bar.h"
#include "models/download_controller.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "models/view_prefs.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/status_bar/status_bar_logic.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::SaveConfig;

class StatusBarTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        controller = std::make_unique<DownloadController>();
        settings = std::make_unique<SettingsProvider>();
        prefs = std::make_unique<ViewPrefsStore>();
        bar = new StatusBar(
            *controller, *settings, *prefs, links, [this] { ++proxySettingsOpened; }, root());
        bar->setGeometry(0, 772, 1280, 28);
        bar->show();
        engine->clearSent();
    }
    void TearDown() override {
        delete bar;
        prefs.reset();
        settings.reset();
        controller.reset();
        MainWindowTest::TearDown();
    }
    void config(std::initializer_list<std::pair<const char*, const char*>> entries) {
        QList<bindings::ConfigEntry> list;
        for (const auto& [k, v] : entries)
            list.append(bindings::ConfigEntry{k, v});
        deliver(bindings::ConfigLoaded{list});
    }
    std::vector<SaveConfig> saved(const QString& key) const {
        std::vector<SaveConfig> out;
        for (const SaveConfig& s : engine->sentOf<SaveConfig>()) {
            if (s.key == key)
                out.push_back(s);
        }
        return out;
    }

    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<ViewPrefsStore> prefs;
    HomeLinks links;
    StatusBar* bar = nullptr;
    int proxySettingsOpened = 0;
};

TEST_F(StatusBarTest, TextsFollowTheTasks) {
    const S s = texts();
    EXPECT_EQ(bar->activityText(), s.statusIdle());
    EXPECT_TRUE(bar->uploadSpeedText().isEmpty());
    deliver(bindings::AllTasks{{
        info("a", 1, {.totalBytes = 1000}),
        info("b", 2, {.totalBytes = 3000}),
        info("c", 3, {.totalBytes = 5000, .seedingStatus = 1}),
    }});
    deliver(bindings::TaskProgress{
        .taskId = "a", .status = 1, .downloadedBytes = 10, .totalBytes = 1000, .speed = 2048});
    EXPECT_EQ(bar->activityText(), s.statusDownloadingLabel());
    EXPECT_EQ(bar->downloadSpeedText(), "2.0 KB/s");
    EXPECT_EQ(bar->uploadSpeedText(), "0 B/s");  // seeding shows the upload speed
    EXPECT_EQ(bar->summaryText(), "1 active · 1 paused · 3 total");
    EXPECT_EQ(bar->scopeText(), "3 tasks · 8.8 KB");
    prefs->update("all", [](const ViewPrefs& p) { return p.copyWith({.showCompleted = false}); });
    EXPECT_EQ(bar->scopeText(), "2 tasks · 3.9 KB · 1 hidden");
}

TEST_F(StatusBarTest, SwitchingTheLimitOnWithAnEmptyFieldUsesFiveHundredTwelve) {
    click(bar->speedLimitTrigger());
    QWidget* popover = bar->openPopover();
    ASSERT_TRUE(popover);
    auto switches = popover->findChildren<KitSwitch*>();
    ASSERT_EQ(switches.size(), 2);
    click(switches[0]);
    EXPECT_EQ(bar->downloadField, "512");
    ASSERT_EQ(saved("speed_limit_bytes").size(), 1u);
    EXPECT_EQ(saved("speed_limit_bytes")[0].value, "524288");
    EXPECT_EQ(bar->speedLimitTrigger()->label(), "512 KB/s");
    // Off keeps the field, so on again restores the value.
    click(switches[0]);
    EXPECT_EQ(saved("speed_limit_bytes").back().value, "0");
    EXPECT_EQ(bar->downloadField, "512");
}

TEST_F(StatusBarTest, CustomValueIsAppliedWhenThePopoverClosesOnlyWhileTheLimitIsOn) {
    bar->uploadField = "300";
    click(bar->speedLimitTrigger());
    click(bar->speedLimitTrigger());  // a second click closes it
    EXPECT_FALSE(bar->openPopover());
    EXPECT_TRUE(saved("upload_limit_bytes").empty());

    config({{"upload_limit_bytes", "102400"}});
    EXPECT_EQ(bar->uploadField, "100");
    bar->uploadField = "300";
    click(bar->speedLimitTrigger());
    OverlayLayer::of(root()).closeAll();
    test::spinEventLoop();
    ASSERT_EQ(saved("upload_limit_bytes").size(), 1u);
    EXPECT_EQ(saved("upload_limit_bytes")[0].value, "307200");
}

TEST_F(StatusBarTest, LimitsSetElsewhereFillTheFields) {
    config({{"speed_limit_bytes", "1000"}});
    EXPECT_EQ(bar->downloadField, "1");
    EXPECT_EQ(bar->speedLimitTrigger()->label(), "1 KB/s");
}

TEST_F(StatusBarTest, HugeCustomValuesAreCapped) {
    config({{"speed_limit_bytes", "1024"}});
    bar->downloadField = "99999999999999999999";
    bar->applyCustomInput(false);
    ASSERT_EQ(saved("speed_limit_bytes").size(), 1u);
    EXPECT_EQ(saved("speed_limit_bytes")[0].value, QString::number(kMaxLimitKbs * 1024));
}

// The popovers read the bar on every notification of what they follow, so an open one goes
// with the bar rather than on a later turn of the event loop.
TEST_F(StatusBarTest, AnOpenPopoverGoesWithTheBar) {
    for (int which = 0; which < 3; ++which) {
        if (!bar) {
            bar = new StatusBar(
                *controller, *settings, *prefs, links, [] {}, root());
            bar->setGeometry(0, 772, 1280, 28);
            bar->show();
        }
        StatusTrigger* triggers[] = {bar->speedLimitTrigger(), bar->shutdownTrigger(),
                                     bar->proxyTrigger()};
        click(triggers[which]);
        QPointer<QWidget> popover = bar->openPopover();
        ASSERT_TRUE(popover) << which;
        delete bar;
        bar = nullptr;
        EXPECT_FALSE(popover) << which;
        // Notifications the popovers listened to reach nothing.
        config({{"speed_limit_bytes", "2048"}, {"proxy_mode", "system"}});
        deliver(bindings::AllTasks{{info("a", 1)}});
        test::spinEventLoop();
    }
}

// A chip that is selected when the popover opens is drawn selected at once; only changes fade.
TEST_F(StatusBarTest, TheChipOfTheLimitInForceShowsSelectedWhenThePopoverOpens) {
    config({{"speed_limit_bytes", "524288"}});
    click(bar->speedLimitTrigger());
    QWidget* popover = bar->openPopover();
    ASSERT_TRUE(popover);
    QList<KitControl*> chips;
    for (KitControl* c : popover->findChildren<KitControl*>()) {
        if (!qobject_cast<KitSwitch*>(c))
            chips.append(c);
    }
    ASSERT_GE(chips.size(), 2);
    QWidget* chip512 = chips[1];
    const QImage image = chip512->grab().toImage();
    const QColor edge = image.pixelColor(3 * image.width() / 100 + 2, image.height() / 2);
    const QColor accent = KitContext::of(chip512).colors.accent();
    EXPECT_LT(std::abs(edge.red() - accent.red()) + std::abs(edge.green() - accent.green()) +
                  std::abs(edge.blue() - accent.blue()),
              30)
        << edge.name().toStdString() << " vs " << accent.name().toStdString();
}

// Each popover's card is as wide as its content, so rows and their check marks stay inside.
TEST_F(StatusBarTest, PopoverCardsHoldTheirWholeContent) {
    for (StatusTrigger* trigger :
         {bar->speedLimitTrigger(), bar->shutdownTrigger(), bar->proxyTrigger()}) {
        click(trigger);
        QWidget* content = bar->openPopover();
        ASSERT_TRUE(content);
        auto* surface = qobject_cast<KitSurface*>(content->parentWidget());
        ASSERT_TRUE(surface);
        const QRectF box = surface->boxRect();
        EXPECT_GE(box.width() + 0.5, content->width()) << trigger->label().toStdString();
        click(trigger);
    }
}

TEST_F(StatusBarTest, ShutdownNeedsAnActiveDownload) {
    click(bar->shutdownTrigger());
    QWidget* popover = bar->openPopover();
    ASSERT_TRUE(popover);
    EXPECT_FALSE(popover->findChildren<KitSwitch*>().first()->isEnabled());
    EXPECT_FALSE(popover->findChildren<KitInput*>().first()->isEnabled());
    bar->applyShutdownPreset(10);  // inert chips never get here; the service refuses too
    EXPECT_FALSE(ShutdownService::instance().armed());
}

TEST_F(StatusBarTest, ShutdownCountdownShowsInTheTrigger) {
    ShutdownService::instance().bind(*controller);
    deliver(bindings::AllTasks{{info("a", 1)}});
    bar->minutesField = "";
    bar->toggleShutdown(true);
    EXPECT_TRUE(ShutdownService::instance().armed());
    EXPECT_EQ(bar->minutesField, "5");  // the service's delay
    EXPECT_EQ(bar->shutdownTrigger()->label(), texts().shutdownTriggerLabel());
    deliver(bindings::TaskProgress{.taskId = "a", .status = 3});
    EXPECT_EQ(bar->shutdownTrigger()->label(), texts().shutdownCountdown("05:00"));
    clock->advance(1000);
    EXPECT_EQ(bar->shutdownTrigger()->label(), texts().shutdownCountdown("04:59"));
    bar->toggleShutdown(false);
    EXPECT_EQ(bar->shutdownTrigger()->label(), texts().shutdownTriggerLabel());
}

TEST_F(StatusBarTest, ProxyPopoverDetectsAndSavesTheMode) {
    click(bar->proxyTrigger());
    EXPECT_EQ(engine->countOf<bindings::DetectSystemProxy>(), 1);
    deliver(bindings::SystemProxyInfo{true, "http", "proxy.lan", "3128", ""});
    bar->selectProxyMode("system");
    EXPECT_FALSE(bar->openPopover());
    clock->advance(200);  // proxy edits reach the engine after a pause
    ASSERT_EQ(saved("proxy_mode").size(), 1u);
    EXPECT_EQ(saved("proxy_mode")[0].value, "system");
    EXPECT_EQ(bar->proxyTrigger()->label(), texts().proxyModeSystem());
}

TEST_F(StatusBarTest, ProxyPopoverFitsItsRowsWhenTheDetectionAnswersWhileOpen) {
    click(bar->proxyTrigger());
    // Each opening asks for a fresh detection; its answer rebuilds the open popover.
    deliver(bindings::SystemProxyInfo{true, "http", "proxy.lan", "3128", ""});
    test::spinEventLoop();
    QWidget* content = bar->openPopover();
    ASSERT_TRUE(content);
    auto* surface = qobject_cast<KitSurface*>(content->parentWidget());
    ASSERT_TRUE(surface);
    // A title, four mode rows, the divider and the settings row: every one inside the card.
    QList<KitControl*> rows = content->findChildren<KitControl*>();
    ASSERT_EQ(rows.size(), 5);
    int rowsHeight = 0;
    for (KitControl* row : rows) {
        EXPECT_TRUE(row->isVisible());
        rowsHeight += row->height();
    }
    EXPECT_GT(rowsHeight, 5 * 30);
    EXPECT_GE(content->height(), rowsHeight);
    EXPECT_GE(surface->boxRect().height() + 0.5, content->height());
}

TEST_F(StatusBarTest, AClickOnAnotherChipClosesThePopoverAndOpensThatChips) {
    QWidget* window = root()->window();
    auto clickThroughBarrier = [&](QWidget* target) {
        const QPoint global = target->mapToGlobal(target->rect().center());
        QWidget* top = window->childAt(window->mapFromGlobal(global));
        ASSERT_TRUE(top);
        EXPECT_FALSE(top == target || top->isAncestorOf(target)) << "the barrier lies over it";
        QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFromGlobal(global));
        test::spinEventLoop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    click(bar->speedLimitTrigger());
    QPointer<QWidget> speed = bar->openPopover();
    ASSERT_TRUE(speed);
    clickThroughBarrier(bar->shutdownTrigger());
    EXPECT_FALSE(speed);
    QPointer<QWidget> shutdown = bar->openPopover();
    ASSERT_TRUE(shutdown) << "the shutdown chip got the click";
    // A second click on the open popover's own chip only closes it.
    clickThroughBarrier(bar->shutdownTrigger());
    EXPECT_FALSE(shutdown);
    EXPECT_FALSE(bar->openPopover());
}

TEST_F(StatusBarTest, ProxyPopoverOffersTheSettingsPageOnlyWhenOneExists) {
    click(bar->proxyTrigger());
    ASSERT_TRUE(bar->openPopover());
    const qsizetype withSettings = bar->openPopover()->findChildren<KitControl*>().size();
    click(bar->proxyTrigger());
    ASSERT_FALSE(bar->openPopover());
    auto* plain = new StatusBar(*controller, *settings, *prefs, links, {}, root());
    plain->setGeometry(0, 600, 1280, 28);
    plain->show();
    click(plain->proxyTrigger());
    ASSERT_TRUE(plain->openPopover());
    EXPECT_EQ(plain->openPopover()->findChildren<KitControl*>().size(), withSettings - 1);
    click(plain->proxyTrigger());
    delete plain;
}

}  // namespace
}  // namespace velmora
