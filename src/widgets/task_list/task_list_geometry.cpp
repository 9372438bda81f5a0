/*
 * Turns list sections into the geometry of a scrollable body and answers questions about it,
 * without painting. layoutBody stacks headers and rows or card rows downwards from y 0, and the
 * resulting BodyLayout feeds the item lookup, the pinned header, the marquee and the reveal, which
 * all work in its content coordinates. A reveal runs in three steps: locateRevealTarget picks the
 * row or card, estimateRevealCenterY finds it in the layout, and revealScrollTarget turns that
 * centre into a scroll offset. The remaining functions compute bulk plans, tap actions and view
 * options purely from their arguments.
 */
#include "widgets/task_list/task_list_geometry.h"

#include "models/view_prefs.h"
#include "widgets/task_list/task_list_item.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Pending is not running: a queued task adds no speed and does not mark its section active.
bool isRunning(TaskStatus s) {
    return s == TaskStatus::downloading || s == TaskStatus::preparing || s == TaskStatus::resuming;
}

}  // namespace

double groupRowHeight(ViewDensity density) {
    return density == ViewDensity::compact ? 44 : 64;
}
double memberRowHeight(ViewDensity density) {
    return density == ViewDensity::compact ? 44 : 52;
}
double dirRowHeight(ViewDensity density) {
    return density == ViewDensity::compact ? 24 : 28;
}

// Heights for the list form only; in the grid, layoutBody gives each card row kGridPitch instead.
double listRowHeight(const ListEntity& entity, ViewDensity density) {
    switch (entity.kind()) {
        case ListEntity::Kind::task:
            return taskRowHeight(density);
        case ListEntity::Kind::group:
            return groupRowHeight(density);
        case ListEntity::Kind::groupMember:
            return memberRowHeight(density);
        case ListEntity::Kind::groupDir:
            return dirRowHeight(density);
    }
    return taskRowHeight(density);
}

// ---- grid ---------------------------------------------------------------------------------------

GridGeometry gridGeometry(double listWidth) {
    GridGeometry g;
    // The floor of 210 applies to lists narrower than 242 and keeps the card width positive even
    // at width 0.
    g.usable = std::max(210.0, listWidth - 32);
    // A card plus its gap takes (usable + gap) / columns, so rounding down keeps that at 220 or
    // more, except when the clamp forces a single column. If usable plus gap is 980, there are 4
    // columns of 245, gap included.
    g.columns = std::clamp(int(std::floor((g.usable + kGridGap) / 220)), 1, 999);
    g.cardWidth = (g.usable - (g.columns - 1) * kGridGap) / g.columns;
    return g;
}

// Packing and card widths both rely on this number, so a card is drawn as wide as the slots
// reserved for it.
int gridSlots(const ListEntity& entity) {
    return entity.kind() == ListEntity::Kind::group ? 2 : 1;
}

// Fills rows greedily in list order and never moves a later card up into a hole. With 3 columns, a
// group, a group and a task give [0] and [1, 2]: the second group would need slot 4, so the first
// row stays one slot short.
QList<QList<int>> packGridRows(const QList<ListEntity>& rows, int columns) {
    QList<QList<int>> out;
    QList<int> current;
    int used = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const int need = gridSlots(rows[i]);
        // The used > 0 test lets a group have a row of its own when there is only one column;
        // without it an empty row would be emitted first.
        if (used > 0 && used + need > columns) {
            out.append(current);
            current.clear();
            used = 0;
        }
        current.append(i);
        used += need;
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}

// ---- sections -----------------------------------------------------------------------------------

ListSectionMeta ListSectionMeta::of(const ListSection& section) {
    ListSectionMeta m;
    for (const ListEntity& e : section.entities) {
        // Entities below the top level contribute nothing, neither bytes, speed nor flags.
        if (!e.isTopLevel())
            continue;
        m.totalBytes += e.totalBytes();
        const TaskStatus s = e.statusBucket();
        if (isRunning(s)) {
            m.hasActive = true;
            m.activeSpeed += e.speedBytesPerSec();
        }
        if (s == TaskStatus::error)
            m.hasError = true;
    }
    return m;
}

QString ListSectionMeta::totalsText() const {
    // A running section shows its speed even when that is 0; the size appears only when nothing
    // runs.
    if (hasActive)
        return QStringLiteral("↓ ") + DownloadTask::formatBytes(activeSpeed) + QStringLiteral("/s");
    return DownloadTask::formatBytes(totalBytes);
}

BulkPlan bulkPausePlan(const ListSection& section) {
    BulkPlan plan;
    for (const ListEntity& e : section.entities) {
        if (const DownloadTask* t = e.asTask()) {
            if (isActiveOrQueued(t->status()))
                plan.tasks.append(t->id());
        } else if (const GroupEntity* g = e.asGroup()) {
            // Groups are added whatever their status, unlike tasks, so whoever applies the plan
            // must expect groups with nothing to pause.
            plan.groups.append(g->id);
        }
    }
    return plan;
}

// Only tasks in error are taken, so paused and canceled ones stay out; groups are again added
// unfiltered.
BulkPlan bulkRetryPlan(const ListSection& section) {
    BulkPlan plan;
    for (const ListEntity& e : section.entities) {
        if (const DownloadTask* t = e.asTask()) {
            if (t->status() == TaskStatus::error)
                plan.tasks.append(t->id());
        } else if (const GroupEntity* g = e.asGroup()) {
            plan.groups.append(g->id);
        }
    }
    return plan;
}

// ---- body layout --------------------------------------------------------------------------------

size_t BodyLayout::firstItemBelow(double y) const {
    // Finds the first item whose bottom lies below y, by binary search, which needs items in
    // ascending order as layoutBody appends them. An item ending exactly at y is skipped: with
    // rows of 64 from 0, y 64 gives index 1. Past the last item the result is items.size().
    auto it = std::upper_bound(items.begin(), items.end(), y, [](double v, const BodyItem& item) {
        return v < item.y + item.height;
    });
    return size_t(it - items.begin());
}

// Returns one rectangle per card, in the order of item.cards, so callers can pair them by index.
// It reads grid and sections, so the item must belong to this layout.
QList<QRectF> BodyLayout::gridCardRects(const BodyItem& item) const {
    QList<QRectF> out;
    double x = kGridPadLeft;
    for (int index : item.cards) {
        // A double card also covers the gap between its two columns, which keeps the cards after
        // it on the column grid.
        const double w = gridSlots(entity(item.section, index)) == 2 ? 2 * grid.cardWidth + kGridGap
                                                                     : grid.cardWidth;
        out.append(QRectF(x, item.y, w, kGridCardHeight));
        x += w + kGridGap;
    }
    return out;
}

BodyLayout layoutBody(QList<ListSection> sections, const ViewPrefs& prefs,
                      const QSet<QString>& collapsed, double width) {
    BodyLayout l;
    // Sections and grid are set before the loop because gridCardRects reads both while the layout
    // is still being built.
    l.sections = std::move(sections);
    l.form = prefs.form;
    l.density = prefs.density;
    l.width = width;
    l.grid = gridGeometry(width);
    // Sized once: growing these row-long arrays step by step held old and new copies at once.
    qsizetype rows = 0;
    for (const ListSection& section : std::as_const(l.sections))
        rows += section.entities.size();
    // An upper bound: each section adds at most one header, and each entity at most one item,
    // since a grid row holds at least one card.
    l.items.reserve(size_t(l.sections.size() + rows));
    l.taskRects.reserve(size_t(rows));
    l.orderedVisibleTaskIds.reserve(rows);
    l.spans.reserve(size_t(l.sections.size()));
    double y = 0;
    for (int si = 0; si < l.sections.size(); ++si) {
        const ListSection& section = l.sections[si];
        // Tested before the collapsed state, so a body whose sections are all collapsed still does
        // not count as empty.
        if (!section.entities.isEmpty())
            l.empty = false;
        SectionSpan span;
        span.top = y;
        span.titled = section.title.has_value();
        // A section without a title has no header to reopen it, so it ignores the collapsed set.
        span.collapsed = span.titled && collapsed.contains(section.id);
        if (span.titled) {
            BodyItem header;
            header.kind = BodyItem::Kind::sectionHeader;
            header.y = y;
            header.height = kSectionHeaderHeight;
            header.section = si;
            l.items.push_back(header);
            y += kSectionHeaderHeight;
        }
        if (!span.collapsed) {
            if (l.form == ViewForm::list) {
                for (int ri = 0; ri < section.entities.size(); ++ri) {
                    const ListEntity& e = section.entities[ri];
                    BodyItem item;
                    item.y = y;
                    item.height = listRowHeight(e, l.density);
                    item.section = si;
                    item.row = ri;
                    l.items.push_back(item);
                    // Ids and rectangles are appended together in visual order, top to bottom;
                    // collapsed sections add neither.
                    if (const DownloadTask* t = e.asTask()) {
                        l.orderedVisibleTaskIds.append(t->id());
                        l.taskRects.push_back({t->id(), QRectF(0, y, width, item.height)});
                    }
                    y += item.height;
                }
            } else {
                y += kGridPadTop;
                for (const QList<int>& cards : packGridRows(section.entities, l.grid.columns)) {
                    BodyItem item;
                    item.kind = BodyItem::Kind::gridRow;
                    item.y = y;
                    // The item takes the full pitch so that neighbouring items touch without
                    // holes, while the card rectangles are kGridCardHeight tall.
                    item.height = kGridPitch;
                    item.section = si;
                    item.cards = cards;
                    l.items.push_back(item);
                    const QList<QRectF> rects = l.gridCardRects(item);
                    for (int k = 0; k < cards.size(); ++k) {
                        if (const DownloadTask* t = section.entities[cards[k]].asTask()) {
                            l.orderedVisibleTaskIds.append(t->id());
                            l.taskRects.push_back({t->id(), rects[k]});
                        }
                    }
                    y += kGridPitch;
                }
                y += kGridPadBottom;
            }
        }
        span.bottom = y;
        l.spans.push_back(span);
        // Untitled sections get placeholder entries too, so spans, metas and topLevelCounts all
        // share the index of sections.
        l.metas.push_back(span.titled ? ListSectionMeta::of(section) : ListSectionMeta{});
        l.topLevelCounts.push_back(span.titled ? section.topLevelCount() : 0);
    }
    l.contentHeight = y;
    return l;
}

std::optional<PinnedHeader> pinnedHeader(const BodyLayout& layout, double offset) {
    for (size_t i = 0; i < layout.spans.size(); ++i) {
        const SectionSpan& span = layout.spans[i];
        // Spans are half-open, so an offset on a boundary belongs to the lower section and a
        // section of zero height never matches. A negative offset matches nothing.
        if (offset < span.top || offset >= span.bottom)
            continue;
        if (!span.titled)
            return std::nullopt;
        // Pushed up by the next section's header once the last row scrolls away.
        const double top = std::min(0.0, span.bottom - offset - kSectionHeaderHeight);
        return PinnedHeader{int(i), top};
    }
    return std::nullopt;
}

// ---- marquee ------------------------------------------------------------------------------------

bool rectsOverlap(const QRectF& a, const QRectF& b) {
    // Strict comparisons: rectangles that merely share an edge do not overlap. Negative sizes are
    // not normalized here, so callers pass rectangles with left <= right and top <= bottom.
    return a.right() > b.left() && b.right() > a.left() && a.bottom() > b.top() &&
           b.bottom() > a.top();
}

// Hits come back in the order of rects, not in the order of the drag; ids outside visible are
// dropped even when they are touched.
QList<QString> marqueeHits(const std::vector<TaskRect>& rects, const QSet<QString>& visible,
                           const QRectF& marquee) {
    QList<QString> out;
    for (const TaskRect& r : rects) {
        if (visible.contains(r.id) && rectsOverlap(r.rect, marquee))
            out.append(r.id);
    }
    return out;
}

double autoScrollStep(double y, double height) {
    // The step grows from 4 at the inner edge of the band to 16 at the viewport edge and stays
    // there beyond it; halfway in, it is -10 here. The top band is tested first, so it wins where
    // a low viewport makes the bands meet.
    if (y < kAutoScrollBand)
        return -(4 + 12 * std::clamp((kAutoScrollBand - y) / kAutoScrollBand, 0.0, 1.0));
    if (y > height - kAutoScrollBand)
        return 4 + 12 * std::clamp((y - (height - kAutoScrollBand)) / kAutoScrollBand, 0.0, 1.0);
    return 0;
}

// ---- reveal -------------------------------------------------------------------------------------

std::optional<RevealTarget> locateRevealTarget(const QList<ListSection>& sections, ViewForm form,
                                               const QString& taskId) {
    // A row of its own wins over the group holding the task, so the group pass runs only after
    // every section has been searched.
    for (const ListSection& section : sections) {
        for (const ListEntity& e : section.entities) {
            if ((e.kind() == ListEntity::Kind::task || e.kind() == ListEntity::Kind::groupMember) &&
                e.task()->id() == taskId)
                return RevealTarget{taskId, section.id};
        }
    }
    // In the list form, a member without a row has nothing to scroll to. In the grid, the card of
    // its group stands in, and the target then carries the group's id instead of the task's.
    if (form != ViewForm::grid)
        return std::nullopt;
    for (const ListSection& section : sections) {
        for (const ListEntity& e : section.entities) {
            const GroupEntity* g = e.asGroup();
            if (!g)
                continue;
            for (const TaskEntity& m : g->members) {
                if (m.task.id() == taskId)
                    return RevealTarget{g->id, section.id};
            }
        }
    }
    return std::nullopt;
}

// Searches only laid-out items, so a row in a collapsed section gives none until the section is
// opened and the layout rebuilt.
std::optional<double> estimateRevealCenterY(const BodyLayout& layout, const QString& rowId) {
    for (const BodyItem& item : layout.items) {
        if (item.kind == BodyItem::Kind::row) {
            if (layout.entity(item.section, item.row).id() == rowId)
                return item.y + item.height / 2;
        } else if (item.kind == BodyItem::Kind::gridRow) {
            for (int index : item.cards) {
                // Centres on the card rather than on item.height, which is the whole pitch.
                if (layout.entity(item.section, index).id() == rowId)
                    return item.y + kGridCardHeight / 2;
            }
        }
    }
    return std::nullopt;
}

double revealScrollTarget(double centerY, double viewportHeight, double maxOffset) {
    // A centre of 1000 in a viewport of 600 scrolls to 700, or to maxOffset if that is less. The
    // inner max matters because std::clamp is undefined when its upper bound is below the lower
    // one.
    return std::clamp(centerY - viewportHeight / 2, 0.0, std::max(0.0, maxOffset));
}

// ---- taps ---------------------------------------------------------------------------------------

DoubleTapAction doubleTapAction(const DownloadTask& task) {
    switch (task.status()) {
        case TaskStatus::pending:
        case TaskStatus::downloading:
        case TaskStatus::resuming:
        case TaskStatus::preparing:
            return DoubleTapAction::pause;
        case TaskStatus::paused:
        case TaskStatus::error:
            return DoubleTapAction::resume;
        case TaskStatus::completed:
            // A completed task whose file is gone does nothing, rather than starting over.
            return task.fileMissing() ? DoubleTapAction::none : DoubleTapAction::openFile;
        case TaskStatus::canceled:
            return DoubleTapAction::none;
    }
    return DoubleTapAction::none;
}

// ---- view options -------------------------------------------------------------------------------

ViewPrefs applySortChip(const ViewPrefs& prefs, ViewSortKey key) {
    ViewPrefs::Changes c;
    // Pressing the current key flips its direction, while a new key starts in its own default
    // direction. Smart never flips; pressing it again restores its default.
    if (key != ViewSortKey::smart && key == prefs.sortKey) {
        c.sortDir = prefs.sortDir == SortDir::asc ? SortDir::desc : SortDir::asc;
    } else {
        c.sortKey = key;
        c.sortDir = defaultSortDir(key);
    }
    return prefs.copyWith(c);
}

double viewOptionsMaxHeight(double windowHeight) {
    // A window of 600 allows 536. Below 304 the minimum of 240 applies, and from 784 up the cap of
    // 720.
    return std::clamp(windowHeight - 64, 240.0, 720.0);
}

}  // namespace velmora
