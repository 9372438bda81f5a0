// The whole main window: the task list, search, the status bar's popovers, a dialog, manage mode
// and a larger interface scale.
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "pages/home_page.h"
#include "shots.h"
#include "support/main_window_fixture.h"
#include "widgets/header/header_bar.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/new_download/new_download_dialog.h"
#include "widgets/sidebar/queue_dialog.h"
#include "widgets/status_bar/status_bar.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Takes one HomePage through a chain of states and saves a picture of the window after each, once
// per theme given by the bool parameter. Messages pushed with deliver() fill the page first; the
// later steps click, type or call the controller on that same page. Each picture therefore depends
// on what the earlier steps left open, selected or scaled, and moving a step changes the ones
// after it. The only expectations are that the images could be saved.
class HomeScreens : public test::MainWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The base SetUp has to run first, because window is dereferenced here.
        window->setDark(GetParam());
    }
    // The theme is part of the name so the two instances don't overwrite each other: "tasks"
    // becomes home_tasks_dark.png for true and home_tasks_light.png for false.
    QString path(const QString& name) const {
        return shots::path(
            QStringLiteral("home_%1_%2.png")
                .arg(name, GetParam() ? QStringLiteral("dark") : QStringLiteral("light")));
    }
};

TEST_P(HomeScreens, WholeWindow) {
    HomePageEnv env;
    // The links must be filled in before the next line moves env into the page.
    installNewDownloadLink(env.links);
    HomePage page(std::move(env), root());
    page.setGeometry(root()->rect());
    page.show();
    deliver(bindings::ConfigLoaded{{{"speed_limit_bytes", "1048576"}}});
    bindings::QueueInfo main{};
    main.queueId = "main";
    main.name = "Main";
    main.running = true;
    deliver(bindings::AllQueues{{main}});
    // The rows differ in how full they are: a has 2.4 of 6.0 GB (40%), b 120 of 880 MB (about
    // 14%), c all of its 2.4 MB, and d gives no sizes.
    deliver(bindings::AllTasks{{
        info("a", 1,
             {.fileName = "ubuntu-24.04-desktop-amd64.iso",
              .downloadedBytes = 2'400'000'000,
              .totalBytes = 6'000'000'000,
              .queueId = "main"}),
        info("b", 2,
             {.fileName = "lecture-07.mp4",
              .downloadedBytes = 120'000'000,
              .totalBytes = 880'000'000,
              .queueId = "main"}),
        info("c", 3,
             {.fileName = "report-final.pdf",
              .downloadedBytes = 2'400'000,
              .totalBytes = 2'400'000,
              .queueId = "main"}),
        info("d", 4, {.fileName = "setup.exe", .queueId = "main"}),
    }});
    // Repeats the byte counts of a and adds a speed: the 3.6 GB left at 12.5 MB/s would take 288
    // seconds.
    deliver(bindings::TaskProgress{.taskId = "a",
                                   .status = 1,
                                   .downloadedBytes = 2'400'000'000,
                                   .totalBytes = 6'000'000'000,
                                   .speed = 12'500'000,
                                   .fileName = "ubuntu-24.04-desktop-amd64.iso"});
    deliver(bindings::AllRssSources{{bindings::RssSourceEntry{
        .id = "s1", .url = "https://news.example.org/feed", .name = "News", .enabled = true}}});
    EXPECT_TRUE(shots::renderToPng(root(), path("tasks")));

    // The search results under the field, and the speed-limit popover over the status bar.
    page.headerBar()->focusSearch();
    // Each of the four file names contains an "e".
    page.headerBar()->searchInput()->setText(QStringLiteral("e"));
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("search")));
    page.headerBar()->searchInput()->clear();
    page.setFocus();
    click(page.statusBar()->speedLimitTrigger());
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("speed_popover")));
    click(page.statusBar()->shutdownTrigger());
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("shutdown_popover")));
    click(page.statusBar()->proxyTrigger());
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("proxy_popover")));
    click(page.statusBar()->proxyTrigger());
    test::spinEventLoop();
    // The returned pointer is kept so the dialog can be closed after its picture.
    KitDialog* queueDialog =
        showQueueDialog(&page, LocaleScope::of(&page).createQueueAction(), nullptr);
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("create_queue")));
    queueDialog->close();
    test::spinEventLoop();
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("proxy_popover")));
    click(page.statusBar()->proxyTrigger());

    page.controller().enterManageMode();
    page.controller().toggleTaskChecked("b");
    page.controller().setPriorityTask("a");
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("manage")));
    // The scale comes last because it is not set back; manage mode is still on in this picture.
    window->setScale(1.25);
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("scaled")));
}

INSTANTIATE_TEST_SUITE_P(Themes, HomeScreens, ::testing::Bool());

}  // namespace
}  // namespace velmora
