// The move-to-queue picker of the task menu: one row per queue in the controller's order; a tap
// on another queue than the task's sends MoveTaskToQueue, and every tap closes the dialog.
#pragma once

#include "models/download_task.h"
#include "widgets/kit/kit_overlays.h"

namespace velmora {

class DownloadController;

class MoveToQueueDialog : public KitDialog {
    Q_OBJECT

public:
    MoveToQueueDialog(DownloadController& controller, const DownloadTask& task,
                      QWidget* parent = nullptr);
    // The queue rows, top to bottom.
    QList<KitControl*> rows() const { return rows_; }

private:
    QList<KitControl*> rows_;
};

MoveToQueueDialog* showMoveToQueueDialog(QWidget* context, DownloadController& controller,
                                         const DownloadTask& task);

}  // namespace velmora
