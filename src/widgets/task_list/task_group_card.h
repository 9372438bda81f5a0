// A task group in the list and grid: the group row, its member and folder rows, the double-width
// group card, the group's context menu and delete confirmation, and the summaries (counts, status
// label, remaining time, icon tile) that the group detail panel shares. The task list paints the
// rows; what a test can check without pixels is a plain function.
#pragma once

#include "i18n/s.h"
#include "models/list_entity.h"
#include "models/queue_group_values.h"
#include "widgets/task_list/task_list_item.h"

#include <QList>
#include <QPoint>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace velmora {

struct KitContext;

// ---- summaries ----------------------------------------------------------------------------------

struct GroupMemberCounts {
    int total = 0;
    int done = 0;
    int downloading = 0;
    int pending = 0;
    int paused = 0;
    int failed = 0;

    static GroupMemberCounts of(const QList<ListEntity>& rows);
    static GroupMemberCounts of(const GroupEntity& group);
};

// "—" for 0 or less and for a day or more.
QString formatEta(const S& s, qint64 seconds);
// The remaining-time line, or none without speed, without remaining bytes or beyond a day.
std::optional<QString> groupEtaLine(const S& s, const GroupEntity& group);
// Whether some member is failed, active or queued.
bool groupHasFailed(const GroupEntity& group);
bool groupHasActiveOrQueued(const GroupEntity& group);

// The group's icon tile with its member-count badge, in a (size + 6) square at `topLeft`.
void paintGroupIcon(QPainter& painter, const QPointF& topLeft, int count, double size,
                    const KitContext& k, const QWidget* device);
// The thin progress bar of a group.
void paintGroupSumBar(QPainter& painter, const QRectF& rect, const GroupEntity& group,
                      const KitContext& k, bool onSelection = false);

// One bar of the sparkline: its height in a strip `height` high and its colour.
double sparklineBarHeight(const ListEntity& row, double height);
QColor sparklineColor(TaskStatus status, const KitContext& k);
// The sparkline's bars (at most 24 sampled members) from the left of `rect`, 2 px apart.
void paintSparkline(QPainter& painter, const QRectF& rect, const GroupEntity& group,
                    double barWidth, const KitContext& k);
// The bar under a logical x in a sparkline starting at `left`, and its tooltip
// ("name · 42%"); none between bars or past the last.
std::optional<QString> sparklineTooltipAt(const GroupEntity& group, double left, double barWidth,
                                          double x);

// The parts of the counts line, in order; `failed` marks the clickable part.
struct CountsPart {
    QString text;
    QColor color;
    int weight = 400;
    bool failed = false;
};
QList<CountsPart> groupCountsParts(const S& s, const GroupMemberCounts& counts,
                                   const std::optional<QString>& etaLine, const KitContext& k);

// ---- rows ---------------------------------------------------------------------------------------

enum class GroupAction { pauseOrResume, openFolder, more };

struct GroupRowState {
    const GroupEntity* entity = nullptr;
    QString displayName;
    bool isExpanded = false;
    bool isSelected = false;
    ViewDensity density = ViewDensity::comfortable;
    bool canJumpToFail = false;
    bool hovered = false;
    int hoveredAction = -1;
    // Animated chevron turn, 0 collapsed .. 1 expanded.
    double expandTurn = 0;
};

struct GroupRowLayout {
    QRectF markerRect;
    bool marker = false;
    QRectF expandArea;
    QRectF chevronRect;
    QPointF iconTopLeft;
    double iconSize = 34;
    QRectF nameRect;
    QRectF badgeRect;
    QRectF countsRect;
    QRectF sumBarRect;
    QRectF sparkRect;
    QRectF progressRect;
    QRectF speedRect;
    std::optional<QRectF> failedRect;  // the clickable failed count
    std::optional<QRectF> clusterRect;
    QList<TaskActionSpec> actions;
};

GroupRowLayout layoutGroupRow(const QRectF& row, const GroupRowState& state, const S& s,
                              const KitContext& k, const QWidget* device);
void paintGroupRow(QPainter& painter, const QRectF& row, const GroupRowState& state,
                   const GroupRowLayout& layout, const KitContext& k, const S& s,
                   const QWidget* device);
// The buttons of a group's hover cluster: pause or resume, open folder, more.
QList<TaskActionSpec> groupHoverActions(const GroupEntity& group, const S& s);

struct MemberRowState {
    DownloadTask task;
    ViewDensity density = ViewDensity::comfortable;
    bool isSelected = false;
    bool hovered = false;
    int hoveredAction = -1;
};

struct MemberRowLayout {
    QRectF iconRect;
    QRectF nameRect;
    QRectF subtitleRect;
    QRectF progressRect;
    QRectF statusRect;
    std::optional<QRectF> clusterRect;
    QList<TaskActionSpec> actions;  // a canceled member's first slot is an empty action
};

// The member subtitle and its colour: amber for failed members.
std::pair<QString, QColor> memberSubtitle(const DownloadTask& task, const S& s,
                                          const KitContext& k);
// The two slots of a member's hover cluster; the first is none for a canceled member.
QList<std::optional<TaskActionSpec>> memberHoverActions(const DownloadTask& task, const S& s);
MemberRowLayout layoutMemberRow(const QRectF& row, const MemberRowState& state, const S& s,
                                const QWidget* device);
void paintMemberRow(QPainter& painter, const QRectF& row, const MemberRowState& state,
                    const MemberRowLayout& layout, const KitContext& k, const S& s,
                    const QWidget* device);

struct DirRowState {
    const GroupDirEntity* entity = nullptr;
    bool isCollapsed = false;
    // Animated chevron turn, 0 open .. 1 collapsed.
    double collapseTurn = 0;
    ViewDensity density = ViewDensity::comfortable;
};
void paintDirRow(QPainter& painter, const QRectF& row, const DirRowState& state,
                 const KitContext& k, const S& s, const QWidget* device);

// ---- card ---------------------------------------------------------------------------------------

struct GroupCardState {
    const GroupEntity* entity = nullptr;
    QString displayName;
    bool isSelected = false;
    bool hovered = false;
};
void paintGroupCard(QPainter& painter, const QRectF& card, const GroupCardState& state,
                    const KitContext& k, const S& s, const QWidget* device);

// ---- menu, dialog and copy ----------------------------------------------------------------------

enum class GroupMenuAction {
    pauseAll,
    resumeAll,
    retryFailed,
    openFolder,
    copySourceLink,
    deleteGroup,
    deleteGroupWithFiles
};
struct GroupMenuEntry {
    GroupMenuAction action;
    Icon icon;
    QString label;
    std::optional<QColor> color;
};
// The items of the group menu; the divider stands after the item before the two deletes.
QList<GroupMenuEntry> buildGroupContextMenu(const GroupEntity& group, const S& s,
                                            bool canRetryFailed);

struct GroupMenuCallbacks {
    std::function<void()> onCopySourceLink;
    std::function<void(bool deleteFiles)> onDelete;
    std::function<void()> onOpenFolder;
    std::function<void()> onPause;
    std::function<void()> onResume;
    // Absent when no member failed.
    std::function<void()> onRetryFailed;
};
void showGroupContextMenu(QWidget* context, const QPoint& globalPosition, const GroupEntity& group,
                          const QString& displayName, const GroupMenuCallbacks& callbacks);
// A plain confirmation: no key handling, no icons.
void showGroupDeleteConfirm(QWidget* context, const QString& displayName, bool deleteFiles,
                            std::function<void()> onConfirm);
// Copies the text unchanged (also when empty) and toasts `urlCopied`.
void copyGroupSourceLink(QWidget* context, const QString& text);

}  // namespace velmora
