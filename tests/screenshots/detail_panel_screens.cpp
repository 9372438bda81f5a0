// The task and group detail panels beside and below the list, every tab, light and dark, English
// and Chinese, and the seeding limits dialog.
#include "i18n/i18n_instance.h"
#include "models/download_controller.h"
#include "pages/home_page.h"
#include "shots.h"
#include "support/main_window_fixture.h"
#include "widgets/detail/detail_panel.h"
#include "widgets/detail/group_detail_panel.h"
#include "widgets/detail/seed_limits_dialog.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_toggles.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class DetailScreens : public test::MainWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        window->setDark(GetParam());
    }
    void TearDown() override {
        I18nInstance::main().setCurrent(QStringLiteral("en"));
        MainWindowTest::TearDown();
    }
    QString path(const QString& name, const char* lang) const {
        return shots::path(QStringLiteral("detail_%1_%2_%3.png")
                               .arg(name,
                                    GetParam() ? QStringLiteral("dark") : QStringLiteral("light"),
                                    QLatin1String(lang)));
    }
    void fill() {
        bindings::QueueInfo main{};
        main.queueId = "main";
        main.name = "Main";
        main.running = true;
        bindings::QueueInfo later{};
        later.queueId = "later";
        later.name = "Later";
        later.sortOrder = 1;
        deliver(bindings::AllQueues{{main, later}});
        deliver(bindings::AllTasks{{
            info("a", 1,
                 {.url = "https://user:secret@mirror.example.org/releases/ubuntu.iso",
                  .fileName = "ubuntu-24.04-desktop-amd64.iso",
                  .downloadedBytes = 2'400'000'000,
                  .totalBytes = 6'000'000'000,
                  .proxyUrl = "http://bob:hunter2@proxy.lan:3128",
                  .queueId = "main",
                  .configuredSegments = 6,
                  .referrer = "https://example.org/downloads"}),
            info("b", 3,
                 {.fileName = "lecture-07.mp4",
                  .downloadedBytes = 880'000'000,
                  .totalBytes = 880'000'000,
                  .queueId = "later"}),
        }});
        const qint64 total = 6'000'000'000;
        QList<bindings::SegmentDetail> segs;
        for (int i = 0; i < 6; ++i) {
            const qint64 start = total / 6 * i;
            const qint64 end = i == 5 ? total - 1 : total / 6 * (i + 1) - 1;
            segs.append({i, start, end, (end - start + 1) * (i + 1) / 8});
        }
        deliver(bindings::TaskProgress{.taskId = "a",
                                       .status = 1,
                                       .downloadedBytes = 2'400'000'000,
                                       .totalBytes = total,
                                       .speed = 12'500'000,
                                       .fileName = "ubuntu-24.04-desktop-amd64.iso"});
        deliver(bindings::SegmentProgress{.taskId = "a", .segments = segs});
        deliver(bindings::SegmentSplitEvent{.taskId = "a",
                                            .parentIndex = 1,
                                            .childIndex = 5,
                                            .childStart = 4'000'000'000,
                                            .childEnd = 4'999'999'999,
                                            .proactive = true});
        deliver(bindings::TaskRouteChanged{.taskId = "a", .autoRoute = "proxy:sampled:system"});
    }
};

TEST_P(DetailScreens, TaskTabsBesideAndBelow) {
    for (const char* lang : {"en", "zh"}) {
        I18nInstance::main().setCurrent(QString::fromLatin1(lang));
        HomePageEnv env;
        installDetailPanelLinks(env.links);
        HomePage page(std::move(env), root());
        page.setGeometry(root()->rect());
        page.show();
        fill();
        page.toggleDetail("a");
        test::spinEventLoop();
        const char* tabs[] = {"general", "queue", "log", "advanced"};
        for (int place = 0; place < 2; ++place) {
            for (int tab = 0; tab < 4; ++tab) {
                auto* panel = qobject_cast<DetailPanel*>(page.detailPanel());
                ASSERT_NE(panel, nullptr);
                panel->selectTab(tab);
                clock->advance(300);
                test::spinEventLoop();
                EXPECT_TRUE(shots::renderToPng(
                    root(),
                    path(QStringLiteral("%1_%2").arg(place ? "below" : "right", tabs[tab]), lang)));
            }
            page.toggleDetailPosition();
            test::spinEventLoop();
        }
    }
}

TEST_P(DetailScreens, SeedLimitsDialog) {
    HomePageEnv env;
    installDetailPanelLinks(env.links);
    HomePage page(std::move(env), root());
    page.setGeometry(root()->rect());
    page.show();
    deliver(bindings::AllTasks{{info("bt", 3,
                                     {.url = "magnet:?xt=urn:btih:abc",
                                      .fileName = "debian.iso",
                                      .downloadedBytes = 2'000'000'000,
                                      .totalBytes = 2'000'000'000,
                                      .completedAt = "1700003600",
                                      .uploadedBytes = 3'000'000'000,
                                      .seedingStatus = 1,
                                      .seedRatioLimitMilli = 1500,
                                      .seedPostRatioLimitMilli = -1,
                                      .seedTimeLimitMinutes = -1,
                                      .seedInactiveTimeLimitMinutes = -1,
                                      .seedUploadLimitBps = 524288})}});
    page.toggleDetail("bt");
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("bt_general", "en")));
    auto* dialog =
        showSeedLimitsDialog(root(), page.controller(), *page.controller().taskById("bt"));
    dialog->inputOf(SeedLimitsForm::time)->setText("abc");
    dialog->switchOf(SeedLimitsForm::time)->setChecked(true);
    dialog->inputOf(SeedLimitsForm::time)->setEnabled(true);
    dialog->confirm();
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("seed_limits", "en")));
}

TEST_P(DetailScreens, GroupPanel) {
    for (const char* lang : {"en", "zh"}) {
        I18nInstance::main().setCurrent(QString::fromLatin1(lang));
        HomePageEnv env;
        installDetailPanelLinks(env.links);
        HomePage page(std::move(env), root());
        page.setGeometry(root()->rect());
        page.show();
        deliver(bindings::AllGroups{{{"g", "Lecture pack", "https://courses.example.edu/ml",
                                      "/d/Lecture pack", "1709802300"}}});
        QList<bindings::TaskInfo> tasks;
        for (int i = 0; i < 9; ++i) {
            const qint64 status = i < 4 ? 3 : i == 4 ? 4 : i < 7 ? 1 : 0;
            tasks.append(info(QStringLiteral("m%1").arg(i), status,
                              {.fileName = QStringLiteral("lecture-%1.mp4").arg(i + 1),
                               .saveDir = i % 2 ? "/d/Lecture pack/week2" : "/d/Lecture pack",
                               .downloadedBytes = status == 3 ? 200'000'000 : 70'000'000 * (i % 3),
                               .totalBytes = 200'000'000,
                               .errorMessage = status == 4 ? "HTTP 404" : "",
                               .queueId = "main",
                               .groupId = "g"}));
        }
        deliver(bindings::AllTasks{tasks});
        page.toggleDetailGroup("g");
        test::spinEventLoop();
        for (int place = 0; place < 2; ++place) {
            for (int tab = 0; tab < 2; ++tab) {
                auto* panel = qobject_cast<GroupDetailPanel*>(page.detailPanel());
                ASSERT_NE(panel, nullptr);
                panel->selectTab(tab);
                clock->advance(300);
                test::spinEventLoop();
                EXPECT_TRUE(shots::renderToPng(
                    root(), path(QStringLiteral("group_%1_%2")
                                     .arg(place ? "below" : "right", tab ? "members" : "overview"),
                                 lang)));
            }
            page.toggleDetailPosition();
            test::spinEventLoop();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, DetailScreens, ::testing::Bool());

}  // namespace
}  // namespace velmora
