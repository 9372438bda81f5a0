/*
 * Turns one task into a card in two steps. layoutTaskCard computes the rectangles from the card's
 * box and the state, and paintTaskCard draws into those rectangles without placing anything
 * itself. Both need the same TaskCardState, because the hover lift, the check box and the action
 * cluster are decided in the layout while the shadow, fill and hovered button are read from the
 * state again. taskCardLine and taskCardBorder hold the choices of text and outline that depend on
 * status.
 */
#include "widgets/task_list/task_grid_card.h"

#include "widgets/common/file_type_icon.h"
#include "widgets/kit/kit_style.h"
#include "widgets/task_list/task_columns.h"

#include <QPainter>
#include <QTextLayout>

namespace velmora {

namespace {

bool isRunning(TaskStatus s) {
    return s == TaskStatus::downloading || s == TaskStatus::preparing || s == TaskStatus::resuming;
}

// Up to two lines of `text` in `rect`, the second cut with an ellipsis.
void drawTwoLines(QPainter& p, const QRectF& rect, const QString& text, const QFont& font,
                  const QColor& color, double lineHeight) {
    // QTextLayout is used only to find where the first line breaks at this width; the text itself
    // is drawn by drawElidedText below.
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        // The second line takes the whole rest of the text, not just what the layout put on it, so
        // that drawElidedText sees the overflow and can cut it with an ellipsis.
        if (i == 1)
            lines << text.mid(line.textStart());
        else
            lines << text.mid(line.textStart(), line.textLength());
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    Q_UNUSED(consumed);
    double y = rect.top();
    for (const QString& l : lines) {
        drawElidedText(p, QRectF(rect.left(), y, rect.width(), lineHeight), l.trimmed(), font,
                       color);
        y += lineHeight;
    }
}

}  // namespace

// A live recording shows its recording text in place of the percent, and otherwise 0.456 becomes
// "46%". Preparing and resuming tasks fall through to the muted status and size line.
std::pair<QString, QColor> taskCardLine(const DownloadTask& t, const S& s, const QColor& muted) {
    if (t.status() == TaskStatus::downloading)
        return {t.speedText() + QStringLiteral(" · ") +
                    (t.isLiveRecording()
                         ? t.recordingText()
                         : QString::number(qRound(t.progress() * 100)) + QLatin1Char('%')),
                status_colors::green};
    if (t.status() == TaskStatus::error)
        return {t.errorMessage().isEmpty() ? s.subtitleError() : t.errorMessage(),
                status_colors::red};
    return {t.statusText() + QStringLiteral(" · ") + t.sizeText(), muted};
}

std::pair<QColor, double> taskCardBorder(const TaskCardState& st, const QColor& accent,
                                         const QColor& border) {
    // Highlighting is tested before the error, so a selected failed task gets the accent border. A
    // check mark counts only in manage mode.
    if (st.isSelected || (st.manageMode && st.isChecked))
        return {accent, 1.5};
    if (st.task.status() == TaskStatus::error)
        return {status_colors::red, 1.5};
    return {border, 1.0};
}

TaskCardLayout layoutTaskCard(const QRectF& card, const TaskCardState& st, const S& s) {
    TaskCardLayout l;
    // Everything below is derived from the moved l.card, so the contents rise together with it.
    l.card = st.hovered ? card.translated(0, -1) : card;
    const QRectF inner = l.card.adjusted(12, 12, -12, -11);
    l.iconRect = QRectF(inner.topLeft(), QSizeF(36, 36));
    l.statusIconRect = QRectF(inner.right() - 13, inner.top(), 13, 13);
    // The height of 34 holds the two name lines of 12.5 * 1.36 = 17 that paintTaskCard draws.
    l.nameRect = QRectF(inner.left(), inner.top() + 36 + 8, inner.width(), 34);
    l.barRect = QRectF(inner.left(), l.nameRect.bottom() + 8, inner.width(), 4);
    const double lineH = 11 * 1.3;
    // Anchored to the bottom edge, unlike the parts above it, which are stacked from the top.
    l.lineRect = QRectF(inner.left(), inner.bottom() - lineH, inner.width(), lineH);
    if (st.manageMode)
        l.checkRect = QRectF(l.card.left() + 8, l.card.top() + 8, 16, 16);
    // Manage mode leaves out the hover cluster, so the check box and the actions are not shown
    // together.
    if (st.hovered && !st.manageMode) {
        l.actions = taskHoverActions(st.task, s);
        const double w = actionClusterWidth(int(l.actions.size()));
        l.clusterRect = QRectF(l.card.right() - 8 - w, l.card.top() + 8, w, kTaskActionSize + 8);
    }
    return l;
}

void paintTaskCard(QPainter& p, const TaskCardState& st, const TaskCardLayout& l,
                   const KitContext& k, const S& s, const QWidget* device) {
    const DownloadTask& t = st.task;
    const bool highlighted = st.isSelected || (st.manageMode && st.isChecked);
    if (st.hovered)
        paintShadow(p, l.card, k.metrics.brCard(),
                    KitShadow{k.metrics.shadowSoft(k.colors.shadow()), QPointF(0, 3), 10},
                    p.worldTransform().m11());
    const QColor bg = highlighted ? blendOver(k.colors.elementSelected(), k.colors.surface1())
                                  : k.colors.surface1();
    const auto [border, width] = taskCardBorder(st, k.colors.accent(), k.colors.borderDefault());
    // Inset by half the border width (0.75 for 1.5) so that a stroke centred on the outline stays
    // inside the card.
    paintRoundedRect(p, l.card.adjusted(width / 2, width / 2, -width / 2, -width / 2),
                     k.metrics.brCard(), bg, border, width);
    paintFileTypeIconTile(p, l.iconRect, t.fileExtension(), k.metrics.brIconTile(), k.colors);
    const QColor statusColor = taskStatusColor(t.status(), k.colors, t.fileMissing());
    taskStatusIcon(t.status()).paint(p, l.statusIconRect, 13, statusColor);
    drawTwoLines(
        p, l.nameRect, t.fileName(), kitFont(device, 12.5, QFont::Medium),
        t.status() == TaskStatus::completed ? k.colors.textSecondary() : k.colors.textPrimary(),
        12.5 * 1.36);
    paintRoundedRect(p, l.barRect, k.metrics.brProgress(),
                     progressTrackColor(k.colors, highlighted));
    // A running task without a known size shows the bare track, whatever progress it reports.
    const bool unknown = t.totalBytes() <= 0 && isRunning(t.status());
    const double fraction = unknown ? 0 : std::clamp(t.progress(), 0.0, 1.0);
    if (fraction > 0)
        paintRoundedRect(p,
                         QRectF(l.barRect.left(), l.barRect.top(), l.barRect.width() * fraction,
                                l.barRect.height()),
                         k.metrics.brProgress(), statusColor);
    const auto [line, color] = taskCardLine(t, s, k.colors.textMuted());
    drawElidedText(p, l.lineRect, line, kitFont(device, 11), color);
    if (l.checkRect)
        Icon(st.isChecked ? "squareCheck" : "square")
            .paint(p, *l.checkRect, 16, st.isChecked ? k.colors.accent() : k.colors.textMuted());
    if (l.clusterRect)
        paintActionCluster(p, *l.clusterRect, l.actions, st.hoveredAction, true, k);
}

}  // namespace velmora
