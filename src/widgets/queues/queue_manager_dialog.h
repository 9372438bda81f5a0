// The queue manager: one queue's settings, weekly schedule and unfinished tasks in three tabs,
// with a start/stop button that acts at once. Settings and schedule edits stay in the dialog
// until confirm, which sends UpdateQueue and then SetQueueSchedule.
#pragma once

#include "widgets/kit/kit_overlays.h"
#include "widgets/queues/queue_manager_logic.h"

#include <QPointer>

class QStackedWidget;

namespace velmora {

class ChoiceChip;
class DownloadController;
class KitButton;
class KitLabel;
class QueueScheduleTab;
class QueueSettingsForm;
struct HomeLinks;

class QueueManagerDialog : public KitDialog {
    Q_OBJECT

public:
    QueueManagerDialog(DownloadController& controller, const QString& queueId,
                       QWidget* parent = nullptr);

    // The controller's queue, or the fallback for an unknown id.
    DownloadQueue queue() const;
    QueueManagerTab tab() const { return tab_; }
    void setTab(QueueManagerTab tab);
    const QString& error() const { return error_; }
    // The fields as edited now.
    QueueManagerFields fields() const;
    // Confirm: refuses, or sends both messages and closes.
    void save();

    QList<ChoiceChip*> tabButtons() const { return tabs_; }
    // The title's whole text (the label may show it cut).
    QString titleText() const;
    KitLabel* badgeLabel() const { return badge_; }
    KitButton* startStopButton() const { return startStop_; }
    KitButton* cancelButton() const { return cancel_; }
    KitButton* confirmButton() const { return confirm_; }
    QueueSettingsForm* settingsForm() const { return settings_; }
    QueueScheduleTab* scheduleTab() const { return schedule_; }
    // The tasks tab's rows, top to bottom, and their up and down buttons.
    QList<QWidget*> taskRows() const;
    KitControl* moveButton(int row, int step) const;

private:
    void refresh();
    void rebuildTasks();

    DownloadController& controller_;
    QString queueId_;
    QueueManagerTab tab_ = QueueManagerTab::settings;
    QString error_;
    // The schedule part of the fields; the settings part lives in the form's inputs.
    QueueManagerFields scheduleFields_;
    QList<ChoiceChip*> tabs_;
    class QueueTile* tile_ = nullptr;
    KitLabel* title_ = nullptr;
    class RunDot* dot_ = nullptr;
    KitLabel* badge_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QueueSettingsForm* settings_ = nullptr;
    QueueScheduleTab* schedule_ = nullptr;
    QWidget* tasksPage_ = nullptr;
    QWidget* taskList_ = nullptr;
    // What the task rows show (id, name, state), to make them again only on a change.
    QStringList shownTasks_;
    KitButton* startStop_ = nullptr;
    KitButton* cancel_ = nullptr;
    KitButton* confirm_ = nullptr;
};

// Opens the manager of a queue over the window of `context`; returns at once.
QueueManagerDialog* showQueueManagerDialog(QWidget* context, DownloadController& controller,
                                           const QString& queueId);

// Makes a window's queue rows, queue menus, task menus and category menus open the queue
// manager, the move-to-queue dialog and the category editor.
void installQueueAndCategoryLinks(HomeLinks& links);

}  // namespace velmora
