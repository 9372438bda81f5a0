/*
 * Turns a download task into a model of ready-made strings, flags and segments, then measures and
 * paints that model. setModel ignores a model equal to the current one; otherwise it schedules a
 * repaint, and also a new layout when one of the compared counts or flags differs. layoutHeight
 * and paintAt walk the same blocks from top to bottom with the same gaps, so a changed height must
 * be changed in both. Both work in logical units, and heightForWidth converts from and to widget
 * pixels. The grid is kept as a picture between paints, because the other parts change far more
 * cheaply.
 */
#include "widgets/detail/progress_section.h"

#include "i18n/s.h"
#include "theme/segment_palette.h"
#include "widgets/detail/detail_texts.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_style.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmora {

namespace {

// Logical units shared by measuring and painting. Most are heights; kChipGap is the horizontal
// space between legend chips, and kBoxPad the inset of the grid inside its box.
constexpr double kCardHeight = 36;
constexpr double kCardHooksHeight = 18;
constexpr double kPercentRow = 30;
constexpr double kStatusRow = 20;
constexpr double kLine = 18;
constexpr double kChipGap = 10;
constexpr double kGridTitle = 20;
constexpr double kBoxPad = 6;

// The 12 units hold the 8-unit colour square and a 4-unit gap; paintAt starts the chip's text at
// the same offset.
double chipWidth(const QFont& font, const QString& text) {
    return 12 + textWidth(font, text);
}

// Legend lines: where each chip starts, in rows of the given width.
int legendLines(const QFont& font, const ProgressModel& m, double width) {
    // Zero lines tells layoutHeight to leave out the gap above the legend as well.
    if (m.legend.isEmpty())
        return 0;
    int lines = 1;
    double x = 0;
    for (const auto& chip : m.legend) {
        const double w = chipWidth(font, chip.second);
        // The x > 0 test keeps a chip wider than the row on its line instead of leaving an empty
        // line before it. With a width of 200 and chips of 60, they start at 0, 70 and 140; the
        // third ends exactly at 200 and still fits, and the fourth opens line two. paintAt must
        // wrap by the same rule.
        if (x > 0 && x + w > width) {
            ++lines;
            x = 0;
        }
        x += w + kChipGap;
    }
    return lines;
}

}  // namespace

// The early returns leave later fields at their empty defaults, and measuring and painting take an
// empty field as a block to leave out.
ProgressModel buildProgressModel(const S& s, const DownloadTask& task, bool pluginActive,
                                 const QList<QString>& hooks,
                                 const std::optional<QDateTime>& pluginSince,
                                 const QDateTime& now) {
    ProgressModel m;
    const bool completed = task.status() == TaskStatus::completed;
    m.pluginActive = pluginActive;
    if (pluginActive) {
        m.pluginTitle = s.pluginProcessing();
        // Without a start time the title stands alone, with no elapsed part.
        if (pluginSince)
            m.pluginTitle += QStringLiteral(" · ") + formatElapsed(pluginSince->msecsTo(now), s);
        m.pluginHooks = hooks.join(QStringLiteral("、"));
    }
    // A completed task counts as full whatever its own progress says. For other tasks 0.4567
    // becomes "45.7%" below.
    m.progress = completed ? 1.0 : task.progress();
    // A live recording has no end to measure against: its time stands in the percentage's place.
    m.percent = task.isLiveRecording()
                    ? formatDuration(task.recordedSecs(), s)
                    : QString::number(m.progress * 100, 'f', 1) + QLatin1Char('%');
    // A total below 1 means there is no size to compare with, so the downloaded text is shown
    // without " / ".
    m.amount = task.totalBytes() < 1 ? task.downloadedText()
                                     : DownloadTask::formatBytes(task.downloadedBytes()) +
                                           QStringLiteral(" / ") + task.sizeText();
    m.segmented = hasSegmentMap(task);
    // Resuming counts as moving too, so it gets the speed and remaining time, and paintAt draws
    // the line green and in medium weight.
    m.moving = task.status() == TaskStatus::downloading || task.status() == TaskStatus::resuming;
    m.statusLine = m.moving ? task.speedText() + QStringLiteral(" · ") + s.infoRemaining() +
                                  QLatin1Char(' ') + task.etaText()
                            : task.statusText();
    // For other protocols the thread text stays empty and the status line gets the full width. A
    // configured count below 1 reads as automatic.
    const QString protocol = task.protocolLabel();
    if (protocol == QLatin1String("HTTP") || protocol == QLatin1String("FTP"))
        m.threads =
            task.configuredSegments() < 1 ? s.auto_() : s.infoThreads(task.configuredSegments());
    m.bt = task.isBt();
    m.total = task.totalBytes();
    if (!m.segmented)
        return m;
    m.segments = shownSegments(task);
    m.gridTitle = s.downloadDistribution();
    // For these tasks the grid and its title are enough: legend, summary and split lines stay
    // empty.
    if (m.bt)
        return m;
    // Chips are made for 2 to 32 segments. Segment numbers start at 0 and are shown from 1, so
    // index 2 at 0.468 reads "#3 47%".
    if (m.segments.size() >= 2 && m.segments.size() <= 32) {
        for (const SegmentData& seg : m.segments)
            m.legend.append({seg.index, QStringLiteral("#%1 %2%")
                                            .arg(seg.index + 1)
                                            .arg(std::round(seg.progress() * 100), 0, 'f', 0)});
    }
    // Segments that have not begun count as active too. One at 0.996 still counts, although its
    // chip already rounds to 100%.
    qint64 active = 0;
    for (const SegmentData& seg : m.segments)
        active += seg.progress() < 1 ? 1 : 0;
    m.summary = s.detailSegsSummary(m.segments.size(), active);
    const QList<SplitEventData>& splits = task.recentSplits();
    // Five splits with two proactive ones pass 5, 3 and 2. With no splits both lines stay empty,
    // and splitCount alone decides whether the pair is shown.
    if (!splits.isEmpty()) {
        qint64 proactive = 0;
        for (const SplitEventData& split : splits)
            proactive += split.proactive ? 1 : 0;
        m.splitCount = s.splitCount(splits.size(), splits.size() - proactive, proactive);
        // The child's end is inclusive, hence the + 1: bytes 1000 to 1999 make 1000 bytes.
        const SplitEventData& last = splits.last();
        m.splitLatest =
            s.splitLatest(last.parentIndex + 1, last.childIndex + 1,
                          DownloadTask::formatBytes(last.childEnd - last.childStart + 1));
    }
    return m;
}

// Asks for the available width and lets the height follow from it, in agreement with
// hasHeightForWidth().
ProgressSection::ProgressSection(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ProgressSection::setModel(const ProgressModel& model) {
    if (model == model_)
        return;
    // Must be worked out before model_ is overwritten. The split and summary texts are compared by
    // emptiness because their rows have a fixed height whatever they say.
    const bool reshaped = model.legend.size() != model_.legend.size() ||
                          model.segmented != model_.segmented ||
                          model.pluginActive != model_.pluginActive ||
                          model.splitCount.isEmpty() != model_.splitCount.isEmpty() ||
                          model.summary.isEmpty() != model_.summary.isEmpty() ||
                          model.segments.size() != model_.segments.size();
    model_ = model;
    // Makes the parent layout ask for the height again; update() alone would repaint at the old
    // size.
    if (reshaped)
        updateGeometry();
    update();
}

// Takes the padding and a 1-unit border off both sides, as painting does: a logical width of 300
// leaves 286 for the cells.
GridGeometry ProgressSection::grid() const {
    return segmentGridGeometry(width() / kitScale(this) - 2 * kBoxPad - 2, model_.segments.size());
}

double ProgressSection::layoutHeight(double width) const {
    const ProgressModel& m = model_;
    double h = 0;
    if (m.pluginActive)
        h += kCardHeight + (m.pluginHooks.isEmpty() ? 0 : kCardHooksHeight) + 12;
    // A plain section adds 30 + 6 + 4 + 6 + 20 = 66 here and ends at 70 with the closing 4. The
    // segmented bar is 6 high instead of 4.
    h += kPercentRow + 6 + (m.segmented ? 6 : 4) + 6 + kStatusRow;
    if (m.segmented) {
        const GridGeometry g = segmentGridGeometry(width - 2 * kBoxPad - 2, m.segments.size());
        h += 12 + kGridTitle + g.height + 2 * kBoxPad + 2;
        // The font size must equal that of chipFont in paintAt, or the legend would wrap
        // differently from what was measured.
        const int lines = legendLines(kitFont(this, 11.5), m, width);
        if (lines > 0)
            h += 10 + lines * kLine;
        if (!m.summary.isEmpty())
            h += 10 + kLine;
        // Two rows, the split count and the latest split, with no gap above them.
        if (!m.splitCount.isEmpty())
            h += 2 * kLine;
    }
    return h + 4;
}

// Rounds up so that the last row is not cut: a logical height of 70 at scale 1.25 is 87.5, which
// gives 88.
int ProgressSection::heightForWidth(int w) const {
    const double scale = kitScale(this);
    return int(std::ceil(layoutHeight(w / scale) * scale));
}

QSize ProgressSection::sizeHint() const {
    return QSize(300, heightForWidth(300));
}

void ProgressSection::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    paintAt(*p, p.kit(), p.rect.width());
}

void ProgressSection::paintCachedGrid(QPainter& p, const QPointF& topLeft, const GridGeometry& g,
                                      const SegmentPaintInput& in) const {
    // Combines the screen's pixel ratio with the painter's own scale, so the picture has one pixel
    // per device pixel. A ratio of 2 under a scale of 1.25 gives 2.5, and 100 logical units become
    // 250 pixels.
    const double dpr = p.device() ? p.device()->devicePixelRatioF() * p.transform().m11() : 1.0;
    if (!(gridCache_.input == in) || gridCache_.columns != g.columns || gridCache_.rows != g.rows ||
        gridCache_.dpr != dpr) {
        const QSize size(int(std::ceil(g.columns * kGridPitch * dpr)),
                         int(std::ceil(g.height * dpr)));
        // An empty grid would give a null pixmap, which cannot be painted on, so the size is at
        // least 1 by 1.
        gridCache_.pixmap = QPixmap(size.expandedTo(QSize(1, 1)));
        gridCache_.pixmap.setDevicePixelRatio(dpr);
        // A new pixmap has undefined content; clearing it lets the box behind show between the
        // cells.
        gridCache_.pixmap.fill(Qt::transparent);
        // This painter ends with the block, before the pixmap is drawn onto the target.
        QPainter cache(&gridCache_.pixmap);
        cache.setRenderHint(QPainter::Antialiasing);
        paintSegmentGrid(cache, QPointF(0, 0), g, in);
        gridCache_.input = in;
        gridCache_.columns = g.columns;
        gridCache_.rows = g.rows;
        gridCache_.dpr = dpr;
        ++gridPaints_;
    }
    p.drawPixmap(topLeft, gridCache_.pixmap);
}

void ProgressSection::paintAt(QPainter& p, const KitContext& k, double width) const {
    const ProgressModel& m = model_;
    const QColor muted = k.colors.textMuted();
    double y = 0;
    if (m.pluginActive) {
        const double ch = kCardHeight + (m.pluginHooks.isEmpty() ? 0 : kCardHooksHeight);
        const QRectF card(0, y, width, ch);
        paintRoundedRect(p, card, 6, withAlphaF(k.colors.accent(), 0.06),
                         withAlphaF(k.colors.accent(), 0.25));
        p.save();
        p.setPen(QPen(k.colors.accent(), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, and negative spans run clockwise: this starts
        // at the top and covers three quarters, leaving the upper left open.
        p.drawArc(QRectF(12, y + 11, 14, 14), 90 * 16, -270 * 16);
        p.restore();
        drawElidedText(p, QRectF(34, y + 8, width - 44, 20), m.pluginTitle,
                       kitFont(this, 12.5, QFont::Medium), k.colors.accent());
        if (!m.pluginHooks.isEmpty())
            drawElidedText(p, QRectF(34, y + 28, width - 44, 16), m.pluginHooks,
                           kitFont(this, 11.5), muted);
        y += ch + 12;
    }
    const QFont big = kitFont(this, 24, QFont::DemiBold);
    // The amount is placed after the measured percentage, so it moves as the number grows; the 2
    // extra units give the text slack against being elided.
    const double pw = textWidth(big, m.percent);
    drawElidedText(p, QRectF(0, y, pw + 2, kPercentRow), m.percent, big, k.colors.textPrimary());
    drawElidedText(p, QRectF(pw + 8, y + 6, width - pw - 8, kPercentRow - 6),
                   QStringLiteral("· ") + m.amount, kitFont(this, 12), muted);
    y += kPercentRow + 6;

    const QList<Argb> palette = SegmentPalette::of(k.colors);
    // Shared by the bar and the grid. It is also part of the grid cache's key, so a change of
    // theme colours redraws the picture.
    const SegmentPaintInput in{m.segments,
                               m.total,
                               k.colors.surface3(),
                               palette,
                               k.colors.accent(),
                               m.bt,
                               pendingCellAlpha(k.colors, k.metrics)};
    if (m.segmented) {
        // The clip rounds the bar's outer ends; restoring removes it before the rows below are
        // painted.
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, y, width, 6), k.metrics.brSm(), k.metrics.brSm());
        p.setClipPath(clip);
        paintSegmentBar(p, QRectF(0, y, width, 6), in);
        p.restore();
        y += 6;
    } else {
        paintRoundedRect(p, QRectF(0, y, width, 4), 2, k.colors.surface3());
        // The clamp keeps the fill inside its track when progress lies outside 0 to 1.
        if (m.progress > 0)
            paintRoundedRect(p, QRectF(0, y, width * std::clamp(m.progress, 0.0, 1.0), 4), 2,
                             k.colors.accent());
        y += 4;
    }
    y += 6;
    const QFont threadsFont = kitFont(this, 11.5);
    // Reserves the thread text plus 8 units at the right, so a long status line is elided before
    // reaching it.
    const double tw = m.threads.isEmpty() ? 0 : textWidth(threadsFont, m.threads) + 8;
    drawElidedText(p, QRectF(0, y, width - tw, kStatusRow), m.statusLine,
                   kitFont(this, 12, m.moving ? QFont::Medium : QFont::Normal),
                   m.moving ? status_colors::green : muted);
    if (!m.threads.isEmpty())
        drawElidedText(p, QRectF(width - tw, y, tw, kStatusRow), m.threads, threadsFont, muted,
                       Qt::AlignRight | Qt::AlignVCenter);
    y += kStatusRow;
    if (!m.segmented)
        return;

    y += 12;
    drawElidedText(p, QRectF(0, y, width, kGridTitle - 4), m.gridTitle, kitFont(this, 11.5), muted);
    y += kGridTitle;
    const GridGeometry g = segmentGridGeometry(width - 2 * kBoxPad - 2, m.segments.size());
    const QRectF box(0, y, width, g.height + 2 * kBoxPad + 2);
    // The half-unit inset keeps the outline inside the box instead of across its edge.
    paintRoundedRect(p, box.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brMd(), k.colors.surface2(),
                     k.colors.borderDefault());
    paintCachedGrid(p, QPointF(kBoxPad + 1, y + kBoxPad + 1), g, in);
    y += box.height();

    const QFont chipFont = kitFont(this, 11.5);
    if (!m.legend.isEmpty()) {
        y += 10;
        double x = 0;
        for (const auto& chip : m.legend) {
            const double w = chipWidth(chipFont, chip.second);
            // Same wrapping rule as legendLines, which reserved the height for these rows.
            if (x > 0 && x + w > width) {
                x = 0;
                y += kLine;
            }
            p.fillRect(QRectF(x, y + 5, 8, 8),
                       segmentColor(chip.first, palette, k.colors.accent(), m.bt));
            drawElidedText(p, QRectF(x + 12, y, w - 12, kLine), chip.second, chipFont,
                           k.colors.textSecondary());
            x += w + kChipGap;
        }
        // The loop advances y at a wrap, so the last line is added here.
        y += kLine;
    }
    if (!m.summary.isEmpty()) {
        y += 10;
        Icon("layers").paint(p, QRectF(0, y, 14, kLine), 12, muted);
        drawElidedText(p, QRectF(18, y, width - 18, kLine), m.summary, kitFont(this, 12),
                       k.colors.textSecondary());
        y += kLine;
    }
    // Indented by 18 to line up with the summary text beside its icon.
    if (!m.splitCount.isEmpty()) {
        drawElidedText(p, QRectF(18, y, width - 18, kLine), m.splitCount, kitFont(this, 12),
                       k.colors.textSecondary());
        y += kLine;
        drawElidedText(p, QRectF(18, y, width - 18, kLine), m.splitLatest, kitFont(this, 11),
                       muted);
    }
}

}  // namespace velmora
