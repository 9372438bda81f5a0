/*
 * Builds the structs that describe how a task or group looks as a row or card, joining the given
 * entity with what the controller knows about selection, checks, boost and expansion, and for rows
 * with the layout's density. Nothing is cached, so a state shows the moment of the call and has to
 * be built again after a change.
 */
#include "widgets/task_list/task_list_row_states.h"

#include "models/download_controller.h"

namespace velmora {

TaskRowState TaskListRowStates::taskRow(const DownloadTask& task) const {
    TaskRowState st;
    st.task = task;
    st.isSelected = controller_.selectedTaskId() == task.id();
    st.isBoosted = controller_.boostedTaskId() == task.id();
    st.isPluginProcessing = controller_.isPluginProcessing(task.id());
    st.manageMode = controller_.isManageMode();
    st.isChecked = controller_.checkedIds().contains(task.id());
    st.density = layout_.density;
    st.columns = columns_;
    st.showProtocolBadges = prefs_.protocolBadges;
    return st;
}

GroupRowState TaskListRowStates::groupRow(const GroupEntity& group) const {
    GroupRowState st;
    // The state points at the caller's group and does not copy it, so the group must outlive the
    // state.
    st.entity = &group;
    st.displayName = groupDisplayName(group);
    st.isExpanded = controller_.isGroupExpanded(group.id);
    st.isSelected = controller_.selectedGroupId() == group.id;
    st.density = layout_.density;
    st.canJumpToFail = groupHasFailed(group);
    return st;
}

MemberRowState TaskListRowStates::memberRow(const DownloadTask& task) const {
    MemberRowState st;
    st.task = task;
    st.density = layout_.density;
    st.isSelected = controller_.selectedTaskId() == task.id();
    return st;
}

TaskCardState TaskListRowStates::taskCard(const DownloadTask& task) const {
    TaskCardState st;
    st.task = task;
    st.isSelected = controller_.selectedTaskId() == task.id();
    st.manageMode = controller_.isManageMode();
    st.isChecked = controller_.checkedIds().contains(task.id());
    return st;
}

GroupCardState TaskListRowStates::groupCard(const GroupEntity& group) const {
    GroupCardState st;
    // As in groupRow(), this is a pointer to the caller's group and is valid just as long as that
    // group.
    st.entity = &group;
    st.displayName = groupDisplayName(group);
    st.isSelected = controller_.selectedGroupId() == group.id;
    return st;
}

QString TaskListRowStates::groupDisplayName(const GroupEntity& group) const {
    if (auto g = controller_.groupById(group.id))
        return g->displayName();
    return group.name;
}

}  // namespace velmora
