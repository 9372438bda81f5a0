// The sidebar: the menus of queue, RSS and category entries, and the dialogs they open.
#include "widgets/sidebar/sidebar.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/queue_group_values.h"
#include "models/rss_provider.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "widgets/common/context_menu.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/sidebar/queue_dialog.h"

namespace velmora {

// ---- menus and dialogs --------------------------------------------------------------------------

void Sidebar::toggleQueue(const QString& queueId) {
    // The running state is read at the moment of the call, so it does not depend on the icon drawn
    // earlier. An ID the controller does not know goes to startQueue().
    const auto queue = controller_.queueById(queueId);
    if (queue && queue->running)
        controller_.stopQueue(queueId);
    else
        controller_.startQueue(queueId);
}

void Sidebar::showQueueMenu(const QString& queueId, const QPoint& at) {
    const auto queue = controller_.queueById(queueId);
    // The queue may have been removed since its row was built; then no menu opens.
    if (!queue)
        return;
    const S s = LocaleScope::of(this);
    const KitContext k = KitContext::of(this);
    // The items below can fire after the sidebar is gone, so they capture this guarded pointer and
    // their own copy of the ID.
    QPointer<Sidebar> self = this;
    const QueueMenu menu = queueMenuFor(queueId, static_cast<bool>(links_.showQueueManagerDialog));
    QList<ContextMenuItem> items;
    for (QueueMenuEntry entry : menu.entries) {
        switch (entry) {
            case QueueMenuEntry::startStop:
                items.append({Icon(queue->running ? "pause" : "play"),
                              queue->running ? s.stopQueueAction() : s.startQueueAction(),
                              k.colors.textSecondary(), [self, queueId] {
                                  if (self)
                                      self->toggleQueue(queueId);
                              }});
                break;
            case QueueMenuEntry::manage:
                items.append({Icon("settings2"), s.manageQueueAction(), k.colors.textSecondary(),
                              [self, queueId] {
                                  // The link is tested again on the click, because `links_` is a
                                  // reference to the window's data and may differ from when the
                                  // menu was built.
                                  if (self && self->links_.showQueueManagerDialog)
                                      self->links_.showQueueManagerDialog(self, self->controller_,
                                                                          queueId);
                              }});
                break;
            case QueueMenuEntry::remove:
                items.append(
                    {Icon("trash2"), s.deleteQueueAction(), status_colors::red, [self, queueId] {
                         if (self)
                             self->showDeleteQueueDialog(queueId);
                     }});
                break;
        }
    }
    // The divider indices fit because the loop adds exactly one item per menu entry, in the same
    // order.
    showContextMenu(this, at, items, QSet<int>(menu.dividerAfter.begin(), menu.dividerAfter.end()));
}

void Sidebar::showRssMenu(const QString& sourceId, const QPoint& at) {
    const S s = LocaleScope::of(this);
    const KitContext k = KitContext::of(this);
    QPointer<Sidebar> self = this;
    QList<ContextMenuItem> items;
    items.append({Icon("refreshCw"), s.rssRefreshNow(), k.colors.textSecondary(), [self, sourceId] {
                      if (self)
                          self->rss_.refresh(sourceId);
                  }});
    if (links_.showRssManagerDialog) {
        items.append(
            {Icon("settings2"), s.rssManageTitle(), k.colors.textSecondary(), [self, sourceId] {
                 if (self && self->links_.showRssManagerDialog)
                     self->links_.showRssManagerDialog(self, self->rss_, self->controller_,
                                                       sourceId);
             }});
    }
    items.append({Icon("trash2"), s.rssDeleteSource(), status_colors::red, [self, sourceId] {
                      if (self)
                          self->showDeleteRssDialog(sourceId);
                  }});
    // Places the divider before the delete item, which is last: three items give index 1, and two
    // items, without a manager link, give 0.
    showContextMenu(this, at, items, {static_cast<int>(items.size()) - 2});
}

void Sidebar::showCategoryMenu(const QString& categoryId, const QPoint& at) {
    // Holds a copy, since the list being searched does not outlive the loop. It stays empty if the
    // category is no longer visible, and then no menu opens.
    std::optional<CustomCategory> found;
    for (const CustomCategory& c : settings_.visibleCategories()) {
        if (c.id == categoryId)
            found = c;
    }
    if (!found)
        return;
    // The menu acts on the category as it was when it opened.
    const CustomCategory category = *found;
    const S s = LocaleScope::of(this);
    const KitContext k = KitContext::of(this);
    QPointer<Sidebar> self = this;
    const CategoryMenu menu =
        categoryMenuFor(category, static_cast<bool>(links_.showCategoryEditDialog));
    QList<ContextMenuItem> items;
    for (CategoryMenuEntry entry : menu.entries) {
        switch (entry) {
            case CategoryMenuEntry::edit:
                items.append(
                    {Icon("pencil"), s.editCategory(), k.colors.textSecondary(), [self, category] {
                         if (!self || !self->links_.showCategoryEditDialog)
                             return;
                         // The editor's callbacks can come long after the click, so they guard the
                         // settings object itself and do not depend on the sidebar still existing.
                         QPointer<SettingsProvider> settings = &self->settings_;
                         self->links_.showCategoryEditDialog(
                             self, category,
                             [settings, id = category.id] {
                                 if (settings)
                                     settings->removeCustomCategory(id);
                             },
                             [settings](const CustomCategory& edited) {
                                 if (settings)
                                     settings->updateCustomCategory(edited);
                             });
                     }});
                break;
            case CategoryMenuEntry::hide:
                items.append(
                    {Icon("eyeOff"), s.hideSection(), k.colors.textSecondary(), [self, category] {
                         // Hiding is an ordinary update of a copy with `visible` off, so the
                         // category keeps its other values and stays stored, unlike with the
                         // remove entry.
                         if (self)
                             self->settings_.updateCustomCategory(
                                 category.copyWith({.visible = false}));
                     }});
                break;
            case CategoryMenuEntry::resetBuiltin:
                items.append({Icon("rotateCcw"), s.resetBuiltinCategories(), k.colors.textMuted(),
                              [self, category] {
                                  if (self)
                                      self->settings_.resetBuiltinCategory(
                                          category.builtinType.value_or(QString()));
                              }});
                break;
            case CategoryMenuEntry::remove:
                items.append(
                    {Icon("trash2"), s.deleteCategory(), status_colors::red, [self, category] {
                         if (self)
                             self->settings_.removeCustomCategory(category.id);
                     }});
                break;
        }
    }
    showContextMenu(this, at, items, QSet<int>(menu.dividerAfter.begin(), menu.dividerAfter.end()));
}

void Sidebar::showCreateQueueDialog() {
    // The dialog's result goes straight to the controller, so the queue is still created if the
    // sidebar has been destroyed meanwhile, and nothing happens if the controller has.
    QPointer<DownloadController> controller = &controller_;
    showQueueDialog(
        this, LocaleScope::of(this).createQueueAction(), [controller](const QueueDialogValues& v) {
            if (controller) {
                controller->createQueue(v.name, v.speedLimit, v.uploadLimit, v.maxConcurrent,
                                        v.defaultSaveDir, v.defaultSegments, v.userAgent);
            }
        });
}

void Sidebar::showDeleteQueueDialog(const QString& queueId) {
    const auto queue = controller_.queueById(queueId);
    // Without the queue there is no name to put in the question, so no dialog is shown.
    if (!queue)
        return;
    const S s = LocaleScope::of(this);
    auto* dialog = new KitDialog(s.deleteQueueAction(), s.queueDeleteConfirmDesc(queue->name));
    auto* cancel = dialog->addAction(KitButtonVariant::outline, s.cancel());
    auto* confirm = dialog->addAction(KitButtonVariant::destructive, s.deleteQueueAction());
    QPointer<KitDialog> d = dialog;
    QPointer<DownloadController> controller = &controller_;
    cancel->setOnClicked([d] {
        if (d)
            d->close();
    });
    // The dialog is closed first and the deletion follows. Each step tests its own guarded
    // pointer, so a dialog that is already gone does not stop the deletion.
    confirm->setOnClicked([d, controller, queueId] {
        if (d)
            d->close();
        if (controller)
            controller->deleteQueue(queueId);
    });
    dialog->show(this);
}

void Sidebar::showDeleteRssDialog(const QString& sourceId) {
    const auto source = rss_.sourceById(sourceId);
    const S s = LocaleScope::of(this);
    // Unlike the queue dialog, this one opens even when the source is not found and then shows the
    // bare ID in place of its name.
    auto* dialog = new KitDialog(
        s.rssDeleteSource(), s.rssDeleteConfirmDesc(source ? rssDisplayName(*source) : sourceId));
    auto* cancel = dialog->addAction(KitButtonVariant::outline, s.cancel());
    auto* confirm = dialog->addAction(KitButtonVariant::destructive, s.rssDeleteSource());
    QPointer<KitDialog> d = dialog;
    QPointer<RssProvider> rss = &rss_;
    cancel->setOnClicked([d] {
        if (d)
            d->close();
    });
    // Here the removal comes first, so the dialog pointer is tested after it: the removal's
    // signals may have run other code by then.
    confirm->setOnClicked([d, rss, sourceId] {
        if (rss)
            rss->remove(sourceId);
        if (d)
            d->close();
    });
    dialog->show(this);
}

}  // namespace velmora
