// The task list view: mouse presses, taps and the menus they open.
#include "widgets/task_list/task_list_view.h"

#include "base/clock.h"
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/common/context_menu.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/tooltip.h"
#include "widgets/task_list/task_list_view_parts.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

namespace velmora {

// ---- pointer ------------------------------------------------------------------------------------

bool TaskListView::viewportEvent(QEvent* event) {
    // The pointer moves over the viewport, so its Leave event is handed on to leaveEvent(), which
    // drops the tooltip, the hover and a held row.
    if (event->type() == QEvent::Leave)
        leaveEvent(event);
    return QAbstractScrollArea::viewportEvent(event);
}

// Clears what the last press left, then sorts the new one. A right button may open a menu, a
// scrollbar hit grabs the thumb, and other left presses are kept in press_, from which the moves
// may make a file drag or a marquee and the release a tap.
void TaskListView::mousePressEvent(QMouseEvent* e) {
    tooltipKey_.clear();
    TooltipController::instance().hide(viewport());
    // Layout coordinates are widget pixels divided by the interface scale: at scale 1.5 a press at
    // pixel 300 lies at 200.
    const double scale = kitScale(this);
    const QPointF p = e->position() / scale;
    Hit hit = hitAt(p);
    // Pressing elsewhere ends the hold. That lays the rows out afresh, so the indexes in the first
    // hit may point at other rows and the hit must be found again.
    if (heldRowId_ && hit.id != *heldRowId_) {
        releaseHeldRow();
        hit = hitAt(p);
    }
    setHover(hit);
    press_.reset();
    dragCandidate_ = false;
    marqueeStart_.reset();
    marqueeCurrent_.reset();
    if (e->button() == Qt::RightButton) {
        // buttons() includes the button just pressed, so equality means that no other button is
        // down: a right press during a left one opens no menu.
        if (e->buttons() == Qt::RightButton)
            onSecondaryPress(hit, e->globalPosition().toPoint());
        e->accept();
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    // A scrollbar press returns before press_ is set, so its release cannot become a tap.
    if (hit.kind == Hit::Kind::scrollbar) {
        const std::optional<QRectF> thumb = scrollThumb();
        // thumbGrab_ is how far below the thumb's top the pointer holds it. With a thumb from 40
        // to 70, a press at 50 keeps 10 and moves nothing; a press at 200 takes the middle, 15,
        // and asks for a thumb top of 185.
        if (thumb && p.y() >= thumb->top() && p.y() < thumb->bottom()) {
            thumbGrab_ = p.y() - thumb->top();
        } else if (thumb) {
            thumbGrab_ = thumb->height() / 2;
            scrollThumbTo(p.y() - *thumbGrab_);
        }
        e->accept();
        return;
    }
    press_ = std::make_unique<Hit>(hit);
    pressPos_ = p;
    // Buttons that act on the press (the more buttons) open their menu at once.
    onPressAction(hit, e->globalPosition().toPoint());
    if (hit.kind == Hit::Kind::taskRow && hit.part == Hit::Part::icon &&
        !controller_.isManageMode()) {
        const ListEntity& entity = layout_.entity(hit.section, hit.row);
        const DownloadTask& t = *entity.asTask();
        dragCandidate_ = t.status() == TaskStatus::completed && !t.fileMissing();
    }
    // Mouse events that Qt makes from touch start no marquee, nor does a press that may become a
    // file drag, since both would claim the same moves.
    const bool synthesized = e->source() != Qt::MouseEventNotSynthesized;
    if (!dragCandidate_ && !synthesized && e->buttons() == Qt::LeftButton && !layout_.empty &&
        hit.kind != Hit::Kind::scrollTop)
        marqueePress(p, e->modifiers());
    e->accept();
}

void TaskListView::mouseMoveEvent(QMouseEvent* e) {
    const QPointF p = e->position() / kitScale(this);
    if (thumbGrab_) {
        scrollThumbTo(p.y() - *thumbGrab_);
        return;
    }
    if (dragCandidate_ && press_ && (e->buttons() & Qt::LeftButton)) {
        // The distance is turned back into pixels, the unit of startDragDistance(): 3 across and 4
        // down at scale 1.5 count as 7 * 1.5 = 10.5.
        if ((p - pressPos_).manhattanLength() * kitScale(this) >=
            QApplication::startDragDistance()) {
            dragCandidate_ = false;
            // Progress may have rebuilt the layout since the press: find the task by id.
            const std::optional<DownloadTask> task = controller_.taskById(press_->id);
            // With press_ gone, the release that ends the drag is not taken for a tap. The id had
            // to be read from it first.
            press_.reset();
            if (task && task->status() == TaskStatus::completed && !task->fileMissing())
                startFileDrag(*task);
        }
        return;
    }
    if (marqueeStart_) {
        marqueeMove(p);
        if (marqueeActive_)
            return;
    }
    if (!marqueeActive_) {
        Hit hit = hitAt(p);
        if (heldRowId_ && hit.id != *heldRowId_) {
            releaseHeldRow();
            hit = hitAt(p);
        }
        setHover(hit);
        updateTooltip(hit, p);
    }
}

void TaskListView::mouseReleaseEvent(QMouseEvent* e) {
    const QPointF p = e->position() / kitScale(this);
    // Read before marqueeEnd(), so that the test below still knows whether this press had become a
    // marquee.
    const bool wasMarquee = marqueeActive_;
    if (thumbGrab_) {
        thumbGrab_.reset();
        viewport()->update();
    }
    marqueeEnd();
    dragCandidate_ = false;
    // Releasing another button also forgets the press, so a right release in the middle of a left
    // press cancels the tap.
    if (e->button() != Qt::LeftButton || !press_) {
        press_.reset();
        return;
    }
    const Hit pressed = *press_;
    press_.reset();
    if (wasMarquee)
        return;
    const Hit hit = hitAt(p);
    // Press and release must agree on target, action and part: pressing one button of a row and
    // letting go over its neighbour does nothing.
    if (!hit.sameTarget(pressed) || hit.action != pressed.action || hit.part != pressed.part)
        return;
    onPrimaryTap(hit, e->modifiers());
}

void TaskListView::leaveEvent(QEvent* event) {
    tooltipKey_.clear();
    TooltipController::instance().hide(viewport());
    QAbstractScrollArea::leaveEvent(event);
    // With the pointer gone, no next click can land on the wrong row, so the held row may move
    // now.
    releaseHeldRow();
    if (!marqueeActive_ && hover_) {
        hover_.reset();
        viewport()->update();
    }
}

// ---- taps and menus ---------------------------------------------------------------------------

void TaskListView::onPressAction(const Hit& hit, const QPoint& globalPos) {
    // A negative action means that the pointer is on no button. Buttons that open no menu are left
    // for the release, in onPrimaryTap().
    if (hit.action < 0)
        return;
    if (hit.kind == Hit::Kind::taskRow || hit.kind == Hit::Kind::taskCard) {
        const DownloadTask& t = *layout_.entity(hit.section, hit.row).asTask();
        const QList<TaskActionSpec> actions = taskHoverActions(t, LocaleScope::of(this));
        if (hit.action < actions.size() && actions[hit.action].action == TaskAction::more) {
            // The menu has to open first, because markMenuTarget() finds it as the top entry of
            // the overlay.
            showTaskMenu(t, globalPos);
            markMenuTarget(hit);
        }
    } else if (hit.kind == Hit::Kind::memberRow) {
        if (hit.action == 1) {
            showTaskMenu(layout_.entity(hit.section, hit.row).asGroupMember()->task, globalPos);
            markMenuTarget(hit);
        }
    } else if (hit.kind == Hit::Kind::groupRow) {
        if (hit.action == 2) {
            showGroupMenu(*layout_.entity(hit.section, hit.row).asGroup(), globalPos);
            markMenuTarget(hit);
        }
    }
}

// A tap on a task's row or card: its hover action, else a double tap or a plain one.
void TaskListView::tapTask(const DownloadTask& t, int action, bool manage,
                           Qt::KeyboardModifiers modifiers) {
    // In manage mode the buttons are passed over and the click counts as one on the task itself.
    if (action >= 0 && !manage) {
        const QList<TaskActionSpec> actions = taskHoverActions(t, LocaleScope::of(this));
        if (action < actions.size())
            presenter_.runTaskAction(t, actions[action].action);
        return;
    }
    // Timers are kept by task id, so quick clicks on two different tasks stay two plain taps. A
    // plain tap is handled at once, without waiting to see whether a second follows, so the first
    // half of a double click acts as well.
    if (tapTimers_[t.id()].tap(Clock::instance().monotonicMs()) == TapTimer::Kind::doubleTap)
        presenter_.doubleTap(t);
    else
        handleTaskTap(t.id(), manage, modifiers);
}
void TaskListView::onPrimaryTap(const Hit& hit, Qt::KeyboardModifiers modifiers) {
    const bool manage = controller_.isManageMode();
    // A paused row would move to another section under the pointer, so the next click would
    // hit another task.
    if (hit.action >= 0 && hit.isRowLike() && !manage)
        holdRow(hit.id);
    switch (hit.kind) {
        case Hit::Kind::none:
        case Hit::Kind::empty:
        case Hit::Kind::filler:
        case Hit::Kind::scrollbar:  // the thumb drag handles its own presses
            return;
        case Hit::Kind::scrollTop:
            animateScrollTo(0, 300);
            return;
        case Hit::Kind::sectionHeader:
            toggleSection(hit.id);
            return;
        case Hit::Kind::bulkPause:
            presenter_.pauseSection(layout_.sections[hit.section]);
            return;
        case Hit::Kind::bulkRetry:
            presenter_.retrySection(layout_.sections[hit.section]);
            return;
        case Hit::Kind::taskRow: {
            // Copied, because the action may make the controller emit changed(), which rebuilds
            // layout_ while the task is still in use.
            const DownloadTask t = *layout_.entity(hit.section, hit.row).asTask();
            if (manage) {
                handleTaskTap(t.id(), true, modifiers);
                return;
            }
            tapTask(t, hit.action, false, modifiers);
            return;
        }
        case Hit::Kind::taskCard: {
            const DownloadTask t = *layout_.entity(hit.section, hit.row).asTask();
            // Unlike a row, a card goes through its tap timer in manage mode too, so a double
            // click still acts on the task there.
            tapTask(t, hit.action, manage, modifiers);
            return;
        }
        case Hit::Kind::groupRow: {
            const GroupEntity g = *layout_.entity(hit.section, hit.row).asGroup();
            // Index 2 also arrives here on release; runGroupAction() ignores it, as its menu
            // opened on the press.
            if (hit.action >= 0) {
                presenter_.runGroupAction(g, hit.action);
                return;
            }
            if (hit.part == Hit::Part::expand)
                controller_.toggleGroupExpanded(g.id);
            else if (hit.part == Hit::Part::failed)
                jumpToFail(g.id);
            else
                emit groupTapped(g.id);
            return;
        }
        case Hit::Kind::groupCard:
            emit groupTapped(hit.id);
            return;
        case Hit::Kind::memberRow: {
            const DownloadTask t = layout_.entity(hit.section, hit.row).asGroupMember()->task;
            if (hit.action == 0) {
                const auto actions = memberHoverActions(t, LocaleScope::of(this));
                // The first slot can be empty, and the tap then does nothing. Button 1 has opened
                // its menu on the press and needs nothing on release.
                if (actions[0])
                    presenter_.runTaskAction(t, actions[0]->action);
                return;
            }
            if (hit.action < 0)
                emit taskTapped(t.id());
            return;
        }
        case Hit::Kind::dirRow: {
            const GroupDirEntity* d = layout_.entity(hit.section, hit.row).asGroupDir();
            controller_.toggleDirCollapsed(d->groupId, d->path);
            return;
        }
    }
}

// In manage mode blank space and task rows open no menu, while task cards and groups still do.
// Hits that fall to the default, such as member rows and section headers, have no right-click
// menu.
void TaskListView::onSecondaryPress(const Hit& hit, const QPoint& globalPos) {
    const bool manage = controller_.isManageMode();
    switch (hit.kind) {
        case Hit::Kind::empty:
        case Hit::Kind::filler:
            if (!manage)
                showBlankAreaMenu(globalPos);
            return;
        case Hit::Kind::taskRow:
            if (!manage) {
                showTaskMenu(*layout_.entity(hit.section, hit.row).asTask(), globalPos);
                markMenuTarget(hit);
            }
            return;
        case Hit::Kind::taskCard:
            showTaskMenu(*layout_.entity(hit.section, hit.row).asTask(), globalPos);
            markMenuTarget(hit);
            return;
        case Hit::Kind::groupRow:
        case Hit::Kind::groupCard:
            showGroupMenu(*layout_.entity(hit.section, hit.row).asGroup(), globalPos);
            markMenuTarget(hit);
            return;
        default:
            return;
    }
}

// Modifiers are tested before toggleCheck, so a Ctrl, Meta or Shift click goes to the controller's
// selection even in manage mode. The visible order goes along because a range depends on how the
// rows are sorted on screen.
void TaskListView::handleTaskTap(const QString& taskId, bool toggleCheck,
                                 Qt::KeyboardModifiers modifiers) {
    const bool additive = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    const bool range = modifiers & Qt::ShiftModifier;
    if (additive || range) {
        controller_.modifierTapTask(taskId, additive, range, layout_.orderedVisibleTaskIds);
        return;
    }
    if (toggleCheck) {
        controller_.toggleTaskChecked(taskId);
        return;
    }
    emit taskTapped(taskId);
}

void TaskListView::showTaskMenu(const DownloadTask& task, const QPoint& globalPos) {
    showTaskContextMenu(this, globalPos, controller_.boostedTaskId() == task.id(),
                        presenter_.taskMenu(task, this), task);
}

void TaskListView::showGroupMenu(const GroupEntity& group, const QPoint& globalPos) {
    showGroupContextMenu(this, globalPos, group, rows_.groupDisplayName(group),
                         presenter_.groupMenu(group, this));
}

// Marks the row whose menu has just opened. If no menu is open, no mark is set, since nothing
// would later close and clear it.
void TaskListView::markMenuTarget(const Hit& hit) {
    OverlayLayer* layer = OverlayLayer::find(this);
    OverlayEntry* menu = layer ? layer->topEntry() : nullptr;
    if (!menu || !menu->isOpen())
        return;
    menuTarget_ = std::make_unique<Hit>(hit);
    // The mark belongs to the row and not to a button, so a menu opened by a button and one opened
    // by a right click mark it alike.
    menuTarget_->action = -1;
    viewport()->update();
    QPointer<TaskListView> self(this);
    // If a menu on row A is followed by one on row B, A's closing may be reported while B's menu
    // is on top; the mark then stays with B until B's own menu closes.
    connect(menu, &OverlayEntry::closed, this, [self, menu] {
        if (!self || !self->menuTarget_)
            return;
        // A later menu may have taken the mark over.
        OverlayLayer* l = OverlayLayer::find(self);
        if (l && l->topEntry() && l->topEntry() != menu && l->topEntry()->isOpen())
            return;
        self->menuTarget_.reset();
        self->viewport()->update();
    });
}

void TaskListView::showBlankAreaMenu(const QPoint& globalPos) {
    QPointer<TaskListView> self(this);
    const QList<ContextMenuItem> items = presenter_.blankAreaMenu(
        LocaleScope::of(this), KitContext::of(this).colors.textPrimary(), [self] {
            if (self)
                emit self->newDownloadRequested();
        });
    showContextMenu(this, globalPos, items, {0});
}

}  // namespace velmora
