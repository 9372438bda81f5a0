// What the task list's buttons, double clicks and menus do to the tasks and groups: one plain
// object over the controller and the list's hooks, so that the view only finds what was hit and
// the actions can be checked without painting.
#pragma once

#include "models/screen_links.h"
#include "widgets/common/context_menu.h"
#include "widgets/task_list/task_group_card.h"
#include "widgets/task_list/task_list_item.h"

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace velmora {

class DownloadController;
struct ListSection;
class S;

class TaskListPresenter {
public:
    TaskListPresenter(DownloadController& controller, const TaskListHooks& hooks);

    // A hover button of a task row, card or member row.
    void runTaskAction(const DownloadTask& task, TaskAction action);
    // A double click on a task: pause, resume or open its file.
    void doubleTap(const DownloadTask& task);
    // A group row's buttons: pause or resume (0), open its folder (1).
    void runGroupAction(const GroupEntity& group, int index);
    // A section header's pause-all and retry-all buttons.
    void pauseSection(const ListSection& section);
    void retrySection(const ListSection& section);

    // The callbacks of a task's and a group's context menu. They outlive neither the controller
    // nor `host`, which anchors the dialogs they open.
    TaskMenuCallbacks taskMenu(const DownloadTask& task, QWidget* host) const;
    GroupMenuCallbacks groupMenu(const GroupEntity& group, QWidget* host) const;
    // The blank area's menu: new download, start all (while any task is paused or failed), pause
    // all (while any is active).
    QList<ContextMenuItem> blankAreaMenu(const S& s, const QColor& color,
                                         std::function<void()> onNewDownload) const;

private:
    DownloadController& controller_;
    const TaskListHooks& hooks_;
};

}  // namespace velmora
