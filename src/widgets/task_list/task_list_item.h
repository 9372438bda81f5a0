// One task in the list form: the row's layout, painting and hit areas, the hover action cluster
// shared with the grid cards, the per-task context menu, and the confirmation, rename and
// ignore-plugin-failure dialogs. Rows are painted by the task list view; everything a test can
// check without pixels (subtitle, badges, cluster buttons, menu items) is a plain function.
#pragma once

#include "i18n/s.h"
#include "models/download_task.h"
#include "models/screen_links.h"
#include "models/view_prefs.h"
#include "widgets/kit/icon.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRectF>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace velmora {

struct KitContext;
class DownloadController;

// ---- row ----------------------------------------------------------------------------------------

constexpr double kTaskRowHeight = 64;
constexpr double kTaskRowHeightCompact = 44;
constexpr int kDoubleTapMs = 280;

inline double taskRowHeight(ViewDensity density) {
    return density == ViewDensity::compact ? kTaskRowHeightCompact : kTaskRowHeight;
}

// Plain taps of one row or card: a tap less than 280 ms after the last plain tap is a double tap
// and clears it; a third quick tap counts as a new first tap.
class TapTimer {
public:
    enum class Kind { single, doubleTap };
    Kind tap(qint64 nowMs);

private:
    std::optional<qint64> last_;
};

// The row subtitle: the task's subtitle for its queue's running state, without the leading
// protocol label when protocol badges are shown.
QString taskRowSubtitle(const DownloadTask& task, bool showProtocolBadges);
// The protocol badge text: "BT" for BitTorrent sites, else the protocol label.
QString taskProtocolBadge(const DownloadTask& task);

// The device badge of a task, when the account has other devices.
struct DeviceBadge {
    Icon icon;
    QString label;  // upper case
};
std::optional<DeviceBadge> taskDeviceBadge(const DownloadTask& task, const S& s,
                                           const AccountDevices& devices);

// ---- hover actions ------------------------------------------------------------------------------

enum class TaskAction { pause, resume, openFile, openFolder, more };

struct TaskActionSpec {
    TaskAction action;
    Icon icon;
    QString tooltip;
    bool primary = false;
};

constexpr double kTaskActionSize = 28;
constexpr double kTaskActionGap = 2;
constexpr double kTaskActionTooltipMs = 300;

// The buttons of a task's hover cluster, left to right.
QList<TaskActionSpec> taskHoverActions(const DownloadTask& task, const S& s);
// Width of a cluster of `count` buttons (4 px inner space left and right, 2 px between).
double actionClusterWidth(int count);
// Paints a cluster box at `rect` with its buttons; `hovered` is the index under the pointer.
void paintActionCluster(QPainter& painter, const QRectF& rect, const QList<TaskActionSpec>& actions,
                        int hovered, bool shadow, const KitContext& k);
// The button index at a point inside the cluster, or -1.
int actionClusterHit(const QRectF& rect, int count, const QPointF& point);
// One task action button (28 × 28) at `rect`.
void paintTaskActionButton(QPainter& painter, const QRectF& rect, const TaskActionSpec& spec,
                           bool hovered, const KitContext& k);

// ---- row painting and hits ----------------------------------------------------------------------

struct TaskRowState {
    DownloadTask task;
    bool isSelected = false;
    bool isBoosted = false;
    bool isPluginProcessing = false;
    bool manageMode = false;
    bool isChecked = false;
    ViewDensity density = ViewDensity::comfortable;
    QList<TaskColumnId> columns;
    bool showProtocolBadges = true;
    bool hovered = false;
    int hoveredAction = -1;
    // Animation values shared by every row of a frame.
    double indeterminate = 0;  // 0..1, eased
    double pluginSweep = 0;    // 0..1
    std::optional<AccountDevices> devices;
};

// What task rows and group rows share: the padded inner box, its vertical centre, the selection
// marker at the left edge and where the content starts after it.
struct RowFrame {
    QRectF inner;
    double cy = 0;
    double x = 0;
    std::optional<QRectF> markerRect;
};
RowFrame layoutRowFrame(const QRectF& row, bool marker, bool compact);
// The selected or hovered fill, the bottom divider and the marker of one list row.
void paintRowFrame(QPainter& painter, const QRectF& row, bool selected, bool hovered,
                   const std::optional<QRectF>& markerRect, const KitContext& k);

// The parts of a laid-out row, in the row's coordinates (logical pixels).
struct TaskRowLayout {
    bool marker = false;
    QRectF markerRect;
    std::optional<QRectF> checkRect;
    std::optional<QRectF> boostRect;
    QRectF iconRect;
    QRectF nameRect;
    QRectF subtitleRect;
    QList<QPair<TaskColumnId, QRectF>> cells;
    std::optional<QRectF> clusterRect;
    QList<TaskActionSpec> actions;
};

TaskRowLayout layoutTaskRow(const QRectF& row, const TaskRowState& state, const S& s,
                            const QWidget* device);
void paintTaskRow(QPainter& painter, const QRectF& row, const TaskRowState& state,
                  const TaskRowLayout& layout, const KitContext& k, const S& s,
                  const QWidget* device);

// ---- context menu -------------------------------------------------------------------------------

enum class TaskMenuAction {
    pause,
    resume,
    seedingResume,
    ignorePluginRetry,
    boost,
    editThreads,
    openFile,
    openFolder,
    rename,
    redownload,
    copyPath,
    copyUrl,
    moveToQueue,
    deleteTask,
    deleteTaskAndFile
};

struct TaskMenuEntry {
    TaskMenuAction action;
    Icon icon;
    QString label;
    // Empty: text.primary.
    std::optional<QColor> color;
};

struct TaskMenuModel {
    QList<TaskMenuEntry> entries;
    QSet<int> dividerAfter;
};

struct TaskMenuFacts {
    bool isBoosted = false;
    // A controller exists and has at least one queue, and the move picker is available.
    bool canMoveToQueue = false;
    // The file path exists on disk: none, a file or a folder.
    enum class PathKind { none, file, folder } pathKind = PathKind::none;
};

// The items of a task's context menu for its state.
TaskMenuModel buildTaskContextMenu(const DownloadTask& task, const S& s,
                                   const TaskMenuFacts& facts);
TaskMenuFacts::PathKind probeTaskPath(const DownloadTask& task);

struct TaskMenuCallbacks {
    std::function<void()> onBoost;
    std::function<void(bool deleteFiles)> onDelete;
    std::function<void()> onEditThreads;
    std::function<void()> onPause;
    std::function<void()> onResume;
    // Empty when no move-to-queue picker exists.
    std::function<void()> onMoveToQueue;
};

// Opens the task's context menu at a global position.
void showTaskContextMenu(QWidget* context, const QPoint& globalPosition, bool isBoosted,
                         const TaskMenuCallbacks& callbacks, const DownloadTask& task);

// ---- clipboard
// -----------------------------------------------------------------------------------

QString copyPathErrorText(const S& s, const QString& code);
// Asks the engine to put the path on the clipboard and toasts the outcome.
void copyPathWithToast(QWidget* context, const QString& path);
// Puts a text on the clipboard and toasts `urlCopied`.
void copyTextWithToast(QWidget* context, const QString& text);

// ---- dialogs ------------------------------------------------------------------------------------

void showDeleteConfirmDialog(QWidget* context, bool deleteFiles, std::function<void()> onConfirm,
                             const DownloadTask& task);
void showBatchDeleteConfirmDialog(QWidget* context, qint64 count, bool deleteFiles,
                                  std::function<void()> onConfirm);
void showBatchDeleteDialog(QWidget* context, qint64 count, std::function<void()> onDeleteTasks,
                           std::function<void()> onDeleteTasksAndFiles);
void showCleanStaleTasksDialog(QWidget* context, qint64 count, std::function<void()> onConfirm);
void showRenameTaskDialog(QWidget* context, const DownloadTask& task);
void showIgnorePluginRetryDialog(QWidget* context, const QString& taskId);

QString renameErrorText(const S& s, const QString& code);
constexpr int kRenameTimeoutMs = 10000;

// The key hint of the batch dialog's second delete button.
QString batchDeleteFilesKeyHint();

}  // namespace velmora
