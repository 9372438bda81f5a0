// The state each kind of row and card of the task list shows, read from the controller and the
// view in one place, so that painting, hit testing and tooltips lay out the same rows. Hover and
// the animated values are the caller's to add.
#pragma once

#include "models/view_prefs.h"
#include "widgets/task_list/task_grid_card.h"
#include "widgets/task_list/task_group_card.h"
#include "widgets/task_list/task_list_geometry.h"
#include "widgets/task_list/task_list_item.h"

namespace velmora {

class DownloadController;

class TaskListRowStates {
public:
    // Reads the view's layout, preferences and fitted columns as they are at each call.
    TaskListRowStates(const DownloadController& controller, const BodyLayout& layout,
                      const ViewPrefs& prefs, const QList<TaskColumnId>& columns)
        : controller_(controller), layout_(layout), prefs_(prefs), columns_(columns) {}

    TaskRowState taskRow(const DownloadTask& task) const;
    GroupRowState groupRow(const GroupEntity& group) const;
    MemberRowState memberRow(const DownloadTask& task) const;
    TaskCardState taskCard(const DownloadTask& task) const;
    GroupCardState groupCard(const GroupEntity& group) const;
    // The controller's name for a group, or the entity's own while the controller has none.
    QString groupDisplayName(const GroupEntity& group) const;

private:
    const DownloadController& controller_;
    const BodyLayout& layout_;
    const ViewPrefs& prefs_;
    const QList<TaskColumnId>& columns_;
};

}  // namespace velmora
