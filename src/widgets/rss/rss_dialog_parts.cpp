/*
 * Builds the small labelled pieces of the RSS dialogs and a queue selector that copes with an id
 * no queue has. The selector's options are filled once from the controller; rssSyncQueueSelect
 * then sets the value and the closed label, and can be called again for another id without
 * touching the options.
 */
#include "widgets/rss/rss_dialog_parts.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/queue_group_values.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

KitLabel* rssFieldLabel(const QString& text, QWidget* parent) {
    return new KitLabel(text, 12.5, QFont::Medium, kit_colors::textSecondary, parent);
}

QWidget* rssLabelled(const QString& label, QWidget* field, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    col->addWidget(rssFieldLabel(label, box));
    // The box takes over `field`, whatever its parent was, and deletes it along with itself.
    field->setParent(box);
    col->addWidget(field);
    return box;
}

KitSelect* rssQueueSelect(DownloadController& controller, const QString& queueId, QWidget* parent) {
    const S s = LocaleScope::of(parent);
    auto* select = new KitSelect(parent);
    QList<KitSelectOption> options;
    for (const DownloadQueue& queue : controller.queues())
        options.append({.value = queue.queueId, .label = queueDisplayName(s, queue)});
    select->setOptions(options);
    rssSyncQueueSelect(select, controller, queueId);
    return select;
}

void rssSyncQueueSelect(KitSelect* select, DownloadController& controller, const QString& queueId) {
    // The value is set even when no queue matches, so an unknown id is not lost. With queues a and
    // b and the id c, the value stays c while the closed label reads as the main queue.
    select->setValue(queueId);
    bool listed = false;
    for (const DownloadQueue& queue : controller.queues())
        listed = listed || queue.queueId == queueId;
    if (listed)
        select->setClosedLabel(std::nullopt);
    else
        select->setClosedLabel(LocaleScope::of(select).mainQueue());
}

}  // namespace velmora
