/*
 * Turns clicks and menu choices on tasks and groups into calls on the download controller, or into
 * opening a file or folder. Buttons and double clicks act at once. The menu methods instead return
 * callbacks for later; these hold copied values and QPointers, and check the controller's pointer
 * before calling it, since it may be gone when an item is chosen. The controller and the hooks are
 * held by reference and so must outlive the presenter.
 */
#include "widgets/task_list/task_list_presenter.h"

#include "i18n/s.h"
#include "models/download_controller.h"
#include "services/desktop_actions.h"
#include "widgets/common/number_selector.h"
#include "widgets/task_list/task_list_geometry.h"

#include <QPointer>
#include <QWidget>

namespace velmora {

TaskListPresenter::TaskListPresenter(DownloadController& controller, const TaskListHooks& hooks)
    : controller_(controller), hooks_(hooks) {}

void TaskListPresenter::runTaskAction(const DownloadTask& task, TaskAction action) {
    switch (action) {
        case TaskAction::pause:
            controller_.pauseTask(task.id());
            break;
        case TaskAction::resume:
            controller_.resumeTask(task.id());
            break;
        case TaskAction::openFile:
            openFile(task.filePath());
            break;
        case TaskAction::openFolder:
            openFolder(task.revealFolderPath());
            break;
        // The view opens this menu on the press; the release that follows also comes here and must
        // do nothing.
        case TaskAction::more:
            break;
    }
}

void TaskListPresenter::doubleTap(const DownloadTask& task) {
    switch (doubleTapAction(task)) {
        case DoubleTapAction::pause:
            controller_.pauseTask(task.id());
            break;
        case DoubleTapAction::resume:
            controller_.resumeTask(task.id());
            break;
        case DoubleTapAction::openFile:
            openFile(task.filePath());
            break;
        case DoubleTapAction::none:
            break;
    }
}

void TaskListPresenter::runGroupAction(const GroupEntity& group, int index) {
    // One active or queued member is enough to make the button pause the whole group; with none it
    // resumes the group. An index above 1 does nothing.
    if (index == 0) {
        if (groupHasActiveOrQueued(group))
            controller_.pauseGroup(group.id);
        else
            controller_.resumeGroup(group.id);
    } else if (index == 1) {
        // The folder is looked up by id at the moment of the click, and a group that the
        // controller no longer has opens nothing.
        if (auto g = controller_.groupById(group.id))
            openFolder(g->saveDir);
    }
}

void TaskListPresenter::pauseSection(const ListSection& section) {
    // The plan is finished before the first call, because pausing may rebuild the layout that
    // holds the section. The loops therefore read the plan and not the section.
    const BulkPlan plan = bulkPausePlan(section);
    for (const QString& id : plan.tasks)
        controller_.pauseTask(id);
    for (const QString& id : plan.groups)
        controller_.pauseGroup(id);
}

void TaskListPresenter::retrySection(const ListSection& section) {
    const BulkPlan plan = bulkRetryPlan(section);
    // A single task is retried by an ordinary resume, while a group goes through
    // retryGroupFailed() and not through a resume of the whole group.
    for (const QString& id : plan.tasks)
        controller_.resumeTask(id);
    for (const QString& id : plan.groups)
        controller_.retryGroupFailed(id);
}

TaskMenuCallbacks TaskListPresenter::taskMenu(const DownloadTask& task, QWidget* host) const {
    QPointer<DownloadController> c(&controller_);
    QPointer<QWidget> self(host);
    const QString id = task.id();
    TaskMenuCallbacks cb;
    cb.onBoost = [c, id] {
        if (c)
            c->setPriorityTask(id);
    };
    cb.onDelete = [c, id](bool files) {
        if (c)
            c->deleteTask(id, files);
    };
    cb.onEditThreads = [c, self, task] {
        if (c && self)
            showEditThreadsDialog(self, *c, task);
    };
    cb.onPause = [c, id] {
        if (c)
            c->pauseTask(id);
    };
    cb.onResume = [c, id] {
        if (c)
            c->resumeTask(id);
    };
    // Without the hook the callback stays unset. The hook is copied into the callback, which then
    // no longer depends on hooks_.
    if (hooks_.showMoveToQueueDialog) {
        cb.onMoveToQueue = [c, self, task, show = hooks_.showMoveToQueueDialog] {
            if (c && self)
                show(self, *c, task);
        };
    }
    return cb;
}

GroupMenuCallbacks TaskListPresenter::groupMenu(const GroupEntity& group, QWidget* host) const {
    QPointer<DownloadController> c(&controller_);
    QPointer<QWidget> self(host);
    const QString id = group.id;
    const std::optional<DownloadGroup> known = controller_.groupById(id);
    // For a group that the controller does not know, the folder stays empty, while the source link
    // falls back to the one in the entity.
    const QString saveDir = known ? known->saveDir : QString();
    const QString source = known ? known->sourceUrl : group.sourceUrl;
    GroupMenuCallbacks cb;
    cb.onCopySourceLink = [self, source] { copyGroupSourceLink(self, source); };
    cb.onDelete = [c, id](bool files) {
        if (c)
            c->deleteGroup(id, files);
    };
    cb.onOpenFolder = [saveDir] { openFolder(saveDir); };
    cb.onPause = [c, id] {
        if (c)
            c->pauseGroup(id);
    };
    cb.onResume = [c, id] {
        if (c)
            c->resumeGroup(id);
    };
    if (groupHasFailed(group))
        cb.onRetryFailed = [c, id] {
            if (c)
                c->retryGroupFailed(id);
        };
    return cb;
}

QList<ContextMenuItem> TaskListPresenter::blankAreaMenu(const S& s, const QColor& color,
                                                        std::function<void()> onNewDownload) const {
    QPointer<DownloadController> c(&controller_);
    QList<ContextMenuItem> items;
    items.append({Icon("plus"), s.newDownload(), color, std::move(onNewDownload)});
    // The enabled flags are worked out when the menu is built and do not follow later changes.
    // With no paused and two failed tasks, 0 + 2 > 0 enables this item.
    items.append({Icon("play"), s.startAll(), color,
                  [c] {
                      if (c)
                          c->resumeAll();
                  },
                  controller_.pausedCount() + controller_.errorCount() > 0});
    items.append({Icon("pause"), s.pauseAll(), color,
                  [c] {
                      if (c)
                          c->pauseAll();
                  },
                  controller_.activeCount() > 0});
    return items;
}

}  // namespace velmora
