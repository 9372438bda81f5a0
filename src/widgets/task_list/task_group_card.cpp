/*
 * Lays out and paints the forms a task group takes in the list: the group row, its member and
 * folder rows, and the grid card, plus the group's context menu and delete confirmation. Group and
 * member rows are laid out first and painted from the resulting rectangles, so both steps need the
 * same state; the folder row and the card place their parts while painting. The counts line,
 * sparkline, sum bar and icon are shared helpers that take their data from the group's members or
 * its totals. Menu entries are built as plain data and then bound to the caller's callbacks, with
 * both delete entries going through the confirmation dialog.
 */
#include "widgets/task_list/task_group_card.h"

#include "i18n/locale_scope.h"
#include "widgets/common/context_menu.h"
#include "widgets/common/file_type_icon.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_style.h"
#include "widgets/task_list/task_columns.h"
#include "widgets/task_list/task_list_geometry.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace velmora {

namespace {

// Wraps the members as list rows, so that the counting and sparkline code written for ListEntity
// works for a group too. The order of the members is kept.
QList<ListEntity> memberRows(const GroupEntity& group) {
    QList<ListEntity> rows;
    rows.reserve(group.members.size());
    for (const TaskEntity& m : group.members)
        rows.append(ListEntity(m));
    return rows;
}

QString percentText(double progress, int decimals) {
    return QString::number(std::clamp(progress, 0.0, 1.0) * 100, 'f', decimals) + QLatin1Char('%');
}

void paintChevron(QPainter& p, const QRectF& rect, double px, double turn, const QColor& color) {
    // "chevronRight" turned by `turn` quarter turns clockwise.
    p.save();
    // The origin is moved to the centre first, so that the rotation turns the icon in place
    // instead of swinging it around the painter's origin. The icon box is then given around (0,
    // 0).
    p.translate(rect.center());
    p.rotate(90.0 * turn);
    Icon("chevronRight").paint(p, QRectF(-px, -px, 2 * px, 2 * px), px, color);
    p.restore();
}

// Paints the counts line parts left to right; returns the failed part's rectangle.
std::optional<QRectF> paintCountsLine(QPainter& p, const QRectF& rect,
                                      const QList<CountsPart>& parts, double px,
                                      const QWidget* device, const QColor& separator) {
    // x runs along the line by the measured width of each separator and part. layoutGroupRow
    // repeats this walk to find the failed part, so a change of font, weight or separator here has
    // to be made there as well.
    std::optional<QRectF> failed;
    double x = rect.left();
    const QString sep = QStringLiteral(" · ");
    for (int i = 0; i < parts.size() && x < rect.right(); ++i) {
        if (i > 0) {
            const QFont f = kitFont(device, px);
            const double w = textWidth(f, sep);
            drawElidedText(p, QRectF(x, rect.top(), rect.right() - x, rect.height()), sep, f,
                           separator);
            x += w;
        }
        const QFont f = kitFont(device, px, parts[i].weight);
        // The last part that still fits in places is narrowed to the room left and gets an
        // ellipsis; the loop then ends because x has reached the right edge.
        const double w = std::min(textWidth(f, parts[i].text), rect.right() - x);
        if (w <= 0)
            break;
        // The extra half pixel keeps a text that fits exactly from being elided through rounding.
        drawElidedText(p, QRectF(x, rect.top(), w + 0.5, rect.height()), parts[i].text, f,
                       parts[i].color);
        if (parts[i].failed)
            failed = QRectF(x, rect.top(), w, rect.height());
        x += w;
    }
    return failed;
}

// Counts at most 24 bars with gaps of 2 between them, and no gap after the last. Ten members with
// bars of 5 need 10 * 5 + 9 * 2 = 68, and 24 or more need 166. An empty group gives 0, where the
// formula alone would give -2.
double sparklineWidth(const GroupEntity& group, double barWidth) {
    const qsizetype n = std::min<qsizetype>(24, group.members.size());
    return n == 0 ? 0 : n * barWidth + (n - 1) * 2;
}

}  // namespace

// ---- summaries ----------------------------------------------------------------------------------

void paintSparkline(QPainter& p, const QRectF& rect, const GroupEntity& group, double barWidth,
                    const KitContext& k) {
    // Bars stand on the bottom edge of the rectangle and advance by barWidth + 2.
    // sparklineTooltipAt finds the bar under the pointer with the same sampling and the same step,
    // so the two must change together.
    const QList<ListEntity> bars = sampleSparkline(memberRows(group));
    double x = rect.left();
    for (const ListEntity& row : bars) {
        const double h = sparklineBarHeight(row, rect.height());
        paintRoundedRect(p, QRectF(x, rect.bottom() - h, barWidth, h), 1.5,
                         sparklineColor(row.statusBucket(), k));
        x += barWidth + 2;
    }
}

// Preparing and resuming rows count as downloading. The total is taken from the list itself, so it
// can be larger than the sum of the separate counts.
GroupMemberCounts GroupMemberCounts::of(const QList<ListEntity>& rows) {
    GroupMemberCounts c;
    c.total = int(rows.size());
    for (const ListEntity& row : rows) {
        switch (row.statusBucket()) {
            case TaskStatus::pending:
                ++c.pending;
                break;
            case TaskStatus::downloading:
            case TaskStatus::preparing:
            case TaskStatus::resuming:
                ++c.downloading;
                break;
            case TaskStatus::paused:
                ++c.paused;
                break;
            case TaskStatus::completed:
                ++c.done;
                break;
            case TaskStatus::error:
                ++c.failed;
                break;
            // A canceled row is part of the total only. With four completed rows and one canceled,
            // the counts line ends at 4 of 5.
            case TaskStatus::canceled:
                break;
        }
    }
    return c;
}

GroupMemberCounts GroupMemberCounts::of(const GroupEntity& group) {
    return of(memberRows(group));
}

// Minutes are cut to whole ones and hours keep one decimal: 45 stays in seconds, 90 gives 1 minute
// and 5400 gives "1.5" hours. Zero, negative values and a full day or more give the dash.
QString formatEta(const S& s, qint64 seconds) {
    if (seconds <= 0 || seconds >= 86400)
        return QStringLiteral("—");
    if (seconds < 60)
        return s.etaSeconds(seconds);
    if (seconds < 3600)
        return s.etaMinutes(seconds / 60);
    return s.etaHours(QString::number(double(seconds) / 3600.0, 'f', 1));
}

// Estimates from sums over the whole group: the bytes still to come divided by the combined speed
// of the members. With 3000 bytes in total, 1000 downloaded and a speed of 100, 20 seconds remain.
// There is no line when nothing is moving, nothing remains or the estimate exceeds a day.
std::optional<QString> groupEtaLine(const S& s, const GroupEntity& group) {
    qint64 speed = 0;
    qint64 total = 0;
    for (const TaskEntity& m : group.members) {
        speed += m.task.speed();
        total += m.task.totalBytes();
    }
    // This also keeps the division below from having a zero divisor.
    if (speed <= 0)
        return std::nullopt;
    const qint64 remaining = total - group.downloadedBytes();
    if (remaining <= 0)
        return std::nullopt;
    const double seconds = double(remaining) / double(speed);
    if (seconds > 86400)
        return std::nullopt;
    return s.groupEtaRemaining(formatEta(s, qint64(seconds)));
}

// One failed member is enough, whatever the others are doing. This can differ from the group's own
// statusBucket, which is what the red stripe of the card goes by. An empty group gives false.
bool groupHasFailed(const GroupEntity& group) {
    for (const TaskEntity& m : group.members) {
        if (m.task.status() == TaskStatus::error)
            return true;
    }
    return false;
}

// Decides between pause and resume in both the hover actions and the context menu, so the two
// offer the same direction. One active or queued member is enough for pause.
bool groupHasActiveOrQueued(const GroupEntity& group) {
    for (const TaskEntity& m : group.members) {
        if (isActiveOrQueued(m.task.status()))
            return true;
    }
    return false;
}

// The badge hangs 5 px over the right and bottom edges of the square. Callers therefore reserve
// size + 6 in both directions, as the 40 px block for the 34 px icon in the card does.
void paintGroupIcon(QPainter& p, const QPointF& topLeft, int count, double size,
                    const KitContext& k, const QWidget* device) {
    const QRectF square(topLeft, QSizeF(size, size));
    paintRoundedRect(p, square, k.metrics.brCard(), k.colors.accentBackground());
    Icon("layers").paint(p, square, 0.44 * size, k.colors.accent());
    const double minSide = size < 30 ? 15 : 17;
    const QFont f = kitFont(device, 9.5, QFont::DemiBold);
    const QString text = QString::number(count);
    // The badge is at least as wide as it is high, so one digit does not make it narrower than its
    // height. Longer numbers widen it to the left, because its right edge is fixed.
    const double w = std::max(minSide, textWidth(f, text) + 6 + 4);
    const QRectF badge(square.right() + 5 - w, square.bottom() + 5 - minSide, w, minSide);
    paintRoundedRect(p, badge, k.metrics.brPill(), k.colors.accent(), k.colors.surface1(), 2);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, text);
}

// The bar is green only when the group as a whole counts as completed; otherwise the fill has the
// accent colour, also for failed or paused groups. At zero progress just the track is drawn.
void paintGroupSumBar(QPainter& p, const QRectF& rect, const GroupEntity& group,
                      const KitContext& k, bool onSelection) {
    const double r = rect.height() / 2;
    paintRoundedRect(p, rect, r, progressTrackColor(k.colors, onSelection));
    const double fraction = std::clamp(group.progress(), 0.0, 1.0);
    if (fraction <= 0)
        return;
    const QColor fill =
        group.statusBucket() == TaskStatus::completed ? status_colors::green : k.colors.accent();
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(rect, r, r);
    // The fill is a plain rectangle cut by the rounded track, so even a very short fill follows
    // the round left end. Intersecting keeps a clip the caller has already set, and restore brings
    // that one back.
    p.setClipPath(clip, Qt::IntersectClip);
    p.fillRect(QRectF(rect.left(), rect.top(), rect.width() * fraction, rect.height()), fill);
    p.restore();
}

// Small progress is raised to 14 percent so that a member that has not started still shows a bar:
// at height 18 that is 2.52 px. Failed members get at least 6 px so that their red can be seen.
double sparklineBarHeight(const ListEntity& row, double height) {
    double progress = 0;
    if (const DownloadTask* t = row.task())
        progress = t->progress();
    else if (const GroupEntity* g = row.asGroup())
        progress = g->totalBytes() > 0 ? double(g->downloadedBytes()) / g->totalBytes() : 0;
    const double p = std::max(0.14, std::clamp(progress, 0.0, 1.0));
    double h = p * height;
    if (row.statusBucket() == TaskStatus::error)
        h = std::max(h, 6.0);
    // The clamp needs a height of at least 2, since its lower bound must not exceed the upper one.
    // At height 14 the 14 percent floor gives 1.96 and is raised to 2 here.
    return std::clamp(h, 2.0, height);
}

// Pending bars use the faint surface colour, so queued members recede behind those that have
// started, while the active states share the accent. The return after the switch serves a value
// outside the listed states.
QColor sparklineColor(TaskStatus status, const KitContext& k) {
    switch (status) {
        case TaskStatus::completed:
            return status_colors::green;
        case TaskStatus::error:
            return status_colors::red;
        case TaskStatus::paused:
            return status_colors::amber;
        case TaskStatus::pending:
            return k.colors.surface3();
        case TaskStatus::downloading:
        case TaskStatus::preparing:
        case TaskStatus::resuming:
            return k.colors.accent();
        case TaskStatus::canceled:
            return k.colors.textMuted();
    }
    return k.colors.textMuted();
}

// Maps a horizontal position to a sampled member; the vertical position is left to the caller.
// With left 100 and bars of 5 the step is 7: x = 109 lies 2 px into bar 1, while x = 113 lies 6 px
// past that bar's start, in the gap, and gives none.
std::optional<QString> sparklineTooltipAt(const GroupEntity& group, double left, double barWidth,
                                          double x) {
    const QList<TaskEntity> bars = sampleSparkline(group.members);
    // Has to come before the division: the cast to int rounds toward zero, so a position just left
    // of the bars would otherwise be taken for bar 0.
    if (x < left)
        return std::nullopt;
    const int index = int((x - left) / (barWidth + 2));
    if (index >= bars.size() || x - left - index * (barWidth + 2) > barWidth)
        return std::nullopt;
    const DownloadTask& t = bars[index].task;
    return t.fileName() + QStringLiteral(" · ") +
           QString::number(qRound(std::clamp(t.progress(), 0.0, 1.0) * 100)) + QLatin1Char('%');
}

// The item count and the done-of-total part are present for every group, while the separate counts
// appear only above zero. The order here is the order on screen, and what stands last is the first
// to be lost when the line runs out of room.
QList<CountsPart> groupCountsParts(const S& s, const GroupMemberCounts& c,
                                   const std::optional<QString>& etaLine, const KitContext& k) {
    const QColor muted = k.colors.textMuted();
    QList<CountsPart> parts;
    parts.append({s.groupItemsCount(c.total), muted});
    if (c.done > 0)
        parts.append({s.groupDoneCount(c.done), muted});
    if (c.downloading > 0)
        parts.append({s.groupDownloadingCount(c.downloading), k.colors.accent()});
    if (c.pending > 0)
        parts.append({s.groupPendingCount(c.pending), muted});
    if (c.paused > 0)
        parts.append({s.groupPausedCount(c.paused), muted});
    // The weight and the flag travel with the part: paintCountsLine measures with the weight, and
    // layoutGroupRow looks for the flag to place the jump target.
    if (c.failed > 0)
        parts.append({s.groupFailedCount(c.failed), status_colors::red, 500, true});
    parts.append({s.groupDoneOfTotal(c.done, c.total), muted});
    if (etaLine)
        parts.append({*etaLine, muted});
    return parts;
}

// ---- group row ----------------------------------------------------------------------------------

QList<TaskActionSpec> groupHoverActions(const GroupEntity& group, const S& s) {
    // There are three actions in a fixed order, and hoveredAction is an index into this list. Only
    // the first one changes with the members, so the positions of the others hold.
    QList<TaskActionSpec> out;
    if (groupHasActiveOrQueued(group))
        out.append({TaskAction::pause, Icon("pause"), QString(), true});
    else
        out.append({TaskAction::resume, Icon("play"), QString(), true});
    out.append({TaskAction::openFolder, Icon("folderOpen"), QString()});
    out.append({TaskAction::more, Icon("ellipsis"), QString()});
    Q_UNUSED(s);
    return out;
}

// Fixed parts are taken from both ends, and the name block gets what lies between. The entity
// pointer must be set. With the inner right edge at 800, comfortable density and ten members,
// speed starts at 720, progress at 676 and the 68 px sparkline at 594, so the name block ends at
// 586.
GroupRowLayout layoutGroupRow(const QRectF& row, const GroupRowState& st, const S& s,
                              const KitContext& k, const QWidget* device) {
    GroupRowLayout l;
    const bool compact = st.density == ViewDensity::compact;
    const GroupEntity& g = *st.entity;
    l.marker = st.isSelected;
    const RowFrame frame = layoutRowFrame(row, l.marker, compact);
    const QRectF& inner = frame.inner;
    const double cy = frame.cy;
    double x = frame.x;
    if (frame.markerRect)
        l.markerRect = *frame.markerRect;
    l.iconSize = compact ? 26 : 34;
    const double start = x;
    l.chevronRect = QRectF(x, cy - 10, 21, 20);
    x += 21;
    l.iconTopLeft = QPointF(x, cy - (l.iconSize + 6) / 2);
    x += l.iconSize + 6;
    // Spans the chevron and the icon over the full row height, 21 + 34 + 6 = 61 px wide in
    // comfortable density, so the area is larger than the glyphs drawn in it.
    l.expandArea = QRectF(start, row.top(), x - start, row.height());
    x += 12;
    // From the right: speed, progress, sparkline.
    double right = inner.right();
    l.speedRect = QRectF(right - 80, row.top(), 80, row.height());
    right -= 80;
    l.progressRect = QRectF(right - 44, row.top(), 44, row.height());
    right -= 44 + 14;
    const double sparkH = compact ? 14 : 18;
    const double sparkW = sparklineWidth(g, compact ? 4 : 5);
    l.sparkRect = QRectF(right - sparkW, cy - sparkH / 2, sparkW, sparkH);
    right -= sparkW + 8;
    const double mainW = std::max(0.0, right - x);
    const double countsPx = compact ? 10.5 : 11;
    const double countsH = countsPx * 1.2;
    if (compact) {
        // In compact density the name and the counts share one line at two to three, with 8 px
        // between them: a width of 408 gives 160 and 240.
        const double nameW = (mainW - 8) * 2 / 5;
        const double h = 12.5 * 1.25;
        l.nameRect = QRectF(x, cy - h / 2, nameW, h);
        l.countsRect = QRectF(x + nameW + 8, cy - countsH / 2, mainW - nameW - 8, countsH);
    } else {
        const double nameH = 13 * 1.2;
        // Name, counts and sum bar are centred as one block, 15.6 + 2 + 13.2 + 4 + 3 = 37.8 px
        // high.
        const double total = nameH + 2 + countsH + 4 + 3;
        const double top = cy - total / 2;
        const QFont bf = kitFont(device, 9.5, QFont::DemiBold);
        const double badgeW = textWidth(bf, s.groupPluginBadge()) + 10;
        // The name takes its natural width so that the badge follows directly after it. A long
        // name is limited to what remains beside the badge, which keeps its full width.
        const double nameW = std::min(textWidth(kitFont(device, 13, QFont::Medium), st.displayName),
                                      std::max(0.0, mainW - 6 - badgeW));
        l.nameRect = QRectF(x, top, nameW + 0.5, nameH);
        l.badgeRect = QRectF(x + nameW + 6, top + (nameH - 13) / 2, badgeW, 13);
        l.countsRect = QRectF(x, top + nameH + 2, mainW, countsH);
        l.sumBarRect = QRectF(x, top + nameH + 2 + countsH + 4, std::min(420.0, mainW), 3);
    }
    // The cluster lies over the columns at the right instead of pushing them aside, so nothing
    // else in the row moves on hover. paintGroupRow draws it last for that reason.
    if (st.hovered) {
        l.actions = groupHoverActions(g, s);
        const double w = actionClusterWidth(int(l.actions.size()));
        l.clusterRect = QRectF(inner.right() - w, row.center().y() - (kTaskActionSize + 8) / 2, w,
                               kTaskActionSize + 8);
    }
    // The failed part's place, measured as it will be painted.
    if (st.canJumpToFail) {
        // The parts must be built with the same arguments as in paintGroupRow, including the
        // missing remaining time in compact density, or the rectangle will not match the painted
        // text.
        const QList<CountsPart> parts = groupCountsParts(
            s, GroupMemberCounts::of(g), compact ? std::nullopt : groupEtaLine(s, g), k);
        double cx = l.countsRect.left();
        const double sepW = textWidth(kitFont(device, countsPx), QStringLiteral(" · "));
        for (int i = 0; i < parts.size(); ++i) {
            if (i > 0)
                cx += sepW;
            const double w = textWidth(kitFont(device, countsPx, parts[i].weight), parts[i].text);
            // A failed part that starts beyond the right edge is not painted, so it gets no
            // rectangle; one that is cut off gets just its visible width.
            if (parts[i].failed && cx < l.countsRect.right())
                l.failedRect =
                    QRectF(cx, l.countsRect.top(), std::min(w, l.countsRect.right() - cx), countsH);
            cx += w;
        }
    }
    return l;
}

// Expects the layout made from the same state: the sum bar and badge rectangles are filled in only
// for comfortable density, and the compact bar is placed here from the row itself.
void paintGroupRow(QPainter& p, const QRectF& row, const GroupRowState& st, const GroupRowLayout& l,
                   const KitContext& k, const S& s, const QWidget* device) {
    const GroupEntity& g = *st.entity;
    const bool compact = st.density == ViewDensity::compact;
    paintRowFrame(p, row, st.isSelected, st.hovered,
                  l.marker ? std::optional<QRectF>(l.markerRect) : std::nullopt, k);
    paintChevron(p, l.chevronRect, 13, st.expandTurn, k.colors.textMuted());
    paintGroupIcon(p, l.iconTopLeft, int(g.members.size()), l.iconSize, k, device);
    const double namePx = compact ? 12.5 : 13;
    drawElidedText(p, l.nameRect, st.displayName, kitFont(device, namePx, QFont::Medium),
                   k.colors.textPrimary());
    if (!compact) {
        paintRoundedRect(p, l.badgeRect, k.metrics.tokens().radiusXs(), k.colors.surface2());
        drawElidedText(p, l.badgeRect.adjusted(5, 0, -5, 0), s.groupPluginBadge(),
                       kitFont(device, 9.5, QFont::DemiBold), k.colors.textMuted(),
                       Qt::AlignCenter);
        paintGroupSumBar(p, l.sumBarRect, g, k, st.isSelected);
    }
    // The counts are recomputed from the members at each paint, so the line follows their current
    // status.
    const QList<CountsPart> parts = groupCountsParts(
        s, GroupMemberCounts::of(g), compact ? std::nullopt : groupEtaLine(s, g), k);
    paintCountsLine(p, l.countsRect, parts, compact ? 10.5 : 11, device, k.colors.textMuted());
    paintSparkline(p, l.sparkRect, g, compact ? 4 : 5, k);
    drawElidedText(p, l.progressRect, percentText(g.progress(), 1),
                   kitFont(device, 12.5, QFont::Medium), k.colors.textPrimary(),
                   Qt::AlignRight | Qt::AlignVCenter);
    const qint64 speed = g.speedBytesPerSec();
    if (speed < 1)
        drawElidedText(p, l.speedRect, QStringLiteral("—"), kitFont(device, 12),
                       k.colors.textMuted(), Qt::AlignCenter);
    else
        drawElidedText(p, l.speedRect, DownloadTask::formatBytes(speed) + QStringLiteral("/s"),
                       kitFont(device, 12), status_colors::green, Qt::AlignCenter);
    // Compact rows have no room for the bar under the counts, so it runs along the bottom edge
    // over the whole row width.
    if (compact)
        paintGroupSumBar(p, QRectF(row.left(), row.bottom() - 2, row.width(), 2), g, k,
                         st.isSelected);
    if (l.clusterRect)
        paintActionCluster(p, *l.clusterRect, l.actions, st.hoveredAction, true, k);
}

// ---- member row ---------------------------------------------------------------------------------

std::pair<QString, QColor> memberSubtitle(const DownloadTask& t, const S& s, const KitContext& k) {
    if (t.status() == TaskStatus::error)
        return {s.groupMemberExpiredResolve(), status_colors::amber};
    if (t.status() == TaskStatus::downloading)
        return {t.speedText() + QStringLiteral(" · ") +
                    DownloadTask::formatBytes(t.downloadedBytes()) + QLatin1Char('/') +
                    t.sizeText(),
                k.colors.textMuted()};
    return {t.sizeText(), k.colors.textMuted()};
}

// The result has two slots in every case. The first is empty for a canceled task, so that the
// second action keeps its index and its position. A failed task is retried through the resume
// action, under a different icon.
QList<std::optional<TaskActionSpec>> memberHoverActions(const DownloadTask& t, const S& s) {
    std::optional<TaskActionSpec> first;
    switch (t.status()) {
        case TaskStatus::error:
            first = TaskActionSpec{TaskAction::resume, Icon("rotateCw"), s.resume(), true};
            break;
        case TaskStatus::downloading:
        case TaskStatus::pending:
        case TaskStatus::preparing:
        case TaskStatus::resuming:
            first = TaskActionSpec{TaskAction::pause, Icon("pause"), s.pause(), true};
            break;
        case TaskStatus::paused:
            first = TaskActionSpec{TaskAction::resume, Icon("play"), s.resume(), true};
            break;
        case TaskStatus::completed:
            first = TaskActionSpec{TaskAction::openFile, Icon("externalLink"), s.openFile()};
            break;
        case TaskStatus::canceled:
            break;
    }
    return {first, TaskActionSpec{TaskAction::more, Icon("ellipsis"), s.moreActions()}};
}

// In contrast to the group row, hovering takes room here: the cluster stands at the right edge,
// and the status and progress columns move left by its width plus 8.
MemberRowLayout layoutMemberRow(const QRectF& row, const MemberRowState& st, const S& s,
                                const QWidget* device) {
    MemberRowLayout l;
    const bool compact = st.density == ViewDensity::compact;
    const QRectF inner = row.adjusted(30, 6, -16, -6);
    const double cy = inner.center().y();
    // The contents start 30 + 16 = 46 px from the row's edge, the same indent paintDirRow uses, so
    // files and folders of a group line up.
    double x = inner.left() + 16;
    const double icon = compact ? 22 : 26;
    l.iconRect = QRectF(x, cy - icon / 2, icon, icon);
    x += icon + 10;
    double right = inner.right();
    if (st.hovered) {
        // An empty slot becomes an entry with a null icon, which holds the place in the list and
        // which paintMemberRow passes over when drawing.
        for (const auto& a : memberHoverActions(st.task, s))
            l.actions.append(a.value_or(TaskActionSpec{TaskAction::more, Icon(), QString()}));
        const double w = actionClusterWidth(2);
        l.clusterRect = QRectF(right - w, cy - (kTaskActionSize + 8) / 2, w, kTaskActionSize + 8);
        right -= w + 8;
    }
    l.statusRect = QRectF(right - 60, row.top(), 60, row.height());
    right -= 60;
    l.progressRect = QRectF(right - 130, row.top(), 130, row.height());
    right -= 130;
    const double w = std::max(0.0, right - x);
    const double nameH = 12.5 * 1.2 + 2;
    if (compact) {
        l.nameRect = QRectF(x, cy - nameH / 2, w, nameH);
    } else {
        const double subH = 10.5 * 1.2 + 2;
        // Name and subtitle are centred together: 17 + 2 + 14.6 = 33.6 px. In compact density the
        // name is centred alone.
        const double top = cy - (nameH + 2 + subH) / 2;
        l.nameRect = QRectF(x, top, w, nameH);
        l.subtitleRect = QRectF(x, top + nameH + 2, w, subH);
    }
    Q_UNUSED(device);
    return l;
}

void paintMemberRow(QPainter& p, const QRectF& row, const MemberRowState& st,
                    const MemberRowLayout& l, const KitContext& k, const S& s,
                    const QWidget* device) {
    const DownloadTask& t = st.task;
    const bool compact = st.density == ViewDensity::compact;
    // Selection wins over hover, and one of the three fills is always laid down before the
    // content.
    if (st.isSelected)
        p.fillRect(row, k.colors.elementSelected());
    else if (st.hovered)
        p.fillRect(row, k.colors.elementHover());
    else
        p.fillRect(row, k.metrics.glassSubtle(k.colors.surface1()));
    // The guide line sits 32 px from the left in member and folder rows alike and has the full row
    // height, so adjoining rows form one continuous line.
    p.fillRect(QRectF(row.left() + 32, row.top(), 2, row.height()), k.colors.accentBackground());
    paintFileTypeIconTile(p, l.iconRect, t.fileExtension(), k.metrics.brSm(), k.colors);
    drawElidedText(p, l.nameRect, t.fileName(), kitFont(device, 12.5), k.colors.textPrimary());
    if (!compact) {
        const auto [text, color] = memberSubtitle(t, s, k);
        drawElidedText(p, l.subtitleRect, text, kitFont(device, 10.5), color);
    }
    const TaskCellContext cells{k, s, device, st.isSelected};
    // Reuses the cell of the list's progress column, so a member's progress looks like that of an
    // ungrouped task. The context tells the cell whether it lies on the selection fill, which
    // affects the track colour.
    taskColumnDef(TaskColumnId::progress).cell(p, l.progressRect, t, cells);
    const QColor c = taskStatusColor(t.status(), k.colors, t.fileMissing());
    taskStatusIcon(t.status())
        .paint(p, QRectF(l.statusRect.left(), l.statusRect.top(), 11, l.statusRect.height()), 11,
               c);
    // The 14 px inset is the 11 px icon plus a gap of 3.
    drawElidedText(p, l.statusRect.adjusted(14, 0, 0, 0), t.statusText(), kitFont(device, 11), c);
    if (l.clusterRect) {
        QList<TaskActionSpec> shown = l.actions;
        paintRoundedRect(p, *l.clusterRect, k.metrics.brMd(), k.colors.surface1(),
                         k.colors.borderDefault());
        double x = l.clusterRect->left() + 4;
        const double y = l.clusterRect->center().y() - kTaskActionSize / 2;
        for (int i = 0; i < shown.size(); ++i) {
            // A placeholder is not drawn, but x still advances past it, so the second button
            // stands where it does in other rows.
            if (!shown[i].icon.isNull())
                paintTaskActionButton(p, QRectF(x, y, kTaskActionSize, kTaskActionSize), shown[i],
                                      i == st.hoveredAction, k);
            x += kTaskActionSize + kTaskActionGap;
        }
    }
}

// ---- folder row ---------------------------------------------------------------------------------

void paintDirRow(QPainter& p, const QRectF& row, const DirRowState& st, const KitContext& k,
                 const S& s, const QWidget* device) {
    const GroupDirEntity& d = *st.entity;
    p.fillRect(row, k.metrics.glassSubtle(k.colors.surface1()));
    const double left = row.left() + 46;
    p.fillRect(QRectF(left - 14, row.top(), 2, row.height()), k.colors.accentBackground());
    double x = left;
    // Open folders point down; collapsed ones turn a quarter back.
    paintChevron(p, QRectF(x, row.top(), 11, row.height()), 11, 1 - st.collapseTurn,
                 k.colors.textMuted());
    x += 11 + 6;
    Icon("folder").paint(p, QRectF(x, row.top(), 12, row.height()), 12, k.colors.textMuted());
    x += 12 + 6;
    const QString meta = s.groupDirMeta(d.memberCount, DownloadTask::formatBytes(d.totalBytes));
    const QFont mf = kitFont(device, 11);
    // The count and size text is measured first and keeps its full width at the right. The path
    // takes what is left after an 8 px gap, down to zero in a narrow row.
    const double metaW = textWidth(mf, meta);
    const double right = row.right() - 16;
    drawElidedText(p, QRectF(x, row.top(), std::max(0.0, right - metaW - 8 - x), row.height()),
                   compressPathChain(d.path), kitFont(device, 11, QFont::Medium),
                   k.colors.textSecondary());
    drawElidedText(p, QRectF(right - metaW, row.top(), metaW + 1, row.height()), meta, mf,
                   k.colors.textMuted());
}

// ---- group card ---------------------------------------------------------------------------------

void paintGroupCard(QPainter& p, const QRectF& card0, const GroupCardState& st, const KitContext& k,
                    const S& s, const QWidget* device) {
    const GroupEntity& g = *st.entity;
    QRectF card = card0;
    if (st.hovered) {
        // The lift comes before all other placement, so the shadow, border and contents move by
        // the same pixel.
        card.translate(0, -1);
        paintShadow(p, card, k.metrics.brCard(),
                    KitShadow{k.metrics.shadowSoft(k.colors.shadow()), QPointF(0, 3), 10},
                    p.worldTransform().m11());
    }
    const QColor bg = st.isSelected ? blendOver(k.colors.elementSelected(), k.colors.surface1())
                                    : k.colors.surface1();
    if (st.isSelected)
        paintRoundedRect(p, card.adjusted(0.75, 0.75, -0.75, -0.75), k.metrics.brCard(), bg,
                         k.colors.accent(), 1.5);
    else
        paintRoundedRect(p, card.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brCard(), bg,
                         k.colors.borderDefault(), 1);
    // The clip gives the 3 px stripe the rounded corners of the card; it is undone before the
    // contents are drawn.
    if (g.statusBucket() == TaskStatus::error) {
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(card, k.metrics.brCard(), k.metrics.brCard());
        p.setClipPath(clip);
        p.fillRect(QRectF(card.left(), card.top(), 3, card.height()), status_colors::red);
        p.restore();
    }
    const QRectF inner = card.adjusted(12, 12, -12, -11);
    paintGroupIcon(p, inner.topLeft(), int(g.members.size()), 34, k, device);
    const QFont pf = kitFont(device, 11.5, QFont::Medium);
    const QString pct = percentText(g.progress(), 0);
    const double pctW = textWidth(pf, pct);
    // The icon block is 40 px, the 34 px icon plus 6 for its badge, and the gap of 8 after it
    // makes the 48 taken from the width.
    const QRectF top(inner.left() + 40 + 8, inner.top(), inner.width() - 48, 40);
    drawElidedText(p, QRectF(top.left(), top.top(), top.width() - pctW - 6, top.height()),
                   st.displayName, kitFont(device, 12.5, QFont::Medium), k.colors.textPrimary());
    drawElidedText(p, QRectF(top.right() - pctW, top.top(), pctW + 1, top.height()), pct, pf,
                   k.colors.textSecondary());
    // From here the parts follow at fixed distances: counts at 44 px below the inner top,
    // sparkline at 62.6 and sum bar at 82.6. A taller card widens only the space above the bottom
    // line.
    double y = inner.top() + 40 + 4;
    const double countsH = 10.5 * 1.2;
    paintCountsLine(p, QRectF(inner.left(), y, inner.width(), countsH),
                    groupCountsParts(s, GroupMemberCounts::of(g), std::nullopt, k), 10.5, device,
                    k.colors.textMuted());
    y += countsH + 6;
    paintSparkline(p, QRectF(inner.left(), y, inner.width(), 14), g, 4, k);
    y += 14 + 6;
    paintGroupSumBar(p, QRectF(inner.left(), y, inner.width(), 4), g, k, st.isSelected);
    const QFont bf = kitFont(device, 11);
    const double lineH = 11 * 1.3;
    const QRectF bottom(inner.left(), inner.bottom() - lineH, inner.width(), lineH);
    const qint64 speed = g.speedBytesPerSec();
    // A moving group shows its speed. Otherwise the line gives the status and the done count, such
    // as 3/5, where canceled members still count in the second number.
    if (speed > 0) {
        drawElidedText(
            p, bottom,
            QStringLiteral("↓ ") + DownloadTask::formatBytes(speed) + QStringLiteral("/s"), bf,
            status_colors::green);
    } else {
        const GroupMemberCounts c = GroupMemberCounts::of(g);
        drawElidedText(p, bottom,
                       taskStatusLabel(g.statusBucket(), s) + QStringLiteral(" · ") +
                           QString::number(c.done) + QLatin1Char('/') + QString::number(c.total),
                       bf, k.colors.textMuted());
    }
}

// ---- menu, dialog and copy ----------------------------------------------------------------------

QList<GroupMenuEntry> buildGroupContextMenu(const GroupEntity& group, const S& s,
                                            bool canRetryFailed) {
    using A = GroupMenuAction;
    QList<GroupMenuEntry> out;
    if (groupHasActiveOrQueued(group))
        out.append({A::pauseAll, Icon("pause"), s.groupPauseAll()});
    else
        out.append({A::resumeAll, Icon("play"), s.groupResumeAll()});
    if (canRetryFailed)
        out.append({A::retryFailed, Icon("rotateCw"), s.groupRetryFailed()});
    out.append({A::openFolder, Icon("folderOpen"), s.groupOpenFolder()});
    out.append({A::copySourceLink, Icon("link"), s.groupCopySourceLink()});
    out.append({A::deleteGroup, Icon("trash"), s.groupDelete()});
    out.append(
        {A::deleteGroupWithFiles, Icon("trash2"), s.groupDeleteWithFiles(), status_colors::red});
    return out;
}

// Whether the retry entry is offered depends on onRetryFailed being set, so a caller hides it by
// leaving that callback empty.
void showGroupContextMenu(QWidget* context, const QPoint& globalPosition, const GroupEntity& group,
                          const QString& displayName, const GroupMenuCallbacks& cb) {
    if (!context)
        return;
    const S s = LocaleScope::of(context);
    const KitContext k = KitContext::of(context);
    const QList<GroupMenuEntry> entries = buildGroupContextMenu(group, s, bool(cb.onRetryFailed));
    // The widget can be destroyed while the menu is open. The pointer then becomes null, and
    // showGroupDeleteConfirm returns without doing anything.
    QPointer<QWidget> ctx(context);
    QList<ContextMenuItem> items;
    for (const GroupMenuEntry& e : entries) {
        std::function<void()> run;
        switch (e.action) {
            case GroupMenuAction::pauseAll:
                run = cb.onPause;
                break;
            case GroupMenuAction::resumeAll:
                run = cb.onResume;
                break;
            case GroupMenuAction::retryFailed:
                run = cb.onRetryFailed;
                break;
            case GroupMenuAction::openFolder:
                run = cb.onOpenFolder;
                break;
            case GroupMenuAction::copySourceLink:
                run = cb.onCopySourceLink;
                break;
            case GroupMenuAction::deleteGroup:
            case GroupMenuAction::deleteGroupWithFiles: {
                const bool files = e.action == GroupMenuAction::deleteGroupWithFiles;
                // The name and the callback are captured by value, because this runs when the
                // entry is chosen and must not depend on the references passed in here. Both
                // delete entries share onDelete and differ in the flag, which also selects the
                // wording of the dialog.
                run = [ctx, displayName, files, onDelete = cb.onDelete] {
                    showGroupDeleteConfirm(ctx, displayName, files, [onDelete, files] {
                        if (onDelete)
                            onDelete(files);
                    });
                };
                break;
            }
        }
        items.append({e.icon, e.label, e.color.value_or(k.colors.textPrimary()), run});
    }
    // The divider stands before the two delete items.
    showContextMenu(context, globalPosition, items, {int(items.size()) - 3});
}

// Returns once the dialog is shown; the answer arrives later through onConfirm, which runs only
// from the destructive button. Cancelling calls nothing.
void showGroupDeleteConfirm(QWidget* context, const QString& displayName, bool deleteFiles,
                            std::function<void()> onConfirm) {
    if (!context)
        return;
    const S s = LocaleScope::of(context);
    const QString title = s.deleteConfirmTitle(deleteFiles);
    auto* dialog = new KitDialog(title, s.deleteConfirmDesc(displayName, deleteFiles));
    // The button handlers hold this guarded pointer, so they skip the close if the dialog is
    // already gone.
    QPointer<KitDialog> d(dialog);
    dialog->addAction(KitButtonVariant::outline, s.cancel())->setOnClicked([d] {
        if (d)
            d->close();
    });
    dialog->addAction(KitButtonVariant::destructive, title)
        ->setOnClicked([d, onConfirm = std::move(onConfirm)] {
            // The dialog is closed before the callback runs, and d is not used after that. An
            // empty onConfirm simply closes the dialog.
            if (d)
                d->close();
            if (onConfirm)
                onConfirm();
        });
    dialog->show(context);
}

void copyGroupSourceLink(QWidget* context, const QString& text) {
    copyTextWithToast(context, text);
}

}  // namespace velmora
