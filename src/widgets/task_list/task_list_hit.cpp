// The task list view: what lies under a point, the hover and the tooltips.
#include "widgets/task_list/task_list_view.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/tooltip.h"
#include "widgets/task_list/task_columns.h"
#include "widgets/task_list/task_list_view_parts.h"

#include <QFontMetricsF>

namespace velmora {

namespace {

double bulkButtonWidth(const QWidget* device, const QString& text) {
    return 6 + 12 + 3 + textWidth(kitFont(device, 11), text) + 6;
}

}  // namespace

SectionHeaderLayout layoutSectionHeader(const QRectF& r, const ListSection& section,
                                        const ListSectionMeta& meta, qsizetype topLevel,
                                        bool hovered, const S& s, const QWidget* device) {
    SectionHeaderLayout l;
    double x = r.left() + 16;
    double right = r.right() - 16;
    if (hovered && (meta.hasActive || meta.hasError)) {
        if (!meta.hasActive && meta.hasError) {
            const double w = bulkButtonWidth(device, s.viewBucketRetryAll());
            l.retry = QRectF(right - w, r.center().y() - 11, w, 22);
            right -= w;
        }
        if (meta.hasActive) {
            const double w = bulkButtonWidth(device, s.pauseAll());
            l.pause = QRectF(right - w, r.center().y() - 11, w, 22);
            right -= w;
        }
        right -= 10;
    }
    const QFont f11 = kitFont(device, 11);
    const double totalsW = textWidth(f11, meta.totalsText());
    l.totals = QRectF(right - totalsW, r.top(), totalsW + 1, r.height());
    right -= totalsW + 8;
    l.chevron = QRectF(x, r.top(), 13, r.height());
    x += 13 + 6;
    const QString count = QString::number(topLevel);
    const double countW = textWidth(f11, count);
    const double titleW =
        std::min(textWidth(kitFont(device, 12, QFont::Medium), section.title.value_or(QString())),
                 std::max(0.0, right - x - 6 - countW));
    l.title = QRectF(x, r.top(), titleW + 0.5, r.height());
    l.count = QRectF(x + titleW + 6, r.top(), countW + 1, r.height());
    return l;
}

// ---- hit testing --------------------------------------------------------------------------------

TaskListView::Hit TaskListView::hitAt(const QPointF& p) const {
    Hit hit;
    const double W = listWidth();
    const double H = viewport()->height() / kitScale(this);
    if (showScrollToTop_ &&
        QRectF(W - kScrollTopInset - kScrollTopSize, H - kScrollTopInset - kScrollTopSize,
               kScrollTopSize, kScrollTopSize)
            .contains(p)) {
        hit.kind = Hit::Kind::scrollTop;
        return hit;
    }
    if (layout_.empty) {
        hit.kind = Hit::Kind::empty;
        return hit;
    }
    if (maxScrollOffset() > 0 && p.x() >= W - kThumbInset - kThumbHoverWidth - 4) {
        hit.kind = Hit::Kind::scrollbar;
        return hit;
    }
    const double offset = scrollOffset();
    const S s = LocaleScope::of(this);
    const KitContext k = KitContext::of(this);
    auto headerHit = [&](int section, const QRectF& rect) {
        const ListSection& sec = layout_.sections[section];
        hit.kind = Hit::Kind::sectionHeader;
        hit.section = section;
        hit.id = sec.id;
        hit.rect = rect;
        const SectionHeaderLayout hl = layoutSectionHeader(
            rect, sec, layout_.metas[section], layout_.topLevelCounts[section], true, s, this);
        if (hl.pause && hl.pause->contains(p))
            hit.kind = Hit::Kind::bulkPause;
        else if (hl.retry && hl.retry->contains(p))
            hit.kind = Hit::Kind::bulkRetry;
        return hit;
    };
    // The pinned header lies over the rows.
    if (auto pinned = pinnedHeader(layout_, offset)) {
        const QRectF rect(0, pinned->top, W, kSectionHeaderHeight);
        if (rect.contains(p))
            return headerHit(pinned->section, rect);
    }
    const double y = p.y() + offset;
    const size_t index = layout_.firstItemBelow(y);
    if (index >= layout_.items.size() || layout_.items[index].y > y) {
        hit.kind = Hit::Kind::filler;
        return hit;
    }
    const BodyItem& item = layout_.items[index];
    const QRectF rowRect(0, item.y - offset, W, item.height);
    hit.section = item.section;
    if (item.kind == BodyItem::Kind::sectionHeader)
        return headerHit(item.section, rowRect);
    if (item.kind == BodyItem::Kind::gridRow) {
        const QList<QRectF> cards = layout_.gridCardRects(item);
        for (int i = 0; i < cards.size(); ++i) {
            const QRectF card = cards[i].translated(0, -offset);
            if (!card.contains(p))
                continue;
            const ListEntity& e = layout_.entity(item.section, item.cards[i]);
            hit.row = item.cards[i];
            hit.id = e.id();
            hit.rect = card;
            if (const DownloadTask* t = e.asTask()) {
                hit.kind = Hit::Kind::taskCard;
                TaskCardState st = rows_.taskCard(*t);
                st.hovered = true;
                const TaskCardLayout cl = layoutTaskCard(card, st, s);
                if (cl.clusterRect)
                    hit.action = actionClusterHit(*cl.clusterRect, int(cl.actions.size()), p);
            } else {
                hit.kind = Hit::Kind::groupCard;
            }
            return hit;
        }
        hit.kind = Hit::Kind::none;
        return hit;
    }
    const ListEntity& e = layout_.entity(item.section, item.row);
    hit.row = item.row;
    hit.id = e.id();
    hit.rect = rowRect;
    switch (e.kind()) {
        case ListEntity::Kind::task: {
            hit.kind = Hit::Kind::taskRow;
            TaskRowState st = rows_.taskRow(*e.asTask());
            st.hovered = true;
            const TaskRowLayout rl = layoutTaskRow(rowRect, st, s, this);
            if (rl.clusterRect)
                hit.action = actionClusterHit(*rl.clusterRect, int(rl.actions.size()), p);
            if (hit.action < 0 && rl.iconRect.contains(p))
                hit.part = Hit::Part::icon;
            break;
        }
        case ListEntity::Kind::group: {
            hit.kind = Hit::Kind::groupRow;
            GroupRowState st = rows_.groupRow(*e.asGroup());
            st.hovered = true;
            const GroupRowLayout gl = layoutGroupRow(rowRect, st, s, k, this);
            if (gl.clusterRect)
                hit.action = actionClusterHit(*gl.clusterRect, int(gl.actions.size()), p);
            if (hit.action < 0) {
                if (gl.expandArea.contains(p))
                    hit.part = Hit::Part::expand;
                else if (gl.failedRect && gl.failedRect->contains(p))
                    hit.part = Hit::Part::failed;
                else if (gl.sparkRect.contains(p))
                    hit.part = Hit::Part::sparkline;
            }
            break;
        }
        case ListEntity::Kind::groupMember: {
            hit.kind = Hit::Kind::memberRow;
            MemberRowState st = rows_.memberRow(e.asGroupMember()->task);
            st.hovered = true;
            const MemberRowLayout ml = layoutMemberRow(rowRect, st, s, this);
            if (ml.clusterRect) {
                hit.action = actionClusterHit(*ml.clusterRect, 2, p);
                if (hit.action == 0 && ml.actions[0].icon.isNull())
                    hit.action = -1;
            }
            break;
        }
        case ListEntity::Kind::groupDir:
            hit.kind = Hit::Kind::dirRow;
            break;
    }
    return hit;
}

void TaskListView::setHover(const Hit& hit) {
    const bool changed = !hover_ || !hover_->sameTarget(hit) || hover_->action != hit.action ||
                         hover_->kind != hit.kind;
    hover_ = std::make_unique<Hit>(hit);
    if (!changed)
        return;
    const bool hand = hit.isRowLike() || hit.kind == Hit::Kind::scrollTop ||
                      hit.kind == Hit::Kind::bulkPause || hit.kind == Hit::Kind::bulkRetry ||
                      hit.kind == Hit::Kind::dirRow;
    viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport()->update();
}

void TaskListView::updateTooltip(const Hit& hit, const QPointF& p) {
    QString key;
    TooltipRequest request;
    const S s = LocaleScope::of(this);
    const double scale = kitScale(this);
    auto anchor = [scale](const QRectF& r) {
        return QRectF(r.topLeft() * scale, r.size() * scale).toAlignedRect();
    };
    const QString name = hit.kind == Hit::Kind::taskRow || hit.kind == Hit::Kind::memberRow
                             ? layout_.entity(hit.section, hit.row).task()->fileName()
                             : QString();
    if ((hit.kind == Hit::Kind::taskRow || hit.kind == Hit::Kind::taskCard) && hit.action >= 0) {
        const DownloadTask& t = *layout_.entity(hit.section, hit.row).task();
        const QList<TaskActionSpec> actions = taskHoverActions(t, s);
        if (hit.action < actions.size()) {
            key = hit.id + QStringLiteral("/a") + QString::number(hit.action);
            request.text = actions[hit.action].tooltip;
            request.delayMs = int(kTaskActionTooltipMs);
        }
    } else if (hit.kind == Hit::Kind::memberRow && hit.action >= 0) {
        const auto actions = memberHoverActions(*layout_.entity(hit.section, hit.row).task(), s);
        if (hit.action < actions.size() && actions[hit.action]) {
            key = hit.id + QStringLiteral("/a") + QString::number(hit.action);
            request.text = actions[hit.action]->tooltip;
            request.delayMs = int(kTaskActionTooltipMs);
        }
    } else if (hit.kind == Hit::Kind::taskRow && hit.part == Hit::Part::icon) {
        const DownloadTask& t = *layout_.entity(hit.section, hit.row).task();
        if (t.status() == TaskStatus::completed && controller_.isPluginProcessing(t.id())) {
            key = hit.id + QStringLiteral("/plugin");
            request.text = s.pluginProcessing();
            request.delayMs = 300;
        }
    } else if (hit.kind == Hit::Kind::taskRow || hit.kind == Hit::Kind::memberRow) {
        // A cut file name shows in full after 500 ms.
        const DownloadTask& task = *layout_.entity(hit.section, hit.row).task();
        QRectF nameRect;
        double room = 0;
        if (hit.kind == Hit::Kind::taskRow) {
            const TaskRowState st = rows_.taskRow(task);
            nameRect = layoutTaskRow(hit.rect, st, s, this).nameRect;
            room = nameRect.width();
            if (prefs_.protocolBadges)
                room -= 6 + 10 +
                        textWidth(kitFont(this, 9.5, QFont::DemiBold),
                                  taskProtocolBadge(st.task).toUpper());
        } else {
            MemberRowState ms = rows_.memberRow(task);
            ms.hovered = true;
            nameRect = layoutMemberRow(hit.rect, ms, s, this).nameRect;
            room = nameRect.width();
        }
        const double px = hit.kind == Hit::Kind::taskRow ? 13 : 12.5;
        if (nameRect.contains(p) && textWidth(kitFont(this, px), name) > room) {
            key = hit.id + QStringLiteral("/name");
            request.text = name;
            request.anchor = anchor(nameRect);
            request.delayMs = 500;
        }
    } else if (hit.kind == Hit::Kind::taskCard) {
        // A name cut after its two lines shows in full after 500 ms.
        TaskCardState st = rows_.taskCard(*layout_.entity(hit.section, hit.row).task());
        st.hovered = true;
        const QRectF nameRect = layoutTaskCard(hit.rect, st, s).nameRect;
        const QFontMetricsF fm(kitFont(this, 12.5, QFont::Medium));
        const QRectF needed =
            fm.boundingRect(QRectF(0, 0, nameRect.width(), 10000),
                            Qt::TextWordWrap | Qt::TextWrapAnywhere, st.task.fileName());
        if (nameRect.contains(p) && needed.height() > 2 * fm.lineSpacing() + 1) {
            key = hit.id + QStringLiteral("/name");
            request.text = st.task.fileName();
            request.anchor = anchor(nameRect);
        }
    } else if (hit.kind == Hit::Kind::groupRow && hit.part == Hit::Part::sparkline) {
        const GroupEntity& g = *layout_.entity(hit.section, hit.row).asGroup();
        GroupRowState st = rows_.groupRow(g);
        st.hovered = true;
        const double barWidth = layout_.density == ViewDensity::compact ? 4 : 5;
        const QRectF spark = layoutGroupRow(hit.rect, st, s, KitContext::of(this), this).sparkRect;
        if (auto text = sparklineTooltipAt(g, spark.left(), barWidth, p.x())) {
            key = hit.id + QStringLiteral("/bar") +
                  QString::number(int((p.x() - spark.left()) / (barWidth + 2)));
            request.text = *text;
            request.anchor = anchor(spark);
        }
    } else if (hit.kind == Hit::Kind::dirRow) {
        const GroupDirEntity* d = layout_.entity(hit.section, hit.row).asGroupDir();
        key = hit.id + QStringLiteral("/dir");
        request.text = d->path;
        request.anchor = anchor(hit.rect);
    }
    if (key == tooltipKey_)
        return;
    tooltipKey_ = key;
    TooltipController& tooltips = TooltipController::instance();
    if (key.isEmpty() || request.text.isEmpty()) {
        tooltips.hide(viewport());
        return;
    }
    if (request.anchor.isEmpty())
        request.anchor = anchor(QRectF(p - QPointF(14, 14), QSizeF(28, 28)));
    tooltips.schedule(viewport(), request);
}

}  // namespace velmora
