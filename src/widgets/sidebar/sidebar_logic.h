// The sidebar's rules that need no widget: labels, glyph choices, which sections show, the
// composition of its menus, and the once-per-frame filter sync.
#pragma once

#include "i18n/s.h"
#include "models/custom_category.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

// The shown label of a category: the built-in label of its type, else its own name.
QString categoryLabel(const S& s, const CustomCategory& category);
QString builtinCategoryLabel(const S& s, const QString& builtinType);
// The icon name that draws a category glyph.
QString categoryIconName(CategoryIcon icon);
// The glyph of a queue: "later" has its own, every other queue shares one.
QString queueIconName(const QString& queueId);

// The glyph of an account device by its platform text (exact, case-sensitive).
QString deviceTypeIconName(const QString& platform);

// The sidebar column shows while any of the four sections is on; devices do not count.
bool anySidebarSectionShown(bool status, bool queues, bool rss, bool category);
// The device section: its setting when set, else while another device of the account or a
// paired local device exists.
bool deviceSectionShown(std::optional<bool> setting, bool hasRemoteDevices, bool hasLocalDevices);

// Menus as lists of entries; `dividerAfter` holds indices of entries followed by a divider.
enum class CategoryMenuEntry { edit, hide, resetBuiltin, remove };
struct CategoryMenu {
    QList<CategoryMenuEntry> entries;
    QList<int> dividerAfter;
};
// `canEdit`: a category editor exists.
CategoryMenu categoryMenuFor(const CustomCategory& category, bool canEdit);

enum class QueueMenuEntry { startStop, manage, remove };
struct QueueMenu {
    QList<QueueMenuEntry> entries;
    QList<int> dividerAfter;
};
bool isDeletableQueue(const QString& queueId);
// `canManage`: a queue manager exists.
QueueMenu queueMenuFor(const QString& queueId, bool canManage);

// What an RSS entry shows at its end.
enum class RssTrailing { spinner, actions, unreadBadge, pausedGlyph, nothing };
RssTrailing rssTrailing(bool hovered, bool refreshing, qint64 unreadCount, bool enabled);

// Runs a callback once at the end of the current event-loop turn however often it is scheduled
// before then; a callback scheduled while one runs waits for the next turn.
class FrameCoalescer : public QObject {
    Q_OBJECT

public:
    explicit FrameCoalescer(std::function<void()> callback, QObject* parent = nullptr);
    void schedule();
    bool isScheduled() const { return scheduled_; }

private:
    std::function<void()> callback_;
    bool scheduled_ = false;
};

}  // namespace velmora
