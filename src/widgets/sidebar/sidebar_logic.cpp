/*
 * Decides what the sidebar shows without touching a widget, so its rules can be used with plain
 * values. The functions map categories, queues and platforms to labels or icon names, and build
 * menus as ordered entries plus divider positions that the caller turns into real items. They keep
 * no state; the one stateful piece is the coalescer, which folds repeated requests into a single
 * queued callback and needs a running event loop to deliver it.
 */
#include "widgets/sidebar/sidebar_logic.h"

#include <QMetaObject>
#include <QPointer>

namespace velmora {

QString builtinCategoryLabel(const S& s, const QString& builtinType) {
    if (builtinType == u"all")
        return s.categoryAll();
    if (builtinType == u"video")
        return s.categoryVideo();
    if (builtinType == u"audio")
        return s.categoryAudio();
    if (builtinType == u"document")
        return s.categoryDocument();
    if (builtinType == u"image")
        return s.categoryImage();
    if (builtinType == u"program")
        return s.categoryProgram();
    if (builtinType == u"archive")
        return s.categoryArchive();
    if (builtinType == u"other")
        return s.categoryOther();
    // An unknown type gives an empty label, as does a built-in category without a type.
    return {};
}

QString categoryLabel(const S& s, const CustomCategory& category) {
    if (category.isBuiltin)
        return builtinCategoryLabel(s, category.builtinType.value_or(QString()));
    return category.name;
}

QString categoryIconName(CategoryIcon icon) {
    // "font" and "type" share one glyph.
    if (icon == CategoryIcon::font)
        return QStringLiteral("type");
    return enumName(icon);
}

QString queueIconName(const QString& queueId) {
    return queueId == u"later" ? QStringLiteral("clock") : QStringLiteral("listOrdered");
}

QString deviceTypeIconName(const QString& platform) {
    if (platform == u"windows" || platform == u"macos" || platform == u"linux")
        return QStringLiteral("monitor");
    if (platform == u"android" || platform == u"ios")
        return QStringLiteral("smartphone");
    return QStringLiteral("tabletSmartphone");
}

bool anySidebarSectionShown(bool status, bool queues, bool rss, bool category) {
    return status || queues || rss || category;
}

bool deviceSectionShown(std::optional<bool> setting, bool hasRemoteDevices, bool hasLocalDevices) {
    if (setting)
        return *setting;
    return hasRemoteDevices || hasLocalDevices;
}

CategoryMenu categoryMenuFor(const CustomCategory& category, bool canEdit) {
    CategoryMenu menu;
    const bool all = category.isAll();
    if (!all && canEdit)
        menu.entries.append(CategoryMenuEntry::edit);
    menu.entries.append(CategoryMenuEntry::hide);
    // The position depends on whether an edit entry came first. An editable built-in category
    // gives edit, hide, reset, remove: hide is at 1 and the divider follows it. The "all" category
    // has hide alone, so 1 > 1 fails and no divider is left dangling.
    const int hideIndex = static_cast<int>(menu.entries.size()) - 1;
    if (category.isBuiltin && !all)
        menu.entries.append(CategoryMenuEntry::resetBuiltin);
    if (!all)
        menu.entries.append(CategoryMenuEntry::remove);
    if (menu.entries.size() > hideIndex + 1)
        menu.dividerAfter.append(hideIndex);
    return menu;
}

bool isDeletableQueue(const QString& queueId) {
    return queueId != u"main" && queueId != u"later";
}

QueueMenu queueMenuFor(const QString& queueId, bool canManage) {
    QueueMenu menu;
    menu.entries.append(QueueMenuEntry::startStop);
    if (canManage)
        menu.entries.append(QueueMenuEntry::manage);
    if (isDeletableQueue(queueId)) {
        // Taken before the append, so it marks the last harmless entry: 1 with a manage entry, 0
        // without.
        menu.dividerAfter.append(static_cast<int>(menu.entries.size()) - 1);
        menu.entries.append(QueueMenuEntry::remove);
    }
    return menu;
}

RssTrailing rssTrailing(bool hovered, bool refreshing, qint64 unreadCount, bool enabled) {
    // The order is the priority: a hovered row offers its actions even while refreshing, and a
    // disabled source with unread items shows the badge, not the paused glyph.
    if (hovered)
        return RssTrailing::actions;
    if (refreshing)
        return RssTrailing::spinner;
    if (unreadCount > 0)
        return RssTrailing::unreadBadge;
    if (!enabled)
        return RssTrailing::pausedGlyph;
    return RssTrailing::nothing;
}

FrameCoalescer::FrameCoalescer(std::function<void()> callback, QObject* parent)
    : QObject(parent), callback_(std::move(callback)) {}

void FrameCoalescer::schedule() {
    if (scheduled_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the callback, so a schedule() made inside it queues a new run instead
            // of being swallowed.
            scheduled_ = false;
            callback_();
        },
        Qt::QueuedConnection);
}

}  // namespace velmora
