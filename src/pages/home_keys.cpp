/*
 * Decides what a key press means on the home page and works out the outcome of the view and
 * selection actions, without touching a widget or the controller. The page passes a snapshot of
 * its state to homeKeyAction and carries out the action it gets back. For the arrow keys it
 * flattens its sections with navigableRows and then asks navigateRows for the row to select. The
 * order of the tests in homeKeyAction is part of the rules, because the first match wins.
 */
#include "pages/home_keys.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace velmora {

namespace {

// The Command key of the table (Control where the platform has no Command key).
constexpr Qt::KeyboardModifier kCommand = Qt::ControlModifier;

}  // namespace

std::optional<HomeKeyAction> homeKeyAction(const HomeKeyPress& press, const HomeKeyState& state) {
    // A held key acts once: its repeats get no action, so holding Down moves the selection by one
    // row.
    if (press.autoRepeat || state.settingsShown || state.routeAbove)
        return std::nullopt;
    const bool command = press.modifiers.testFlag(kCommand);
    const bool shift = press.modifiers.testFlag(Qt::ShiftModifier);
    const int key = press.key;

    // Tested before the text-focus return below, so this key reaches the search field even while
    // another field is being edited.
    if (key == Qt::Key_F && command)
        return HomeKeyAction::focusSearch;
    // With text focus this falls through to the return below, which leaves the key to the field's
    // own select-all.
    if (key == Qt::Key_A && command && !state.rssView && !state.textFocus)
        return HomeKeyAction::selectAllTasks;
    if (key == Qt::Key_Escape && state.manageMode)
        return HomeKeyAction::exitManageMode;
    // Deleting keys belong to a focused text field: Backspace there edits the text.
    const bool deleteKey = key == Qt::Key_Delete || (key == Qt::Key_Backspace && command);
    if (deleteKey && !state.textFocus && !state.rssView && state.manageMode && state.hasChecked &&
        state.attached) {
        return HomeKeyAction::batchDelete;
    }
    // The keys below are letters, arrows and Space, which a focused field needs for typing and for
    // moving its cursor.
    if (state.textFocus)
        return std::nullopt;
    if (key == Qt::Key_V && !command && !shift)
        return HomeKeyAction::toggleForm;
    if (key == Qt::Key_D && shift && !command)
        return HomeKeyAction::toggleDensity;
    if (key == Qt::Key_G && !command && !shift)
        return HomeKeyAction::nextGroupBy;
    if (key == Qt::Key_S && !command && !shift)
        return HomeKeyAction::nextSortKey;
    if (key == Qt::Key_Up)
        return HomeKeyAction::selectPrevious;
    if (key == Qt::Key_Down)
        return HomeKeyAction::selectNext;
    if (key == Qt::Key_Space)
        return HomeKeyAction::togglePauseResume;
    return std::nullopt;
}

ViewPrefs applyViewKey(HomeKeyAction action, const ViewPrefs& prefs) {
    switch (action) {
        case HomeKeyAction::toggleForm:
            return prefs.copyWith(
                {.form = prefs.form == ViewForm::list ? ViewForm::grid : ViewForm::list});
        case HomeKeyAction::toggleDensity:
            return prefs.copyWith({.density = prefs.density == ViewDensity::comfortable
                                                  ? ViewDensity::compact
                                                  : ViewDensity::comfortable});
        case HomeKeyAction::nextGroupBy:
            return prefs.copyWith({.groupBy = nextGroupBy(prefs.groupBy)});
        case HomeKeyAction::nextSortKey: {
            const ViewSortKey key = nextSortKey(prefs.sortKey);
            // The direction is reset along with the key, so one chosen for the old key does not
            // carry over.
            return prefs.copyWith({.sortKey = key, .sortDir = defaultSortDir(key)});
        }
        default:
            return prefs;
    }
}

QList<NavigableRow> navigableRows(const QList<ListSection>& sections) {
    QList<NavigableRow> rows;
    for (const ListSection& section : sections) {
        for (const ListEntity& entity : section.entities) {
            if (const GroupEntity* group = entity.asGroup())
                rows.append({true, group->id});
            else if (const DownloadTask* task = entity.asTask())
                rows.append({false, task->id()});
        }
    }
    return rows;
}

std::optional<NavigableRow> navigateRows(const QList<NavigableRow>& rows,
                                         const std::optional<QString>& selectedTaskId,
                                         const std::optional<QString>& selectedGroupId, int delta) {
    if (rows.isEmpty())
        return std::nullopt;
    qsizetype found = -1;
    if (selectedTaskId || selectedGroupId) {
        // A task id takes precedence when both ids are set. The kind is compared along with the
        // id, so a group never matches a task's row.
        const bool group = !selectedTaskId.has_value();
        const QString& id = group ? *selectedGroupId : *selectedTaskId;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i].isGroup == group && rows[i].id == id) {
                found = i;
                break;
            }
        }
    }
    if (found < 0)
        return delta < 0 ? rows.last() : rows.first();
    // With three rows and the last one selected, down gives 2 + 1 = 3, which is cut back to 2, so
    // the same row is returned. The early return for an empty list keeps the upper bound from
    // being -1.
    const qsizetype next = std::clamp<qsizetype>(found + delta, 0, rows.size() - 1);
    return rows[next];
}

PauseResumeAction pauseResumeFor(TaskStatus status) {
    switch (status) {
        case TaskStatus::pending:
        case TaskStatus::downloading:
        case TaskStatus::resuming:
        case TaskStatus::preparing:
            return PauseResumeAction::pause;
        case TaskStatus::paused:
        case TaskStatus::error:
            return PauseResumeAction::resume;
        case TaskStatus::completed:
        case TaskStatus::canceled:
            return PauseResumeAction::none;
    }
    return PauseResumeAction::none;
}

}  // namespace velmora
