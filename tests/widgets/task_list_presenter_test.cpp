/*
 * Drives a TaskListPresenter without building the list view: a test hands it tasks, groups or
 * sections, and then compares the requests recorded by the fake engine. SetUp feeds the controller
 * four tasks in four different states, so a test picks its case by id. The lists of sent requests
 * are compared whole and in order, which is why a test clears them before a second round. The menu
 * tests work through callback structs, where an empty callback means that the menu has no such
 * entry.
 */
#include "widgets/task_list/task_list_presenter.h"
#include "models/download_controller.h"
#include "support/main_window_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::ControlTask;
using bindings::GroupControl;
using bindings::OpenFile;
using bindings::RevealFile;
using bindings::SetPriorityTask;

// Status numbers as the engine's task records carry them; they go into info() and not into the
// TaskStatus enum that the controller reports.
constexpr qint64 kDownloading = 1;
constexpr qint64 kPaused = 2;
constexpr qint64 kCompleted = 3;
constexpr qint64 kError = 4;

class TaskListPresenterTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        controller = std::make_unique<DownloadController>();
        presenter = std::make_unique<TaskListPresenter>(*controller, hooks);
        deliver(bindings::AllTasks{{
            info("run", kDownloading, {.fileName = "run.bin", .saveDir = "/d"}),
            info("held", kPaused, {.fileName = "held.bin", .saveDir = "/d"}),
            info("done", kCompleted, {.fileName = "done.bin", .saveDir = "/d"}),
            info("bad", kError, {.fileName = "bad.bin", .saveDir = "/d"}),
        }});
        // Drops whatever was sent while the fixture was built, so that a test's expected list
        // starts from nothing.
        engine->clearSent();
    }
    void TearDown() override {
        // The presenter was built on a reference to the controller, so it goes first, and both go
        // before the base fixture is taken down.
        presenter.reset();
        controller.reset();
        MainWindowTest::TearDown();
    }
    // Returns a copy of the task as the controller holds it at this moment, so a later change does
    // not show in it. The id must be known, as the lookup result is dereferenced unchecked.
    DownloadTask task(const QString& id) const { return *controller->taskById(id); }
    // Builds the group by hand from current task copies; the controller is never told about it. An
    // empty member list is allowed.
    GroupEntity group(const QString& id, const QStringList& members) const {
        GroupEntity g;
        g.id = id;
        for (const QString& m : members)
            g.members.append(TaskEntity{task(m)});
        return g;
    }

    TaskListHooks hooks;
    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<TaskListPresenter> presenter;
};

TEST_F(TaskListPresenterTest, HoverButtonsAndDoubleClicksSendTheirRequests) {
    // As the rows showed them before the first click changed any.
    const DownloadTask run = task("run");
    const DownloadTask bad = task("bad");
    presenter->runTaskAction(task("run"), TaskAction::pause);
    presenter->runTaskAction(task("held"), TaskAction::resume);
    // In a ControlTask the number is the action: 0 pauses and 1 resumes.
    EXPECT_EQ(engine->sentOf<ControlTask>(), (std::vector<ControlTask>{{"run", 0}, {"held", 1}}));
    presenter->runTaskAction(task("done"), TaskAction::openFile);
    presenter->runTaskAction(task("done"), TaskAction::openFolder);
    presenter->runTaskAction(task("held"), TaskAction::openFolder);
    EXPECT_EQ(engine->sentOf<OpenFile>(), (std::vector<OpenFile>{{"/d/done.bin"}}));
    // A finished file is revealed itself, an unfinished task by its folder.
    EXPECT_EQ(engine->sentOf<RevealFile>(), (std::vector<RevealFile>{{"/d/done.bin"}, {"/d"}}));
    engine->clearSent();
    presenter->runTaskAction(task("run"), TaskAction::more);  // the menu opens on the press
    EXPECT_TRUE(engine->sent.empty());

    // Uses the copies taken at the top: "run" still reads as downloading and is paused, while
    // "bad" reads as failed and is resumed. A finished task opens its file instead.
    presenter->doubleTap(run);
    presenter->doubleTap(bad);
    presenter->doubleTap(task("done"));
    EXPECT_EQ(engine->sentOf<ControlTask>(), (std::vector<ControlTask>{{"run", 0}, {"bad", 1}}));
    EXPECT_EQ(engine->sentOf<OpenFile>(), (std::vector<OpenFile>{{"/d/done.bin"}}));
}

TEST_F(TaskListPresenterTest, SectionButtonsPauseTheActiveAndRetryTheFailed) {
    ListSection section;
    section.id = "all";
    for (const char* id : {"run", "held", "done", "bad"})
        section.entities.append(TaskEntity{task(id)});
    // A group without members still gets its own request from both section buttons, one
    // GroupControl for the whole group.
    section.entities.append(group("g", {}));

    presenter->pauseSection(section);
    // Of the four single tasks just the downloading one is paused; the paused, finished and failed
    // ones are passed over.
    EXPECT_EQ(engine->sentOf<ControlTask>(), (std::vector<ControlTask>{{"run", 0}}));
    EXPECT_EQ(engine->sentOf<GroupControl>(), (std::vector<GroupControl>{{"g", 0}}));
    engine->clearSent();
    presenter->retrySection(section);
    EXPECT_EQ(engine->sentOf<ControlTask>(), (std::vector<ControlTask>{{"bad", 1}}));
    EXPECT_EQ(engine->sentOf<GroupControl>(), (std::vector<GroupControl>{{"g", 2}}));
}

TEST_F(TaskListPresenterTest, TheGroupButtonPausesABusyGroupAndResumesAnIdleOne) {
    // One downloading member is enough to make a group busy: "run" with "held" gives 0, pause,
    // while "held" with "bad" gives 1, resume.
    presenter->runGroupAction(group("busy", {"run", "held"}), 0);
    presenter->runGroupAction(group("idle", {"held", "bad"}), 0);
    EXPECT_EQ(engine->sentOf<GroupControl>(),
              (std::vector<GroupControl>{{"busy", 0}, {"idle", 1}}));
}

TEST_F(TaskListPresenterTest, TaskMenuCallbacksActOnTheTaskUntilTheControllerIsGone) {
    QWidget* host = root();
    TaskMenuCallbacks cb = presenter->taskMenu(task("run"), host);
    EXPECT_FALSE(cb.onMoveToQueue);  // no picker: no entry
    cb.onBoost();
    EXPECT_EQ(engine->sentOf<SetPriorityTask>(), (std::vector<SetPriorityTask>{{"run"}}));
    cb.onPause();
    cb.onResume();
    cb.onDelete(true);
    // Deleting with true sends action 3. The three requests name "run" in call order, whatever
    // state the earlier ones left it in.
    EXPECT_EQ(engine->sentOf<ControlTask>(),
              (std::vector<ControlTask>{{"run", 0}, {"run", 1}, {"run", 3}}));

    QWidget* pickerContext = nullptr;
    QString pickerTask;
    // The presenter has existed since SetUp, so this works because the hooks are looked at when a
    // menu is built. The callbacks made earlier stay without the entry, hence the second taskMenu
    // call.
    hooks.showMoveToQueueDialog = [&](QWidget* context, DownloadController&,
                                      const DownloadTask& t) {
        pickerContext = context;
        pickerTask = t.id();
    };
    cb = presenter->taskMenu(task("held"), host);
    ASSERT_TRUE(cb.onMoveToQueue);
    cb.onMoveToQueue();
    EXPECT_EQ(pickerContext, host);
    EXPECT_EQ(pickerTask, "held");

    engine->clearSent();
    // The callbacks outlive both objects here, as an open menu might, and must then send nothing.
    // TearDown resets the same pointers again, which does nothing on empty ones.
    presenter.reset();
    controller.reset();
    cb.onPause();
    cb.onDelete(false);
    cb.onMoveToQueue();
    EXPECT_TRUE(engine->sent.empty());
    EXPECT_EQ(pickerTask, "held");
}

TEST_F(TaskListPresenterTest, GroupMenuOffersRetryOnlyWithAFailedMember) {
    GroupMenuCallbacks cb = presenter->groupMenu(group("ok", {"run", "done"}), root());
    EXPECT_FALSE(cb.onRetryFailed);
    cb = presenter->groupMenu(group("g", {"run", "bad"}), root());
    ASSERT_TRUE(cb.onRetryFailed);
    cb.onRetryFailed();
    cb.onPause();
    cb.onResume();
    cb.onDelete(false);
    // Group actions in call order: 2 retries the failed members, 0 pauses, 1 resumes and 4 is a
    // delete called with false.
    EXPECT_EQ(engine->sentOf<GroupControl>(),
              (std::vector<GroupControl>{{"g", 2}, {"g", 0}, {"g", 1}, {"g", 4}}));
}

TEST_F(TaskListPresenterTest, BlankAreaMenuEnablesWhatTheTasksAllow) {
    int newDownloads = 0;
    QList<ContextMenuItem> items =
        presenter->blankAreaMenu(texts(), Qt::black, [&] { ++newDownloads; });
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].label, texts().newDownload());
    EXPECT_TRUE(items[1].enabled);  // paused and failed tasks to start
    EXPECT_TRUE(items[2].enabled);  // an active task to pause
    items[0].onTap();
    EXPECT_EQ(newDownloads, 1);

    // The delivered list replaces the earlier four tasks. With one finished task left there is
    // nothing to start or to pause.
    deliver(bindings::AllTasks{{info("done", kCompleted)}});
    items = presenter->blankAreaMenu(texts(), Qt::black, [] {});
    EXPECT_FALSE(items[1].enabled);
    EXPECT_FALSE(items[2].enabled);
}

}  // namespace
}  // namespace velmora
