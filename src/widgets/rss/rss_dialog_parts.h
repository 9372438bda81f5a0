// Pieces shared by the RSS subscribe wizard and the RSS manager dialog.
#pragma once

#include <QString>

class QLayout;
class QWidget;

namespace velmora {

class DownloadController;
class KitLabel;
class KitSelect;

// A field's label above it.
KitLabel* rssFieldLabel(const QString& text, QWidget* parent);
// A labelled field: the label over `field`, in a box of its own.
QWidget* rssLabelled(const QString& label, QWidget* field, QWidget* parent);
// One option per queue of the controller, valued by queue id; an id no queue has shows as the
// main queue and is kept as it is.
KitSelect* rssQueueSelect(DownloadController& controller, const QString& queueId, QWidget* parent);
// Points the closed label at the queue of `queueId` (the main queue's text when none has it).
void rssSyncQueueSelect(KitSelect* select, DownloadController& controller, const QString& queueId);

}  // namespace velmora
