/*
 * Lays out, paints and hit-tests one row of the download task list, then builds and runs its
 * context menu. layoutTaskRow turns a row rectangle and its state into sub-rectangles, and
 * paintTaskRow draws from that result, so layout has to run first with the same inputs. The hover
 * buttons chosen by taskHoverActions travel inside the layout, where painting and hit-testing walk
 * them with matching geometry. For the menu, probeTaskPath checks the disk, buildTaskContextMenu
 * turns plain facts into entries, and showTaskContextMenu binds those entries to callbacks.
 * Clipboard helpers at the end report their outcome through toasts.
 */
#include "widgets/task_list/task_list_item.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "services/desktop_actions.h"
#include "widgets/common/context_menu.h"
#include "widgets/common/file_type_icon.h"
#include "widgets/common/number_selector.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_style.h"
#include "widgets/task_list/task_columns.h"

#include <QApplication>
#include <QClipboard>
#include <QConicalGradient>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace velmora {

// The first tap is reported as single at once, without waiting, so a caller sees a double tap as
// single followed by doubleTap. The gap must be strictly less than kDoubleTapMs.
TapTimer::Kind TapTimer::tap(qint64 nowMs) {
    if (last_ && nowMs - *last_ < kDoubleTapMs) {
        // Forgetting the time makes a third quick tap count as a new single instead of pairing
        // with the second.
        last_.reset();
        return Kind::doubleTap;
    }
    // A tap that came too late to pair still becomes the possible first half of the next pair.
    last_ = nowMs;
    return Kind::single;
}

// ---- texts --------------------------------------------------------------------------------------

QString taskRowSubtitle(const DownloadTask& task, bool showProtocolBadges) {
    // With no controller the queue is taken as running, so subtitleWith() receives false.
    bool running = true;
    if (DownloadController* controller = DownloadController::globalInstance())
        running = controller->isQueueRunning(task.queueId());
    QString text = task.subtitleWith(!running);
    const QString prefix = task.protocolLabel() + QStringLiteral(" · ");
    // The badge already shows the protocol, so a leading "HTTP · " is cut: "HTTP · 3 MB" becomes
    // "3 MB". Text that does not start with exactly this prefix stays whole.
    if (showProtocolBadges && text.startsWith(prefix))
        text = text.mid(prefix.size());
    return text;
}

QString taskProtocolBadge(const DownloadTask& task) {
    return task.siteKey() == QLatin1String("bt") ? QStringLiteral("BT") : task.protocolLabel();
}

// Picks label and icon for the device a task belongs to. An empty device id on the task stands for
// this device.
std::optional<DeviceBadge> taskDeviceBadge(const DownloadTask& task, const S& s,
                                           const AccountDevices& devices) {
    // Without remote devices there is nothing to tell apart, so rows carry no device badge.
    if (!devices.hasRemoteDevices)
        return std::nullopt;
    const AccountDevice* matched = nullptr;
    for (const AccountDevice& d : devices.devices) {
        // An empty id matches the entry flagged as current, any other id must be equal. The first
        // match wins, and matched stays null when there is none.
        if (task.deviceId().isEmpty() ? d.isCurrent : d.deviceId == task.deviceId()) {
            matched = &d;
            break;
        }
    }
    DeviceBadge badge;
    // The local label does not depend on a match. A remote device missing from the list falls back
    // to its raw id.
    if (task.deviceId().isEmpty())
        badge.label = s.thisDevice();
    else
        badge.label = matched ? matched->name : task.deviceId();
    badge.label = badge.label.toUpper();
    // An unmatched device has an empty platform and so reaches the last branch, where the icon
    // depends only on whether the task is local.
    const QString platform = matched ? matched->platform : QString();
    if (platform == QLatin1String("windows") || platform == QLatin1String("macos") ||
        platform == QLatin1String("linux"))
        badge.icon = Icon("monitor");
    else if (platform == QLatin1String("android") || platform == QLatin1String("ios"))
        badge.icon = Icon("smartphone");
    else
        badge.icon = Icon(task.deviceId().isEmpty() ? "monitor" : "monitorSmartphone");
    return badge;
}

// ---- hover actions ------------------------------------------------------------------------------

QList<TaskActionSpec> taskHoverActions(const DownloadTask& task, const S& s) {
    // The list order is the button order from left to right, and its indices are what
    // actionClusterHit returns and paintActionCluster compares with the hovered index.
    QList<TaskActionSpec> out;
    // The trailing true marks the button as primary, which gives it the accent colours in
    // paintTaskActionButton.
    const TaskActionSpec pause{TaskAction::pause, Icon("pause"), s.pause(), true};
    const TaskActionSpec resume{TaskAction::resume, Icon("play"), s.resume(), true};
    switch (task.status()) {
        case TaskStatus::pending:
        case TaskStatus::downloading:
        case TaskStatus::resuming:
        case TaskStatus::preparing:
            out << pause;
            break;
        case TaskStatus::paused:
        case TaskStatus::error:
            out << resume;
            break;
        case TaskStatus::completed:
            // A finished task may still be seeding, so here pause and resume refer to seeding. If
            // neither test holds, the row gets no primary button.
            if (isSeedingOrQueued(task.seedingStatus()))
                out << pause;
            else if (task.isSeedingStopped())
                out << resume;
            break;
        case TaskStatus::canceled:
            break;
    }
    if (task.status() == TaskStatus::completed && !task.fileMissing())
        out << TaskActionSpec{TaskAction::openFile, Icon("externalLink"), s.openFile()};
    out << TaskActionSpec{TaskAction::openFolder, Icon("folderOpen"), s.openFolder()};
    out << TaskActionSpec{TaskAction::more, Icon("ellipsis"), s.moreActions()};
    return out;
}

// The 8 is 4 px of padding at each end, and gaps lie only between buttons: three buttons need 8
// plus three sizes plus two gaps. The max() keeps a count of zero from subtracting a gap.
double actionClusterWidth(int count) {
    return 8 + count * kTaskActionSize + std::max(0, count - 1) * kTaskActionGap;
}

// Primary is tested before hover, so a primary button looks the same with or without the pointer
// on it.
void paintTaskActionButton(QPainter& painter, const QRectF& rect, const TaskActionSpec& spec,
                           bool hovered, const KitContext& k) {
    QColor bg = Qt::transparent;
    if (spec.primary)
        bg = k.colors.accentBackground();
    else if (hovered)
        bg = k.colors.elementHover();
    paintRoundedRect(painter, rect, k.metrics.brSm(), bg);
    spec.icon.paint(painter, rect, 14, spec.primary ? k.colors.accent() : k.colors.textSecondary());
}

void paintActionCluster(QPainter& painter, const QRectF& rect, const QList<TaskActionSpec>& actions,
                        int hovered, bool shadow, const KitContext& k) {
    if (shadow)
        paintShadow(painter, rect, k.metrics.brMd(),
                    KitShadow{k.metrics.shadowSoft(k.colors.shadow()), QPointF(0, 2), 8},
                    painter.worldTransform().m11());
    paintRoundedRect(painter, rect, k.metrics.brMd(), k.colors.surface1(),
                     k.colors.borderDefault());
    // The start offset, the vertical centring and the step per button must stay equal to those in
    // actionClusterHit, or clicks would land on a different button than the one drawn.
    double x = rect.left() + 4;
    const double y = rect.center().y() - kTaskActionSize / 2;
    for (int i = 0; i < actions.size(); ++i) {
        paintTaskActionButton(painter, QRectF(x, y, kTaskActionSize, kTaskActionSize), actions[i],
                              i == hovered, k);
        x += kTaskActionSize + kTaskActionGap;
    }
}

// Returns the index of the button under the point, or -1 outside the cluster and also on its
// padding or the gaps between buttons. The count must be the number of actions that were painted.
int actionClusterHit(const QRectF& rect, int count, const QPointF& point) {
    if (!rect.contains(point))
        return -1;
    const double y = rect.center().y() - kTaskActionSize / 2;
    double x = rect.left() + 4;
    for (int i = 0; i < count; ++i) {
        if (QRectF(x, y, kTaskActionSize, kTaskActionSize).contains(point))
            return i;
        x += kTaskActionSize + kTaskActionGap;
    }
    return -1;
}

// ---- row ----------------------------------------------------------------------------------------

namespace {

constexpr double kBadgeFontPx = 9.5;

QFont nameFont(const QWidget* device) {
    return kitFont(device, 13);
}
QFont badgeFont(const QWidget* device) {
    return kitFont(device, kBadgeFontPx, QFont::DemiBold);
}

// Adds 5 px of padding on each side, plus 12 px for a 9 px icon and the 3 px after it. Text 20 px
// wide with an icon gives 42. Font and letter spacing must match paintBadge, or the text would not
// fit the measured width.
double badgeWidth(const QWidget* device, const QString& text, bool withIcon) {
    QFont f = badgeFont(device);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    return QFontMetricsF(f, device).horizontalAdvance(text) + 10 + (withIcon ? 12 : 0);
}

void paintBadge(QPainter& p, const QRectF& r, const QString& text, const Icon& icon,
                const KitContext& k, const QWidget* device) {
    paintRoundedRect(p, r, 4, k.colors.surface2());
    QFont f = badgeFont(device);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    double x = r.left() + 5;
    if (!icon.isNull()) {
        icon.paint(p, QRectF(x, r.top(), 9, r.height()), 9, k.colors.textMuted());
        x += 12;
    }
    p.setFont(f);
    p.setPen(k.colors.textMuted());
    p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               text);
}

// Draws a bright head with a tail that fades out over 45% of the turn. Value is the fraction of a
// turn; Qt measures conical angles counter-clockwise, so the minus sign moves the head clockwise.
// At 0.25 the angle is -90 degrees, which takes the head from three o'clock to six o'clock.
void paintPluginRing(QPainter& p, const QRectF& tile, double radius, const QColor& color,
                     double value) {
    // The inset is half the 1.5 px pen width, which keeps the whole stroke inside the tile. The
    // corner radius below shrinks by the same amount and is held at zero or more.
    const QRectF r = tile.adjusted(0.75, 0.75, -0.75, -0.75);
    QConicalGradient g(r.center(), -value * 360.0);
    QColor clear = color;
    clear.setAlpha(0);
    g.setColorAt(0, color);
    g.setColorAt(0.45, clear);
    g.setColorAt(1.0, clear);
    QPen pen(QBrush(g), 1.5);
    pen.setCapStyle(Qt::RoundCap);
    p.save();
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, std::max(0.0, radius - 0.75), std::max(0.0, radius - 0.75));
    p.restore();
}

}  // namespace

// Content starts 16 px from the row's left edge in both cases: either as plain inset, or as a 3 px
// marker plus 13 px of space. Selecting a row therefore does not shift its content.
RowFrame layoutRowFrame(const QRectF& row, bool marker, bool compact) {
    RowFrame f;
    const double padTop = compact ? 4 : 8;
    // Compact rows have 2 px more padding below than above, which moves the centre line up by 1
    // px. In a 40 px row the inner area runs from 4 to 34, with cy at 19.
    const double padBottom = compact ? 6 : 8;
    f.inner = QRectF(row.left() + (marker ? 0 : 16), row.top() + padTop,
                     row.width() - (marker ? 0 : 16) - 16, row.height() - padTop - padBottom);
    f.cy = f.inner.center().y();
    f.x = f.inner.left();
    if (marker) {
        const double h = compact ? 20 : 28;
        f.markerRect = QRectF(f.x, f.cy - h / 2, 3, h);
        f.x += 3 + 13;
    }
    return f;
}

void paintRowFrame(QPainter& p, const QRectF& row, bool selected, bool hovered,
                   const std::optional<QRectF>& markerRect, const KitContext& k) {
    // Selection takes precedence, so hovering a selected row does not change its background.
    if (selected)
        p.fillRect(row, k.colors.elementSelected());
    else if (hovered)
        p.fillRect(row, k.colors.elementHover());
    // Drawn after the background fill, which would otherwise cover the divider.
    p.fillRect(QRectF(row.left(), row.bottom() - 1, row.width(), 1), k.colors.borderDefault());
    if (markerRect)
        paintRoundedRect(p, *markerRect, k.metrics.brProgress(), k.colors.accent());
}

// Works inwards from both sides: x advances past marker, checkbox, boost badge and icon, while
// right retreats past the columns. The name gets the width left between them. The device supplies
// the font metrics, so it should be the widget that paints the row.
TaskRowLayout layoutTaskRow(const QRectF& row, const TaskRowState& st, const S& s,
                            const QWidget* device) {
    TaskRowLayout l;
    const bool compact = st.density == ViewDensity::compact;
    // A check mark counts only in manage mode. paintTaskRow repeats this condition for the
    // background, so the two must change together.
    l.marker = st.isSelected || (st.manageMode && st.isChecked);
    const RowFrame frame = layoutRowFrame(row, l.marker, compact);
    const QRectF& inner = frame.inner;
    const double cy = frame.cy;
    double x = frame.x;
    if (frame.markerRect)
        l.markerRect = *frame.markerRect;
    if (st.manageMode) {
        l.checkRect = QRectF(x, cy - 10, 20, 20);
        x += 20 + 10;
    }
    // Columns from the right.
    double right = inner.right();
    // Walking backwards puts the last column against the right edge, and prepending keeps the
    // cells in the order of st.columns. With inner.right() at 500 and widths 80 and 100, the
    // second cell starts at 400, the first at 320, and text must end by 320.
    for (auto it = st.columns.rbegin(); it != st.columns.rend(); ++it) {
        const double w = taskColumnDef(*it).width;
        l.cells.prepend({*it, QRectF(right - w, row.top(), w, row.height())});
        right -= w;
    }
    if (st.isBoosted) {
        l.boostRect = QRectF(x, cy - 9, 18, 18);
        x += 18 + 6;
    }
    const double icon = compact ? 24 : 34;
    l.iconRect = QRectF(x, cy - icon / 2, icon, icon);
    x += icon + 12;
    // Columns wider than the free space would make this negative, so the text width stops at zero.
    const double textW = std::max(0.0, right - x);
    const QFontMetricsF nameFm(nameFont(device), device);
    const double nameH = nameFm.height();
    // Compact rows have no subtitle, so subtitleRect keeps its default and paintTaskRow skips it
    // under the same condition.
    if (compact) {
        l.nameRect = QRectF(x, cy - nameH / 2, textW, nameH);
    } else {
        // Name, 2 px gap and subtitle are centred as one block.
        const double subH = QFontMetricsF(kitFont(device, 11), device).height();
        const double top = cy - (nameH + 2 + subH) / 2;
        l.nameRect = QRectF(x, top, textW, nameH);
        l.subtitleRect = QRectF(x, top + nameH + 2, textW, subH);
    }
    // The cluster takes no space from the name or columns; it lies over the right end of the row.
    // When this branch is skipped clusterRect stays unset, which tells paintTaskRow to draw no
    // buttons.
    if (st.hovered && !st.manageMode) {
        l.actions = taskHoverActions(st.task, s);
        const double w = actionClusterWidth(int(l.actions.size()));
        l.clusterRect = QRectF(inner.right() - w, row.center().y() - (kTaskActionSize + 8) / 2, w,
                               kTaskActionSize + 8);
    }
    return l;
}

// The layout must come from layoutTaskRow with the same row, state and device, because both are
// read side by side here. Drawing order matters: the frame goes first as background and the hover
// cluster last.
void paintTaskRow(QPainter& p, const QRectF& row, const TaskRowState& st, const TaskRowLayout& l,
                  const KitContext& k, const S& s, const QWidget* device) {
    const DownloadTask& t = st.task;
    const bool compact = st.density == ViewDensity::compact;
    paintRowFrame(p, row, st.isSelected || (st.manageMode && st.isChecked), st.hovered,
                  l.marker ? std::optional<QRectF>(l.markerRect) : std::nullopt, k);
    if (l.checkRect)
        Icon(st.isChecked ? "squareCheck" : "square")
            .paint(p, *l.checkRect, 16, st.isChecked ? k.colors.accent() : k.colors.textMuted());
    if (l.boostRect) {
        paintRoundedRect(p, *l.boostRect, k.metrics.brSm(), status_colors::amber);
        Icon("zap").paint(p, *l.boostRect, 11, Qt::white);
    }
    const double tileRadius = compact ? k.metrics.brSm() : k.metrics.brMd();
    paintFileTypeIconTile(p, l.iconRect, t.fileExtension(), tileRadius, k.colors);
    if (t.status() == TaskStatus::completed && st.isPluginProcessing)
        paintPluginRing(p, l.iconRect, tileRadius, k.colors.accent(), st.pluginSweep);

    // Name, then badges right after it.
    const QFont nf = nameFont(device);
    const QFontMetricsF fm(nf, device);
    QList<std::pair<QString, Icon>> badges;
    if (st.showProtocolBadges)
        badges.append({taskProtocolBadge(t).toUpper(), Icon()});
    if (st.devices) {
        if (auto device_ = taskDeviceBadge(t, s, *st.devices))
            badges.append({device_->label, device_->icon});
    }
    // Badge widths are summed before the name is drawn, each with the 6 px gap in front of it,
    // because the name has to give way to them.
    double badgesW = 0;
    for (const auto& [text, icon] : badges)
        badgesW += 6 + badgeWidth(device, text, !icon.isNull());
    // The name takes its natural width or what the badges leave. With a 200 px nameRect and 60 px
    // of badges it gets at most 140 px and is elided beyond that; if the badges alone exceed the
    // rectangle it gets none.
    const double nameW =
        std::min(fm.horizontalAdvance(t.fileName()), std::max(0.0, l.nameRect.width() - badgesW));
    // The extra half pixel leaves room for rounding, so a name that just fits is not elided.
    drawElidedText(p, QRectF(l.nameRect.left(), l.nameRect.top(), nameW + 0.5, l.nameRect.height()),
                   t.fileName(), nf, k.colors.textPrimary());
    double bx = l.nameRect.left() + nameW;
    const double badgeH = kBadgeFontPx * 1.25 + 2;
    for (const auto& [text, icon] : badges) {
        bx += 6;
        const double w = badgeWidth(device, text, !icon.isNull());
        // The first badge that does not fit ends the loop, so those after it are dropped too, even
        // if narrower.
        if (bx + w > l.nameRect.right() + 0.5)
            break;
        paintBadge(p, QRectF(bx, l.nameRect.center().y() - badgeH / 2, w, badgeH), text, icon, k,
                   device);
        bx += w;
    }
    if (!compact)
        drawElidedText(p, l.subtitleRect, taskRowSubtitle(t, st.showProtocolBadges),
                       kitFont(device, 11), k.colors.textMuted());

    // Cells and the progress track receive this because they are drawn on top of the selection
    // background.
    const bool onSelection = st.isSelected || (st.manageMode && st.isChecked);
    const TaskCellContext cells{k, s, device, onSelection};
    for (const auto& [id, rect] : l.cells)
        taskColumnDef(id).cell(p, rect, t, cells);

    if (compact) {
        // The progress edge along the bottom.
        const QRectF edge(row.left(), row.bottom() - 2, row.width(), 2);
        // The track covers the 1 px divider already painted by paintRowFrame.
        p.fillRect(edge, progressTrackColor(k.colors, onSelection));
        const QColor c = taskStatusColor(t.status(), k.colors, t.fileMissing());
        // Pending is not counted as running, so a waiting task of unknown size gets the plain bar
        // instead of the moving segment.
        const bool running = t.status() == TaskStatus::downloading ||
                             t.status() == TaskStatus::preparing ||
                             t.status() == TaskStatus::resuming;
        // A known size, or a task that is not running, gives a bar proportional to progress. The
        // clamp keeps values outside 0 to 1 from drawing beyond the row.
        if (t.totalBytes() > 0 || !running) {
            p.fillRect(QRectF(edge.left(), edge.top(),
                              edge.width() * std::clamp(t.progress(), 0.0, 1.0), 2),
                       c);
        } else {
            // With no known size, a segment of 30% slides along the edge. At a width of 400 it is
            // 120 px wide, and an indeterminate value of 0.5 puts its left end at 140; 0 and 1
            // touch the two ends.
            const double w = edge.width() * 0.3;
            paintRoundedRect(
                p, QRectF(edge.left() + (edge.width() - w) * st.indeterminate, edge.top(), w, 2),
                k.metrics.brProgress(), c);
        }
    }
    if (l.clusterRect)
        paintActionCluster(p, *l.clusterRect, l.actions, st.hoveredAction, true, k);
}

// ---- context menu -------------------------------------------------------------------------------

TaskMenuFacts::PathKind probeTaskPath(const DownloadTask& task) {
    // Unfinished or missing downloads return before the disk is touched.
    if (task.status() != TaskStatus::completed || task.fileMissing())
        return TaskMenuFacts::PathKind::none;
    const QFileInfo info(task.filePath());
    // The task's own missing flag may not reflect the current disk state, so existence is checked
    // again here.
    if (!info.exists())
        return TaskMenuFacts::PathKind::none;
    return info.isDir() ? TaskMenuFacts::PathKind::folder : TaskMenuFacts::PathKind::file;
}

// Builds the menu from its arguments alone, with no disk or controller access of its own.
// dividerAfter holds the index of the last entry of a group, so each divider must be recorded
// right after its group is filled.
TaskMenuModel buildTaskContextMenu(const DownloadTask& t, const S& s, const TaskMenuFacts& facts) {
    TaskMenuModel m;
    using A = TaskMenuAction;
    const TaskStatus st = t.status();
    const bool completed = st == TaskStatus::completed;
    const bool active = isActiveOrQueued(st);
    // Group 1: the state item, plugin failure, boost, threads.
    if (active || (completed && isSeedingOrQueued(t.seedingStatus())))
        m.entries.append({A::pause, Icon("pause"), s.pause()});
    else if (st == TaskStatus::paused || st == TaskStatus::error)
        m.entries.append({A::resume, Icon("play"), s.resume()});
    else if (completed && t.isSeedingStopped())
        m.entries.append({A::seedingResume, Icon("play"), s.seedingResume()});
    // Recognised purely by the start of the message text, so that prefix must stay in step with
    // whatever produces plugin errors. The entry comes in addition to resume.
    if (st == TaskStatus::error && t.errorMessage().startsWith(QStringLiteral("[插件]")))
        m.entries.append({A::ignorePluginRetry, Icon("puzzle"), s.taskIgnorePluginRetry()});
    if (!completed) {
        if (facts.isBoosted)
            m.entries.append({A::boost, Icon("zapOff"), s.cancelBoost()});
        else
            m.entries.append({A::boost, Icon("zap"), s.boostDownload(), status_colors::amber});
        const QString protocol = t.protocolLabel();
        if (protocol == QLatin1String("HTTP") || protocol == QLatin1String("FTP"))
            m.entries.append({A::editThreads, Icon("gitBranch"), s.editThreads()});
    }
    // A completed task that is not seeding has no entries yet, and the index would be -1. Later
    // groups need no such test, since openFolder and copyUrl are added unconditionally. For a
    // paused HTTP task this group holds resume, boost and editThreads, so the divider follows
    // index 2.
    if (!m.entries.isEmpty())
        m.dividerAfter.insert(int(m.entries.size()) - 1);
    // Group 2: files and the task itself.
    if (completed && !t.fileMissing())
        m.entries.append({A::openFile, Icon("externalLink"), s.openFile()});
    m.entries.append({A::openFolder, Icon("folderOpen"), s.openFolder()});
    const bool bt = t.protocolLabel() == QLatin1String("BT");
    // Renaming is blocked only while downloading or preparing, whereas redownload below requires
    // that the task is not active or queued at all. BT tasks get neither.
    if (!bt && st != TaskStatus::downloading && st != TaskStatus::preparing)
        m.entries.append({A::rename, Icon("pencil"), s.renameTask()});
    if (!bt && !active)
        m.entries.append({A::redownload, Icon("rotateCw"), s.redownloadTask()});
    m.dividerAfter.insert(int(m.entries.size()) - 1);
    // Group 3: copies and the queue.
    if (facts.pathKind != TaskMenuFacts::PathKind::none)
        m.entries.append({A::copyPath, Icon("clipboardCopy"),
                          facts.pathKind == TaskMenuFacts::PathKind::folder ? s.copyFolderAction()
                                                                            : s.copyFileAction()});
    m.entries.append({A::copyUrl, Icon("link"), s.copyUrl()});
    if (facts.canMoveToQueue)
        m.entries.append({A::moveToQueue, Icon("listEnd"), s.moveToQueueAction()});
    m.dividerAfter.insert(int(m.entries.size()) - 1);
    // Group 4: deleting.
    m.entries.append({A::deleteTask, Icon("trash"), s.deleteTask()});
    m.entries.append(
        {A::deleteTaskAndFile, Icon("trash2"), s.deleteTaskAndFile(), status_colors::red});
    return m;
}

// Does nothing without a context widget, which supplies locale, colours and the menu's anchor.
void showTaskContextMenu(QWidget* context, const QPoint& globalPosition, bool isBoosted,
                         const TaskMenuCallbacks& cb, const DownloadTask& task) {
    if (!context)
        return;
    const S s = LocaleScope::of(context);
    const KitContext k = KitContext::of(context);
    DownloadController* controller = DownloadController::globalInstance();
    TaskMenuFacts facts;
    facts.isBoosted = isBoosted;
    // Moving needs a controller, at least one queue and a callback; otherwise the entry is left
    // out.
    facts.canMoveToQueue = controller && !controller->queues().isEmpty() && bool(cb.onMoveToQueue);
    facts.pathKind = probeTaskPath(task);
    const TaskMenuModel model = buildTaskContextMenu(task, s, facts);
    // The handlers run after the user picks an entry, when the widget may already be gone.
    // QPointer then reads as null instead of dangling. For the same reason the handlers hold
    // copies of the task data and callbacks, not references.
    QPointer<QWidget> ctx(context);
    const QString path = task.filePath();
    QList<ContextMenuItem> items;
    for (const TaskMenuEntry& e : model.entries) {
        std::function<void()> run;
        switch (e.action) {
            case TaskMenuAction::pause:
                run = cb.onPause;
                break;
            // Both entries use the same callback, so the receiver must tell a paused download from
            // stopped seeding by the task's state.
            case TaskMenuAction::resume:
            case TaskMenuAction::seedingResume:
                run = cb.onResume;
                break;
            case TaskMenuAction::ignorePluginRetry:
                run = [ctx, id = task.id()] { showIgnorePluginRetryDialog(ctx, id); };
                break;
            case TaskMenuAction::boost:
                run = cb.onBoost;
                break;
            case TaskMenuAction::editThreads:
                run = cb.onEditThreads;
                break;
            case TaskMenuAction::openFile:
                run = [path] { openFile(path); };
                break;
            case TaskMenuAction::openFolder:
                run = [folder = task.revealFolderPath()] { openFolder(folder); };
                break;
            case TaskMenuAction::rename:
                run = [ctx, task] { showRenameTaskDialog(ctx, task); };
                break;
            case TaskMenuAction::redownload:
                // The controller is looked up again on click instead of being captured, so a
                // controller that has gone by then is simply skipped.
                run = [id = task.id()] {
                    if (DownloadController* c = DownloadController::globalInstance())
                        c->redownloadTask(id);
                };
                break;
            case TaskMenuAction::copyPath:
                run = [ctx, path] { copyPathWithToast(ctx, path); };
                break;
            case TaskMenuAction::copyUrl:
                run = [ctx, url = task.shareUrl()] { copyTextWithToast(ctx, url); };
                break;
            case TaskMenuAction::moveToQueue:
                run = cb.onMoveToQueue;
                break;
            case TaskMenuAction::deleteTask:
            case TaskMenuAction::deleteTaskAndFile: {
                const bool files = e.action == TaskMenuAction::deleteTaskAndFile;
                // Both delete entries open the same confirmation, and files tells them apart. The
                // callback runs only from the function handed to the dialog, and is tested first
                // because calling an empty std::function throws.
                run = [ctx, files, onDelete = cb.onDelete, task] {
                    showDeleteConfirmDialog(
                        ctx, files,
                        [onDelete, files] {
                            if (onDelete)
                                onDelete(files);
                        },
                        task);
                };
                break;
            }
        }
        // Exactly one item is added per model entry, which keeps the indices in dividerAfter valid
        // for the finished list.
        items.append({e.icon, e.label, e.color.value_or(k.colors.textPrimary()), run});
    }
    showContextMenu(context, globalPosition, items, model.dividerAfter);
}

// ---- clipboard ----------------------------------------------------------------------------------

QString copyPathErrorText(const S& s, const QString& code) {
    // Codes not listed here fall through to the general failure text.
    if (code == QLatin1String("not_found"))
        return s.copyFileErrNotFound();
    if (code == QLatin1String("no_tool"))
        return s.copyFileErrNoTool();
    if (code == QLatin1String("unsupported"))
        return s.copyFileErrUnsupported();
    return s.copyFileFailed();
}

// Without a context nothing is copied, unlike copyTextWithToast.
void copyPathWithToast(QWidget* context, const QString& path) {
    if (!context)
        return;
    // Toast state and strings are fetched now, so the completion callback does not need the
    // context widget. If the toast host is gone by then, the result is dropped silently.
    QPointer<VelmSonnerState> toasts(VelmSonner::find(context));
    const S s = LocaleScope::of(context);
    copyPathToClipboard(path, [toasts, s](const CopyPathOutcome& outcome) {
        QString text;
        // A missing result must be ruled out before its fields are read; it gives the general
        // failure text.
        if (!outcome.result)
            text = s.copyFileFailed();
        else if (outcome.result->success)
            text = outcome.result->isDir ? s.folderCopiedToClipboard() : s.fileCopiedToClipboard();
        else
            text = copyPathErrorText(s, outcome.result->error);
        if (toasts)
            toasts->show({text, {}, ToastVariant::primary, 2000});
    });
}

// The text reaches the clipboard even when context is null; only the toast depends on it. The
// message is the one for URLs, so this helper suits links.
void copyTextWithToast(QWidget* context, const QString& text) {
    QApplication::clipboard()->setText(text);
    if (auto* toasts = context ? VelmSonner::find(context) : nullptr)
        toasts->show({LocaleScope::of(context).urlCopied(), {}, ToastVariant::primary, 2000});
}

}  // namespace velmora
