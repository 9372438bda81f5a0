// The task list view: scroll animation, reveal and flash, and the painted scrollbar.
#include "widgets/task_list/task_list_view.h"

#include "models/download_controller.h"
#include "widgets/kit/kit_style.h"
#include "widgets/task_list/task_list_view_parts.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace velmora {

// The target is clamped first: with a maximum of 800, a request for 5000 glides to 800. A distance
// of 1 or less is jumped without animation. The tick set up in the constructor reads scrollFrom_
// and scrollTo_, so both are set before the start.
void TaskListView::animateScrollTo(double target, int durationMs) {
    scrollFrom_ = scrollOffset();
    scrollTo_ = std::clamp(target, 0.0, maxScrollOffset());
    if (std::abs(scrollTo_ - scrollFrom_) <= 1) {
        setScrollOffset(scrollTo_);
        return;
    }
    scrollAnim_.setDuration(durationMs);
    scrollAnim_.setValue(0);
    scrollAnim_.forward();
}

// ---- reveal and flash ---------------------------------------------------------------------------

void TaskListView::startReveal(const QString& taskId) {
    const QString tab = tabKey();
    ViewPrefs prefs = prefsStore_.resolve(tab);
    auto target = locateRevealTarget(controller_.buildListSections(prefs), prefs.form, taskId);
    // The task may be missing because completed tasks are hidden. They are then switched on for
    // this tab and the search is made once more.
    if (!target && !prefs.showCompleted) {
        prefsStore_.update(tab,
                           [](const ViewPrefs& p) { return p.copyWith({.showCompleted = true}); });
        prefs = prefsStore_.resolve(tab);
        target = locateRevealTarget(controller_.buildListSections(prefs), prefs.form, taskId);
    }
    if (!target)
        return;
    // The section has to be opened before rebuild(), so that its rows get a place that can be
    // scrolled to.
    collapsed_.remove(target->sectionId);
    rebuild();
    if (auto y = estimateRevealCenterY(layout_, target->rowId))
        animateScrollTo(
            revealScrollTarget(*y, viewport()->height() / kitScale(this), maxScrollOffset()), 300);
}

void TaskListView::jumpToFail(const QString& groupId) {
    // Copied, because revealGroupMember() may lead to a rebuild that replaces the sections
    // searched here.
    std::optional<GroupEntity> group;
    for (const ListSection& section : layout_.sections) {
        for (const ListEntity& e : section.entities) {
            if (const GroupEntity* g = e.asGroup(); g && g->id == groupId)
                group = *g;
        }
    }
    if (!group)
        return;
    QString member;
    for (const TaskEntity& m : group->members) {
        if (m.task.status() == TaskStatus::error) {
            member = m.task.id();
            break;
        }
    }
    if (member.isEmpty())
        return;
    controller_.revealGroupMember(groupId, member);
    flashId_ = member;
    ++flashGeneration_;
    flash_.setValue(0);
    flash_.forward();
    rebuild();
    // Looked up after rebuild(), when the layout includes what revealGroupMember() has changed.
    if (auto y = estimateRevealCenterY(layout_, member))
        animateScrollTo(
            revealScrollTarget(*y, viewport()->height() / kitScale(this), maxScrollOffset()), 300);
}

// ---- scrollbar ----------------------------------------------------------------------------------

std::optional<QRectF> TaskListView::scrollThumb() const {
    const double max = maxScrollOffset();
    if (max <= 0 || layout_.contentHeight <= 0)
        return std::nullopt;
    const double W = listWidth();
    const double H = viewport()->height() / kitScale(this);
    const double track = H - 2 * kThumbInset;
    // The thumb takes the share of the track that the viewport takes of the content. With a track
    // of 380, a viewport of 400 and content of 1600 that is 95, if kThumbMinHeight is no larger.
    // At offset 600 of 1200 the top lies 285 * 0.5 = 142.5 below the inset.
    const double h = std::clamp(track * H / layout_.contentHeight, kThumbMinHeight, track);
    const double top = kThumbInset + (track - h) * scrollOffset() / max;
    return QRectF(W - kThumbInset - kThumbWidth, top, kThumbWidth, h);
}

void TaskListView::scrollThumbTo(double thumbTop) {
    const std::optional<QRectF> thumb = scrollThumb();
    if (!thumb)
        return;
    const double H = viewport()->height() / kitScale(this);
    const double room = H - 2 * kThumbInset - thumb->height();
    if (room <= 0)
        return;
    // The reverse of scrollThumb(): in a room of 285, a top 142.5 below the inset gives 0.5, and
    // so offset 600 of 1200. Positions beyond the track stop at its ends.
    setScrollOffset(std::clamp((thumbTop - kThumbInset) / room, 0.0, 1.0) * maxScrollOffset());
}

}  // namespace velmora
