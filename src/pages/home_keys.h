// The main window's key table as plain functions: which action a key press takes in the task
// view, the cycles of the view shortcuts, and the row that the arrow keys move the selection to.
#pragma once

#include "models/list_entity.h"
#include "models/task_status.h"
#include "models/view_prefs.h"

#include <QList>
#include <QString>
#include <Qt>

#include <optional>

namespace velmora {

enum class HomeKeyAction {
    focusSearch,
    selectAllTasks,
    exitManageMode,
    batchDelete,
    toggleForm,
    toggleDensity,
    nextGroupBy,
    nextSortKey,
    selectPrevious,
    selectNext,
    togglePauseResume,
};

// What the table's conditions look at, read when the key arrives.
struct HomeKeyState {
    bool settingsShown = false;
    // A dialog or another route lies above the page.
    bool routeAbove = false;
    bool textFocus = false;
    bool rssView = false;
    bool manageMode = false;
    bool hasChecked = false;
    bool attached = true;
};

struct HomeKeyPress {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat = false;
};

// The action of a key-down event; none when the key is not handled and goes on to the focused
// control.
std::optional<HomeKeyAction> homeKeyAction(const HomeKeyPress& press, const HomeKeyState& state);

// The view change of the G, S, V and D keys.
ViewPrefs applyViewKey(HomeKeyAction action, const ViewPrefs& prefs);

// A task row or a group row that the arrow keys step through.
struct NavigableRow {
    bool isGroup = false;
    QString id;
};

// Task and group rows of every section in order; member and folder rows are skipped.
QList<NavigableRow> navigableRows(const QList<ListSection>& sections);

// The row to select after one arrow step, or none when there are no rows. Nothing selected, or a
// selection not among the rows, starts from the last row (up) or the first (down); the selection
// stops at the ends.
std::optional<NavigableRow> navigateRows(const QList<NavigableRow>& rows,
                                         const std::optional<QString>& selectedTaskId,
                                         const std::optional<QString>& selectedGroupId, int delta);

enum class PauseResumeAction { pause, resume, none };
// What Space does to a selected task of this status.
PauseResumeAction pauseResumeFor(TaskStatus status);

}  // namespace velmora
