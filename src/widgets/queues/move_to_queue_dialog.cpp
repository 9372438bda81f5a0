/*
 * Fills the picker once, at construction, from the controller's queues, and gives each row a
 * callback with its own copies of the ids, so the caller's task is not read afterwards.
 */
#include "widgets/queues/move_to_queue_dialog.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/common/queue_select_row.h"

namespace velmora {

MoveToQueueDialog::MoveToQueueDialog(DownloadController& controller, const DownloadTask& task,
                                     QWidget* parent)
    : KitDialog(LocaleScope::of(parent).moveToQueueAction(), QString(), parent) {
    const S s = LocaleScope::of(parent);
    auto* name = new KitLabel(QString(), 13, QFont::Normal, kit_colors::textSecondary, this);
    // File names may contain characters that look like markup; plain text shows them as they are.
    name->setTextFormat(Qt::PlainText);
    name->setText(name->fontMetrics().elidedText(task.fileName(), Qt::ElideRight, 352));
    body()->addSpacing(6);
    body()->addWidget(name);
    body()->addSpacing(12);
    // The guarded pointer turns null if the controller goes while the dialog is open; a tap then
    // only closes it.
    QPointer<DownloadController> c = &controller;
    const QString taskId = task.id();
    const QString from = task.queueId();
    for (const DownloadQueue& queue : controller.queues()) {
        auto* row = new QueueSelectRow(queue, queue.queueId == from, this);
        // `to` is copied for each row, because `queue` refers to a loop element.
        row->setOnActivate([this, c, taskId, from, to = queue.queueId] {
            if (c && to != from)
                c->moveTaskToQueue(taskId, to);
            close();
        });
        body()->addWidget(row);
        body()->addSpacing(2);
        rows_.append(row);
    }
    auto* cancel = addAction(KitButtonVariant::outline, s.cancel());
    cancel->setOnClicked([this] { close(); });
}

MoveToQueueDialog* showMoveToQueueDialog(QWidget* context, DownloadController& controller,
                                         const DownloadTask& task) {
    auto* dialog = new MoveToQueueDialog(controller, task, context);
    dialog->show(context, DialogOptions{.width = 400});
    return dialog;
}

}  // namespace velmora
