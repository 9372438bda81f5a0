// The create-queue dialog: name, speed and upload limits, running tasks, default connections
// and User-Agent. Confirming closes it and hands the values on; nothing waits for the engine.
#pragma once

#include "widgets/sidebar/queue_dialog_logic.h"

#include <functional>

class QWidget;

namespace velmora {

class KitDialog;

KitDialog* showQueueDialog(QWidget* context, const QString& title,
                           std::function<void(const QueueDialogValues&)> onConfirm);

}  // namespace velmora
