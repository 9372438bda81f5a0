// The task list view: painting the body.
#include "widgets/task_list/task_list_view.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/kit/kit_style.h"
#include "widgets/task_list/task_list_view_parts.h"

#include <QPainter>

namespace velmora {

namespace {

// The text starts 21 px in (6 padding, 12 icon, 3 gap) and leaves 6 px free at the right, hence
// the 27. A button 90 px wide has 63 px for its text before it is elided.
void paintBulkButton(QPainter& p, const QRectF& r, const Icon& icon, const QString& text,
                     bool hovered, const KitContext& k, const QWidget* device) {
    if (hovered)
        paintRoundedRect(p, r, k.metrics.brSm(), k.colors.elementHover());
    const QColor c = hovered ? k.colors.textPrimary() : k.colors.textMuted();
    icon.paint(p, QRectF(r.left() + 6, r.top(), 12, r.height()), 12, c);
    drawElidedText(p, QRectF(r.left() + 6 + 12 + 3, r.top(), r.width() - 27, r.height()), text,
                   kitFont(device, 11), c);
}

// Moves the origin to the middle of the rectangle so that the icon turns around its own centre.
// Positive turns go clockwise: 0 points down and -1 points right, with fractions in between while
// it animates.
void paintChevron(QPainter& p, const QRectF& rect, double px, double quarterTurns,
                  const QColor& color) {
    p.save();
    p.translate(rect.center());
    p.rotate(90.0 * quarterTurns);
    Icon("chevronDown").paint(p, QRectF(-px, -px, 2 * px, 2 * px), px, color);
    p.restore();
}

// Counts the start-up states as running too, so a task that is preparing or resuming with an
// unknown size also gets the moving bar.
bool isRunning(TaskStatus s) {
    return s == TaskStatus::downloading || s == TaskStatus::preparing || s == TaskStatus::resuming;
}

}  // namespace

// ---- painting -----------------------------------------------------------------------------------

void TaskListView::paintEvent(QPaintEvent*) {
    KitPaint p(viewport());
    // Nothing can be drawn when the painter could not be set up.
    if (!p)
        return;
    const KitContext& k = p.kit();
    const S s = LocaleScope::of(this);
    const QRectF view = p.rect;
    const double W = view.width();
    p->fillRect(view, k.colors.background());

    if (layout_.empty) {
        // Icon, title and subtitle are centred as one block of 100 px. In a view 400 px high the
        // icon starts at 150, the title at 210 and the subtitle at 234, and the block ends at 250.
        const double blockH = 48 + 12 + 20 + 4 + 16;
        double y = view.center().y() - blockH / 2;
        Icon("inbox").paint(*p, QRectF(0, y, W, 48), 48, k.colors.textMuted());
        y += 48 + 12;
        drawElidedText(*p, QRectF(0, y, W, 20), s.emptyTitle(), kitFont(this, 14),
                       k.colors.textMuted(), Qt::AlignCenter);
        y += 20 + 4;
        drawElidedText(*p, QRectF(0, y, W, 16), s.emptySubtitle(), kitFont(this, 12),
                       k.colors.textMuted(), Qt::AlignCenter);
        return;
    }

    // Layout positions are in content coordinates; subtracting this one offset turns them into
    // viewport positions for the whole frame.
    const double offset = scrollOffset();
    // Asked once per paint and copied into each task row, so all rows of a frame show the same
    // devices. It stays empty when no hook is set.
    std::optional<AccountDevices> devices;
    if (hooks_.accountDevices)
        devices = hooks_.accountDevices();
    // The flash starts at full strength and fades out: at an eased progress of 0.25 the opacity is
    // 0.75. Without a running flash it is 0 and the helper below draws nothing.
    const double flashOpacity =
        flashGeneration_ > 0 && flash_.isRunning() ? 1.0 - flash_.curved() : 0.0;
    // The item held as menu target is drawn hovered as well, even when the pointer is somewhere
    // else. Kind and id must both match, so a task and a group with the same id are kept apart.
    auto hoverOf = [&](Hit::Kind kind, const QString& id) {
        return (hover_ && hover_->kind == kind && hover_->id == id) ||
               (menuTarget_ && menuTarget_->kind == kind && menuTarget_->id == id);
    };
    // The action under the pointer of the row that is drawn hovered.
    auto actionOf = [&](bool hovered, const QString& id) {
        return hovered && hover_ && hover_->id == id ? hover_->action : -1;
    };
    // Scales the accent background's own alpha, so a colour that is already translucent never gets
    // stronger than the theme defines. It is called after the row is painted and therefore tints
    // its content too.
    auto flash = [&](const QString& id, const QRectF& rect) {
        if (flashOpacity > 0 && flashId_ && *flashId_ == id)
            p->fillRect(rect, withAlphaF(k.colors.accentBackground(),
                                         k.colors.accentBackground().alphaF() * flashOpacity));
    };
    // Both flags are collected while the rows are drawn and decide at the end of the paint whether
    // the shared animations run.
    bool needsIndeterminate = false;
    bool needsSweep = false;
    // Looked up before the loop so that the pinned section's header can be skipped at its normal
    // place and drawn once, on top.
    const auto pinned = pinnedHeader(layout_, offset);

    // Draws a header at its place in the list or pinned, depending on the rectangle it is given.
    auto paintHeader = [&](int section, const QRectF& rect) {
        const ListSection& sec = layout_.sections[section];
        const ListSectionMeta& meta = layout_.metas[section];
        // The bulk buttons lie inside the header, so pointing at one of them must keep the header
        // hovered; the layout receives this flag.
        const bool hovered =
            hover_ && hover_->id == sec.id &&
            (hover_->kind == Hit::Kind::sectionHeader || hover_->kind == Hit::Kind::bulkPause ||
             hover_->kind == Hit::Kind::bulkRetry);
        // Opaque: the rows that scroll under a pinned header must not show through it.
        p->fillRect(rect, k.colors.surface1());
        p->fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1),
                    k.colors.borderDefault());
        const SectionHeaderLayout hl =
            layoutSectionHeader(rect, sec, meta, layout_.topLevelCounts[section], hovered, s, this);
        // The turn is negated so that the down chevron swings counter-clockwise, towards the
        // right. The key prefixes "s:", "g:" and "d:" keep sections, groups and folders with equal
        // ids from sharing an animation.
        paintChevron(*p, hl.chevron, 13,
                     -chevronTurn(QStringLiteral("s:") + sec.id, collapsed_.contains(sec.id)),
                     k.colors.textSecondary());
        drawElidedText(*p, hl.title, sec.title.value_or(QString()),
                       kitFont(this, 12, QFont::Medium), k.colors.textPrimary());
        drawElidedText(*p, hl.count, QString::number(layout_.topLevelCounts[section]),
                       kitFont(this, 11), k.colors.textMuted());
        drawElidedText(*p, hl.totals, meta.totalsText(), kitFont(this, 11), k.colors.textMuted());
        // The layout decides whether each bulk button exists; one without a rectangle is not
        // drawn.
        if (hl.pause)
            paintBulkButton(*p, *hl.pause, Icon("pause"), s.pauseAll(),
                            hover_->kind == Hit::Kind::bulkPause, k, this);
        if (hl.retry)
            paintBulkButton(*p, *hl.retry, Icon("rotateCw"), s.viewBucketRetryAll(),
                            hover_->kind == Hit::Kind::bulkRetry, k, this);
    };

    const double bottom = offset + view.height();
    // Only items that touch the viewport are painted. The early break relies on the items being
    // ordered by y: with offset 300 and a view 500 px high, an item at 790 is drawn and one at 800
    // ends the loop.
    for (size_t i = layout_.firstItemBelow(offset); i < layout_.items.size(); ++i) {
        const BodyItem& item = layout_.items[i];
        if (item.y >= bottom)
            break;
        const QRectF rect(0, item.y - offset, W, item.height);
        switch (item.kind) {
            case BodyItem::Kind::sectionHeader:
                if (!pinned || pinned->section != item.section)
                    paintHeader(item.section, rect);
                break;
            case BodyItem::Kind::row: {
                const ListEntity& e = layout_.entity(item.section, item.row);
                if (const DownloadTask* t = e.asTask()) {
                    // The row source supplies the task's own state; hover, animation values and
                    // devices are added here because they belong to the view and the current
                    // frame.
                    TaskRowState st = rows_.taskRow(*t);
                    st.hovered = hoverOf(Hit::Kind::taskRow, t->id());
                    st.hoveredAction = actionOf(st.hovered, t->id());
                    st.indeterminate = indeterminate_.curved();
                    st.pluginSweep = sweep_.value();
                    st.devices = devices;
                    // Layout and painting get the same state and rectangle, so the action buttons
                    // are drawn where the layout placed them.
                    const TaskRowLayout rl = layoutTaskRow(rect, st, s, this);
                    paintTaskRow(*p, rect, st, rl, k, s, this);
                    // A total of 0 or less means the size is not known, so there is no percentage
                    // to draw. Only compact rows request this animation.
                    if (layout_.density == ViewDensity::compact && t->totalBytes() <= 0 &&
                        isRunning(t->status()))
                        needsIndeterminate = true;
                    if (st.isPluginProcessing && t->status() == TaskStatus::completed)
                        needsSweep = true;
                    flash(t->id(), rect);
                } else if (const GroupEntity* g = e.asGroup()) {
                    GroupRowState st = rows_.groupRow(*g);
                    // The turn comes from the animation helper, while isExpanded in the state
                    // already holds the final value, so the chevron can lag behind it.
                    st.expandTurn = chevronTurn(QStringLiteral("g:") + g->id, st.isExpanded);
                    st.hovered = hoverOf(Hit::Kind::groupRow, g->id);
                    st.hoveredAction = actionOf(st.hovered, g->id);
                    const GroupRowLayout gl = layoutGroupRow(rect, st, s, k, this);
                    paintGroupRow(*p, rect, st, gl, k, s, this);
                } else if (const GroupMemberEntity* m = e.asGroupMember()) {
                    MemberRowState st = rows_.memberRow(m->task);
                    st.hovered = hoverOf(Hit::Kind::memberRow, m->task.id());
                    st.hoveredAction = actionOf(st.hovered, m->task.id());
                    const MemberRowLayout ml = layoutMemberRow(rect, st, s, this);
                    paintMemberRow(*p, rect, st, ml, k, s, this);
                    flash(m->task.id(), rect);
                } else if (const GroupDirEntity* d = e.asGroupDir()) {
                    // Folder rows get their state right here and carry neither hover nor flash.
                    DirRowState st;
                    st.entity = d;
                    st.isCollapsed = controller_.isDirCollapsed(d->groupId, d->path);
                    // The key joins group id and path, since two groups can contain the same
                    // folder path.
                    st.collapseTurn =
                        chevronTurn(QStringLiteral("d:") + d->groupId + QLatin1Char(':') + d->path,
                                    st.isCollapsed);
                    st.density = layout_.density;
                    paintDirRow(*p, rect, st, k, s, this);
                }
                break;
            }
            case BodyItem::Kind::gridRow: {
                // Rectangles and entity indexes are parallel: card c of the row shows the entity
                // at item.cards[c], so the row must list at least as many entities as there are
                // rectangles.
                const QList<QRectF> cards = layout_.gridCardRects(item);
                for (int c = 0; c < cards.size(); ++c) {
                    // Card rectangles come in content coordinates, unlike the row rectangle above,
                    // which has the offset removed already.
                    const QRectF card = cards[c].translated(0, -offset);
                    const ListEntity& e = layout_.entity(item.section, item.cards[c]);
                    if (const DownloadTask* t = e.asTask()) {
                        TaskCardState st = rows_.taskCard(*t);
                        st.hovered = hoverOf(Hit::Kind::taskCard, t->id());
                        st.hoveredAction = actionOf(st.hovered, t->id());
                        const TaskCardLayout cl = layoutTaskCard(card, st, s);
                        paintTaskCard(*p, st, cl, k, s, this);
                        flash(t->id(), card);
                    } else if (const GroupEntity* g = e.asGroup()) {
                        GroupCardState st = rows_.groupCard(*g);
                        st.hovered = hoverOf(Hit::Kind::groupCard, g->id);
                        paintGroupCard(*p, card, st, k, s, this);
                        flash(g->id, card);
                    }
                }
                break;
            }
        }
    }
    // Drawn after the rows so that they pass beneath it. Its top is a viewport position already,
    // so no offset is subtracted.
    if (pinned)
        paintHeader(pinned->section, QRectF(0, pinned->top, W, kSectionHeaderHeight));

    // The marquee, cut to the body.
    if (marqueeActive_ && marqueeRect_) {
        // The rectangle is stored in content coordinates and may reach far beyond the screen after
        // auto-scrolling. Clipping puts the outline along the viewport's edge there.
        const QRectF r = marqueeRect_->translated(0, -offset).intersected(view);
        if (r.width() > 0 && r.height() > 0) {
            p->fillRect(r, withAlphaF(k.colors.accent(), 0.1));
            p->setPen(QPen(k.colors.accent(), 1));
            p->setBrush(Qt::NoBrush);
            // The half-pixel inset keeps the 1 px outline inside the rectangle instead of
            // straddling its edge.
            p->drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

    if (auto thumb = scrollThumb()) {
        // A grabbed thumb stays wide even when the pointer leaves the scrollbar during the drag.
        const bool active = thumbGrab_ || (hover_ && hover_->kind == Hit::Kind::scrollbar);
        QRectF r = *thumb;
        // Only the left edge moves, so the thumb widens into the list while its right edge stays
        // put.
        if (active)
            r.setLeft(r.right() - kThumbHoverWidth);
        paintRoundedRect(*p, r, r.width() / 2,
                         withAlphaF(k.colors.textMuted(), active ? 0.6 : 0.35));
    }

    // Painted last, so the button covers rows, marquee and scrollbar alike.
    if (showScrollToTop_) {
        const QRectF r(W - kScrollTopInset - kScrollTopSize,
                       view.height() - kScrollTopInset - kScrollTopSize, kScrollTopSize,
                       kScrollTopSize);
        const bool hovered = hover_ && hover_->kind == Hit::Kind::scrollTop;
        paintRoundedRect(*p, r, k.metrics.brBadge(),
                         hovered ? k.colors.surface3() : k.colors.surface2(),
                         k.colors.borderDefault());
        Icon("arrowUp").paint(*p, r, 16,
                              hovered ? k.colors.textPrimary() : k.colors.textSecondary());
    }

    // Run the row animations only while a shown row needs them.
    if (needsIndeterminate != indeterminate_.isRunning()) {
        // Reached only when the need has changed, so a running animation is not restarted by every
        // repaint. It stops once no painted row asks for it, for example after the last such row
        // scrolls out of view.
        if (needsIndeterminate)
            indeterminate_.repeat(true);
        else
            indeterminate_.stop();
    }
    if (needsSweep != sweep_.isRunning()) {
        if (needsSweep)
            sweep_.repeat(false);
        else
            sweep_.stop();
    }
}

}  // namespace velmora
